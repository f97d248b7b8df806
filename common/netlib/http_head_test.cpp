/*
 * Tests the header table and the Content-Length, Content-Range and HTTP date parsers directly, and
 * drives HTTPC through ReadResponse, which serves a response's bytes in pieces of one chunk size
 * and returns the fields the checks read: status, error, body, ends, state, location and length.
 * Most response cases run once per size in kChunks, so a line or a length split across reads must
 * give the same result as one read. They cover length framing, malformed status lines and lengths,
 * transfer codings, over-long lines, the whole-head limit and the limit on a refused answer's
 * body.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/netlib/http_connection.h"
#include "common/netlib/http_method.h"
#include "common/netlib/testing/memory_stream.h"

namespace {

using netlib_testing::ReadResponse;
using netlib_testing::ResponseT;

// Chunk sizes the responses are served in: whole, byte by byte, and cut across lines.
constexpr std::size_t kChunks[] = {0, 1, 7, 300};

TEST(HttpHeaderTableTest, IsSortedAndFindsEveryNameInAnyCase) {
  for (std::int32_t i = 1; i <= kHttpHeaderCount; ++i) {
    // Each table name must map back to its own position, once as written and once in lower case.
    const std::string name = HttpHeaderName(i);
    EXPECT_EQ(i, HttpHeaderPosition(name.c_str(), name.size())) << name;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(i, HttpHeaderPosition(lower.c_str(), lower.size())) << lower;
  }
  // A name only needs to start or end with a known name to be refused: "Content" is the start of
  // several Content-* names and "X-Location" ends in one, but the whole text must match.
  EXPECT_EQ(0, HttpHeaderPosition("Content", 7));
  EXPECT_EQ(0, HttpHeaderPosition("X-Location", 10));
}

TEST(HttpHeaderTableTest, NeedsTheColonRightAfterTheName) {
  struct {
    const char* line;
    std::int32_t position;
    const char* value;
  } const cases[] = {
      {"content-length:12", 10, "12"},
      {"Content-Length: \t 12", 10, "12"},
      {"Content-Length :12", 0, nullptr},
      {"Accept-Ranges: bytes", 3, "bytes"},
      {"Allow-rename: x", 5, "x"},
      {"Location", 0, nullptr},
      {"X-Forged: Location: evil", 0, nullptr},
  };
  // A blank before the colon, a bare name without a colon, and a known name later in the line all
  // give 0; blanks and tabs after the colon are skipped, so the value begins at "12".
  for (const auto& each : cases) {
    std::size_t at = 0;
    const std::int32_t position = HttpHeaderOfLine(each.line, std::strlen(each.line), &at);
    EXPECT_EQ(each.position, position) << each.line;
    if (each.value != nullptr) {
      EXPECT_STREQ(each.value, each.line + at) << each.line;
    }
  }
}

// "9223372036854775807" is exactly INT64_MAX and is accepted; one more, "9223372036854775808",
// overflows and gives -1, as do a sign, hex, inner blanks and the empty text.
TEST(HttpHeaderTableTest, ContentLengthIsDigitsOnlyAndFitsSixtyFourBits) {
  struct {
    const char* text;
    std::int64_t value;
  } const cases[] = {
      {"0", 0},
      {"12", 12},
      {" 5368709120 ", 5368709120LL},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", -1},
      {"1234567890123456789012345", -1},
      {"-5", -1},
      {"+5", -1},
      {"12abc", -1},
      {"1 2", -1},
      {"", -1},
      {"0x10", -1},
  };
  for (const auto& each : cases) EXPECT_EQ(each.value, ParseContentLength(each.text)) << each.text;
}

// The head is the status line, a Keep-Alive header, then the given header lines and the blank
// line; the body follows directly.
std::string Ok(const std::string& headers, const std::string& body) {
  return "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n" + headers + "\r\n" + body;
}

// The body holds 14 bytes but Content-Length is 5, so only "hello" may come through and the
// connection goes back to idle for reuse.
TEST(HttpConnectionReadTest, ReadsBodyOfAnnouncedLengthWhateverTheChunks) {
  for (std::size_t chunk : kChunks) {
    const ResponseT r = ReadResponse(Ok("Content-Length: 5\r\n", "hello and more"), chunk);
    EXPECT_EQ(200u, r.status) << chunk;
    EXPECT_EQ(0u, r.error) << chunk;
    EXPECT_EQ("hello", r.body) << chunk;
    EXPECT_EQ(1, r.ends) << chunk;
    EXPECT_EQ(HTTPC::kIdle, r.state) << chunk;
  }
}

// The 404 case expects 0xE0500194, which is kHttpStatusBase with 404 (0x194) in its low bits.
// "status 4" and "status 18" have too few digits, "long version" has a version number too big to
// read, and "two lengths" differs from its first Content-Length.
TEST(HttpConnectionReadTest, RefusesBadResponses) {
  struct {
    const char* what;
    std::string bytes;
    std::uint32_t error;
  } const cases[] = {
      {"version 2", "HTTP/2.0 200 OK\r\nContent-Length: 1\r\n\r\nx", kHttpBadResponse},
      {"no version", "HTTP 200 OK\r\n\r\nx", kHttpBadResponse},
      {"status 4", "HTTP/1.1 4 Odd\r\n\r\nx", kHttpBadResponse},
      {"status 18", "HTTP/1.1 18 Odd\r\nContent-Length: 1\r\n\r\nx", kHttpBadResponse},
      {"status 600", "HTTP/1.1 600 Odd\r\n\r\nx", kHttpBadResponse},
      {"long version", "HTTP/17777777777.0 200 OK\r\n\r\nx", kHttpBadResponse},
      {"negative length", Ok("Content-Length: -5\r\n", "hello"), kHttpBadResponse},
      {"letters in length", Ok("Content-Length: 12abc\r\n", "hello"), kHttpBadResponse},
      {"25 digits", Ok("Content-Length: 1234567890123456789012345\r\n", "x"), kHttpBadResponse},
      {"two lengths", Ok("Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"), kHttpBadResponse},
      {"short body", Ok("Content-Length: 10\r\n", "hello"), kHttpConnectionEnded},
      {"head cut", "HTTP/1.0 200 OK\r\nContent-Len", kHttpConnectionEnded},
      {"over-long status line", "HTTP/1.0 200 " + std::string(600, 'x') + "\r\n\r\n",
       kHttpBadResponse},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", 0xE0500194},
      // A framing an HTTP/1.0 request does not allow: its chunk sizes would pass for content,
      // or its length would be read from the wrong header.
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       kHttpBadResponse},
      {"chunked and a length",
       Ok("Content-Length: 5\r\ntransfer-encoding:chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"),
       kHttpBadResponse},
      {"bad chunk sizes", Ok("Transfer-Encoding: chunked\r\n", "zz\r\n-5\r\nxxxxx\r\n"),
       kHttpBadResponse},
  };
  for (std::size_t chunk : kChunks) {
    for (const auto& each : cases) {
      const ResponseT r = ReadResponse(each.bytes, chunk);
      EXPECT_EQ(each.error, r.error) << each.what << " chunk " << chunk;
      // A malformed or cut answer must deliver no end of the response to the watcher; a refused
      // status such as 404 is not checked here.
      if (each.error == kHttpConnectionEnded || each.error == kHttpBadResponse) {
        EXPECT_EQ(0, r.ends) << each.what;
      }
    }
  }
}

// A refused answer with a transfer coding keeps its status as the reason, and its connection
// (whose body has no end to find) is not used again.
TEST(HttpConnectionReadTest, RefusedAnswerWithATransferCodingEndsItsConnection) {
  // Content-Length 3 and the chunked body would both frame the body; the status-derived error
  // stays, but the connection ends in kFailed, not idle.
  for (std::size_t chunk : kChunks) {
    const ResponseT r = ReadResponse(
        "HTTP/1.1 404 Not Found\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n"
        "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        chunk);
    EXPECT_EQ(0xE0500194u, r.error) << chunk;
    EXPECT_EQ(HTTPC::kFailed, r.state) << chunk;
  }
}

TEST(HttpConnectionReadTest, SameLengthTwiceIsAccepted) {
  // Repeating the same value, even in another case of the name, is no conflict.
  const ResponseT r = ReadResponse(Ok("Content-Length: 5\r\ncontent-length:5\r\n", "hello"), 0);
  EXPECT_EQ(0u, r.error);
  EXPECT_EQ("hello", r.body);
}

TEST(HttpConnectionReadTest, NotModifiedEndsAtTheEmptyLine) {
  // A 304 has no body even without a Content-Length, so the bytes after the blank line, which look
  // like the next status line, are left unread and the connection is idle.
  const ResponseT r =
      ReadResponse("HTTP/1.1 304 Not Modified\r\nConnection: keep-alive\r\n\r\nHTTP/1.1 200", 0);
  EXPECT_EQ(304u, r.status);
  EXPECT_EQ(0u, r.error);
  EXPECT_EQ("", r.body);
  EXPECT_EQ(1, r.ends);
  EXPECT_EQ(HTTPC::kIdle, r.state);
}

TEST(HttpConnectionReadTest, OverLongHeaderLineCannotForgeAHeader) {
  // The line's tail, past 512 bytes, reads like a Location header of its own.
  const std::string forged =
      "X-Padding: " + std::string(512 - 11, 'a') + "Location: http://evil/\r\n";
  for (std::size_t chunk : kChunks) {
    const ResponseT r = ReadResponse(Ok(forged + "Content-Length: 2\r\n", "ok"), chunk);
    EXPECT_EQ(0u, r.error) << chunk;
    EXPECT_EQ("", r.location) << chunk;
    EXPECT_EQ("ok", r.body) << chunk;
  }
  // A real Location after it still counts.
  const ResponseT r =
      ReadResponse(Ok(forged + "Location: http://good/\r\nContent-Length: 2\r\n", "ok"), 0);
  EXPECT_EQ("http://good/", r.location);
}

// A head is bounded as a whole, not only line by line: past its limit, status line, blank lines
// and header lines (dropped over-long ones too) together, the answer is malformed and the
// connection is not used again; a head just within the limit is read.
TEST(HttpConnectionReadTest, HeadLongerThanItsLimitIsMalformed) {
  // 10 + 88 + 2 gives 100 bytes, so fitting = (65536 - 200) / 100 = 653 lines, 65300 bytes. With
  // the 17-byte status line, the 24-byte Keep-Alive line, the 19-byte length line and the 2-byte
  // blank line the head is 65362 bytes, within the limit; three more fillers make 65662, past it.
  const std::string filler = "X-Filler: " + std::string(88, 'f') + "\r\n";  // 100 bytes
  const std::size_t fitting = (kHttpHeadLimit - 200) / filler.size();
  std::string fits;
  for (std::size_t i = 0; i < fitting; ++i) fits += filler;
  std::string blanks;
  // 32769 blank lines of 2 bytes make 65538 bytes before the status line; 110 lines of 610 bytes
  // make 67100 bytes, each line over 512 and so dropped but still counted.
  for (std::size_t i = 0; i <= kHttpHeadLimit / 2; ++i) blanks += "\r\n";
  std::string long_lines;
  for (std::size_t i = 0; i <= kHttpHeadLimit / 600; ++i) {
    long_lines += "X-Long: " + std::string(600, 'l') + "\r\n";
  }
  const std::string length = "Content-Length: 2\r\n";
  struct {
    const char* what;
    std::string bytes;
    std::uint32_t error;
  } const cases[] = {
      {"just within", Ok(fits + length, "ok"), 0},
      {"headers past it", Ok(fits + filler + filler + filler + length, "ok"), kHttpBadResponse},
      {"blank lines before the status line",
       blanks + "HTTP/1.0 200 OK\r\n" + length + "\r\nok", kHttpBadResponse},
      {"over-long lines", Ok(long_lines + length, "ok"), kHttpBadResponse},
      {"one line as long as the limit",
       Ok("X-Endless: " + std::string(kHttpHeadLimit, 'e') + "\r\n" + length, "ok"),
       kHttpBadResponse},
  };
  for (std::size_t chunk : kChunks) {
    for (const auto& each : cases) {
      const ResponseT r = ReadResponse(each.bytes, chunk);
      EXPECT_EQ(each.error, r.error) << each.what << " chunk " << chunk;
      if (each.error == 0) {
        EXPECT_EQ("ok", r.body) << each.what;
        EXPECT_EQ(HTTPC::kIdle, r.state) << each.what;
      } else {
        EXPECT_EQ("", r.body) << each.what;
        EXPECT_EQ(HTTPC::kFailed, r.state) << each.what << " chunk " << chunk;
      }
    }
  }
}

// The body of a refused answer is read and dropped so that the connection can serve again, but
// only up to a limit: past it the answer is malformed and the connection is let go.
TEST(HttpConnectionReadTest, RefusedAnswersBodyIsDroppedUpToItsLimit) {
  // 1048576 bytes are read and dropped and the connection is idle again; 1048577 is one too many
  // and it ends in kFailed. Both keep the 404 as the error.
  for (const std::int64_t size : {kHttpDiscardLimit, kHttpDiscardLimit + 1}) {
    const std::string head = "HTTP/1.1 404 Not Found\r\nConnection: Keep-Alive\r\n"
                             "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    const ResponseT r = ReadResponse(head + std::string(static_cast<std::size_t>(size), 'n'), 0);
    EXPECT_EQ(0xE0500194u, r.error) << size;
    EXPECT_EQ(size <= kHttpDiscardLimit ? HTTPC::kIdle : HTTPC::kFailed, r.state) << size;
  }
}

TEST(HttpConnectionReadTest, BodyWithoutLengthEndsWithTheConnection) {
  // With no Content-Length the body runs until the data ends, so the whole text arrives but the
  // connection cannot serve another request.
  const ResponseT r = ReadResponse("HTTP/1.0 200 OK\r\n\r\nall of it", 3);
  EXPECT_EQ(0u, r.error);
  EXPECT_EQ("all of it", r.body);
  EXPECT_EQ(1, r.ends);
  EXPECT_EQ(HTTPC::kFailed, r.state);  // not reusable
}

TEST(HttpConnectionReadTest, CountsLengthsBeyondThirtyTwoBits) {
  // 5368709120 is 5 × 2^30, past 32 bits, and must come back whole in length; only 3 body bytes
  // follow, so the read ends with kHttpConnectionEnded.
  const ResponseT r = ReadResponse(Ok("Content-Length: 5368709120\r\n", "abc"), 0);
  EXPECT_EQ(5368709120LL, r.length);
  EXPECT_EQ(kHttpConnectionEnded, r.error);
}

// The length is last - first + 1: 199 - 100 + 1 = 100, and 5368709119 - 4294967296 + 1 =
// 1073741824. "bytes=" has no blank after the unit, and "bytes 1-" has no last byte, so both are
// refused.
TEST(ContentRangeTest, ParsesTheByteRange) {
  struct {
    const char* text;
    bool ok;
    std::int64_t start;
    std::int64_t length;
  } const cases[] = {
      {"bytes 100-199/1000", true, 100, 100},
      {"  BYTES  0 - 0", true, 0, 1},
      {"bytes 4294967296-5368709119/5368709120", true, 4294967296LL, 1073741824LL},
      {"bytes -5", false, 0, 0},
      {"bytes 200-100", false, 0, 0},
      {"bytes=1-2", false, 0, 0},
      {"bytes 1-", false, 0, 0},
      {"bytes 99999999999999999999-1", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& each : cases) {
    const auto range = ParseContentRange(each.text);
    ASSERT_EQ(each.ok, range.has_value()) << each.text;
    if (range) {
      EXPECT_EQ(each.start, range->start) << each.text;
      EXPECT_EQ(each.length, range->length) << each.text;
    }
  }
}

// Only "Wdy, DD Mon YYYY HH:MM:SS" is read. "Sunday," fails because the word ends after three
// letters and 'd' is not the comma; the asctime form has no comma, Feb 31 exceeds the day table,
// and hour 25 is out of range. The month name is matched in any case.
TEST(HttpDateTest, ParsesOnlyTheRfc1123Form) {
  struct {
    const char* text;
    bool ok;
  } const cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"Sun, 06 NOV 1994 08:49:37 GMT", true},
      {"Sunday, 06-Nov-94 08:49:37 GMT", false},
      {"Sun Nov  6 08:49:37 1994", false},
      {"Sun, 06 Nov 1994 08:49", false},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", false},
      {"Sun, 31 Feb 1994 08:49:37 GMT", false},
      {"Sun, 06 Nov 1994 25:49:37 GMT", false},
      {"", false},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(each.ok, ParseHttpDate(each.text).has_value()) << each.text;
  }
  const auto date = ParseHttpDate("Sun, 06 NOV 1994 08:49:37 GMT");
  ASSERT_TRUE(date);
  EXPECT_EQ(1994, date->Year());
  EXPECT_EQ(11, date->Month());
  EXPECT_EQ(6, date->Day());
  EXPECT_EQ(8, date->Hour());
  EXPECT_EQ(49, date->Minute());
  EXPECT_EQ(37, date->Second());
  EXPECT_FALSE(date->IsLocal());
}

TEST(HttpDateTest, FormatsAndReadsBack) {
  // The leap day in 2024 checks that the day table and the leap rule both let Feb 29 through, and
  // that formatting then parsing gives the same moment.
  const DateTimeC date = DateTimeC::FromFields(1994, 11, 6, 8, 49, 37, false);
  EXPECT_EQ("Sun, 06 Nov 1994 08:49:37 GMT", FormatHttpDate(&date).value_or(""));
  EXPECT_FALSE(FormatHttpDate(nullptr));
  const DateTimeC leap = DateTimeC::FromFields(2024, 2, 29, 23, 59, 59, false);
  const auto text = FormatHttpDate(&leap);
  ASSERT_TRUE(text);
  EXPECT_EQ("Thu, 29 Feb 2024 23:59:59 GMT", *text);
  const auto back = ParseHttpDate(text->c_str());
  ASSERT_TRUE(back);
  EXPECT_EQ(0, back->Difference(leap).Count());
}

}  // namespace
