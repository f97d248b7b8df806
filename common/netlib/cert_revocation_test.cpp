// Revocation as the system's chain engine checks it: certificates of the test CA whose CRL
// distribution points name nginx on loopback (which serves the CA's lists, a forged one, one that
// is no list and one too long), a port that refuses connections, a server that never answers, and
// schemes that are never fetched; the lists the engine keeps in the machine's cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/netlib/cert_chain.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/library.h"
#include "common/netlib/testing/peers.h"
#include "common/netlib/testing/test_ca.h"
#include "platform/crypt32.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/testing/loopback_peer.h"
#include "platform/testing/temp_root.h"

namespace {

using netlib_testing::TestCa;
using plat::testing::LoopbackPeerC;

// What the cases share, made once: nginx serving the lists, the server that never answers, a port
// that refuses, and the certificates that name them.
struct RevocationPeersT {
  LoopbackPeerC* nginx = nullptr;
  LoopbackPeerC* silent = nullptr;
  plat::SOCKET closed = plat::INVALID_SOCKET;  // bound and never listening
  int closed_port = 0;
  std::string problem;  // empty when everything was made
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(nginx->port()); }
};

// A length past the most bytes a revocation list may have (16 MB).
constexpr std::size_t kPastTheLargestList = 16u * 1024 * 1024 + 1;

// Accepts connections, keeps them, and says nothing.
constexpr char kSilentServer[] = R"PY(
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen(64)
held = []
while True:
    c, _ = s.accept()
    held.append(c)
)PY";

// The certificate's name and its distribution points.
struct IssuedT {
  std::string name;
  std::vector<std::string> urls;
};

bool Issue(const IssuedT& issued, std::string* problem) {
  std::vector<std::string> arguments = {"cdp", issued.name};
  arguments.insert(arguments.end(), issued.urls.begin(), issued.urls.end());
  std::string output;
  if (TestCa().Run(arguments, &output)) return true;
  *problem = "the test CA did not issue " + issued.name + ":\n" + output;
  return false;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

RevocationPeersT* MakePeers() {
  auto* peers = new RevocationPeersT;
  if (!TestCa().made()) {
    peers->problem = TestCa().problem();
    return peers;
  }
  static constexpr char kFormat[] = "  log_format crl '$connection|$request|$status';\n";
  peers->nginx = LoopbackPeerC::Shared(plat::testing::NginxPeer(
      "crl-nginx", "    location = /moved.crl { return 302 /root.crl; }\n", kFormat, "crl"));
  peers->silent = LoopbackPeerC::Shared(plat::testing::PythonStubPeer("crl-silent", kSilentServer));
  if (peers->nginx == nullptr || peers->silent == nullptr) {
    peers->problem = "a server could not be started";
    return peers;
  }
  peers->closed = plat::socket(plat::kAfInet, plat::kSockStream, 0);
  plat::SOCKADDR_IN address{};
  address.sin_family = plat::kAfInet;
  address.sin_addr.S_addr = plat::HostToNet32(plat::kInaddrLoopback);
  int size = sizeof address;
  if (peers->closed == plat::INVALID_SOCKET ||
      plat::bind(peers->closed, reinterpret_cast<const plat::SOCKADDR*>(&address), size) != 0 ||
      plat::getsockname(peers->closed, reinterpret_cast<plat::SOCKADDR*>(&address), &size) != 0) {
    peers->problem = "no port could be bound";
    return peers;
  }
  peers->closed_port = plat::NetToHost16(address.sin_port);

  const std::string base = peers->Base();
  const std::string ldap = "ldap://127.0.0.1:" + std::to_string(peers->nginx->port()) +
                           "/cn=Test%20Root?certificateRevocationList";
  const std::vector<IssuedT> issued = {
      {"cdp-good", {base + "/root.crl"}},
      {"cdp-revoked", {base + "/root.crl"}},
      {"cdp-moved", {base + "/moved.crl"}},
      {"cdp-forged", {base + "/forged.crl"}},
      {"cdp-junk", {base + "/junk.crl"}},
      {"cdp-big", {base + "/big.crl"}},
      {"cdp-fresh", {base + "/fresh.crl"}},
      {"cdp-closed", {"http://127.0.0.1:" + std::to_string(peers->closed_port) + "/root.crl"}},
      {"cdp-silent", {"http://127.0.0.1:" + std::to_string(peers->silent->port()) + "/root.crl"}},
      {"cdp-ldap", {ldap}},
      // A real list of the root: a check that read it would pass.
      {"cdp-file", {"file://" + TestCa().Path("www/root.crl")}},
      {"cdp-ldap-first", {ldap, base + "/root.crl"}},
  };
  for (const IssuedT& each : issued) {
    if (!Issue(each, &peers->problem)) return peers;
  }
  std::string output;
  if (!TestCa().Run({"revoke", "cdp-revoked"}, &output)) {
    peers->problem = "the test CA did not revoke cdp-revoked:\n" + output;
    return peers;
  }
  const std::string www = peers->nginx->place().folder + "/www/";
  std::ofstream(www + "junk.crl") << "this is no revocation list\n";
  std::ofstream(www + "big.crl", std::ios::binary) << std::string(kPastTheLargestList, '\0');
  if (!CopyFile(TestCa().Path("www/root.crl"), www + "root.crl") ||
      !CopyFile(TestCa().Path("forged/root.crl"), www + "forged.crl")) {
    peers->problem = "the lists could not be put where nginx serves them";
  }
  return peers;
}

// Made by the first case, kept (with its servers) until the program ends.
const RevocationPeersT& Peers() {
  static const RevocationPeersT* peers = MakePeers();
  return *peers;
}

// The first 64 characters sha256sum prints for the text.
std::string Sha256Hex(const std::string& text) {
  const std::string printed = netlib_testing::Shell("printf '%s' '" + text + "' | sha256sum");
  return printed.substr(0, 64);
}

class CertRevocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestCa().made()) << TestCa().problem();
    ASSERT_TRUE(Peers().problem.empty()) << Peers().problem;
    UseMachineConf("");
    ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_));
    // The agent's default.
    host_.SetSetting("CheckCertificateRevocation", "True");
  }
  void TearDown() override {
    NetLibraryShutdown();
    CertChainFunctionsC::Forget();
  }

  // machine.conf trusts the test CA's root alone, with the extra lines.
  void UseMachineConf(const std::string& extra) {
    root_.WriteMachineConf("tls_ca_file = " + TestCa().Path("root/ca.pem") + "\n" + extra);
    CertChainFunctionsC::Forget();
  }

  static plat::PCCERT_CONTEXT ContextOf(const std::string& name) {
    const std::string der = netlib_testing::ReadFile(TestCa().Path(name + ".der"));
    return plat::CertCreateCertificateContext(plat::X509_ASN_ENCODING,
                                              reinterpret_cast<const std::uint8_t*>(der.data()),
                                              static_cast<std::uint32_t>(der.size()));
  }

  // The verdict on the certificate for localhost as the TLS stream asks for it.
  static std::uint32_t ClientVerdict(const std::string& name) {
    plat::PCCERT_CONTEXT context = ContextOf(name);
    if (context == nullptr) {
      ADD_FAILURE() << "no certificate " << name;
      return 0;
    }
    return VerifyServerCertificate(context, "localhost", false);
  }

  // The verdict of the chain functions on the certificate for localhost, revocation checked below
  // the root, with the URL retrieval time-out and the time given.
  static std::uint32_t ChainVerdict(const std::string& name, std::uint32_t timeout = 20000,
                                    const plat::FILETIME* time = nullptr) {
    plat::PCCERT_CONTEXT context = ContextOf(name);
    if (context == nullptr) {
      ADD_FAILURE() << "no certificate " << name;
      return 0;
    }
    plat::CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = plat::CERT_CHAIN_CACHE_END_CERT | plat::CERT_CHAIN_USE_LOCAL_MACHINE_STORE;
    plat::HCERTCHAINENGINE engine = nullptr;
    EXPECT_TRUE(plat::CertCreateCertificateChainEngine(&config, &engine));
    plat::CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.dwUrlRetrievalTimeout = timeout;
    plat::PCCERT_CHAIN_CONTEXT chain = nullptr;
    EXPECT_TRUE(plat::CertGetCertificateChain(
        engine, context, time, context->hCertStore, &para,
        plat::CERT_CHAIN_CACHE_END_CERT | plat::CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT,
        nullptr, &chain));
    std::u16string server_name = u"localhost";
    plat::SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
    extra.cbSize = sizeof extra;
    extra.dwAuthType = plat::AUTHTYPE_SERVER;
    extra.pwszServerName = server_name.data();
    plat::CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &extra;
    plat::CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    EXPECT_TRUE(plat::CertVerifyCertificateChainPolicy(plat::CERT_CHAIN_POLICY_SSL, chain, &policy,
                                                       &status));
    plat::CertFreeCertificateChain(chain);
    plat::CertFreeCertificateChainEngine(engine);
    plat::CertFreeCertificateContext(context);
    return status.dwError;
  }

  // The mark before a case's own requests to nginx (see netlib_testing::MarkAccessLog).
  static std::int64_t Mark() {
    return netlib_testing::MarkAccessLog(Peers().nginx, Peers().Base());
  }

  // How many times nginx served the path since the mark: counted up to a mark of its own, which
  // nginx accepted after every request that had been answered before.
  static int Fetches(std::int64_t since, const std::string& path) {
    const std::int64_t until = Mark();
    int count = 0;
    for (const auto& fields : netlib_testing::AccessLogSince(Peers().nginx, since)) {
      const std::int64_t connection = netlib_testing::AccessLogConnection(fields);
      if (connection < until && fields.size() > 1 && fields[1] == "GET " + path + " HTTP/1.1") {
        ++count;
      }
    }
    return count;
  }

  std::string CacheFolder() const { return root_.path() + "/drive_c/ProgramData/CrlCache"; }

  plat::testing::TempMachineRoot root_;
  netlib_testing::RecordingHostC host_;
};

TEST_F(CertRevocationTest, AGoodCertificatePassesWithItsListFetched) {
  const std::int64_t mark = Mark();
  EXPECT_EQ(0u, ClientVerdict("cdp-good"));
  EXPECT_EQ(1, Fetches(mark, "/root.crl"));
}

TEST_F(CertRevocationTest, ARevokedCertificateFails) {
  EXPECT_EQ(plat::CRYPT_E_REVOKED, ClientVerdict("cdp-revoked"));
}

TEST_F(CertRevocationTest, RevocationIsNotCheckedWhenTheSettingSaysSo) {
  for (const char* setting : {"False", ""}) {
    host_.SetSetting("CheckCertificateRevocation", setting);
    const std::int64_t mark = Mark();
    EXPECT_EQ(0u, ClientVerdict("cdp-revoked")) << setting;
    EXPECT_EQ(0u, ClientVerdict("cdp-closed")) << setting;
    EXPECT_EQ(0, Fetches(mark, "/root.crl")) << setting;
  }
}

TEST_F(CertRevocationTest, ARedirectToAnotherHttpUrlIsFollowed) {
  const std::int64_t mark = Mark();
  EXPECT_EQ(0u, ClientVerdict("cdp-moved"));
  EXPECT_EQ(1, Fetches(mark, "/moved.crl"));
  EXPECT_EQ(1, Fetches(mark, "/root.crl"));
}

TEST_F(CertRevocationTest, AListThatCannotBeHadIsOffline) {
  for (const char* name : {"cdp-closed", "cdp-forged", "cdp-junk", "cdp-big"}) {
    EXPECT_EQ(plat::CRYPT_E_REVOCATION_OFFLINE, ClientVerdict(name)) << name;
  }
}

// The file: URL names a real list of the root, which would let the certificate pass; the ldap:
// URL names nginx, which would log a request.
TEST_F(CertRevocationTest, OtherSchemesAreNeverFetched) {
  const std::int64_t mark = Mark();
  EXPECT_EQ(plat::CRYPT_E_REVOCATION_OFFLINE, ClientVerdict("cdp-file"));
  EXPECT_EQ(plat::CRYPT_E_REVOCATION_OFFLINE, ClientVerdict("cdp-ldap"));
  for (const auto& fields : netlib_testing::AccessLogSince(Peers().nginx, mark)) {
    ASSERT_GT(fields.size(), 1u);
    EXPECT_EQ(std::string::npos, fields[1].find("cn=")) << fields[1];
  }
  // Passed over, the http: URL after them gives the list.
  EXPECT_EQ(0u, ClientVerdict("cdp-ldap-first"));
}

// With a short time-out in the chain parameters, a server that never answers ends the check as
// offline.
TEST_F(CertRevocationTest, AServerThatNeverAnswersEndsAtTheTimeOut) {
  EXPECT_EQ(plat::CRYPT_E_REVOCATION_OFFLINE, ChainVerdict("cdp-silent", 300));
}

// A certificate without distribution points: its revocation cannot be checked, unless a list of
// machine.conf's folder covers it; then nothing is fetched, not even for one that names a port
// that refuses.
TEST_F(CertRevocationTest, TheFolderListsStillCount) {
  EXPECT_EQ(plat::CRYPT_E_NO_REVOCATION_CHECK, ClientVerdict("good"));
  UseMachineConf("tls_crl_folder = " + TestCa().Path("crl") + "\n");
  EXPECT_EQ(0u, ClientVerdict("good"));
  EXPECT_EQ(plat::CRYPT_E_REVOKED, ClientVerdict("revoked"));
  EXPECT_EQ(0u, ClientVerdict("cdp-closed"));
}

// The second check takes the list from the cache: nginx serves it once. The cache is root's alone,
// the file named by the URL's SHA-256.
TEST_F(CertRevocationTest, AFetchedListIsCachedUntilItsNextUpdate) {
  const std::int64_t mark = Mark();
  EXPECT_EQ(0u, ClientVerdict("cdp-good"));
  EXPECT_EQ(plat::CRYPT_E_REVOKED, ClientVerdict("cdp-revoked"));
  EXPECT_EQ(0u, ClientVerdict("cdp-good"));
  EXPECT_EQ(1, Fetches(mark, "/root.crl"));

  namespace fs = std::filesystem;
  const std::string file = CacheFolder() + "/" + Sha256Hex(Peers().Base() + "/root.crl") + ".crl";
  ASSERT_TRUE(fs::is_regular_file(file)) << file;
  EXPECT_EQ(netlib_testing::ReadFile(TestCa().Path("www/root.crl")),
            netlib_testing::ReadFile(file));
  EXPECT_EQ(fs::perms::owner_all, fs::status(CacheFolder()).permissions() & fs::perms::all);
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(file).permissions() & fs::perms::all);
}

// A list valid for a day is kept; judged two days later, the chain needs a newer one, fetched
// again (the server has one valid for 30 days by then), which is kept in turn.
TEST_F(CertRevocationTest, ACachedListPastItsNextUpdateIsFetchedAgain) {
  const std::string served = Peers().nginx->place().folder + "/www/fresh.crl";
  std::string output;
  ASSERT_TRUE(TestCa().Run({"crl", "24", served}, &output)) << output;
  const std::int64_t mark = Mark();
  EXPECT_EQ(0u, ChainVerdict("cdp-fresh"));
  EXPECT_EQ(0u, ChainVerdict("cdp-fresh"));
  EXPECT_EQ(1, Fetches(mark, "/fresh.crl"));

  ASSERT_TRUE(TestCa().Run({"crl", "720", served}, &output)) << output;
  const plat::FILETIME later = plat::UnixSecondsToFileTime(std::time(nullptr) + 2 * 86400);
  EXPECT_EQ(0u, ChainVerdict("cdp-fresh", 20000, &later));
  EXPECT_EQ(0u, ChainVerdict("cdp-fresh", 20000, &later));
  EXPECT_EQ(2, Fetches(mark, "/fresh.crl"));
}

// A list the server no longer has to give: past its nextUpdate, the cached one is not used.
TEST_F(CertRevocationTest, AStaleListIsNotUsed) {
  const std::string served = Peers().nginx->place().folder + "/www/fresh.crl";
  std::string output;
  ASSERT_TRUE(TestCa().Run({"crl", "24", served}, &output)) << output;
  EXPECT_EQ(0u, ChainVerdict("cdp-fresh"));
  const plat::FILETIME later = plat::UnixSecondsToFileTime(std::time(nullptr) + 2 * 86400);
  EXPECT_EQ(plat::CRYPT_E_REVOCATION_OFFLINE, ChainVerdict("cdp-fresh", 20000, &later));
}

}  // namespace
