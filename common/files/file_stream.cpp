/*
 * Implements the block copy of OutputStreamC and FileStreamC, a stream over a Win32 file handle,
 * with OpenFileStream to make one from a path and OpenStdioFileW for a C runtime FILE. Each
 * failure is recorded in the calling thread's error buffer, and a returned status is the code of
 * that record. Methods that return a count or position give -1 and leave the status in the buffer;
 * CopyFrom, RestorePosition and SetLength read it back through marks and the newest entry. Close
 * or the destructor closes the handle and marks it invalid; after that Close and Flush return 0
 * and the other operations fail.
 */
#include "common/files/file_stream.h"

#include <algorithm>
#include <string>

#include "common/files/file_reports.h"
#include "common/files/system_path.h"

using files_internal::kCannotReadText;
using files_internal::kCannotSeekText;
using files_internal::kCannotWriteText;
using files_internal::kNoLengthText;
using files_internal::kNotResizableText;
using files_internal::PathTextOf;
using files_internal::ReportLastWin32Error;
using files_internal::ReportWin32Error;
using files_internal::ReportWithText;

namespace {

// Bytes per read in CopyFrom; the block lives on the stack.
constexpr std::uint32_t kCopyBlock = 1024;

// Default texts of the file streams' own messages (severity e).
constexpr char kAppendWithoutWriteText[] =
    "\1\1e\1Attempted to open '%1$S' for appending without write access";
constexpr char kOpenFailedText[] = "\1\1e\1Failed to open file '%1$S'";
constexpr char kCopyWriteFailedText[] = "\1\1e\1Failed to write to a stream";

// Append opens an existing file or makes a new one; OpenFileStream then moves to its end.
plat::DWORD DispositionOf(std::uint32_t mode) {
  switch (mode) {
    case kOpenCreateAlways:
      return plat::CREATE_ALWAYS;
    case kOpenCreateNew:
      return plat::CREATE_NEW;
    case kOpenExisting:
      return plat::OPEN_EXISTING;
    case kOpenTruncateExisting:
      return plat::TRUNCATE_EXISTING;
    default:  // append, 4 and above 5
      return plat::OPEN_ALWAYS;
  }
}

// The code of the newest entry recorded in the calling thread's error buffer at or after the mark,
// 0 when there is none.
std::uint32_t NewestCodeSince(std::uint32_t mark) {
  // Only the last entry is looked at, since anything recorded since the mark is newer than every
  // earlier entry.
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  if (buffer == nullptr || buffer->GetCount() == 0) return 0;
  ErrEntryI* entry = buffer->GetEntry(buffer->GetCount() - 1);
  return entry->GetSequence() >= mark ? entry->GetCode() : 0;
}

}  // namespace

// Copies block by block until a read gives 0 bytes or, with a positive limit, until limit bytes
// are copied; 0 or less means everything. Returns 0, the failed read's status, or the copy
// message's code. Example: limit 2500 reads 1024, 1024, then 452 bytes. A null input copies
// nothing and returns 0.
std::uint32_t OutputStreamC::CopyFrom(InputStreamC* input, std::int64_t limit) {
  if (!input) return 0;
  std::uint8_t block[kCopyBlock];
  std::int64_t copied = 0;
  for (;;) {
    std::uint32_t want = kCopyBlock;
    if (limit > 0) {
      if (copied >= limit) break;
      want = static_cast<std::uint32_t>(std::min<std::int64_t>(kCopyBlock, limit - copied));
    }
    ErrBufI* errors = GetThreadErrorBuffer(2);
    // The mark is taken before each read so that records from earlier blocks, or from before the
    // copy, are not taken for this read's status; with no buffer the mark is 0.
    const std::uint32_t mark = errors != nullptr ? errors->GetMark() : 0;
    std::int32_t got = input->Read(block, want);
    if (got == 0) break;
    // A copy cut short by a failed read is no success: the read's own status, or, from a stream
    // that recorded nothing, a general failure.
    if (got < 0) {
      std::uint32_t status = NewestCodeSince(mark);
      return status != 0 ? status : FoldWin32Error(plat::ERROR_GEN_FAILURE);
    }
    // Write's own records stay in the buffer under this message, whose code becomes the status.
    if (Write(block, static_cast<std::uint32_t>(got)) != 0) {
      return ReportErrorNoArgs(kStreamCopyWriteFailed, kCopyWriteFailedText);
    }
    copied += got;
  }
  return 0;
}

// Returns the stream so calls can be chained; the copy's status is not returned and shows only in
// the error buffer.
OutputStreamC* OutputStreamC::CopyAllFrom(InputStreamC* input) {
  CopyFrom(input, 0);
  return this;
}

// The share bits are accepted but not kept; the stream owns the handle and its destructor closes
// it.
FileStreamC::FileStreamC(plat::HANDLE handle, std::uint32_t mode, std::uint32_t access,
                         std::uint32_t)
    : handle_(handle), mode_(mode), access_(access) {}

FileStreamC::~FileStreamC() { Close(); }

// A null handle counts as invalid, as does INVALID_HANDLE_VALUE, which Close stores once the
// handle is closed.
bool FileStreamC::HandleValid() const {
  return handle_ != plat::INVALID_HANDLE_VALUE && handle_ != nullptr;
}

// The handle is marked invalid even when CloseHandle fails, so a second call returns 0.
std::uint32_t FileStreamC::Close() {
  if (!HandleValid()) return 0;
  std::uint32_t status = 0;
  if (!plat::CloseHandle(handle_)) status = ReportLastWin32Error();
  handle_ = plat::INVALID_HANDLE_VALUE;
  return status;
}

bool FileStreamC::CanRead() const { return HandleValid() && (access_ & kAccessRead); }

bool FileStreamC::CanWrite() const { return HandleValid() && (access_ & kAccessWrite); }

// Seeking needs only an open handle, whatever the access bits.
bool FileStreamC::CanSeek() const { return HandleValid(); }

std::int32_t FileStreamC::Read(void* buffer, std::uint32_t count) {
  if (!CanRead()) {
    ReportErrorNoArgs(kStreamCannotRead, kCannotReadText);
    return -1;
  }
  // ReadReporting caps one read at 0x7FFFFFFF bytes so the count fits the signed result; a short
  // count is returned as it comes, and 0 means end of file.
  return files_internal::ReadReporting(handle_, buffer, count);
}

std::uint32_t FileStreamC::Write(const void* data, std::uint32_t count) {
  if (!CanWrite()) return ReportErrorNoArgs(kStreamCannotWrite, kCannotWriteText);
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    // In append mode each pass moves to the end first, so the bytes land after anything written to
    // the file in the meantime.
    if (mode_ == kOpenAppend) plat::SetFilePointerEx(handle_, 0, nullptr, plat::FILE_END);
    plat::DWORD written = 0;
    if (!plat::WriteFile(handle_, bytes, count, &written, nullptr)) return ReportLastWin32Error();
    // A write that takes nothing would be repeated for ever.
    if (written == 0) return ReportWin32Error(plat::ERROR_DISK_FULL);
    bytes += written;
    // WriteFile may take fewer bytes than asked; the loop writes the rest.
    count -= written;
  }
  return 0;
}

// Any origin other than current or end counts from the beginning; the result is the new position
// from the start of the file.
std::int64_t FileStreamC::Seek(std::int64_t offset, int origin) {
  if (!CanSeek()) {
    ReportErrorNoArgs(kStreamCannotSeek, kCannotSeekText);
    return -1;
  }
  plat::DWORD method = plat::FILE_BEGIN;
  if (origin == kSeekCurrent) method = plat::FILE_CURRENT;
  if (origin == kSeekEnd) method = plat::FILE_END;
  std::int64_t position = 0;
  if (!plat::SetFilePointerEx(handle_, offset, &position, method)) {
    ReportLastWin32Error();
    return -1;
  }
  return position;
}

std::int64_t FileStreamC::GetLength() {
  if (!HandleValid()) {
    ReportErrorNoArgs(kStreamNoLength, kNoLengthText);
    return -1;
  }
  return files_internal::LengthReporting(handle_);
}

std::uint32_t FileStreamC::RestorePosition(std::int64_t position) {
  // SetLength calls this after a failure; the code is read before the mark ends, so the status
  // SetLength returns is not buried.
  ErrBufMarkC mark;
  if (Seek(position, kSeekBegin) >= 0) return 0;
  // The failed seek's own record, which the mark then drops.
  return files_internal::NewestErrorCode();
}

// Moves to the new length, cuts the file there with SetEndOfFile, and moves back to the old
// position, even when that now lies past the end. When a step fails, its status is returned in
// place of the restore's.
std::uint32_t FileStreamC::SetLength(std::int64_t length) {
  if (!CanWrite() || !CanSeek()) return ReportErrorNoArgs(kStreamNotResizable, kNotResizableText);
  // A failing seek's status is the newest record, the one it just made.
  const std::int64_t position = GetPosition();
  if (position < 0) return files_internal::NewestErrorCode();
  if (Seek(length, kSeekBegin) < 0) {
    const std::uint32_t status = files_internal::NewestErrorCode();
    RestorePosition(position);
    return status;
  }
  if (!plat::SetEndOfFile(handle_)) {
    const std::uint32_t status = ReportLastWin32Error();
    RestorePosition(position);
    return status;
  }
  // On success the status is that of moving back, 0 when it works.
  return RestorePosition(position);
}

// A stream without write access has nothing to flush and returns 0.
std::uint32_t FileStreamC::Flush() {
  if (!CanWrite()) return 0;
  if (!plat::FlushFileBuffers(handle_)) return ReportLastWin32Error();
  return 0;
}

std::unique_ptr<IOStreamC> OpenFileStream(const FileNameC* path, std::uint32_t mode,
                                          std::uint32_t access, std::uint32_t share, bool) {
  // Append without write access is refused before the path is used; the message carries the path's
  // text, or an empty text for a null path.
  if (mode == kOpenAppend && !(access & kAccessWrite)) {
    ReportWithText(kStreamAppendWithoutWrite, kAppendWithoutWriteText, PathTextOf(path));
    return nullptr;
  }
  // A null path records the parameter error and then the open message with an empty text, so the
  // status is the open message's code, as for any failed open.
  if (!path) {
    ReportWin32Error(plat::ERROR_INVALID_PARAMETER);
    ReportWithText(kStreamOpenFailed, kOpenFailedText, StringC());
    return nullptr;
  }
  // The read and write bits map one to one to GENERIC_READ and GENERIC_WRITE; other bits are
  // ignored, and access 0 asks for no data access.
  plat::DWORD desired = 0;
  if (access & kAccessRead) desired |= plat::GENERIC_READ;
  if (access & kAccessWrite) desired |= plat::GENERIC_WRITE;
  plat::DWORD share_mode = 0;
  if (share & kShareRead) share_mode |= plat::FILE_SHARE_READ;
  if (share & kShareWrite) share_mode |= plat::FILE_SHARE_WRITE;
  // The system gets the path's system text, which for a full drive path is resolved and carries
  // the long path prefix.
  std::u16string system_path = GetSystemPathWide(*path);
  plat::HANDLE handle =
      plat::CreateFileW(system_path.c_str(), desired, share_mode, nullptr, DispositionOf(mode),
                        plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == plat::INVALID_HANDLE_VALUE) {
    ReportLastWin32Error();
    ReportWithText(kStreamOpenFailed, kOpenFailedText, path->GetText());
    return nullptr;
  }
  auto stream = std::make_unique<FileStreamC>(handle, mode, access, share);
  // The seek records its own failure; deleting the stream closes the file.
  if (mode == kOpenAppend && stream->Seek(0, kSeekEnd) < 0) return nullptr;
  return stream;
}

// Unlike OpenFileStream, this hands the C runtime the path's plain text, unresolved and without
// the long path prefix, and returns whatever _wfopen gives.
std::FILE* OpenStdioFileW(const FileNameC& path, const StringC& mode) {
  WideStringBufC wide_path(path.GetText());
  WideStringBufC wide_mode(mode);
  return plat::crt::_wfopen(wide_path.Text(), wide_mode.Text());
}
