// The real reboot program in a machine root of the test's own: exit codes, log lines, the
// restart journal and the RunOnce value, on the quiet path (no desktop, or a locked one).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/runtime/named_sync.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/testing/process_test_util.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"
#include "platform/testing/winlogon_shell.h"

namespace {

using plat::testing::Narrow;
using plat::testing::WindowsPathOf;

// The machine layer's Common key, where tests store RebootPreCommand and RebootPostCommand. Its
// RunOnce subkey is where the program registers the post command.
constexpr char kCommonKey[] = "Software\\Veldrane Corp\\Veldrane\\Common";
constexpr char kRunOnceKey[] = "Software\\Veldrane Corp\\Veldrane\\Common\\RunOnce";
// E_FAIL: the exit code of a syntax error and of a second copy.
constexpr std::uint32_t kFailed = 0x80004005;

class RebootProgramTest : public ::testing::Test {
 protected:
  // Each test gets a fresh machine root through the environment, which the child inherits. With
  // workstation set to none every run takes the quiet, no-user path unless a test locks the
  // workstation.
  void SetUp() override {
    previous_root_ = std::getenv("VELDRANE_ROOT") ? std::getenv("VELDRANE_ROOT") : "";
    ::setenv("VELDRANE_ROOT", root_.path().c_str(), 1);
    root_.WriteMachineConf("workstation = none\n");
    ASSERT_TRUE(plat::testing::NameAShellNobodyRuns());
    // Scripts and markers live in their own folder outside the machine root, made readable and
    // searchable by all.
    files_ = plat::testing::MakeTempDirectory("reboot-files");
    ::chmod(files_.c_str(), 0755);
  }
  void TearDown() override {
    // Ends a locked-workstation shell if a test started one.
    shell_.reset();
    if (previous_root_.empty()) {
      ::unsetenv("VELDRANE_ROOT");
    } else {
      ::setenv("VELDRANE_ROOT", previous_root_.c_str(), 1);
    }
    plat::testing::RemoveTree(files_);
  }

  // Runs the program with the arguments; its 32-bit exit code.
  std::uint32_t Run(const std::string& arguments) {
    // The program's path is quoted so that a space in it stays one word.
    const std::u16string line =
        u"\"" + plat::testing::Widen(REBOOT_PATH) + u"\" " + System8ToUtf16(arguments);
    plat::testing::StartedChild child;
    plat::testing::Start(line, &child);
    EXPECT_TRUE(child.started);
    const std::optional<plat::DWORD> code = child.ExitCode();
    EXPECT_TRUE(code.has_value());
    // A missing exit code becomes 0xFFFFFFFF, which no expectation in these tests matches.
    return code.value_or(0xFFFFFFFF);
  }

  // The journal of restart requests ("" when there is none).
  std::string Journal() { return ReadAll(root_.path() + "/run/shutdown.journal"); }
  // The tool's log.
  std::string Log() {
    char temp[260] = {};
    plat::GetTempPathA(sizeof temp, temp);
    std::string path = temp;
    path += "Veldrane\\launcher.log";
    // The log is searched for anywhere under the machine root. When several files match, the last
    // one the walk yields is read; when none matches, the path stays empty and reads as an empty
    // log.
    std::string linux_path;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::recursive_directory_iterator(root_.path())) {
      if (entry.path().filename() == "launcher.log") linux_path = entry.path();
    }
    return ReadAll(linux_path);
  }
  // A missing file gives an empty string, which is how Journal reports that no request was made.
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Writes through the same configuration registry that RegisterPostCommand uses.
  void SetMachineValue(const char* key, const char* name, const std::string& value) {
    ASSERT_EQ(GetConfiguration(1)->GetRegistry()->WriteString(
                  plat::HKEY_LOCAL_MACHINE, FromAscii(key), FromAscii(name), FromSystem8(value)),
              0u);
  }
  std::string MachineValue(const char* key, const char* name) {
    StringC value;
    if (GetConfiguration(1)->GetRegistry()->ReadString(plat::HKEY_LOCAL_MACHINE, FromAscii(key),
                                                       FromAscii(name), &value) != 0) {
      // "<missing>" is never written by these tests, so it marks an absent value.
      return "<missing>";
    }
    return ToSystem8(value);
  }

  // A command for -b: a shell script that touches the marker and exits with the code.
  std::string ScriptCommand(const std::string& marker, int exit_code) {
    // The counter gives each call its own script file, so cases within one test never overwrite
    // each other's script.
    const std::string script = files_ + "/pre" + std::to_string(scripts_++) + ".sh";
    // touch leaves the marker that shows the command ran, and the exit code then decides whether
    // the pre command succeeded.
    std::ofstream(script) << "touch '" << marker << "'\nexit " << exit_code << "\n";
    // The program's path is the system's kind; its arguments reach it as they stand.
    return Narrow(WindowsPathOf("/bin/sh")) + " " + script;
  }
  std::string Marker(const char* name) { return files_ + "/" + name; }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  // A locked workstation: the input desktop is Winlogon's and the shell runs. The workstation
  // state comes from machine.conf's text.
  void LockWorkstation(const std::string& conf = "workstation = locked\n") {
    root_.WriteMachineConf(conf);
    // Locking needs both the conf text and a running shell. The shell lives until TearDown, or
    // until a test resets it.
    shell_ = std::make_unique<plat::testing::WinlogonShell>("rs");
    ASSERT_TRUE(shell_->started());
  }


  // The login manager's record of a graphical session of the session file's text for the test's
  // user; machine.conf's text that points there.
  std::string GraphicalSession(const std::string& session) {
    const std::string folder = files_ + "/logind";
    std::filesystem::create_directories(folder + "/users");
    std::filesystem::create_directories(folder + "/sessions");
    // The user's file points at session c1, and the session file's text decides whose session it
    // is and what state it is in.
    std::ofstream(folder + "/users/" + std::to_string(::geteuid())) << "DISPLAY=c1\n";
    std::ofstream(folder + "/sessions/c1") << session;
    return "logind_folder = " + folder + "\n";
  }

  // The display state the last run logged.
  std::string LastDisplayState() {
    const std::string log = Log();
    const std::string mark = "Current display state: ";
    const std::size_t last = log.rfind(mark);
    if (last == std::string::npos) return "<none>";
    // The last occurrence is taken, because the log grows across runs and only the latest run's
    // state matters. The value runs to the end of its line.
    return log.substr(last + mark.size(), log.find_first_of("\r\n", last) - last - mark.size());
  }

  plat::testing::TempMachineRoot root_;
  std::string previous_root_;
  std::string files_;
  int scripts_ = 0;
  std::unique_ptr<plat::testing::WinlogonShell> shell_;
};

// With no desktop, quiet mode is forced and RebootIfRequired is false, so the outcome is nothing:
// exit 0, no journal and no closing lines.
TEST_F(RebootProgramTest, WithoutADesktopTheDefaultRunIsQuietAndRequestsNothing) {
  EXPECT_EQ(Run(""), 0u);
  EXPECT_EQ(Journal(), "");
  const std::string log = Log();
  EXPECT_NE(log.find("Reboot.exe process initiated"), std::string::npos) << log;
  EXPECT_NE(log.find("Current display state: inactive"), std::string::npos) << log;
  EXPECT_NE(log.find("The display is currently inactive.  Forcing quiet mode."), std::string::npos);
  EXPECT_NE(log.find("RebootIfRequired=false option will cause a dismiss"), std::string::npos);
  // Nothing to do: the run ends without its closing lines.
  EXPECT_EQ(log.find("processing complete"), std::string::npos);
}

TEST_F(RebootProgramTest, YesRestartsAfterThePreCommandAndRegistersThePostCommand) {
  const std::string marker = Marker("pre-ran");
  // The script runs to the end with code 0, so the restart goes ahead, and the post command is
  // registered with its quotes.
  EXPECT_EQ(Run("-y -b \"" + ScriptCommand(marker, 0) + "\" -a \"post cmd\""), 1641u);
  EXPECT_TRUE(Exists(marker));
  // force=0 because the desktop is not locked, so ForceReboot decides rather than
  // ForceRebootIfLocked.
  EXPECT_NE(Journal().find("restart force=0"), std::string::npos) << Journal();
  EXPECT_EQ(MachineValue(kRunOnceKey, "VeldranePostRebootCommand"), "\"post cmd\"");
  const std::string log = Log();
  EXPECT_NE(log.find("Pre reboot command completed with exit code 0"), std::string::npos) << log;
  EXPECT_NE(log.find("Reboot request succeeded"), std::string::npos) << log;
  EXPECT_NE(log.find("Reboot.exe processing complete"), std::string::npos) << log;
}

// One case: whether the program exists, the script's exit code, the text given to -c and the
// expected exit code.
struct PreCommandCaseT {
  const char* name;
  bool exists;
  int exit_code;
  const char* continue_value;
  std::uint32_t expected;
};

TEST_F(RebootProgramTest, AFailedPreCommandStopsTheRestartOnlyWhenContinueIsFalse) {
  // The continue text matches without case, as "TRUE" shows. A program that cannot start still
  // leads to a restart when continue is true.
  const PreCommandCaseT cases[] = {
      {"fails, stop", true, 3, "false", 0},
      {"fails, continue", true, 3, "TRUE", 1641},
      {"cannot start, stop", false, 0, "false", 0},
      {"cannot start, continue", false, 0, "true", 1641},
  };
  for (const PreCommandCaseT& test : cases) {
    SCOPED_TRACE(test.name);
    // The journal is removed before each case, so Journal shows only that case's run.
    std::filesystem::remove(root_.path() + "/run/shutdown.journal");
    const std::string command = test.exists ? ScriptCommand(Marker("m"), test.exit_code)
                                            : Narrow(WindowsPathOf(files_ + "/missing-program"));
    EXPECT_EQ(Run("-y -c " + std::string(test.continue_value) + " -b \"" + command + "\""),
              test.expected);
    // An empty journal goes with exit 0, and a written one with 1641.
    EXPECT_EQ(Journal().empty(), test.expected == 0) << Journal();
    if (test.exists) {
      // Only a script that ran logs exit code 3. A program that cannot start logs the start's
      // status instead.
      EXPECT_NE(Log().find("completed with exit code 3"), std::string::npos);
    }
  }
}

TEST_F(RebootProgramTest, OverriddenCommandsAreNotRunByAnAdministrator) {
  // The agent hands over its whole store, a user's own layer included, as -o overrides.
  const std::string user_marker = Marker("user-pre");
  EXPECT_EQ(Run("-y -o \"RebootPreCommand=" + ScriptCommand(user_marker, 0) +
                "\" -o RebootPostCommand=user-post"),
            1641u);
  // Neither overridden command takes effect: the pre script leaves no marker and RunOnce stays
  // empty.
  EXPECT_FALSE(Exists(user_marker));
  EXPECT_EQ(MachineValue(kRunOnceKey, "VeldranePostRebootCommand"), "<missing>");
  EXPECT_NE(Log().find("No pre reboot command found"), std::string::npos);

  // The machine's own layer is taken.
  const std::string machine_marker = Marker("machine-pre");
  SetMachineValue(kCommonKey, "RebootPreCommand", ScriptCommand(machine_marker, 0));
  SetMachineValue(kCommonKey, "RebootPostCommand", "machine-post");
  // With machine values stored, the machine's pre command runs and the -o one does not.
  EXPECT_EQ(Run("-y -o \"RebootPreCommand=" + ScriptCommand(user_marker, 0) + "\""), 1641u);
  EXPECT_TRUE(Exists(machine_marker));
  EXPECT_FALSE(Exists(user_marker));
  EXPECT_EQ(MachineValue(kRunOnceKey, "VeldranePostRebootCommand"), "machine-post");
}

TEST_F(RebootProgramTest, SyntaxErrorsEndWithFailureAndTheClosingLines) {
  // Each is a flag without its value or with a value the parser refuses. The leading -y shows that
  // nothing goes ahead even when a restart is asked for.
  for (const char* arguments :
       {"-x", "-t", "-r", "-m", "-b", "-a", "-p", "-w", "-o", "-c", "-c maybe", "-c \"true\""}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(Run(std::string("-y ") + arguments), kFailed);
    EXPECT_EQ(Journal(), "");
  }
  const std::string log = Log();
  EXPECT_NE(log.find("Syntax error in reboot.exe command line"), std::string::npos) << log;
  EXPECT_NE(log.find("Reboot.exe processing complete"), std::string::npos) << log;
  // Quiet mode is never logged, because the error status returns before DecideAndRequest reaches
  // that line.
  EXPECT_EQ(log.find("Running with Quiet mode"), std::string::npos) << log;
}

TEST_F(RebootProgramTest, ASecondCopyEndsAtOnce) {
  // Holding the program's named lock stands for a copy that is already running.
  const std::unique_ptr<SimpleSemaphoreC> lock =
      CreateSimpleSemaphore(FromAscii("reboot.exe"), 0, 1);
  ASSERT_TRUE(lock && lock->TryAcquire());
  EXPECT_EQ(Run("-y"), kFailed);
  EXPECT_EQ(Journal(), "");
  // The second copy ends before its banner, so no log exists at all.
  EXPECT_EQ(Log(), "");
  lock->Release();
}

TEST_F(RebootProgramTest, LockedWorkstationDecidesByAllowRebootIfLockedAndForces) {
  LockWorkstation();
  // Without -y the locked run requests nothing. With -y the request is forced (force=1), since a
  // locked desktop is judged by ForceRebootIfLocked.
  EXPECT_EQ(Run("-q"), 0u);
  EXPECT_EQ(Journal(), "");
  EXPECT_EQ(Run("-q -y"), 1641u);
  EXPECT_NE(Journal().find("restart force=1"), std::string::npos) << Journal();
  const std::string log = Log();
  EXPECT_NE(log.find("Current display state: locked"), std::string::npos) << log;
  EXPECT_NE(log.find("AllowRebootIfLocked=true option will cause a reboot"), std::string::npos);
}

TEST_F(RebootProgramTest, TheUsersGraphicalSessionGivesTheDisplayState) {
  const std::string uid = std::to_string(::geteuid());
  // The user's own session, locked, while the shell runs: a locked workstation.
  LockWorkstation(GraphicalSession("UID=" + uid +
                                   "\nTYPE=x11\nDISPLAY=:97\nACTIVE=1\nSTATE=active\n"
                                   "LOCKED_HINT=yes\n"));
  // LOCKED_HINT=yes on the user's own active x11 session, with the shell running, gives the locked
  // state and a forced restart.
  EXPECT_EQ(Run("-q -y"), 1641u);
  EXPECT_EQ(LastDisplayState(), "locked");
  EXPECT_NE(Journal().find("restart force=1"), std::string::npos) << Journal();
  // Another user's session is not the user's: nobody works at the display.
  shell_.reset();
  root_.WriteMachineConf(
      GraphicalSession("UID=4242\nTYPE=x11\nDISPLAY=:97\nACTIVE=1\nSTATE=active\n"));
  // An inactive display forces quiet mode, and the run requests nothing.
  EXPECT_EQ(Run("-q"), 0u);
  EXPECT_EQ(LastDisplayState(), "inactive");
}

}  // namespace
