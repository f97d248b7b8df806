// Streams over Win32 handles: any readable or writable handle, and the anonymous pipe made of one
// of each that captures a child's output.
#pragma once

#include <cstdint>

#include "common/files/file_stream.h"
#include "platform/fs.h"

// Reads a handle. A handle counts as valid when it is neither -1 nor 0.
class FDInputStreamC : public InputStreamC {
 public:
  FDInputStreamC(plat::HANDLE handle, bool owns);
  ~FDInputStreamC() override;
  FDInputStreamC(const FDInputStreamC&) = delete;
  FDInputStreamC& operator=(const FDInputStreamC&) = delete;

  // Closes a valid handle (its failure recorded and returned); the handle becomes -1.
  std::uint32_t Close() override;
  // One ReadFile: the bytes read, 0 at the end of a file, -1 on failure (recorded as the folded
  // Win32 error; a pipe whose writers are all gone fails with the broken pipe).
  std::int32_t Read(void* buffer, std::uint32_t count) override;
  std::int64_t GetLength() override;

  plat::HANDLE handle() const { return handle_; }

 protected:
  plat::HANDLE handle_;
  bool owns_;
};

// Writes a handle.
class FDOutputStreamC : public OutputStreamC {
 public:
  FDOutputStreamC(plat::HANDLE handle, bool owns);
  ~FDOutputStreamC() override;
  FDOutputStreamC(const FDOutputStreamC&) = delete;
  FDOutputStreamC& operator=(const FDOutputStreamC&) = delete;

  std::uint32_t Close() override;
  // Writes until every byte is written.
  std::uint32_t Write(const void* data, std::uint32_t count) override;
  std::uint32_t Flush() override;
  // The data ends at the length; the position stays where it was.
  std::uint32_t SetLength(std::int64_t length) override;

  plat::HANDLE handle() const { return handle_; }

 protected:
  // The new position, -1 on failure (recorded).
  std::int64_t Seek(std::int64_t offset, plat::DWORD method);

  plat::HANDLE handle_;
  bool owns_;
};

// An anonymous pipe: the read end as the input stream, the write end as the output stream, both
// owned. A pipe that could not be made has both ends -1 (the failure recorded).
class CommPipeC : public FDInputStreamC, public FDOutputStreamC {
 public:
  CommPipeC(bool inherit_read, bool inherit_write);
  ~CommPipeC() override = default;

  plat::HANDLE read_handle() const { return FDInputStreamC::handle(); }
  plat::HANDLE write_handle() const { return FDOutputStreamC::handle(); }
  // Closes the write end only (the reader then sees the end once the data is read).
  std::uint32_t CloseWriteEnd() { return FDOutputStreamC::Close(); }
};

// WriteFile until every byte is written. False with the Win32 error when a write fails or takes
// nothing (which would be repeated for ever: ERROR_DISK_FULL).
bool WriteWhole(plat::HANDLE handle, const void* data, std::uint32_t count, plat::DWORD* error);

// True for a handle that is neither -1 nor 0.
inline bool IsValidHandle(plat::HANDLE handle) {
  return handle != plat::INVALID_HANDLE_VALUE && handle != nullptr;
}
