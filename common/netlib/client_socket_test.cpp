/*
 * Exercises ClientSocketC against loopback peers: nginx as the destination, dante as a SOCKS
 * server, tinyproxy as an HTTP tunnel, and Python stubs that record the request they get and reply
 * with fixed bytes. Each fixture test starts the net library with a RecordingHostC, may store a
 * "Proxy" setting on that host, builds the socket, and then checks its state, its error, the
 * watcher's events and the host's trace lines. TearDown disposes the socket and addresses and
 * shuts the library down. Curl first checks each real peer on its own. Plain tests cover
 * TunnelAnswerC, ServicePort and IsSocksAnswerGranted.
 */
#include "common/netlib/client_socket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/netlib/inet_address.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/library.h"
#include "common/netlib/testing/peers.h"
#include "platform/testing/loopback_peer.h"

namespace {

using netlib_testing::Curl;
using plat::testing::LoopbackPeerC;
using plat::testing::LoopbackPeerSpecT;
using plat::testing::PeerPlaceT;

// The body nginx serves; ExpectHello looks for it right after the blank line that ends the
// answer's header.
constexpr char kHello[] = "hello through the socket\n";

// Reads the whole file as bytes; a file that cannot be opened yields an empty string. It reads
// request.bin from the stubs and the tinyproxy log.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The URL through which curl fetches hello.txt from nginx's port, directly or through a proxy.
std::string HelloUrl(const LoopbackPeerC* nginx) {
  return "http://127.0.0.1:" + std::to_string(nginx->port()) + "/hello.txt";
}

// nginx serving one small file, proved with curl (as the other peers are).
LoopbackPeerC* Nginx() {
  // Without curl the peer cannot be proved, so null is returned and each calling test stops at its
  // ASSERT_NE.
  if (!netlib_testing::NeedProgram("curl")) return nullptr;
  LoopbackPeerC* peer = LoopbackPeerC::Shared(plat::testing::NginxPeer());
  if (peer != nullptr) {
    // hello.txt is written into the peer's www folder before the check, and curl must read back
    // exactly kHello.
    std::ofstream(peer->place().folder + "/www/hello.txt") << kHello;
    EXPECT_EQ(kHello, Curl({HelloUrl(peer)}));
  }
  return peer;
}

// dante as a SOCKS server for loopback clients, without authentication.
LoopbackPeerC* Dante() { return LoopbackPeerC::Shared(netlib_testing::DantePeer()); }

// tinyproxy, with Basic authentication when a user is given (it then answers 407).
LoopbackPeerC* Tinyproxy(const std::string& name, const std::string& auth_line) {
  return LoopbackPeerC::Shared(netlib_testing::TinyproxyPeer(name, auth_line));
}

// A proxy of our own: it reads each request byte by byte until the Python condition on `data`
// holds, keeps the request in request.bin, answers with the given bytes (a Python literal) and
// closes. A client that leaves early gets no answer.
LoopbackPeerC* ProxyStub(const std::string& name, const std::string& request_complete,
                         const std::string& answer_literal) {
  // The accept loop receives one byte at a time, so it stops as soon as request_complete first
  // holds and never reads past the request. The condition is tested again after the loop, so a
  // client that closed early leaves no request.bin. The port comes from argv[1], and request.bin
  // is written next to the script.
  const std::string script =
      "import os, socket, sys\n"
      "answer = " +
      answer_literal +
      "\n"
      "folder = os.path.dirname(os.path.abspath(__file__))\n"
      "s = socket.socket()\n"
      "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
      "s.listen(16)\n"
      "while True:\n"
      "    c, _ = s.accept()\n"
      "    data = b''\n"
      "    while not (" +
      request_complete +
      "):\n"
      "        chunk = c.recv(1)\n"
      "        if not chunk:\n"
      "            break\n"
      "        data += chunk\n"
      "    if " +
      request_complete +
      ":\n"
      "        open(os.path.join(folder, 'request.bin'), 'wb').write(data)\n"
      "        c.sendall(answer)\n"
      "    c.close()\n";
  return LoopbackPeerC::Shared(plat::testing::PythonStubPeer(name, script));
}

// A SOCKS server of our own answering with the given bytes.
LoopbackPeerC* SocksStub(const std::string& name, const std::string& answer_literal) {
  // A SOCKS4 CONNECT from the socket is 15 bytes: version and command (2), port (2), IPv4 address
  // (4), the user id "netlib" (6) and its zero byte (1). BadSocksTest checks this layout.
  return ProxyStub(name, "len(data) >= 15", answer_literal);
}

// Records every event with its code, so a test can ask afterwards whether a given pair arrived.
class EventsC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC*, std::uint32_t event, std::uint32_t code) override {
    events.push_back({event, code});
  }
  // Only status and error events are asked for, so Heard can only find these two kinds.
  std::uint32_t GetWantedEvents(EventStreamC*) override { return kNetEventStatus | kNetEventError; }
  bool Heard(std::uint32_t event, std::uint32_t code) const {
    for (const auto& each : events) {
      if (each.first == event && each.second == code) return true;
    }
    return false;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> events;
};

class ClientSocketTest : public ::testing::Test {
 protected:
  // The destination is always the loopback address; the tests differ only in ports and proxy
  // settings.
  void SetUp() override {
    ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_));
    destination_ = new InetAddressC("127.0.0.1");
  }
  // The socket is disposed first, while the addresses passed to it still exist. Then the library
  // is shut down and the event-loop flag is cleared for the next test.
  void TearDown() override {
    if (socket_ != nullptr) StreamC::Dispose(socket_);
    StreamC::Dispose(destination_);
    if (proxy_ != nullptr) StreamC::Dispose(proxy_);
    NetLibraryShutdown();
    SetEventLoopDone(false);
  }

  void Connect(int port, const char* proxy_setting, InetAddressC* proxy = nullptr,
               int proxy_port = 0) {
    // The setting is a comma-separated list of entries such as "socks:host:port" and "direct",
    // tried in order. A null setting stores nothing.
    if (proxy_setting != nullptr) host_.SetSetting("Proxy", proxy_setting);
    // The tests read the state right after construction, so the constructor has finished the
    // connect, including any proxy exchange, before it returns. An explicit proxy address and port
    // ask for an HTTP tunnel, and the setting is then ignored.
    socket_ = new ClientSocketC(destination_, static_cast<std::uint16_t>(port), &watcher_, proxy,
                                static_cast<std::uint16_t>(proxy_port));
  }

  // Sends a GET of hello.txt and reads the answer to its end.
  std::string Get() {
    // HTTP/1.0 makes nginx close after its answer, so the read loop below ends when Read returns 0
    // or less.
    const std::string request = "GET /hello.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(static_cast<std::int32_t>(request.size()),
              socket_->Write(request.data(), static_cast<std::int32_t>(request.size())));
    std::string answer;
    char buffer[4096];
    for (std::int32_t n; (n = socket_->Read(buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    return answer;
  }

  bool Traced(const std::string& line) const {
    for (const std::string& each : host_.Lines()) {
      if (each == line) return true;
    }
    return false;
  }
  static std::string ConnectLine(int port) {
    return "T: connect(127.0.0.1:" + std::to_string(port) + ")\n";
  }

  netlib_testing::RecordingHostC host_{"N1"};
  EventsC watcher_;
  InetAddressC* destination_ = nullptr;
  InetAddressC* proxy_ = nullptr;
  ClientSocketC* socket_ = nullptr;
};

void ExpectHello(const std::string& answer) {
  // rfind at position 0 checks that the answer starts with a 200 status line. The body must follow
  // the blank line that ends the header.
  EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200", 0)) << answer;
  EXPECT_NE(std::string::npos, answer.find(std::string("\r\n\r\n") + kHello)) << answer;
}

TEST_F(ClientSocketTest, ConnectsDirectlyWithoutASetting) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  // With no setting the socket connects straight to nginx, reports status 0, and logs both the
  // connect and its completion.
  Connect(nginx->port(), nullptr);
  EXPECT_EQ(ClientSocketC::kConnected, socket_->GetState());
  EXPECT_EQ(0u, socket_->GetError());
  EXPECT_TRUE(watcher_.Heard(kNetEventStatus, 0));
  EXPECT_TRUE(Traced(ConnectLine(nginx->port())));
  EXPECT_TRUE(Traced("T: connect complete\n"));
  ExpectHello(Get());
}

TEST_F(ClientSocketTest, UnknownEntriesMeanADirectConnection) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  // An entry with an unknown scheme is not used as a proxy, so this setting means a direct
  // connection and port 1 is never contacted.
  Connect(nginx->port(), "https:127.0.0.1:1");
  EXPECT_EQ(ClientSocketC::kConnected, socket_->GetState());
  ExpectHello(Get());
}

TEST_F(ClientSocketTest, RefusedDirectConnectFails) {
  // Nothing listens on a free port, so the connect is refused. The failure arrives as an error
  // event, and no status event with code 0 is sent.
  const int dead = plat::testing::FreeLoopbackPort();
  Connect(dead, "direct");
  EXPECT_EQ(ClientSocketC::kFailed, socket_->GetState());
  EXPECT_EQ(kNetConnectionRefused, socket_->GetError());
  EXPECT_TRUE(watcher_.Heard(kNetEventError, kNetConnectionRefused));
  EXPECT_FALSE(watcher_.Heard(kNetEventStatus, 0));
}

TEST_F(ClientSocketTest, SocksServerReachesTheDestination) {
  LoopbackPeerC* nginx = Nginx();
  LoopbackPeerC* dante = Dante();
  ASSERT_NE(nullptr, nginx);
  ASSERT_NE(nullptr, dante);
  // curl with --socks4 first confirms that dante relays to nginx.
  ASSERT_EQ(kHello,
            Curl({"--socks4", "127.0.0.1:" + std::to_string(dante->port()), HelloUrl(nginx)}));
  Connect(nginx->port(), ("socks:127.0.0.1:" + std::to_string(dante->port())).c_str());
  ASSERT_EQ(ClientSocketC::kConnected, socket_->GetState()) << std::hex << socket_->GetError();
  // The trace shows a connect to dante only; the socket never connects to nginx itself.
  EXPECT_TRUE(Traced(ConnectLine(dante->port())));
  EXPECT_FALSE(Traced(ConnectLine(nginx->port())));
  ExpectHello(Get());
}

TEST_F(ClientSocketTest, DeadSocksServerFallsBackToDirect) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  const int dead = plat::testing::FreeLoopbackPort();
  // The SOCKS entry is tried first and refused, then the "direct" entry connects to nginx. Both
  // attempts appear in the trace.
  Connect(nginx->port(), ("socks:127.0.0.1:" + std::to_string(dead) + ",direct").c_str());
  ASSERT_EQ(ClientSocketC::kConnected, socket_->GetState());
  EXPECT_TRUE(Traced(ConnectLine(dead)));
  EXPECT_TRUE(Traced(ConnectLine(nginx->port())));
  ExpectHello(Get());
}

struct BadSocksCaseT {
  const char* name;
  const char* answer;  // a Python bytes literal
};

class BadSocksTest : public ClientSocketTest,
                     public ::testing::WithParamInterface<BadSocksCaseT> {};

TEST_P(BadSocksTest, FailsAsRefusedAndSendsTheRequest) {
  // The stub replies with the parameter's bytes after reading the 15-byte request. The target is a
  // free port, and the stub never connects onward to it.
  LoopbackPeerC* stub = SocksStub(GetParam().name, GetParam().answer);
  ASSERT_NE(nullptr, stub);
  const int target = plat::testing::FreeLoopbackPort();
  Connect(target, ("socks:127.0.0.1:" + std::to_string(stub->port())).c_str());
  EXPECT_EQ(ClientSocketC::kFailed, socket_->GetState());
  // A rejection and a short answer are both reported as kNetProxyRefused, not as a refused
  // connection.
  EXPECT_EQ(kNetProxyRefused, socket_->GetError());
  EXPECT_TRUE(watcher_.Heard(kNetEventError, kNetProxyRefused));

  std::string expected("\x04\x01", 2);
  expected += static_cast<char>(target >> 8);
  expected += static_cast<char>(target & 0xFF);
  expected += std::string("\x7f\x00\x00\x01", 4) + "netlib" + std::string(1, '\0');
  EXPECT_EQ(expected, ReadFile(stub->place().folder + "/request.bin"));

  // With a direct entry after it, a direct connect is tried; when that fails too, the SOCKS
  // server's error is the one reported.
  StreamC::Dispose(socket_);
  // Clearing the old events keeps the second attempt's checks apart from the first. The new socket
  // replaces socket_, so TearDown disposes it.
  watcher_.events.clear();
  Connect(target, ("socks:127.0.0.1:" + std::to_string(stub->port()) + ",direct").c_str());
  EXPECT_EQ(ClientSocketC::kFailed, socket_->GetState());
  // The direct connect to the free target port is traced and refused, yet GetError still reports
  // the proxy's error.
  EXPECT_TRUE(Traced(ConnectLine(target)));
  EXPECT_EQ(kNetProxyRefused, socket_->GetError());
}

// "rejected" sends a full eight-byte answer with code 0x5B. "short" sends only four bytes with the
// granted code 0x5A, which is not enough. The test names come from the case names.
INSTANTIATE_TEST_SUITE_P(Answers, BadSocksTest,
                         ::testing::Values(BadSocksCaseT{"rejected", "b'\\x00\\x5b' + bytes(6)"},
                                           BadSocksCaseT{"short", "b'\\x00\\x5a\\x00\\x00'"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientSocketTest, TunnelThroughAProxyCarriesARequest) {
  LoopbackPeerC* nginx = Nginx();
  // Tinyproxy with an empty auth line opens tunnels without credentials.
  LoopbackPeerC* proxy = Tinyproxy("tinyproxy", "");
  ASSERT_NE(nullptr, nginx);
  ASSERT_NE(nullptr, proxy);
  // curl -p -x asks tinyproxy for a CONNECT tunnel to nginx, proving the proxy works before the
  // socket tries it.
  ASSERT_EQ(kHello, Curl({"-p", "-x", "http://127.0.0.1:" + std::to_string(proxy->port()),
                          HelloUrl(nginx)}));
  // tinyproxy logs a request line as it reads it; curl's CONNECT was HTTP/1.1.
  const std::string proxy_log = proxy->place().folder + "/tinyproxy.log";
  // Only HTTP/1.0 CONNECT lines are counted, so curl's HTTP/1.1 request is excluded. The count
  // should rise by exactly one, for the socket's own request.
  const std::string request = "CONNECT 127.0.0.1:" + std::to_string(nginx->port()) + " HTTP/1.0";
  const std::size_t requests_before = netlib_testing::Occurrences(ReadFile(proxy_log), request);
  proxy_ = new InetAddressC("127.0.0.1");
  // The SOCKS entry points at port 1 and would fail if it were used; the trace check below shows
  // it was not.
  Connect(nginx->port(), "socks:127.0.0.1:1", proxy_, proxy->port());
  ASSERT_EQ(ClientSocketC::kConnected, socket_->GetState()) << std::hex << socket_->GetError();
  EXPECT_TRUE(watcher_.Heard(kNetEventStatus, 0));
  // The setting is not used when a tunnel is asked for.
  EXPECT_FALSE(Traced(ConnectLine(1)));
  EXPECT_TRUE(Traced(ConnectLine(proxy->port())));
  ExpectHello(Get());
  // One more CONNECT line shows the request went through tinyproxy rather than straight to nginx.
  EXPECT_EQ(requests_before + 1, netlib_testing::Occurrences(ReadFile(proxy_log), request));
}

TEST_F(ClientSocketTest, TunnelRefusedWithoutCredentials) {
  LoopbackPeerC* nginx = Nginx();
  LoopbackPeerC* proxy = Tinyproxy("tinyproxy-auth", "BasicAuth user secret");
  ASSERT_NE(nullptr, nginx);
  ASSERT_NE(nullptr, proxy);
  // curl's %{http_connect} prints the status of the proxy's reply to CONNECT. Here it must be 407,
  // confirming that tinyproxy demands credentials.
  ASSERT_EQ("407", Curl({"-o", "/dev/null", "-w", "%{http_connect}", "-p", "-x",
                         "http://127.0.0.1:" + std::to_string(proxy->port()), HelloUrl(nginx)}));
  proxy_ = new InetAddressC("127.0.0.1");
  // No credentials are offered, so the proxy answers 407 and the socket fails with
  // kNetProxyRefused.
  Connect(nginx->port(), nullptr, proxy_, proxy->port());
  EXPECT_EQ(ClientSocketC::kFailed, socket_->GetState());
  EXPECT_EQ(kNetProxyRefused, socket_->GetError());
  EXPECT_TRUE(watcher_.Heard(kNetEventError, kNetProxyRefused));
}

// A peer that speaks first (an FTP server's greeting) may have its first bytes arrive together
// with the proxy's answer: they are the stream's first bytes, not lost.
TEST_F(ClientSocketTest, BytesAfterTheTunnelAnswerAreKept) {
  // The stub sends the 200 header and an FTP-style greeting in one send. Port 21 only appears in
  // the CONNECT line; nothing connects to it.
  LoopbackPeerC* stub = ProxyStub("greeting", "data.endswith(b'\\r\\n\\r\\n')",
                                  "b'HTTP/1.0 200 OK\\r\\n\\r\\n220 ready\\r\\n'");
  ASSERT_NE(nullptr, stub);
  proxy_ = new InetAddressC("127.0.0.1");
  Connect(21, nullptr, proxy_, stub->port());
  ASSERT_EQ(ClientSocketC::kConnected, socket_->GetState()) << std::hex << socket_->GetError();
  // The greeting is already buffered when the constructor returns, so the socket is readable
  // before any read.
  EXPECT_TRUE(socket_->IsReadable());
  std::string got;
  char buffer[64];
  // Reading four bytes at a time takes the 11-byte greeting as 4, 4 and 3 bytes, so the buffered
  // bytes survive across several reads.
  for (std::int32_t n; (n = socket_->Read(buffer, 4)) > 0;) got.append(buffer, n);
  EXPECT_EQ("220 ready\r\n", got);
  // The socket's CONNECT carries no headers: just the request line and the blank line.
  EXPECT_EQ("CONNECT 127.0.0.1:21 HTTP/1.0\r\n\r\n",
            ReadFile(stub->place().folder + "/request.bin"));
}

// Each answer goes in one byte at a time: Free gives the place for the next byte, and Take returns
// false once no more bytes are wanted. Ended then tells whether the header was complete. Verdict
// gives 0 only for an ended HTTP/1.0 or HTTP/1.1 status 200 answer and kNetProxyRefused otherwise;
// bare LF line ends count.
TEST(TunnelAnswerTest, AcceptsOnlyAnEndedHttp1Answer200) {
  struct CaseT {
    std::string answer;
    bool ended;
    std::uint32_t verdict;
  };
  const CaseT cases[] = {
      {"HTTP/1.0 200 Connection established\r\n\r\n", true, 0},
      {"HTTP/1.1 200 OK\r\nProxy-agent: x\r\n\r\n", true, 0},
      {"HTTP/1.0 200\n\n", true, 0},             // 14 bytes
      {"HTTP/1.0\n\n", true, kNetProxyRefused},  // 10 bytes
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", true, kNetProxyRefused},
      {"HTTP/2.0 200 OK\r\n\r\n", true, kNetProxyRefused},
      {"HTTP/1.0 200 OK\r\n", false, kNetProxyRefused},       // header not ended
      {"HTTP/1.0 200 OK\r\n\r \n", false, kNetProxyRefused},  // a blank is not a line end
  };
  for (const CaseT& each : cases) {
    SCOPED_TRACE(each.answer);
    auto answer = std::make_unique<TunnelAnswerC>();
    bool more = true;
    // Byte by byte, as a slow proxy would send it.
    for (std::size_t i = 0; i < each.answer.size() && more; ++i) {
      *answer->Free() = each.answer[i];
      more = answer->Take(1);
    }
    EXPECT_EQ(each.ended, answer->Ended());
    EXPECT_EQ(each.verdict, answer->Verdict());
  }
}

// Leading digits give the port ("80x" gives 80, "-5" gives -5). Names map to their service ports,
// "http" to 80 and "socks" to 1080. An unknown, empty or null name gives -1.
TEST(ServicePortTest, DigitsServicesAndFallbacks) {
  EXPECT_EQ(1081, ServicePort("1081", "tcp"));
  EXPECT_EQ(80, ServicePort("80x", "tcp"));
  EXPECT_EQ(80, ServicePort("http", "tcp"));
  EXPECT_EQ(1080, ServicePort("socks", "tcp"));
  EXPECT_EQ(-1, ServicePort("nosuchservice", "tcp"));
  EXPECT_EQ(-1, ServicePort("", "tcp"));
  EXPECT_EQ(-1, ServicePort(nullptr, "tcp"));
  EXPECT_EQ(-5, ServicePort("-5", "tcp"));
}

// A SOCKS4 reply is granted only with all eight bytes, a first byte of 0 and code 0x5A. Four
// bytes, code 0x5B or a first byte of 4 are refused.
TEST(SocksAnswerTest, GrantedOnlyWhenWhole) {
  const std::uint8_t granted[] = {0, 0x5A, 1, 2, 3, 4, 5, 6};
  const std::uint8_t rejected[] = {0, 0x5B, 0, 0, 0, 0, 0, 0};
  const std::uint8_t version[] = {4, 0x5A, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(IsSocksAnswerGranted(granted, 8));
  EXPECT_FALSE(IsSocksAnswerGranted(granted, 4));
  EXPECT_FALSE(IsSocksAnswerGranted(rejected, 8));
  EXPECT_FALSE(IsSocksAnswerGranted(version, 8));
}

}  // namespace
