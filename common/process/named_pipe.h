// One end of a named pipe, readable and writable: a client that connects to a server's pipe, or
// a server end that waits for its client.
#pragma once

#include <cstdint>

#include "common/files/file_stream.h"
#include "common/foundation/string_handle.h"
#include "platform/fs.h"

// Status codes of the named pipes.
inline constexpr std::uint32_t kPipeSecurityFailed = 0xE18D0001;
inline constexpr std::uint32_t kPipeDaclFailed = 0xE18D0002;
inline constexpr std::uint32_t kPipeCreateFailed = 0xE18D0003;
inline constexpr std::uint32_t kPipeConnectFailed = 0xE18D0004;
inline constexpr std::uint32_t kPipeDisconnectFailed = 0xE18D0006;
inline constexpr std::uint32_t kPipeReadFailed = 0xE18D0007;
inline constexpr std::uint32_t kPipeWriteFailed = 0xE18D0008;
inline constexpr std::uint32_t kPipeFlushFailed = 0xE18D0009;
inline constexpr std::uint32_t kPipeNoLength = 0xE18D000C;

// Flags of NamedPipeC.
inline constexpr std::uint32_t kPipeServer = 0x100;
// Before each read, wait for data while pumping the thread's window messages.
inline constexpr std::uint32_t kPipePumpMessages = 0x4000;
// No trace lines and no reports (except a failing flush).
inline constexpr std::uint32_t kPipeQuiet = 0x8000;

class NamedPipeC : public OutputStreamC, public InputStreamC {
 public:
  // Connects (a client) or creates the pipe (a server end, which does not wait for its client
  // here) at once. A name that does not begin with a backslash is a name in the local pipe
  // namespace. Whether it worked shows in IsOpen: reads then return 0 bytes and writes fail.
  NamedPipeC(const StringC& name, std::uint32_t flags, std::uint32_t buffer_size);
  ~NamedPipeC() override;
  NamedPipeC(const NamedPipeC&) = delete;
  NamedPipeC& operator=(const NamedPipeC&) = delete;

  // Flush, then a server end lets its client go. The handle stays open.
  std::uint32_t Close() override;
  // The bytes read, 0 at the end of the stream (the other end gone) or without a connection, -1
  // when the read fails otherwise.
  std::int32_t Read(void* buffer, std::uint32_t count) override;
  std::int64_t GetLength() override { return -1; }
  // Writes every byte; kPipeWriteFailed when that fails.
  std::uint32_t Write(const void* data, std::uint32_t count) override;
  std::uint32_t Flush() override;
  std::uint32_t SetLength(std::int64_t length) override;

  bool IsOpen() const { return handle_ != plat::INVALID_HANDLE_VALUE; }
  plat::HANDLE handle() const { return handle_; }

 private:
  void CreateServer(const StringC& full_name);
  void ConnectClient(const StringC& full_name);
  bool Quiet() const { return (flags_ & kPipeQuiet) != 0; }
  // Reports the code with the name and the system error; returns the code.
  std::uint32_t ReportWithError(std::uint32_t code, const char* text, const StringC& name,
                                plat::DWORD error) const;
  void TraceLine(const char* format) const;

  StringC name_;
  std::uint32_t flags_;
  std::uint32_t buffer_size_;
  plat::HANDLE handle_ = plat::INVALID_HANDLE_VALUE;
};
