/*
 * Tests ProcessC's start paths against the host platform layer. They cover refused and missing
 * programs, exit codes delivered whole and read again, standard handles passed only when
 * redirected, and the environment, working directory and file redirection reaching the child.
 * Further tests start the child as the user nobody, either with a token or after a logon. Those
 * tests need root and first give nobody a password in a shadow file under the temporary machine
 * root, hashed by openssl. The root's configuration also hides exports to force the fallback
 * routes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/files/testing/file_helpers.h"
#include "common/foundation/text_conversions.h"
#include "common/process/process.h"
#include "common/process/testing/process_test_util.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

using process_testing::Args;
using process_testing::ChildProgram;
using process_testing::RunCaptured;
using process_testing::RunResultT;
using process_testing::StringSinkC;

// The same text is hashed into the shadow file and used by the logons that are expected to
// succeed.
constexpr char kPassword[] = "s3cret pass";
// The statuses that Start is expected to return for a refused logon, a privilege not held, and a
// privilege that could not be assigned.
constexpr std::uint32_t kLogonFailure = 0x8007052E;
constexpr std::uint32_t kPrivilegeNotHeld = 0x80070522;
constexpr std::uint32_t kNotAllAssigned = 0x80070514;

class ProcessStartTest : public ::testing::Test {
 protected:
  // Gives nobody the test password in a shadow file of the machine root.
  void GiveNobodyAPassword() {
    if (!plat::testing::HaveProgram("openssl")) FAIL() << "needs openssl for the password";
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    auto hash = plat::testing::RunProgram({"openssl", "passwd", "-6", "-stdin"},
                                          std::string(kPassword) + "\n");
    ASSERT_TRUE(hash.has_value());
    ASSERT_EQ(hash->exit_code, 0);
    // Only the first line of openssl's output is kept, which is the hash without its newline.
    const std::string line = hash->out.substr(0, hash->out.find('\n'));
    shadow_ = root_.path() + "/shadow.test";
    // root's entry holds "!" in place of a hash. nobody's entry holds the hash, followed by the
    // usual ageing fields.
    std::ofstream(shadow_) << "root:!:19000:0:99999:7:::\n"
                           << "nobody:" << line << ":19000:0:99999:7:::\n";
    ASSERT_EQ(::chmod(shadow_.c_str(), 0600), 0);
    // Points the machine configuration at the test shadow file.
    root_.WriteMachineConf("shadow_file = " + shadow_ + "\n");
  }

  plat::testing::TempMachineRoot root_;
  std::string shadow_;
};

TEST_F(ProcessStartTest, BadInputFailsAndLeavesTheObjectUnstarted) {
  ProcessC empty;
  EXPECT_EQ(empty.Start(false), kStatusInvalidArgument);
  ProcessC missing;
  missing.SetArguments(Args({"no_such_program_of_the_tests"}));
  // A missing program fails at start and leaves the object unstarted.
  EXPECT_EQ(missing.Start(false), 0x80070002u);
  for (ProcessC* process : {&empty, &missing}) {
    EXPECT_FALSE(process->IsStarted());
    std::uint32_t code = 77;
    EXPECT_EQ(process->GetExitCode(&code), kProcessNotStarted);
    // A read before any start clears the caller's value to 0 instead of leaving 77.
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(process->GetExitCode(nullptr), kStatusNullPointer);
    // A wait before a successful start returns at once instead of never.
    EXPECT_EQ(process->Wait(nullptr, nullptr, 0), kProcessNotStarted);
  }
  // The failed object starts once it has a program.
  missing.SetArguments(Args({"sh", "-c", "exit 4"}));
  // The same object starts after its failed start, once it has a runnable program.
  ASSERT_EQ(missing.Start(false), 0u);
  EXPECT_EQ(missing.Wait(nullptr, nullptr, 0), 0u);
  std::uint32_t code = 0;
  EXPECT_EQ(missing.GetExitCode(&code), 0u);
  EXPECT_EQ(code, 4u);
}

TEST_F(ProcessStartTest, ExitCodesArriveWhole) {
  const struct {
    std::vector<std::string> words;
    std::uint32_t code;
  } cases[] = {
      {{ChildProgram(), "exit", "3010"}, 3010},
      {{ChildProgram(), "exit", "0x80004005"}, 0x80004005},
      {{ChildProgram(), "exit", "0"}, 0},
      {{"sh", "-c", "exit 7"}, 7},
  };
  for (const auto& c : cases) {
    ProcessC process;
    StringArrayC args;
    for (const std::string& word : c.words) args.Add(FromUtf8(word));
    process.SetArguments(args);
    ASSERT_EQ(process.Start(false), 0u) << c.words[0];
    EXPECT_EQ(process.Wait(nullptr, nullptr, 0), 0u);
    std::uint32_t code = 0;
    EXPECT_EQ(process.GetExitCode(&code), 0u);
    EXPECT_EQ(code, c.code) << c.words[0];
    // Read again from the cache or, for an unknown value, from the system.
    EXPECT_EQ(process.GetExitCode(&code), 0u);
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(ProcessStartTest, AnExitCodeOfAllOnesIsReadAgainEveryTime) {
  ProcessC process;
  process.SetArguments(Args({ChildProgram(), "exit", "0xFFFFFFFF"}));
  ASSERT_EQ(process.Start(false), 0u);
  EXPECT_EQ(process.Wait(nullptr, nullptr, 0), 0u);
  // Each of three reads must give the full all-ones value.
  for (int i = 0; i < 3; ++i) {
    std::uint32_t code = 0;
    EXPECT_EQ(process.GetExitCode(&code), 0u);
    EXPECT_EQ(code, 0xFFFFFFFFu);
  }
}

TEST_F(ProcessStartTest, StandardHandlesAreOnlyPassedWhenRedirected) {
  ProcessC plain;
  plain.SetArguments(Args({"sh", "-c", "exit 0"}));
  ASSERT_EQ(plain.Start(false), 0u);
  // With nothing redirected, the standard-handle flag stays clear after the start.
  EXPECT_EQ(plain.startup().dwFlags & plat::STARTF_USESTDHANDLES, 0u);
  plain.Wait(nullptr, nullptr, 0);

  ProcessC captured;
  RunResultT run = RunCaptured(&captured, {"sh", "-c", "echo out; echo err >&2"});
  EXPECT_NE(captured.startup().dwFlags & plat::STARTF_USESTDHANDLES, 0u);
  EXPECT_EQ(run.out, "out\n");
  EXPECT_EQ(run.err, "err\n");
}

TEST_F(ProcessStartTest, EnvironmentWorkingDirectoryAndFilesReachTheChild) {
  // C: paths resolve under the machine root's drive_c folder.
  ASSERT_TRUE(files_testing::WriteFileBytes("C:\\in.txt", "from a file\n"));
  ProcessC process;
  StringArrayC environment;
  // A non-ASCII value tests the conversion into the block's code page.
  environment.Add(FromUtf8("PROCESS_TEST_VALUE=caf\xc3\xa9 au lait"));
  // PATH is listed because the child receives only the listed variables.
  environment.Add(FromUtf8("PATH=/usr/bin:/bin"));
  process.SetEnvironment(environment);
  process.SetWorkingDirectory(FileNameC(FromUtf8("C:\\")));
  FileNameC input(FromUtf8("C:\\in.txt"));
  FileNameC output(FromUtf8("C:\\out.txt"));
  ASSERT_EQ(process.std_in.RedirectToFile(&input), 0u);
  ASSERT_EQ(process.std_out.RedirectToFile(&output), 0u);
  process.SetArguments(
      Args({"sh", "-c", "IFS=; printf '%s|' $PROCESS_TEST_VALUE $(pwd); cat; env | wc -l"}));
  ASSERT_EQ(process.Start(false), 0u);
  EXPECT_EQ(process.Wait(nullptr, nullptr, 0), 0u);
  const std::string text = files_testing::ReadFileBytes("C:\\out.txt");
  char resolved[4096];
  // The path is resolved because pwd prints the resolved directory.
  ASSERT_NE(::realpath((root_.path() + "/drive_c").c_str(), resolved), nullptr);
  const std::string expected_start =
      "caf\xc3\xa9 au lait|" + std::string(resolved) + "|from a file\n";
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start) << text;
  // Only the environment given, and what the platform adds to it.
  EXPECT_LE(std::stoi(text.substr(expected_start.size())), 8) << text;

  ProcessC unwritable;
  FileNameC nowhere(FromUtf8("C:\\no\\such\\folder\\out.txt"));
  // Redirecting to a folder that does not exist fails when the redirection is set, before any
  // start.
  EXPECT_EQ(unwritable.std_out.RedirectToFile(&nowhere), 0x80070003u);
  EXPECT_EQ(unwritable.std_in.CaptureTo(nullptr), kStatusNotImplemented);
}

TEST_F(ProcessStartTest, ChildrenRunAsNobodyWithATokenOrAfterALogon) {
  // Fails rather than skips when not run as root.
  if (::geteuid() != 0) FAIL() << "needs root to start processes as nobody";
  GiveNobodyAPassword();
  // Stops when the password setup failed or was skipped.
  if (HasFatalFailure() || IsSkipped()) return;
  // Run as root, the test process counts as LocalSystem and can enable the privilege.
  EXPECT_TRUE(ProcessC::IsRunningAsLocalSystem());
  EXPECT_TRUE(ProcessC::EnablePrivilege(u"SeTcbPrivilege"));

  plat::HANDLE token = nullptr;
  {
    // The override lasts only for this block. The token is opened while the thread acts as nobody.
    plat::ThreadTokenOverride as_nobody(plat::testing::kNobody);
    EXPECT_FALSE(ProcessC::IsRunningAsLocalSystem());
    ASSERT_TRUE(plat::OpenThreadToken(plat::GetCurrentThread(), plat::TOKEN_QUERY, 1, &token));
  }
  ProcessC with_token;
  with_token.SetToken(token);
  with_token.SetWorkingDirectory(FileNameC(FromUtf8("Z:\\")));
  // The child reports nobody's uid, 65534.
  RunResultT run = RunCaptured(&with_token, {"id", "-u"});
  EXPECT_EQ(run.start, 0u);
  EXPECT_EQ(run.out, "65534\n");

  char computer[256];
  plat::DWORD size = sizeof computer;
  // The computer name builds the "user@host" case.
  ASSERT_TRUE(plat::GetComputerNameA(computer, &size));
  // Empty and "." domains log on. The user@host form ignores its domain. Another domain or a wrong
  // password fails with the logon-failure status.
  const struct {
    std::string user;
    std::string domain;
    std::string password;
    std::uint32_t start;
  } cases[] = {
      {"nobody", "", kPassword, 0},
      {"nobody", ".", kPassword, 0},
      {std::string("nobody@") + computer, "ELSEWHERE", kPassword, 0},  // the domain is not used
      {"nobody", "ELSEWHERE", kPassword, kLogonFailure},
      {"nobody", "", "wrong", kLogonFailure},
  };
  for (const auto& c : cases) {
    ProcessC process;
    process.user_name = FromUtf8(c.user);
    process.domain = FromUtf8(c.domain);
    process.password = FromUtf8(c.password);
    process.SetWorkingDirectory(FileNameC(FromUtf8("Z:\\")));
    RunResultT logon = RunCaptured(&process, {"id", "-u"});
    EXPECT_EQ(logon.start, c.start) << c.user << " " << c.domain << " " << c.password;
    EXPECT_EQ(logon.out, c.start == 0 ? "65534\n" : "") << c.user;
    // A refused logon leaves the object unstarted.
    EXPECT_EQ(process.IsStarted(), c.start == 0);
  }
}

TEST_F(ProcessStartTest, ACallerThatIsNotRootGetsItsErrors) {
  if (::geteuid() != 0) FAIL() << "needs root to act as nobody";
  GiveNobodyAPassword();
  if (HasFatalFailure() || IsSkipped()) return;
  plat::HANDLE token = nullptr;
  // The logon happens in the parent while it is still root. The child inherits the token through
  // the lambda's copy of the handle.
  ASSERT_TRUE(plat::LogonUserW(u"nobody", nullptr, u"s3cret pass", plat::LOGON32_LOGON_INTERACTIVE,
                               plat::LOGON32_PROVIDER_DEFAULT, &token));
  // Each failed step ends the child with its own number, so a failure says which.
  auto body = [token](std::uint32_t with_logon_expected) {
    return [token, with_logon_expected](const plat::testing::ChildChannel&) {
      // The child drops root first, so every later step runs as an ordinary user.
      if (!plat::testing::BecomeUser()) return 10;
      // The privilege call must fail with not-all-assigned, because the adjustment succeeds for a
      // privilege the token lacks.
      if (ProcessC::EnablePrivilege(u"SeTcbPrivilege") ||
          plat::GetLastError() != plat::ERROR_NOT_ALL_ASSIGNED) {
        return 11;
      }
      if (ProcessC::IsRunningAsLocalSystem()) return 12;
      ProcessC with_token;
      with_token.SetToken(token);
      with_token.SetArguments(Args({"id", "-u"}));
      // The token route needs the privilege, so it must fail with the same status.
      if (with_token.Start(false) != kNotAllAssigned) return 13;
      ProcessC with_logon;
      with_logon.user_name = FromUtf8("nobody");
      with_logon.password = FromUtf8(kPassword);
      with_logon.SetArguments(Args({"id", "-u"}));
      // The logon route's expected status is a parameter, so each child below can expect a
      // different one.
      if (with_logon.Start(false) != with_logon_expected) return 14;
      ProcessC plain;
      RunResultT run = RunCaptured(&plain, {"id", "-u"});
      // A plain start still works and runs as nobody.
      return run.start == 0 && run.out == "65534\n" ? 0 : 15;
    };
  };
  {
    plat::testing::ChildProcess child(body(kPrivilegeNotHeld));
    EXPECT_EQ(child.Wait(30000), 0);
  }
  // Without the start with a logon, a caller that cannot log on itself gets "not implemented".
  root_.WriteMachineConf("shadow_file = " + shadow_ +
                         "\nabsent = advapi32.dll!CreateProcessWithLogonW\n");
  {
    plat::testing::ChildProcess child(body(kStatusNotImplemented));
    EXPECT_EQ(child.Wait(30000), 0);
  }
  // The token is the object's once given to it.
  ProcessC owner;
  // No CloseHandle follows, because owner's destructor closes the token.
  owner.SetToken(token);
}

TEST_F(ProcessStartTest, HideWindowAndFeedbackSetTheirStartFlags) {
  ProcessC process;
  process.SetHideWindow(true);
  process.SetStartFeedback(true);
  // Hiding adds the show-window flag, and feedback adds only the force-on flag.
  EXPECT_EQ(process.startup().dwFlags, plat::STARTF_USESHOWWINDOW | plat::STARTF_FORCEONFEEDBACK);
  EXPECT_EQ(process.startup().wShowWindow, 0);
  process.SetHideWindow(false);
  process.SetStartFeedback(false);
  // Turning hiding off clears only its own flag, and turning feedback off swaps the force-on flag
  // for force-off.
  EXPECT_EQ(process.startup().dwFlags, plat::STARTF_FORCEOFFFEEDBACK);
  // The setters leave the default creation flags unchanged.
  EXPECT_EQ(process.creation_flags(), plat::NORMAL_PRIORITY_CLASS | plat::CREATE_SEPARATE_WOW_VDM);
}

}  // namespace
