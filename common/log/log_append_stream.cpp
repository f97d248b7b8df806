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
  if (handle_ != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(handle_);
  handle_ = plat::INVALID_HANDLE_VALUE;
  return 0;
}

std::uint32_t log_AppendStreamC::Write(const void* data, std::uint32_t count) {
  if (handle_ == plat::INVALID_HANDLE_VALUE) return kStreamCannotWrite;
  if (count == 0) return 0;
  plat::DWORD written = 0;
  if (!plat::WriteFile(handle_, data, count, &written, nullptr) || written != count) {
    return kStreamCannotWrite;
  }
  return 0;
}

std::uint32_t log_AppendStreamC::Flush() { return 0; }

std::uint32_t log_AppendStreamC::SetLength(std::int64_t /*length*/) { return kStreamNotResizable; }
