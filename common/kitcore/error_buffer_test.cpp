/*
 * Tests the error entries, the per-thread error buffer and its trace output. Entries are checked
 * for how their text is cut and joined. The buffer is checked for sequence numbers, marks,
 * recovery, reporting and reference counting. The thread getter is checked to give one buffer per
 * thread that goes away with the thread. Trace lines and channels are captured through a sink that
 * enables the Error channels while it lives, and one test follows the lines into the process
 * tracer's trace file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/arg_list.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore/error_buffer_impl.h"
#include "common/kitcore/testing/trace_capture.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// A buffer of its own for a test, released at the end.
class OwnBufferC {
 public:
  // The reference count starts at 1 and the destructor is private, so the single Release in the
  // destructor is what destroys the buffer.
  OwnBufferC() : buffer_(new ErrBufImplC()) {}
  ~OwnBufferC() { buffer_->Release(); }
  OwnBufferC(const OwnBufferC&) = delete;
  OwnBufferC& operator=(const OwnBufferC&) = delete;
  ErrBufI* operator->() const { return buffer_; }
  ErrBufI* get() const { return buffer_; }

 private:
  ErrBufI* buffer_;
};

// Returns the sequence numbers in buffer order, showing which entries a removal kept.
std::vector<std::uint32_t> Sequences(ErrBufI* buffer) {
  std::vector<std::uint32_t> sequences;
  for (std::uint32_t i = 0; i < buffer->GetCount(); ++i) {
    sequences.push_back(buffer->GetEntry(i)->GetSequence());
  }
  return sequences;
}

// Takes the lines of the error channels while it lives.
class RecordingSinkC : public TraceCaptureC {
 public:
  // Enables the channels under "Error" only while the sink lives, so events traced before it is
  // made are not captured.
  RecordingSinkC() : TraceCaptureC({"Error"}) {}
};

// Whether the process tracer has the channel (a name without detail prefix).
bool TracerHasChannel(const std::string& name) {
  // The parent is the name up to its last '/'; for example, "Error/Occurrence/Error/270/20" has
  // parent "Error/Occurrence/Error/270". Each child's name is compared against the whole name.
  TracerC* tracer = ProcessTracerObject();
  const std::string parent = name.substr(0, name.rfind('/'));
  std::int32_t count = 0;
  tracer->GetChildCount(parent.c_str(), &count);
  for (std::int32_t i = 0; i < count; ++i) {
    const char* child = nullptr;
    if (tracer->GetChildName(parent.c_str(), i, &child) == 0 && child == name) return true;
  }
  return false;
}

// ---- Entries -----------------------------------------------------------------------------------

struct PartsCaseT {
  const char* text;
  const char* problem;
  const char* reason;
  const char* solution;
  const char* joined;  // GetText
};

TEST(ErrEntryTest, TextIsCutIntoProblemReasonAndSolution) {
  // Literals are split after a \x01 that is followed by a hex digit (b, c, d), so the escape does
  // not swallow that letter. An empty problem still starts the joined text, and a lone separator
  // leaves all three parts empty.
  const PartsCaseT cases[] = {
      {"disk full", "disk full", "", "", "disk full"},
      {"disk\x01not ready\x01retry", "disk", "not ready", "retry", "disk\nnot ready\nretry"},
      {"disk\x01not ready", "disk", "not ready", "", "disk\nnot ready"},
      {"a\x01\x01"
       "c",
       "a", "", "c", "a\nc"},
      {"\x01why\x01how", "", "why", "how", "\nwhy\nhow"},
      {"a\x01"
       "b\x01"
       "c\x01"
       "dropped",
       "a", "b", "c", "a\nb\nc"},
      {"", "", "", "", ""},
      {"\x01", "", "", "", ""},
  };
  for (const PartsCaseT& c : cases) {
    // The code, severity and sequence are arbitrary here; only the handling of the text is
    // checked.
    ErrEntryC entry(0xE0150006, kSeverityWarning, S(c.text), 7);
    EXPECT_EQ(Utf8(entry.GetProblem()), c.problem) << c.text;
    EXPECT_EQ(Utf8(entry.GetReason()), c.reason) << c.text;
    EXPECT_EQ(Utf8(entry.GetSolution()), c.solution) << c.text;
    EXPECT_EQ(Utf8(entry.GetText()), c.joined) << c.text;
  }
}

TEST(ErrEntryTest, KeepsCodeSeverityAndSequence) {
  ErrEntryC entry(0xE10E0014, kSeverityError, S("x"), 42);
  EXPECT_EQ(entry.GetCode(), 0xE10E0014u);
  EXPECT_EQ(entry.GetSeverity(), kSeverityError);
  EXPECT_EQ(entry.GetSequence(), 42u);
  // SetSeverity returns the entry itself, so calls can be chained.
  EXPECT_EQ(entry.SetSeverity(kSeverityFatal), &entry);
  EXPECT_EQ(entry.GetSeverity(), kSeverityFatal);
}

// ---- The buffer --------------------------------------------------------------------------------

TEST(ErrBufTest, EmptyBufferHasNothingToGive) {
  OwnBufferC buffer;
  EXPECT_EQ(buffer->GetCount(), 0u);
  // A new buffer's mark is 1, the number its first entry will get.
  EXPECT_EQ(buffer->GetMark(), 1u);
  // An index past the end gives nullptr.
  EXPECT_EQ(buffer->GetEntry(0), nullptr);
  // Both outputs start with stale values, to show TakeText overwrites them even when there is
  // nothing to take.
  StringC text = S("stale");
  std::int32_t severity = -1;
  buffer->TakeText(&text, &severity);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(severity, 0);
}

TEST(ErrBufTest, EntriesGetSequenceNumbersInOrder) {
  OwnBufferC buffer;
  buffer->AddError(0xE0A60001, kSeverityWarning, S("first"));
  buffer->AddError(0xE0A60002, kSeverityError,
                   S("second\x01"
                     "because"));
  ASSERT_EQ(buffer->GetCount(), 2u);
  // Two entries numbered 1 and 2 leave the mark at 3.
  EXPECT_EQ(buffer->GetMark(), 3u);
  ErrEntryI* second = buffer->GetEntry(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetCode(), 0xE0A60002u);
  EXPECT_EQ(second->GetSeverity(), kSeverityError);
  EXPECT_EQ(second->GetSequence(), 2u);
  EXPECT_EQ(Utf8(second->GetReason()), "because");
  EXPECT_EQ(buffer->GetEntry(2), nullptr);
}

TEST(ErrBufTest, RecoverDropsEntriesFromTheMarkOnAndNumbersAreNotReused) {
  OwnBufferC buffer;
  buffer->AddError(1, kSeverityError, S("one"));
  buffer->AddError(2, kSeverityError, S("two"));
  // The mark taken after two entries is 3, so entries 3 and 4 come after it and are the ones
  // Recover removes.
  const std::uint32_t mark = buffer->GetMark();
  EXPECT_EQ(mark, 3u);
  buffer->AddError(3, kSeverityError, S("three"));
  buffer->AddError(4, kSeverityError, S("four"));
  RecordingSinkC sink;
  buffer->Recover(mark);
  EXPECT_EQ(Sequences(buffer.get()), (std::vector<std::uint32_t>{1, 2}));
  // Newest first.
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"Error Recovery (s0m4): four",
                                                    "Error Recovery (s0m3): three"}));
  // The new entry gets number 5, not 3, because numbers of recovered entries are not reused.
  buffer->AddError(5, kSeverityError, S("five"));
  EXPECT_EQ(Sequences(buffer.get()), (std::vector<std::uint32_t>{1, 2, 5}));
}

TEST(ErrBufTest, RecoverToTheFirstMarksEmptiesTheBuffer) {
  // Both marks are at or below the first sequence number, 1, so every entry is removed while the
  // mark stays at 3.
  for (std::uint32_t mark : {0u, 1u}) {
    OwnBufferC buffer;
    buffer->AddError(1, kSeverityError, S("one"));
    buffer->AddError(2, kSeverityError, S("two"));
    buffer->Recover(mark);
    EXPECT_EQ(buffer->GetCount(), 0u) << mark;
    EXPECT_EQ(buffer->GetMark(), 3u) << mark;
  }
}

TEST(ErrBufTest, RecoverAtTheCurrentMarkKeepsEverything) {
  OwnBufferC buffer;
  buffer->AddError(1, kSeverityError, S("one"));
  // Every entry is numbered below the current mark, so nothing is removed.
  buffer->Recover(buffer->GetMark());
  EXPECT_EQ(buffer->GetCount(), 1u);
}

TEST(ErrBufTest, ReportAllTracesOldestFirstAndEmpties) {
  OwnBufferC buffer;
  buffer->AddError(0xE0150003, kSeverityWarning, S("one"));
  buffer->AddError(0xE0150004, kSeverityInformation, S("two"));
  RecordingSinkC sink;
  buffer->ReportAll();
  EXPECT_EQ(buffer->GetCount(), 0u);
  EXPECT_EQ(buffer->GetMark(), 3u);
  // Codes 0xE0150003 and 0xE0150004 give set 21 with messages 3 and 4. The channels follow
  // insertion order.
  EXPECT_EQ(sink.Channels(), (std::vector<std::string>{"0,Error/Report/Warning/21/3",
                                                       "0,Error/Report/Information/21/4"}));
}

TEST(ErrBufTest, TakeTextJoinsTheEntriesAndGivesTheHighestSeverity) {
  OwnBufferC buffer;
  buffer->AddError(1, kSeverityWarning, S("disk\x01not ready\x01retry"));
  buffer->AddError(2, kSeverityFatal, S("gone"));
  // Severity -7 is below the starting 0, so it cannot be the highest. Its entry is still joined
  // into the text and traced, under the name "Error".
  buffer->AddError(3, -7, S("odd"));
  RecordingSinkC sink;
  StringC text;
  std::int32_t severity = 0;
  buffer->TakeText(&text, &severity);
  EXPECT_EQ(Utf8(text), "disk\nnot ready\nretry\ngone\nodd");
  EXPECT_EQ(severity, kSeverityFatal);
  EXPECT_EQ(buffer->GetCount(), 0u);
  EXPECT_EQ(buffer->GetMark(), 4u);
  ASSERT_EQ(sink.Channels().size(), 3u);
  // Code 1 gives set 0 and message 1.
  EXPECT_EQ(sink.Channels()[0], "0,Error/Report/Warning/0/1");
}

TEST(ErrBufTest, RemoveEntryTakesOutOneEntry) {
  OwnBufferC buffer;
  for (std::uint32_t code : {1u, 2u, 3u}) buffer->AddError(code, kSeverityError, S("x"));
  EXPECT_EQ(buffer->RemoveEntry(1), 0);
  EXPECT_EQ(Sequences(buffer.get()), (std::vector<std::uint32_t>{1, 3}));
  // An index past the end still returns 0 and leaves both entries in place.
  EXPECT_EQ(buffer->RemoveEntry(9), 0);
  EXPECT_EQ(buffer->GetCount(), 2u);
}

TEST(ErrBufTest, ReleasingTheLastReferenceDestroysTheEntries) {
  StringC text = S("held by the entry");
  ErrBufI* buffer = new ErrBufImplC();
  buffer->AddError(1, kSeverityError, text);
  // The entry shares the text's string data, so the text reports shared. After AddRef, one Release
  // leaves the buffer alive; only the last Release destroys the entry and ends the sharing.
  EXPECT_TRUE(text.Impl()->IsShared());
  EXPECT_EQ(buffer->AddRef(), 0);
  EXPECT_EQ(buffer->Release(), 0);
  EXPECT_TRUE(text.Impl()->IsShared());
  EXPECT_EQ(buffer->Release(), 0);
  EXPECT_FALSE(text.Impl()->IsShared());
}

// ---- Marks -------------------------------------------------------------------------------------

TEST(ErrBufMarkTest, RecoversToItsMarkWhenTheScopeEnds) {
  OwnBufferC buffer;
  buffer->AddError(1, kSeverityError, S("before"));
  {
    ErrBufMarkC mark(buffer.get());
    // The guard takes the buffer's mark, 2 after one entry, and recovers to it when the scope
    // ends, removing only the two entries made inside.
    EXPECT_EQ(mark.Mark(), 2u);
    buffer->AddError(2, kSeverityError, S("inside"));
    buffer->AddError(3, kSeverityError, S("inside too"));
    EXPECT_EQ(buffer->GetCount(), 3u);
  }
  ASSERT_EQ(buffer->GetCount(), 1u);
  EXPECT_EQ(Utf8(buffer->GetEntry(0)->GetText()), "before");
}

TEST(ErrBufMarkTest, DefaultGuardWorksOnTheThreadsBuffer) {
  std::uint32_t count_inside = 0;
  std::uint32_t count_after = 0;
  // Runs on a new thread so the buffer is a fresh one of its own, untouched by other tests on the
  // main thread.
  std::thread worker([&] {
    ErrBufI* buffer = GetThreadErrorBuffer(2);
    if (buffer == nullptr) return;
    buffer->AddError(1, kSeverityError, S("kept"));
    {
      // Constructed without a buffer, the guard works on this thread's buffer, the same one
      // GetThreadErrorBuffer returned above.
      ErrBufMarkC mark;
      buffer->AddError(2, kSeverityError, S("dropped"));
      count_inside = buffer->GetCount();
    }
    count_after = buffer->GetCount();
  });
  worker.join();
  EXPECT_EQ(count_inside, 2u);
  EXPECT_EQ(count_after, 1u);
}

TEST(ErrBufMarkTest, NullBufferIsAccepted) {
  // A null buffer gives mark 0.
  ErrBufMarkC mark(nullptr);
  EXPECT_EQ(mark.Mark(), 0u);
}

// ---- The thread's buffer -----------------------------------------------------------------------

TEST(ThreadErrorBufferTest, FreshThreadStartsEmpty) {
  // Each starts at a value the worker must overwrite, so a worker that returns early fails the
  // checks below.
  std::uint32_t count = 99;
  std::uint32_t mark = 99;
  bool same = false;
  bool has_entry = true;
  std::thread worker([&] {
    ErrBufI* buffer = GetThreadErrorBuffer(2);
    if (buffer == nullptr) return;
    count = buffer->GetCount();
    mark = buffer->GetMark();
    has_entry = buffer->GetEntry(0) != nullptr;
    same = GetThreadErrorBuffer(2) == buffer;
  });
  worker.join();
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(mark, 1u);
  EXPECT_FALSE(has_entry);
  EXPECT_TRUE(same);
}

TEST(ThreadErrorBufferTest, ThreadsHaveSeparateBuffers) {
  ErrBufI* main_buffer = GetThreadErrorBuffer(2);
  ASSERT_NE(main_buffer, nullptr);
  // The main thread's count is taken first, because earlier tests may have left entries in its
  // buffer.
  const std::uint32_t main_count = main_buffer->GetCount();
  ErrBufI* other_buffer = nullptr;
  std::uint32_t other_count = 0;
  std::thread worker([&] {
    other_buffer = GetThreadErrorBuffer(2);
    if (other_buffer == nullptr) return;
    other_buffer->AddError(1, kSeverityError, S("other thread"));
    other_count = other_buffer->GetCount();
  });
  worker.join();
  EXPECT_NE(other_buffer, nullptr);
  EXPECT_NE(other_buffer, main_buffer);
  EXPECT_EQ(other_count, 1u);
  EXPECT_EQ(main_buffer->GetCount(), main_count);
}

TEST(ThreadErrorBufferTest, EntriesAreDestroyedWhenTheThreadEnds) {
  StringC text = S("raised on a thread that ends");
  bool shared_while_running = false;
  std::thread worker([&] {
    ErrBufI* buffer = GetThreadErrorBuffer(2);
    if (buffer == nullptr) return;
    buffer->AddError(1, kSeverityError, text);
    // The entry shares the text's data while the thread runs. After join, the thread's buffer has
    // been released and the entry destroyed.
    shared_while_running = text.Impl()->IsShared();
  });
  worker.join();
  EXPECT_TRUE(shared_while_running);
  EXPECT_FALSE(text.Impl()->IsShared());
}

// ---- Trace output ------------------------------------------------------------------------------

TEST(ErrorTraceTest, OccurrenceIsTracedOnItsChannel) {
  OwnBufferC buffer;
  RecordingSinkC sink;
  // AddError itself traces the occurrence, with set 21 and message 6 taken from the code.
  buffer->AddError(0xE0150006, kSeverityWarning, S("disk\x01not ready\x01retry"));
  EXPECT_EQ(sink.Channels(), (std::vector<std::string>{"0,Error/Occurrence/Warning/21/6"}));
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{
                              "Warning Occurrence (s21m6): Problem: disk, Reason: not ready, "
                              "Solution: retry"}));
}

TEST(ErrorTraceTest, AnEntryWithOnlyAProblemPartNamesIt) {
  OwnBufferC buffer;
  RecordingSinkC sink;
  // Both texts contain a separator but leave only a problem part, so their lines still name it as
  // "Problem".
  buffer->AddError(0xE0150006, kSeverityWarning, S("disk\x01"));
  buffer->AddError(0xE0150007, kSeverityWarning, S("disk\x01\x01"));
  // Without U+0001 the text is no list of parts and is traced as it is.
  buffer->AddError(0xE0150008, kSeverityWarning, S("disk"));
  buffer->ReportAll();
  // The three Occurrence lines come from AddError in call order, then ReportAll adds the Report
  // lines oldest first.
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{
                              "Warning Occurrence (s21m6): Problem: disk",
                              "Warning Occurrence (s21m7): Problem: disk",
                              "Warning Occurrence (s21m8): disk",
                              "Warning Report (s21m6): Problem: disk",
                              "Warning Report (s21m7): Problem: disk",
                              "Warning Report (s21m8): disk",
                          }));
}

TEST(ErrorTraceTest, DisabledChannelWritesNothingButIsCreated) {
  OwnBufferC buffer;
  TraceCaptureC sink({});  // registered, enables nothing
  // Code 0xE10E0014 gives set 270 and message 20. Recover(0) then removes the entry, which asks
  // the tracer about the Recovery channel as well.
  buffer->AddError(0xE10E0014, kSeverityError, S("x"));
  buffer->Recover(0);
  // The tracer was asked (which creates the channels, with detail 0 along the path).
  EXPECT_TRUE(TracerHasChannel("Error/Occurrence/Error/270/20"));
  EXPECT_TRUE(TracerHasChannel("Error/Recovery/Error/270/20"));
  EXPECT_TRUE(sink.Lines().empty());
}

TEST(ErrorTraceTest, LinesReachTheTraceFileOfTheProcessTracer) {
  const std::string directory = plat::testing::MakeTempDirectory("errtrace");
  TracerC* tracer = ProcessTracerObject();
  TraceConsumerFileC* file = tracer->FileConsumer();
  const std::string name = directory + "/errors.trc";
  file->SetFileName(("Z:" + name).c_str());  // the Windows path of the Linux file
  // Only Error/Report is enabled for the file, so the Occurrence line from AddError never reaches
  // it.
  ASSERT_EQ(tracer->EnableChannel(file, "Error/Report"), 0u);
  {
    OwnBufferC buffer;
    buffer->AddError(0xE0150005, kSeverityError, S("clock\x01gone"));
    buffer->ReportAll();
  }
  tracer->ResetChannel(file, "Error/Report");
  file->SetFileName(kDefaultTraceFilePattern);  // closes the file
  // The file is read only after it has been closed. The expected line ends with CR LF, as the file
  // consumer writes it.
  std::ifstream in(name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "Error Report (s21m5): Problem: clock, Reason: gone\r\n");
  plat::testing::RemoveTree(directory);
}

TEST(ErrorTraceTest, RenderingNamesTheNonEmptyParts) {
  // Empty parts leave no label, and text after a third separator is dropped; a lone separator
  // renders as an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"plain text", "plain text"},
      {"disk\x01not ready\x01retry", "Problem: disk, Reason: not ready, Solution: retry"},
      // One separator: the reason is kept.
      {"disk\x01not ready", "Problem: disk, Reason: not ready"},
      {"a\x01\x01"
       "c",
       "Problem: a, Solution: c"},
      {"\x01why\x01how", "Reason: why, Solution: how"},
      {"\x01\x01how", "Solution: how"},
      {"a\x01\x01", "Problem: a"},
      {"a\x01", "Problem: a"},
      {"a\x01"
       "b\x01"
       "c\x01"
       "dropped",
       "Problem: a, Reason: b, Solution: c"},
      {"\x01", ""},
  };
  for (const auto& [text, rendered] : cases) {
    EXPECT_EQ(Utf8(RenderErrorText(S(text))), rendered) << text;
  }
}

TEST(ErrorTraceTest, SeverityNamesCoverTheTable) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "None"},  {1, "Monitor"}, {2, "Information"}, {3, "Warning"},
      {4, "Error"}, {5, "Fatal"},   {6, "Error"},       {-1, "Error"},
  };
  for (const auto& [severity, name] : cases) {
    EXPECT_STREQ(SeverityName(severity), name) << severity;
  }
  // Severity 17 is outside the table, so the channel names it "Error"; code 0xE0150006 gives 21/6.
  EXPECT_EQ(Utf8(ErrorTraceChannel("Occurrence", 17, 0xE0150006)), "0,Error/Occurrence/Error/21/6");
}

}  // namespace
