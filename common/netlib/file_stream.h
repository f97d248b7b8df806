// File streams: local files in the place of network streams, read and written through the C run
// time's descriptors and served by the network loop without waiting (a file is always ready).
// InputFileC is how a "file" URL is retrieved: it answers as an HTTP transfer does, with status
// 200 (or 304 when the file is not newer than the client's If-Modified-Since date), the file's
// date, its size, a start offset and byte ranges. Sizes and offsets are 64-bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/netlib/event_stream.h"
#include "common/netlib/http_method.h"

class RequestOptionsC;

// A stream with a file pointer.
class SeekableStreamC : public StreamC {
 public:
  using StreamC::StreamC;
  // The position of the end, found by seeking there and back; -1 when seeking fails.
  std::int64_t GetSize() override;
  bool SetSize(std::int64_t) override { return false; }
  bool IsSeekable() override { return true; }
  // The new position from the start (origin 0), the current position (1) or the end (2); -1 on
  // failure.
  virtual std::int64_t Seek(std::int64_t offset, std::int32_t origin) = 0;
};

class FileC : public SeekableStreamC {
 public:
  // Opens the path ('\' or '/' between its parts) for reading, or, with a creation mode (the
  // run time's _S_IREAD and _S_IWRITE), creates it if needed and opens it for writing, emptied
  // when truncate is set. A failure leaves the stream without a file and with the error
  // 0x80070000 | the Win32 error. Joins the network loop.
  FileC(const char* path, std::optional<int> creation_mode, bool truncate, RequestOptionsC* options,
        StreamWatcherC* watcher);
  ~FileC() override;

  bool IsOpen() const { return fd_ != -1; }

  // 0 when readable events are wanted and the file is not readable; at the end of the file, 0
  // and the end event.
  std::int32_t Read(void* buffer, std::int32_t size) override;
  // Short of all bytes: the error (a full disk, ...).
  std::int32_t Write(const void* data, std::int32_t length) override;
  bool IsReadable() override;
  bool IsWritable() override;
  bool SetSize(std::int64_t) override { return true; }
  std::int64_t Seek(std::int64_t offset, std::int32_t origin) override;
  // Readable and writable at once: the wanted event is dispatched and the loop must not wait.
  std::intptr_t GetSocket(std::uint32_t wanted) override;
  // Commits a file opened for writing to disk and closes it; failures become the error.
  void OnDispose() override;

 protected:
  RequestOptionsC* Options() const { return options_; }

 private:
  int fd_ = -1;
  int flags_;
  RequestOptionsC* options_;
};

class InputFileC : public FileC {
 public:
  // The file opened for reading; its size and modification time come from the file service.
  InputFileC(const char* path, RequestOptionsC* options, StreamWatcherC* watcher);

  // The first read reports the status (event 1: 200 or 304), the date (event 64, kind 20), the
  // size (64/4) and a start offset (64/13); with a range list in the options, each range in turn
  // (64/13 at its start) and the end after the last.
  std::int32_t Read(void* buffer, std::int32_t size) override;
  // Refused (0xE0500007).
  std::int32_t Write(const void* data, std::int32_t length) override;
  bool IsWritable() override { return false; }
  std::int64_t GetSize() override { return size_; }
  bool SetSize(std::int64_t size) override {
    size_ = size;
    return true;
  }
  // 13: the value points at a 64-bit start offset, sought at once; 20: the client's
  // If-Modified-Since text. Every kind answers true.
  bool SetParameter(std::int32_t kind, const char* value) override;
  // 13: the current HttpRangeT (start, length); 20: the file's date as HTTP text.
  const void* GetParameter(std::int32_t kind, std::int32_t index) override;
  std::int32_t GetParameterCount(std::int32_t kind) override;

 private:
  // Reports the status and what is known before the first byte; false when there is no data.
  bool Start();
  // Moves to the next range of the options' list when the current one is used up; false at the
  // end of the list.
  bool NextRange();

  bool started_ = false;
  bool not_modified_ = false;
  std::int64_t start_offset_ = 0;
  std::int64_t delivered_ = 0;
  std::int64_t range_length_ = 0;
  std::int32_t next_range_ = 0;
  std::int64_t size_ = -1;
  std::int64_t modified_ = 0;  // seconds since 1970, 0 when not known
  std::optional<std::string> date_text_;
  HttpRangeT current_;
};
