/*
 * Tests the restart paths with a small Python script as the reboot tool; the script writes the
 * arguments it gets to a file that the test then reads. The fixture sets up a log environment, a
 * quiet interaction manager that answers with defaults, the RebootCmdLine and RebootPath
 * preferences and an unused Winlogon shell name, and cases change the shell, machine configuration
 * and preferences to reach locked, inactive or active desktops. The shutdown journal records each
 * system restart asked for, and RunOnceValues reads the resume entries back from the registry.
 */
#include "agent/driver/reboot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/driver/reboot_handler.h"
#include "agent/ui/quiet_manager.h"
#include "agent/ui/window_env.h"
#include "agent/ui/windows_manager.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/reg_key.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/registry.h"
#include "platform/testing/pipe_client.h"
#include "platform/testing/run_program.h"
#include "platform/testing/test_paths.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using plat::testing::Narrow;
using plat::testing::WindowsPathOf;

// The reboot tool of the tests: writes its arguments, one a line, to the file its first
// argument names.
constexpr char kTool[] =
    "import sys\n"
    "with open(sys.argv[1], 'w') as out:\n"
    "    out.write('\\n'.join(a.replace('\\n', '|') for a in sys.argv[2:]))\n";

// A machine root and kit context with the log at kLogFile, a quiet manager that answers every
// question with its default, and the tool's files.
class RebootTest : public ::testing::Test {
 protected:
  // Each case starts with a fresh log, no thread errors and no resume entry marked as written,
  // since all three are process-wide.
  void SetUp() override {
    ReleaseLogManager(true);
    foundation_testing::ClearThreadErrors();
    ResetResumeEntryForTesting();
    // The windowed manager is handed to the quiet one, which owns it, so it is not deleted here.
    windowed_ = new ngw_InteractionManagerC(&ngw_GetProcessWindowEnv(), nullptr);
    manager_ = std::make_unique<ngq_InteractionManagerC>(windowed_);
    GetCurrentContext()->SetInteractionManager(manager_.get());
    tool_ = log_.RootPath() + "/tool.py";
    std::ofstream(tool_) << kTool;
    out_ = log_.RootPath() + "/tool-args.txt";
    // RebootCmdLine runs Python on the script with the output file as its first argument, so the
    // script's argv[2:] are exactly the options the code appends.
    Set("RebootCmdLine", "\"" + Narrow(WindowsPathOf(plat::testing::Python())) + "\" \"" + tool_ +
                             "\" \"" + out_ + "\"");
    // RebootPath must name an existing file, or the code falls back to the dialogs.
    Set("RebootPath", Narrow(WindowsPathOf(tool_)));
    // The desktop state looks for the Winlogon shell among every process of the machine, where
    // other tests run programs of the default name ("explorer.exe"): a name nobody runs, unless a
    // case names its own.
    SetShell("nobody-runs-this.exe");
  }
  void TearDown() override {
    GetCurrentContext()->SetInteractionManager(nullptr);
    manager_.reset();
    ReleaseLogManager(true);
  }

  // Writes the Winlogon shell value that the desktop-state check looks for among running
  // processes; a failed ASSERT ends only this helper.
  static void SetShell(const std::string& shell) {
    plat::HKEY winlogon = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE,
                                    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", 0,
                                    nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &winlogon, nullptr),
              0);
    ASSERT_EQ(plat::RegSetValueExA(winlogon, "shell", 0, plat::REG_SZ,
                                   reinterpret_cast<const std::uint8_t*>(shell.c_str()),
                                   static_cast<plat::DWORD>(shell.size() + 1)),
              0);
    plat::RegCloseKey(winlogon);
  }
  void Set(const std::string& name, const std::string& value) {
    EnvPreferencesC(GetCurrentContext()->GetEnvironment())
        .SetValueByName(S(name), StringC::FromText(value.c_str(), "system-8"), true);
  }
  std::string Get(const std::string& name) {
    return Utf8(EnvPreferencesC(GetCurrentContext()->GetEnvironment()).GetValueByName(S(name)));
  }
  // The tool's arguments once it has written them (10 s at most).
  std::vector<std::string> ToolArguments() {
    // Polls every 10 ms, up to 1000 times, for the file, then waits 50 ms more so the script can
    // finish writing it.
    for (int i = 0; i < 1000 && !std::filesystem::exists(out_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> lines;
    std::ifstream in(out_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> Journal() const {
    std::vector<std::string> lines;
    std::ifstream in(log_.RootPath() + "/run/shutdown.journal");
    // Drops each line's first field, up to the first space, leaving the restart description such
    // as restart force=0 InitiateSystemShutdownA.
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

  log_testing::LogTestEnvironment log_;
  ngw_InteractionManagerC* windowed_ = nullptr;  // owned by the quiet manager
  std::unique_ptr<ngq_InteractionManagerC> manager_;
  std::string tool_;
  std::string out_;
};

TEST_F(RebootTest, TheToolGetsTheSeventeenOptionsWholeAndInOrder) {
  if (!plat::testing::HaveProgram("python3")) FAIL() << "needs python3";
  // UITimeoutWait 300 with no RenotifyTimeout stored gives the default 240, that is 300*4/5.
  Set("UITimeoutWait", "300");
  // Quotes, backslashes before quotes and a trailing backslash check that the quoting hands each
  // value back whole.
  Set("RebootPreCommand", "say \"hi\" to C:\\dir\\");
  Set("RebootPostCommand", "a\\\"b\\\\\"c");
  EXPECT_TRUE(RebootInProcess(false));
  const std::vector<std::string> arguments = ToolArguments();
  const char* const names[] = {
      "AllowTimeoutIfLocked",   "AllowRebootIfLocked",   "AlwaysDisplayReboot",
      "UserInteractionLevel",   "RebootIfRequired",      "ForceReboot",
      "ForceRebootIfLocked",    "UITimeoutWait",         "RenotifyTimeout",
      "RebootPromptCycles",     "RebootPromptUnlimited", "RebootPromptWait",
      "RebootPreCommand",       "RebootPostCommand",     "RebootContinueAfterCmdFailure",
      "RebootForceWindowToTop", "RebootShowShutdown"};
  // 17 options, each a -o and then its value: 34 lines after the output file argument.
  ASSERT_EQ(arguments.size(), 34u);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(arguments[2 * i], "-o");
    EXPECT_EQ(arguments[2 * i + 1], std::string(names[i]) + "=" + Get(names[i]));
  }
  EXPECT_EQ(arguments[15], "UITimeoutWait=300");
  EXPECT_EQ(arguments[17], "RenotifyTimeout=240");
  EXPECT_EQ(arguments[25], "RebootPreCommand=say \"hi\" to C:\\dir\\");
  EXPECT_EQ(arguments[27], "RebootPostCommand=a\\\"b\\\\\"c");
  EXPECT_EQ(Get("RenotifyTimeout"), "240");
  // The tool started, so no system restart was asked for.
  EXPECT_TRUE(Journal().empty());

  // A RenotifyTimeout the store has is passed as it is.
  std::filesystem::remove(out_);
  Set("RenotifyTimeout", "17");
  EXPECT_TRUE(RebootInProcess(false));
  EXPECT_EQ(ToolArguments().at(17), "RenotifyTimeout=17");
  const std::vector<std::string> texts = log_testing::ReadLogTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Reboot.exe process created successfully");
}

TEST_F(RebootTest, WithoutTheToolTheQuietQuestionDecides) {
  // A missing tool sends every call in this test to the question or notice path.
  Set("RebootPath", "C:\\missing\\reboot.exe");
  // Not required: the question's default is no.
  Set("RebootIfRequired", "False");
  EXPECT_FALSE(RebootInProcess(false));
  EXPECT_TRUE(Journal().empty());
  // Required: the default is yes, and the restart is asked for once.
  Set("RebootIfRequired", "True");
  EXPECT_TRUE(RebootInProcess(false));
  // Exactly one journal line, through InitiateSystemShutdownA, the path taken when the build is
  // not a desktop build.
  EXPECT_EQ(Journal(), std::vector<std::string>{"restart force=0 InitiateSystemShutdownA"});
  // Forced and required: the notice is shown and the restart follows.
  Set("ForceReboot", "True");
  EXPECT_TRUE(RebootInProcess(false));
  // ForceReboot True is also passed on as the restart's force flag.
  EXPECT_EQ(Journal().back(), "restart force=1 InitiateSystemShutdownA");
  const std::vector<std::string> texts = log_testing::ReadLogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "  $(RebootPath)=\x93"
                      "C:\\missing\\reboot.exe\x94: File does not exist, so "
                      "internal installation agent reboot prompting logic will be used"),
            texts.end());
}

TEST_F(RebootTest, ALockedOrUnusedWorkstationChangesTheRestartsRules) {
  // The Winlogon shell is this test program: a user is logged on.
  std::string self = std::filesystem::path(plat::testing::ProgramPath()).filename().string();
  if (self.find('.') == std::string::npos) self += ".exe";
  Set("RebootPath", "C:\\missing\\reboot.exe");
  // With ForceReboot and RebootIfRequired false, only the locked rows with AllowRebootIfLocked
  // true restart: forced and required shows the notice and restarts, required alone takes the
  // question's default yes. Locked and not allowed leaves the time-out alone and declines; no user
  // gives time-out 1 and declines; active changes nothing and declines.
  const struct {
    const char* workstation;
    const char* allow_if_locked;
    const char* force_if_locked;
    bool restarted;
    const char* journal;  // the restart asked for, when one was
    int prompt_time_out;  // the launch options' time-out after the call
    const char* state;
  } cases[] = {
      {"locked", "False", "True", false, "", 77, "locked"},
      {"locked", "True", "True", true, "restart force=1 InitiateSystemShutdownA", 1, "locked"},
      {"locked", "True", "False", true, "restart force=0 InitiateSystemShutdownA", 0, "locked"},
      {"none", "False", "False", false, "", 1, "inactive"},
      {"active", "False", "False", false, "", 77, "active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.workstation) + " " + c.allow_if_locked + " " + c.force_if_locked);
    // An active workstation is the current session's, which is active too.
    log_.WriteMachineConf(
        std::string("workstation = ") + c.workstation + "\n" +
        (std::string(c.workstation) == "active" ? "sessions = 0:active:root\n" : ""));
    // Nobody logged on runs no shell.
    SetShell(std::string(c.workstation) == "none" ? "nobody-runs-this.exe" : self);
    Set("AllowRebootIfLocked", c.allow_if_locked);
    Set("ForceRebootIfLocked", c.force_if_locked);
    Set("ForceReboot", "False");
    Set("RebootIfRequired", "False");
    // 77 is a value the code never sets, so finding it after the call shows the time-out was left
    // alone.
    ngw_GetProcessWindowEnv().ui_timeout = 77;
    // Removed each round so that the journal's last line belongs to this call.
    std::filesystem::remove(log_.RootPath() + "/run/shutdown.journal");
    EXPECT_EQ(RebootInProcess(false), c.restarted);
    EXPECT_EQ(ngw_GetProcessWindowEnv().ui_timeout, c.prompt_time_out);
    const std::vector<std::string> journal = Journal();
    EXPECT_EQ(journal.empty() ? "" : journal.back(), c.journal);
    const std::vector<std::string> texts = log_testing::ReadLogTexts();
    bool logged = false;
    for (const std::string& text : texts) {
      if (text.find(std::string("Workstation desktop state = ") + c.state) != std::string::npos) {
        logged = true;
      }
    }
    EXPECT_TRUE(logged);
  }
  // Reset so that later tests do not see this test's time-out in the process-wide launch options.
  ngw_GetProcessWindowEnv().ui_timeout = 0;
}

TEST_F(RebootTest, APublicInstallsToolRunsAsTheConsoleUser) {
  if (!plat::testing::HaveProgram("python3")) FAIL() << "needs python3";
  if (::geteuid() != 0) FAIL() << "needs root to act as the console user";
  // Files nobody can reach: the tool and what it writes.
  char folder[] = "/tmp/reboot-user-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  // Open permissions on the folder, the script and the log root let an unprivileged session user
  // run the script and write its output.
  ASSERT_EQ(::chmod(folder, 0777), 0);
  const std::string tool = std::string(folder) + "/tool.py";
  const std::string out = std::string(folder) + "/args.txt";
  std::ofstream(tool) << kTool;
  ASSERT_EQ(::chmod(tool.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(log_.RootPath().c_str(), 0755), 0);
  // A single active session of user nobody is the console user whose token the run takes.
  log_.WriteMachineConf("sessions = 1:active:nobody\n");
  // Lower-case public checks that the InstallProfile match ignores case.
  Set("InstallProfile", "public");
  Set("RebootCmdLine", "\"" + Narrow(WindowsPathOf(plat::testing::Python())) + "\" \"" + tool +
                           "\" \"" + out + "\"");
  Set("RebootPath", Narrow(WindowsPathOf(tool)));
  EXPECT_TRUE(RebootInProcess(false));
  // The output goes to this test's own file rather than out_, so it is polled here.
  for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  struct stat written {};
  ASSERT_EQ(::stat(out.c_str(), &written), 0);
  // The output's owner is the session user's id, not root, showing that the tool ran with that
  // user's token.
  EXPECT_EQ(written.st_uid, 65534u);
  const std::vector<std::string> texts = log_testing::ReadLogTexts();
  EXPECT_NE(
      std::find(texts.begin(), texts.end(), "Initiating reboot process in user context on console"),
      texts.end());
  std::filesystem::remove_all(folder);
}

TEST_F(RebootTest, ARestartTheSystemRefusesIsReported) {
  // An active workstation, whatever shells other processes run.
  log_.WriteMachineConf(
      "restart_command = exit 1\nworkstation = active\nsessions = 0:active:root\n");
  Set("RebootPath", "C:\\missing\\reboot.exe");
  // RebootIfRequired True makes the question's default yes, so the restart is tried.
  Set("RebootIfRequired", "True");
  EXPECT_FALSE(RebootInProcess(false));
  // The report went through the inform interaction, which took it from the thread's errors.
  EXPECT_TRUE(foundation_testing::ThreadErrors().empty());
  bool reported = false;
  for (const std::string& text : log_testing::ReadLogTexts()) {
    if (text.find("was unable to automatically restart the system") != std::string::npos) {
      reported = true;
    }
  }
  EXPECT_TRUE(reported);
}

TEST_F(RebootTest, ThePluginsRestartAddsItsOptions) {
  if (!plat::testing::HaveProgram("python3")) FAIL() << "needs python3";
  // The Winlogon shell is this test program, so a user counts as logged on.
  // Programs without an extension show with ".exe" in the process list.
  std::string self = std::filesystem::path(plat::testing::ProgramPath()).filename().string();
  if (self.find('.') == std::string::npos) self += ".exe";
  // Each row gives the plug-ins' preferences, whether a shell is running and the options the tool
  // should get. Force after optional forces; optional with a user takes the longest time-out, so
  // 10 minutes gives 600; messages are joined by two newlines, shown as || by the script, and no
  // time-out gives 0; with no user, a true no-user value forces and a false one adds nothing; an
  // unknown value adds nothing.
  const struct {
    std::vector<std::string> reboot;
    std::vector<std::string> messages;
    std::vector<std::string> timeouts;
    std::vector<std::string> no_user;
    bool user_logged_on;
    std::vector<std::string> expected;  // after the tool's own output file
  } cases[] = {
      {{"optional", "force"}, {"m"}, {"5"}, {}, true, {"-f", "-t", "1", "-q"}},
      {{"optional"}, {}, {"5", "10"}, {}, true, {"-y", "-t", "600"}},
      {{"optional"},
       {"Save \"all\"", "now\\"},
       {},
       {},
       true,
       {"-m", "Save \"all\"||now\\||", "-y", "-t", "0"}},
      {{"optional"}, {}, {"5"}, {"TRUE"}, false, {"-f", "-t", "1", "-q"}},
      {{"optional"}, {}, {"5"}, {"false"}, false, {}},
      {{"later"}, {}, {"5"}, {}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reboot.back() + (c.user_logged_on ? " logged on" : " no user"));
    SetShell(c.user_logged_on ? self : "nobody-runs-this.exe");
    const auto set_list = [&](const char* name, const std::vector<std::string>& values) {
      EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
      // Removed first, so that each case's list holds only its own values.
      preferences.RemoveByName(S(name));
      for (const std::string& value : values) {
        preferences.SetValue(env_EnvOptsC(S(name), 3), StringC::FromText(value.c_str(), "utf8"));
      }
    };
    set_list("SecurityPluginReboot", c.reboot);
    set_list("SecurityPluginRebootMessage", c.messages);
    set_list("SecurityPluginRebootTimeout", c.timeouts);
    set_list("SecurityPluginRebootNoUser", c.no_user);
    std::filesystem::remove(out_);
    // Python's exit code is not 1641: the tool did not restart.
    EXPECT_FALSE(RebootWithTool());
    // An empty expectation means the tool got only its output file argument.
    EXPECT_EQ(ToolArguments(), c.expected);
  }

  // Only the tool's 1641 is a restart.
  const std::string child = Narrow(WindowsPathOf(DRIVER_TEST_CHILD));
  // The test child exits with the code it is given, so 1641 and 0 check both outcomes.
  Set("RebootCmdLine", "\"" + child + "\" exit 1641");
  EXPECT_TRUE(RebootWithTool());
  Set("RebootCmdLine", "\"" + child + "\" exit 0");
  EXPECT_FALSE(RebootWithTool());
  const std::vector<std::string> texts = log_testing::ReadLogTexts();
  // The exit status is logged even when it is not a restart.
  EXPECT_EQ(texts.back(), "  Process exit status: 0");
}

// The resume entry's key.
constexpr char kRunOnce[] = "Software\\Veldrane Corp\\Veldrane\\Common\\RunOnce";

// Reads every value under a hive's run-once key as name and text, dropping the stored terminator;
// an absent key gives an empty list.
std::vector<std::pair<std::string, std::string>> RunOnceValues(plat::HKEY root) {
  std::vector<std::pair<std::string, std::string>> values;
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(root, kRunOnce, 0, plat::KEY_READ, &key) != 0) return values;
  // Enumeration stops at the first index the registry refuses, which is past the last value.
  for (plat::DWORD index = 0;; ++index) {
    char name[256];
    plat::DWORD name_size = sizeof name;
    std::uint8_t data[2048];
    plat::DWORD data_size = sizeof data;
    plat::DWORD type = 0;
    if (plat::RegEnumValueA(key, index, name, &name_size, nullptr, &type, data, &data_size) != 0) {
      break;
    }
    values.emplace_back(
        name, std::string(reinterpret_cast<char*>(data), data_size > 0 ? data_size - 1 : 0));
  }
  plat::RegCloseKey(key);
  return values;
}

TEST_F(RebootTest, TheResumeEntryIsWrittenOnceUnderTheHiveOfTheUserTheRunIsFor) {
  Set("CmdLineArgs", "C:\\Program Files\\Veldrane\\agentsvc.exe");
  Set("ExeName", "-p \"my app\" -q");
  zud_MSWRebootHandlerC handler;
  // Off: nothing, whatever ShutdownState holds.
  SetShutdownState("install");
  EXPECT_EQ(handler.Handle(), 0);
  SetResumeEnabled(true);
  EXPECT_EQ(handler.Handle(), 1);
  // Once a process.
  EXPECT_EQ(handler.Handle(), 0);
  SetResumeEnabled(false);

  // The expected command: the quoted program path, the position from ShutdownState, then the
  // ExeName arguments unchanged.
  const std::string command =
      "\"C:\\Program Files\\Veldrane\\agentsvc.exe\" -x position=install -p \"my app\" -q";
  // md5sum over the same bytes gives the expected value name, whose hex digest is the first 32
  // characters of its output.
  const auto md5 = plat::testing::RunProgram({"md5sum"}, command);
  ASSERT_TRUE(md5.has_value());
  const std::string digest = md5->out.substr(0, 32);
  // Root is LocalSystem here: the machine's hive.
  EXPECT_EQ(RunOnceValues(plat::HKEY_LOCAL_MACHINE),
            (std::vector<std::pair<std::string, std::string>>{{digest, command}}));
  EXPECT_TRUE(RunOnceValues(plat::HKEY_CURRENT_USER).empty());
}

TEST_F(RebootTest, ARunStartedByTheEntryWritesNoneAndARequesterGetsItsOwnHive) {
  Set("CmdLineArgs", "C:\\agentsvc.exe");
  // The arguments already carry the position option inside quotes, so this run counts as one an
  // entry started, and nothing is written.
  Set("ExeName", "\"-x position=install\" -p app");
  SetShutdownState("install");
  SetResumeEnabled(true);
  zud_MSWRebootHandlerC handler;
  EXPECT_EQ(handler.Handle(), 0);

  // A worker run for nobody: the user's hive.
  Set("ExeName", "-p app");
  // A worker run whose requester is user 65534 is not for LocalSystem, so the entry goes under
  // HKEY_CURRENT_USER.
  env_test::FakeClientProxyC proxy;
  proxy.SetRequesterUser(65534);
  {
    env_test::WorkerRunScope worker(&proxy);
    // Still writable: the earlier 0 did not mark an entry as written.
    EXPECT_EQ(handler.Handle(), 1);
  }
  SetResumeEnabled(false);
  EXPECT_TRUE(RunOnceValues(plat::HKEY_LOCAL_MACHINE).empty());
  const auto values = RunOnceValues(plat::HKEY_CURRENT_USER);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].second, "\"C:\\agentsvc.exe\" -x position=install -p app");
  // Impersonation happened once and was reverted once.
  EXPECT_EQ(proxy.Calls(), (std::vector<std::string>{"impersonate", "revert"}));
}

TEST_F(RebootTest, AResumeEntryTheRegistryRefusesIsReportedAndNotCountedAsWritten) {
  Set("CmdLineArgs", "C:\\agentsvc.exe");
  Set("ExeName", "-p app");
  SetShutdownState("install");
  SetResumeEnabled(true);
  // The requester's hive is that of a user the machine does not have.
  ASSERT_TRUE(SetUserSidForCurrentUser("S-1-5-21-1-2-3-99999"));
  env_test::FakeClientProxyC proxy;
  proxy.SetRequesterUser(65534);
  zud_MSWRebootHandlerC handler;
  {
    env_test::WorkerRunScope worker(&proxy);
    // The requester's hive cannot be written, so Handle reports the failure and returns 0.
    EXPECT_EQ(handler.Handle(), 0);
  }
  // Clearing the SID lets the retry below reach a hive it can write.
  ClearUserSidForTesting();
  const std::vector<std::uint32_t> codes = foundation_testing::ThreadErrorCodes();
  // Exactly one error was reported, with the handler's id.
  EXPECT_EQ(codes, std::vector<std::uint32_t>{kResumeEntryNotWritten});
  const std::vector<std::string> texts = log_testing::ReadLogTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(),
            "Cannot record how to resume after the restart: \x93\"C:\\agentsvc.exe\" -x "
            "position=install -p app\x94 under HKEY_CURRENT_USER");
  // Not counted as written: a later call may still write it.
  {
    env_test::WorkerRunScope worker(&proxy);
    // The failed call left the mark unset, so this call writes the entry.
    EXPECT_EQ(handler.Handle(), 1);
  }
  SetResumeEnabled(false);
}

}  // namespace
