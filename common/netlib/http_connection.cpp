/*
 * Runs HTTP requests one at a time over a buffered lower stream, and the connection can be kept
 * for later requests. BeginUse opens a request and WriteRequestHeaders sends the header block.
 * Write feeds a declared body, and ReadResponseLine parses the status line and headers into
 * headers_. EndOfHead then decides whether the body is delivered, skipped or absent, and Read
 * hands the body out until the connection is idle or failed. Pump drives these steps from Read,
 * IsReadable and the lower stream's events, which reach OnStreamEvent because the connection is
 * its lower stream's watcher. Comparisons such as state_ > kReadingHeaders rely on the declared
 * order of the states.
 */
#include "common/netlib/http_connection.h"

#include <algorithm>
#include <cstring>

#include "common/netlib/buffered_stream.h"
#include "common/netlib/credentials.h"
#include "common/netlib/net_library.h"
#include "common/runtime/c_text.h"

namespace {

// Size of the scratch buffer used to read and drop unwanted bytes, both the tail of an over-long
// line and bodies being discarded.
constexpr std::int32_t kDiscardChunk = 512;
// Bit in the watcher's wanted events. When it is set, GetWantedEvents stops forcing readable
// events from the lower stream, and WantsBody still counts the body as wanted.
constexpr std::uint32_t kWantsRawEvents = 0x100;

// The header table, in ASCII order ignoring case.
constexpr std::array<const char*, kHttpHeaderCount> kHeaderNames = {
    "Accept",
    "Accept-Encoding",
    "Accept-Ranges",
    "Allow",
    "Allow-rename",
    "Authorization",
    "Cache-control",
    "Connection",
    "Content-Encoding",
    "Content-Length",
    "Content-Location",
    "Content-Range",
    "Content-Type",
    "Date",
    "Depth",
    "Destination",
    "ETag",
    "Expires",
    "From",
    "Host",
    "If-Modified-Since",
    "Keep-Alive",
    "Last-Modified",
    "Location",
    "MIME-Version",
    "Overwrite",
    "Pragma",
    "Proxy-Authenticate",
    "Proxy-Authorization",
    "Proxy-Connection",
    "Proxy-Support",
    "Range",
    "Referer",
    "Server",
    "Set-Cookie",
    "User-Agent",
    "WWW-Authenticate",
};

// Positions of the headers used below.
constexpr std::int32_t kPosAccept = 1;
// These positions are 1-based, as HttpHeaderPosition returns them: "Allow" is the fourth name in
// kHeaderNames, so its position is 4. They must stay in step with the table.
constexpr std::int32_t kPosAllow = 4;
constexpr std::int32_t kPosAuthorization = 6;
constexpr std::int32_t kPosConnection = 8;
constexpr std::int32_t kPosContentEncoding = 9;
constexpr std::int32_t kPosContentLength = 10;
constexpr std::int32_t kPosContentRange = 12;
constexpr std::int32_t kPosContentType = 13;
constexpr std::int32_t kPosDate = 14;
constexpr std::int32_t kPosDepth = 15;
constexpr std::int32_t kPosDestination = 16;
constexpr std::int32_t kPosLastModified = 23;
constexpr std::int32_t kPosLocation = 24;
constexpr std::int32_t kPosOverwrite = 26;
constexpr std::int32_t kPosPragma = 27;
constexpr std::int32_t kPosProxyAuthenticate = 28;
constexpr std::int32_t kPosProxyAuthorization = 29;
constexpr std::int32_t kPosProxyConnection = 30;
constexpr std::int32_t kPosProxySupport = 31;
constexpr std::int32_t kPosReferer = 33;
constexpr std::int32_t kPosUserAgent = 36;
constexpr std::int32_t kPosWwwAuthenticate = 37;

// Parameter kinds and their header positions. Event-only kinds are announced but not answered by
// GetParameter; unannounced ones are answered but their header arrives as event 8.
struct KindT {
  // Parameter kind as seen by GetParameter; position is its index in kHeaderNames and in headers_.
  std::int32_t kind;
  std::int32_t position;
  bool event_only;
  bool announced;
};
// HandleHeader uses the announced flag to pick between an information event (carrying the kind)
// and an exception event (carrying the position). Headers absent from this list, such as Server,
// always go as exception events.
constexpr std::array<KindT, 14> kKinds = {{
    {kHttpParamConnection, kPosConnection, false, true},
    {kHttpParamProxyConnection, kPosProxyConnection, false, true},
    {kHttpParamContentLength, kPosContentLength, true, true},
    {kHttpParamContentType, kPosContentType, false, true},
    {kHttpParamContentEncoding, kPosContentEncoding, false, true},
    {kHttpParamWwwAuthenticate, kPosWwwAuthenticate, false, true},
    {kHttpParamProxyAuthenticate, kPosProxyAuthenticate, false, true},
    {kHttpParamAuthorization, kPosAuthorization, false, true},
    {kHttpParamLocation, kPosLocation, false, true},
    {kHttpParamContentRange, kPosContentRange, true, true},
    {kHttpParamAllow, kPosAllow, false, true},
    {kHttpParamProxySupport, kPosProxySupport, false, false},
    {kHttpParamDate, kPosDate, true, true},
    {kHttpParamLastModified, kPosLastModified, false, true},
}};

// Linear search by kind. It returns nullptr for a kind not listed, which GetParameter hands to the
// base class.
const KindT* KindOf(std::int32_t kind) {
  for (const KindT& each : kKinds) {
    if (each.kind == kind) return &each;
  }
  return nullptr;
}

// Linear search by header position. It returns nullptr when no kind maps to the position.
const KindT* KindAt(std::int32_t position) {
  for (const KindT& each : kKinds) {
    if (each.position == position) return &each;
  }
  return nullptr;
}

// Folds only ASCII A-Z, so the result does not depend on the locale.
int AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// a is a counted name that need not be NUL-terminated, and b is a C string. When one is a prefix
// of the other, the shorter sorts first: "Accept" comes before "Accept-Encoding". This is the
// order the header table must keep for the binary search.
int CompareNoCase(const char* a, std::size_t a_length, const char* b) {
  const std::size_t b_length = std::strlen(b);
  const std::size_t n = std::min(a_length, b_length);
  for (std::size_t i = 0; i < n; ++i) {
    const int x = AsciiLower(static_cast<unsigned char>(a[i]));
    const int y = AsciiLower(static_cast<unsigned char>(b[i]));
    if (x != y) return x - y;
  }
  return a_length < b_length ? -1 : (a_length > b_length ? 1 : 0);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Statuses reported upward as a status event. Any other status is turned into an error in
// ReadResponseLine.
bool IsAcceptedStatus(std::int32_t status) {
  static constexpr std::int32_t kAccepted[] = {200, 201, 202, 203, 204, 206, 207,
                                               301, 302, 303, 304, 307, 401, 407};
  return std::find(std::begin(kAccepted), std::end(kAccepted), status) != std::end(kAccepted);
}

// Statuses whose body is delivered to the reader. EndOfHead gives 204 and 304 no body and discards
// the body of every other status.
bool IsSuccessBody(std::int32_t status) {
  return (status >= 200 && status <= 203) || status == 206 || status == 207;
}

// Decimal digits at *at, at least one and at most nine: the value, or -1.
std::int32_t ReadSmallNumber(const char* text, std::size_t length, std::size_t* at) {
  std::int32_t value = 0;
  std::size_t digits = 0;
  for (; *at < length && text[*at] >= '0' && text[*at] <= '9'; ++*at) {
    // Digits past the ninth are still consumed, so *at ends after the whole run, but the value is
    // then rejected. "1234567890" has ten digits and yields -1, which also keeps the value within
    // int32.
    if (++digits <= 9) value = value * 10 + (text[*at] - '0');
  }
  return digits == 0 || digits > 9 ? -1 : value;
}

// "HTTP/major.minor status": true with the three numbers.
bool ParseStatusLine(const char* line, std::size_t length, std::int32_t* major, std::int32_t* minor,
                     std::int32_t* status) {
  // Only the version and the status code are checked. Whatever follows the code, such as the
  // reason phrase, is not examined.
  if (length < 5 || std::memcmp(line, "HTTP/", 5) != 0) return false;
  std::size_t at = 5;
  *major = ReadSmallNumber(line, length, &at);
  if (*major < 0 || at >= length || line[at] != '.') return false;
  ++at;
  *minor = ReadSmallNumber(line, length, &at);
  if (*minor < 0) return false;
  while (at < length && IsBlank(line[at])) ++at;
  *status = ReadSmallNumber(line, length, &at);
  return *status >= 0;
}

// Whether a header line is a Transfer-Encoding header (ASCII case ignored), which names no header
// of the table.
bool NamesTransferCoding(const char* line, std::size_t length) {
  // Only the part before the first colon is compared, so "transfer-encoding: chunked" matches
  // while a line without a colon never does.
  static constexpr char kName[] = "Transfer-Encoding";
  const void* colon = std::memchr(line, ':', length);
  if (colon == nullptr) return false;
  const auto name_length = static_cast<std::size_t>(static_cast<const char*>(colon) - line);
  return CompareNoCase(line, name_length, kName) == 0;
}

}  // namespace

// Maps a 1-based position back to its name, and returns nullptr for 0 or anything past the table.
const char* HttpHeaderName(std::int32_t position) {
  return position >= 1 && position <= kHttpHeaderCount ? kHeaderNames[position - 1] : nullptr;
}

// Binary search over kHeaderNames using CompareNoCase, returning middle + 1 so that 0 can mean
// "not a known header". It is correct only while the table stays sorted in that comparison's
// order.
std::int32_t HttpHeaderPosition(const char* name, std::size_t length) {
  std::int32_t low = 0;
  std::int32_t high = kHttpHeaderCount - 1;
  while (low <= high) {
    const std::int32_t middle = (low + high) / 2;
    const int order = CompareNoCase(name, length, kHeaderNames[middle]);
    if (order == 0) return middle + 1;
    if (order < 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return 0;
}

// The name is everything before the first colon and must match exactly, so "Content-Length :" with
// a space is not recognized. For "Content-Length:  42", the position is 10 and *value_at is 17,
// past both blanks. *value_at is left untouched when 0 is returned.
std::int32_t HttpHeaderOfLine(const char* line, std::size_t length, std::size_t* value_at) {
  const void* colon = std::memchr(line, ':', length);
  if (colon == nullptr) return 0;
  const auto name_length = static_cast<std::size_t>(static_cast<const char*>(colon) - line);
  const std::int32_t position = HttpHeaderPosition(line, name_length);
  if (position == 0) return 0;
  std::size_t at = name_length + 1;
  while (at < length && IsBlank(line[at])) ++at;
  *value_at = at;
  return position;
}

// Surrounding blanks are allowed, but anything else fails with -1: " 42 " gives 42, while "4 2",
// "-1" and "" give -1, as does nullptr.
std::int64_t ParseContentLength(const char* text) {
  if (text == nullptr) return -1;
  while (IsBlank(*text)) ++text;
  std::int64_t value = 0;
  const char* digits = text;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const int digit = *text - '0';
    // value * 10 + digit fits in int64 exactly when value <= (INT64_MAX - digit) / 10, so overflow
    // is caught before it happens.
    if (value > (INT64_MAX - digit) / 10) return -1;
    value = value * 10 + digit;
  }
  if (text == digits) return -1;
  while (IsBlank(*text)) ++text;
  return *text == '\0' ? value : -1;
}

// Returns a negative count on error and 0 at the end of data. Otherwise it returns the stripped
// length plus one, so a blank line gives 1 and cannot be mistaken for the end. An over-long line
// sets *over_long and comes back empty, with a positive result.
std::int32_t ReadHeadLine(StreamC* stream, BufferedStreamC* buffered, char* line,
                          std::int32_t capacity, bool* over_long, bool* dropped_before) {
  *over_long = false;
  // One slot is held back for the terminator written below.
  std::int32_t n = stream->Read(line, capacity - 1);
  const bool dropped = buffered != nullptr && buffered->TakeDroppedLines() > 0;
  if (dropped_before != nullptr) *dropped_before = dropped;
  if (n <= 0) {
    line[0] = '\0';
    return n;
  }
  // A full buffer without a newline means the line did not fit. Its remainder is read in
  // kDiscardChunk pieces until a piece ends in a newline.
  if (n == capacity - 1 && line[n - 1] != '\n') {
    // Longer than a line may be: read it to its end and keep none of it.
    *over_long = true;
    char rest[kDiscardChunk];
    for (;;) {
      const std::int32_t m = stream->Read(rest, sizeof rest);
      if (m <= 0) {
        line[0] = '\0';
        // If the data ends during this drain, the result stays positive and the empty line signals
        // the loss. A read error passes on its negative value.
        return m < 0 ? m : n;
      }
      if (rest[m - 1] == '\n') break;
    }
    line[0] = '\0';
    return n;
  }
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  line[n] = '\0';
  return n + 1;
}

// ---- HTTPC

HTTPC::HTTPC(BufferedStreamC* lower, const URLRecordC* url, bool via_proxy, StreamWatcherC* watcher,
             const char* referrer, RequestOptionsC* options, const CredentialC* credential,
             const CredentialC* proxy_credential, const char* connection_value)
    : PersistC(url, watcher, options, credential, proxy_credential),
      lower_(lower),
      via_proxy_(via_proxy) {
  // Any protocol value other than 443 is replaced by 80.
  if (Key().Protocol() != 443) Key().SetProtocol(80);
  // The has_ flags tell a missing value from an empty one. An empty referrer still produces a
  // "Referer: " line, but nullptr produces none.
  has_referrer_ = referrer != nullptr;
  referrer_ = referrer != nullptr ? referrer : "";
  has_connection_value_ = connection_value != nullptr;
  connection_value_ = connection_value != nullptr ? connection_value : "";
  if (lower_ != nullptr) {
    // Becoming the lower stream's watcher routes its events to OnStreamEvent and its wanted-event
    // query to GetWantedEvents(EventStreamC*).
    lower_->SetWatcher(this);
    // No watcher yet: only the closed flag is set, so this stream never reports closing.
    NotifyClosed();
  }
  AddToEventLoop(this);
}

HTTPC::~HTTPC() {
  RemoveFromEventLoop(this);
  // The connection owns its lower stream and disposes of it with itself.
  if (lower_ != nullptr) StreamC::Dispose(lower_);
}

// Clears the per-request results so an idle connection can carry a new request. state_ and http11_
// are left as they are, and BeginUse must then set kNewRequest.
void HTTPC::Reinit(const char* referrer, RequestOptionsC* options, const CredentialC* credential,
                   const CredentialC* proxy_credential, const char* connection_value) {
  PersistC::Reinit(referrer, options, credential, proxy_credential, connection_value);
  has_referrer_ = referrer != nullptr;
  referrer_ = referrer != nullptr ? referrer : "";
  has_connection_value_ = connection_value != nullptr;
  connection_value_ = connection_value != nullptr ? connection_value : "";
  status_ = 0;
  response_length_ = -1;
  body_read_ = 0;
  request_length_ = -1;
  request_written_ = 0;
  for (auto& values : headers_) values.clear();
  // Restores the default raw-mode value that EndOfHead passes to the lower stream when a delivered
  // body starts.
  std::strcpy(raw_text_, "TRUE");
}

bool HTTPC::IsReusable() {
  const char* value = nullptr;
  if (via_proxy_) {
    value = HeaderValue(kPosProxyConnection, 0);
    if (value == nullptr && http11_) value = HeaderValue(kPosConnection, 0);
  } else {
    value = HeaderValue(kPosConnection, 0);
  }
  if (value == nullptr || CompareTextNoCaseN(value, "Keep-Alive", SIZE_MAX) != 0) return false;
  if (state_ != kIdle || !IsRequestBodyComplete()) return false;
  return lower_ != nullptr && !lower_->IsReadable();
}

// The head is read line by line, so raw mode is turned off and the line limit makes an over-long
// head line fail with kHttpBadResponse.
void HTTPC::BeginUse() {
  state_ = kNewRequest;
  if (lower_ == nullptr) return;
  lower_->SetParameter(kNetParamRawMode, "False");
  lower_->SetLineLimit(kHttpHeadLimit, kHttpBadResponse);
  lower_->SetParameter(kNetParamInactivityWatch, "True");
}

// Counts as written only if the lower stream takes every byte in one call, so a partial write
// reports failure.
bool HTTPC::WriteText(const std::string& text) {
  return lower_->Write(text.data(), static_cast<std::int32_t>(text.size())) ==
         static_cast<std::int32_t>(text.size());
}

// Write passes data straight to the lower stream while the state is kNewRequest, so anything
// written before this call comes ahead of these headers. User-Agent becomes "product (platform)"
// when a platform is given, and Content-Length is sent only after SetSize.
bool HTTPC::WriteRequestHeaders() {
  Dispatch(kNetEventInformation, kHttpParamRequestHeaders);
  if (lower_ == nullptr) return false;
  const RequestOptionsC* options = Options();
  std::string text;
  auto add = [&text](std::int32_t position, const std::string& value) {
    text.append(HttpHeaderName(position)).append(": ").append(value).append("\r\n");
  };
  if (options != nullptr) {
    if (!options->product.empty()) {
      add(kPosUserAgent, options->platform.empty()
                             ? options->product
                             : options->product + " (" + options->platform + ")");
    }
    if (!options->accept.empty()) add(kPosAccept, options->accept);
    if (options->no_cache) add(kPosPragma, "no-cache");
    if (options->depth) add(kPosDepth, *options->depth);
    if (options->destination) add(kPosDestination, *options->destination);
    if (options->overwrite) add(kPosOverwrite, *options->overwrite);
  }
  if (has_referrer_) add(kPosReferer, referrer_);
  if (Credential() != nullptr) {
    if (auto value = Credential()->GetAuthorization()) add(kPosAuthorization, *value);
  }
  if (via_proxy_ && ProxyCredential() != nullptr) {
    if (auto value = ProxyCredential()->GetAuthorization()) add(kPosProxyAuthorization, *value);
  }
  if (request_length_ != -1) add(kPosContentLength, std::to_string(request_length_));
  if (has_connection_value_) {
    add(via_proxy_ ? kPosProxyConnection : kPosConnection, connection_value_);
  }
  text.append("\r\n");
  const bool written = WriteText(text);
  // The state is set even when the write fell short. Only a positive declared length waits for a
  // body, so a size of 0 or no size (-1) goes straight to awaiting the status line.
  state_ = request_length_ != 0 && request_length_ != -1 ? kSendingBody : kAwaitingStatus;
  return written;
}

void HTTPC::Fail(std::uint32_t code) {
  state_ = kFailed;
  SetError(code);
}

// Reads one head line and returns true while more head lines may follow. Read and Pump loop on
// this result.
bool HTTPC::ReadResponseLine() {
  if (state_ > kReadingHeaders || lower_ == nullptr) return false;
  char line[kHttpLineCapacity];
  bool over_long = false;
  bool dropped_before = false;
  const std::int32_t n =
      ReadHeadLine(lower_, lower_, line, kHttpLineCapacity, &over_long, &dropped_before);
  if (state_ > kReadingHeaders) return false;  // the end of the data was reported meanwhile
  // The end of data before the head finished becomes kHttpConnectionEnded. A negative result only
  // marks the connection failed and leaves the error to the lower stream's report.
  if (n < 1) {
    if (n == 0) {
      Fail(kHttpConnectionEnded);
    } else {
      state_ = kFailed;
    }
    return false;
  }
  const std::size_t length = std::strlen(line);
  if (state_ < kReadingHeaders) {
    if (dropped_before) over_long = true;        // the status line itself went missing
    if (length == 0 && !over_long) return true;  // blank lines before the status line
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t status = 0;
    // A status outside 100-599 is no status; its code would also read as one of the library's
    // own errors (0xE0500000 | 4 is a bad response, | 0x12 an ended connection).
    if (over_long || !ParseStatusLine(line, length, &major, &minor, &status) || major > 1 ||
        status < 100 || status > 599) {
      Fail(kHttpBadResponse);
      return false;
    }
    // Recorded for IsReusable: any minor version from 1 up counts as HTTP/1.1, while HTTP/0.x and
    // HTTP/1.0 do not.
    http11_ = major == 1 && minor >= 1;
    status_ = status;
    state_ = kReadingHeaders;
    // Refused statuses keep their code in the error: 404 becomes kHttpStatusBase | 0x194. The head
    // is still read, and the result reflects the state after the report.
    if (IsAcceptedStatus(status)) {
      Dispatch(kNetEventStatus, static_cast<std::uint32_t>(status));
    } else {
      SetError(kHttpStatusBase | (static_cast<std::uint32_t>(status) & 0xFFFF));
    }
    return state_ == kReadingHeaders;
  }
  if (over_long) return true;  // an over-long header line is ignored
  // The blank line ends the head, and returning false ends the caller's line loop.
  if (length == 0) {
    EndOfHead();
    return false;
  }
  if (NamesTransferCoding(line, length)) {
    // Our requests are HTTP/1.0, which knows no transfer coding: a body so framed (chunked,
    // say) has no end this connection can find, and its framing would pass for content. A
    // refused status stays the reason; either way the connection serves no more.
    if (GetError() == 0) {
      Fail(kHttpBadResponse);
    } else {
      state_ = kFailed;
    }
    return false;
  }
  std::size_t value_at = 0;
  const std::int32_t position = HttpHeaderOfLine(line, length, &value_at);
  // Headers missing from the table are dropped without being stored or reported.
  if (position != 0) HandleHeader(position, line + value_at);
  return state_ == kReadingHeaders;
}

// Every value is stored in arrival order, so repeated headers can all be read by index. Repeated
// Content-Length values must agree: "10" then "10" passes, while "10" then "12" fails and sends no
// event.
void HTTPC::HandleHeader(std::int32_t position, const char* value) {
  headers_[position].emplace_back(value);
  if (position == kPosContentLength) {
    const std::int64_t length = ParseContentLength(value);
    if (length < 0 || (response_length_ >= 0 && response_length_ != length)) {
      Fail(kHttpBadResponse);
      return;
    }
    response_length_ = length;
  }
  if (const KindT* kind = KindAt(position); kind != nullptr && kind->announced) {
    Dispatch(kNetEventInformation, static_cast<std::uint32_t>(kind->kind));
  } else {
    Dispatch(kNetEventException, static_cast<std::uint32_t>(position));
  }
}

// body_read_ counts bytes from here on, including bytes that are discarded. Redirects, 401, 407
// and refused statuses have their bodies read in raw mode and thrown away, within
// kHttpDiscardLimit.
void HTTPC::EndOfHead() {
  body_read_ = 0;
  if (IsSuccessBody(status_)) {
    state_ = kReadingBody;
    lower_->SetParameter(kNetParamRawMode, raw_text_);
  } else if (status_ == 204 || status_ == 304) {
    response_length_ = 0;
    state_ = kIdle;
    Dispatch(kNetEventEnd, 0);
  } else {
    state_ = kDiscardingBody;
    lower_->SetParameter(kNetParamRawMode, "True");
  }
}

// One step of the request. It sends the headers if they are still pending, waits while the
// declared body is incomplete, and otherwise reads at most one head line. It returns true only
// when a line was read.
bool HTTPC::Pump() {
  if (state_ == kNewRequest) WriteRequestHeaders();
  if ((state_ == kNewRequest || state_ == kSendingBody) && !IsRequestBodyComplete()) return false;
  if (state_ > kReadingHeaders || lower_ == nullptr || !lower_->IsReadable()) return false;
  ReadResponseLine();
  return true;
}

void HTTPC::OnLowerEnd() {
  if (state_ == kReadingBody || state_ == kDiscardingBody) {
    // With a known length, an early end is an error: with 100 bytes declared and 60 read, this
    // fails with kHttpConnectionEnded.
    if (response_length_ >= 0 && body_read_ < response_length_) {
      Fail(kHttpConnectionEnded);
      return;
    }
    // A body without a length ends with the connection, which cannot be used again.
    state_ = kFailed;
    Dispatch(kNetEventEnd, 0);
  } else if (state_ <= kReadingHeaders) {
    // Ending before the head is complete always fails the request.
    Fail(kHttpConnectionEnded);
  } else if (state_ == kIdle && GetWatcher() == nullptr) {
    // An idle connection that nobody watches disposes of itself when its peer closes.
    StreamC::Dispose(this);
  }
}

std::int32_t HTTPC::Read(void* buffer, std::int32_t size) {
  // The head is driven first, one line per Pump, until the body starts or no line is ready.
  // Calling Read before then ends in the error branch below.
  while (state_ < kReadingBody && Pump()) {
  }
  if (state_ == kIdle) return 0;  // the response has no body left (204, 304, or read whole)
  if (state_ != kReadingBody && state_ != kDiscardingBody) {
    // An error already set by a failure is kept. Otherwise, such as a call made while still
    // awaiting the status, kHttpBadResponse is set.
    if (state_ != kFailed || GetError() == 0) SetError(kHttpBadResponse);
    return -1;
  }
  if (IsBodyComplete()) {
    state_ = kIdle;
    Dispatch(kNetEventEnd, 0);
    return 0;
  }
  std::int64_t wanted = size;
  // A read never goes past the declared length: with size 4096, length 1000 and 900 already read,
  // only 100 bytes are requested.
  if (response_length_ >= 0) wanted = std::min(wanted, response_length_ - body_read_);
  const std::int32_t n = lower_->Read(buffer, static_cast<std::int32_t>(wanted));
  if (n > 0) {
    body_read_ += n;
    // Discarded bodies are limited so that a large error page cannot hold the connection
    // indefinitely.
    if (state_ == kDiscardingBody && body_read_ > kHttpDiscardLimit) {
      Fail(kHttpBadResponse);
      return -1;
    }
    return n;
  }
  if (n == 0 && (state_ == kReadingBody || state_ == kDiscardingBody)) OnLowerEnd();
  if (n < 0 && state_ != kFailed)
    Fail(lower_->GetError() != 0 ? lower_->GetError() : kHttpBadResponse);
  // At the end of the lower stream, a clean end returns 0, but a body cut short
  // (kHttpConnectionEnded) returns -1.
  return n == 0 && GetError() == kHttpConnectionEnded ? -1 : n;
}

// Before the headers go out, data passes through unchecked. After that, only a declared body is
// accepted, capped at what remains: length 10, 6 written, 8 offered sends 4.
std::int32_t HTTPC::Write(const void* data, std::int32_t length) {
  if (lower_ == nullptr) return -1;
  if (state_ == kNewRequest) return lower_->Write(data, length);
  if (state_ != kSendingBody || request_length_ < 0) return -1;
  const std::int64_t room = request_length_ - request_written_;
  const std::int32_t n =
      lower_->Write(data, static_cast<std::int32_t>(std::min<std::int64_t>(length, room)));
  if (n > 0) request_written_ += n;
  if (IsRequestBodyComplete()) state_ = kAwaitingStatus;
  return n;
}

// The body counts as wanted when the watcher asks for readable events or has set the raw-events
// bit.
bool HTTPC::WantsBody() { return (GetWantedEvents() & (kNetEventReadable | kWantsRawEvents)) != 0; }

// The event loop asks this at every step. A finished body that is discarded or unwanted ends here
// with an end event. A wanted one gets a readable event so that its watcher's next Read returns 0.
// kNetReadyNow keeps the loop from waiting.
std::intptr_t HTTPC::GetSocket(std::uint32_t) {
  // A failed connection has nothing more to report.
  if (state_ < kReadingBody || state_ > kDiscardingBody || !IsBodyComplete()) return kNetNoSocket;
  if (state_ == kDiscardingBody || (state_ == kReadingBody && !WantsBody())) {
    state_ = kIdle;
    Dispatch(kNetEventEnd, 0);
  } else {
    Dispatch(kNetEventReadable, 0);
  }
  return kNetReadyNow;
}

// Outside the body, asking this advances the head by one line, so repeated calls also parse the
// response.
bool HTTPC::IsReadable() {
  if (lower_ == nullptr) return false;
  if (state_ == kReadingBody) return lower_->IsReadable();
  Pump();
  // A discarded body is never offered to the watcher.
  return state_ == kReadingBody && lower_->IsReadable();
}

bool HTTPC::IsWritable() {
  // Asking triggers the header write, so the first writability check sends the request headers.
  if (state_ == kNewRequest) return WriteRequestHeaders();
  if (state_ == kSendingBody) return lower_ != nullptr && lower_->IsWritable();
  return false;
}

// Must be called before the headers are written, since WriteRequestHeaders reads request_length_
// to decide on Content-Length and on the state that follows.
bool HTTPC::SetSize(std::int64_t size) {
  request_length_ = size;
  return true;
}

// Events from the lower stream. Status events are kept local, end is handled by OnLowerEnd, and
// anything else not handled here is forwarded to this stream's watcher.
void HTTPC::OnStreamEvent(EventStreamC*, std::uint32_t event, std::uint32_t code) {
  switch (event) {
    case kNetEventStatus:
      return;
    case kNetEventReadable: {
      if (state_ == kIdle && GetWatcher() == nullptr) {
        // The server closed the idle connection or sent what nobody asked for.
        StreamC::Dispose(this);
        return;
      }
      // Data arriving while the body is still being sent means the server has answered, so the
      // connection stops waiting to send and reads the response.
      if (state_ == kSendingBody) state_ = kAwaitingStatus;
      if (state_ == kDiscardingBody || (state_ == kReadingBody && !WantsBody())) {
        char dropped[kDiscardChunk];
        Read(dropped, sizeof dropped);
        // The drop may have finished the body and made the connection idle. With no watcher,
        // nothing is left to report.
        if (GetWatcher() == nullptr && state_ == kIdle) return;
      }
      if (IsReadable()) Dispatch(kNetEventReadable, code);
      return;
    }
    case kNetEventWritable:
      // Pump may write the headers. Writable events go to the watcher only while a declared body
      // is still to be sent.
      Pump();
      if (state_ == kSendingBody) Dispatch(event, code);
      return;
    case kNetEventEnd:
      OnLowerEnd();
      return;
    default:
      Dispatch(event, code);
  }
}

// What this stream asks of its lower stream. It wants writable and status events only until the
// request body is sent, and readable events unless the watcher set the raw-events bit.
std::uint32_t HTTPC::GetWantedEvents(EventStreamC*) {
  std::uint32_t wanted = GetWantedEvents();
  if (state_ > kSendingBody) {
    wanted &= ~kNetEventWritable;
  } else {
    wanted |= kNetEventWritable | kNetEventStatus;
  }
  if ((wanted & kWantsRawEvents) == 0) wanted |= kNetEventReadable;
  // The end of the data and errors below are always this stream's business.
  return wanted | kNetEventEnd | kNetEventError;
}

// Returns at least 1, even for an unknown kind or a header never received, so index 0 can always
// be asked for and then yields nullptr or the base class's answer.
std::int32_t HTTPC::GetParameterCount(std::int32_t kind) {
  const KindT* known = KindOf(kind);
  if (known == nullptr || headers_[known->position].empty()) return 1;
  return static_cast<std::int32_t>(headers_[known->position].size());
}

const void* HTTPC::GetParameter(std::int32_t kind, std::int32_t index) {
  const KindT* known = KindOf(kind);
  // Event-only kinds and unlisted kinds are answered by StreamC::GetParameter instead of from
  // headers_.
  if (known == nullptr || known->event_only) return StreamC::GetParameter(kind, index);
  return HeaderValue(known->position, index);
}

// Returns nullptr for a bad position, a negative index or an index past the stored values. The
// pointer stays valid only until headers_ changes.
const char* HTTPC::HeaderValue(std::int32_t position, std::int32_t index) const {
  if (position < 1 || position > kHttpHeaderCount || index < 0) return nullptr;
  const auto& values = headers_[position];
  return static_cast<std::size_t>(index) < values.size() ? values[index].c_str() : nullptr;
}

bool HTTPC::SetParameter(std::int32_t kind, const char* value) {
  if (kind == kNetParamRawMode) {
    // The value is truncated to fit raw_text_, and nullptr is stored as an empty string.
    std::strncpy(raw_text_, value != nullptr ? value : "", sizeof raw_text_ - 1);
    raw_text_[sizeof raw_text_ - 1] = '\0';
    // While the head is read, the lower stream must stay in line mode, so the value is only stored
    // for EndOfHead. Later calls also reach the lower stream.
    if (state_ <= kReadingHeaders) return true;
  }
  return lower_ != nullptr && lower_->SetParameter(kind, value);
}

void HTTPC::SetActive(bool on) {
  StreamC::SetActive(on);
  if (lower_ == nullptr) return;
  lower_->SetActive(on);
  // Switching off also stops the lower stream's inactivity watch. Switching on does not restart
  // it; BeginUse does that.
  if (!on) lower_->SetParameter(kNetParamInactivityWatch, "False");
}

void HTTPC::OnDispose() {
  // Removes the connection from the shared table so it cannot be handed out again, and marks it
  // failed.
  PersistHashTblC::Instance().RemoveConnection(this);
  state_ = kFailed;
}
