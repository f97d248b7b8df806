/*
 * Tests ProcessC::Wait and GetExitCode with real shell children. The cases cover a large capture
 * while thread messages reach the message filter, a callback that either ends the child or lets it
 * run, output still written by a grandchild after the child has exited, and descriptors left open
 * after capture, redirection and a failed start. The fixture gives each test a temporary machine
 * root and empties the thread's message queue afterwards, so a posted quit or user message cannot
 * reach the next test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/process/process.h"
#include "common/process/testing/process_test_util.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "platform/testing/process_test_util.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

using process_testing::Args;
using process_testing::RunCaptured;
using process_testing::RunResultT;
using process_testing::StringSinkC;

class ProcessWaitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing of a test may stay in the thread's queue.
    plat::MSG message{};
    while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    }
  }

  plat::testing::TempMachineRoot root_;
};

// What the message filter of the capture test saw.
std::atomic<int> g_user_messages{0};

// Counts only the test's own user message; the third one posts a quit with code 9, which the test
// expects to find still queued after Wait returns.
void CountAndQuit(const plat::MSG* message) {
  if (message->message == plat::WM_USER + 7) {
    if (++g_user_messages == 3) plat::PostQuitMessage(9);
  }
}

TEST_F(ProcessWaitTest, FiveMebibytesAreCapturedWholeWhileMessagesAreHandled) {
  const std::string source = root_.path() + "/source.bin";
  {
    std::ofstream out(source, std::ios::binary);
    std::uint32_t x = 12345;
    for (int i = 0; i < 5 * 1024 * 1024; ++i) {
      // A linear congruential sequence gives 5 MiB of varied bytes (bits 16 to 23 of each state),
      // so a lost, doubled or reordered block of the capture shows up in cmp.
      x = x * 1103515245u + 12345u;
      out.put(static_cast<char>(x >> 16));
    }
  }
  g_user_messages = 0;
  const plat::DWORD me = plat::GetCurrentThreadId();
  // This is the first of the three counted messages; the poster thread adds two more, 100 ms
  // apart, so the third arrives while the child is still in its half-second sleep.
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER + 7, 0, 0));  // makes the queue
  std::thread poster([me] {
    for (int i = 0; i < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      plat::PostThreadMessageA(me, plat::WM_USER + 7, 0, 0);
    }
  });
  ProcessC process;
  process.SetMessageFilter(&CountAndQuit);
  // The child writes slowly at first, so that the messages come during the wait.
  RunResultT run =
      RunCaptured(&process, {"sh", "-c", "sleep 0.5; cat '" + source + "'; echo done >&2"});
  // Joined before the checks so that all three posts have been made when the count is read.
  poster.join();
  EXPECT_EQ(run.start, 0u);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.err, "done\n");
  EXPECT_EQ(g_user_messages.load(), 3);
  const std::string copy = root_.path() + "/copy.bin";
  std::ofstream(copy, std::ios::binary) << run.out;
  auto cmp = plat::testing::RunProgram({"cmp", source, copy}, "");
  ASSERT_TRUE(cmp.has_value());
  // cmp exits 0 only for byte-identical files; its output explains a mismatch.
  EXPECT_EQ(cmp->exit_code, 0) << cmp->out;
  EXPECT_EQ(run.out.size(), 5u * 1024 * 1024);
  // The quit the filter asked for during the wait is still there for the caller's own loop.
  plat::MSG message{};
  ASSERT_TRUE(plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE));
  EXPECT_EQ(message.message, plat::WM_QUIT);
  EXPECT_EQ(message.wParam, 9u);
}

struct CallbackLog {
  int calls = 0;
  bool answer = true;
  std::uint32_t status_while_running = 0;
  // Starts at 77 so the test can see that GetExitCode sets the code to 0 even when it reports the
  // child as still running.
  std::uint32_t code_while_running = 77;
};

bool RecordCall(ProcessC* process, void* context) {
  auto* log = static_cast<CallbackLog*>(context);
  ++log->calls;
  log->status_while_running = process->GetExitCode(&log->code_while_running);
  return log->answer;
}

TEST_F(ProcessWaitTest, ACallbackThatAnswersFalseEndsTheChildWithOne) {
  const struct {
    bool answer;
    const char* script;
    std::uint32_t code;
    int least_calls;
  } cases[] = {
      {false, "exec sleep 30", 1, 1},
      {true, "sleep 1; exit 5", 5, 4},
  };
  for (const auto& c : cases) {
    ProcessC process;
    process.SetArguments(Args({"sh", "-c", c.script}));
    ASSERT_EQ(process.Start(false), 0u);
    CallbackLog log;
    log.answer = c.answer;
    // The code tells an ended child (1) from one that ran out its sleep (0).
    EXPECT_EQ(process.Wait(&RecordCall, &log, 100), 0u);
    EXPECT_GE(log.calls, c.least_calls);
    EXPECT_EQ(log.status_while_running, kProcessStillRunning);
    EXPECT_EQ(log.code_while_running, 0u);
    std::uint32_t code = 0;
    EXPECT_EQ(process.GetExitCode(&code), 0u);
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(ProcessWaitTest, OutputIsDrainedUntilTheLastWriterIsGone) {
  // The child ends at once; its own child keeps the write end and writes a second later.
  ProcessC process;
  // Wait returns only after draining, and draining reads until the background subshell closes the
  // inherited write end, so "late" is captured although the shell has already exited with 3.
  RunResultT run = RunCaptured(&process, {"sh", "-c", "echo first; (sleep 1; echo late) & exit 3"});
  EXPECT_EQ(run.exit_code, 3u);
  EXPECT_EQ(run.out, "first\nlate\n");
}

TEST_F(ProcessWaitTest, NoHandleIsLeftOpen) {
  // Compares the process's open descriptors before and after a scope holding a file redirection, a
  // capture pipe, and a capture prepared for a start that fails.
  const std::set<int> before = plat::testing::OpenDescriptors();
  {
    ProcessC process;
    FileNameC output(StringC::FromText("C:\\out.txt", "ascii"));
    ASSERT_EQ(process.std_err.RedirectToFile(&output), 0u);
    StringSinkC sink;
    ASSERT_EQ(process.std_out.CaptureTo(&sink), 0u);
    process.SetArguments(Args({"sh", "-c", "echo x; echo y >&2"}));
    ASSERT_EQ(process.Start(false), 0u);
    EXPECT_EQ(process.Wait(nullptr, nullptr, 0), 0u);
    // Only standard output is captured; standard error went to the file, so the sink holds just
    // the first echo.
    EXPECT_EQ(sink.bytes, "x\n");
    ProcessC failed;
    ASSERT_EQ(failed.std_out.CaptureTo(&sink), 0u);
    failed.SetArguments(Args({"no_such_program_of_the_tests"}));
    EXPECT_EQ(failed.Start(false), 0x80070002u);
  }
  EXPECT_EQ(plat::testing::OpenDescriptors(), before);
}

}  // namespace
