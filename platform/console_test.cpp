// The console (standard error with the state of the Windows calls) and message boxes.
#include "platform/console.h"
#include "platform/ui.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace plat {
namespace {

// Opens the console for one test and closes it afterwards, since a process has one at a time.
class ConsoleTest : public ::testing::Test {
 protected:
  // Fails the test at once if a console is already open, for example one left by an earlier test.
  void SetUp() override {
    ASSERT_TRUE(AllocConsole());
    // Output and error share the one console handle, as the first fixture test checks.
    console_ = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(console_, nullptr);
  }
  // Closing the console lets the next test's AllocConsole succeed.
  void TearDown() override { FreeConsole(); }

  HANDLE console_ = nullptr;
};

// Runs outside the fixture, so no console is open and each call sees a process without one.
TEST(ConsoleAbsentTest, WithoutAConsoleTheHandlesAreNullAndWritesFail) {
  EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), nullptr);
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), nullptr);
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), nullptr);
  // 7 is none of the three STD_ values, so the call answers INVALID_HANDLE_VALUE.
  EXPECT_EQ(GetStdHandle(7), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(SetConsoleTitleA("x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD written = 5;
  EXPECT_FALSE(WriteConsoleA(nullptr, "x", 1, &written, nullptr));
  // A failed write still sets *written, to 0.
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(FreeConsole());
}

TEST_F(ConsoleTest, OpensOnceAndKeepsTheTitleAndMode) {
  EXPECT_FALSE(AllocConsole());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), console_);

  ASSERT_TRUE(SetConsoleTitleA("Output"));
  char title[16];
  // "Output" fits in 16 bytes as six characters and the NUL, and the call returns 6. A 4-byte
  // buffer takes "Out" and its NUL, and the call returns 3.
  EXPECT_EQ(GetConsoleTitleA(title, sizeof title), 6u);
  EXPECT_STREQ(title, "Output");
  char small[4];
  EXPECT_EQ(GetConsoleTitleA(small, sizeof small), 3u);
  EXPECT_STREQ(small, "Out");

  ASSERT_TRUE(SetConsoleMode(console_, 8));
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(console_, &mode));
  EXPECT_EQ(mode, 8u);
  // A handle other than the console's is refused.
  EXPECT_FALSE(SetConsoleMode(reinterpret_cast<HANDLE>(0x1234), 8));
}

TEST_F(ConsoleTest, WritesGoToStandardErrorAsUtf8) {
  ::testing::internal::CaptureStderr();
  DWORD written = 0;
  const char text[] = "trace \xE9t\xE9\n";  // Windows-1252 "été"
  // The count is the input's 10 bytes, though the UTF-8 output is 12, because each é grows from
  // one byte to two.
  const BOOL ok = WriteConsoleA(console_, text, sizeof text - 1, &written, nullptr);
  const std::string output = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok);
  EXPECT_EQ(written, sizeof text - 1);
  EXPECT_EQ(output, "trace \xC3\xA9t\xC3\xA9\n");
}

TEST_F(ConsoleTest, ScreenBufferAndWindowStayConsistent) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console_, &info));
  EXPECT_EQ(info.dwSize.X, 80);
  EXPECT_EQ(info.dwSize.Y, 300);
  // A 25-line window starting at the top spans rows 0 to 24, since the coordinates are inclusive.
  EXPECT_EQ(info.srWindow.Bottom, 24);

  ASSERT_TRUE(SetConsoleScreenBufferSize(console_, COORD{80, 1000}));
  EXPECT_FALSE(SetConsoleScreenBufferSize(console_, COORD{80, 10}));  // below the window
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  SMALL_RECT window{0, 0, 79, 39};
  ASSERT_TRUE(SetConsoleWindowInfo(console_, 1, &window));
  SMALL_RECT down{0, 10, 0, 10};  // relative: scrolls ten lines down
  // Relative amounts are added to each side: top 0 + 10 = 10 and bottom 39 + 10 = 49, which keeps
  // the 40-line height.
  ASSERT_TRUE(SetConsoleWindowInfo(console_, 0, &down));
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console_, &info));
  EXPECT_EQ(info.srWindow.Top, 10);
  EXPECT_EQ(info.srWindow.Bottom, 49);

  // Right 80 passes the last column, 79. Bottom 1000 passes the last row, 999. Rows 0 to 60 make
  // 61 lines, above the limit of 50. Left 5 past right 4 leaves the window empty.
  const SMALL_RECT bad[] = {{0, 0, 80, 10}, {0, 990, 79, 1000}, {0, 0, 79, 60}, {5, 0, 4, 10}};
  for (const SMALL_RECT& rect : bad) {
    EXPECT_FALSE(SetConsoleWindowInfo(console_, 1, &rect));
  }
}

TEST(MessageBoxTest, ReturnsAtOnceAndCanBeCaptured) {
  // While capturing, the boxes are kept instead of written out, and each call still answers IDOK.
  CaptureMessageBoxesForTesting(true);
  EXPECT_EQ(MessageBoxA(nullptr, "Failed", "OUTPUT", MB_TASKMODAL | MB_ICONERROR), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
  std::vector<CapturedMessageBox> boxes = TakeCapturedMessageBoxesForTesting();
  CaptureMessageBoxesForTesting(false);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Failed");
  EXPECT_EQ(boxes[0].caption, "OUTPUT");
  // MB_TASKMODAL 0x2000 combined with MB_ICONERROR 0x10.
  EXPECT_EQ(boxes[0].type, 0x2010u);
  // A null text is kept as empty.
  EXPECT_EQ(boxes[1].text, "");
  // Taking the captured boxes empties the list.
  EXPECT_TRUE(TakeCapturedMessageBoxesForTesting().empty());
}

TEST(MessageBoxTest, WritesCaptionAndTextToStandardError) {
  ::testing::internal::CaptureStderr();
  // The string is split because a hex escape swallows any hex digits that follow it, so "\xFCber"
  // would read \xFCbe as one escape. The byte 0xFC becomes C3 BC in UTF-8 and follows the caption
  // and a colon.
  const int answer = MessageBoxA(nullptr,
                                 "Disk \xFC"
                                 "ber",
                                 "OUTPUT", MB_OK);
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(output,
            "OUTPUT: Disk \xC3\xBC"
            "ber\n");
}

// ---- Control handlers, each case in a child process of its own --------------------------------

namespace control {

// Which events each handler takes (a bit per event), the pipe its calls are written to, and how
// many events the handlers have taken.
unsigned g_takes[3] = {};
// The write end of the child's pipe, -1 until the child sets it.
int g_trace = -1;
// Atomic because the handlers run on the layer's thread while the child's main thread polls it.
std::atomic<int> g_taken{0};

// Records two characters, the handler's letter and the event number, so handler B given event 6
// writes B6; it then answers whether its bit for that event is set.
BOOL Handle(int which, DWORD event) {
  const char record[2] = {static_cast<char>('A' + which), static_cast<char>('0' + event)};
  (void)!::write(g_trace, record, sizeof record);
  const bool takes = (g_takes[which] >> event & 1) != 0;
  if (takes) ++g_taken;
  return takes ? 1 : 0;
}
BOOL HandlerA(DWORD event) { return Handle(0, event); }
BOOL HandlerB(DWORD event) { return Handle(1, event); }
BOOL HandlerC(DWORD event) { return Handle(2, event); }
constexpr PHANDLER_ROUTINE kHandlers[] = {HandlerA, HandlerB, HandlerC};

// One bit per event: kCtrlC is 1 and kShutdown is 1 << 6 = 64.
constexpr unsigned kCtrlC = 1u << CTRL_C_EVENT;
constexpr unsigned kShutdown = 1u << CTRL_SHUTDOWN_EVENT;

struct Case {
  const char* name;
  bool ignore_ctrl_c;
  std::vector<unsigned> takes;  // the handlers registered, A first, and what each takes
  int removed;                  // a handler taken out again, or -1
  std::vector<int> signals;     // sent in order
  int taken;                    // events the handlers take
  const char* trace;
  int killed_by;  // 0: the process goes on
};

}  // namespace control

// Each case forks, so that signals, handlers and a possible death stay in the child; the parent
// reads the trace from a pipe and checks how the child ended.
TEST(ConsoleControlTest, SignalsReachTheHandlersNewestFirst) {
  using namespace control;
  const Case cases[] = {
      {"SIGTERM is the shutdown event", false, {kShutdown}, -1, {SIGTERM}, 1, "A6", 0},
      {"an event no handler takes ends the process", false, {kShutdown}, -1, {SIGINT}, 0, "A0",
       SIGINT},
      {"the newest handler first, the first that takes it ends the round", false,
       {kCtrlC, kCtrlC}, -1, {SIGINT}, 1, "B0", 0},
      {"a handler that does not take it passes it on", false, {kCtrlC, 0, 0}, -1, {SIGINT}, 1,
       "C0B0A0", 0},
      {"a handler taken out is not asked", false, {kCtrlC, kCtrlC}, 1, {SIGINT}, 1, "A0", 0},
      {"ignoring CTRL_C_EVENT", true, {kShutdown}, -1, {SIGINT, SIGTERM}, 1, "A6", 0},
      {"ignoring CTRL_C_EVENT leaves the shutdown event", true, {kCtrlC}, -1, {SIGTERM}, 0, "A6",
       SIGTERM},
      {"events come one after the other", false, {kCtrlC | kShutdown}, -1,
       {SIGINT, SIGTERM, SIGINT}, 3, "A0A6A0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit, which skips the test framework's exit work; exit codes 90 to 93
    // tell apart a setup failure and a wrong count.
    if (child == 0) {
      ::close(ends[0]);
      g_trace = ends[1];
      for (std::size_t i = 0; i < c.takes.size(); ++i) {
        g_takes[i] = c.takes[i];
        // Registered A first, so the last one registered is asked first, as the C0B0A0 case shows.
        if (!SetConsoleCtrlHandler(kHandlers[i], 1)) ::_exit(90);
      }
      if (c.removed >= 0 && !SetConsoleCtrlHandler(kHandlers[c.removed], 0)) ::_exit(91);
      if (c.ignore_ctrl_c && !SetConsoleCtrlHandler(nullptr, 1)) ::_exit(92);
      // The signals go to the child itself. It then waits up to 1000 × 5 ms = 5 s for the expected
      // count, and a case that should be killed sleeps 2 s more so the signal can end it.
      for (const int signal_number : c.signals) ::kill(::getpid(), signal_number);
      // The handlers run on the layer's thread; a process that is to end ends meanwhile.
      for (int i = 0; i < 1000 && g_taken < c.taken; ++i) ::usleep(5000);
      ::usleep(c.killed_by != 0 ? 2000000 : 0);
      ::_exit(g_taken == c.taken ? 0 : 93);
    }
    ::close(ends[1]);
    std::string trace;
    char buffer[64];
    // Reads until end of file, which comes once the child has exited, since the parent closed its
    // own write end.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) trace.append(buffer, got);
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(trace, c.trace);
    if (c.killed_by != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.killed_by) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
}

TEST(ConsoleControlTest, TakingOutAHandlerThatIsNotListedFails) {
  // A lambda without captures converts to a function pointer; this one is never registered.
  const PHANDLER_ROUTINE never = [](DWORD) -> BOOL { return 1; };
  // Cleared first, so the error seen afterwards comes from this call.
  SetLastError(0);
  EXPECT_FALSE(SetConsoleCtrlHandler(never, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace plat
