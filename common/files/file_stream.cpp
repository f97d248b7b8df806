#include "common/files/file_stream.h"

#include <algorithm>
#include <string>

#include "common/files/system_path.h"

namespace {

constexpr std::uint32_t kCopyBlock = 1024;
constexpr std::uint32_t kMaxReadCount = 0x7FFFFFFF;

std::uint32_t LastWin32Status() { return FoldWin32Error(plat::GetLastError()); }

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

}  // namespace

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
    std::int32_t got = input->Read(block, want);
    if (got <= 0) break;
    if (Write(block, static_cast<std::uint32_t>(got)) != 0) return Fail(kStreamCopyWriteFailed);
    copied += got;
  }
  return 0;
}

OutputStreamC* OutputStreamC::CopyAllFrom(InputStreamC* input) {
  CopyFrom(input, 0);
  return this;
}

FileStreamC::FileStreamC(plat::HANDLE handle, std::uint32_t mode, std::uint32_t access,
                         std::uint32_t)
    : handle_(handle), mode_(mode), access_(access) {}

FileStreamC::~FileStreamC() { Close(); }

bool FileStreamC::HandleValid() const {
  return handle_ != plat::INVALID_HANDLE_VALUE && handle_ != nullptr;
}

std::uint32_t FileStreamC::Close() {
  if (!HandleValid()) return 0;
  std::uint32_t status = 0;
  if (!plat::CloseHandle(handle_)) status = Fail(LastWin32Status());
  handle_ = plat::INVALID_HANDLE_VALUE;
  return status;
}

bool FileStreamC::CanRead() const { return HandleValid() && (access_ & kAccessRead); }

bool FileStreamC::CanWrite() const { return HandleValid() && (access_ & kAccessWrite); }

bool FileStreamC::CanSeek() const { return HandleValid(); }

std::int32_t FileStreamC::Read(void* buffer, std::uint32_t count) {
  if (!CanRead()) {
    Fail(kStreamCannotRead);
    return -1;
  }
  plat::DWORD read = 0;
  if (!plat::ReadFile(handle_, buffer, std::min(count, kMaxReadCount), &read, nullptr)) {
    Fail(LastWin32Status());
    return -1;
  }
  return static_cast<std::int32_t>(read);
}

std::uint32_t FileStreamC::Write(const void* data, std::uint32_t count) {
  if (!CanWrite()) return Fail(kStreamCannotWrite);
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    if (mode_ == kOpenAppend) plat::SetFilePointerEx(handle_, 0, nullptr, plat::FILE_END);
    plat::DWORD written = 0;
    if (!plat::WriteFile(handle_, bytes, count, &written, nullptr)) return Fail(LastWin32Status());
    if (written == 0) return Fail(FoldWin32Error(plat::ERROR_DISK_FULL));
    bytes += written;
    count -= written;
  }
  return 0;
}

std::int64_t FileStreamC::Seek(std::int64_t offset, int origin) {
  if (!CanSeek()) {
    Fail(kStreamCannotSeek);
    return -1;
  }
  plat::DWORD method = plat::FILE_BEGIN;
  if (origin == kSeekCurrent) method = plat::FILE_CURRENT;
  if (origin == kSeekEnd) method = plat::FILE_END;
  std::int64_t position = 0;
  if (!plat::SetFilePointerEx(handle_, offset, &position, method)) {
    Fail(LastWin32Status());
    return -1;
  }
  return position;
}

std::int64_t FileStreamC::GetLength() {
  if (!HandleValid()) {
    Fail(kStreamNoLength);
    return -1;
  }
  std::int64_t size = 0;
  if (!plat::GetFileSizeEx(handle_, &size)) {
    Fail(LastWin32Status());
    return -1;
  }
  return size;
}

std::uint32_t FileStreamC::SetLength(std::int64_t length) {
  if (!CanWrite() || !CanSeek()) return Fail(kStreamNotResizable);
  std::int64_t position = GetPosition();
  if (position < 0) return LastStatus();
  // The restoring seeks keep the status of the first failure.
  auto restore = [&] {
    std::uint32_t kept = LastStatus();
    bool restored = Seek(position, kSeekBegin) >= 0;
    std::uint32_t restore_status = LastStatus();
    Fail(kept);
    return restored ? 0u : restore_status;
  };
  if (Seek(length, kSeekBegin) < 0) {
    std::uint32_t status = LastStatus();
    restore();
    return Fail(status);
  }
  if (!plat::SetEndOfFile(handle_)) {
    std::uint32_t status = Fail(LastWin32Status());
    restore();
    return status;
  }
  std::uint32_t restore_status = restore();
  if (restore_status != 0) return Fail(restore_status);
  return 0;
}

std::uint32_t FileStreamC::Flush() {
  if (!CanWrite()) return 0;
  if (!plat::FlushFileBuffers(handle_)) return Fail(LastWin32Status());
  return 0;
}

std::unique_ptr<IOStreamC> OpenFileStream(const FileNameC* path, std::uint32_t mode,
                                          std::uint32_t access, std::uint32_t share, bool,
                                          std::uint32_t* status) {
  auto result = [status](std::uint32_t code) {
    if (status) *status = code;
  };
  if (!path) {
    plat::SetLastError(plat::ERROR_INVALID_PARAMETER);
    result(kStreamOpenFailed);
    return nullptr;
  }
  if (mode == kOpenAppend && !(access & kAccessWrite)) {
    result(kStreamAppendWithoutWrite);
    return nullptr;
  }
  plat::DWORD desired = 0;
  if (access & kAccessRead) desired |= plat::GENERIC_READ;
  if (access & kAccessWrite) desired |= plat::GENERIC_WRITE;
  plat::DWORD share_mode = 0;
  if (share & kShareRead) share_mode |= plat::FILE_SHARE_READ;
  if (share & kShareWrite) share_mode |= plat::FILE_SHARE_WRITE;
  std::u16string system_path = GetSystemPathWide(*path);
  plat::HANDLE handle =
      plat::CreateFileW(system_path.c_str(), desired, share_mode, nullptr, DispositionOf(mode),
                        plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == plat::INVALID_HANDLE_VALUE) {
    result(kStreamOpenFailed);
    return nullptr;
  }
  auto stream = std::make_unique<FileStreamC>(handle, mode, access, share);
  if (mode == kOpenAppend && stream->Seek(0, kSeekEnd) < 0) {
    plat::DWORD error = plat::GetLastError();
    stream.reset();
    plat::SetLastError(error);
    result(kStreamOpenFailed);
    return nullptr;
  }
  result(0);
  return stream;
}

std::FILE* OpenStdioFileW(const FileNameC& path, const StringC& mode) {
  WideStringBufC wide_path(path.GetText());
  WideStringBufC wide_mode(mode);
  return plat::crt::_wfopen(wide_path.Text(), wide_mode.Text());
}
