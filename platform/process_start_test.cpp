// Starting programs and their handles: exit codes (32-bit ones of our programs, 8-bit ones of
// others), waits, termination, environment, folder, standard handles, inheritance, OpenProcess,
// times, and no descriptor left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/linux/fs_internal.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/process_test_util.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace plat {
namespace {

using testing::ChildProgram;
using testing::RunCaptured;
using testing::Start;
using testing::StartedChild;
using testing::StartOptions;

// Formats a code as upper-case hex with a 0x prefix: 3010 gives "0xBC2", and the 16-byte buffer
// fits the widest one, "0xFFFFFFFF".
std::u16string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return testing::Widen(text);
}

// ---- Exit codes ---------------------------------------------------------------------------------

TEST(ProcessExitCodeTest, ReadsTheWhole32BitCodeOfOurPrograms) {
  // Codes above 255 and the all-ones value must come back whole. As an 8-bit status, 0x100 would
  // read as 0 and 3010 as 194.
  for (DWORD code : {0u, 1u, 3010u, 1641u, 0x80004005u, 0xFFFFFFFFu, 0x100u}) {
    StartedChild child;
    Start(ChildProgram() + u" exit " + Hex(code), &child);
    ASSERT_TRUE(child.started) << child.error;
    // The streamed code names the failing iteration of the loop.
    EXPECT_EQ(child.ExitCode(), std::optional<DWORD>(code)) << code;
  }
}

TEST(ProcessExitCodeTest, OtherProgramsGiveTheirStatusOrTheirSignal) {
  struct Case {
    std::u16string line;
    DWORD code;
  };
  // The expected codes for other programs: a plain exit gives its status (7), a kill by signal 9
  // gives 128 + 9 = 137, and the shell that wraps our program gives 3010 & 0xFF = 194.
  const Case cases[] = {
      {u"sh -c \"exit 7\"", 7},
      {u"sh -c \"kill -9 $$\"", 128 + 9},
      // Our program run by a shell that forks it: its code is not the shell's, which exits with
      // the low byte of 3010.
      {u"sh -c \"" + testing::Widen(testing::ProgramDirectory()) +
           u"/platform_test_child exit 3010; exit $?\"",
       3010 & 0xFF},
  };
  for (const Case& c : cases) {
    StartedChild child;
    Start(c.line, &child);
    ASSERT_TRUE(child.started) << child.error;
    EXPECT_EQ(child.ExitCode(), std::optional<DWORD>(c.code)) << testing::Utf8(c.line);
  }
}

TEST(ProcessExitCodeTest, StillActiveUntilTerminatedWithItsCode) {
  StartedChild child;
  Start(u"sleep 60", &child);
  ASSERT_TRUE(child.started) << child.error;
  DWORD code = 0;
  // Before the child ends, GetExitCodeProcess succeeds and reports STILL_ACTIVE.
  ASSERT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 0), WAIT_TIMEOUT);
  // The thread handle of a started child can be waited on, and it signals only when the process
  // ends.
  EXPECT_EQ(WaitForSingleObject(child.info.hThread, 50), WAIT_TIMEOUT);
  ASSERT_TRUE(TerminateProcess(child.info.hProcess, 42));
  EXPECT_EQ(WaitForSingleObject(child.info.hThread, testing::kChildWaitMs), WAIT_OBJECT_0);
  // The code given to TerminateProcess becomes the exit code: 42.
  EXPECT_EQ(child.ExitCode(), std::optional<DWORD>(42));
  // Ended: a second termination fails and changes nothing.
  EXPECT_FALSE(TerminateProcess(child.info.hProcess, 5));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(child.ExitCode(), std::optional<DWORD>(42));
  // A thread handle is no process handle.
  EXPECT_FALSE(GetExitCodeProcess(child.info.hThread, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // GetProcessId of the handle matches the id that the start reported.
  EXPECT_EQ(GetProcessId(child.info.hProcess), child.info.dwProcessId);
}

// ---- Waits --------------------------------------------------------------------------------------

TEST(ProcessStartTest, WaitsForAnyProcessAndForMessages) {
  // slow runs for a minute while quick exits at once with 3, so the two waits below can tell them
  // apart.
  StartedChild slow, quick;
  Start(u"sleep 60", &slow);
  Start(ChildProgram() + u" exit 3", &quick);
  ASSERT_TRUE(slow.started && quick.started);
  const HANDLE both[2] = {slow.info.hProcess, quick.info.hProcess};
  // Wait-any returns WAIT_OBJECT_0 + 1, the index of quick in both. Wait-all still times out after
  // 100 ms because slow is running.
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, testing::kChildWaitMs), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, 1, 100), WAIT_TIMEOUT);
  // A posted message ends a message wait first; the process then.
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 0, 0));
  // With one handle, WAIT_OBJECT_0 + 1 (the index equal to the count) means that a message ended
  // the wait.
  EXPECT_EQ(
      MsgWaitForMultipleObjects(1, &slow.info.hProcess, 0, testing::kChildWaitMs, QS_ALLINPUT),
      WAIT_OBJECT_0 + 1);
  MSG message;
  // Drains the queue, so the next message wait can end only because the process ended.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
  ASSERT_TRUE(TerminateProcess(slow.info.hProcess, 1));
  EXPECT_EQ(
      MsgWaitForMultipleObjects(1, &slow.info.hProcess, 0, testing::kChildWaitMs, QS_ALLINPUT),
      WAIT_OBJECT_0);
}

// ---- Failing starts ----------------------------------------------------------------------------

TEST(ProcessStartTest, FailsWithTheWindowsErrors) {
  // Each case holds a command line, the error its start must fail with, and start flags, which are
  // 0 unless given.
  struct Case {
    std::u16string line;
    DWORD error;
    DWORD flags = 0;
  };
  const Case cases[] = {
      {u"no_such_program_for_the_test", ERROR_FILE_NOT_FOUND},
      {u"no_such_program_for_the_test.exe a b", ERROR_FILE_NOT_FOUND},
      {u"C:\\no\\such\\folder\\setup.exe", ERROR_PATH_NOT_FOUND},
      {u"C:\\Windows", ERROR_ACCESS_DENIED},
      {u"", ERROR_INVALID_PARAMETER},
      {ChildProgram() + u" exit 0", ERROR_NOT_SUPPORTED, CREATE_SUSPENDED},
  };
  testing::TempMachineRoot root;
  WCHAR windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);  // drive C's folders
  // Taken after the setup above, so only descriptors left behind by the failing starts change the
  // set.
  const std::set<int> before = testing::OpenDescriptors();
  for (const Case& c : cases) {
    StartedChild child;
    StartOptions options;
    // Only the suspended case sets flags: CREATE_SUSPENDED is refused with ERROR_NOT_SUPPORTED
    // even for a program that exists.
    options.flags = c.flags;
    Start(c.line, &child, options);
    EXPECT_FALSE(child.started) << testing::Utf8(c.line);
    EXPECT_EQ(child.error, c.error) << testing::Utf8(c.line);
  }
  StartedChild child;
  StartOptions options;
  // A start folder that does not exist gives ERROR_DIRECTORY even though the program itself
  // exists.
  options.directory = u"C:\\no\\such\\folder";
  Start(ChildProgram() + u" exit 0", &child, options);
  EXPECT_FALSE(child.started);
  EXPECT_EQ(child.error, ERROR_DIRECTORY);
  // No failing start may keep a descriptor open, neither from the cases nor from the bad folder.
  EXPECT_EQ(testing::OpenDescriptors(), before);
}

TEST(ProcessStartTest, FindsBareNamesAndDropsExe) {
  // "sh.exe" is the program file "sh" on the search path.
  testing::Captured run = RunCaptured(u"sh.exe -c \"echo found\"");
  // start_error is 0 only when the start succeeded.
  ASSERT_EQ(run.start_error, 0u);
  EXPECT_EQ(run.out, "found\n");
}

// A program in the current directory is found only where nobody but the caller and root can put
// one: a program planted in a folder every user writes never runs as the caller.
TEST(ProcessStartTest, TheCurrentDirectoryIsSearchedOnlyWhenOthersCannotWriteIt) {
  // Writes a small shell script that exits with 5, so a run of it shows up in the exit code.
  const std::string folder = testing::MakeTempDirectory("process-search");
  const std::string program = folder + "/veldrane_planted_program";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nexit 5\n";
  }
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  WCHAR previous[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  // The command below is a bare name, so only a search of the current directory can find the
  // script.
  ASSERT_TRUE(SetCurrentDirectoryW(testing::WindowsPathOf(folder).c_str()));
  // The folder's mode changes in each round. With 0755 only the owner writes and the script runs;
  // with 01777 every user writes, and with 0775 the group does, and both give
  // ERROR_FILE_NOT_FOUND.
  for (mode_t mode : {0755, 01777, 0775}) {
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    StartedChild child;
    Start(u"veldrane_planted_program", &child);
    if (mode == 0755) {
      ASSERT_TRUE(child.started) << child.error;
      EXPECT_EQ(child.ExitCode(), std::optional<DWORD>(5));
    } else {
      EXPECT_FALSE(child.started) << std::oct << mode;
      EXPECT_EQ(child.error, ERROR_FILE_NOT_FOUND);
    }
  }
  // The old directory is restored before the folder is removed.
  ASSERT_TRUE(SetCurrentDirectoryW(previous));
  testing::RemoveTree(folder);
}

// ---- Environment and folder ---------------------------------------------------------------------

TEST(ProcessStartTest, GivesTheChildTheEnvironmentBlock) {
  // The system code page (1252) block: "é" is one byte.
  const char block[] = "FIRST=1\0SECOND=caf\xe9\0\0";
  StartOptions options;
  options.environment = const_cast<char*>(block);
  // HOME is not in the block, so the third field is empty, which shows the child gets only the
  // block's variables. The one-byte 1252 text must arrive as the two UTF-8 bytes \xc3\xa9.
  testing::Captured run = RunCaptured(
      u"/bin/sh -c \"printf '%s|%s|%s' \\\"$FIRST\\\" \\\"$SECOND\\\" \\\"$HOME\\\"\"", options);
  ASSERT_EQ(run.start_error, 0u);
  EXPECT_EQ(run.out, "1|caf\xc3\xa9|");
  // A UTF-16 block.
  const char16_t wide[] = u"FIRST=\u65e5\0\0";
  options.environment = const_cast<char16_t*>(wide);
  // CREATE_UNICODE_ENVIRONMENT marks the block as UTF-16, and the child's variable holds the UTF-8
  // bytes of that text.
  options.flags = CREATE_UNICODE_ENVIRONMENT;
  run = RunCaptured(u"/bin/sh -c \"printf %s \\\"$FIRST\\\"\"", options);
  EXPECT_EQ(run.out, "\xe6\x97\xa5");
  // No block: the caller's environment.
  ASSERT_TRUE(SetEnvironmentVariableW(u"VELDRANE_PROCESS_TEST", u"inherited"));
  run = RunCaptured(u"/bin/sh -c \"printf %s $VELDRANE_PROCESS_TEST\"");
  // Removed before the check, so a failed expectation does not leave the variable set for later
  // tests.
  SetEnvironmentVariableW(u"VELDRANE_PROCESS_TEST", nullptr);
  EXPECT_EQ(run.out, "inherited");
}

TEST(ProcessStartTest, StartsInTheFolderGiven) {
  const std::string folder = testing::MakeTempDirectory("process-folder");
  const std::u16string windows = testing::WindowsPathOf(folder);
  StartOptions options;
  options.directory = windows.c_str();
  // pwd prints the POSIX path, so the Windows path given as the directory must map back to the
  // same folder.
  testing::Captured run = RunCaptured(u"sh -c pwd", options);
  // Removed before the check, so a failure does not leave the folder behind.
  testing::RemoveTree(folder);
  EXPECT_EQ(run.out, folder + "\n");
}

// ---- Handles ------------------------------------------------------------------------------------

// The descriptor behind a file handle of the layer.
int FdOf(HANDLE handle) { return fs::FileOfHandle(handle)->fd; }

// Runs the child program with "descriptors" and parses its output, one descriptor number per line
// ending in a newline, into a set: "0\n1\n2\n" gives {0, 1, 2}.
std::set<int> ChildDescriptors(const StartOptions& options) {
  testing::Captured run = RunCaptured(ChildProgram() + u" descriptors", options);
  std::set<int> fds;
  std::size_t start = 0;
  while (start < run.out.size()) {
    const std::size_t end = run.out.find('\n', start);
    fds.insert(std::stoi(run.out.substr(start, end - start)));
    start = end + 1;
  }
  return fds;
}

TEST(ProcessStartTest, OnlyInheritableHandlesReachTheChild) {
  const std::string folder = testing::MakeTempDirectory("process-handles");
  const std::u16string file = testing::WindowsPathOf(folder) + u"\\f.txt";
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, 1};
  // passed is inheritable and may create the file. kept opens the same file afterwards, is not
  // inheritable, and may only read.
  HANDLE passed =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inheritable, OPEN_ALWAYS, 0, nullptr);
  HANDLE kept = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(passed, INVALID_HANDLE_VALUE);
  ASSERT_NE(kept, INVALID_HANDLE_VALUE);

  StartOptions inherit;  // RunCaptured inherits, with the output pipe as standard output
  std::set<int> seen = ChildDescriptors(inherit);
  // An inherited descriptor keeps its number in the child, so the numbers behind both handles can
  // be looked for in the child's list.
  EXPECT_TRUE(seen.count(FdOf(passed)));
  EXPECT_FALSE(seen.count(FdOf(kept)));
  // Made inheritable, the other one comes too; made private again, the first one stays home.
  ASSERT_TRUE(SetHandleInformation(kept, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  ASSERT_TRUE(SetHandleInformation(passed, HANDLE_FLAG_INHERIT, 0));
  seen = ChildDescriptors(inherit);
  EXPECT_FALSE(seen.count(FdOf(passed)));
  EXPECT_TRUE(seen.count(FdOf(kept)));

  // Without inheritance: the standard three and the exit code pipe, nothing else.
  StartedChild child;
  // A private pipe carries the output here, because the child is started without inheritance.
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  StartOptions none;
  none.use_std_handles = true;
  none.output = write_end;
  Start(ChildProgram() + u" descriptors", &child, none);
  // The parent's write end is closed right after the start, so that ReadToEnd sees end of file
  // once the child's copy closes.
  CloseHandle(write_end);
  ASSERT_TRUE(child.started);
  // The child sees descriptors 0, 1 and 2 and the one for the exit code, 3, and neither of the
  // file handles.
  EXPECT_EQ(testing::ReadToEnd(read_end), "0\n1\n2\n3\n");
  EXPECT_EQ(child.ExitCode(), std::optional<DWORD>(0));
  CloseHandle(read_end);
  CloseHandle(passed);
  CloseHandle(kept);
  testing::RemoveTree(folder);
}

TEST(ProcessStartTest, StandardHandlesCarryInputAndOutput) {
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  ASSERT_TRUE(CreatePipe(&in_read, &in_write, nullptr, 0));
  ASSERT_TRUE(CreatePipe(&out_read, &out_write, nullptr, 0));
  StartOptions options;
  options.use_std_handles = true;
  options.input = in_read;
  options.output = out_write;
  StartedChild child;
  Start(ChildProgram() + u" echo", &child, options);
  // The parent closes the child's ends at once, so each pipe ends when the child's copy of it
  // closes.
  CloseHandle(in_read);
  CloseHandle(out_write);
  ASSERT_TRUE(child.started);
  std::string sent;
  // 200 lines of 7, 8 or 9 bytes: 10*7 + 90*8 + 100*9 = 1690 bytes, written in a single WriteFile.
  for (int i = 0; i < 200; ++i) sent += "line " + std::to_string(i) + "\n";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(in_write, sent.data(), static_cast<DWORD>(sent.size()), &written, nullptr));
  EXPECT_EQ(written, sent.size());
  // Closing the input is what lets the echo child see end of input and exit.
  CloseHandle(in_write);
  EXPECT_EQ(testing::ReadToEnd(out_read), sent);
  EXPECT_EQ(child.ExitCode(), std::optional<DWORD>(0));
  CloseHandle(out_read);
}

TEST(ProcessStartTest, LeavesNoDescriptorOpen) {
  // Once, so that what the layer keeps for the process's life (the message queue, say) is there.
  { RunCaptured(ChildProgram() + u" exit 1"); }
  const std::set<int> before = testing::OpenDescriptors();
  // Each round does a captured run, a start and Close, and an OpenProcess of this process, so a
  // descriptor leaked by any of them changes the set.
  for (int i = 0; i < 3; ++i) {
    testing::Captured run = RunCaptured(ChildProgram() + u" exit 3010");
    EXPECT_EQ(run.exit_code, std::optional<DWORD>(3010));
    StartedChild child;
    Start(u"sh -c \"exit 7\"", &child);
    EXPECT_EQ(child.ExitCode(), std::optional<DWORD>(7));
    child.Close();
    HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION, 0, ::getpid());
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);
  }
  EXPECT_EQ(testing::OpenDescriptors(), before);
}

// State of a process in /proc ('Z' for a zombie), or 0 once it is gone.
char ProcState(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(in, all)) return 0;
  const std::size_t paren = all.rfind(')');
  return paren == std::string::npos || paren + 2 >= all.size() ? 0 : all[paren + 2];
}

TEST(ProcessStartTest, AChildWhoseHandlesAreClosedIsReapedWhenItEnds) {
  StartedChild child;
  Start(u"sleep 0.3", &child);
  ASSERT_TRUE(child.started);
  const DWORD pid = child.info.dwProcessId;
  // After Close no handle to the child remains, yet its status must still be collected when it
  // exits, or /proc keeps its entry as a zombie.
  child.Close();
  // Polls every 20 ms for up to 20 s before the final check.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ProcState(pid) != 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ProcState(pid), 0) << "still there (a zombie?)";
}

// ---- OpenProcess and times ----------------------------------------------------------------------

TEST(ProcessStartTest, OpenProcessOfAChildSharesItsExitCode) {
  StartedChild child;
  Start(ChildProgram() + u" exit 3010", &child);
  ASSERT_TRUE(child.started);
  // Opened by id with synchronize and query rights only, not with the right to terminate.
  HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, 0, child.info.dwProcessId);
  ASSERT_NE(opened, nullptr);
  // The start's own handles are closed before the wait, so the opened handle alone must still give
  // the exit code 3010.
  child.Close();
  ASSERT_EQ(WaitForSingleObject(opened, testing::kChildWaitMs), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, 3010u);
  // Query access alone does not terminate.
  EXPECT_FALSE(TerminateProcess(opened, 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(opened);

  // Both ids are refused with ERROR_INVALID_PARAMETER.
  for (DWORD pid : {0u, 0x3FFFFFF0u}) {
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, 0, pid), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(ProcessStartTest, AProcessItDidNotStartIsWatchedButNeverReaped) {
  testing::SpawnedProgram other({"sleep", "60"});
  ASSERT_TRUE(other.started());
  // The spawned program's pid: the one child of this test whose command is sleep 60.
  DWORD other_pid = 0;
  // Up to 100 tries 20 ms apart. Each try reads this thread's list of children from /proc and
  // takes the one whose comm is "sleep".
  for (int tries = 0; tries < 100 && other_pid == 0; ++tries) {
    std::ifstream children("/proc/self/task/" + std::to_string(::gettid()) + "/children");
    std::string found;
    while (children >> found) {
      std::ifstream comm("/proc/" + found + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "sleep") other_pid = std::stoul(found);
    }
    if (other_pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(other_pid, 0u);
  HANDLE opened = OpenProcess(PROCESS_ALL_ACCESS, 0, other_pid);
  ASSERT_NE(opened, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // The opened handle is enough to end the program, and its wait and exit code then report 9.
  ASSERT_TRUE(TerminateProcess(opened, 9));
  ASSERT_EQ(WaitForSingleObject(opened, testing::kChildWaitMs), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, 9u);
  CloseHandle(opened);
  // Its own parent still reaps it: the layer did not.
  int status = 0;
  // With WNOHANG, waitpid returns the pid only when the child has ended and was not yet reaped, so
  // this shows the layer left the reaping to the spawner.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(other_pid), &status, WNOHANG),
            static_cast<pid_t>(other_pid));
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(ProcessStartTest, AnotherUserMayNotOpenRootsProcess) {
  if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
  const DWORD parent = static_cast<DWORD>(::getpid());
  // Each failing step returns its own number, 10 to 13, so the value Wait gives names the step.
  testing::ChildProcess child([parent](const testing::ChildChannel&) {
    if (!testing::BecomeUser()) return 10;
    if (OpenProcess(PROCESS_QUERY_INFORMATION, 0, parent) != nullptr) return 11;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 12;
    // Its own process it may open.
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, 0, static_cast<DWORD>(::getpid()));
    return self != nullptr ? 0 : 13;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST(ProcessStartTest, TimesOfAChild) {
  // Now as a FILETIME count, built from whole seconds.
  const std::uint64_t before = FileTimeToUInt64(UnixSecondsToFileTime(std::time(nullptr)));
  StartedChild child;
  // Some work in user mode, then the end.
  Start(u"sh -c \"i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done\"", &child);
  ASSERT_TRUE(child.started);
  FILETIME creation{}, exit{}, kernel{}, user{};
  ASSERT_TRUE(GetProcessTimes(child.info.hProcess, &creation, &exit, &kernel, &user));
  // The times are read while the child may still run, and an exit time of 0 means it has not
  // ended.
  EXPECT_EQ(FileTimeToUInt64(exit), 0u);
  ASSERT_EQ(child.ExitCode(), std::optional<DWORD>(0));
  ASSERT_TRUE(GetProcessTimes(child.info.hProcess, &creation, &exit, &kernel, &user));
  const std::uint64_t after = FileTimeToUInt64(UnixSecondsToFileTime(std::time(nullptr)));
  // 20000000 units of 100 ns are 2 s, to allow for the whole seconds that before and after are
  // built from.
  EXPECT_GE(FileTimeToUInt64(creation) + 20000000, before);  // 2 s for clock granularity
  EXPECT_LE(FileTimeToUInt64(creation), after + 20000000);
  EXPECT_GE(FileTimeToUInt64(exit), FileTimeToUInt64(creation));
  EXPECT_GT(FileTimeToUInt64(user) + FileTimeToUInt64(kernel), 0u);
  // The calling process opened by id has the calling process's creation time.
  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, 0, static_cast<DWORD>(::getpid()));
  ASSERT_NE(self, nullptr);
  FILETIME own{}, opened{};
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &own, &exit, &kernel, &user));
  ASSERT_TRUE(GetProcessTimes(self, &opened, &exit, &kernel, &user));
  EXPECT_EQ(FileTimeToUInt64(exit), 0u);
  // The difference must be at most 200000 units, that is 20 ms.
  EXPECT_LE(std::max(FileTimeToUInt64(own), FileTimeToUInt64(opened)) -
                std::min(FileTimeToUInt64(own), FileTimeToUInt64(opened)),
            200000u);  // within the clock's tick of 10 ms, and its rounding
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(self, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  CloseHandle(self);
}

TEST(ProcessStartTest, CreateProcessAConvertsFromTheSystemCodePage) {
  // \xe9 is the 1252 byte from the block test above, and the child must print it as the UTF-8
  // bytes \xc3\xa9.
  char line[] = "sh -c \"printf %s caf\xe9\"";
  testing::Captured run = testing::CaptureOutput<STARTUPINFOA>([&](STARTUPINFOA* startup,
                                                                   PROCESS_INFORMATION* info) {
    // bInheritHandles is 1, so the child gets the capture pipe that CaptureOutput set in startup.
    return CreateProcessA(nullptr, line, nullptr, nullptr, 1, 0, nullptr, nullptr, startup, info);
  });
  EXPECT_EQ(run.out, "caf\xc3\xa9");
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(0));
}

}  // namespace
}  // namespace plat
