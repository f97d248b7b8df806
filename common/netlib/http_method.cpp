/*
 * Formats and parses HTTP dates and Content-Range values, and holds the request objects that sit
 * above one HTTPC connection as its watcher. HTTPMethodC forwards its stream calls to the
 * connection and, when the connection asks for the request headers, writes the request line and a
 * host line ahead of the connection's general headers. HTTPGetC adds Range and If-Modified-Since
 * headers and refuses writes. For a 206 answer to a request with ranges it reads the lines between
 * parts in line mode, then switches the connection to raw mode and counts each part's bytes
 * against its Content-Range length.
 */
#include "common/netlib/http_method.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/netlib/buffered_stream.h"
#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/runtime/c_text.h"

namespace {

// Three letters per entry, so entry i starts at offset 3 * i.
constexpr char kWeekdays[] = "SunMonTueWedThuFriSat";
constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// A fixed set, the same one the C locale treats as white space, so results do not depend on the
// current locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* SkipSpace(const char* text) {
  while (IsSpace(*text)) ++text;
  return text;
}

// Decimal digits (at least one) into a 64-bit value; null on none or overflow.
const char* ReadNumber(const char* text, std::int64_t* value) {
  *value = 0;
  const char* start = text;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const int digit = *text - '0';
    // Checks before multiplying so the value never overflows. For 922337203685477580 the bound is
    // (INT64_MAX - 8) / 10 = 922337203685477579, so a next digit 8 is refused, while 7 gives a
    // bound of 922337203685477580 and yields exactly INT64_MAX.
    if (*value > (INT64_MAX - digit) / 10) return nullptr;
    *value = *value * 10 + digit;
  }
  return text == start ? nullptr : text;
}

// A scanf "%d" of small fields: blanks, an optional sign, up to nine digits.
const char* ReadField(const char* text, int* value) {
  text = SkipSpace(text);
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int digits = 0;
  *value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Nine digits reach at most 999999999, which fits an int; a tenth digit refuses the field
    // instead of overflowing.
    if (++digits > 9) return nullptr;
    *value = *value * 10 + (*text - '0');
  }
  if (digits == 0) return nullptr;
  if (negative) *value = -*value;
  return text;
}

// A scanf "%3s": blanks, then one to three characters that are not white space.
const char* ReadWord(const char* text, char word[4]) {
  text = SkipSpace(text);
  int n = 0;
  while (n < 3 && *text != '\0' && !IsSpace(*text)) word[n++] = *text++;
  word[n] = '\0';
  return n == 0 ? nullptr : text;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  return CompareTextNoCaseN(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

std::optional<HttpRangeT> ParseContentRange(const char* text) {
  if (text == nullptr) return std::nullopt;
  text = SkipSpace(text);
  // The unit must be followed by a blank, so "bytes=1-2", the request form, is refused; a leading
  // '-' (a suffix range) is refused next.
  if (!StartsWithNoCase(text, "bytes ")) return std::nullopt;
  text = SkipSpace(text + 6);
  if (*text == '-') return std::nullopt;
  std::int64_t first = 0;
  std::int64_t last = 0;
  text = ReadNumber(text, &first);
  if (text == nullptr) return std::nullopt;
  text = SkipSpace(text);
  if (*text != '-') return std::nullopt;
  text = ReadNumber(SkipSpace(text + 1), &last);
  // last < first is no range, and last - first == INT64_MAX (first 0, last INT64_MAX) would
  // overflow the + 1. Anything after the last byte, such as "/1000", is not read.
  if (text == nullptr || last < first || last - first == INT64_MAX) return std::nullopt;
  return HttpRangeT{first, last - first + 1};
}

std::optional<std::string> FormatHttpDate(const DateTimeC* date) {
  if (date == nullptr) return std::nullopt;
  // The date's fields are computed before Weekday(), Month() and the rest are read.
  date->ComputeFields();
  // The modulo and the clamp keep both offsets inside their three-letter tables whatever the
  // fields hold.
  const int weekday = date->Weekday() % 7;
  const int month = std::clamp<int>(date->Month(), 1, 12) - 1;
  char text[64];  // 31 characters for any year of four digits
  std::snprintf(text, sizeof text, "%.3s, %02d %.3s %04d %02d:%02d:%02d GMT",
                kWeekdays + 3 * weekday, static_cast<int>(date->Day()), kMonths + 3 * month,
                static_cast<int>(date->Year()), static_cast<int>(date->Hour()),
                static_cast<int>(date->Minute()), static_cast<int>(date->Second()));
  return std::string(text);
}

std::optional<DateTimeC> ParseHttpDate(const char* text) {
  if (text == nullptr) return std::nullopt;
  char weekday[4];
  char month_name[4];
  int day = 0;
  int year = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  text = ReadWord(text, weekday);
  if (text == nullptr || *text++ != ',') return std::nullopt;
  text = ReadField(text, &day);
  if (text == nullptr) return std::nullopt;
  text = ReadWord(text, month_name);
  // A month of fewer than three characters is refused. A longer name is cut to three by ReadWord,
  // and the year field then fails on the remaining letters.
  if (text == nullptr || std::strlen(month_name) != 3) return std::nullopt;
  if ((text = ReadField(text, &year)) == nullptr) return std::nullopt;
  if ((text = ReadField(text, &hour)) == nullptr || *text++ != ':') return std::nullopt;
  if ((text = ReadField(text, &minute)) == nullptr || *text++ != ':') return std::nullopt;
  if (ReadField(text, &second) == nullptr) return std::nullopt;

  // "NOV" or "nov" becomes "Nov" so that it can match the table exactly.
  char normal[4] = {static_cast<char>(std::toupper(static_cast<unsigned char>(month_name[0]))),
                    static_cast<char>(std::tolower(static_cast<unsigned char>(month_name[1]))),
                    static_cast<char>(std::tolower(static_cast<unsigned char>(month_name[2]))),
                    '\0'};
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (std::strncmp(kMonths + 3 * i, normal, 3) == 0) month = i + 1;
  }
  // Fields that name no real moment are refused rather than moved to a neighbouring one.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Feb is allowed 29 days in the table, and the leap test below refuses Feb 29 in other years:
  // 1900 is divisible by 100 but not 400, so it is refused, while 2000 and 2024 pass.
  if (month == 0 || year < 1601 || year > 9999 || day < 1 || day > kDays[month - 1] || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  return DateTimeC::FromFields(year, month, day, hour, minute, second, false);
}

// ---- HTTPMethodC

HTTPMethodC::HTTPMethodC(HTTPC* connection, const char* method, const char* host, const char* path,
                         StreamWatcherC* watcher, std::int64_t request_length)
    : StreamC(watcher),
      method_(method != nullptr ? method : ""),
      path_(path != nullptr ? path : ""),
      connection_(connection) {
  // A null host leaves host_ empty, so neither the host line nor the server name is set. Becoming
  // the connection's watcher here lets it receive the request-headers event.
  if (host != nullptr) host_ = host;
  connection_->SetWatcher(this);
  // -1 leaves the connection's request length unknown.
  if (request_length != -1) connection_->SetSize(request_length);
  if (host_) {
    // The port is cut off: "host:8080" gives "host"; without ':' find returns npos and the whole
    // host is used.
    const std::string name = host_->substr(0, host_->find(':'));
    connection_->SetParameter(kHttpParamServerName, name.c_str());
  }
}

HTTPMethodC::~HTTPMethodC() = default;

// True only when the connection took every byte in a single Write.
bool HTTPMethodC::WriteText(const std::string& text) {
  return connection_->Write(text.data(), static_cast<std::int32_t>(text.size())) ==
         static_cast<std::int32_t>(text.size());
}

// Runs when the connection asks for the request headers, so these lines come before the
// connection's own general headers.
void HTTPMethodC::WriteRequestLine() {
  std::string text = method_ + " ";
  for (const char c : path_) {
    // White space in the path is percent-escaped so the request line keeps its three
    // blank-separated parts: a blank becomes "%20", a tab "%09".
    if (IsSpace(c)) {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
      text += escape;
    } else {
      text += c;
    }
  }
  text += " HTTP/1.0\r\n";
  if (host_) text.append(HttpHeaderName(20)).append(": ").append(*host_).append("\r\n");
  WriteText(text);
}

// These calls answer through the connection, so sizes, parameters and data are the connection's
// own.
std::int32_t HTTPMethodC::GetParameterCount(std::int32_t kind) {
  return connection_->GetParameterCount(kind);
}

const void* HTTPMethodC::GetParameter(std::int32_t kind, std::int32_t index) {
  return connection_->GetParameter(kind, index);
}

bool HTTPMethodC::SetParameter(std::int32_t kind, const char* value) {
  return connection_->SetParameter(kind, value);
}

std::int32_t HTTPMethodC::Read(void* buffer, std::int32_t size) {
  return connection_->Read(buffer, size);
}

std::int32_t HTTPMethodC::Write(const void* data, std::int32_t length) {
  return connection_->Write(data, length);
}

bool HTTPMethodC::IsReadable() { return connection_->IsReadable(); }
bool HTTPMethodC::IsWritable() { return connection_->IsWritable(); }
std::int64_t HTTPMethodC::GetSize() { return connection_->GetSize(); }
bool HTTPMethodC::SetSize(std::int64_t size) { return connection_->SetSize(size); }

// The watcher is cleared only while it is still this object, so a later method's claim on the
// connection is not undone; the connection is then handed back through ReleaseConnection.
void HTTPMethodC::OnDispose() {
  if (connection_->GetWatcher() == this) connection_->SetWatcher(nullptr);
  PersistHashTblC::Instance().ReleaseConnection(connection_);
}

void HTTPMethodC::OnStreamEvent(EventStreamC*, std::uint32_t event, std::uint32_t code) {
  // The request-headers request is answered here and not passed on; every other event goes to this
  // object's own watcher through Dispatch.
  if (event == kNetEventInformation && code == kHttpParamRequestHeaders) {
    WriteRequestLine();
    return;
  }
  Dispatch(event, code);
}

std::uint32_t HTTPMethodC::GetWantedEvents(EventStreamC*) {
  // Information events are always wanted, so the request-headers request arrives even when the own
  // watcher did not ask for them.
  return GetWantedEvents() | kNetEventInformation;
}

// ---- HTTPGetC

HTTPGetC::HTTPGetC(HTTPC* connection, const char* host, const char* path, StreamWatcherC* watcher)
    : HTTPMethodC(connection, "GET", host, path, watcher, -1) {}

bool HTTPGetC::HasRanges() const {
  const RequestOptionsC* options = Connection()->Options();
  return options != nullptr && options->ranges != nullptr && options->ranges->Count() > 0;
}

// Only a 206 answer to a request that named ranges is read part by part; a 206 for a resume offset
// is read as one body.
bool HTTPGetC::IsMultiRange() const { return Connection()->GetStatus() == 206 && HasRanges(); }

void HTTPGetC::WriteRequestLine() {
  HTTPMethodC::WriteRequestLine();
  std::string text;
  const char* range_name = HttpHeaderName(32);
  if (HasRanges()) {
    const RangeListI* ranges = Connection()->Options()->ranges;
    // At most kHttpMaxRanges ranges are sent; each is written as first-last, so start 100 with
    // length 50 gives "100-149".
    const std::int32_t count = std::min(ranges->Count(), kHttpMaxRanges);
    text.append(range_name).append(": bytes=");
    for (std::int32_t i = 0; i < count; ++i) {
      std::int64_t start = 0;
      std::int64_t length = 0;
      ranges->GetRange(i, &start, &length);
      if (i > 0) text += ',';
      text += std::to_string(start) + "-" + std::to_string(start + length - 1);
    }
    text += "\r\n";
  } else if (resume_ != 0) {
    text.append(range_name).append(": bytes=").append(std::to_string(resume_)).append("-\r\n");
  }
  if (if_modified_since_) {
    text.append(HttpHeaderName(21)).append(": ").append(*if_modified_since_).append("\r\n");
  }
  if (!text.empty()) WriteText(text);
}

bool HTTPGetC::SetParameter(std::int32_t kind, const char* value) {
  if (kind == kHttpParamContentRange) {
    // For this kind the value is a pointer to a 64-bit offset, not text; null means no resume.
    resume_ = value != nullptr ? *reinterpret_cast<const std::int64_t*>(value) : 0;
    return true;
  }
  if (kind == kHttpParamLastModified) {
    if (value != nullptr) {
      if_modified_since_ = value;
    } else {
      if_modified_since_.reset();
    }
    return true;
  }
  return HTTPMethodC::SetParameter(kind, value);
}

std::int32_t HTTPGetC::GetParameterCount(std::int32_t kind) {
  return kind == kHttpParamContentRange ? 1 : HTTPMethodC::GetParameterCount(kind);
}

const void* HTTPGetC::GetParameter(std::int32_t kind, std::int32_t index) {
  if (kind == kHttpParamContentRange) return index == 0 ? &current_ : nullptr;
  return HTTPMethodC::GetParameter(kind, index);
}

// A GET carries no request body, so every write fails with kHttpWriteRefused.
std::int32_t HTTPGetC::Write(const void*, std::int32_t) {
  SetError(kHttpWriteRefused);
  return -1;
}

void HTTPGetC::EnterPart() {
  in_part_ = true;
  part_read_ = 0;
  // Raw mode lets a part's bytes, which need not end in a line, come through Read; LeavePart turns
  // it off so the next part's head is read line by line again.
  Connection()->SetParameter(kNetParamRawMode, "True");
}

void HTTPGetC::LeavePart() {
  current_ = HttpRangeT{};
  part_read_ = 0;
  in_part_ = false;
  Connection()->SetParameter(kNetParamRawMode, "False");
}

std::int32_t HTTPGetC::Read(void* buffer, std::int32_t size) {
  if (!IsMultiRange()) return Connection()->Read(buffer, size);
  if (!in_part_) return 0;  // between parts the boundary lines are this object's business
  // A read is capped at the bytes left in the part: with length 100 and 60 read, a 4096-byte read
  // asks for only 40, so no boundary line leaks into the data.
  const std::int64_t left = current_.length - part_read_;
  const auto wanted = static_cast<std::int32_t>(std::min<std::int64_t>(size, left));
  const std::int32_t n = Connection()->Read(buffer, wanted);
  if (n > 0) {
    part_read_ += n;
    if (part_read_ >= current_.length) LeavePart();
  }
  return n;
}

void HTTPGetC::ReadPartHeads() {
  HTTPC* connection = Connection();
  char line[kHttpLineCapacity];
  // Runs only between parts and while the connection is still in its body; lines are consumed
  // until a part starts, data runs out or the body is complete.
  while (!in_part_ && connection->GetState() == HTTPC::kReadingBody) {
    if (connection->IsBodyComplete()) {
      // The closing boundary has been read: this read ends the response.
      char none;
      connection->Read(&none, 1);
      return;
    }
    if (!connection->IsReadable()) return;
    bool over_long = false;
    const std::int32_t n =
        ReadHeadLine(connection, connection->Lower(), line, kHttpLineCapacity, &over_long, nullptr);
    if (n <= 0) return;
    if (over_long) continue;
    // An empty line ends a part's head, but a part begins only after a Content-Range with a
    // positive length. current_ is zeroed by LeavePart, so blank lines before a boundary or before
    // the first part just pass.
    if (line[0] == '\0') {
      if (current_.length > 0) {
        EnterPart();
        Dispatch(kNetEventInformation, kHttpParamContentRange);
      }
      continue;
    }
    constexpr std::size_t kNameLength = sizeof "Content-Range" - 1;
    if (CompareTextNoCaseN(line, "Content-Range", kNameLength) == 0 && line[kNameLength] == ':') {
      // A Content-Range that does not parse leaves the previous current_ in place.
      if (auto range = ParseContentRange(line + kNameLength + 1)) current_ = *range;
    }
  }
}

void HTTPGetC::OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) {
  if (event == kNetEventStatus) {
    // A multi-range body starts with lines between parts, so raw mode is turned off before the
    // watcher sees the status.
    if (IsMultiRange()) Connection()->SetParameter(kNetParamRawMode, "False");
    Dispatch(event, code);
    // A 200 to a ranged or resumed request sends the whole file, so current_ goes to start 0,
    // length 0 and the watcher is told through a Content-Range event.
    if (code == 200 && (resume_ != 0 || HasRanges())) {
      // The whole file comes: whoever resumed must start over at 0.
      current_ = HttpRangeT{};
      Dispatch(kNetEventInformation, kHttpParamContentRange);
    }
    return;
  }
  if (event == kNetEventInformation && code == kHttpParamContentRange &&
      Connection()->GetStatus() == 206) {
    // The value at header position 12 is parsed as the range. If the answer has none usable, the
    // first requested range is used; a part is entered at once.
    const auto range = ParseContentRange(Connection()->HeaderValue(12, 0));
    if (HasRanges()) {
      if (range) {
        current_ = *range;
      } else {
        std::int64_t start = 0;
        std::int64_t length = 0;
        Connection()->Options()->ranges->GetRange(0, &start, &length);
        current_ = HttpRangeT{start, length};
      }
      EnterPart();
    } else {
      // Without requested ranges, an unreadable value falls back to the resume offset with an
      // unknown length 0.
      current_ = range ? *range : HttpRangeT{resume_, 0};
    }
    Dispatch(event, code);
    return;
  }
  if (event == kNetEventReadable && IsMultiRange() && !in_part_) {
    ReadPartHeads();
    // The watcher hears of readable data only once a part has begun and more bytes are waiting,
    // never for the lines between parts.
    if (in_part_ && Connection()->IsReadable()) Dispatch(kNetEventReadable, code);
    return;
  }
  HTTPMethodC::OnStreamEvent(stream, event, code);
}

std::uint32_t HTTPGetC::GetWantedEvents(EventStreamC* stream) {
  // Status events are always wanted so that raw mode and a whole-file answer are handled before
  // the watcher acts.
  return HTTPMethodC::GetWantedEvents(stream) | kNetEventStatus;
}
