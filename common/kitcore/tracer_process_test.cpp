/*
 * Tests TracerC, the tracer built on TraceControllerC, and the process-wide tracer returned by
 * ProcessTracerObject and GetProcessTracer. The fixture adds a TraceRecorderC after the file
 * consumer that the constructor registers as consumer 0, so the recorder owns bit 1 (value 2). The
 * tests cover line dispatch, the shared indent depth, removal of failing consumers, atomic
 * counters and timers, and Initialize with control files. They also check that many threads' lines
 * reach the trace file whole, how names derive from the module path, and a child program that
 * reads the control file beside it.
 */
#include "common/kitcore/tracer_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/kitcore/testing/tracer_test_util.h"
#include "platform/env.h"
#include "platform/sysinfo.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

using tracer_test::ReadFile;
using tracer_test::SplitLines;
using tracer_test::WriteFile;

// A tracer with a recording consumer registered (as consumer 1, after the trace file).
class TracerTest : public ::testing::Test {
 protected:
  // Consumer 0 is the trace file from TracerC's constructor, so this recorder gets bit 1.
  void SetUp() override { ASSERT_EQ(tracer_.AddConsumer(&consumer_, nullptr, 9), 0u); }
  // Removal frees the bit so that no recorder stays registered once the test ends.
  void TearDown() override { tracer_.RemoveConsumer(&consumer_); }

  TracerC tracer_;
  TraceRecorderC consumer_;
};

TEST_F(TracerTest, WriteReachesTheConsumersOfEnabledChannelsOnly) {
  ASSERT_EQ(tracer_.EnableChannel(&consumer_, "Communication"), 0u);
  TraceValuesT* handle = nullptr;
  // Communication/Pipe is created on this first write and inherits the enable from Communication;
  // Write stores the resolved channel into handle for later calls.
  EXPECT_TRUE(tracer_.Write("Communication/Pipe", &handle, "pipe %s %d",
                            ArgListC().AddTextArg("open").AddInt32Arg(3)));
  ASSERT_NE(handle, nullptr);  // resolved and stored back
  TraceValuesT* other = nullptr;
  EXPECT_FALSE(tracer_.Write("Configuring", &other, "not enabled", NoArgs));
  // A null handle pointer returns false at once, before any lookup or lock.
  EXPECT_FALSE(tracer_.Write("Communication/Pipe", nullptr, "no handle pointer", NoArgs));
  ASSERT_EQ(consumer_.Entries().size(), 1u);
  EXPECT_EQ(consumer_.Entries()[0].channel, "Communication/Pipe");
  EXPECT_EQ(consumer_.Entries()[0].text, "pipe open 3");
  EXPECT_EQ(tracer_.IsEnabled("Communication/Pipe", &handle), 2u);  // consumer 1's bit
  EXPECT_EQ(tracer_.IsEnabled("Configuring", nullptr), 0u);
}

// The variadic Write checks IsEnabled first and builds an ArgListC from the format and the C
// arguments only for a line some consumer takes, then passes it to the ArgListC overload.
TEST_F(TracerTest, TheFirstInterfaceBuildsTheArgumentsFromTheFormat) {
  ASSERT_EQ(tracer_.EnableChannel(&consumer_, "V1"), 0u);
  TracerV1I* v1 = &tracer_;
  TraceValuesT* handle = nullptr;
  EXPECT_TRUE(v1->Write("V1", &handle, "%s has %d items, %ld bytes", "list", 4, 123456789012L));
  TraceValuesT* other = nullptr;
  EXPECT_FALSE(v1->Write("Other", &other, "%s", "not enabled"));
  EXPECT_EQ(consumer_.Lines(), (std::vector<std::string>{"list has 4 items, 123456789012 bytes"}));
}

// Enter raises the depth only when the channel is enabled, and Leave always lowers it, so each
// Leave must pair with an Enter that returned true. The line written after two Enters carries
// indent 2.
TEST_F(TracerTest, EnterRaisesTheIndentOnlyForEnabledChannels) {
  ASSERT_EQ(tracer_.EnableChannel(&consumer_, "On"), 0u);
  TraceValuesT* on = nullptr;
  TraceValuesT* off = nullptr;
  EXPECT_FALSE(tracer_.Enter("Off", &off));
  EXPECT_EQ(tracer_.IndentDepth(), 0);
  ASSERT_TRUE(tracer_.Enter("On", &on));
  ASSERT_TRUE(tracer_.Enter("On", &on));
  tracer_.Write("On", &on, "nested", NoArgs);
  tracer_.Leave();
  tracer_.Write("On", &on, "once", NoArgs);
  tracer_.Leave();
  const auto lines = consumer_.Entries();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].indent, 2);
  EXPECT_EQ(lines[1].indent, 1);
  EXPECT_EQ(tracer_.IndentDepth(), 0);
}

// The depth is a single atomic for all threads, changed by fetch_add and fetch_sub. Each thread's
// 20000 Enter/Leave pairs net zero, and each thread's final unmatched Enter adds one, giving
// kThreads.
TEST_F(TracerTest, TheIndentDepthIsChangedSafelyByManyThreads) {
  ASSERT_EQ(tracer_.EnableChannel(&consumer_, "Deep"), 0u);
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      TraceValuesT* handle = nullptr;
      for (int i = 0; i < kRounds; ++i) {
        if (tracer_.Enter("Deep", &handle)) tracer_.Leave();
      }
      tracer_.Enter("Deep", &handle);  // one each, left entered
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(tracer_.IndentDepth(), kThreads);
}

// The failing recorder receives "first" and is then unregistered, so its level reads -1. Write
// still returns true because consumer_ took the line.
TEST_F(TracerTest, AConsumerWhoseWriteFailsIsRemoved) {
  TraceRecorderC failing;
  failing.SetFailing(true);
  ASSERT_EQ(tracer_.AddConsumer(&failing, nullptr, 9), 0u);  // consumer 2
  ASSERT_EQ(tracer_.EnableChannel(&failing, "X"), 0u);
  ASSERT_EQ(tracer_.EnableChannel(&consumer_, "X"), 0u);
  TraceValuesT* handle = nullptr;
  EXPECT_TRUE(tracer_.Write("X", &handle, "first", NoArgs));
  EXPECT_TRUE(tracer_.Write("X", &handle, "second", NoArgs));
  EXPECT_EQ(failing.Lines(), (std::vector<std::string>{"first"}));
  EXPECT_EQ(consumer_.Lines(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(tracer_.ConsumerLevel(&failing), -1);
  // Its bit goes to the next consumer.
  TraceRecorderC next;
  // The freed bit 2 (value 4) goes to next, so X reads consumer_'s 2 plus 4 = 6; the file
  // consumer's bit 0 was never enabled on X.
  ASSERT_EQ(tracer_.AddConsumer(&next, nullptr, 9), 0u);
  ASSERT_EQ(tracer_.EnableChannel(&next, "X"), 0u);
  EXPECT_EQ(tracer_.IsEnabled("X", &handle), 6u);
  tracer_.RemoveConsumer(&next);
}

TEST_F(TracerTest, CountersChangeAtomicallyAndTellTheConsumers) {
  TraceValuesT* handle = nullptr;
  // 5 - 2 leaves 3, and each change notifies the consumers once, under the lock.
  tracer_.AddToCounter("Count", &handle, 5);
  tracer_.SubtractFromCounter("Count", &handle, 2);
  EXPECT_EQ(consumer_.CounterChanges(), (std::vector<std::string>{"Count", "Count"}));
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      TraceValuesT* own = nullptr;
      for (int i = 0; i < 1000; ++i) tracer_.AddToCounter("Count", &own, 1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Concurrent additions go through the atomic fetch_add, so the 8 × 1000 increments all land on
  // top of the 3. The timer total is still 0 because no timer ran on this channel.
  std::int32_t counter = 0;
  std::int64_t total = -1;
  std::int64_t frequency = 0;
  EXPECT_TRUE(tracer_.GetCounterValues("Count", &handle, &counter, &total, &frequency));
  EXPECT_EQ(counter, 3 + kThreads * 1000);
  EXPECT_EQ(total, 0);
  EXPECT_GT(frequency, 0);
  EXPECT_TRUE(tracer_.GetCounterValues("Count", &handle, nullptr, nullptr, nullptr));
  // The smallest int32 can be subtracted without overflow.
  tracer_.SubtractFromCounter("Min", nullptr, INT32_MIN);
  EXPECT_TRUE(tracer_.GetCounterValues("Min", nullptr, &counter, nullptr, nullptr));
  EXPECT_EQ(counter, INT32_MIN);
}

// StopTimer returns at once for a null or unresolved handle and never resolves one itself. A
// channel looked up but never started yields 0 from the exchange and adds nothing, and it sends no
// notification.
TEST_F(TracerTest, TimersAddTheTimeBetweenStartAndStop) {
  TraceValuesT* never_resolved = nullptr;
  tracer_.StopTimer("T", &never_resolved);
  EXPECT_EQ(never_resolved, nullptr);
  tracer_.StopTimer("T", nullptr);
  TraceValuesT* handle = nullptr;
  ASSERT_EQ(tracer_.LookupChannel("T", &handle), 0u);
  tracer_.StopTimer("T", &handle);  // before StartTimer: nothing
  EXPECT_EQ(handle->timer_total.load(), 0);
  EXPECT_TRUE(consumer_.CounterChanges().empty());

  ASSERT_TRUE(tracer_.StartTimer("T", &handle));
  plat::Sleep(2);
  tracer_.StopTimer("T", &handle);
  const std::int64_t total = handle->timer_total.load();
  std::int64_t frequency = 0;
  tracer_.GetTimeFrequency(&frequency);
  // Two milliseconds at the clock's frequency is frequency * 2 / 1000 ticks, the least total the
  // sleep allows.
  EXPECT_GE(total, frequency * 2 / 1000);
  EXPECT_EQ(handle->timer_start.load(), 0);
  tracer_.StopTimer("T", &handle);  // stopped: nothing more
  EXPECT_EQ(handle->timer_total.load(), total);
  EXPECT_EQ(consumer_.CounterChanges(), (std::vector<std::string>{"T"}));
}

TEST_F(TracerTest, InitializeLoadsAControlFileAndKeepsTheNames) {
  const std::string directory = plat::testing::MakeTempDirectory("tracer");
  const std::string control = directory + "/agent.trace";
  // Initialize hands this file to the default consumer and, when it loads, sets that consumer's
  // level to max_detail.
  WriteFile(control,
            "# channels for the test\n"
            "+Configuring\n"
            "-Configuring/Registry/Keys\n"
            "*Pipe\n"
            "max_detail = 2\n");
  EXPECT_EQ(tracer_.Initialize("agent", ("Z:" + control).c_str(), "extra"), 0);
  const char* name = nullptr;
  tracer_.GetProgramName(&name);
  EXPECT_STREQ(name, "agent");
  tracer_.GetExtraName(&name);
  EXPECT_STREQ(name, "extra");
  std::int32_t process_id = 0;
  tracer_.GetProcessId(&process_id);
  EXPECT_EQ(static_cast<plat::DWORD>(process_id), plat::GetCurrentProcessId());
  TraceConsumerI* file = tracer_.FileConsumer();
  EXPECT_EQ(tracer_.ConsumerLevel(file), 2);
  EXPECT_EQ(tracer_.IsEnabled("Configuring/Registry", nullptr) & 1u, 1u);
  // At level 2, Configuring/Registry costs 2 - 1 - 1 = 0 and stays on, while Get would reach -1
  // and is dropped.
  EXPECT_EQ(tracer_.IsEnabled("Configuring/Registry/Get", nullptr) & 1u, 0u);  // level 2
  EXPECT_EQ(tracer_.IsEnabled("Configuring/Registry/Keys", nullptr) & 1u, 0u);
  // The *Pipe line enables Communication/Pipe, a channel that no + line names.
  EXPECT_EQ(tracer_.IsEnabled("Communication/Pipe", nullptr) & 1u, 1u);

  // A later Initialize keeps the names it is not given, and a missing file changes nothing.
  EXPECT_EQ(tracer_.Initialize(nullptr, ("Z:" + directory + "/missing.trace").c_str(), nullptr), 0);
  tracer_.GetProgramName(&name);
  EXPECT_STREQ(name, "agent");
  EXPECT_EQ(tracer_.ConsumerLevel(file), 2);
  EXPECT_EQ(tracer_.IsEnabled("Configuring/Registry", nullptr) & 1u, 1u);
  plat::testing::RemoveTree(directory);
}

TEST_F(TracerTest, AControlFileSendsTheChannelsItNamesToTheTraceFile) {
  const std::string directory = plat::testing::MakeTempDirectory("tracer");
  const std::string control = directory + "/agent.trace";
  const std::string trace = directory + "/agent.trc";
  // filename sends the file consumer's output to the test's directory, and with show_class each
  // line starts with the channel text in parentheses, detail prefix included.
  WriteFile(control, "+Configuring\n-Configuring/Registry/Keys\n*Pipe\nfilename = Z:" + trace +
                         "\nshow_class = yes\n");
  ASSERT_EQ(tracer_.Initialize("agent", ("Z:" + control).c_str(), nullptr), 0);
  const struct {
    const char* channel;
    bool written;
  } cases[] = {
      {"Configuring/Registry/Get", true},  {"Configuring/Registry/Keys/Open", false},
      {"Communication/Pipe", true},        {"Communication/Socket", false},
      {"0,Configuring/Preferences", true},
  };
  for (const auto& c : cases) {
    TraceValuesT* handle = nullptr;
    EXPECT_EQ(tracer_.Write(c.channel, &handle, "%s", MakeTextArgList(c.channel)), c.written)
        << c.channel;
  }
  // Switching back to the default name closes the test's file, so it can be read whole.
  tracer_.FileConsumer()->SetFileName(kDefaultTraceFilePattern);  // closes the file
  EXPECT_EQ(SplitLines(ReadFile(trace)),
            (std::vector<std::string>{
                "(Configuring/Registry/Get): Configuring/Registry/Get",
                "(Communication/Pipe): Communication/Pipe",
                "(0,Configuring/Preferences): 0,Configuring/Preferences",
            }));
  plat::testing::RemoveTree(directory);
}

// TracerC::Write holds the lock across dispatch, so concurrent lines must not interleave. Each
// thread's padding has its own length and letter, so a torn or mixed line fails the parse or the
// padding check, and the per-worker counters catch lost or reordered lines.
TEST_F(TracerTest, LinesOfManyThreadsReachTheFileWholeAndNoneIsLost) {
  const std::string directory = plat::testing::MakeTempDirectory("tracer");
  const std::string trace = directory + "/threads.trc";
  TraceConsumerFileC* file = tracer_.FileConsumer();
  file->SetFileName(("Z:" + trace).c_str());
  file->SetShowThreads(1);
  file->SetFlushFrequency(16);
  ASSERT_EQ(tracer_.EnableChannel(file, "Threads"), 0u);
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      TraceValuesT* handle = nullptr;
      const std::string padding(40 + t * 7, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        tracer_.Write("Threads/Worker", &handle, "worker %d line %d %s",
                      ArgListC().AddInt32Arg(t).AddInt32Arg(i).AddTextArg(padding.c_str()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  file->SetFileName(kDefaultTraceFilePattern);
  const std::vector<std::string> lines = SplitLines(ReadFile(trace));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int thread_id = 0, worker = -1, number = -1;
    char rest[512] = {};
    // The buffer holds 512 characters, so %511s leaves room for the terminator; the longest
    // padding is 40 + 7 × 7 = 89.
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d: worker %d line %d %511s", &thread_id, &worker,
                          &number, rest),
              4)
        << line;
    ASSERT_GE(worker, 0);
    ASSERT_LT(worker, kThreads);
    // Each thread's lines arrive in its own order, whole.
    EXPECT_EQ(number, next[worker]++) << line;
    EXPECT_EQ(std::string(rest), std::string(40 + worker * 7, static_cast<char>('a' + worker)));
  }
  plat::testing::RemoveTree(directory);
}

// ---- The process tracer ------------------------------------------------------------------------

TEST(TracerTimerTest, ATimerStartedAtTheClocksFirstReadingRuns) {
  // Off the NT family the clock counts from its first reading, which is 0: the timer must still
  // run, though a start of 0 means "stopped".
  plat::testing::TempMachineRoot root;
  // The clock's first reading is 0, and TimerStartOf turns a start of 0 into 1, so the handle
  // shows a running timer.
  root.WriteMachineConf("os_version = 4.10\nos_build = 1998\nos_platform = 1\n");
  TracerC tracer;
  ASSERT_FALSE(tracer.UsesPerformanceCounter());
  TraceValuesT* handle = nullptr;
  ASSERT_TRUE(tracer.StartTimer("T", &handle));
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(handle->timer_start.load(), 0);
  plat::Sleep(3);
  tracer.StopTimer("T", &handle);
  EXPECT_GE(handle->timer_total.load(), 2000);  // microseconds, at millisecond resolution
  EXPECT_EQ(handle->timer_start.load(), 0);
}

// Traces: the ".exe" check ignores case, so AGENT.EXE becomes AGENT and its last three characters
// become "trace". A path with no extension keeps its name, and "trace" is appended directly,
// giving "reboottrace". A bare file name needs no separator.
TEST(ProcessTracerTest, ProgramAndControlFileNamesComeFromTheModulePath) {
  const struct {
    const char* module;
    const char* program;
    const char* control;
  } cases[] = {
      {"C:\\Program\\agent.exe", "agent", "C:\\Program\\agent.trace"},
      {"C:\\Program\\AGENT.EXE", "AGENT", "C:\\Program\\AGENT.trace"},
      {"Z:\\opt\\suite\\reboot", "reboot", "Z:\\opt\\suite\\reboottrace"},
      {"agentsvc.exe", "agentsvc", "agentsvc.trace"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TraceProgramNameOf(c.module), c.program) << c.module;
    EXPECT_EQ(TraceControlFileOf(c.module), c.control) << c.module;
  }
}

// Version 1 gets the TracerV1I view and every other version the TracerI view; the two base
// pointers differ, so each is compared through its own static_cast.
TEST(ProcessTracerTest, TheGetterGivesBothViewsOfTheOneTracer) {
  TracerC* tracer = ProcessTracerObject();
  ASSERT_NE(tracer, nullptr);
  EXPECT_EQ(GetProcessTracer(2), static_cast<void*>(static_cast<TracerI*>(tracer)));
  EXPECT_EQ(GetProcessTracer(7), static_cast<void*>(static_cast<TracerI*>(tracer)));
  EXPECT_EQ(GetProcessTracer(1), static_cast<void*>(static_cast<TracerV1I*>(tracer)));
  EXPECT_EQ(ProcessTracer(), static_cast<TracerI*>(tracer));
  // The start-up stored the program's name.
  const char* name = nullptr;
  tracer->GetProgramName(&name);
  // The name comes from this test program's module file name with the extension removed.
  EXPECT_STREQ(name, "kitcore_test");
}

// The process tracer is shared by every test in the program, so this test removes its consumer
// again; its bit leaving makes the channel read disabled.
TEST(ProcessTracerTest, AChannelObjectKeepsItsHandle) {
  static TraceChannelC channel("Tests/ChannelObject");
  TraceRecorderC consumer;
  TracerC* tracer = ProcessTracerObject();
  ASSERT_EQ(tracer->AddConsumer(&consumer, nullptr, 9), 0u);
  EXPECT_FALSE(channel.IsEnabled());
  EXPECT_FALSE(channel.Write("not yet", NoArgs));
  ASSERT_EQ(tracer->EnableChannel(&consumer, "Tests"), 0u);
  EXPECT_TRUE(channel.IsEnabled());
  EXPECT_TRUE(channel.Write("%d lines", MakeInt32ArgList(1)));
  tracer->RemoveConsumer(&consumer);
  EXPECT_FALSE(channel.IsEnabled());
  EXPECT_EQ(consumer.Lines(), (std::vector<std::string>{"1 lines"}));
}

TEST(ProcessTracerTest, AProgramReadsTheControlFileBesideIt) {
  plat::testing::TempMachineRoot root;
  const std::string directory = plat::testing::MakeTempDirectory("probe");
  const std::string program = directory + "/tracer_probe";
  // The control file is named after the copied program, as TraceControlFileOf derives it from the
  // module path, so the child picks it up at start-up.
  std::filesystem::copy_file(VELDRANE_TRACER_PROBE, program);
  const std::string trace = directory + "/probe.trc";
  WriteFile(directory + "/tracer_probe.trace",
            "+Probe\n-Probe/Quiet\n+Error/Report\nfilename = Z:" + trace + "\nshow_class = 1\n");
  // Points the child at the temporary machine root; the variable is cleared once the child has
  // run.
  ASSERT_TRUE(plat::SetEnvironmentVariableA("VELDRANE_ROOT", root.path().c_str()));
  const auto result = plat::testing::RunProgram({program, "Probe/Loud", "Probe/Quiet", "Other"});
  plat::SetEnvironmentVariableA("VELDRANE_ROOT", nullptr);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 0) << result->err;
  // Probe/Loud inherits Probe, Probe/Quiet is explicitly off and Other is never enabled. The
  // static channel object and the reported error add one line each, the error line falling under
  // the enabled Error/Report.
  EXPECT_EQ(SplitLines(ReadFile(trace)),
            (std::vector<std::string>{
                "(Probe/Loud): line on Probe/Loud",
                "(Probe/Static): static channel object",
                "(0,Error/Report/Warning/21/4): Warning Report (s21m4): no child",
            }));
  plat::testing::RemoveTree(directory);
}

}  // namespace
