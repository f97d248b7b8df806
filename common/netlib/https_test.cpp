// GETs over HTTPS through the connection table against nginx with certificates of a test CA,
// directly and through tinyproxy's CONNECT tunnel. Each peer is first proved with curl.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/netlib/cert_chain.h"
#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/http_method.h"
#include "common/netlib/net_library.h"
#include "common/netlib/persist.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/http_get.h"
#include "common/netlib/testing/peers.h"
#include "common/netlib/testing/test_ca.h"
#include "common/netlib/url_record.h"
#include "platform/crypt32.h"
#include "platform/testing/loopback_peer.h"
#include "platform/testing/temp_root.h"

namespace {

using netlib_testing::AccessLogSince;
using netlib_testing::Curl;
using netlib_testing::MakeData;
using netlib_testing::Occurrences;
using netlib_testing::ReadFile;
using netlib_testing::TestCa;
using plat::testing::LoopbackPeerC;
using plat::testing::LoopbackPeerSpecT;
using plat::testing::PeerPlaceT;

constexpr std::size_t kDataSize = 300000;

// The host name that the test CA's certificate of that name is good for.
std::string HostFor(const std::string& certificate) {
  return certificate == "address" ? "127.0.0.1" : "localhost";
}

// nginx over TLS 1.2 and 1.3 with the CA's certificate of that name, serving data.bin, with an
// access log of connection|request number on it|request|range|SNI name.
LoopbackPeerC* NginxTls(const std::string& certificate) {
  static constexpr char kFormat[] =
      "  log_format checks "
      "'$connection|$connection_requests|$request|$http_range|$ssl_server_name';\n";
  const std::string tls = "    ssl_certificate " + TestCa().Path(certificate + ".pem") +
                          ";\n    ssl_certificate_key " + TestCa().Path(certificate + ".key") +
                          ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n";
  if (!netlib_testing::NeedProgram("curl")) return nullptr;
  LoopbackPeerSpecT spec = plat::testing::NginxPeer("nginx-" + certificate, tls, kFormat, "checks");
  // The shared configuration listens in plain HTTP: its listen line gains "ssl".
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
  spec.ready = [certificate](const PeerPlaceT& place) {
    return Curl(
               {"--cacert", TestCa().Path("root/ca.pem"), "-o", "/dev/null", "-w",
                "%{size_download}",
                "https://" + HostFor(certificate) + ":" + std::to_string(place.port) + "/data.bin"},
               5) == std::to_string(kDataSize);
  };
  return LoopbackPeerC::Shared(spec);
}

// The mark before a case's own requests to the nginx of that certificate (see MarkAccessLog).
std::int64_t MarkAccessLog(const LoopbackPeerC* nginx, const std::string& certificate) {
  return netlib_testing::MarkAccessLog(
      nginx, "https://" + HostFor(certificate) + ":" + std::to_string(nginx->port()),
      {"--cacert", TestCa().Path("root/ca.pem")});
}

// The GETs of the shared fixture, with machine.conf naming the test CA.
class HttpsGetTest : public netlib_testing::HttpGetTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestCa().made()) << TestCa().problem();
    root_.WriteMachineConf("tls_ca_file = " + TestCa().Path("root/ca.pem") + "\n");
    CertChainFunctionsC::Forget();
    HttpGetTest::SetUp();
  }
  void TearDown() override {
    HttpGetTest::TearDown();
    CertChainFunctionsC::Forget();
  }

  plat::testing::TempMachineRoot root_;
};

std::string UrlOf(const std::string& host, const LoopbackPeerC* peer,
                  const std::string& path = "/data.bin") {
  return "https://" + host + ":" + std::to_string(peer->port()) + path;
}

TEST_F(HttpsGetTest, TwoGetsShareOneTlsConnection) {
  LoopbackPeerC* nginx = NginxTls("localhost");
  ASSERT_NE(nullptr, nginx);
  const std::string data = MakeData(kDataSize);
  const std::int64_t mark = MarkAccessLog(nginx, "localhost");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "first GET" : "second GET");
    ExpectWholeData(*Get(UrlOf("localhost", nginx)), data);
  }
  const auto log = AccessLogSince(nginx, mark, 2);
  ASSERT_EQ(2u, log.size());
  const auto& first = log[0];
  const auto& second = log[1];
  ASSERT_EQ(5u, first.size());
  ASSERT_EQ(5u, second.size());
  EXPECT_EQ(first[0], second[0]);  // the same TLS connection
  EXPECT_EQ("1", first[1]);
  EXPECT_EQ("2", second[1]);
  EXPECT_EQ("localhost", first[4]);  // the name went out in the handshake
  EXPECT_EQ(1, CountTraced("T: New HTTPS connection created for \"localhost:"));
  EXPECT_EQ(1, CountTraced("T: Persistent connection found for \"@localhost:"));
}

TEST_F(HttpsGetTest, ResumedGetGetsTheTail) {
  LoopbackPeerC* nginx = NginxTls("localhost");
  ASSERT_NE(nullptr, nginx);
  const std::int64_t offset = 123457;
  const std::int64_t mark = MarkAccessLog(nginx, "localhost");
  const auto got = Get(UrlOf("localhost", nginx), [&offset](HTTPGetC* get) {
    get->SetParameter(13, reinterpret_cast<const char*>(&offset));
  });
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(206u, got->status);
  ASSERT_EQ(1u, got->parts.size());
  EXPECT_EQ(offset, got->parts[0].start);
  EXPECT_EQ(static_cast<std::int64_t>(kDataSize) - offset, got->parts[0].count);
  EXPECT_EQ(Hash(MakeData(kDataSize).substr(offset)), got->parts[0].sha256);
  const auto log = AccessLogSince(nginx, mark, 1);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("bytes=123457-", log[0][3]);
}

// A sparse 1 GiB file, with marks at both ends and near 512 MiB, comes whole over TLS; the watcher
// hashes what it reads and keeps nothing.
TEST_F(HttpsGetTest, OneGiBFileIsReadWhole) {
  LoopbackPeerC* nginx = NginxTls("localhost");
  ASSERT_NE(nullptr, nginx);
  constexpr std::int64_t kSize = 1024LL * 1024 * 1024;
  const std::string path = nginx->place().folder + "/www/sparse1g.bin";
  // By sha256sum of the file.
  const std::string want = "f9044e1bae77a8b00124c560353d2c4784a178d014f74e323fbccf05f6e5dcb5";
  std::unique_ptr<netlib_testing::GetWatcherC> got;
  {
    netlib_testing::MarkedSparseFileC file(path, kSize, {kSize / 2 - 1, kSize - 4});
    got = Get(UrlOf("localhost", nginx, "/sparse1g.bin"));
  }
  EXPECT_EQ(200u, got->status);
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(1, got->ends);
  ASSERT_EQ(1u, got->parts.size());
  EXPECT_EQ(kSize, got->parts[0].count);
  EXPECT_EQ(want, got->parts[0].sha256);
}

// A tunnel through one proxy, a direct connection and a tunnel through another proxy to the one
// host and port are three connections: none of them is handed out for the others' requests,
// while each is reused for a later request that goes the same way.
TEST_F(HttpsGetTest, ConnectionsAreKeptApartByTheProxyTheyGoThrough) {
  LoopbackPeerC* nginx = NginxTls("localhost");
  LoopbackPeerC* first = LoopbackPeerC::Shared(netlib_testing::TinyproxyPeer("tinyproxy", ""));
  LoopbackPeerC* second =
      LoopbackPeerC::Shared(netlib_testing::TinyproxyPeer("tinyproxy-second", ""));
  ASSERT_NE(nullptr, nginx);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  const auto proxy_url = [](const LoopbackPeerC* proxy) {
    return "http://127.0.0.1:" + std::to_string(proxy->port()) + "/";
  };
  struct StepT {
    const char* label;
    const LoopbackPeerC* proxy;      // null: direct
    const char* same_connection_as;  // null: a new connection
  };
  const StepT steps[] = {
      {"first-proxy", first, nullptr},     {"direct", nullptr, nullptr},
      {"second-proxy", second, nullptr},   {"first-proxy-again", first, "first-proxy"},
      {"direct-again", nullptr, "direct"},
  };
  const std::string data = MakeData(kDataSize);
  const std::int64_t mark = MarkAccessLog(nginx, "localhost");
  const std::string query = "?case=" + std::to_string(mark) + "&step=";
  for (const StepT& step : steps) {
    SCOPED_TRACE(step.label);
    const std::string url = UrlOf("localhost", nginx, "/data.bin" + query + step.label);
    ExpectWholeData(*Get(url, nullptr, nullptr, step.proxy != nullptr ? proxy_url(step.proxy) : ""),
                    data);
  }
  // nginx's connection number of each step's request.
  const auto log = AccessLogSince(nginx, mark, std::size(steps));
  const auto connection_of = [&](const std::string& label) -> std::string {
    // The helper's request line names the whole URL when a proxy is given.
    const std::string ending = "/data.bin" + query + label + " HTTP/1.0";
    for (const auto& fields : log) {
      if (fields.size() == 5u && fields[2].size() > ending.size() &&
          fields[2].compare(fields[2].size() - ending.size(), ending.size(), ending) == 0) {
        return fields[0];
      }
    }
    return "none";
  };
  for (const StepT& step : steps) {
    SCOPED_TRACE(step.label);
    const std::string connection = connection_of(step.label);
    ASSERT_NE("none", connection);
    for (const StepT& other : steps) {
      if (&other == &step) continue;
      const bool same = (step.same_connection_as != nullptr &&
                         other.label == std::string(step.same_connection_as)) ||
                        (other.same_connection_as != nullptr &&
                         step.label == std::string(other.same_connection_as));
      EXPECT_EQ(same, connection == connection_of(other.label)) << other.label;
    }
  }
  EXPECT_EQ(3, CountTraced("T: New HTTPS connection created for \"localhost:" +
                           std::to_string(nginx->port()) + "\""));
}

// Which certificate the server has, which host name the URL gives, whether tinyproxy's CONNECT
// carries the connection, and the first error of the GET. The proxy is reached as 127.0.0.1, so
// the certificate naming only that address passes only when asked for by that name.
struct NameCaseT {
  const char* label;
  const char* certificate;
  const char* host;
  bool tunnel;
  std::uint32_t expected;
};

void PrintTo(const NameCaseT& param, std::ostream* out) { *out << param.label; }

class HttpsNameTest : public HttpsGetTest, public ::testing::WithParamInterface<NameCaseT> {};

TEST_P(HttpsNameTest, TheTargetHostsNameIsChecked) {
  const NameCaseT& param = GetParam();
  LoopbackPeerC* nginx = NginxTls(param.certificate);
  ASSERT_NE(nullptr, nginx);
  std::string proxy_url;
  LoopbackPeerC* proxy = nullptr;
  if (param.tunnel) {
    proxy = LoopbackPeerC::Shared(netlib_testing::TinyproxyPeer("tinyproxy", ""));
    ASSERT_NE(nullptr, proxy);
    proxy_url = "http://127.0.0.1:" + std::to_string(proxy->port()) + "/";
  }
  // tinyproxy logs a request line as it reads it, before it opens the tunnel.
  const std::string tunnel =
      "CONNECT " + std::string(param.host) + ":" + std::to_string(nginx->port()) + " HTTP/1.0";
  const std::size_t tunnels_before =
      proxy != nullptr ? Occurrences(ReadFile(proxy->place().folder + "/tinyproxy.log"), tunnel)
                       : 0;
  const std::int64_t mark = MarkAccessLog(nginx, param.certificate);
  const auto got = Get(UrlOf(param.host, nginx), nullptr, nullptr, proxy_url);
  EXPECT_EQ(param.expected, got->error);
  if (param.expected == 0) {
    ExpectWholeData(*got, MakeData(kDataSize));
    EXPECT_EQ(1u, AccessLogSince(nginx, mark, 1).size());
  } else {
    EXPECT_FALSE(got->got_data);
    EXPECT_EQ(0u, AccessLogSince(nginx, mark).size());  // no request went out
  }
  // The connection is keyed and traced by the target, never by the proxy.
  EXPECT_EQ(1, CountTraced("T: New HTTPS connection created for \"" + std::string(param.host) +
                           ":" + std::to_string(nginx->port()) + "\""));
  if (proxy != nullptr) {
    EXPECT_EQ(tunnels_before + 1,
              Occurrences(ReadFile(proxy->place().folder + "/tinyproxy.log"), tunnel));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpsNameTest,
    ::testing::Values(NameCaseT{"Direct", "localhost", "localhost", false, 0},
                      NameCaseT{"DirectByAddress", "address", "127.0.0.1", false, 0},
                      NameCaseT{"DirectOtherName", "address", "localhost", false,
                                plat::CERT_E_CN_NO_MATCH},
                      NameCaseT{"Tunnel", "localhost", "localhost", true, 0},
                      NameCaseT{"TunnelProxyNameNotUsed", "address", "localhost", true,
                                plat::CERT_E_CN_NO_MATCH}),
    [](const ::testing::TestParamInfo<NameCaseT>& info) { return std::string(info.param.label); });

}  // namespace
