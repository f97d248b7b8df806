// The byte streams of the system and the stream over an open file.
//
// InputStreamC, OutputStreamC and IOStreamC are abstract bases with default bodies for some
// operations; IOStreamC is both an input and an output stream, so it can be handed wherever
// either is expected. Statuses are 0 or a code; reads and seeks answer -1 on failure.
//
// Every failure is recorded in the calling thread's error buffer (the Win32 error first where
// there is one); a status returned is the id of the last record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/files/file_name.h"
#include "platform/fs.h"

// Status codes of the streams.
inline constexpr std::uint32_t kStreamNoLength = 0xE0CB0005;
inline constexpr std::uint32_t kStreamCannotRead = 0xE0CB0006;
inline constexpr std::uint32_t kStreamCannotSeek = 0xE0CB0007;
inline constexpr std::uint32_t kStreamCannotWrite = 0xE0CB0008;
inline constexpr std::uint32_t kStreamAppendWithoutWrite = 0xE0CB0009;
inline constexpr std::uint32_t kStreamNotResizable = 0xE0CB000B;
inline constexpr std::uint32_t kStreamOpenFailed = 0xE0CB0010;
inline constexpr std::uint32_t kStreamCopyWriteFailed = 0xE0CB0015;

// A Win32 error as a status: 0x80070000 | (e & 0xFFFF) for a positive e, e itself otherwise.
constexpr std::uint32_t FoldWin32Error(std::uint32_t error) {
  return static_cast<std::int32_t>(error) > 0 ? 0x80070000u | (error & 0xFFFFu) : error;
}

class InputStreamC {
 public:
  virtual ~InputStreamC() = default;
  virtual std::uint32_t Close() { return 0; }
  // Reads up to count bytes: the number read, 0 at the end, -1 on failure. A count above
  // 0x7FFFFFFF reads at most that many.
  virtual std::int32_t Read(void* buffer, std::uint32_t count) = 0;
  // The length in bytes, -1 on failure.
  virtual std::int64_t GetLength() = 0;
};

class OutputStreamC {
 public:
  virtual ~OutputStreamC() = default;
  virtual std::uint32_t Close() { return 0; }
  virtual std::uint32_t Write(const void* data, std::uint32_t count) = 0;
  // Copies blocks of up to 1024 bytes from the input until a read gives 0 or less, a write fails
  // or the limit is reached (a limit of 0 or less means none). 0 when the input ended or the
  // limit was reached; kStreamCopyWriteFailed (recorded) when a write failed; when a read failed,
  // the status the read recorded (a folded ERROR_GEN_FAILURE when it recorded none).
  virtual std::uint32_t CopyFrom(InputStreamC* input, std::int64_t limit);
  // CopyFrom without a limit; the status is left in the thread's error buffer only.
  virtual OutputStreamC* CopyAllFrom(InputStreamC* input);
  virtual std::uint32_t Flush() = 0;
  virtual std::uint32_t SetLength(std::int64_t length) = 0;
};

// Seek origins; any other value counts as kSeekBegin.
inline constexpr int kSeekBegin = 0;
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;

class IOStreamC : public InputStreamC, public OutputStreamC {
 public:
  std::uint32_t Close() override { return 0; }
  virtual bool CanRead() const = 0;
  virtual bool CanSeek() const = 0;
  virtual bool CanWrite() const = 0;
  // Seek(0, kSeekCurrent).
  virtual std::int64_t GetPosition() { return Seek(0, kSeekCurrent); }
  // The new position, -1 on failure.
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
};

// Open modes of OpenStream.
inline constexpr std::uint32_t kOpenAppend = 0;        // open or create; writes go to the end
inline constexpr std::uint32_t kOpenCreateAlways = 1;  // create, replacing an existing file
inline constexpr std::uint32_t kOpenCreateNew = 2;     // fails when the file exists
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kOpenAlways = 4;  // also every value above 5
inline constexpr std::uint32_t kOpenTruncateExisting = 5;
// Access bits.
inline constexpr std::uint32_t kAccessRead = 1;
inline constexpr std::uint32_t kAccessWrite = 2;
// Share bits (others are dropped).
inline constexpr std::uint32_t kShareRead = 1;
inline constexpr std::uint32_t kShareWrite = 2;

// The stream over an open file handle; the handle is closed by Close and by the destructor.
class FileStreamC : public IOStreamC {
 public:
  // Takes the handle; the share value is not kept.
  FileStreamC(plat::HANDLE handle, std::uint32_t mode, std::uint32_t access, std::uint32_t share);
  ~FileStreamC() override;
  FileStreamC(const FileStreamC&) = delete;
  FileStreamC& operator=(const FileStreamC&) = delete;

  std::uint32_t Close() override;
  std::int32_t Read(void* buffer, std::uint32_t count) override;
  std::int64_t GetLength() override;
  bool CanRead() const override;
  bool CanSeek() const override;
  bool CanWrite() const override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  // Writes everything; in append mode each write first moves to the end of the file, so that
  // several writers sharing the file all append.
  std::uint32_t Write(const void* data, std::uint32_t count) override;
  std::uint32_t Flush() override;
  // The file ends at the length; the position stays where it was. The seeks that put it back
  // leave no record of their own.
  std::uint32_t SetLength(std::int64_t length) override;

 private:
  bool HandleValid() const;
  // Seek(position, kSeekBegin) with its records dropped: 0, or the status it would have recorded.
  std::uint32_t RestorePosition(std::int64_t position);

  plat::HANDLE handle_;
  std::uint32_t mode_;
  std::uint32_t access_;
};

// Opens the path's resolved text (the long-path prefix for a full path with a drive) with the
// mode, access and share bits above; in append mode the stream is positioned at the end. Null on
// failure, recorded: kStreamAppendWithoutWrite for append without write access (the file system
// is not touched), or the Win32 error and then kStreamOpenFailed, each message with the path's
// text. The flag is not used.
std::unique_ptr<IOStreamC> OpenFileStream(const FileNameC* path, std::uint32_t mode,
                                          std::uint32_t access, std::uint32_t share, bool flag);

// A C stream on the path's full text with the run time's wide open and the mode text (such as
// "rb"); null on failure. Closed with std::fclose.
std::FILE* OpenStdioFileW(const FileNameC& path, const StringC& mode);
