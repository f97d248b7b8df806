#include "common/netlib/buffered_stream.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/netlib/net_library.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/library.h"

namespace {

// An inner stream that hands out the pieces it was given, one per read, then the end of the
// data once told so.
class PiecesStreamC : public StreamC {
 public:
  PiecesStreamC() : StreamC(nullptr) {}
  void Add(const std::string& piece) { pieces_.push_back(piece); }
  void End() { ended_ = true; }
  const std::string& Written() const { return written_; }

  std::int32_t Read(void* buffer, std::int32_t size) override {
    if (pieces_.empty()) return ended_ ? 0 : -1;
    std::string& piece = pieces_.front();
    const std::size_t n = std::min<std::size_t>(piece.size(), static_cast<std::size_t>(size));
    piece.copy(static_cast<char*>(buffer), n);
    piece.erase(0, n);
    if (piece.empty()) pieces_.pop_front();
    return static_cast<std::int32_t>(n);
  }
  std::int32_t Write(const void* data, std::int32_t length) override {
    written_.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
    return length;
  }
  bool IsReadable() override { return !pieces_.empty() || ended_; }
  bool IsWritable() override { return true; }

 private:
  std::deque<std::string> pieces_;
  bool ended_ = false;
  std::string written_;
};

class BufferedStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_));
    inner_ = new PiecesStreamC;
    stream_ = new BufferedStreamC(inner_, 64, nullptr);  // 128-byte buffers
  }
  void Renew() {
    StreamC::Dispose(stream_);
    inner_ = new PiecesStreamC;
    stream_ = new BufferedStreamC(inner_, 64, nullptr);
  }
  void TearDown() override {
    StreamC::Dispose(stream_);
    NetLibraryShutdown();
  }

  // Reads what the stream hands out now, in reads of at most `size` bytes.
  std::string ReadNow(std::int32_t size = 40) {
    char buffer[256];
    const std::int32_t n = stream_->Read(buffer, size);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  netlib_testing::RecordingHostC host_;
  PiecesStreamC* inner_ = nullptr;
  BufferedStreamC* stream_ = nullptr;
};

TEST_F(BufferedStreamTest, LineModeHandsOutWholeLinesOnly) {
  inner_->Add("HTTP/1.1 200 OK\r\nConte");
  EXPECT_TRUE(stream_->IsReadable());
  EXPECT_EQ("HTTP/1.1 200 OK\r\n", ReadNow());
  EXPECT_FALSE(stream_->IsReadable());  // "Conte" waits for its line end
  inner_->Add("nt-Length: 3\r\n\r\nabc");
  EXPECT_TRUE(stream_->IsReadable());
  EXPECT_EQ("Content-Length: 3\r\n", ReadNow());
  EXPECT_EQ("\r\n", ReadNow());
  // The body after the header: raw mode makes the bytes after the last '\n' readable.
  stream_->SetParameter(kNetParamRawMode, "true");
  EXPECT_TRUE(stream_->IsRawMode());
  EXPECT_EQ("abc", ReadNow());
}

TEST_F(BufferedStreamTest, ShortReadsTakeALineInPieces) {
  inner_->Add("abcdef\nxyz\n");
  EXPECT_EQ("abcd", ReadNow(4));
  EXPECT_EQ("ef\n", ReadNow(4));
  EXPECT_EQ("xyz\n", ReadNow(4));
}

TEST_F(BufferedStreamTest, EndIsReportedOnlyAfterEveryBufferedByte) {
  inner_->Add("line\ntail");
  inner_->End();
  EXPECT_EQ("line\n", ReadNow());
  EXPECT_TRUE(stream_->IsReadable());
  EXPECT_EQ("tail", ReadNow());
  char byte;
  EXPECT_EQ(0, stream_->Read(&byte, 1));
}

TEST_F(BufferedStreamTest, RawModeReadsStraightFromTheInnerStream) {
  stream_->SetParameter(kNetParamRawMode, "True");
  const std::string big(300, 'b');  // more than the buffer holds
  inner_->Add(big);
  char buffer[400];
  EXPECT_EQ(300, stream_->Read(buffer, sizeof buffer));
  EXPECT_EQ(big, std::string(buffer, 300));
}

// A line that fills half the buffer without its line end is dropped to its end: its tail never
// reads as a line of its own (a long header value could otherwise forge a header).
TEST_F(BufferedStreamTest, OverLongLineIsDroppedToItsEnd) {
  struct CaseT {
    const char* name;
    std::vector<std::string> pieces;
  };
  const std::string forged = "X-Long: " + std::string(100, 'v') + "Location: http://evil/\r\n";
  const CaseT cases[] = {
      {"in one piece", {"Server: a\r\n" + forged + "Date: d\r\n\r\n"}},
      {"in small pieces",
       {"Server: a\r\n", forged.substr(0, 30), forged.substr(30, 40), forged.substr(70, 40),
        forged.substr(110), "Date: d\r\n\r\n"}},
      {"line end in its own piece",
       {"Server: a\r\n", forged.substr(0, forged.size() - 1), "\nDate: d\r\n\r\n"}},
  };
  for (const CaseT& each : cases) {
    SCOPED_TRACE(each.name);
    Renew();
    for (const std::string& piece : each.pieces) inner_->Add(piece);
    std::vector<std::string> lines;
    for (int i = 0; i < 20 && (lines.empty() || lines.back() != "\r\n"); ++i) {
      if (!stream_->IsReadable()) continue;
      const std::string line = ReadNow(64);
      if (!line.empty()) lines.push_back(line);
    }
    EXPECT_EQ(std::vector<std::string>({"Server: a\r\n", "Date: d\r\n", "\r\n"}), lines);
    EXPECT_EQ(1, stream_->TakeDroppedLines());
    EXPECT_EQ(0, stream_->TakeDroppedLines());
  }
}

// The bytes after the last line of a head arrive with it; they are a body once raw mode is set,
// however long they run without a line end.
TEST_F(BufferedStreamTest, BytesAfterTheLastLineSurviveTheSwitchToRawMode) {
  const std::string body(100, '\0');  // more than half the buffer, no line end
  inner_->Add("HTTP/1.0 200 OK\r\n\r\n" + body);
  EXPECT_EQ("HTTP/1.0 200 OK\r\n", ReadNow(64));
  EXPECT_EQ("\r\n", ReadNow(64));
  stream_->SetParameter(kNetParamRawMode, "True");
  EXPECT_EQ(body, ReadNow(200));
  EXPECT_EQ(0, stream_->TakeDroppedLines());
}

// Records the errors the stream reports.
class ErrorWatcherC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC*, std::uint32_t event, std::uint32_t code) override {
    if (event == kNetEventError) errors.push_back(code);
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override { return kNetEventError; }
  std::vector<std::uint32_t> errors;
};

// The lines of one answer share a limit: whole lines and dropped over-long ones count against it,
// a server that sends lines (or one line) for ever fails the stream with the code given, and
// neither the bytes read in raw mode nor those before the limit was set count.
TEST_F(BufferedStreamTest, LinesPastTheLimitFailTheStream) {
  constexpr std::uint32_t kError = 0xE0500004;
  struct CaseT {
    const char* name;
    std::string line;  // sent over and over
  } const cases[] = {
      {"short lines", "Server: a\r\n"},
      {"over-long lines", std::string(100, 'v') + "\r\n"},
      {"one endless line", std::string(50, 'v')},
  };
  for (const CaseT& each : cases) {
    SCOPED_TRACE(each.name);
    Renew();
    ErrorWatcherC watcher;
    stream_->SetWatcher(&watcher);
    inner_->Add("before\r\n");
    EXPECT_EQ("before\r\n", ReadNow(64));
    stream_->SetLineLimit(1000, kError);
    std::size_t sent = 0;
    // Far more than the limit, so that a stream without one would hand out lines to the end.
    for (int i = 0; i < 200 && stream_->GetError() == 0; ++i) {
      inner_->Add(each.line);
      sent += each.line.size();
      char buffer[64];
      while (stream_->IsReadable() && stream_->Read(buffer, sizeof buffer) > 0) {
      }
    }
    EXPECT_LE(sent, 1000u + 2 * 128u + each.line.size());  // the limit and a buffer's fill
    EXPECT_EQ(std::vector<std::uint32_t>{kError}, watcher.errors);
    EXPECT_EQ(kError, stream_->GetError());
    char byte;
    EXPECT_EQ(-1, stream_->Read(&byte, 1));  // and it stays failed
    stream_->SetWatcher(nullptr);
  }
  // A limit set anew counts from nothing, and a body in raw mode is no line.
  Renew();
  stream_->SetLineLimit(100, kError);
  inner_->Add(std::string(80, 'h') + "\r\n");
  EXPECT_EQ(82u, ReadNow(100).size());
  stream_->SetLineLimit(100, kError);
  inner_->Add(std::string(80, 'h') + "\r\n");
  EXPECT_EQ(82u, ReadNow(100).size());
  stream_->SetParameter(kNetParamRawMode, "True");
  for (int i = 0; i < 10; ++i) {
    inner_->Add(std::string(100, 'b'));
    EXPECT_EQ(100u, ReadNow(100).size());
  }
  EXPECT_EQ(0u, stream_->GetError());
}

TEST_F(BufferedStreamTest, LineJustUnderHalfTheBufferIsKept) {
  const std::string line = std::string(62, 'k') + "\r\n";  // 64 bytes with its line end
  inner_->Add(line.substr(0, 40));
  inner_->Add(line.substr(40));
  std::string got;
  for (int i = 0; i < 5 && got.empty(); ++i) {
    if (stream_->IsReadable()) got = ReadNow(64);
  }
  EXPECT_EQ(line, got);
  EXPECT_EQ(0, stream_->TakeDroppedLines());
}

TEST_F(BufferedStreamTest, WritesAreBufferedUntilFlushed) {
  EXPECT_EQ(5, stream_->Write("GET /", 5));
  EXPECT_EQ(3, stream_->Write(" x\n", 3));
  EXPECT_EQ("", inner_->Written());
  stream_->Flush();
  EXPECT_EQ("GET / x\n", inner_->Written());
  // A write larger than the buffer grows it.
  const std::string big(500, 'w');
  EXPECT_EQ(500, stream_->Write(big.data(), 500));
  stream_->Flush();
  EXPECT_EQ("GET / x\n" + big, inner_->Written());
}

}  // namespace
