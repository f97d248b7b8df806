/*
 * Checks the run-flag computation case by case and drives RunWithInstanceLock through each of its
 * exits with a recording interaction manager. Every run goes through one helper that prepends a
 * program path and afterwards checks that the lock and the current installer are cleared. So each
 * test also proves that its return path cleans up. Preferences the run writes are read back from
 * the current context, and the usage text is recognised by the start of its first line among the
 * inform reports.
 */
#include "agent/driver/instance_run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/driver/instance_lock.h"
#include "agent/driver/testing/driver_test_util.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/test_launcher.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

// Worked through ComputeRunFlags: no option gives 0xFFFFFFCF, stagedonly gives 0x1|0x8 = 0x9, and
// stagedinstall gives 0x2|0x4|0x8 = 0xE. noappcache gives 0xFFFFFFC7 whatever the staging options.
// With stagedonly and stagedinstall together the expected word is 0xE, without the 0x1 bit.
TEST(RunFlagsTest, TheStagingSwitchesGiveTheWord) {
  const struct {
    std::vector<const char*> arguments;
    std::uint32_t flags;
  } cases[] = {
      {{"agent"}, 0xFFFFFFCF},
      {{"agent", "-o", "stagedonly"}, 0x9},
      {{"agent", "-o", "stagedinstall"}, 0xE},
      {{"agent", "-o", "stagedonly", "-o", "stagedinstall", "-o", "cachedversion"}, 0xE},
      {{"agent", "-o", "noappcache"}, 0xFFFFFFC7},
      {{"agent", "-o", "stagedinstall", "-o", "noappcache"}, 0xFFFFFFC7},
  };
  for (const auto& c : cases) {
    zud_CommandLineProcessorC processor(static_cast<std::int32_t>(c.arguments.size()),
                                        c.arguments.data());
    // The last argument names the failing case.
    EXPECT_EQ(ComputeRunFlags(processor), c.flags) << c.arguments.back();
  }
}

class InstanceRunTest : public ::testing::Test {
 protected:
  // CmdLineArgs starts as "<unset>" so a test can tell whether the run wrote it. No installer is
  // made here because the run creates its own.
  void SetUp() override {
    ASSERT_TRUE(driver_testing::PrepareRun(&env_));
    env_.Set("CacheDirectory", "C:\\apps");
    env_.Set("CmdLineArgs", "<unset>");
    GetCurrentContext()->SetInteractionManager(&manager_);
    SetRunContext(new KrlContextC);
  }
  // The run sets flags on the process-wide context, so they are put back to the default for the
  // next test.
  void TearDown() override {
    zud_BaseUrlC().ClearFailover();
    SetRunContext(nullptr);
    DestroyAppStoreSet();
    GetCurrentContext()->SetInteractionManager(nullptr);
    GetCurrentContext()->SetRunFlags(KRContextC::kRunFlagsDefault);
    GetProcessPackageSummary().Clear();
    ReleaseLogManager(true);
  }

  int Run(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "C:\\agent\\agentsvc.exe");
    zud_CommandLineProcessorC processor(static_cast<std::int32_t>(arguments.size()),
                                        arguments.data());
    const int status = RunWithInstanceLock(&processor, static_cast<std::int32_t>(arguments.size()),
                                           arguments.data());
    // Every return gives the lock and the installer back.
    EXPECT_EQ(GetCurrentInstanceLock(), nullptr);
    EXPECT_EQ(GetCurrentPkgInstaller(), nullptr);
    return status;
  }
  std::string Get(const char* name) {
    return Sys8StringBufC(EnvPreferencesC(GetCurrentContext()->GetEnvironment())
                              .GetValueByName(StringC::FromText(name, "system-8")))
        .Text();
  }
  // rfind from position 0 matches only at the start of the text, making this a prefix test against
  // the usage's first line.
  bool UsageShown() const {
    for (const auto& report : manager_.inform.reports) {
      if (report.text.rfind("agentgui [-h] [-f preferenceFile]", 0) == 0) return true;
    }
    return false;
  }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
};

// "-a" without its package is a usage error. The run returns 1, shows the usage, and leaves
// CmdLineArgs at its SetUp value.
TEST_F(InstanceRunTest, AUsageErrorShowsTheUsageAndTakesNothing) {
  EXPECT_EQ(Run({"-a"}), 1);
  EXPECT_TRUE(UsageShown());
  EXPECT_EQ(Get("CmdLineArgs"), "<unset>");
}

// An empty command line returns 0 and shows the usage. "-x migrateapps" returns 0 without it, and
// PkgChanged is still True because it is set before the nothing-to-do check.
TEST_F(InstanceRunTest, NothingToDoShowsTheUsageUnlessMigrating) {
  EXPECT_EQ(Run({}), 0);
  EXPECT_TRUE(UsageShown());
  manager_.inform.reports.clear();
  EXPECT_EQ(Run({"-x", "migrateapps"}), 0);
  EXPECT_FALSE(UsageShown());
  EXPECT_EQ(Get("PkgChanged"), "True");
}

// With RequestReboot True and no switch, the run dispatches instead of showing the usage, and
// exits 0.
TEST_F(InstanceRunTest, ARequestedRebootAloneIsSomethingToDo) {
  env_.Set("RequestReboot", "True");
  EXPECT_EQ(Run({}), 0);
  EXPECT_FALSE(UsageShown());
}

// Each case runs a -r request after the options and checks what the launcher was told about its
// source. The flags are reset after each case because the run leaves its word on the context.
TEST_F(InstanceRunTest, TheInstallerTakesItsSourceFromTheCacheForAStagedInstallOrOnRequest) {
  const struct {
    std::vector<const char*> options;
    const char* from_cache;  // what the description's archive is told
  } cases[] = {
      {{}, "False"},
      {{"-o", "stagedonly"}, "False"},
      {{"-o", "stagedinstall"}, "True"},
      {{"-o", "cachedversion"}, "True"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "no option" : c.options.back());
    objects_testing::TestLauncherRegistrationC osd(
        "osd", objects_testing::LauncherScriptT{.flags = kPkgSucceeded});
    std::vector<const char*> arguments = c.options;
    arguments.push_back("-r");
    arguments.push_back("http://server/packages/a.osd");
    EXPECT_EQ(Run(arguments), 0);
    EXPECT_EQ(osd.Record().source_from_cache, c.from_cache);
    GetCurrentContext()->SetRunFlags(KRContextC::kRunFlagsDefault);
  }
}

TEST_F(InstanceRunTest, TheRunRecordsItsCommandLineProfileAndSymbols) {
  objects_testing::TestLauncherRegistrationC osd(
      "osd", objects_testing::LauncherScriptT{.flags = kPkgSucceeded});
  // A 3000-character option value must come through whole, both in ExeName and in the logged
  // symbol line.
  const std::string long_value(3000, 'v');
  const std::string option = "Long=" + long_value;
  EXPECT_EQ(Run({"-o", option.c_str(), "-o", "stagedonly", "-r", "http://server/packages/a b.osd"}),
            0);
  EXPECT_EQ(Get("CmdLineArgs"), "C:\\agent\\agentsvc.exe");
  // Kept whole, each argument not beginning with '-' in double quotes.
  EXPECT_EQ(Get("ExeName"),
            "-o \"" + option + "\" -o \"stagedonly\" -r \"http://server/packages/a b.osd\"");
  EXPECT_EQ(Get("InstallProfile"), "Launcher");
  EXPECT_EQ(Get("InstallerSetUserDomain"), "False");
  EXPECT_EQ(Get("IsDependent"), "False");
  // 0x9 is stagedonly with the cache bit.
  EXPECT_EQ(GetCurrentContext()->GetRunFlags(), 0x9u);
  const std::vector<std::string> lines = log_testing::ReadLogTexts();
  bool long_symbol = false;
  for (const std::string& line : lines) {
    if (line == "Set symbol \x93Long\x94 to value \x93" + long_value + "\x94") long_symbol = true;
  }
  EXPECT_TRUE(long_symbol);
  EXPECT_EQ(osd.Record().calls.size(), 2u);  // Initialize, Install

  // A second run with InstallProfile preset keeps that profile and sets InstallerSetUserDomain
  // True.
  env_.Set("InstallProfile", "Private");
  EXPECT_EQ(Run({"-r", "http://server/packages/a.osd"}), 0);
  EXPECT_EQ(Get("InstallerSetUserDomain"), "True");
  EXPECT_EQ(Get("InstallProfile"), "Private");
}

// A file at C:\blocked makes the package cache path below it impossible to create. So the run ends
// with 1, and kCannotAccessDirectories is the last report.
TEST_F(InstanceRunTest, DirectoriesThatCannotBeMadeEndTheRun) {
  ASSERT_TRUE(log_testing::WriteFile("C:\\blocked", "a file in the way"));
  env_.Set("PkgCacheDirectory", "C:\\blocked\\pkgs");
  EXPECT_EQ(Run({"-r", "http://server/packages/a.osd"}), 1);
  ASSERT_FALSE(manager_.inform.reports.empty());
  EXPECT_EQ(manager_.inform.reports.back().status, kCannotAccessDirectories);
}

}  // namespace
