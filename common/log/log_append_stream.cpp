/*
 * Writes log bytes to an append-only private file, either straight through or gathered in held_
 * while writes are held. Write, Flush and Close share held_ and the handle; Close flushes first
 * and then invalidates the handle, so later writes return kStreamCannotWrite.
 */
#include "common/log/log_append_stream.h"

#include <string>

#include "common/files/system_path.h"

std::unique_ptr<log_AppendStreamC> log_AppendStreamC::Open(const FileNameC& path) {
  const std::u16string wide = GetSystemPathWide(path);
  if (wide.empty()) return nullptr;
  // A private file opened to append: every write goes to the end of the file.
  plat::HANDLE handle = plat::CreatePrivateFileExW(wide.c_str(), plat::OPEN_ALWAYS);
  if (handle == plat::INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<log_AppendStreamC>(new log_AppendStreamC(handle));
}

log_AppendStreamC::~log_AppendStreamC() { Close(); }

std::uint32_t log_AppendStreamC::Close() {
  const std::uint32_t status = Flush();
  if (handle_ != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(handle_);
  handle_ = plat::INVALID_HANDLE_VALUE;
  return status;
}

std::uint32_t log_AppendStreamC::WriteAll(const void* data, std::size_t count) {
  if (count == 0) return 0;
  // WriteFile takes a 32-bit count, so a larger block is refused rather than cut.
  if (count > 0xFFFFFFFFu) return kStreamCannotWrite;
  plat::DWORD written = 0;
  // A short write counts as a failure, so a partly written line is reported.
  if (!plat::WriteFile(handle_, data, static_cast<plat::DWORD>(count), &written, nullptr) ||
      written != count) {
    return kStreamCannotWrite;
  }
  return 0;
}

std::uint32_t log_AppendStreamC::Write(const void* data, std::uint32_t count) {
  if (handle_ == plat::INVALID_HANDLE_VALUE) return kStreamCannotWrite;
  if (count == 0) return 0;
  // With nothing waiting and no hold, the bytes go out directly, without a copy.
  if (held_.empty() && !hold_) return WriteAll(data, count);
  held_.append(static_cast<const char*>(data), count);
  // Example: held with 60 KiB waiting, a 5 KiB write makes 65 KiB, above the 64 KiB limit, so
  // everything is flushed.
  if (hold_ && held_.size() <= kLogHeldBytesLimit) return 0;
  return Flush();
}

std::uint32_t log_AppendStreamC::Flush() {
  if (held_.empty()) return 0;
  if (handle_ == plat::INVALID_HANDLE_VALUE) {
    held_.clear();
    return kStreamCannotWrite;
  }
  const std::uint32_t status = WriteAll(held_.data(), held_.size());
  // Cleared even when the write failed, so those bytes are dropped.
  held_.clear();
  return status;
}

std::uint32_t log_AppendStreamC::SetLength(std::int64_t /*length*/) { return kStreamNotResizable; }
