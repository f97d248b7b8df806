// Request method objects: the stream a retrieval reads from. One sits on an HTTPC connection,
// writes the request line and its own headers when the connection asks for them, forwards reads
// and parameters to the connection, and passes the connection's events on to its own watcher.
//
// HTTPGetC adds GET with a resume offset or a list of byte ranges (all of them requested, at most
// ten), If-Modified-Since, and the reading of multipart byte-range answers, whose parts it
// announces one by one (event 64, kind 13) with their (start, length). A plain 200 answer to a
// resumed or ranged GET is announced the same way with start 0, so that a resuming sink starts
// over instead of writing the whole file at its offset.
//
// Also here: the HTTP date (RFC 1123) text of a date-time and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/netlib/event_stream.h"
#include "common/runtime/timestamp.h"

class HTTPC;

inline constexpr std::uint32_t kHttpWriteRefused = 0xE0500007;
inline constexpr std::int32_t kHttpMaxRanges = 10;

// The current content range of a GET: what GetParameter(13, 0) points at.
struct HttpRangeT {
  std::int64_t start = 0;
  std::int64_t length = 0;  // 0: not known
};

// "bytes first-last[/total]" (case and blanks as servers vary them): the range, or none when the
// value does not parse or last is below first.
std::optional<HttpRangeT> ParseContentRange(const char* text);

// "Sun, 06 Nov 1994 08:49:37 GMT" of the date-time's fields (no zone conversion); none for null.
std::optional<std::string> FormatHttpDate(const DateTimeC* date);
// The date-time of that form (UTC flag clear), none for any other text or impossible fields.
std::optional<DateTimeC> ParseHttpDate(const char* text);

class HTTPMethodC : public StreamC, public StreamWatcherC {
 public:
  // Becomes the connection's watcher; a request length other than -1 goes to the connection; the
  // host's name (before any ':') goes down as the server name a TLS stream checks.
  HTTPMethodC(HTTPC* connection, const char* method, const char* host, const char* path,
              StreamWatcherC* watcher, std::int64_t request_length);
  ~HTTPMethodC() override;

  virtual const char* GetMethodName() const { return method_.c_str(); }
  // "METHOD path HTTP/1.0" (white space in the path escaped as %XX) and the Host header.
  virtual void WriteRequestLine();

  std::int32_t GetParameterCount(std::int32_t kind) override;
  const void* GetParameter(std::int32_t kind, std::int32_t index) override;
  bool SetParameter(std::int32_t kind, const char* value) override;
  std::int32_t Read(void* buffer, std::int32_t size) override;
  std::int32_t Write(const void* data, std::int32_t length) override;
  bool IsReadable() override;
  bool IsWritable() override;
  std::int64_t GetSize() override;
  bool SetSize(std::int64_t size) override;
  // Detaches from the connection and hands it back to the table.
  void OnDispose() override;

  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override;
  std::uint32_t GetWantedEvents(EventStreamC* stream) override;
  using EventStreamC::GetWantedEvents;

  HTTPC* Connection() const { return connection_; }

 protected:
  bool WriteText(const std::string& text);

 private:
  std::string method_;
  std::optional<std::string> host_;
  std::string path_;
  HTTPC* connection_;
};

class HTTPGetC : public HTTPMethodC {
 public:
  HTTPGetC(HTTPC* connection, const char* host, const char* path, StreamWatcherC* watcher);

  void WriteRequestLine() override;

  // Kind 13: the value points at a 64-bit resume offset; kind 20: the If-Modified-Since text.
  bool SetParameter(std::int32_t kind, const char* value) override;
  // Kind 13: 1, and the address of the current HttpRangeT.
  std::int32_t GetParameterCount(std::int32_t kind) override;
  const void* GetParameter(std::int32_t kind, std::int32_t index) override;
  std::int32_t Read(void* buffer, std::int32_t size) override;
  // Refused: 0xE0500007.
  std::int32_t Write(const void* data, std::int32_t length) override;

  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override;
  std::uint32_t GetWantedEvents(EventStreamC* stream) override;

  std::int64_t GetResumeOffset() const { return resume_; }
  bool InPart() const { return in_part_; }

 private:
  // The options hold a range list of at least one range.
  bool HasRanges() const;
  // A 206 answer to a range list: the body is read part by part.
  bool IsMultiRange() const;
  // Reads part-head lines while no part is open and whole lines are there.
  void ReadPartHeads();
  void EnterPart();
  void LeavePart();

  std::int64_t resume_ = 0;
  HttpRangeT current_;
  bool in_part_ = false;
  std::int64_t part_read_ = 0;
  std::optional<std::string> if_modified_since_;
};
