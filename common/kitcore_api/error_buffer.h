// The thread error buffer: every thread owns one list of the errors raised on it. Reporting adds
// an entry; code that handles its errors itself takes a mark first and recovers to it afterwards
// (ErrBufMarkC), dropping the entries raised in between; code that gives up reports the whole
// buffer or takes its text. Every change is also offered to the trace output on a channel
// "Error/<event>/<severity>/<set>/<message>", so a trace shows each error when it happens, when
// it is reported and when recovery drops it.
//
// An entry's text holds up to three parts, problem, reason and solution, separated by U+0001.
// The buffer is reached through kitcore's GetThreadErrorBuffer (kitcore.h); it belongs to its
// thread, takes no lock, and is destroyed with its entries when the thread ends.
#pragma once

#include <cstdint>

#include "common/kitcore_api/kitcore.h"

class StringC;

// Severities of entries (and of messages).
inline constexpr std::int32_t kSeverityNone = 0;
inline constexpr std::int32_t kSeverityMonitor = 1;
inline constexpr std::int32_t kSeverityInformation = 2;
inline constexpr std::int32_t kSeverityWarning = 3;
inline constexpr std::int32_t kSeverityError = 4;
inline constexpr std::int32_t kSeverityFatal = 5;

// The separator of an entry text's parts.
inline constexpr std::uint32_t kErrorPartSeparator = 0x0001;

// One recorded error. Owned by the buffer that holds it.
class ErrEntryI {
 public:
  virtual std::uint32_t GetCode() const = 0;
  // The problem, then a line feed and the reason when the reason is not empty, then a line feed
  // and the solution when the solution is not empty.
  virtual StringC GetText() const = 0;
  virtual std::int32_t GetSeverity() const = 0;
  virtual std::uint32_t GetSequence() const = 0;
  // Stores a new severity; returns this entry.
  virtual ErrEntryI* SetSeverity(std::int32_t severity) = 0;
  virtual StringC GetProblem() const = 0;
  virtual StringC GetReason() const = 0;
  virtual StringC GetSolution() const = 0;

 protected:
  ~ErrEntryI() = default;
};

// A thread's error buffer. Entries are kept oldest first; sequence numbers start at 1 and are
// never reused.
class ErrBufI {
 public:
  // Appends an entry (the text is cut into its parts; the sequence number is the next one) and
  // traces it as an "Occurrence".
  virtual void AddError(std::uint32_t code, std::int32_t severity, const StringC& text) = 0;
  virtual std::uint32_t GetCount() const = 0;
  // The entry at the index, oldest first; null when the index is not below the count.
  virtual ErrEntryI* GetEntry(std::uint32_t index) const = 0;
  // Traces every entry as a "Report", oldest first, then removes them all.
  virtual void ReportAll() = 0;
  // The sequence number the next entry will get.
  virtual std::uint32_t GetMark() const = 0;
  // Removes (and traces as a "Recovery") every entry whose sequence number is at or above the
  // mark, newest first; older entries stay.
  virtual void Recover(std::uint32_t mark) = 0;
  // The texts of all entries, oldest first, joined by line feeds, and the highest severity among
  // them (0 for none); each entry is traced as a "Report". Leaves the buffer empty.
  virtual void TakeText(StringC* text, std::int32_t* highest_severity) = 0;
  // The thread holds the first reference; the last Release destroys the buffer and its entries.
  // Both return 0.
  virtual std::int32_t AddRef() = 0;
  virtual std::int32_t Release() = 0;
  // Removes the entry at the index (nothing when out of range); returns 0.
  virtual std::int32_t RemoveEntry(std::uint32_t index) = 0;

 protected:
  ~ErrBufI() = default;
};

// ---- Marks -------------------------------------------------------------------------------------

// Holds a mark of an error buffer for a scope: made with the buffer's current GetMark, it
// recovers the buffer to that mark when destroyed, dropping the errors raised in between.
class ErrBufMarkC {
 public:
  // The calling thread's buffer.
  ErrBufMarkC() : ErrBufMarkC(GetThreadErrorBuffer(2)) {}
  // A null buffer makes a guard that does nothing.
  explicit ErrBufMarkC(ErrBufI* buffer)
      : buffer_(buffer), mark_(buffer != nullptr ? buffer->GetMark() : 0) {}
  ~ErrBufMarkC() {
    if (buffer_ != nullptr) buffer_->Recover(mark_);
  }
  ErrBufMarkC(const ErrBufMarkC&) = delete;
  ErrBufMarkC& operator=(const ErrBufMarkC&) = delete;

  std::uint32_t Mark() const { return mark_; }

 private:
  ErrBufI* buffer_;
  std::uint32_t mark_;
};
