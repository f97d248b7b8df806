// Sessions on tokens and processes, a pipe client's process, priority classes and the operator-new
// handler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <new>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/crt.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/terminal_services.h"
#include "platform/testing/child_process.h"
#include "platform/testing/process_test_util.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace plat {
namespace {

using testing::TempMachineRoot;

// Reads a token's session id. It starts at 0xFFFF, so a failed query gives a value no test
// expects.
DWORD SessionOf(HANDLE token) {
  DWORD session = 0xFFFF, length = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenSessionId, &session, sizeof session, &length));
  // The length written back must be exactly one DWORD.
  EXPECT_EQ(length, sizeof(DWORD));
  return session;
}

// A primary copy of the process's token carrying the session, as a service makes one.
HANDLE TokenInSession(DWORD session) {
  HANDLE process = nullptr, copy = nullptr;
  // Duplicating the token and adjusting its session need both of these rights on the process
  // token.
  EXPECT_TRUE(
      OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_ADJUST_SESSIONID, &process));
  // The session is set on a copy, because the process's own token refuses the change (see
  // ATokenKeepsTheSessionSetOnIt).
  EXPECT_TRUE(DuplicateTokenEx(process, 0, nullptr, SecurityImpersonation, TokenPrimary, &copy));
  EXPECT_TRUE(SetTokenInformation(copy, TokenSessionId, &session, sizeof session));
  return copy;
}

// Fixture for root only. It writes a machine.conf with three sessions and points VELDRANE_ROOT at
// the temporary root for the test, restoring the earlier value afterwards.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) FAIL() << "only root sets a token's session";
    // A machine root that nobody may enter, as /var/lib/veldrane is.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    // Session 0 is connected, 3 is active for nobody and 4 is active for root; the tests below
    // rely on 3 and 4.
    root_.WriteMachineConf("sessions = 0:connected, 3:active:nobody, 4:active:root\n");
    // The children read the same machine.
    if (const char* before = std::getenv("VELDRANE_ROOT")) previous_root_ = before;
    ::setenv("VELDRANE_ROOT", root_.path().c_str(), 1);
  }
  void TearDown() override {
    if (previous_root_) {
      ::setenv("VELDRANE_ROOT", previous_root_->c_str(), 1);
    } else {
      ::unsetenv("VELDRANE_ROOT");
    }
  }
  TempMachineRoot root_;
  // Set only if VELDRANE_ROOT existed before, so TearDown can tell a restore from an unset.
  std::optional<std::string> previous_root_;
};

TEST_F(SessionTest, ATokenKeepsTheSessionSetOnIt) {
  HANDLE process = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process));
  // The process's token is in session 0. The copy and its duplicate carry 3, while the original
  // stays at 0.
  EXPECT_EQ(SessionOf(process), 0u);
  HANDLE copy = TokenInSession(3);
  EXPECT_EQ(SessionOf(copy), 3u);
  HANDLE second = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(copy, 0, nullptr, SecurityImpersonation, TokenPrimary, &second));
  EXPECT_EQ(SessionOf(second), 3u);
  EXPECT_EQ(SessionOf(process), 0u);
  // The process's own token cannot change.
  DWORD session = 5;
  // The process's own token refuses a session change with ERROR_INVALID_HANDLE. A size other than
  // a DWORD's is refused as a bad parameter.
  EXPECT_FALSE(SetTokenInformation(process, TokenSessionId, &session, sizeof session));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetTokenInformation(copy, TokenSessionId, &session, 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(second);
  CloseHandle(copy);
}

TEST_F(SessionTest, OnlyRootSetsASession) {
  HANDLE copy = TokenInSession(3);
  // Without root the change fails as a missing privilege, and the token keeps session 3.
  ThreadTokenOverride nobody(testing::kNobody);
  DWORD session = 4;
  EXPECT_FALSE(SetTokenInformation(copy, TokenSessionId, &session, sizeof session));
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_EQ(SessionOf(copy), 3u);
  CloseHandle(copy);
}

TEST_F(SessionTest, AUsersTokenIsInItsUsersSession) {
  HANDLE token = nullptr;
  // The user's token for session 3 is in 3, and so is the thread token under the override, which
  // machine.conf places in session 3.
  ASSERT_TRUE(WTSQueryUserToken(3, &token));
  EXPECT_EQ(SessionOf(token), 3u);
  CloseHandle(token);
  ThreadTokenOverride nobody(testing::kNobody);
  HANDLE thread = nullptr;
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, 1, &thread));
  EXPECT_EQ(SessionOf(thread), 3u);
  CloseHandle(thread);
}

// The child started with a token reports the token's session, as its own token's and as its
// process's; a user's process is only in a session machine.conf lists it in.
TEST_F(SessionTest, TheChildOfATokenIsInItsSession) {
  // reported is the child's output: its token's session and its process's session.
  struct Case {
    bool as_nobody;
    DWORD session;
    const char* reported;
  } const cases[] = {
      {false, 7, "7 7\n"},
      {false, 0, "0 0\n"},
      {true, 3, "3 3\n"},
      // Session 4 is root's: nobody's process stays in nobody's own session.
      {true, 4, "3 3\n"},
  };
  for (const Case& c : cases) {
    HANDLE token = nullptr;
    if (c.as_nobody) {
      // As nobody, the token comes from session 3 and is then given the case's session.
      ASSERT_TRUE(WTSQueryUserToken(3, &token));
      ASSERT_TRUE(SetTokenInformation(token, TokenSessionId, &c.session, sizeof c.session));
    } else {
      // As root, any session number is taken, even 7, which machine.conf does not list.
      token = TokenInSession(c.session);
    }
    testing::StartOptions options;
    options.token = token;
    const testing::Captured child =
        testing::RunCaptured(testing::ChildProgram() + u" session", options);
    EXPECT_EQ(child.out, c.reported) << c.session << (c.as_nobody ? " nobody" : " root");
    EXPECT_EQ(child.exit_code, 0u);
    CloseHandle(token);
  }
}

TEST_F(SessionTest, AnotherProcessesSessionComesFromItsStart) {
  HANDLE read_end = nullptr, write_end = nullptr;
  // Inheritable pipe whose read end becomes the child's standard input.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, 1};
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  // The write end is not inherited, so closing it in the parent ends the child's input. The echo
  // child stays alive until then, and only afterwards is its exit code awaited.
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  testing::StartOptions options;
  options.token = TokenInSession(6);
  options.use_std_handles = true;
  options.inherit = 1;
  options.input = read_end;
  testing::StartedChild child;
  testing::Start(testing::ChildProgram() + u" echo", &child, options);
  ASSERT_TRUE(child.started) << child.error;
  CloseHandle(read_end);
  DWORD session = 0;
  // The child's session is the one on its start token; this process stays in 0.
  EXPECT_TRUE(ProcessIdToSessionId(child.info.dwProcessId, &session));
  EXPECT_EQ(session, 6u);
  EXPECT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(::getpid()), &session));
  EXPECT_EQ(session, 0u);
  CloseHandle(write_end);
  EXPECT_EQ(child.ExitCode(), 0u);
  // Once the child has ended, its id has no session.
  EXPECT_FALSE(ProcessIdToSessionId(child.info.dwProcessId, &session));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(options.token);
}

TEST(PipeClientProcessTest, IsTheKernelsProcessOfTheClient) {
  TempMachineRoot root;
  // Server and client are both in this process, so the client's process id is this pid.
  const std::u16string name = u"\\\\.\\pipe\\ClientProcess";
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  ULONG pid = 0;
  // Before any client connects, the query fails as still listening.
  EXPECT_FALSE(GetNamedPipeClientProcessId(server, &pid));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
  HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ConnectNamedPipe(server, nullptr);
  ASSERT_TRUE(GetNamedPipeClientProcessId(server, &pid));
  EXPECT_EQ(pid, static_cast<ULONG>(::getpid()));
  // The query works only on the server end; on the client end it is an invalid function.
  EXPECT_FALSE(GetNamedPipeClientProcessId(client, &pid));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  CloseHandle(client);
  CloseHandle(server);
}

// Reads a task's nice value from /proc/<pid>/stat. A thread id works too, since each thread has
// its own entry.
int NiceOf(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  // Searched from the last ')', since the command name in parentheses may itself hold ')' or
  // spaces; +2 skips ") ". If the file is empty, substr throws and the test errors.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  // The nice value is the 19th field; the text after ")" starts with the third.
  for (int i = 3; i <= 19; ++i) fields >> field;
  return std::stoi(field);
}

TEST(PriorityClassTest, IdleIsNiceNineteen) {
  TempMachineRoot root;
  HANDLE read_end = nullptr, write_end = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, 1};
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  testing::StartOptions options;
  options.use_std_handles = true;
  options.inherit = 1;
  options.input = read_end;
  testing::StartedChild child;
  // The echo child stays alive while write_end is open, long enough for the priority changes
  // below.
  testing::Start(testing::ChildProgram() + u" echo", &child, options);
  ASSERT_TRUE(child.started);
  CloseHandle(read_end);
  struct Case {
    DWORD priority_class;
    int nice;
  } const cases[] = {{BELOW_NORMAL_PRIORITY_CLASS, 10}, {IDLE_PRIORITY_CLASS, 19}};
  for (const Case& c : cases) {
    ASSERT_TRUE(SetPriorityClass(child.info.hProcess, c.priority_class)) << GetLastError();
    EXPECT_EQ(NiceOf(child.info.dwProcessId), c.nice);
    EXPECT_EQ(GetPriorityClass(child.info.hProcess), c.priority_class);
  }
  // An unknown class is refused, and a thread handle is refused where a process handle is needed.
  EXPECT_FALSE(SetPriorityClass(child.info.hProcess, 0x12345));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetPriorityClass(child.info.hThread, IDLE_PRIORITY_CLASS));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Back to the normal class before it is let go: an idle child on a busy machine could take
  // longer to end than the wait for it allows.
  ASSERT_TRUE(SetPriorityClass(child.info.hProcess, NORMAL_PRIORITY_CLASS)) << GetLastError();
  // The normal class is nice 0.
  EXPECT_EQ(NiceOf(child.info.dwProcessId), 0);
  CloseHandle(write_end);
  EXPECT_EQ(child.ExitCode(), 0u);
}

TEST(PriorityClassTest, ThreadPriorityLowersOnlyTheCallingThread) {
  const DWORD self = GetCurrentProcessId();
  ASSERT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
  // A thread that runs already keeps the class's value.
  std::promise<void> lowered;
  std::promise<pid_t> started;
  // The other thread reports its kernel thread id and then waits, so it already exists when the
  // main thread lowers its priority.
  std::thread other([&] {
    started.set_value(::gettid());
    lowered.get_future().wait();
  });
  const pid_t other_id = started.get_future().get();
  // The process's main thread: the class stays normal.
  ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST)) << GetLastError();
  // At the normal class, the lowest thread priority is nice 4, read from the process id's entry,
  // which is the main thread's. The other thread stays at 0.
  EXPECT_EQ(NiceOf(self), 4);
  EXPECT_EQ(NiceOf(static_cast<DWORD>(other_id)), 0);
  lowered.set_value();
  other.join();
  // The thread priority reads back as lowest while the class stays normal. 3 is refused as a
  // thread priority, and a process handle is refused as a thread handle.
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_LOWEST);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 3));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetThreadPriority(GetCurrentProcess(), THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Restored, so later tests on this thread run at nice 0.
  ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL)) << GetLastError();
  EXPECT_EQ(NiceOf(self), 0);
}

// Counts calls, so the test sees the handler ran exactly once.
int g_new_handler_calls = 0;
// Returns 0, which the test expects to make the installed handler throw std::bad_alloc.
int RefusingHandler(std::size_t) {
  ++g_new_handler_calls;
  return 0;
}

TEST(NewHandlerTest, OperatorNewCallsTheHandlerAndFailsWhenItRefuses) {
  g_new_handler_calls = 0;
  const crt::NewHandler previous = crt::SetNewHandler(RefusingHandler);
  // crt::SetNewHandler installs a std::new_handler that calls RefusingHandler. Calling it directly
  // runs the handler once and throws, because the handler returned 0.
  std::new_handler installed = std::get_new_handler();
  ASSERT_NE(installed, nullptr);
  EXPECT_THROW(installed(), std::bad_alloc);
  EXPECT_EQ(g_new_handler_calls, 1);
  // Putting the previous handler back returns RefusingHandler and leaves no std handler installed.
  EXPECT_EQ(crt::SetNewHandler(previous), RefusingHandler);
  EXPECT_EQ(std::get_new_handler(), nullptr);
}

}  // namespace
}  // namespace plat
