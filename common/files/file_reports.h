// How the file service and its streams record failures in the calling thread's error buffer: a
// failed Win32 call records the folded Win32 error first (no default text, no arguments), then
// an operation with a message of its own records that message, usually with the path's text as
// argument 1; the id of the last report is the operation's status.
#pragma once

#include <cstdint>

#include "common/files/file_name.h"
#include "common/files/file_stream.h"
#include "common/foundation/arg_list.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/runtime/error_report.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace files_internal {

// Default texts of the stream messages (severity e), shared by every stream class.
inline constexpr char kNoLengthText[] = "\1\1e\1Cannot obtain length of stream";
inline constexpr char kCannotReadText[] =
    "\1\1e\1Attempted to read from a stream that does not support reading";
inline constexpr char kCannotSeekText[] =
    "\1\1e\1Attempted to set current position in a stream that does not support seeking";
inline constexpr char kCannotWriteText[] =
    "\1\1e\1Attempted to write to a stream that does not support writing";
inline constexpr char kNotResizableText[] =
    "\1\1e\1Attempted to set length on non-resizable stream";

// Records the Win32 error folded into an HRESULT; returns the folded code.
inline std::uint32_t ReportWin32Error(plat::DWORD error) {
  return ReportError(FoldWin32Error(error), nullptr, NoArgs);
}

// ReportWin32Error of the calling thread's last error.
inline std::uint32_t ReportLastWin32Error() { return ReportWin32Error(plat::GetLastError()); }

// One ReadFile of up to count bytes (at most 0x7FFFFFFF) from the handle: the bytes read, or -1
// with the Win32 error recorded.
inline std::int32_t ReadReporting(plat::HANDLE handle, void* buffer, std::uint32_t count) {
  plat::DWORD read = 0;
  if (!plat::ReadFile(handle, buffer, count < 0x7FFFFFFFu ? count : 0x7FFFFFFFu, &read, nullptr)) {
    ReportLastWin32Error();
    return -1;
  }
  return static_cast<std::int32_t>(read);
}

// The size of what the handle opens: the bytes, or -1 with the Win32 error recorded.
inline std::int64_t LengthReporting(plat::HANDLE handle) {
  std::int64_t size = 0;
  if (!plat::GetFileSizeEx(handle, &size)) {
    ReportLastWin32Error();
    return -1;
  }
  return size;
}

// Records the message with the text as argument 1; returns its id.
inline std::uint32_t ReportWithText(std::uint32_t id, const char* default_text,
                                    const StringC& text) {
  return ReportError(id, default_text, MakeStringArgList(text));
}

// The full text of a path for a message; empty for a null path.
inline StringC PathTextOf(const FileNameC* path) {
  return path != nullptr ? path->GetText() : StringC();
}

// The code of the newest entry of the calling thread's error buffer, 0 when it has none.
inline std::uint32_t NewestErrorCode() {
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  if (buffer == nullptr || buffer->GetCount() == 0) return 0;
  return buffer->GetEntry(buffer->GetCount() - 1)->GetCode();
}

// True when an entry with the code was recorded in the calling thread's error buffer at or
// after the mark.
inline bool RecordedSince(std::uint32_t mark, std::uint32_t code) {
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  if (buffer == nullptr) return false;
  for (std::uint32_t i = buffer->GetCount(); i-- > 0;) {
    ErrEntryI* entry = buffer->GetEntry(i);
    if (entry->GetSequence() < mark) break;
    if (entry->GetCode() == code) return true;
  }
  return false;
}

}  // namespace files_internal
