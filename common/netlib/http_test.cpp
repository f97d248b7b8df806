// GETs through the connection table against real servers on loopback (nginx, dante, tinyproxy)
// and Python stubs for what real servers do not send. Each peer is first proved with curl.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/http_method.h"
#include "common/netlib/net_library.h"
#include "common/netlib/persist.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/http_get.h"
#include "common/netlib/testing/peers.h"
#include "common/netlib/url_record.h"
#include "platform/testing/loopback_peer.h"

namespace {

using netlib_testing::AccessLogSince;
using netlib_testing::Curl;
using netlib_testing::GetWatcherC;
using netlib_testing::HttpGetTest;
using netlib_testing::MakeData;
using netlib_testing::Occurrences;
using netlib_testing::OwnQuery;
using netlib_testing::Quoted;
using netlib_testing::RangesC;
using netlib_testing::ReadFile;
using plat::testing::LoopbackPeerC;
using plat::testing::LoopbackPeerSpecT;
using plat::testing::PeerPlaceT;

// The sizes are 64-bit, so the GiB marks and the 3072 and 5120 MiB file sizes of the large-file
// cases do not overflow. For example, 5120 * kMiB is 5368709120.
constexpr std::int64_t kMiB = 1024LL * 1024;
constexpr std::int64_t kGiB = 1024 * kMiB;
// This is the size of data.bin. The widest range case stays inside it: range 11 starts at 1000 +
// 165000 + 121 = 166121 and runs 100 + 8547 = 8647 bytes, ending before byte 174768.
constexpr std::size_t kDataSize = 200000;

// nginx with an access log of what these tests check.
LoopbackPeerC* Nginx() {
  // The fields are split at '|' and the cases index them as: 0 connection serial, 1 request count
  // on that connection, 2 request line, 3 Range, 4 If-Modified-Since, 5 Host, 6 User-Agent. A
  // missing header is logged as "-".
  static constexpr char kFormat[] =
      "  log_format checks '$connection|$connection_requests|$request|$http_range|"
      "$http_if_modified_since|$http_host|$http_user_agent';\n";
  // With no peer returned, each case's ASSERT_NE on the peer stops that case.
  if (!netlib_testing::NeedProgram("curl")) return nullptr;
  LoopbackPeerC* peer =
      LoopbackPeerC::Shared(plat::testing::NginxPeer("nginx", "", kFormat, "checks"));
  if (peer == nullptr) return nullptr;
  const std::string www = peer->place().folder + "/www";
  // The files are written only when data.bin is absent, so a later call finds them in place. The
  // file with a blank in its name serves the escaping check of the not-found case.
  if (!std::filesystem::exists(www + "/data.bin")) {
    std::ofstream(www + "/data.bin", std::ios::binary) << MakeData(kDataSize);
    std::ofstream(www + "/my file.txt") << "blank in the name\n";
  }
  // curl proves the peer first: the downloaded size must equal kDataSize before any case relies on
  // nginx.
  const std::string url = "http://127.0.0.1:" + std::to_string(peer->port()) + "/data.bin";
  EXPECT_EQ(std::to_string(kDataSize), Curl({"-o", "/dev/null", "-w", "%{size_download}", url}));
  return peer;
}

// The mark before a case's own requests to nginx (see MarkAccessLog).
std::int64_t MarkAccessLog(const LoopbackPeerC* nginx) {
  // The mark is taken on the peer's own base URL, so AccessLogSince can skip every line logged
  // before the case's own requests.
  return netlib_testing::MarkAccessLog(nginx, "http://127.0.0.1:" + std::to_string(nginx->port()));
}

// A stub HTTP server, one connection at a time: each request (up to its empty line) is appended to
// requests.bin and answered with the answer for its path (any query left out), after which the
// connection is kept or closed. connections.txt says what each connection did, by its number: a
// line "<number> <target>" for each request, "<number> closed" once the connection is closed.
LoopbackPeerC* HttpStub() {
  // Each answer pairs its bytes with a close flag, where True means the connection is closed after
  // answering. /halfway promises 100 bytes and sends 50. /forged pads the X-Pad line to 512
  // characters and puts its Location text on that same line. /idle-close says Keep-Alive but is
  // closed anyway. Only /whole and /echo keep the connection, and unknown paths get a 404 and a
  // close. Both files are appended to and never truncated.
  static constexpr char kScript[] = R"PY(
import os, socket, sys
folder = os.path.dirname(os.path.abspath(__file__))
keep = b'HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n'
answers = {
    b'/halfway': (keep + b'Content-Length: 100\r\n\r\n' + b'x' * 50, True),
    b'/http2': (b'HTTP/2.0 200 OK\r\nContent-Length: 2\r\n\r\nok', True),
    b'/forged': (keep + b'X-Pad: ' + b'a' * (512 - 7) + b'Location: http://evil/\r\n'
                 + b'Content-Length: 2\r\n\r\nok', False),
    b'/negative': (keep + b'Content-Length: -5\r\n\r\nhello', True),
    b'/letters': (keep + b'Content-Length: 12abc\r\n\r\nhello', True),
    b'/digits25': (keep + b'Content-Length: 1234567890123456789012345\r\n\r\nhello', True),
    b'/twice': (keep + b'Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!', True),
    b'/idle-close': (keep + b'Content-Length: 5\r\n\r\nhello', True),
    b'/whole': (keep + b'Content-Length: 10\r\n\r\n0123456789', False),
    b'/echo': (keep + b'Content-Length: 2\r\n\r\nok', False),
}
def note(number, what):
    with open(os.path.join(folder, 'connections.txt'), 'ab') as f:
        f.write(b'%d %s\n' % (number, what))
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen(16)
number = 0
while True:
    c, _ = s.accept()
    number += 1
    data = b''
    while True:
        while b'\r\n\r\n' not in data:
            chunk = c.recv(4096)
            if not chunk:
                break
            data += chunk
        if b'\r\n\r\n' not in data:
            break
        request, data = data.split(b'\r\n\r\n', 1)
        open(os.path.join(folder, 'requests.bin'), 'ab').write(request + b'\r\n\r\n')
        target = request.split(b' ')[1] if request.count(b' ') >= 2 else b''
        note(number, target)
        path = target.split(b'?')[0]
        answer, close = answers.get(path, (b'HTTP/1.0 404 Not Found\r\n\r\n', True))
        c.sendall(answer)
        if close:
            break
    c.close()
    note(number, b'closed')
)PY";
  // The stub is proved with curl the same way: /echo must answer exactly "ok".
  if (!netlib_testing::NeedProgram("curl")) return nullptr;
  LoopbackPeerC* peer = LoopbackPeerC::Shared(plat::testing::PythonStubPeer("http-stub", kScript));
  if (peer != nullptr) {
    EXPECT_EQ("ok", Curl({"http://127.0.0.1:" + std::to_string(peer->port()) + "/echo"}));
  }
  return peer;
}

// The stub's number of the connection that carried the request target; empty when none did.
std::string StubConnectionOf(const LoopbackPeerC* stub, const std::string& target) {
  // connections.txt only grows, so the first line whose whole target matches wins. Cases therefore
  // add their own query to make the target theirs alone.
  std::istringstream log(ReadFile(stub->place().folder + "/connections.txt"));
  for (std::string line; std::getline(log, line);) {
    const std::size_t blank = line.find(' ');
    // The comparison takes everything after the first blank, query included. A target that differs
    // only in its query does not match.
    if (blank != std::string::npos && line.substr(blank + 1) == target) {
      return line.substr(0, blank);
    }
  }
  return {};
}

// Waits until the stub has closed the connection of that number; false after the guard.
bool AwaitStubClosed(const LoopbackPeerC* stub, const std::string& connection) {
  const std::string closed = connection + " closed";
  // Polling goes on until kLogGuard has passed. The do-while reads the file at least once even if
  // the guard has already expired.
  const auto deadline = std::chrono::steady_clock::now() + netlib_testing::kLogGuard;
  do {
    std::istringstream log(ReadFile(stub->place().folder + "/connections.txt"));
    for (std::string line; std::getline(log, line);) {
      if (line == closed) return true;
    }
    // The stub appends the "closed" line only after it closes the socket, so the polling sleeps
    // briefly between reads of the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

LoopbackPeerC* Dante() { return LoopbackPeerC::Shared(netlib_testing::DantePeer()); }

LoopbackPeerC* Tinyproxy() {
  return LoopbackPeerC::Shared(netlib_testing::TinyproxyPeer("tinyproxy", ""));
}

// The path is appended as given, unescaped, so blanks and tabs reach the method object raw and it
// must escape them itself.
std::string UrlOf(const LoopbackPeerC* peer, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peer->port()) + path;
}

// Two whole GETs in a row must travel on one kept connection: one connection serial, request
// counts 1 and 2, and exactly one "new connection" trace.
TEST_F(HttpGetTest, TwoGetsShareOneConnection) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  const std::string data = MakeData(kDataSize);
  const std::int64_t mark = MarkAccessLog(nginx);
  for (int i = 0; i < 2; ++i) {
    ExpectWholeData(*Get(UrlOf(nginx, "/data.bin")), data);
  }
  const auto log = AccessLogSince(nginx, mark, 2);
  ASSERT_EQ(2u, log.size());
  const auto& first = log[0];
  const auto& second = log[1];
  ASSERT_EQ(7u, first.size());
  ASSERT_EQ(7u, second.size());
  EXPECT_EQ(first[0], second[0]);  // the same connection
  EXPECT_EQ("1", first[1]);
  EXPECT_EQ("2", second[1]);
  EXPECT_EQ("GET /data.bin HTTP/1.0", second[2]);
  // "-" is nginx's log text for an absent header. A plain GET sends no Range header.
  EXPECT_EQ("-", second[3]);
  // The Host header carries the port as well as the address.
  EXPECT_EQ("127.0.0.1:" + std::to_string(nginx->port()), second[5]);
  EXPECT_EQ("Veldrane Test (Windows x86)", second[6]);
  EXPECT_EQ(1, CountTraced("T: New HTTP connection created"));
  EXPECT_TRUE(Traced("T: Persistent connection found for \"@127.0.0.1:"));
}

TEST_F(HttpGetTest, RequestHeadersComeInOrder) {
  LoopbackPeerC* stub = HttpStub();
  ASSERT_NE(nullptr, stub);
  const std::string requests = stub->place().folder + "/requests.bin";
  // requests.bin only grows, so it is removed first; the exact-bytes check then sees this request
  // alone.
  std::filesystem::remove(requests);
  const std::int64_t offset = 5;
  // The blank and the tab in the path must come out as %20 and %09 in the request line.
  const auto got = Get(UrlOf(stub, "/my file\tx"), [&offset](HTTPGetC* get) {
    // Parameter 13 takes the address of a 64-bit offset passed as a char pointer. An offset of 5
    // gives "Range: bytes=5-".
    get->SetParameter(13, reinterpret_cast<const char*>(&offset));
    get->SetParameter(20, "Sun, 06 Nov 1994 08:49:37 GMT");
  });
  const std::string host = "127.0.0.1:" + std::to_string(stub->port());
  // The expected order is the request line and Host, then the GET's own Range and
  // If-Modified-Since, then the connection's general headers, and Connection last.
  EXPECT_EQ("GET /my%20file%09x HTTP/1.0\r\nHost: " + host +
                "\r\nRange: bytes=5-\r\n"
                "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                "User-Agent: Veldrane Test (Windows x86)\r\nAccept: */*\r\nPragma: no-cache\r\n"
                "Connection: Keep-Alive\r\n\r\n",
            ReadFile(requests));
}

TEST_F(HttpGetTest, CredentialsAndProxyHeadersComeInOrder) {
  LoopbackPeerC* stub = HttpStub();
  ASSERT_NE(nullptr, stub);
  const std::string requests = stub->place().folder + "/requests.bin";
  const BasicCredentialC server("user", "pass");
  const BasicCredentialC proxy("proxy", "word");
  // These fixture fields are set before Get, and the connection adds Referer and Authorization
  // from them.
  referrer_ = "http://here/";
  credential_ = &server;
  proxy_credential_ = &proxy;
  const std::string stub_url = UrlOf(stub, "/");
  const std::string host = "127.0.0.1:" + std::to_string(stub->port());

  std::filesystem::remove(requests);
  Get(UrlOf(stub, "/echo"));
  // Both requests share these general headers, so the server credential's Authorization is also
  // sent on the proxied request.
  const std::string general =
      "User-Agent: Veldrane Test (Windows x86)\r\nAccept: */*\r\nPragma: no-cache\r\n"
      "Referer: http://here/\r\nAuthorization: " +
      *server.GetAuthorization() + "\r\n";
  EXPECT_EQ(
      "GET /echo HTTP/1.0\r\nHost: " + host + "\r\n" + general + "Connection: Keep-Alive\r\n\r\n",
      ReadFile(requests));

  // Through a proxy (the stub stands in for one): the whole URL, the proxy's credential and the
  // proxy's connection header last.
  // The stub serves one connection at a time: the kept direct one goes first, as the proxied
  // request needs a connection of its own.
  PersistHashTblC::Instance().DisposeAll();
  std::filesystem::remove(requests);
  const std::string target = "http://example.invalid:8080/file";
  // The fourth argument of Get is the proxy URL. With a proxy, the request line carries the whole
  // target URL while Host still comes from the target.
  Get(target, nullptr, nullptr, stub_url);
  EXPECT_EQ("GET " + target + " HTTP/1.0\r\nHost: example.invalid:8080\r\n" + general +
                "Proxy-Authorization: " + *proxy.GetAuthorization() +
                "\r\nProxy-Connection: Keep-Alive\r\n\r\n",
            ReadFile(requests));
}

TEST_F(HttpGetTest, ResumedGetGetsTheTail) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  const std::string data = MakeData(kDataSize);
  const std::int64_t offset = 123457;
  const std::int64_t mark = MarkAccessLog(nginx);
  const auto got = Get(UrlOf(nginx, "/data.bin"), [&offset](HTTPGetC* get) {
    get->SetParameter(13, reinterpret_cast<const char*>(&offset));
  });
  // The resumed GET announces one part starting at the offset. Its count is the tail: 200000 -
  // 123457 = 76543 bytes.
  EXPECT_EQ(206u, got->status);
  EXPECT_EQ(0u, got->error);
  ASSERT_EQ(1u, got->parts.size());
  EXPECT_EQ(offset, got->parts[0].start);
  EXPECT_EQ(static_cast<std::int64_t>(kDataSize) - offset, got->parts[0].count);
  EXPECT_EQ(Hash(data.substr(offset)), got->parts[0].sha256);
  const auto log = AccessLogSince(nginx, mark, 1);
  ASSERT_EQ(1u, log.size());
  // The Range nginx logged is the open-ended form built from the offset.
  EXPECT_EQ("bytes=123457-", log[0][3]);
}

// The parameter is the number of ranges placed in the options.
class HttpRangesTest : public HttpGetTest, public ::testing::WithParamInterface<int> {};

TEST_P(HttpRangesTest, EveryRangeArrivesWithItsBytes) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  const std::string data = MakeData(kDataSize);
  RangesC ranges;
  for (int i = 0; i < GetParam(); ++i) {
    // Range i starts at 1000 + 15000i + i² and is 100 + 777i bytes long. For i = 2 that is start
    // 31004 and length 1654, logged as "31004-32657".
    ranges.ranges.emplace_back(1000 + i * 15000 + i * i, 100 + i * 777);
  }
  options_.ranges = &ranges;
  const std::int64_t mark = MarkAccessLog(nginx);
  const auto got = Get(UrlOf(nginx, "/data.bin"));
  EXPECT_EQ(206u, got->status);
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(1, got->ends);
  // Only the first kHttpMaxRanges ranges are requested. With 12 ranges, ten parts arrive and the
  // logged Range lists ten.
  const std::size_t wanted = std::min<std::size_t>(ranges.ranges.size(), kHttpMaxRanges);
  ASSERT_EQ(wanted, got->parts.size());
  std::string logged = "bytes=";
  for (std::size_t i = 0; i < wanted; ++i) {
    const auto [start, length] = ranges.ranges[i];
    EXPECT_EQ(start, got->parts[i].start) << i;
    EXPECT_EQ(length, got->parts[i].length) << i;
    // The length is the one announced for the part, and the count is the number of bytes actually
    // read in it; the two must agree.
    EXPECT_EQ(length, got->parts[i].count) << i;
    EXPECT_EQ(Hash(data.substr(start, length)), got->parts[i].sha256) << i;
    logged += (i > 0 ? "," : "") + std::to_string(start) + "-" + std::to_string(start + length - 1);
  }
  const auto log = AccessLogSince(nginx, mark, 1);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(logged, log[0][3]);
}

// The count 12 goes past the limit of ten, so it checks that ranges beyond the tenth are dropped.
INSTANTIATE_TEST_SUITE_P(Counts, HttpRangesTest, ::testing::Values(1, 2, 3, 10, 12));

TEST_F(HttpGetTest, NotModifiedHasNoBodyAndKeepsTheConnection) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  // The file clock's time is moved onto the system clock by taking the gap between the two clocks'
  // present times. The result is only close, which is why nginx's own date is used below.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::filesystem::last_write_time(nginx->place().folder + "/www/data.bin").time_since_epoch() -
      std::filesystem::file_time_type::clock::now().time_since_epoch() +
      std::chrono::system_clock::now().time_since_epoch());
  const DateTimeC modified = DateTimeC::FromUnixSeconds(seconds.count());
  const std::int64_t mark = MarkAccessLog(nginx);
  const auto first = Get(UrlOf(nginx, "/data.bin"));
  ASSERT_EQ(200u, first->status);
  // The clocks' conversion may be off by a rounding: nginx's own date is what is sent.
  const std::string head = Curl({"-I", UrlOf(nginx, "/data.bin")});
  const std::string field = "\r\nLast-Modified: ";
  const std::size_t at = head.find(field);
  ASSERT_NE(std::string::npos, at) << head;
  const std::string date =
      head.substr(at + field.size(), head.find("\r\n", at + field.size()) - at - field.size());
  ASSERT_FALSE(date.empty());
  const auto parsed = ParseHttpDate(date.c_str());
  ASSERT_TRUE(parsed);
  EXPECT_LE(std::llabs(parsed->Difference(modified).Count()), 20000000LL);  // 2 s in 100 ns
  // Formatting the parsed date must give back nginx's exact text, so the two conversions are
  // checked as a round trip.
  EXPECT_EQ(date, FormatHttpDate(&*parsed).value_or(""));

  // Sending nginx's Last-Modified text as If-Modified-Since must bring a 304 with no data and one
  // end.
  const auto got = Get(UrlOf(nginx, "/data.bin"),
                       [&date](HTTPGetC* get) { get->SetParameter(20, date.c_str()); });
  EXPECT_EQ(304u, got->status);
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(1, got->ends);
  EXPECT_FALSE(got->got_data);
  const auto again = Get(UrlOf(nginx, "/data.bin"));
  EXPECT_EQ(200u, again->status);
  // The first, the curl HEAD, the conditional GET and the last.
  const auto log = AccessLogSince(nginx, mark, 4);
  ASSERT_EQ(4u, log.size());
  const auto& ims = log[2];
  EXPECT_EQ(date, ims[4]);
  EXPECT_EQ(ims[0], log[3][0]);  // the same connection after the 304
  // The last GET comes one request after the conditional one on the same connection. This shows
  // the 304 left the connection usable.
  EXPECT_EQ(std::to_string(std::stoi(ims[1]) + 1), log[3][1]);
}

TEST_F(HttpGetTest, NotFoundBodyIsDroppedAndTheConnectionReused) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  const std::int64_t mark = MarkAccessLog(nginx);
  const auto missing = Get(UrlOf(nginx, "/missing.bin"));
  // The missing file ends with this error value, with no data given to the watcher, and with one
  // end.
  EXPECT_EQ(0xE0500194u, missing->error);
  EXPECT_FALSE(missing->got_data);
  EXPECT_EQ(1, missing->ends);
  const auto got = Get(UrlOf(nginx, "/my file.txt"));
  EXPECT_EQ(200u, got->status);
  ASSERT_EQ(1u, got->parts.size());
  EXPECT_EQ(Hash("blank in the name\n"), got->parts[0].sha256);
  const auto log = AccessLogSince(nginx, mark, 2);
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("GET /missing.bin HTTP/1.0", log[0][2]);
  EXPECT_EQ("GET /my%20file.txt HTTP/1.0", log[1][2]);
  // The body of the 404 must be read past, so the next GET can reuse the same connection serial.
  EXPECT_EQ(log[0][0], log[1][0]);
}

// Each case pairs a stub path with the error its answer must end with.
struct StubCaseT {
  const char* path;
  std::uint32_t error;
};

class HttpStubFailureTest : public HttpGetTest, public ::testing::WithParamInterface<StubCaseT> {};

TEST_P(HttpStubFailureTest, Fails) {
  LoopbackPeerC* stub = HttpStub();
  ASSERT_NE(nullptr, stub);
  const auto got = Get(UrlOf(stub, GetParam().path));
  EXPECT_EQ(GetParam().error, got->error);
  // No end is reported for an answer that fails; only the error is.
  EXPECT_EQ(0, got->ends);
}

// The cases cover a body cut short, a non-1.0/1.1 status line, a negative length, a length with
// letters, a 25-digit length beyond 64 bits, and two Content-Length headers. Test names drop the
// leading '/' through path + 1.
INSTANTIATE_TEST_SUITE_P(Answers, HttpStubFailureTest,
                         ::testing::Values(StubCaseT{"/halfway", kHttpConnectionEnded},
                                           StubCaseT{"/http2", kHttpBadResponse},
                                           StubCaseT{"/negative", kHttpBadResponse},
                                           StubCaseT{"/letters", kHttpBadResponse},
                                           StubCaseT{"/digits25", kHttpBadResponse},
                                           StubCaseT{"/twice", kHttpBadResponse}),
                         [](const auto& info) { return std::string(info.param.path + 1); });

TEST_F(HttpGetTest, OverLongHeaderLineSetsNoLocation) {
  LoopbackPeerC* stub = HttpStub();
  ASSERT_NE(nullptr, stub);
  // The header text past the 512-character point of a line must not be taken as a Location header.
  // The 2-byte body must still be read whole.
  const auto got = Get(UrlOf(stub, "/forged"));
  EXPECT_EQ(200u, got->status);
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ("", got->location);
  ASSERT_EQ(1u, got->parts.size());
  EXPECT_EQ(2, got->parts[0].count);
}

TEST_F(HttpGetTest, ConnectionClosedWhileIdleIsNotReused) {
  LoopbackPeerC* stub = HttpStub();
  ASSERT_NE(nullptr, stub);
  // The stub maps the answer by path alone, and the query only makes the target unique in
  // connections.txt across cases.
  const std::string query = OwnQuery();
  const auto first = Get(UrlOf(stub, "/idle-close" + query));
  EXPECT_EQ(0u, first->error);
  EXPECT_EQ(1, first->ends);
  // The server has closed the connection it answered on.
  const std::string idle = StubConnectionOf(stub, "/idle-close" + query);
  ASSERT_NE("", idle);
  // The second GET is made only after the stub has really closed the first connection. The kept
  // entry is then stale and must not be used.
  ASSERT_TRUE(AwaitStubClosed(stub, idle)) << "connection " << idle << " is still open";
  const auto second = Get(UrlOf(stub, "/whole" + query));
  EXPECT_EQ(0u, second->error);
  ASSERT_EQ(1u, second->parts.size());
  EXPECT_EQ(10, second->parts[0].count);
  // Two connection traces show the closed idle connection was replaced, not reused.
  EXPECT_EQ(2, CountTraced("T: New HTTP connection created"));
}

TEST_F(HttpGetTest, WholeFileAnswerToAResumedGetStartsTheSinkAtZero) {
  LoopbackPeerC* stub = HttpStub();
  ASSERT_NE(nullptr, stub);
  const std::int64_t offset = 4;
  // The stub ignores Range and answers /whole with a plain 200.
  const auto got = Get(UrlOf(stub, "/whole"), [&offset](HTTPGetC* get) {
    get->SetParameter(13, reinterpret_cast<const char*>(&offset));
  });
  EXPECT_EQ(200u, got->status);
  // The sink is told start 0 before any byte arrives, so it writes the 10 bytes from the start and
  // not at offset 4.
  EXPECT_TRUE(got->announced_before_data);
  ASSERT_EQ(1u, got->parts.size());
  EXPECT_EQ(0, got->parts[0].start);
  EXPECT_EQ(10, got->parts[0].count);
  EXPECT_EQ(Hash("0123456789"), got->parts[0].sha256);
}

TEST_F(HttpGetTest, SocksServerReachesNginx) {
  LoopbackPeerC* nginx = Nginx();
  LoopbackPeerC* dante = Dante();
  ASSERT_NE(nullptr, nginx);
  ASSERT_NE(nullptr, dante);
  // curl proves the SOCKS path with --socks4 before the library's own attempt.
  ASSERT_EQ(std::to_string(kDataSize),
            Curl({"-o", "/dev/null", "-w", "%{size_download}", "--socks4",
                  "127.0.0.1:" + std::to_string(dante->port()), UrlOf(nginx, "/data.bin")}));
  host_.SetSetting("Proxy", "socks:127.0.0.1:" + std::to_string(dante->port()));
  const auto got = Get(UrlOf(nginx, "/data.bin"));
  EXPECT_EQ(0u, got->error);
  ASSERT_EQ(1u, got->parts.size());
  EXPECT_EQ(Hash(MakeData(kDataSize)), got->parts[0].sha256);

  // A dead SOCKS server before a direct entry: the connection is made directly.
  host_.SetSetting(
      "Proxy", "socks:127.0.0.1:" + std::to_string(plat::testing::FreeLoopbackPort()) + ",direct");
  // Kept connections are dropped so the GET cannot reuse the one made through dante.
  PersistHashTblC::Instance().DisposeAll();
  const auto direct = Get(UrlOf(nginx, "/data.bin"));
  EXPECT_EQ(0u, direct->error);
  ASSERT_EQ(1u, direct->parts.size());
  EXPECT_EQ(static_cast<std::int64_t>(kDataSize), direct->parts[0].count);
}

TEST_F(HttpGetTest, HttpProxyCarriesTheGet) {
  LoopbackPeerC* nginx = Nginx();
  LoopbackPeerC* proxy = Tinyproxy();
  ASSERT_NE(nullptr, nginx);
  ASSERT_NE(nullptr, proxy);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy->port()) + "/";
  ASSERT_EQ(std::to_string(kDataSize), Curl({"-o", "/dev/null", "-w", "%{size_download}", "-x",
                                             proxy_url, UrlOf(nginx, "/data.bin")}));
  // tinyproxy logs a request line as it reads it, before it passes the request on; curl's was
  // HTTP/1.1.
  const std::string proxy_log = proxy->place().folder + "/tinyproxy.log";
  const std::string request = "GET " + UrlOf(nginx, "/data.bin") + " HTTP/1.0";
  // The count is of HTTP/1.0 request lines only, so curl's earlier HTTP/1.1 request does not add
  // to it. Exactly one more must appear after the GET.
  const std::size_t requests_before = Occurrences(ReadFile(proxy_log), request);
  const auto got = Get(UrlOf(nginx, "/data.bin"), nullptr, nullptr, proxy_url);
  EXPECT_EQ(200u, got->status);
  EXPECT_EQ(0u, got->error);
  ASSERT_EQ(1u, got->parts.size());
  EXPECT_EQ(Hash(MakeData(kDataSize)), got->parts[0].sha256);
  // The connection went to the proxy.
  EXPECT_TRUE(Traced(
      "T: New HTTP connection created for \"127.0.0.1:" + std::to_string(proxy->port()) + "\""));
  EXPECT_EQ(requests_before + 1, Occurrences(ReadFile(proxy_log), request));
}

// nginx takes a request line with the whole URL as a proxy's request, so it stands in for a proxy
// at the very host and port that a direct request goes to: the kept direct connection does not
// carry the proxied request, and stays there for the next direct one.
TEST_F(HttpGetTest, DirectAndProxiedConnectionsToOneAddressAreKeptApart) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  const std::string data = MakeData(kDataSize);
  const std::int64_t mark = MarkAccessLog(nginx);
  // The mark and the step put a target in the query that no other request has, so each line can be
  // told apart in the log.
  const std::string path = "/data.bin?case=" + std::to_string(mark) + "&step=";
  ExpectWholeData(*Get(UrlOf(nginx, path + "direct")), data);
  ExpectWholeData(*Get(UrlOf(nginx, path + "proxied"), nullptr, nullptr, UrlOf(nginx, "/")), data);
  ExpectWholeData(*Get(UrlOf(nginx, path + "direct-again")), data);
  const auto log = AccessLogSince(nginx, mark, 3);
  // The lambda finds the first seven-field log line with that request line and returns its
  // connection serial, or "none" when there is none.
  const auto connection_of = [&log](const std::string& request) -> std::string {
    for (const auto& fields : log) {
      if (fields.size() == 7u && fields[2] == request + " HTTP/1.0") return fields[0];
    }
    return "none";
  };
  const std::string direct = connection_of("GET " + path + "direct");
  const std::string proxied = connection_of("GET " + UrlOf(nginx, path + "proxied"));
  ASSERT_NE("none", direct);
  ASSERT_NE("none", proxied);
  EXPECT_NE(direct, proxied);
  EXPECT_EQ(direct, connection_of("GET " + path + "direct-again"));
  // Exactly two connections are made: the direct one, reused for "direct-again", and the proxied
  // one.
  EXPECT_EQ(2, CountTraced("T: New HTTP connection created for \"127.0.0.1:" +
                           std::to_string(nginx->port()) + "\""));
}

TEST_F(HttpGetTest, OtherSchemesAreRefused) {
  std::uint32_t error = 0;
  // The third argument of Get receives the error; no peer is needed for this check.
  const auto got = Get("gopher://127.0.0.1:70/x", nullptr, &error);
  EXPECT_EQ(kNetUnsupportedScheme, error);
}

// Sparse files beyond 4 GiB are read whole; the watcher hashes and keeps nothing.
// A size in MiB and the sha256 of the file MarkedSparseFileC makes of it with marks just
// below 2 GiB, just below 4 GiB and at the end (by sha256sum). 3 GiB is negative in a signed 32-bit
// count, 5 GiB is 1 GiB in an unsigned one.
struct LargeFileT {
  std::int64_t mib;
  const char* sha256;
};

class HttpLargeFileTest : public HttpGetTest, public ::testing::WithParamInterface<LargeFileT> {};

// The file object lives only around the Get, while the watcher's result outlives it.
TEST_P(HttpLargeFileTest, IsReadWhole) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  const std::string name = "/sparse" + std::to_string(GetParam().mib) + ".bin";
  const std::string path = nginx->place().folder + "/www" + name;
  const std::int64_t size = GetParam().mib * kMiB;
  std::unique_ptr<GetWatcherC> got;
  {
    // The three marks are given as byte positions from the start of the file, built from kGiB and
    // from size.
    netlib_testing::MarkedSparseFileC file(path, size, {2 * kGiB - 3, 4 * kGiB - 2, size - 3});
    got = Get(UrlOf(nginx, name));
  }
  EXPECT_EQ(200u, got->status);
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(1, got->ends);
  ASSERT_EQ(1u, got->parts.size());
  // The part's count must be the file size in bytes. For 5120 MiB that is 5368709120, a value that
  // needs more than 32 bits.
  EXPECT_EQ(size, got->parts[0].count);
  EXPECT_EQ(GetParam().sha256, got->parts[0].sha256);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HttpLargeFileTest,
    ::testing::Values(
        LargeFileT{100, "eed6d27e380d11182b386b046d3aec9b6a0fc161ccb9a32f8d293423724c893d"},
        LargeFileT{3072, "d86c8bd66ca4caf52f841e344c25e98046813cc32c879241428072452a1aef17"},
        LargeFileT{5120, "5b6e8eed9f27946edf96b4dbd75b25aba2e78993b6d7cebc6e936fa2ae349e31"}),
    [](const ::testing::TestParamInfo<LargeFileT>& info) {
      // The case names come out as "100MiB", "3072MiB" and "5120MiB".
      return std::to_string(info.param.mib) + "MiB";
    });

}  // namespace
