/*
 * Reads the calling thread's error buffer, fetched through GetThreadErrorBuffer(2), into
 * RecordedErrorT values that gtest can compare and print, and empties it. ThreadErrors and
 * ThreadErrorParts walk the entries by index from 0 up to GetCount. ThreadErrorCodes reuses
 * ThreadErrors. A null buffer gives empty results and makes ClearThreadErrors do nothing.
 */
#include "common/foundation/testing/thread_errors.h"

#include "common/foundation/testing/text.h"
#include "common/kitcore_api/error_buffer.h"

namespace foundation_testing {
namespace {

// The thread's buffer, made if it has none yet.
ErrBufI* ThreadBuffer() { return GetThreadErrorBuffer(2); }

}  // namespace

// An entry with code 31, severity 2 and text abc prints as 0x1f 2 "abc". std::dec comes back
// before the severity so that it is printed in decimal.
std::ostream& operator<<(std::ostream& out, const RecordedErrorT& entry) {
  return out << std::hex << "0x" << entry.code << std::dec << " " << entry.severity << " \""
             << entry.text << "\"";
}

std::vector<RecordedErrorT> ThreadErrors() {
  std::vector<RecordedErrorT> out;
  ErrBufI* buffer = ThreadBuffer();
  // The null check sits in the loop condition, so a thread without a buffer yields an empty
  // vector.
  for (std::uint32_t i = 0; buffer != nullptr && i < buffer->GetCount(); ++i) {
    ErrEntryI* entry = buffer->GetEntry(i);
    out.push_back({entry->GetCode(), entry->GetSeverity(), Utf8(entry->GetText())});
  }
  return out;
}

std::vector<RecordedErrorT> ThreadErrorParts() {
  std::vector<RecordedErrorT> out;
  ErrBufI* buffer = ThreadBuffer();
  for (std::uint32_t i = 0; buffer != nullptr && i < buffer->GetCount(); ++i) {
    ErrEntryI* entry = buffer->GetEntry(i);
    std::string text = Utf8(entry->GetProblem());
    // The problem alone is kept only when both reason and solution are empty; otherwise both are
    // appended even if one is empty, e.g. problem P with solution S only gives "P||S".
    if (!entry->GetReason().IsEmpty() || !entry->GetSolution().IsEmpty()) {
      text += "|" + Utf8(entry->GetReason()) + "|" + Utf8(entry->GetSolution());
    }
    out.push_back({entry->GetCode(), entry->GetSeverity(), text});
  }
  return out;
}

std::vector<std::uint32_t> ThreadErrorCodes() {
  std::vector<std::uint32_t> out;
  for (const RecordedErrorT& entry : ThreadErrors()) out.push_back(entry.code);
  return out;
}

void ClearThreadErrors() {
  if (ErrBufI* buffer = ThreadBuffer()) buffer->Recover(0);
}

}  // namespace foundation_testing
