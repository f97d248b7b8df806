/*
 * Wraps Windows handles as input and output streams that report each failure through the error
 * buffer and return -1 or a nonzero status. A stream closes its handle on destruction only when it
 * owns it. Close closes the handle whatever the ownership and marks it invalid, so a later Close
 * or destruction does nothing. CommPipeC is both streams at once, holding the read end of one
 * anonymous pipe as input and its write end as output. WriteWhole loops until every byte is
 * written.
 */
#include "common/process/handle_streams.h"

#include <algorithm>

#include "common/files/file_reports.h"
#include "common/kitcore_api/error_buffer.h"
#include "platform/process.h"

using files_internal::kCannotReadText;
using files_internal::kCannotSeekText;
using files_internal::kCannotWriteText;
using files_internal::kNoLengthText;
using files_internal::kNotResizableText;
using files_internal::NewestErrorCode;
using files_internal::ReportLastWin32Error;

namespace {

// Closes a valid handle through the reporting close; the handle becomes -1.
std::uint32_t CloseReporting(plat::HANDLE* handle) {
  // An invalid handle returns 0 without a report, so a second close is silent.
  if (!IsValidHandle(*handle)) return 0;
  std::uint32_t status = 0;
  // The handle is marked invalid even when CloseHandle fails, so it is never closed twice.
  if (!plat::CloseHandle(*handle)) status = ReportLastWin32Error();
  *handle = plat::INVALID_HANDLE_VALUE;
  return status;
}

}  // namespace

FDInputStreamC::FDInputStreamC(plat::HANDLE handle, bool owns) : handle_(handle), owns_(owns) {}

FDInputStreamC::~FDInputStreamC() {
  if (owns_) CloseReporting(&handle_);
}

std::uint32_t FDInputStreamC::Close() { return CloseReporting(&handle_); }

std::int32_t FDInputStreamC::Read(void* buffer, std::uint32_t count) {
  // A closed or never-opened handle reports the read error and returns -1.
  if (!IsValidHandle(handle_)) {
    ReportErrorNoArgs(kStreamCannotRead, kCannotReadText);
    return -1;
  }
  return files_internal::ReadReporting(handle_, buffer, count);
}

std::int64_t FDInputStreamC::GetLength() {
  if (!IsValidHandle(handle_)) {
    ReportErrorNoArgs(kStreamNoLength, kNoLengthText);
    return -1;
  }
  return files_internal::LengthReporting(handle_);
}

FDOutputStreamC::FDOutputStreamC(plat::HANDLE handle, bool owns) : handle_(handle), owns_(owns) {}

FDOutputStreamC::~FDOutputStreamC() {
  if (owns_) CloseReporting(&handle_);
}

std::uint32_t FDOutputStreamC::Close() { return CloseReporting(&handle_); }

std::uint32_t FDOutputStreamC::Write(const void* data, std::uint32_t count) {
  // The result here is the report's status code, not -1.
  if (!IsValidHandle(handle_)) return ReportErrorNoArgs(kStreamCannotWrite, kCannotWriteText);
  plat::DWORD error = 0;
  if (!WriteWhole(handle_, data, count, &error)) return files_internal::ReportWin32Error(error);
  return 0;
}

std::uint32_t FDOutputStreamC::Flush() {
  // Flushing a closed stream succeeds and does nothing.
  if (!IsValidHandle(handle_)) return 0;
  if (!plat::FlushFileBuffers(handle_)) return ReportLastWin32Error();
  return 0;
}

std::int64_t FDOutputStreamC::Seek(std::int64_t offset, plat::DWORD method) {
  if (!IsValidHandle(handle_)) {
    ReportErrorNoArgs(kStreamCannotSeek, kCannotSeekText);
    return -1;
  }
  std::int64_t position = 0;
  // position receives the new offset from the start of the file.
  if (!plat::SetFilePointerEx(handle_, offset, &position, method)) {
    ReportLastWin32Error();
    return -1;
  }
  return position;
}

std::uint32_t FDOutputStreamC::SetLength(std::int64_t length) {
  if (!IsValidHandle(handle_)) return ReportErrorNoArgs(kStreamNotResizable, kNotResizableText);
  // The current position is kept so it can be restored after the resize.
  const std::int64_t position = Seek(0, plat::FILE_CURRENT);
  // Seek has already reported the error, so its newest code is the result.
  if (position < 0) return NewestErrorCode();
  std::uint32_t status = 0;
  // The end is moved by seeking to length and then setting the end of the file there.
  if (Seek(length, plat::FILE_BEGIN) < 0) {
    status = NewestErrorCode();
  } else if (!plat::SetEndOfFile(handle_)) {
    status = ReportLastWin32Error();
  }
  {
    // The move back leaves no record of its own after a failure; its failure after a success
    // is the result.
    ErrBufMarkC mark;
    if (Seek(position, plat::FILE_BEGIN) < 0 && status == 0) status = NewestErrorCode();
  }
  return status;
}

bool WriteWhole(plat::HANDLE handle, const void* data, std::uint32_t count, plat::DWORD* error) {
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
  // WriteFile may write fewer bytes than asked, so the loop resumes where it stopped.
  while (count > 0) {
    plat::DWORD written = 0;
    if (!plat::WriteFile(handle, bytes, count, &written, nullptr)) {
      *error = plat::GetLastError();
      return false;
    }
    // A write that makes no progress counts as a full disk, which keeps the loop from spinning.
    if (written == 0) {
      *error = plat::ERROR_DISK_FULL;
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

CommPipeC::CommPipeC(bool inherit_read, bool inherit_write)
    : FDInputStreamC(plat::INVALID_HANDLE_VALUE, true),
      FDOutputStreamC(plat::INVALID_HANDLE_VALUE, true) {
  plat::SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  // Both ends start inheritable; the calls below clear inheritance on whichever end was not asked
  // for.
  attributes.bInheritHandle = 1;
  plat::HANDLE read_end = nullptr;
  plat::HANDLE write_end = nullptr;
  if (!plat::CreatePipe(&read_end, &write_end, &attributes, 0)) {
    ReportLastWin32Error();
    return;
  }
  // The handles are stored only after CreatePipe succeeds; on failure both stay invalid, so each
  // later call reports its own error.
  FDInputStreamC::handle_ = read_end;
  FDOutputStreamC::handle_ = write_end;
  // A failure here is reported, but the handle stays open and usable.
  if (!plat::SetHandleInformation(read_end, plat::HANDLE_FLAG_INHERIT,
                                  inherit_read ? plat::HANDLE_FLAG_INHERIT : 0)) {
    ReportLastWin32Error();
  }
  if (!plat::SetHandleInformation(write_end, plat::HANDLE_FLAG_INHERIT,
                                  inherit_write ? plat::HANDLE_FLAG_INHERIT : 0)) {
    ReportLastWin32Error();
  }
}
