/*
 * Drives DispatchRequest end to end against a prepared test run. Each test starts from a quiet run
 * with a recording interaction manager, a fresh package installer made current, and a run context,
 * then dispatches a command line whose first entry is a fixed program path. Launchers registered
 * for "osd" follow a script and record what the dispatcher hands them, while the recording manager
 * collects inform reports, progress texts, tray icons and main-window calls. Tests check the exit
 * status, the stored outcome, those records and the log texts. The process package summary carries
 * over between dispatches, so tests that dispatch more than once clear it in between.
 */
#include "agent/driver/dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/driver/reboot.h"
#include "agent/driver/testing/driver_test_util.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/pkgcache/cache_directories.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/test_launcher.h"
#include "agent/ui/interaction_base.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/testing/clock.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/trusted_location.h"

namespace {

using objects_testing::kAbsent;
using objects_testing::LauncherScriptT;
using objects_testing::TestLauncherRegistrationC;

// A tray icon that remembers what it was asked to show.
class RecordingTrayC : public ngi_TrayIconInteractionC {
 public:
  // Records each call as icon, tip and id joined by '|' and returns 0 every time. So the
  // expectation "tray|Parcel Steward|1" reads as icon "tray", tip "Parcel Steward" and id 1.
  std::int32_t AddIcon(const StringC& icon, const StringC& tip, std::int32_t id) override {
    shown.push_back(Sys8StringBufC(icon).Text() + std::string("|") + Sys8StringBufC(tip).Text() +
                    "|" + std::to_string(id));
    return 0;
  }
  // One entry per AddIcon call, in call order; tests clear it between cases.
  std::vector<std::string> shown;
};

// The recording manager of the installer's tests, with a tray icon and the main window's calls.
class DispatchManagerC : public install_testing::RecordingManagerC {
 public:
  // Answers only the tray-icon id itself. Every other id goes to the recording manager, so the
  // progress and inform records stay where the base keeps them.
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    if (id == InteractionIdTrayIcon) return &tray;
    return RecordingManagerC::GetInteraction(id);
  }
  // Appends each requested visibility. The tray test expects a single false when the window is
  // hidden and no call at all otherwise.
  void ShowMainWindow(bool show) override { window.push_back(show); }

  RecordingTrayC tray;
  std::vector<bool> window;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The quiet level and PkgChanged True are where every case starts. The installer is created
  // after the interaction manager is set because it is given that manager. It is made current so
  // the dispatcher finds it.
  void SetUp() override {
    ASSERT_TRUE(driver_testing::PrepareRun(&env_));
    env_.Set("PkgChanged", "True");
    env_.Set("UserInteractionLevel", "Quiet");
    GetCurrentContext()->SetInteractionManager(&manager_);
    installer_ = std::make_unique<lod_PkgInstallerC>(&manager_, SymbolSetC());
    SetCurrentPkgInstaller(installer_.get());
    SetRunContext(new KrlContextC);
  }
  // Undoes SetUp and also the global state that dispatches leave behind: failover bases, the
  // restart position and the package summary. The current installer is cleared before it is
  // destroyed, so no global pointer outlives it.
  void TearDown() override {
    zud_BaseUrlC().ClearFailover();
    SetRunContext(nullptr);
    SetCurrentPkgInstaller(nullptr);
    installer_.reset();
    DestroyAppStoreSet();
    GetCurrentContext()->SetInteractionManager(nullptr);
    GetProcessPackageSummary().Clear();
    SetShutdownState(nullptr);
    ReleaseLogManager(true);
  }

  // Dispatches the command line (the program's path first); the outcome in *outcome.
  int Dispatch(std::vector<const char*> arguments, int* outcome = nullptr) {
    arguments.insert(arguments.begin(), "C:\\agent\\agentsvc.exe");
    zud_CommandLineProcessorC processor(static_cast<std::int32_t>(arguments.size()),
                                        arguments.data());
    // Starts at -1 so an outcome the dispatcher did not write shows as -1 rather than as a real
    // result.
    int stored = -1;
    const int status = DispatchRequest(&processor, static_cast<std::int32_t>(arguments.size()),
                                       arguments.data(), &stored);
    if (outcome != nullptr) *outcome = stored;
    return status;
  }
  // Reads a preference of the current context back as system-8 text, so tests see what the run
  // wrote.
  std::string Get(const char* name) {
    return Sys8StringBufC(EnvPreferencesC(GetCurrentContext()->GetEnvironment())
                              .GetValueByName(StringC::FromText(name, "system-8")))
        .Text();
  }
  // Only the status ids of the inform reports, in report order.
  std::vector<std::uint32_t> Reported() const {
    std::vector<std::uint32_t> ids;
    for (const auto& report : manager_.inform.reports) ids.push_back(report.status);
    return ids;
  }
  // True when any line of the run's log contains the text.
  bool Logged(const std::string& text) {
    for (const std::string& line : log_testing::ReadLogTexts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  log_testing::LogTestEnvironment env_;
  // The network library's start does not wait out the second after its last stop.
  netlib_testing::ShiftedNetClockC clock_;
  DispatchManagerC manager_;
  std::unique_ptr<lod_PkgInstallerC> installer_;
};

// The first run has peer-to-peer off and hands the launcher only the last path segment as href,
// with no peer request. It exits 0 with outcome 1, three install steps and the completion text.
// After the summary is cleared, the second run with peer-to-peer on passes the full URL and the
// request "None".
TEST_F(DispatcherTest, AnUrlRunGivesTheArchiveItsHrefAndPeerRequest) {
  TestLauncherRegistrationC osd("osd", LauncherScriptT{.flags = kPkgSucceeded});
  env_.Set("AllowPeerToPeer", "False");
  int outcome = 0;
  EXPECT_EQ(Dispatch({"-r", "http://server/packages/app.osd"}, &outcome), 0);
  EXPECT_EQ(outcome, 1);
  EXPECT_EQ(osd.Record().href, "app.osd");
  EXPECT_EQ(osd.Record().p2p_request, kAbsent);
  // Steps and completion screen.
  EXPECT_EQ(manager_.progress.GetStepCount(0), 3);
  EXPECT_EQ(std::string(manager_.progress.GetStatusText()->GetText()), "Installation complete");

  GetProcessPackageSummary().Clear();
  env_.Set("AllowPeerToPeer", "True");
  EXPECT_EQ(Dispatch({"-r", "http://server/packages/app.osd"}), 0);
  EXPECT_EQ(osd.Record().href, "http://server/packages/app.osd");
  EXPECT_EQ(osd.Record().p2p_request, "None");
}

// With SupplyWorstCaseReturnValue True and a failing package, the exit status is 1 and the stored
// outcome is 0. The launcher records two calls, and the only report is kNotInstalled.
TEST_F(DispatcherTest, AFailedUrlRunIsFollowedByTheUpdatePhase) {
  TestLauncherRegistrationC osd("osd", LauncherScriptT{.flags = kPkgFailed});
  env_.Set("SupplyWorstCaseReturnValue", "True");
  int outcome = -1;
  EXPECT_EQ(Dispatch({"-r", "http://server/packages/app.osd", "-a", "app"}, &outcome), 1);
  EXPECT_EQ(outcome, 0);
  // The update phase ran the package again, and the run phase found no installed package.
  EXPECT_EQ(osd.Record().calls.size(), 2u);
  EXPECT_EQ(Reported(), (std::vector<std::uint32_t>{kNotInstalled}));
}

// A plain -a leaves DownloadOnly False. The reports are cleared between the two dispatches, so
// each comparison holds one dispatch's messages only. The staged-install options still end with
// kNotInstalled alone.
TEST_F(DispatcherTest, UpdateOfAPackageThatIsNotInstalled) {
  // The failover always has a base for the name, so the update phase runs the package: without a
  // staged description nothing runs (and nothing is shown for the empty href), and the run phase
  // finds no installed package.
  EXPECT_EQ(Dispatch({"-a", "app"}), 1);
  EXPECT_EQ(Reported(), (std::vector<std::uint32_t>{kNotInstalled}));
  EXPECT_EQ(Get("DownloadOnly"), "False");
  manager_.inform.reports.clear();
  EXPECT_EQ(Dispatch({"-a", "app", "-o", "stagedinstall", "-o", "noexec=True"}), 1);
  EXPECT_EQ(Reported(), (std::vector<std::uint32_t>{kNotInstalled}));
}

// The file after the package name does not exist, so the launcher is never called. The report text
// names the package in straight double quotes.
TEST_F(DispatcherTest, AMissingFileWithPIsSkippedAndTheRunPhaseFails) {
  TestLauncherRegistrationC osd("osd", LauncherScriptT{.flags = kPkgSucceeded});
  // -p alone for a package that is not installed ends with 1.
  EXPECT_EQ(Dispatch({"-p", "app", "C:\\missing\\app.osd"}), 1);
  EXPECT_TRUE(osd.Record().calls.empty());
  EXPECT_EQ(Reported(), (std::vector<std::uint32_t>{kNotInstalled}));
  EXPECT_EQ(manager_.inform.reports[0].text, "\"app\" is not installed on your computer");
}

// A local file given without a switch reaches the launcher with its full path as the stage name
// and its file name as the full name.
TEST_F(DispatcherTest, ALocalFileRunsAsItsOwnStageName) {
  ASSERT_TRUE(log_testing::WriteFile("C:\\pkgs\\local.osd", "<SOFTPKG NAME=\"x\"/>"));
  TestLauncherRegistrationC osd("osd", LauncherScriptT{.flags = kPkgSucceeded});
  EXPECT_EQ(Dispatch({"C:\\pkgs\\local.osd"}), 0);
  EXPECT_EQ(osd.Record().stage_name, "C:\\pkgs\\local.osd");
  EXPECT_EQ(osd.Record().full_name, "local.osd");
}

// A package that cannot be found for -d still exits 0, with kCannotFindToUninstall shown and the
// not-found line logged.
TEST_F(DispatcherTest, UninstallOfAPackageThatIsNotThere) {
  EXPECT_EQ(Dispatch({"-d", "Gone"}), 0);
  EXPECT_EQ(Reported(), (std::vector<std::uint32_t>{kCannotFindToUninstall}));
  EXPECT_TRUE(Logged("Application \x93Gone\x94 not found"));
}

// The cached-packages list written under the Application type's Common folder maps "Editor" to a
// package directory, so the uninstall finds the package. The run then exits 1 and shows no report.
TEST_F(DispatcherTest, UninstallOfAPackageInTheCache) {
  env_.Set("UserAccountName", "jane");
  env_.Set("MultiUserSupport", "True");
  env_.Set("PkgType", "Application");
  ASSERT_TRUE(log_testing::WriteFile(
      "C:\\pkgs\\Application\\Common\\dir2pkg.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE CachedPackages>\n\n"
      "<CachedPackages Version=\"2.0\">\n<Package Name=\"Editor\" Directory=\"pkg00001\"/>\n"
      "</CachedPackages>\n"));
  ASSERT_TRUE(PreparePackageCacheDirectories(false));  // as the main run does
  // Found: the installer's uninstall runs, and fails while no callout package can be
  // activated; no "not found" message.
  EXPECT_EQ(Dispatch({"-d", "Editor"}), 1);
  EXPECT_TRUE(Reported().empty());
  EXPECT_TRUE(Logged("Existing package found: PkgCache\\Public\\Editor"));
}

// The text after -s becomes the shutdown state unchanged, and the restart position is logged.
TEST_F(DispatcherTest, TheRestartPositionIsStoredAndLogged) {
  EXPECT_EQ(Dispatch({"-s", "step3"}), 0);
  ASSERT_NE(GetShutdownState(), nullptr);
  EXPECT_STREQ(GetShutdownState(), "step3");
  EXPECT_TRUE(Logged("Program restart position is \x93step3\x94"));
}

// Each case sets PkgChanged and the run flags before a successful -r run, then checks the status
// and location texts. 0xFFFFFFCD differs from 0xFFFFFFCF only in bit 0x2, and that bit alone turns
// "installed" into "staged". With PkgChanged False the texts say the latest version is already
// installed.
TEST_F(DispatcherTest, CompletionTextsFollowTheRunFlagsAndPkgChanged) {
  TestLauncherRegistrationC osd("osd", LauncherScriptT{.flags = kPkgSucceeded, .title = "Editor"});
  const struct {
    const char* changed;
    std::uint32_t run_flags;
    const char* status;
    const char* details;
  } cases[] = {
      {"False", 0xFFFFFFCF, "Verification complete",
       "The latest version of \"Editor\" is already installed."},
      {"True", 0xFFFFFFCF, "Installation complete",
       "Application \"Editor\" has been installed successfully."},
      {"True", 0xFFFFFFCD, "Staging complete",
       "Application \"Editor\" has been staged successfully."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    GetProcessPackageSummary().Clear();
    env_.Set("PkgChanged", c.changed);
    GetCurrentContext()->SetRunFlags(c.run_flags);
    EXPECT_EQ(Dispatch({"-r", "http://server/packages/app.osd"}), 0);
    EXPECT_EQ(std::string(manager_.progress.GetStatusText()->GetText()), c.status);
    EXPECT_EQ(std::string(manager_.progress.GetLocationText()->GetText()), c.details);
  }
  // Puts the process-wide run flags back to the word of the first two cases, so later tests do not
  // see the staging case's word.
  GetCurrentContext()->SetRunFlags(0xFFFFFFCF);
}

// Each case dispatches an empty command line with the given ShowIcon, interaction level and
// QuietUntilUpdate. The tray icon appears exactly when ShowIcon is True. With the Quiet level, the
// main window is hidden when the icon is shown or QuietUntilUpdate is True. The one Full case
// keeps it visible.
TEST_F(DispatcherTest, TrayIconAndMainWindow) {
  const struct {
    const char* show_icon;
    const char* level;
    const char* quiet_until_update;
    bool tray;
    bool hidden;
  } cases[] = {
      {"True", "Quiet", "False", true, true},
      {"True", "Full", "False", true, false},
      {"False", "Quiet", "True", false, true},
      {"False", "Quiet", "False", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.show_icon) + " " + c.level + " " + c.quiet_until_update);
    manager_.tray.shown.clear();
    manager_.window.clear();
    env_.Set("ShowIcon", c.show_icon);
    env_.Set("UserInteractionLevel", c.level);
    env_.Set("QuietUntilUpdate", c.quiet_until_update);
    EXPECT_EQ(Dispatch({}), 0);
    EXPECT_EQ(manager_.tray.shown, c.tray ? std::vector<std::string>{"tray|Parcel Steward|1"}
                                          : std::vector<std::string>{});
    EXPECT_EQ(manager_.window, c.hidden ? std::vector<bool>{false} : std::vector<bool>{});
  }
}

// Each case adds one bit to a successful package's flags and checks the stored outcome and a text
// in the log's launch line. 0x40 gives 4 with the service restart arguments, 0x200 gives 10 with
// the patch restart arguments, and 0x20 gives 3 with a "-x restart=" command line.
TEST_F(DispatcherTest, TheFollowUpFollowsTheOutcome) {
  const struct {
    std::uint32_t flags;
    int outcome;
    const char* started;  // in the log's launch line
  } cases[] = {
      {kPkgSucceeded | 0x40, 4, "kr_ServiceRestartArgs"},
      {kPkgSucceeded | 0x200, 10, "kr_PatchRestartArgs"},
      {kPkgSucceeded | 0x20, 3, "-x restart="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    GetProcessPackageSummary().Clear();
    // Registered inside the loop so each case's launcher follows that case's flags.
    TestLauncherRegistrationC osd("osd", LauncherScriptT{.flags = c.flags});
    int outcome = 0;
    Dispatch({"-r", "http://server/packages/app.osd"}, &outcome);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_TRUE(Logged(c.started));
  }
}

// Trust: http://*.good.example.com only.
void TrustOnlyTheGoodServer() {
  // Builds a trust list with one entry for http on good.example.com and stores it in the current
  // context's preferences. Used with UseTrustDatabase True, it leaves bad.example.com untrusted.
  TrustListsC lists;
  lists.AddTrusted(
      TrustedLocationC::FromText(QVTStringC::FromText("good,http,good.example.com,*,*")));
  lists.StoreInPreferences(GetCurrentContext()->GetEnvironment());
}

// The failover knows the bad base and a good root. The log shows the bad URL failing authorisation
// and the same path under the good root passing, and the run exits 0.
TEST_F(DispatcherTest, AnUntrustedBaseFailsOverToATrustedOne) {
  TestLauncherRegistrationC osd("osd", LauncherScriptT{.flags = kPkgSucceeded});
  env_.Set("UseTrustDatabase", "True");
  TrustOnlyTheGoodServer();
  zud_BaseUrlC failover;
  failover.AddBase("http://bad.example.com/packages/app.osd");
  failover.AddRoot(StringC::FromText("http://good.example.com/", "system-8"));
  EXPECT_EQ(Dispatch({"-r", "http://bad.example.com/packages/app.osd"}), 0);
  EXPECT_TRUE(Logged("Authorize FAILED URL \x93http://bad.example.com/packages/app.osd\x94"));
  EXPECT_TRUE(Logged("Authorize OK URL \x93http://good.example.com/packages/app.osd\x94"));
}

// With only the untrusted base known, the run ends the whole process with code 1 instead of
// returning, so it is checked as a death test. The threadsafe style starts the child by re-running
// the test binary.
TEST_F(DispatcherTest, NoTrustedBaseEndsTheRunAsNotAuthorised) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  env_.Set("UseTrustDatabase", "True");
  TrustOnlyTheGoodServer();
  zud_BaseUrlC().AddBase("http://bad.example.com/packages/app.osd");
  EXPECT_EXIT(Dispatch({"-r", "http://bad.example.com/packages/app.osd"}),
              ::testing::ExitedWithCode(1), "");
}

// The files of drive C but the log's, the staging folder's and the registry's.
std::set<std::string> FilesOnDriveC(const std::string& root) {
  // Walks the test root's drive_c folder recursively, skipping every path under a logs or tmp
  // folder. The ordered set makes the before-and-after comparison independent of walk order.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/drive_c")) {
    const std::string path = entry.path().string();
    if (path.find("/logs/") != std::string::npos || path.find("/tmp/") != std::string::npos) {
      continue;
    }
    files.insert(path);
  }
  return files;
}

// Bad input here is a malformed URL, a file name with characters not allowed in paths, and a
// 300-character package name for -a, -p and -d. Each must end with a message and leave drive C as
// it was. The -d case exits 0, like any uninstall of a missing package; the others exit 1.
TEST_F(DispatcherTest, BadInputEndsWithAMessageAndStatusOne) {
  TestLauncherRegistrationC osd("osd", LauncherScriptT{.flags = kPkgSucceeded});
  const std::string long_name(300, 'n');
  const struct {
    std::vector<const char*> arguments;
    std::uint32_t message;
  } cases[] = {
      {{"-r", "not a url at all"}, 0xE07A000D},
      {{"C:\\no<such>|file?.zip"}, 0xE07A000D},
      {{"-a", long_name.c_str()}, kNotInstalled},
      {{"-p", long_name.c_str()}, kNotInstalled},
      {{"-d", long_name.c_str()}, kCannotFindToUninstall},
  };
  const std::set<std::string> before = FilesOnDriveC(env_.RootPath());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    manager_.inform.reports.clear();
    GetProcessPackageSummary().Clear();
    const int status = Dispatch(c.arguments);
    EXPECT_EQ(status, c.message == kCannotFindToUninstall ? 0 : 1);
    // Asserted rather than expected, so back() is never called on an empty list.
    ASSERT_FALSE(manager_.inform.reports.empty());
    EXPECT_EQ(manager_.inform.reports.back().status, c.message);
  }
  EXPECT_EQ(FilesOnDriveC(env_.RootPath()), before);
}

}  // namespace
