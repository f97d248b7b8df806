/*
 * Keeps each thread's error entries in a reference-counted buffer, made on first use in a process
 * thread slot. AddError cuts the text into problem, reason and solution at U+0001, numbers the
 * entry from a counter that only grows, stores it and traces an Occurrence event. ReportAll and
 * TakeText trace Report events and empty the buffer. Recover traces Recovery events for the
 * entries numbered at or after a mark and removes them. Each event goes to a channel of its own,
 * built from the event word, severity name and the code's set and message numbers.
 */
#include "common/foundation/arg_list.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore/error_buffer_impl.h"
#include "common/kitcore_api/tracer.h"
#include "common/runtime/process_thread_slot.h"

namespace {

// Indexed by severity value 0 to 5; SeverityName maps any other value to the "Error" entry.
constexpr const char* kSeverityNames[] = {"None",    "Monitor", "Information",
                                          "Warning", "Error",   "Fatal"};

constexpr char kOccurrence[] = "Occurrence";
constexpr char kReport[] = "Report";
constexpr char kRecovery[] = "Recovery";

// Example: 0xE0150006 gives set 0xE015 & 0xFFF = 21 and message 6. The top four bits of the code
// are dropped.
std::uint32_t SetNumber(std::uint32_t code) { return (code >> 16) & 0xFFF; }
std::uint32_t MessageNumber(std::uint32_t code) { return code & 0xFFFF; }

// The text's problem, reason and solution: cut at the first two U+0001; text after a third one
// is dropped.
struct ErrorPartsT {
  StringC problem;
  StringC reason;
  StringC solution;
};

ErrorPartsT CutErrorText(const StringC& text) {
  ErrorPartsT parts;
  // Without a separator, the whole text is the problem and the other two parts stay empty.
  const std::int32_t first = text.FindChar(kErrorPartSeparator);
  if (first < 0) {
    parts.problem = text;
    return parts;
  }
  parts.problem = text.Left(first);
  // Without a second separator, everything after the first separator is the reason, so
  // "disk<U+0001>not ready" keeps "not ready".
  const std::int32_t second = text.FindChar(kErrorPartSeparator, first);
  if (second < 0) {
    parts.reason = text.Substring(first + 1);
    return parts;
  }
  parts.reason = text.Substring(first + 1, second - first - 1);
  // A third separator ends the solution, and anything after it is dropped.
  const std::int32_t third = text.FindChar(kErrorPartSeparator, second);
  parts.solution =
      third < 0 ? text.Substring(second + 1) : text.Substring(second + 1, third - second - 1);
  return parts;
}

// The non-empty parts as "Problem: ...", "Reason: ..." and "Solution: ...", joined by ", ".
StringC RenderErrorParts(const ErrorPartsT& parts) {
  StringC result;
  // Empty parts are skipped, and ", " is written only between parts, so a text with only a
  // solution reads "Solution: how".
  const auto add = [&result](const char* label, const StringC& part) {
    if (part.IsEmpty()) return;
    if (!result.IsEmpty()) result.Append(FromSystem8(", "));
    result.Append(FromSystem8(label)).Append(part);
  };
  add("Problem: ", parts.problem);
  add("Reason: ", parts.reason);
  add("Solution: ", parts.solution);
  return result;
}

// Offers one event of an entry to the process tracer.
void TraceEntry(const char* event, const ErrEntryC& entry) {
  TracerI* tracer = ProcessTracer();
  if (tracer == nullptr) return;
  const std::uint32_t code = entry.GetCode();
  const std::int32_t severity = entry.GetSeverity();
  const Sys8StringBufC channel(ErrorTraceChannel(event, severity, code));
  // Every (event, severity, code) is a channel of its own, so no handle is kept.
  TraceValuesT* handle = nullptr;
  // A zero from IsEnabled means the channel is off. The text is rendered and the arguments are
  // built only for enabled channels, although asking still creates the channel.
  if (tracer->IsEnabled(channel.Text(), &handle) == 0) return;
  // As RenderErrorText renders the text the entry was made from: unchanged without U+0001, else
  // by its parts, so that a text with only a problem part still reads "Problem: ...".
  const StringC rendered =
      entry.WasCut()
          ? RenderErrorParts({entry.GetProblem(), entry.GetReason(), entry.GetSolution()})
          : entry.GetProblem();
  ArgListC arguments;
  arguments.AddTextArg(SeverityName(severity))
      .AddTextArg(event)
      .AddInt32Arg(static_cast<std::int32_t>(SetNumber(code)))
      .AddInt32Arg(static_cast<std::int32_t>(MessageNumber(code)))
      .AddStringArg(rendered);
  tracer->Write(channel.Text(), &handle, kErrorTraceFormat, arguments);
}

// ---- The thread's slot -------------------------------------------------------------------------

void ReleaseThreadBuffer(void* buffer) { static_cast<ErrBufI*>(buffer)->Release(); }

// Each thread's buffer, in a slot of the process object.
constinit ProcessServiceKeyT kErrorBufferSlotKey{"thread error buffers"};

// Cast to ErrBufI* before becoming void*, because ReleaseThreadBuffer casts the void* back to
// ErrBufI*. Both ends must use the same type for the round trip to be valid.
void* MakeThreadBuffer() { return static_cast<ErrBufI*>(new ErrBufImplC()); }

}  // namespace

const char* SeverityName(std::int32_t severity) {
  // Severities outside 0..5, such as -7 or 17, are named "Error" instead of indexing past the
  // table.
  if (severity < 0 || severity >= static_cast<std::int32_t>(std::size(kSeverityNames))) {
    return kSeverityNames[kSeverityError];
  }
  return kSeverityNames[severity];
}

StringC ErrorTraceChannel(const char* event, std::int32_t severity, std::uint32_t code) {
  ArgListC arguments;
  arguments.AddTextArg(event)
      .AddTextArg(SeverityName(severity))
      .AddInt32Arg(static_cast<std::int32_t>(SetNumber(code)))
      .AddInt32Arg(static_cast<std::int32_t>(MessageNumber(code)));
  // Example: event "Occurrence", severity 3 and code 0xE0150006 give
  // "0,Error/Occurrence/Warning/21/6".
  return StringC::Format(FromSystem8("0,Error/%s/%s/%d/%d"), arguments);
}

StringC RenderErrorText(const StringC& text) {
  // A text without a separator is returned as is; the parts rendering would otherwise prefix it
  // with "Problem: ".
  if (text.FindChar(kErrorPartSeparator) < 0) return text;
  return RenderErrorParts(CutErrorText(text));
}

// ---- ErrEntryC ---------------------------------------------------------------------------------

ErrEntryC::ErrEntryC(std::uint32_t code, std::int32_t severity, const StringC& text,
                     std::uint32_t sequence)
    : code_(code),
      severity_(severity),
      sequence_(sequence),
      cut_(text.FindChar(kErrorPartSeparator) >= 0) {
  // cut_ is taken from the raw text because the parts alone cannot tell "disk" from
  // "disk<U+0001>": both leave only a problem.
  ErrorPartsT parts = CutErrorText(text);
  problem_ = std::move(parts.problem);
  reason_ = std::move(parts.reason);
  solution_ = std::move(parts.solution);
}

ErrEntryC::~ErrEntryC() = default;

StringC ErrEntryC::GetText() const {
  StringC text = problem_;
  // The problem always starts the text, even when empty. Only non-empty reason and solution are
  // added after a newline, so "<U+0001>why<U+0001>how" joins to "\nwhy\nhow".
  if (!reason_.IsEmpty()) text.AppendChar('\n').Append(reason_);
  if (!solution_.IsEmpty()) text.AppendChar('\n').Append(solution_);
  return text;
}

ErrEntryI* ErrEntryC::SetSeverity(std::int32_t severity) {
  severity_ = severity;
  return this;
}

// ---- ErrEntryArrayC ----------------------------------------------------------------------------

ErrEntryArrayC::~ErrEntryArrayC() { RemoveAll(); }

void ErrEntryArrayC::ReleaseElement(void* element) { delete static_cast<ErrEntryC*>(element); }

void ErrEntryArrayC::RemoveAll() {
  while (Count() > 0) RemoveAt(Count() - 1);
}

// ---- ErrBufImplC -------------------------------------------------------------------------------

void ErrBufImplC::AddError(std::uint32_t code, std::int32_t severity, const StringC& text) {
  // fetch_add returns the number before the increment. The first entry gets 1 and GetMark moves to
  // 2, and numbers of removed entries are never given out again.
  const std::uint32_t sequence = next_sequence_.fetch_add(1, std::memory_order_acq_rel);
  auto* entry = new ErrEntryC(code, severity, text, sequence);
  entries_.Add(entry);
  TraceEntry(kOccurrence, *entry);
}

void ErrBufImplC::ReportAll() {
  // Traces the entries oldest first, then removes them all.
  for (std::uint32_t i = 0; i < entries_.Count(); ++i) TraceEntry(kReport, *entries_.EntryAt(i));
  entries_.RemoveAll();
}

std::uint32_t ErrBufImplC::GetMark() const {
  return next_sequence_.load(std::memory_order_acquire);
}

void ErrBufImplC::Recover(std::uint32_t mark) {
  // Walks back from the newest entry, so removing at i - 1 never shifts an entry still to be
  // visited. A mark of 0 or 1 empties the buffer; the value of GetMark() keeps every entry.
  for (std::uint32_t i = entries_.Count(); i > 0; --i) {
    const ErrEntryC* entry = entries_.EntryAt(i - 1);
    if (entry->GetSequence() < mark) continue;
    TraceEntry(kRecovery, *entry);
    entries_.RemoveAt(i - 1);
  }
}

void ErrBufImplC::TakeText(StringC* text, std::int32_t* highest_severity) {
  StringC result;
  // Starts at 0, so a negative severity never becomes the highest. An empty buffer yields an empty
  // text and 0.
  std::int32_t highest = 0;
  for (std::uint32_t i = 0; i < entries_.Count(); ++i) {
    const ErrEntryC* entry = entries_.EntryAt(i);
    // A newline goes only between entries; an entry's own text already joins its parts with
    // newlines.
    if (i > 0) result.AppendChar('\n');
    TraceEntry(kReport, *entry);
    result.Append(entry->GetText());
    if (entry->GetSeverity() > highest) highest = entry->GetSeverity();
  }
  entries_.RemoveAll();
  *text = result;
  *highest_severity = highest;
}

std::int32_t ErrBufImplC::AddRef() {
  references_.fetch_add(1, std::memory_order_acq_rel);
  // AddRef and Release both return 0, not the reference count.
  return 0;
}

std::int32_t ErrBufImplC::Release() {
  // fetch_sub returns the count before the decrement. A value of 1 means this was the last
  // reference, and the buffer deletes itself along with its entries.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  return 0;
}

std::int32_t ErrBufImplC::RemoveEntry(std::uint32_t index) {
  entries_.RemoveAt(index);
  return 0;
}

// ---- The getter --------------------------------------------------------------------------------

extern "C" ErrBufI* GetThreadErrorBuffer(std::int32_t) {
  // The version argument is not looked at. The slot makes the buffer with MakeThreadBuffer on the
  // thread's first call and gives it to ReleaseThreadBuffer when the thread ends.
  return static_cast<ErrBufI*>(
      ThreadSlotValue(kErrorBufferSlotKey, &ReleaseThreadBuffer, &MakeThreadBuffer));
}
