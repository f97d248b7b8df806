// log_AppendStreamC: the log file's output stream. It is opened for appending only, so that
// every write lands, whole, at the end of the file at that moment, also when other processes
// append to the same file; and as a private file (plat::CreatePrivateFileExW), so that only its
// owner (and root) can open it, and no other user can send its lines elsewhere.
#pragma once

#include <cstdint>
#include <memory>

#include "common/files/file_name.h"
#include "common/files/file_stream.h"
#include "platform/fs.h"

class log_AppendStreamC : public OutputStreamC {
 public:
  // Opens the file for appending, created when missing (owner-only), shared for reading and
  // writing; null when it cannot be opened, or when its folder, or what stands at its name, is
  // not safe for a private file (see plat::CreatePrivateFileExW).
  static std::unique_ptr<log_AppendStreamC> Open(const FileNameC& path);
  ~log_AppendStreamC() override;
  log_AppendStreamC(const log_AppendStreamC&) = delete;
  log_AppendStreamC& operator=(const log_AppendStreamC&) = delete;

  std::uint32_t Close() override;
  // One write of all bytes at the end of the file; 0, or kStreamCannotWrite.
  std::uint32_t Write(const void* data, std::uint32_t count) override;
  // Nothing is buffered here: 0.
  std::uint32_t Flush() override;
  // An append-only stream keeps its length: kStreamNotResizable.
  std::uint32_t SetLength(std::int64_t length) override;

 private:
  explicit log_AppendStreamC(plat::HANDLE handle) : handle_(handle) {}

  plat::HANDLE handle_;
};
