/*
 * Tests the trace file consumer end to end: control variables and control files, line prefixes,
 * flushing, counter and timer lines, the file name pattern, how the file is opened, and the date
 * and time text. Most tests use a fixture whose tracer's file consumer writes into a fresh
 * temporary directory, which it is given as a Windows path under Z:, and then read back what
 * reached the file through the matching Linux path. Writing a line opens the file, and setting the
 * default pattern closes it, which is how tests make sure every buffered line reaches the file
 * before they read it.
 */
#include "common/kitcore/trace_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/kitcore/testing/tracer_test_util.h"
#include "common/kitcore/trace_file_time.h"
#include "common/kitcore/tracer_process.h"
#include "common/kitcore_api/locale.h"
#include "platform/locale.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::Utf8;
using ::testing::MatchesRegex;

using tracer_test::ReadFile;
using tracer_test::SplitLines;
using tracer_test::WriteFile;

// A tracer whose trace file writes into a private temporary directory.
class TraceFileTest : public ::testing::Test {
 protected:
  // Each test gets its own directory and starts with "out.trc" as the pattern, which has no codes,
  // so Path gives the exact file written.
  void SetUp() override {
    directory_ = plat::testing::MakeTempDirectory("tracefile");
    file_ = tracer_.FileConsumer();
    UseFile("out.trc");
  }
  // The file must be closed before the tree is removed; the default pattern is set so the consumer
  // points nowhere inside the directory.
  void TearDown() override {
    file_->SetFileName(kDefaultTraceFilePattern);  // closes the file
    plat::testing::RemoveTree(directory_);
  }

  // The Linux path of a name in the directory, and the Windows path the consumer is given.
  std::string Path(const std::string& name) const { return directory_ + "/" + name; }
  // The consumer takes Windows paths; the tests rely on drive Z: naming the Linux root, so the
  // file written is the one Path names.
  static std::string Windows(const std::string& linux_path) { return "Z:" + linux_path; }
  // The pattern and the remembered Linux path change together, so Content always reads the file
  // the consumer is using.
  void UseFile(const std::string& name) {
    file_->SetFileName(Windows(Path(name)).c_str());
    name_ = Path(name);
  }
  // Writes straight to the consumer, bypassing the tracer's channel checks, so no channel needs to
  // be enabled first.
  std::uint32_t Line(const char* text, std::int32_t indent = 0,
                     const char* channel = "Test/Channel") {
    return file_->WriteTraceLine(channel, indent, "%s", MakeTextArgList(text));
  }
  std::string Content() const { return ReadFile(name_); }
  std::vector<std::string> Lines() const { return SplitLines(Content()); }

  TracerC tracer_;
  TraceConsumerFileC* file_ = nullptr;
  std::string directory_;
  std::string name_;
};

// ---- Control variables -------------------------------------------------------------------------

TEST_F(TraceFileTest, ControlVariablesReadTheirValuesByTheFirstCharacter) {
  // The cases run in order on one consumer and some rely on earlier ones: "-5" and "x" expect the
  // 8 set just before, and the empty flush_freq expects the 25.
  const struct {
    const char* name;
    const char* value;
    const char* flag;  // the flag to check, or null for a number
    int expected;
  } cases[] = {
      {"timestamp", "yes", "timestamp", 1},
      {"TimeStamp", "No", "timestamp", 0},
      {"timedeltas", "True", "timedeltas", 1},
      {"trace_timers", "t", "trace_timers", 1},
      {"trace_counters", "1", "trace_counters", 1},
      {"show_process", "7abc", "show_process", 1},
      {"show_threads", "Y", "show_threads", 1},
      {"show_class", "f", "show_class", 0},
      // Flags keep the low 8 bits of the number.
      {"show_class", "256", "show_class", 0},
      {"show_class", "257", "show_class", 1},
      {"flush_freq", "25", nullptr, 25},
      {"max_indent", "8", nullptr, 8},
      // Invalid values change nothing.
      {"max_indent", "-5", nullptr, 8},
      {"max_indent", "x", nullptr, 8},
      {"flush_freq", "", nullptr, 25},
      {"max_indent", "99999999999", nullptr, 2147483647},
  };
  // Every call returns 0, even for the invalid values; only the stored setting shows whether the
  // value took.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    EXPECT_EQ(file_->SetTraceControlVariable(c.name, c.value), 0u);
    if (c.flag != nullptr) {
      EXPECT_EQ(file_->Flag(c.flag), c.expected != 0);
    } else if (std::string(c.name) == "flush_freq") {
      EXPECT_EQ(file_->FlushFrequency(), c.expected);
    } else {
      EXPECT_EQ(file_->MaxIndent(), c.expected);
    }
  }
  // Unknown and null names are the only failures.
  EXPECT_EQ(file_->SetTraceControlVariable("no_such", "1"), kTraceNoSuchVariable);
  EXPECT_EQ(file_->SetTraceControlVariable(nullptr, "1"), kTraceNoSuchVariable);
  // max_detail is read back through GetMaxDetail, since there is no Flag or number accessor for
  // it.
  EXPECT_EQ(file_->SetTraceControlVariable("max_detail", "4"), 0u);
  std::int32_t detail = 0;
  file_->GetMaxDetail(&detail);
  EXPECT_EQ(detail, 4);
  // "filename" takes any text and only stores it; the file is not opened by this call.
  EXPECT_EQ(file_->SetTraceControlVariable("FILENAME", "-anything- %u"), 0u);
  EXPECT_EQ(file_->FileNamePattern(), "-anything- %u");
}

// timeofday turns timestamp on, but once timestamp is off the line gets no prefix at all, so
// timeofday alone stamps nothing.
TEST_F(TraceFileTest, TimeOfDayTurnsTheStampOnAndTimestampOffTurnsItOff) {
  EXPECT_EQ(file_->SetTraceControlVariable("timeofday", "yes"), 0u);
  EXPECT_TRUE(file_->Flag("timeofday"));
  EXPECT_TRUE(file_->Flag("timestamp"));
  EXPECT_EQ(file_->SetTraceControlVariable("timestamp", "no"), 0u);
  EXPECT_TRUE(file_->Flag("timeofday"));
  EXPECT_FALSE(file_->Flag("timestamp"));
  ASSERT_EQ(Line("plain"), 0u);
  EXPECT_EQ(Content(), "plain\r\n");
}

// ---- Lines -------------------------------------------------------------------------------------

TEST_F(TraceFileTest, WithoutPrefixALineIsTheIndentAndTheText) {
  // With the default max_indent of 16, indent 20 gives 20 % 16 = 4 spaces; with 0 no modulo is
  // taken, and a negative indent gives none.
  ASSERT_EQ(Line("first"), 0u);
  ASSERT_EQ(Line("twenty", 20), 0u);  // modulo 16
  file_->SetMaxIndent(0);
  ASSERT_EQ(Line("all", 20), 0u);
  ASSERT_EQ(Line("negative", -3), 0u);
  // Arguments go through the format like printf, "%d" with 7 here.
  ASSERT_EQ(file_->WriteTraceLine("C", 0, "caf\xe9 %d", MakeInt32ArgList(7)), 0u);
  EXPECT_EQ(Content(), "first\r\n    twenty\r\n" + std::string(20, ' ') +
                           "all\r\nnegative\r\ncaf\xc3\xa9 7\r\n");
}

// The first prefixed line sets the time origin, so it shows 0.0000 and a delta of +0.0000; indent
// 2 adds two spaces after ": ".
TEST_F(TraceFileTest, PrefixesShowTimeProcessThreadAndChannel) {
  tracer_.Initialize("test", nullptr, nullptr);  // stores the process id
  file_->SetTimestamp(1);
  file_->SetTimeDeltas(1);
  file_->SetShowProcess(1);
  file_->SetShowThreads(1);
  file_->SetShowClass(1);
  ASSERT_EQ(Line("one", 2, "3,Configuring/Registry/Get"), 0u);
  ASSERT_EQ(Line("two", 0, "Configuring"), 0u);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string ids = ", pid " + std::to_string(plat::GetCurrentProcessId()) + ", thread " +
                          std::to_string(plat::GetCurrentThreadId());
  EXPECT_THAT(lines[0], MatchesRegex("0\\.0000 \\(\\+0\\.0000\\)" + ids +
                                     " \\(3,Configuring/Registry/Get\\):   one"))
      << lines[0];
  EXPECT_THAT(lines[1], MatchesRegex("[0-9]+\\.[0-9]{4} \\(\\+[0-9]+\\.[0-9]{4}\\)" + ids +
                                     " \\(Configuring\\): two"))
      << lines[1];
}

// A controller whose clock reports no frequency.
class NoFrequencyControllerC : public TraceControllerC {
 public:
  // A frequency of zero, reported as success, is the case the consumer must handle without
  // dividing by it.
  std::uint32_t GetTimeFrequency(std::int64_t* ticks_per_second) override {
    *ticks_per_second = 0;
    return 0;
  }
};

// Uses its own controller rather than the fixture's tracer; with no frequency the time stamp and
// delta are left out and only the channel prefix remains.
TEST_F(TraceFileTest, WithoutAClockFrequencyLinesCarryNoTimes) {
  NoFrequencyControllerC controller;
  TraceConsumerFileC file(&controller);
  file.SetFileName(Windows(Path("nofrequency.trc")).c_str());
  file.SetTimestamp(1);
  file.SetTimeDeltas(1);
  file.SetShowClass(1);
  ASSERT_EQ(file.WriteTraceLine("Test/Channel", 0, "%s", MakeTextArgList("one")), 0u);
  ASSERT_EQ(file.WriteTraceLine("Test/Channel", 0, "%s", MakeTextArgList("two")), 0u);
  file.SetFileName(kDefaultTraceFilePattern);  // closes the file
  EXPECT_EQ(SplitLines(ReadFile(Path("nofrequency.trc"))),
            (std::vector<std::string>{"(Test/Channel): one", "(Test/Channel): two"}));
}

// All five flags are cleared before one is set, and each case writes a new file, so its only line
// shows that one prefix; show_process keeps its default of 0.
TEST_F(TraceFileTest, EachPrefixStandsAlone) {
  const struct {
    const char* variable;
    const char* pattern;
  } cases[] = {
      {"timestamp", "[0-9]+\\.[0-9]{4}: x"},
      {"timedeltas", "\\+[0-9]+\\.[0-9]{4}: x"},
      {"show_threads", "thread [0-9]+: x"},
      {"show_class", "\\(Test/Channel\\): x"},
      {"timeofday", "[0-9]{8}T[0-9]{6}\\.[0-9]{4}Z: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    for (const char* name :
         {"timeofday", "timestamp", "timedeltas", "show_threads", "show_class"}) {
      file_->SetTraceControlVariable(name, "0");
    }
    file_->SetTraceControlVariable(c.variable, "1");
    UseFile(std::string(c.variable) + ".trc");
    ASSERT_EQ(Line("x"), 0u);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], MatchesRegex(c.pattern)) << lines[0];
  }
}

// flush_freq 0 and 1 both flush after every line, seen here while the file is still open.
TEST_F(TraceFileTest, TheFlushFrequencyDecidesWhenLinesReachTheFile) {
  for (const char* frequency : {"0", "1"}) {
    file_->SetTraceControlVariable("flush_freq", frequency);
    UseFile(std::string("flush") + frequency + ".trc");
    ASSERT_EQ(Line("a"), 0u);
    EXPECT_EQ(Content(), "a\r\n") << frequency;  // flushed at once, the file still open
  }
  // With 3, the first two lines stay in the buffer and the third flushes all three.
  file_->SetFlushFrequency(3);
  UseFile("flush3.trc");
  ASSERT_EQ(Line("a"), 0u);
  ASSERT_EQ(Line("b"), 0u);
  EXPECT_EQ(Content(), "");
  ASSERT_EQ(Line("c"), 0u);
  EXPECT_EQ(Content(), "a\r\nb\r\nc\r\n");
}

// Counter 5 on "Count", and counter 2 with a timer total on "Timer"; the tracer's clock is checked
// to run at 10 MHz so the total's text is known.
TEST_F(TraceFileTest, CountersAndTimersBecomeLinesWhenAsked) {
  TraceValuesT values;
  values.counter = 5;
  ASSERT_EQ(tracer_.SetChannelValues("Count", values), 0u);
  values.counter = 2;
  values.timer_total = 12345678;  // 1.2345678 s at 10 MHz
  ASSERT_EQ(tracer_.SetChannelValues("Timer", values), 0u);
  std::int64_t frequency = 0;
  tracer_.GetTimeFrequency(&frequency);
  ASSERT_EQ(frequency, 10000000);

  file_->CounterChanged("Count", 0);  // neither flag: nothing
  file_->SetTraceCounters(1);
  file_->CounterChanged("Count", 1);
  // With only trace_counters on, the timer channel still writes nothing.
  file_->CounterChanged("Timer", 0);  // a timer line needs trace_timers
  file_->SetTraceTimers(1);
  file_->CounterChanged("Timer", 0);
  // The part below the second is in microseconds.
  EXPECT_EQ(Lines(), (std::vector<std::string>{" counter Count now 5",
                                               "timer Timer interval 2, total 1.234567"}));
}

// Six threads add 1 to one counter 200 times each through the tracer, each thread caching its own
// channel handle.
TEST_F(TraceFileTest, CounterLinesComeThroughTheTracerFromManyThreadsWhole) {
  file_->SetTraceCounters(1);
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      TraceValuesT* handle = nullptr;
      for (int i = 0; i < 200; ++i) tracer_.AddToCounter("Shared/Count", &handle, 1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Closing the file makes every buffered line reach it before it is read.
  file_->SetFileName(kDefaultTraceFilePattern);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * 200));
  // Every value from 1 to the end appears once: each line was made under the lock.
  std::vector<bool> seen(kThreads * 200 + 1, false);
  for (const std::string& line : lines) {
    int value = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "counter Shared/Count now %d", &value), 1) << line;
    ASSERT_GT(value, 0);
    ASSERT_LE(value, kThreads * 200);
    EXPECT_FALSE(seen[value]) << value;
    seen[value] = true;
  }
}

TEST_F(TraceFileTest, WordPatternsEnableChannelsWithThatPart) {
  // A null control file name gives the EINVAL status and changes nothing.
  ASSERT_EQ(file_->LoadControlFile(nullptr), TraceErrnoStatus(kInvalidArgumentErrno));
  WriteFile(Path("words.trace"), "*Pipe\n*/Lock\n");
  ASSERT_EQ(file_->LoadControlFile(Windows(Path("words.trace")).c_str()), 0u);
  EXPECT_EQ(file_->WordPatterns(), (std::vector<std::string>{"Pipe", "Lock"}));
  const struct {
    const char* channel;
    bool enabled;
  } cases[] = {
      {"Communication/Pipe", true}, {"2,Pipe", true},         {"Communication/Pipes", false},
      {"Lock/Holder", true},        {"Communication", false}, {"X/Pipe/Y", true},
  };
  for (const auto& c : cases) {
    // A word must match one whole part of the name: "Pipes" does not match "Pipe", and a "2,"
    // detail prefix is not part of the name.
    EXPECT_EQ((tracer_.IsEnabled(c.channel, nullptr) & 1u) != 0, c.enabled) << c.channel;
  }
}

// One file covers comments, blank lines, CR LF endings, "+" and bare channels, "-" with and
// without a space, a spaced variable, an unknown variable, a detail prefix and a line longer than
// 255 characters.
TEST_F(TraceFileTest, TheControlFileSkipsCommentsAndBlanksAndReadsLongLinesInPieces) {
  const std::string long_channel(300, 'L');
  WriteFile(Path("c.trace"),
            "# a comment\n"
            "   \t\n"
            "  +Spaced   # with a comment\r\n"
            "Bare/Channel\n"
            "- Off\n"
            "-Spaced/Child\n"
            "  max_indent  =   4  \n"
            "unknown = 3\n"
            "3,Detailed\n" +
                long_channel + "\n");
  ASSERT_EQ(file_->LoadControlFile(Windows(Path("c.trace")).c_str()), 0u);
  EXPECT_EQ(file_->MaxIndent(), 4);
  EXPECT_NE(tracer_.IsEnabled("Spaced", nullptr) & 1u, 0u);
  // Disabling "Spaced/Child" leaves its parent "Spaced" enabled.
  EXPECT_EQ(tracer_.IsEnabled("Spaced/Child", nullptr) & 1u, 0u);
  EXPECT_NE(tracer_.IsEnabled("Bare/Channel", nullptr) & 1u, 0u);
  TraceValuesT* detailed = nullptr;
  ASSERT_EQ(tracer_.LookupChannel("Detailed", &detailed), 0u);
  EXPECT_EQ(detailed->detail, 3);
  // The 300-character line was read as a piece of 255 and one of 45.
  EXPECT_NE(tracer_.IsEnabled(std::string(255, 'L').c_str(), nullptr) & 1u, 0u);
  EXPECT_NE(tracer_.IsEnabled(std::string(45, 'L').c_str(), nullptr) & 1u, 0u);
  // "- Off" names the channel " Off".
  TraceValuesT* off = nullptr;
  ASSERT_EQ(tracer_.LookupChannel(" Off", &off), 0u);
  // The disable is kept as an explicit setting of the " Off" channel.
  EXPECT_EQ(off->explicit_bits & 1u, 1u);
}

TEST_F(TraceFileTest, AMissingControlFileReportsTheRunTimesError) {
  // The run time's ENOENT, 2, in the low bits of the status.
  EXPECT_EQ(file_->LoadControlFile(Windows(Path("missing.trace")).c_str()), 0xE0000002u);
}

// ---- The file name -----------------------------------------------------------------------------

TEST(TraceFilePatternTest, CodesExpandPerAttempt) {
  // Process 2345, local date 2026-01-10, time 10:15:02 for every case.
  const struct {
    const char* pattern;
    unsigned attempt;
    const char* name;
    bool unique;
  } cases[] = {
      {"/tmp/%p%t.trc", 0, "/tmp/2345101502.trc", false},
      {"/tmp/%p%t.trc", 3, "/tmp/2345101502.trc", false},
      {"C:\\logs\\%d-%t.trc", 0, "C:\\logs\\20260110-101502.trc", false},
      {"trace%u.log", 0, "trace.log", true},
      {"trace%u.log", 2, "trace2.log", true},
      {"trace%_u.log", 0, "trace.log", true},
      {"trace%_u.log", 1, "trace_1.log", true},
      {"a%_pb", 0, "a2345b", false},
      {"a%_pb", 1, "a_2345b", false},
      {"100%%x%", 0, "100%x", false},
  };
  for (const auto& c : cases) {
    bool unique = !c.unique;
    EXPECT_EQ(ExpandTraceFilePattern(c.pattern, c.attempt, 2345, 2026, 1, 10, 10, 15, 2, &unique),
              c.name)
        << c.pattern << " " << c.attempt;
    EXPECT_EQ(unique, c.unique) << c.pattern;
  }
  bool unique = false;
  // 259 characters plus the NUL just fit a path of 260.
  EXPECT_EQ(ExpandTraceFilePattern(std::string(259, 'x'), 0, 1, 2026, 1, 1, 0, 0, 0, &unique),
            std::string(259, 'x'));
  // 250 characters plus the ten digits of the process id make 260, which no longer fits, so the
  // name is empty.
  EXPECT_EQ(ExpandTraceFilePattern(std::string(250, 'x') + "%p", 0, 1234567890, 2026, 1, 1, 0, 0, 0,
                                   &unique),
            "");
}

// "trace.log" exists, so attempt 0 is refused by the new-file rule and attempt 1 writes
// "trace_1.log"; the older file keeps its text.
TEST_F(TraceFileTest, AUniqueNameSkipsFilesThatExist) {
  WriteFile(Path("trace.log"), "older run\n");
  file_->SetFileName(Windows(Path("trace%_u.log")).c_str());
  ASSERT_EQ(Line("new"), 0u);
  // The open name is kept in the Windows form the pattern gave.
  EXPECT_EQ(file_->OpenFileName(), Windows(Path("trace_1.log")));
  EXPECT_EQ(ReadFile(Path("trace_1.log")), "new\r\n");
  EXPECT_EQ(ReadFile(Path("trace.log")), "older run\n");
}

TEST_F(TraceFileTest, AnExistingFileOfTheUserIsAppendedTo) {
  WriteFile(Path("out.trc"), "earlier\r\n");
  ASSERT_EQ(Line("later"), 0u);
  EXPECT_EQ(Content(), "earlier\r\nlater\r\n");
}

// Only the owner's read and write bits are set on a new file.
TEST_F(TraceFileTest, ANewFileIsForTheUserOnly) {
  ASSERT_EQ(Line("x"), 0u);
  EXPECT_EQ(std::filesystem::status(Path("out.trc")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A link at the file's name is refused even though it points at the user's own file.
TEST_F(TraceFileTest, APlantedLinkIsNeverFollowed) {
  const std::string victim = Path("victim.txt");
  WriteFile(victim, "precious");
  std::filesystem::create_symlink(victim, Path("out.trc"));
  // EACCES: the attempt is refused, and the tracer would drop the consumer.
  EXPECT_EQ(Line("overwrite?"), 0xE000000Du);
  EXPECT_EQ(ReadFile(victim), "precious");
  // A unique name moves on to a new file instead.
  file_->SetFileName(Windows(Path("out%_u.trc")).c_str());
  ASSERT_EQ(Line("safe"), 0u);
  EXPECT_EQ(ReadFile(Path("out_1.trc")), "safe\r\n");
  EXPECT_EQ(ReadFile(victim), "precious");
}

// A world-writable directory with the sticky bit is refused with EACCES, and no file is left in
// it.
TEST_F(TraceFileTest, ADirectoryOthersCanWriteIsRefused) {
  const std::string open_directory = Path("shared");
  std::filesystem::create_directory(open_directory);
  // Like /tmp: everyone may create names there, only owners may remove them.
  std::filesystem::permissions(open_directory,
                               std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  file_->SetFileName(Windows(open_directory + "/%p%t.trc").c_str());
  EXPECT_EQ(Line("x"), 0xE000000Du);
  EXPECT_TRUE(std::filesystem::is_empty(open_directory));
}

// A folder that does not exist makes every attempt fail; after the write the tracer gives the
// consumer level -1 and the channel is no longer enabled.
TEST_F(TraceFileTest, TheTracerDropsATraceFileThatCannotBeOpened) {
  file_->SetFileName(Windows(Path("no/such/folder/x.trc")).c_str());
  ASSERT_EQ(tracer_.EnableChannel(file_, "Lost"), 0u);
  TraceValuesT* handle = nullptr;
  EXPECT_TRUE(tracer_.Write("Lost", &handle, "first", NoArgs));
  EXPECT_EQ(tracer_.ConsumerLevel(file_), -1);
  EXPECT_EQ(tracer_.IsEnabled("Lost", &handle), 0u);
}

// ---- Date and time text ------------------------------------------------------------------------

TEST(DateTimeTextTest, FlagsChooseSeparatorsFractionAndParts) {
  // 2026-01-10 10:15:02.123456 UTC.
  const DateTimeC base = DateTimeC::FromFields(2026, 1, 10, 10, 15, 2, false);
  // 12345600 time units are added; with 50000000 units showing as .5 elsewhere, this is .123456 s
  // past 10:15:02.
  const DateTimeC time = DateTimeC::FromValue(TimeValueC(base.Value().Count() + 12345600), false);
  const struct {
    std::uint32_t flags;
    const char* text;
  } cases[] = {
      {0x0B, "2026-01-10T10:15:02.123Z"},
      {0x04, "20260110T101502.1235Z"},
      {0x00, "20260110T101502Z"},
      {0x07, "20260110T101502.1234560Z"},
      {0x28, "2026-01-10 10:15:02Z"},
      {0x18, "2026-01-10"},
      {0x13, "20260110"},
  };
  // Each flag value is checked against its full text, fraction digits rounded where fewer are
  // shown.
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8(DateTimeText(time, c.flags)), c.text) << c.flags;
  }
  EXPECT_EQ(Utf8(DateTimeText(DateTimeC::FromValue(time.Value(), true), 0x08)),
            "2026-01-10T10:15:02");
}

TEST(DateTimeTextTest, ARoundedFractionCarriesIntoTheSeconds) {
  // 23:59:59.99996 on the last day of 2025: four digits round up to the next year.
  const DateTimeC base = DateTimeC::FromFields(2025, 12, 31, 23, 59, 59, false);
  // 99996000 units are 0.99996 s before midnight.
  const DateTimeC time = DateTimeC::FromValue(TimeValueC(base.Value().Count() + 99996000), false);
  // Rounding to four digits carries through seconds, minutes, hours, day, month and year.
  EXPECT_EQ(Utf8(DateTimeText(time, 0x0C)), "2026-01-01T00:00:00.0000Z");
  EXPECT_EQ(Utf8(DateTimeText(time, 0x0D)), "2025-12-31T23:59:59.99996Z");
  // Without a fraction the seconds are not rounded.
  EXPECT_EQ(Utf8(DateTimeText(time, 0x08)), "2025-12-31T23:59:59Z");
}

TEST(DateTimeTextTest, ATimeOfDayWithoutADateShowsTheTimeOnly) {
  // Year 0: 14:03:09.5 on the day the count starts.
  const DateTimeC time = DateTimeC::FromValue(
      TimeValueC((14 * 3600 + 3 * 60 + 9) * kTimeUnitsPerSecond + 50000000), false);
  // A value in year 0 has no date, so only the time of day is shown, with or without separators.
  EXPECT_EQ(Utf8(DateTimeText(time, 0x09)), "14:03:09.5");
  EXPECT_EQ(Utf8(DateTimeText(time, 0x00)), "140309");
}

TEST(DateTimeTextTest, TheFractionFollowsTheThreadLocalesDecimalSeparator) {
  plat::testing::TempMachineRoot root;
  const plat::LCID before = plat::GetThreadLocale();
  // A thread locale change affects only this thread, and the earlier locale is restored before
  // skipping or finishing so later tests see it.
  ASSERT_TRUE(plat::SetThreadLocale(0x407));  // German (Germany)
  LocaleI* german = GetLocale(kThreadLocaleId);
  const std::string separator = german != nullptr && german->GetNumbers(1) != nullptr
                                    ? Utf8(german->GetNumbers(1)->GetDecimalSeparator())
                                    : std::string();
  // The test is skipped rather than failed when the machine has no German number format.
  if (separator != ",") {
    plat::SetThreadLocale(before);
    GTEST_SKIP() << "no German number format on this machine: \"" << separator << "\"";
  }
  const DateTimeC base = DateTimeC::FromFields(2026, 1, 10, 10, 15, 2, false);
  const DateTimeC time = DateTimeC::FromValue(TimeValueC(base.Value().Count() + 12345600), false);
  EXPECT_EQ(Utf8(DateTimeText(time, 0x0B)), "2026-01-10T10:15:02,123Z");
  plat::SetThreadLocale(before);
  // Back in the earlier locale, the fraction uses that locale's separator, whatever it is.
  EXPECT_EQ(Utf8(DateTimeText(time, 0x0B)),
            "2026-01-10T10:15:02" + Utf8(ThreadDecimalSeparator()) + "123Z");
}

}  // namespace
