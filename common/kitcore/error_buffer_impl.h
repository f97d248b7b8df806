// The thread error buffer of the library: the entries, the buffer behind GetThreadErrorBuffer
// and the trace lines of its events. Callers outside the library use the interfaces of
// common/kitcore_api/error_buffer.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/kitcore_api/error_buffer.h"

// "None", "Monitor", "Information", "Warning", "Error", "Fatal" for 0..5; a value outside the
// table is named "Error", the severity of a text that states none.
const char* SeverityName(std::int32_t severity);

class ErrEntryC : public ErrEntryI {
 public:
  ErrEntryC(std::uint32_t code, std::int32_t severity, const StringC& text, std::uint32_t sequence);
  virtual ~ErrEntryC();
  ErrEntryC(const ErrEntryC&) = delete;
  ErrEntryC& operator=(const ErrEntryC&) = delete;

  std::uint32_t GetCode() const override { return code_; }
  StringC GetText() const override;
  std::int32_t GetSeverity() const override { return severity_; }
  std::uint32_t GetSequence() const override { return sequence_; }
  ErrEntryI* SetSeverity(std::int32_t severity) override;
  StringC GetProblem() const override { return problem_; }
  StringC GetReason() const override { return reason_; }
  StringC GetSolution() const override { return solution_; }

  // Whether the text held a U+0001, so that it was cut into parts: trace lines then name the
  // parts, even when only the problem is not empty.
  bool WasCut() const { return cut_; }

 private:
  std::uint32_t code_;
  StringC problem_;
  StringC reason_;
  StringC solution_;
  std::int32_t severity_;
  std::uint32_t sequence_;
  bool cut_;
};

// An object array that owns its entries: removing one destroys it.
class ErrEntryArrayC : public ObjArrayC {
 public:
  ErrEntryArrayC() = default;
  ~ErrEntryArrayC() override;

  void ReleaseElement(void* element) override;
  ErrEntryC* EntryAt(std::uint32_t index) const { return static_cast<ErrEntryC*>(ObjectAt(index)); }
  // Removes the entries newest first.
  void RemoveAll();
};

class ErrBufImplC final : public ErrBufI {
 public:
  ErrBufImplC() = default;
  ErrBufImplC(const ErrBufImplC&) = delete;
  ErrBufImplC& operator=(const ErrBufImplC&) = delete;

  void AddError(std::uint32_t code, std::int32_t severity, const StringC& text) override;
  std::uint32_t GetCount() const override { return entries_.Count(); }
  ErrEntryI* GetEntry(std::uint32_t index) const override { return entries_.EntryAt(index); }
  void ReportAll() override;
  std::uint32_t GetMark() const override;
  void Recover(std::uint32_t mark) override;
  void TakeText(StringC* text, std::int32_t* highest_severity) override;
  std::int32_t AddRef() override;
  std::int32_t Release() override;
  std::int32_t RemoveEntry(std::uint32_t index) override;

 private:
  ~ErrBufImplC() = default;

  ErrEntryArrayC entries_;
  std::atomic<std::uint32_t> next_sequence_{1};
  std::atomic<std::int32_t> references_{1};
};

// ---- Trace output ------------------------------------------------------------------------------

// The channel of an event: "0,Error/<event>/<severity name>/<set>/<message>" (detail level 0).
StringC ErrorTraceChannel(const char* event, std::int32_t severity, std::uint32_t code);

// An entry text for a trace line: unchanged without U+0001, else its non-empty parts as
// "Problem: ...", "Reason: ..." and "Solution: ...", joined by ", ".
StringC RenderErrorText(const StringC& text);

// The line format of an event; its arguments are the severity name, the event word, the set and
// message numbers and the rendered text.
inline constexpr char kErrorTraceFormat[] = "%s %s (s%dm%d): %S";
