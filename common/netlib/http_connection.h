// HTTPC: one persistent HTTP/1.0 connection with keep-alive. It writes the general request
// headers (the method object above it writes the request line first), reads and classifies the
// status line and the response headers, keeps every recognised header value for its watcher, and
// hands the response body through, counted against its Content-Length.
//
// Below it is a BufferedStreamC (line mode for the head, raw mode for a body); above it one
// request method object at a time, which is its watcher.
//
// The head is read one line of at most 512 bytes at a time. A longer line is read to its end and
// ignored (a header) or refused (the status line), so that the tail of a long value can never
// pass for a header of its own. Lengths and counts are 64-bit; a Content-Length that is not
// plain decimal digits, overflows, or differs from an earlier one in the same head is a protocol
// error, and so is a body that ends before its announced length, and an answer that names a
// Transfer-Encoding, which an HTTP/1.0 request does not allow and whose framing is not read here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/netlib/persist.h"

class BufferedStreamC;

// Status codes of the connection.
inline constexpr std::uint32_t kHttpBadResponse = 0xE0500004;
inline constexpr std::uint32_t kHttpConnectionEnded = 0xE0500012;
inline constexpr std::uint32_t kHttpStatusBase = 0xE0500000;  // | the refused status code

// Parameter kinds the HTTP streams exchange (announced as event kNetEventInformation).
inline constexpr std::int32_t kHttpParamConnection = 2;
inline constexpr std::int32_t kHttpParamProxyConnection = 3;
inline constexpr std::int32_t kHttpParamContentLength = 4;
inline constexpr std::int32_t kHttpParamContentType = 5;
inline constexpr std::int32_t kHttpParamContentEncoding = 6;
inline constexpr std::int32_t kHttpParamWwwAuthenticate = 7;
inline constexpr std::int32_t kHttpParamProxyAuthenticate = 8;
inline constexpr std::int32_t kHttpParamAuthorization = 9;
inline constexpr std::int32_t kHttpParamLocation = 10;
inline constexpr std::int32_t kHttpParamRequestHeaders = 12;
inline constexpr std::int32_t kHttpParamContentRange = 13;
inline constexpr std::int32_t kHttpParamAllow = 16;
inline constexpr std::int32_t kHttpParamServerName = 17;
inline constexpr std::int32_t kHttpParamProxySupport = 18;
inline constexpr std::int32_t kHttpParamDate = 19;
inline constexpr std::int32_t kHttpParamLastModified = 20;

// The header table: 37 names in ASCII order, positions counted from 1; 0 for an unknown name.
inline constexpr std::int32_t kHttpHeaderCount = 37;
const char* HttpHeaderName(std::int32_t position);
// The position of a header name (the whole text, ASCII case ignored), 0 when unknown.
std::int32_t HttpHeaderPosition(const char* name, std::size_t length);
// The position of a header line's name, which must be followed directly by ':'; 0 when the line
// is no recognised header. *value_at gets the offset of the value (blanks after ':' skipped).
std::int32_t HttpHeaderOfLine(const char* line, std::size_t length, std::size_t* value_at);

// The buffer for one head line of at most 512 bytes and its terminating zero.
inline constexpr std::int32_t kHttpLineCapacity = 513;
// The most bytes a response head may take, its status line, blank lines before it and header
// lines (dropped over-long ones included) together; a longer head is malformed.
inline constexpr std::size_t kHttpHeadLimit = 64 * 1024;
// The most bytes of a refused answer's body (a 401's, a 404's) read and dropped so that the
// connection can serve again; a longer one is malformed.
inline constexpr std::int64_t kHttpDiscardLimit = 1024 * 1024;

// A Content-Length value: decimal digits only (blanks around them allowed), at most INT64_MAX;
// -1 otherwise.
std::int64_t ParseContentLength(const char* text);

// Reads one line of at most capacity - 1 bytes from a stream in line mode, without its line end;
// a longer line is read to its end and reported as over-long (its bytes are not kept, the text is
// empty). *dropped_before (when given) tells whether the buffered stream beneath dropped an
// over-long line before this one. Returns the stream's result: above 0 when a line (maybe empty)
// was read, 0 at the end of the data, -1 on an error. The text is zero-terminated.
std::int32_t ReadHeadLine(StreamC* stream, BufferedStreamC* buffered, char* line,
                          std::int32_t capacity, bool* over_long, bool* dropped_before);

class HTTPC : public PersistC, public StreamWatcherC {
 public:
  enum StateE : std::int32_t {
    kNewRequest = 0,
    kSendingBody = 1,
    kAwaitingStatus = 2,
    kReadingHeaders = 3,
    kReadingBody = 4,
    kDiscardingBody = 5,
    kFailed = 6,
    kIdle = 7,
  };

  // Owns the lower stream and becomes its watcher. Idle; request and response lengths unknown.
  HTTPC(BufferedStreamC* lower, const URLRecordC* url, bool via_proxy, StreamWatcherC* watcher,
        const char* referrer, RequestOptionsC* options, const CredentialC* credential,
        const CredentialC* proxy_credential, const char* connection_value);
  ~HTTPC() override;

  // PersistC
  void Reinit(const char* referrer, RequestOptionsC* options, const CredentialC* credential,
              const CredentialC* proxy_credential, const char* connection_value) override;
  bool IsReusable() override;
  void BeginUse() override;

  // Asks the watcher for the request line (event 64/12), then writes the general headers.
  virtual bool WriteRequestHeaders();
  bool IsRequestBodyComplete() const { return request_written_ >= request_length_; }
  // One line of the response head; false once the head has ended or failed.
  virtual bool ReadResponseLine();

  // StreamC
  std::intptr_t GetSocket(std::uint32_t wanted) override;
  std::int32_t GetParameterCount(std::int32_t kind) override;
  const void* GetParameter(std::int32_t kind, std::int32_t index) override;
  bool SetParameter(std::int32_t kind, const char* value) override;
  void SetActive(bool on) override;
  void OnDispose() override;
  std::int32_t Read(void* buffer, std::int32_t size) override;
  std::int32_t Write(const void* data, std::int32_t length) override;
  bool IsReadable() override;
  bool IsWritable() override;
  std::int64_t GetSize() override { return response_length_; }
  bool SetSize(std::int64_t size) override;

  // StreamWatcherC of the lower stream.
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override;
  std::uint32_t GetWantedEvents(EventStreamC* stream) override;
  using EventStreamC::GetWantedEvents;

  std::int32_t GetState() const { return state_; }
  std::int32_t GetStatus() const { return status_; }
  std::int64_t GetBodyRead() const { return body_read_; }
  // The index-th value received for the header at the position, null when none.
  const char* HeaderValue(std::int32_t position, std::int32_t index) const;
  // The announced body length has been read.
  bool IsBodyComplete() const { return response_length_ >= 0 && body_read_ >= response_length_; }
  BufferedStreamC* Lower() const { return lower_; }

 private:
  // Writes the request headers in state 0; then, unless the request body is still being sent,
  // processes one response line when the lower stream has one. True when a line was processed.
  bool Pump();
  void Fail(std::uint32_t code);
  void HandleHeader(std::int32_t position, const char* value);
  void EndOfHead();
  // The lower stream's data ended.
  void OnLowerEnd();
  bool WantsBody();
  bool WriteText(const std::string& text);

  BufferedStreamC* lower_;
  std::string referrer_;
  bool has_referrer_ = false;
  std::string connection_value_;
  bool has_connection_value_ = false;
  bool via_proxy_;
  bool http11_ = false;
  std::int32_t state_ = kIdle;
  std::int32_t status_ = 0;
  std::int64_t response_length_ = -1;
  std::int64_t body_read_ = 0;
  std::int64_t request_length_ = -1;
  std::int64_t request_written_ = 0;
  std::array<std::vector<std::string>, kHttpHeaderCount + 2> headers_;
  char raw_text_[6] = "TRUE";
};
