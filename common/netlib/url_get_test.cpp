// Retrievals through URLGetC against real servers on loopback: nginx (plain and over TLS),
// tinyproxy (open and with Basic authentication) and a Python stub for connections that close
// early. Each peer is started once for the program.
#include "common/netlib/url_get.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/netlib/cert_chain.h"
#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/net_library.h"
#include "common/netlib/persist.h"
#include "common/netlib/proxy_choice.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/library.h"
#include "common/netlib/testing/peers.h"
#include "common/netlib/testing/test_ca.h"
#include "common/netlib/url_record.h"
#include "platform/testing/loopback_peer.h"
#include "platform/testing/temp_root.h"

namespace {

using netlib_testing::AccessLogSince;
using netlib_testing::Curl;
using netlib_testing::MakeData;
using netlib_testing::Occurrences;
using netlib_testing::OwnQuery;
using netlib_testing::ReadFile;
using netlib_testing::TestCa;
using plat::testing::LoopbackPeerC;
using plat::testing::LoopbackPeerSpecT;
using plat::testing::PeerPlaceT;

constexpr std::size_t kDataSize = 200000;
constexpr std::int64_t kBigSize = 64LL * 1024 * 1024;

// A file outside every server's folder that a redirect names (made once, never destroyed).
const std::string& SecretPath() {
  static const std::string& path = *new std::string(
      std::filesystem::temp_directory_path().string() + "/netlib-url-secret-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".txt");
  return path;
}
constexpr char kSecret[] = "SECRET-BYTES-OF-A-LOCAL-FILE";

// Redirect locations (relative: nginx sends them as written), a circle, a redirect to a local
// file, and an area with Basic authentication.
std::string RedirectLocations() {
  return "    absolute_redirect off;\n"
         "    location = /r301 { return 301 /data.bin; }\n"
         "    location = /r302 { return 302 /data.bin; }\n"
         "    location = /r303 { return 303 /data.bin; }\n"
         "    location = /r307 { return 307 /data.bin; }\n"
         "    location = /sub/rel { return 302 ../data.bin; }\n"
         "    location = /circle { return 302 /circle; }\n"
         "    location = /tofile { return 302 file://" +
         SecretPath() +
         "; }\n"
         "    location = /toftp { return 302 ftp://127.0.0.1:1/data.bin; }\n"
         "    location /auth/ { auth_basic \"area\"; auth_basic_user_file htpasswd; }\n";
}

LoopbackPeerC* Nginx() {
  static constexpr char kFormat[] =
      "  log_format checks '$connection|$request|$status|$remote_user|$http_authorization';\n";
  if (!netlib_testing::NeedProgram("curl")) return nullptr;
  LoopbackPeerC* peer = LoopbackPeerC::Shared(
      plat::testing::NginxPeer("nginx", RedirectLocations(), kFormat, "checks"));
  if (peer == nullptr) return nullptr;
  const std::string folder = peer->place().folder;
  if (!std::filesystem::exists(folder + "/www/data.bin")) {
    std::ofstream(folder + "/www/data.bin", std::ios::binary) << MakeData(kDataSize);
    std::filesystem::create_directories(folder + "/www/auth");
    std::ofstream(folder + "/www/auth/data.bin", std::ios::binary) << MakeData(kDataSize);
    std::ofstream(folder + "/htpasswd") << "alice:{PLAIN}wonder\n";
    // Sparse: the bytes are zeros, which nginx sends as fast as any.
    std::ofstream(folder + "/www/big.bin", std::ios::binary).close();
    std::filesystem::resize_file(folder + "/www/big.bin", kBigSize);
  }
  EXPECT_EQ(std::to_string(kDataSize),
            Curl({"-o", "/dev/null", "-w", "%{size_download}",
                  "http://127.0.0.1:" + std::to_string(peer->port()) + "/data.bin"}));
  return peer;
}

// The mark before a case's own requests to nginx (see MarkAccessLog).
std::int64_t MarkAccessLog(const LoopbackPeerC* nginx) {
  return netlib_testing::MarkAccessLog(nginx, "http://127.0.0.1:" + std::to_string(nginx->port()));
}

// nginx over TLS whose one location redirects to plain HTTP.
LoopbackPeerC* NginxTls() {
  const std::string tls = "    ssl_certificate " + TestCa().Path("good.pem") +
                          ";\n    ssl_certificate_key " + TestCa().Path("good.key") +
                          ";\n    location = /tohttp { return 302 http://127.0.0.1:1/data.bin; }\n";
  if (!netlib_testing::NeedProgram("curl")) return nullptr;
  LoopbackPeerSpecT spec = plat::testing::NginxPeer("nginx-tls", tls);
  spec.prepare = [plain = spec.prepare](const PeerPlaceT& place) -> std::vector<std::string> {
    std::vector<std::string> command = plain(place);
    const std::string path = place.folder + "/nginx.conf";
    std::string config = ReadFile(path);
    const std::string listen = "listen 127.0.0.1:" + std::to_string(place.port);
    const std::size_t at = config.find(listen + ";");
    if (command.empty() || at == std::string::npos) return {};
    config.insert(at + listen.size(), " ssl");
    std::ofstream(path) << config;
    std::ofstream(place.folder + "/www/data.bin", std::ios::binary) << MakeData(kDataSize);
    return command;
  };
  spec.ready = [](const PeerPlaceT& place) {
    return Curl({"--cacert", TestCa().Path("root/ca.pem"), "-o", "/dev/null", "-w",
                 "%{size_download}",
                 "https://127.0.0.1:" + std::to_string(place.port) + "/data.bin"},
                5) == std::to_string(kDataSize);
  };
  return LoopbackPeerC::Shared(spec);
}

// Answers by path (any query left out): /early closes the first connection that asks for its
// target (query and all) without a byte, /twice-early every one; /halfway sends half of its
// announced body and closes. Each request line is appended to requests.txt.
LoopbackPeerC* Stub() {
  static constexpr char kScript[] = R"PY(
import os, socket, sys
folder = os.path.dirname(os.path.abspath(__file__))
seen = {}
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen(16)
while True:
    c, _ = s.accept()
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = c.recv(4096)
        if not chunk:
            break
        data += chunk
    line = data.split(b'\r\n')[0]
    open(os.path.join(folder, 'requests.txt'), 'ab').write(line + b'\n')
    target = line.split(b' ')[1] if line.count(b' ') >= 2 else b''
    path = target.split(b'?')[0]
    seen[target] = seen.get(target, 0) + 1
    if path == b'/echo' or (path == b'/early' and seen[target] > 1):
        c.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok')
    elif path == b'/halfway':
        c.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n' + b'x' * 50)
    c.close()
)PY";
  if (!netlib_testing::NeedProgram("curl")) return nullptr;
  LoopbackPeerC* peer = LoopbackPeerC::Shared(plat::testing::PythonStubPeer("stub", kScript));
  if (peer != nullptr) {
    EXPECT_EQ("ok", Curl({"http://127.0.0.1:" + std::to_string(peer->port()) + "/echo"}));
  }
  return peer;
}

// A small FTP server: anonymous or named logins, SIZE, PASV on 127.0.0.1 and RETR of data.bin;
// every command line goes to commands.txt as "<connection> <line>".
LoopbackPeerC* FtpStub() {
  static constexpr char kScript[] = R"PY(
import os, socket, sys, threading
folder = os.path.dirname(os.path.abspath(__file__))
data = bytes((i * 7 + 3) % 251 for i in range(30000))
lock = threading.Lock()
def serve(c, number):
    def send(text):
        c.sendall(text.encode('latin1') + b'\r\n')
    send('220 ready')
    listener = None
    for raw in c.makefile('rb'):
        line = raw.decode('latin1').rstrip('\r\n')
        with lock:
            open(os.path.join(folder, 'commands.txt'), 'a').write('%d %s\n' % (number, line))
        cmd, _, arg = line.partition(' ')
        if cmd == 'USER':
            send('331 password please')
        elif cmd == 'PASS':
            send('230 logged in')
        elif cmd in ('TYPE', 'SITE'):
            send('200 ok')
        elif cmd == 'REST':
            send('350 restarting' if arg == '0' else '502 no')
        elif cmd == 'SIZE':
            send('213 %d' % len(data) if arg == 'data.bin' else '550 no such file')
        elif cmd == 'PASV':
            listener = socket.socket()
            listener.bind(('127.0.0.1', 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            send('227 Entering Passive Mode (127,0,0,1,%d,%d)' % (port >> 8, port & 255))
        elif cmd == 'RETR' and arg == 'data.bin' and listener is not None:
            d, _ = listener.accept()
            listener.close()
            listener = None
            send('150 opening data connection')
            d.sendall(data)
            d.close()
            send('226 transfer complete')
        elif cmd == 'QUIT':
            send('221 bye')
            break
        else:
            send('550 no')
    c.close()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen(16)
number = 0
while True:
    c, _ = s.accept()
    number += 1
    threading.Thread(target=serve, args=(c, number), daemon=True).start()
)PY";
  return LoopbackPeerC::Shared(plat::testing::PythonStubPeer("ftp-stub", kScript));
}

std::string FtpData() {
  std::string bytes;
  for (int i = 0; i < 30000; ++i) bytes.push_back(static_cast<char>((i * 7 + 3) % 251));
  return bytes;
}

LoopbackPeerC* Tinyproxy(bool auth) {
  return LoopbackPeerC::Shared(
      auth ? netlib_testing::TinyproxyPeer("tinyproxy-auth", "BasicAuth carol proxypass")
           : netlib_testing::TinyproxyPeer("tinyproxy", ""));
}

// Gives one Basic credential per kind of scope, then none.
class OnceAuthoriserC : public AuthoriserC {
 public:
  OnceAuthoriserC(std::string user, std::string password)
      : user_(std::move(user)), password_(std::move(password)) {}
  std::unique_ptr<CredentialC> GetCredential(std::uint32_t kind, const AuthScopeC& scope,
                                             std::uint32_t* error,
                                             std::unique_ptr<CredentialC> previous) override {
    asked.push_back(scope);
    EXPECT_EQ(static_cast<std::uint32_t>(kCredBasic), kind);
    if (previous != nullptr) {
      *error = 0xE0509999;
      return nullptr;
    }
    return std::make_unique<BasicCredentialC>(user_.c_str(), password_.c_str());
  }
  bool HandlesType(std::uint32_t kind) override { return kind == kCredBasic; }

  std::vector<AuthScopeC> asked;

 private:
  std::string user_;
  std::string password_;
};

// The client: keeps the events and the body; reads while the retrieval is readable and its rate
// allows, as a polite client does; stops the loop at the end or on a failure.
class ClientC : public StreamWatcherC {
 public:
  explicit ClientC(bool keep) : keep_(keep) {}
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override {
    auto* get = static_cast<URLGetC*>(stream);
    switch (event) {
      case kNetEventStatus:
        statuses.push_back(code);
        return;
      case kNetEventError:
        if (error == 0) error = code;
        // A refused status still ends with its body.
        if ((code & 0xFFFF0000u) != kHttpStatusBase || (code & 0xFFFF) < 100) {
          SetEventLoopDone(true);
        }
        return;
      case kNetEventEnd:
        ++ends;
        SetEventLoopDone(true);
        return;
      case kNetEventInformation:
        if (code == kUrlInfoRedirect) ++redirects;
        if (code == kUrlInfoTick) ++ticks;
        return;
      case kNetEventReadable: {
        char buffer[65536];
        do {
          const std::int32_t n = get->Read(buffer, sizeof buffer);
          if (n <= 0) break;
          count += n;
          if (keep_) body.append(buffer, static_cast<std::size_t>(n));
        } while (get->Allowance() != 0 && get->IsReadable());
        return;
      }
      default:
        return;
    }
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override {
    return kNetEventStatus | kNetEventReadable | kNetEventError | kNetEventEnd |
           kNetEventInformation;
  }

  std::vector<std::uint32_t> statuses;
  std::uint32_t error = 0;
  int ends = 0;
  int redirects = 0;
  int ticks = 0;
  std::int64_t count = 0;
  std::string body;

 private:
  bool keep_;
};

// A host with a transfer rate of the test's choosing.
class RateHostC : public netlib_testing::RecordingHostC {
 public:
  RateHostC() : RecordingHostC("N10") {}
  std::int32_t GetMaxTransferRate() override { return rate; }
  std::int32_t rate = -1;
};

// A library clock that only the test moves.
class FixedClockC : public NetClockI {
 public:
  FixedClockC() { NetLibraryC::Current().SetClock(this); }
  ~FixedClockC() override { NetLibraryC::Current().SetClock(nullptr); }
  std::uint32_t Seconds() override { return now; }
  void Advance(std::uint32_t seconds) {
    now += seconds;
    NetLibraryC::Current().SetClock(this);
  }
  std::uint32_t now = 1800000000;
};

class UrlGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestCa().made()) << TestCa().problem();
    root_.WriteMachineConf("tls_ca_file = " + TestCa().Path("root/ca.pem") + "\n");
    CertChainFunctionsC::Forget();
    ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_));
    ResetProxySettings();
    options_.product = "Veldrane Test";
    std::ofstream(SecretPath()) << kSecret;
  }
  void TearDown() override {
    NetLibraryShutdown();
    SetEventLoopDone(false);
    CertChainFunctionsC::Forget();
    std::filesystem::remove(SecretPath());
  }

  // One retrieval run to its end; a construction error comes as the client's error.
  std::unique_ptr<ClientC> Fetch(const std::string& text, RequestOptionsC* options,
                                 bool keep = true) {
    auto client = std::make_unique<ClientC>(keep);
    const URLRecordC url(text.c_str(), nullptr);
    auto* get = new URLGetC(&url, client.get(), options, nullptr);
    if (get->GetError() == 0) {
      SetEventLoopDone(false);
      RunEventLoopUntilDone();
      SetEventLoopDone(false);
    } else {
      client->error = get->GetError();
    }
    StreamC::Dispose(get);
    return client;
  }

  // nginx, and tinyproxy (asking for Basic credentials when auth) as "http_proxy", written as
  // the prefix and its address; false when a peer cannot be had.
  bool StartWithProxy(bool auth, const std::string& prefix) {
    nginx_ = Nginx();
    proxy_ = Tinyproxy(auth);
    if (nginx_ == nullptr || proxy_ == nullptr) return false;
    host_.SetSetting("http_proxy", prefix + "127.0.0.1:" + std::to_string(proxy_->port()));
    return true;
  }

  bool Traced(const std::string& line) const {
    for (const std::string& each : host_.Lines()) {
      if (each == line) return true;
    }
    return false;
  }

  static std::string Url(const LoopbackPeerC* peer, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(peer->port()) + path;
  }

  plat::testing::TempMachineRoot root_;
  RateHostC host_;
  RequestOptionsC options_;
  LoopbackPeerC* nginx_ = nullptr;
  LoopbackPeerC* proxy_ = nullptr;
};

TEST_F(UrlGetTest, RedirectsAreFollowedOnTheSameServer) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  const std::string data = MakeData(kDataSize);
  const std::int64_t mark = MarkAccessLog(nginx);
  std::size_t logged = 0;
  for (const char* path : {"/r301", "/r302", "/r303", "/r307", "/sub/rel"}) {
    SCOPED_TRACE(path);
    const auto got = Fetch(Url(nginx, path), &options_);
    EXPECT_EQ(0u, got->error);
    EXPECT_EQ(std::vector<std::uint32_t>{200}, got->statuses);  // the 3xx is not heard
    EXPECT_EQ(1, got->redirects);
    EXPECT_EQ(1, got->ends);
    EXPECT_TRUE(got->body == data);
    const auto log = AccessLogSince(nginx, mark, logged + 2);
    ASSERT_EQ(logged + 2, log.size());
    EXPECT_EQ(std::string("GET ") + path + " HTTP/1.0", log[logged][1]);
    EXPECT_EQ("GET /data.bin HTTP/1.0", log[logged + 1][1]);
    logged = log.size();
  }
}

TEST_F(UrlGetTest, RedirectToALocalFileIsRefused) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  const auto got = Fetch(Url(nginx, "/tofile"), &options_);
  EXPECT_EQ(kHttpStatusBase | 302, got->error);
  EXPECT_EQ(0, got->count);
  EXPECT_EQ(std::string::npos, got->body.find(kSecret));
  const auto ftp = Fetch(Url(nginx, "/toftp"), &options_);
  EXPECT_EQ(kHttpStatusBase | 302, ftp->error);
}

TEST_F(UrlGetTest, RedirectFromHttpsToHttpIsRefused) {
  LoopbackPeerC* nginx = NginxTls();
  ASSERT_NE(nullptr, nginx);
  const std::string base = "https://127.0.0.1:" + std::to_string(nginx->port());
  const auto plain = Fetch(base + "/data.bin", &options_);
  EXPECT_EQ(0u, plain->error);
  EXPECT_EQ(static_cast<std::int64_t>(kDataSize), plain->count);
  const auto got = Fetch(base + "/tohttp", &options_);
  EXPECT_EQ(kHttpStatusBase | 302, got->error);
  EXPECT_EQ(0, got->count);
}

TEST_F(UrlGetTest, CircleOfRedirectsFailsAfterTen) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  const std::int64_t mark = MarkAccessLog(nginx);
  const auto got = Fetch(Url(nginx, "/circle"), &options_);
  EXPECT_EQ(kHttpStatusBase | 302, got->error);
  EXPECT_EQ(0, got->count);
  // The first request and ten redirects.
  const std::size_t requests = 1 + kUrlMaxRedirects;
  EXPECT_EQ(requests, AccessLogSince(nginx, mark, requests).size());
}

TEST_F(UrlGetTest, BasicChallengeIsAnsweredThroughTheAuthoriser) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  OnceAuthoriserC authoriser("alice", "wonder");
  options_.authorisers.Insert(&authoriser, nullptr, false);
  const std::int64_t mark = MarkAccessLog(nginx);
  const auto got = Fetch(Url(nginx, "/auth/data.bin"), &options_);
  options_.authorisers.Remove(&authoriser);
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(std::vector<std::uint32_t>{200}, got->statuses);
  EXPECT_TRUE(got->body == MakeData(kDataSize));
  ASSERT_EQ(1u, authoriser.asked.size());
  EXPECT_EQ("127.0.0.1", authoriser.asked[0].GetHost());
  EXPECT_EQ(nginx->port(), authoriser.asked[0].GetPort());
  EXPECT_EQ(kScopeServer, authoriser.asked[0].GetKind());
  EXPECT_EQ("Basic realm=\"area\"", authoriser.asked[0].GetRealm());
  const auto log = AccessLogSince(nginx, mark, 2);
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("401", log[0][2]);
  EXPECT_EQ("200", log[1][2]);
  EXPECT_EQ("alice", log[1][3]);
}

TEST_F(UrlGetTest, ChallengeWithoutCredentialsFails) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  const auto none = Fetch(Url(nginx, "/auth/data.bin"), &options_);
  EXPECT_EQ(kUrlNoCredential, none->error);
  EXPECT_EQ(0, none->count);
  const auto null_options = Fetch(Url(nginx, "/auth/data.bin"), nullptr);
  EXPECT_EQ(0xE0500191u, null_options->error);
  EXPECT_EQ(0, null_options->count);
  // A wrong password: the authoriser is asked again with its first answer and refuses.
  OnceAuthoriserC wrong("alice", "guess");
  options_.authorisers.Insert(&wrong, nullptr, false);
  const auto refused = Fetch(Url(nginx, "/auth/data.bin"), &options_);
  options_.authorisers.Remove(&wrong);
  EXPECT_EQ(0xE0509999u, refused->error);
  EXPECT_EQ(2u, wrong.asked.size());
}

TEST_F(UrlGetTest, ConnectionClosedBeforeTheStatusIsRetriedOnce) {
  LoopbackPeerC* stub = Stub();
  ASSERT_NE(nullptr, stub);
  const std::string log = stub->place().folder + "/requests.txt";
  const std::string query = OwnQuery();
  const auto got = Fetch(Url(stub, "/early" + query), &options_);
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ("ok", got->body);
  EXPECT_EQ(2u, Occurrences(ReadFile(log), "GET /early" + query + " "));
  const auto twice = Fetch(Url(stub, "/twice-early" + query), &options_);
  EXPECT_EQ(kHttpConnectionEnded, twice->error);
  EXPECT_EQ(2u, Occurrences(ReadFile(log), "GET /twice-early" + query + " "));
}

TEST_F(UrlGetTest, ConnectionClosedMidBodyIsNotRetried) {
  LoopbackPeerC* stub = Stub();
  ASSERT_NE(nullptr, stub);
  const std::string query = OwnQuery();
  const auto got = Fetch(Url(stub, "/halfway" + query), &options_);
  EXPECT_EQ(kHttpConnectionEnded, got->error);
  EXPECT_EQ(std::string(50, 'x'), got->body);  // nothing fetched twice into the sink
  EXPECT_EQ(1u, Occurrences(ReadFile(stub->place().folder + "/requests.txt"),
                            "GET /halfway" + query + " "));
}

TEST_F(UrlGetTest, HttpProxyGetsTheAbsoluteURLWithoutUserInformation) {
  ASSERT_TRUE(StartWithProxy(false, ""));
  LoopbackPeerC* nginx = nginx_;
  LoopbackPeerC* proxy = proxy_;
  // tinyproxy logs a request line as it reads it, before it passes the request on.
  const std::string proxy_log = proxy->place().folder + "/tinyproxy.log";
  const std::string request =
      "GET http://127.0.0.1:" + std::to_string(nginx->port()) + "/data.bin HTTP/1";
  const std::size_t requests_before = Occurrences(ReadFile(proxy_log), request);
  const auto got =
      Fetch("http://bob:hunter2@127.0.0.1:" + std::to_string(nginx->port()) + "/data.bin#part",
            &options_);
  EXPECT_EQ(0u, got->error);
  EXPECT_TRUE(got->body == MakeData(kDataSize));
  const std::string text = ReadFile(proxy_log);
  EXPECT_EQ(requests_before + 1, Occurrences(text, request)) << text;
  EXPECT_EQ(std::string::npos, text.find("bob"));
  EXPECT_EQ(std::string::npos, text.find("hunter2"));
  EXPECT_TRUE(Traced("T: Connection to \"127.0.0.1:" + std::to_string(nginx->port()) +
                     "\" requires a proxy\n"));
}

TEST_F(UrlGetTest, NoProxyEntryWithThePortGoesDirect) {
  ASSERT_TRUE(StartWithProxy(false, ""));
  LoopbackPeerC* nginx = nginx_;
  LoopbackPeerC* proxy = proxy_;
  host_.SetSetting("no_proxy", "example.org, 127.0.0.1:" + std::to_string(nginx->port()));
  const std::string proxy_log = proxy->place().folder + "/tinyproxy.log";
  const std::size_t before = Occurrences(ReadFile(proxy_log), "GET http://");
  const auto got = Fetch(Url(nginx, "/data.bin"), &options_);
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(static_cast<std::int64_t>(kDataSize), got->count);
  EXPECT_EQ(before, Occurrences(ReadFile(proxy_log), "GET http://"));
  EXPECT_TRUE(Traced("T: Connection to \"127.0.0.1:" + std::to_string(nginx->port()) +
                     "\" does not need a proxy\n"));
}

TEST_F(UrlGetTest, ProxyChallengeGetsProxyAuthorization) {
  ASSERT_TRUE(StartWithProxy(true, "http://"));
  LoopbackPeerC* nginx = nginx_;
  LoopbackPeerC* proxy = proxy_;
  OnceAuthoriserC authoriser("carol", "proxypass");
  options_.authorisers.Insert(&authoriser, nullptr, false);
  const std::int64_t mark = MarkAccessLog(nginx);
  const auto got = Fetch(Url(nginx, "/data.bin"), &options_);
  options_.authorisers.Remove(&authoriser);
  EXPECT_EQ(0u, got->error);
  EXPECT_TRUE(got->body == MakeData(kDataSize));
  ASSERT_EQ(1u, authoriser.asked.size());
  EXPECT_EQ(kScopeProxy, authoriser.asked[0].GetKind());
  EXPECT_EQ(proxy->port(), authoriser.asked[0].GetPort());
  // Only the second request got through the proxy to the server.
  const auto log = AccessLogSince(nginx, mark, 1);
  ASSERT_EQ(1u, log.size());
  // The proxy's credential never reaches the server.
  EXPECT_EQ("-", log[0][4]);
}

TEST_F(UrlGetTest, ProxyChallengeWithoutAuthoriserFails) {
  ASSERT_TRUE(StartWithProxy(true, ""));
  LoopbackPeerC* nginx = nginx_;
  const auto got = Fetch(Url(nginx, "/data.bin"), &options_);
  EXPECT_EQ(kUrlNoCredential, got->error);
  EXPECT_EQ(0, got->count);
}

TEST_F(UrlGetTest, FtpURLsGoThroughTheFtpDownload) {
  LoopbackPeerC* ftp = FtpStub();
  ASSERT_NE(nullptr, ftp);
  const std::string base = "127.0.0.1:" + std::to_string(ftp->port());
  const std::string commands = ftp->place().folder + "/commands.txt";
  // The commands of the connections begun since the mark, without their numbers.
  const auto verbs_since = [&commands](std::size_t mark) {
    std::vector<std::string> verbs;
    for (const std::string& line : netlib_testing::CommandsSince(commands, mark)) {
      verbs.push_back(line.substr(line.find(' ') + 1));
    }
    return verbs;
  };
  std::size_t mark = netlib_testing::CommandLog(commands).size();
  const auto anonymous = Fetch("ftp://" + base + "/data.bin", &options_);
  EXPECT_EQ(0u, anonymous->error);
  EXPECT_TRUE(anonymous->body == FtpData());
  std::vector<std::string> verbs = verbs_since(mark);
  ASSERT_FALSE(verbs.empty());
  EXPECT_EQ("USER anonymous", verbs[0]);
  // A file URL naming a host is fetched from that host by FTP, with the URL's user.
  PersistHashTblC::Instance().DisposeAll();
  mark = netlib_testing::CommandLog(commands).size();
  const auto named = Fetch("file://ann:pw@" + base + "/data.bin", &options_);
  EXPECT_EQ(0u, named->error);
  EXPECT_TRUE(named->body == FtpData());
  verbs = verbs_since(mark);
  ASSERT_GE(verbs.size(), 2u);
  EXPECT_EQ("USER ann", verbs[0]);
  EXPECT_EQ("PASS pw", verbs[1]);
  // A path that decodes to a line break fails before any connection.
  PersistHashTblC::Instance().DisposeAll();
  mark = netlib_testing::CommandLog(commands).size();
  const auto injected = Fetch("ftp://" + base + "/data.bin%0D%0ADELE%20data.bin", &options_);
  EXPECT_EQ(0x80070057u, injected->error);
  EXPECT_TRUE(verbs_since(mark).empty());
}

TEST_F(UrlGetTest, SchemesWithoutAMethodAreRefused) {
  for (const char* text : {"gopher://127.0.0.1/x", "mailto://127.0.0.1/x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(kUrlUnsupportedScheme, Fetch(text, &options_)->error);
  }
}

// A file URL without host reads the local file, answering as an HTTP transfer would; a missing
// one fails with the file's own error.
TEST_F(UrlGetTest, LocalFileURLsReadTheFile) {
  const std::string content = "local file bytes\n" + std::string(100000, 'x');
  std::filesystem::create_directories(root_.path() + "/drive_c/urls");
  std::ofstream(root_.path() + "/drive_c/urls/local.bin", std::ios::binary) << content;
  const auto got = Fetch("file:///C:/urls/local.bin", &options_);
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(std::vector<std::uint32_t>{200}, got->statuses);
  EXPECT_EQ(1, got->ends);
  EXPECT_TRUE(got->body == content);
  const auto missing = Fetch("file:///C:/urls/missing.bin", &options_);
  EXPECT_EQ(0x80070002u, missing->error);
  EXPECT_EQ(0, missing->count);
}

TEST_F(UrlGetTest, WritingIsRefused) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  ClientC client(false);
  const URLRecordC url(Url(nginx, "/data.bin").c_str(), nullptr);
  auto* get = new URLGetC(&url, &client, &options_, nullptr);
  ASSERT_EQ(0u, get->GetError());
  EXPECT_EQ(-1, get->Write("x", 1));
  EXPECT_EQ(kUrlWriteRefused, get->GetError());
  EXPECT_FALSE(get->IsWritable());
  StreamC::Dispose(get);
}

TEST_F(UrlGetTest, HostRateZeroFails) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  host_.rate = 0;
  const auto got = Fetch(Url(nginx, "/data.bin"), &options_);
  EXPECT_EQ(kUrlTransferForbidden, got->error);
  EXPECT_EQ(0, got->count);
}

// Steps the loop until the client's count stops growing (or the data ends).
void Settle(const ClientC& client) {
  for (int quiet = 0; quiet < 20 && client.ends == 0 && client.error == 0;) {
    const std::int64_t before = client.count;
    RunEventLoopStep();
    quiet = client.count == before ? quiet + 1 : 0;
  }
}

TEST_F(UrlGetTest, RateIsKeptOverTheLibraryClock) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  FixedClockC clock;
  host_.rate = 1000;
  ClientC client(false);
  const URLRecordC url(Url(nginx, "/big.bin").c_str(), nullptr);
  auto* get = new URLGetC(&url, &client, &options_, nullptr);
  ASSERT_EQ(0u, get->GetError());
  Settle(client);
  // One second's worth right away (a read is never smaller than 100 bytes).
  EXPECT_GE(client.count, 1000);
  EXPECT_LE(client.count, 1100);
  EXPECT_EQ(0u, get->Allowance());
  const int ticks = client.ticks;
  clock.Advance(1);
  Settle(client);
  EXPECT_GE(client.count, 2000);
  EXPECT_LE(client.count, 2200);
  EXPECT_EQ(ticks + 1, client.ticks);
  // Five quiet seconds give five seconds' worth, not more.
  clock.Advance(5);
  Settle(client);
  EXPECT_GE(client.count, 7000);
  EXPECT_LE(client.count, 7300);
  EXPECT_EQ(0u, client.error);
  StreamC::Dispose(get);
}

// In real time: a host rate of 1 MB/s gives 9 to 11 MB over 10 seconds. Measured from the
// third second on, so that the first second's allowance is not counted.
TEST_F(UrlGetTest, RateOfOneMegabyteASecondInRealTime) {
  LoopbackPeerC* nginx = Nginx();
  ASSERT_NE(nullptr, nginx);
  host_.rate = 1000000;
  ClientC client(false);
  const URLRecordC url(Url(nginx, "/big.bin").c_str(), nullptr);
  auto* get = new URLGetC(&url, &client, &options_, nullptr);
  ASSERT_EQ(0u, get->GetError());
  using Clock = std::chrono::steady_clock;
  const auto run_until = [&](Clock::time_point end) {
    while (Clock::now() < end && client.error == 0 && client.ends == 0) RunEventLoopStep();
  };
  const auto start = Clock::now();
  run_until(start + std::chrono::seconds(2));
  const std::int64_t first = client.count;
  run_until(start + std::chrono::seconds(12));
  const std::int64_t delivered = client.count - first;
  EXPECT_EQ(0u, client.error);
  EXPECT_GE(delivered, 9000000);
  EXPECT_LE(delivered, 11000000);
  StreamC::Dispose(get);
}

}  // namespace
