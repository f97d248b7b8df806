/*
 * Exercises RebootOrLaunch and ShowCompletion against a recording interaction manager, a real
 * package installer and run context, and a log test environment whose preferences the tests set.
 * Because both functions use process-wide state, the fixture resets the summary, log manager,
 * thread errors and resume entry around each test. Each test sets preferences through env_ and
 * fields of state_. It then checks the exit status, the lines a restart writes to the shutdown
 * journal, the progress heading and the texts reported to the user.
 */
#include "agent/driver/run_completion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/driver/dispatch_state.h"
#include "agent/driver/reboot_handler.h"
#include "agent/driver/testing/driver_test_util.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/launcher_app.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/test_launcher.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"
#include "platform/testing/run_program.h"

namespace {

using objects_testing::LauncherScriptT;
using objects_testing::TestLauncherRegistrationC;

// A handled, successful run with an installed package of the tests' own, and the interactions
// recorded.
class RunCompletionTest : public ::testing::Test {
 protected:
  // The state starts handled with outcome 1 and first_run false, so ShowCompletion passes its
  // guard unless a test changes this.
  void SetUp() override {
    ReleaseLogManager(true);
    foundation_testing::ClearThreadErrors();
    ResetResumeEntryForTesting();
    summary().Clear();
    GetCurrentContext()->SetInteractionManager(&manager_);
    // Made with the recording manager and registered as current, so Launch's
    // GetCurrentPkgInstaller finds this installer.
    installer_ = std::make_unique<lod_PkgInstallerC>(&manager_, SymbolSetC());
    SetCurrentPkgInstaller(installer_.get());
    // Registered as the run context, which the cache-entry launch passes to its archive; TearDown
    // clears it.
    context_ = new KrlContextC;
    SetRunContext(context_);
    state_.handled = true;
    state_.first_run = false;
    state_.package_outcome = 1;
    state_.request.SetName("Editor");
    state_.request.SetInstallProfile(QVTStringC::FromText("Public"));
    // The user's workstation is active, whatever shells other processes run.
    env_.WriteMachineConf("workstation = active\nsessions = 0:active:root\n");
    env_.Set("PromptOnInstallCompletion", "True");
    env_.Set("PkgChanged", "True");
  }
  // Unregisters the installer before destroying it, so no current pointer outlives the object.
  void TearDown() override {
    SetRunContext(nullptr);
    SetCurrentPkgInstaller(nullptr);
    installer_.reset();
    GetCurrentContext()->SetInteractionManager(nullptr);
    summary().Clear();
    ReleaseLogManager(true);
  }

  static PkgSummaryC& summary() { return GetProcessPackageSummary(); }
  // A missing journal file reads as an empty vector, because the loop never runs; the tests expect
  // one line per restart.
  std::vector<std::string> Journal() const {
    std::vector<std::string> lines;
    std::ifstream in(env_.RootPath() + "/run/shutdown.journal");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Empty when ShowCompletion never set a heading, as the reboot-wanted test checks.
  std::string Heading() { return manager_.progress.GetHeadingText()->GetText(); }
  // The texts the user was shown.
  std::vector<std::string> Shown() const {
    std::vector<std::string> texts;
    for (const auto& report : manager_.inform.reports) texts.push_back(report.text);
    return texts;
  }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
  std::unique_ptr<lod_PkgInstallerC> installer_;
  KrlContextC* context_ = nullptr;
  DispatchStateC state_;
};

const char kEditorInstalled[] = "Application \"Editor\" has been installed successfully.";

// RequestReboot takes the reboot path, so the failing launch is never tried and the exit status
// stays 0. The completion still shows, because the preference alone does not set the summary's
// reboot bit.
TEST_F(RunCompletionTest, RequestRebootRestartsLaunchesNothingAndStillCompletes) {
  env_.Set("RequestReboot", "True");
  env_.Set("RebootIfRequired", "True");
  state_.launch_wanted = true;  // a launch would fail here: the installer cannot run anything yet
  summary().SetName("Editor");
  summary().SetVersion("2.1");
  RebootOrLaunch(&state_);
  EXPECT_EQ(state_.exit_status, 0);
  EXPECT_EQ(Journal().size(), 1u);
  ShowCompletion(state_, false);
  // "Version " plus "2.1" plus a line feed, then the empty extra text.
  EXPECT_EQ(Heading(), "Version 2.1\n");
  EXPECT_EQ(Shown(), std::vector<std::string>{kEditorInstalled});
}

// With kPkgRebootWanted in the summary, the machine restarts and ShowCompletion returns before
// touching the heading or the prompt.
TEST_F(RunCompletionTest, ARestartTheSummaryWantsSkipsTheCompletion) {
  env_.Set("RebootIfRequired", "True");
  summary().SetFlags(kPkgSucceeded | kPkgRebootWanted);
  summary().SetName("Editor");
  summary().SetVersion("2.1");
  state_.launch_wanted = true;
  RebootOrLaunch(&state_);
  EXPECT_EQ(state_.exit_status, 0);
  EXPECT_EQ(Journal().size(), 1u);
  ShowCompletion(state_, false);
  EXPECT_EQ(Heading(), "");
  EXPECT_TRUE(Shown().empty());
}

// With only the plugin flag set, RebootInProcess is skipped and the recorder script stands in as
// the reboot tool. A missing python3 fails the test rather than skipping it.
TEST_F(RunCompletionTest, OnlyThePluginsRestartUsesTheToolDirectly) {
  if (!plat::testing::HaveProgram("python3")) FAIL() << "needs python3";
  const std::string out = env_.RootPath() + "/tool-args";
  const std::string tool = env_.RootPath() + "/drive_c/tool.py";
  driver_testing::WriteArgumentRecorder(tool, out, 0);
  env_.Set("RebootCmdLine", "C:\\tool.py");
  env_.Set("RequestSecurityPluginReboot", "True");
  env_.Set("SecurityPluginReboot", "force");
  RebootOrLaunch(&state_);
  const std::vector<std::string> arguments = driver_testing::WaitForLines(out);
  ASSERT_GE(arguments.size(), 5u);
  EXPECT_EQ(arguments[1], "-f");
  EXPECT_EQ(arguments[2], "-t");
  EXPECT_EQ(arguments[3], "1");
  EXPECT_EQ(arguments[4], "-q");
  // An empty journal shows the in-process restart was never attempted.
  EXPECT_TRUE(Journal().empty());  // no restart of the agent's own
}

TEST_F(RunCompletionTest, LaunchThroughTheInstallerOrFromTheCacheEntry) {
  // A policy is never run, in any letter case.
  env_.Set("PkgType", "policyprofile");
  state_.launch_wanted = true;
  // The policy phase has no entry, so nothing runs and the exit status stays 0.
  RebootOrLaunch(&state_);
  EXPECT_EQ(state_.exit_status, 0);
  EXPECT_FALSE(state_.launch_wanted);

  // Through the installer: the summary names the request; an unsuccessful execute fails the run.
  env_.Set("PkgType", "Application");
  state_.launch_wanted = true;
  // Unhandled with outcome 0, so Launch clears the succeeded bit; the installer's execute does not
  // finish here, which gives exit status 1.
  state_.handled = false;
  state_.package_outcome = 0;
  RebootOrLaunch(&state_);
  EXPECT_EQ(state_.exit_status, 1);
  EXPECT_STREQ(summary().GetName().get(), "Editor");
  EXPECT_STREQ(summary().GetType().get(), "Public");
  EXPECT_EQ(summary().GetFlags() & kPkgSucceeded, 0u);

  // From the cache entry: its archive of the contents file is launched.
  summary().Clear();
  // A fresh state, which the test expects to take the cache-entry path since no launch is asked
  // for.
  state_ = DispatchStateC();
  zud_LauncherAppImpC entry;
  entry.SetName("Viewer");
  entry.SetCacheName(QVTStringC::FromText("Private"));
  state_.entry = &entry;
  // Registers a scripted launcher for "krc"; the archive's launch calls Initialize then Launch and
  // leaves the script's flags in the summary.
  TestLauncherRegistrationC krc("krc", LauncherScriptT{.flags = kPkgSucceeded});
  RebootOrLaunch(&state_);
  EXPECT_EQ(krc.Record().calls, (std::vector<std::string>{"Initialize", "Launch"}));
  EXPECT_STREQ(summary().GetName().get(), "Viewer");
  EXPECT_STREQ(summary().GetType().get(), "Private");
  EXPECT_EQ(state_.exit_status, 0);
  // With kPkgFailed the summary lacks the succeeded bit, so this second run alone sets exit status
  // 1 after the first left 0.
  krc.Script().flags = kPkgFailed;
  RebootOrLaunch(&state_);
  EXPECT_EQ(state_.exit_status, 1);
}

TEST_F(RunCompletionTest, DetailsAndPromptOnlyAfterASuccessfulHandledRun) {
  summary().SetName("Editor");
  summary().SetVersion("2.1");
  summary().SetExtraA("Copyright");
  ShowCompletion(state_, false);
  // The version line followed by the extra text, with nothing after it.
  EXPECT_EQ(Heading(), "Version 2.1\nCopyright");
  EXPECT_EQ(Shown(), std::vector<std::string>{kEditorInstalled});

  // Bit 0x8: a prompt only for a download-only run.
  manager_.inform.reports.clear();
  // Bit 0x8 without DownloadOnly gives no prompt; once DownloadOnly is true, one prompt appears.
  summary().SetFlags(kPkgSucceeded | 0x8);
  ShowCompletion(state_, false);
  EXPECT_TRUE(Shown().empty());
  env_.Set("DownloadOnly", "True");
  ShowCompletion(state_, false);
  EXPECT_EQ(Shown().size(), 1u);

  // Nothing after a failure, an uninstall, an unhandled run or an upgrade.
  manager_.inform.reports.clear();
  summary().SetFlags(kPkgSucceeded);
  DispatchStateC failed = state_;
  failed.exit_status = 1;
  ShowCompletion(failed, false);
  ShowCompletion(state_, true);
  DispatchStateC unhandled = state_;
  unhandled.handled = false;
  ShowCompletion(unhandled, false);
  // Each outcome is expected to hit the restart-agent or upgrade check and suppress the
  // completion.
  for (int outcome : {3, 4, 9, 10}) {
    DispatchStateC upgrade = state_;
    upgrade.package_outcome = outcome;
    ShowCompletion(upgrade, false);
  }
  EXPECT_TRUE(Shown().empty());
}

}  // namespace
