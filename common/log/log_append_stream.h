// log_AppendStreamC: the log file's output stream. It is opened for appending only, so that
// every write lands, whole, at the end of the file at that moment, also when other processes
// append to the same file; and as a private file (plat::CreatePrivateFileExW), so that only its
// owner (and root) can open it, and no other user can send its lines elsewhere.
//
// While the stream holds its writes (HoldWrites), the bytes wait in the stream until the next
// write that is not held, Flush or Close, which put everything waiting out in one write; so
// several whole lines go out together, still whole and in their order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/files/file_name.h"
#include "common/files/file_stream.h"
#include "platform/fs.h"

// The most bytes a held stream keeps waiting; a write beyond it puts them out at once.
inline constexpr std::size_t kLogHeldBytesLimit = 64 * 1024;

class log_AppendStreamC : public OutputStreamC {
 public:
  // Opens the file for appending, created when missing (owner-only), shared for reading and
  // writing; null when it cannot be opened, or when its folder, or what stands at its name, is
  // not safe for a private file (see plat::CreatePrivateFileExW).
  static std::unique_ptr<log_AppendStreamC> Open(const FileNameC& path);
  // Puts out what waits, then closes the file.
  ~log_AppendStreamC() override;
  log_AppendStreamC(const log_AppendStreamC&) = delete;
  log_AppendStreamC& operator=(const log_AppendStreamC&) = delete;

  // Puts out what waits, then closes the file: 0, or kStreamCannotWrite when the bytes waiting
  // could not be written.
  std::uint32_t Close() override;
  // Held (HoldWrites), the bytes wait, unless the waiting ones would pass kLogHeldBytesLimit;
  // otherwise what waits and the bytes go out in one write at the end of the file. 0, or
  // kStreamCannotWrite (the bytes that waited are dropped with the failed write).
  std::uint32_t Write(const void* data, std::uint32_t count) override;
  // What waits goes out in one write: 0, or kStreamCannotWrite.
  std::uint32_t Flush() override;
  // An append-only stream keeps its length: kStreamNotResizable.
  std::uint32_t SetLength(std::int64_t length) override;

  // Whether the following writes wait (see Write); off when opened.
  void HoldWrites(bool hold) { hold_ = hold; }

 private:
  explicit log_AppendStreamC(plat::HANDLE handle) : handle_(handle) {}
  std::uint32_t WriteAll(const void* data, std::size_t count);

  plat::HANDLE handle_;
  bool hold_ = false;
  std::string held_;
};
