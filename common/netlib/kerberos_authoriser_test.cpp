// HTTPKerberosAuthoriserC on real connections: a Kerberos realm the test makes (krb5kdc, a
// database from kdb5_util, principals and a keytab for HTTP/localhost from kadmin.local), and
// apache2 with mod_auth_gssapi guarding two folders with it. The client's configuration and
// credential cache are the test's own (KRB5_CONFIG, KRB5CCNAME); the machine's are not touched.
#include "common/netlib/kerberos_authoriser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/netlib/credentials.h"
#include "common/netlib/sspi_client.h"
#include "common/netlib/testing/auth_peers.h"
#include "common/netlib/testing/peers.h"
#include "platform/security.h"
#include "platform/sspi.h"
#include "platform/testing/loopback_peer.h"

namespace {

using netlib_testing::PromptingAuthoriserC;
using netlib_testing::ReadFile;
using plat::testing::LoopbackPeerC;
using plat::testing::LoopbackPeerSpecT;
using plat::testing::PeerPlaceT;

// The realm is named in both configuration files, in every principal and in apache's "Require
// user" line.
constexpr char kRealm[] = "TEST.LAB";

std::string Environment(const std::string& folder) {
  // Prefixed to shell commands, so the Kerberos tools read the test's files; the trailing blank
  // lets the command follow directly.
  return "KRB5_CONFIG=" + folder + "/krb5.conf KRB5_KDC_PROFILE=" + folder + "/kdc.conf ";
}

// The KDC of the realm, its database, principals alice, bob and HTTP/localhost, and the
// service's keytab, all in its folder (readable by apache's user).
LoopbackPeerSpecT KdcPeer() {
  LoopbackPeerSpecT spec;
  spec.name = "kdc";
  spec.program = "/usr/bin/env";
  // The KDC folder is built before krb5kdc runs. An empty argument list comes back as soon as any
  // setup command exits non-zero, and the commands after it are not run.
  spec.prepare = [](const PeerPlaceT& place) -> std::vector<std::string> {
    const std::string& folder = place.folder;
    const std::string port = std::to_string(place.port);
    // 0755 lets apache's user, nobody, reach the keytab inside this folder.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    // With DNS lookups and canonicalisation off, "localhost" maps to the realm through
    // domain_realm and the service name stays HTTP/localhost; udp_preference_limit = 1 sends every
    // request over TCP.
    std::ofstream(folder + "/krb5.conf")
        << "[libdefaults]\n default_realm = " << kRealm
        << "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n rdns = false\n"
        << " dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
        << "[realms]\n " << kRealm << " = {\n  kdc = 127.0.0.1:" << port << "\n }\n"
        << "[domain_realm]\n localhost = " << kRealm << "\n";
    std::ofstream(folder + "/kdc.conf")
        << "[kdcdefaults]\n kdc_listen = 127.0.0.1:" << port
        << "\n kdc_tcp_listen = 127.0.0.1:" << port << "\n[realms]\n " << kRealm
        << " = {\n  database_name = " << folder << "/principal\n  key_stash_file = " << folder
        << "/stash\n  acl_file = " << folder << "/kadm5.acl\n }\n[logging]\n kdc = FILE:" << folder
        << "/kdc.log\n";
    const std::string env = Environment(folder);
    const std::string log = " >> " + folder + "/setup.log 2>&1";
    const std::string admin = env + "kadmin.local -r " + kRealm + " -q ";
    // The commands run in order: the database, then the principals, then the keytab export, which
    // needs HTTP/localhost to exist already. Every command's output is appended to setup.log.
    for (const std::string& command :
         {env + "kdb5_util -r " + kRealm + " create -s -P MasterPw1" + log,
          admin + "'addprinc -pw Secret1 alice'" + log, admin + "'addprinc -pw Bob2pw bob'" + log,
          admin + "'addprinc -randkey HTTP/localhost'" + log,
          admin + "'ktadd -k " + folder + "/http.keytab HTTP/localhost'" + log}) {
      if (std::system(command.c_str()) != 0) return {};
    }
    std::filesystem::permissions(folder + "/http.keytab", std::filesystem::perms(0644));
    // krb5kdc -n stays in the foreground, so the peer keeps the KDC's own process.
    return {"/usr/bin/env",
            "KRB5_CONFIG=" + folder + "/krb5.conf",
            "KRB5_KDC_PROFILE=" + folder + "/kdc.conf",
            "/usr/sbin/krb5kdc",
            "-n",
            "-r",
            kRealm};
  };
  return spec;
}

// apache2 in one process guarding /secure (any user of the realm) and /bob (bob only) with
// mod_auth_gssapi, its access log "client port|keep-alive requests before|request|status|user".
LoopbackPeerSpecT ApachePeer(const std::string& kdc_folder) {
  LoopbackPeerSpecT spec;
  spec.name = "apache";
  spec.program = "/usr/bin/env";
  // kdc_folder is captured by value because the lambda is kept in the spec after ApachePeer
  // returns.
  spec.prepare = [kdc_folder](const PeerPlaceT& place) -> std::vector<std::string> {
    const std::string& folder = place.folder;
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    for (const char* name : {"secure", "bob"}) {
      std::filesystem::create_directories(folder + "/www/" + name);
      std::ofstream(folder + "/www/" + name + "/who.txt") << "the " << name << " page";
    }
    const std::string modules = "/usr/lib/apache2/modules/";
    std::ostringstream guard;
    // GssapiConnectionBound ties an authentication to its connection, which is why the tests check
    // that all requests share one client port.
    guard << "  AuthType GSSAPI\n  AuthName \"Kerberos\"\n  GssapiCredStore keytab:" << kdc_folder
          << "/http.keytab\n  GssapiAllowedMech krb5\n  GssapiConnectionBound On\n";
    std::ofstream(folder + "/apache2.conf")
        << "ServerRoot \"" << folder << "\"\nDefaultRuntimeDir \"" << folder << "\"\nPidFile \""
        << folder << "/httpd.pid\"\nListen 127.0.0.1:" << place.port << "\nServerName localhost\n"
        << "LoadModule mpm_prefork_module " << modules << "mod_mpm_prefork.so\n"
        << "LoadModule authn_core_module " << modules << "mod_authn_core.so\n"
        << "LoadModule authz_core_module " << modules << "mod_authz_core.so\n"
        << "LoadModule authz_user_module " << modules << "mod_authz_user.so\n"
        << "LoadModule auth_gssapi_module " << modules << "mod_auth_gssapi.so\n"
        << "User nobody\nGroup nogroup\nErrorLog \"" << folder << "/error.log\"\nLogLevel info\n"
        << "LogFormat \"%{remote}p|%k|%r|%>s|%u\" checks\nCustomLog \"" << folder
        << "/access.log\" checks\nKeepAlive On\nKeepAliveTimeout 30\nDocumentRoot \"" << folder
        << "/www\"\n<Location /secure>\n"
        << guard.str() << "  Require valid-user\n</Location>\n<Location /bob>\n"
        << guard.str() << "  Require user bob@" << kRealm << "\n</Location>\n";
    // apache2 -X runs in a single process in the foreground.
    return {"/usr/bin/env",
            "KRB5_CONFIG=" + kdc_folder + "/krb5.conf",
            "/usr/sbin/apache2",
            "-X",
            "-f",
            folder + "/apache2.conf"};
  };
  return spec;
}

// The access log's lines: client port|keep-alive requests before|request|status|user. apache2
// logs a request after its answer has gone out, so a client can have the answer before the line
// is there: with at_least, the lines once there are that many (or after 10 s).
std::vector<std::vector<std::string>> ApacheLog(const LoopbackPeerC* apache,
                                                std::size_t at_least = 0) {
  std::vector<std::vector<std::string>> lines = netlib_testing::LogLines(apache, "access.log");
  // The log is polled at most 500 times, 20 ms apart, which gives the 10 s limit.
  for (int i = 0; i < 500 && lines.size() < at_least; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = netlib_testing::LogLines(apache, "access.log");
  }
  return lines;
}

class KerberosAuthoriserTest : public netlib_testing::AuthGetTest {
 protected:
  void SetUp() override {
    AuthGetTest::SetUp();
    // The KDC comes first because apache's configuration names the keytab in the KDC's folder.
    kdc_ = LoopbackPeerC::Shared(KdcPeer());
    ASSERT_NE(nullptr, kdc_);
    apache_ = LoopbackPeerC::Shared(ApachePeer(kdc_->place().folder));
    ASSERT_NE(nullptr, apache_);
    cache_ = scratch_ + "/ccache";
    ::setenv("KRB5_CONFIG", (kdc_->place().folder + "/krb5.conf").c_str(), 1);
    ::setenv("KRB5CCNAME", ("FILE:" + cache_).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KRB5CCNAME");
    ::unsetenv("KRB5_CONFIG");
    AuthGetTest::TearDown();
  }

  // kinit as the user, into the test's cache.
  bool Kinit(const std::string& user, const std::string& password) {
    // kinit reads the password from the pipe; its output goes to kinit.log, which a failed
    // assertion prints.
    const std::string command = "echo " + password + " | KRB5_CONFIG=" + kdc_->place().folder +
                                "/krb5.conf KRB5CCNAME=FILE:" + cache_ + " kinit " + user + "@" +
                                kRealm + " > " + scratch_ + "/kinit.log 2>&1";
    return std::system(command.c_str()) == 0;
  }

  std::string Url(const char* folder) const {
    return "http://localhost:" + std::to_string(apache_->port()) + "/" + folder + "/who.txt";
  }

  std::vector<std::uint32_t> Exchange(HTTPKerberosAuthoriserC* authoriser, const char* folder,
                                      std::string* body) {
    // Negotiate kind for the first leg, the challenge kind for further rounds; the answer is the
    // list of HTTP statuses seen.
    return Run(authoriser, kCredNegotiate, kCredNegotiateChallenge, Url(folder), body);
  }

  LoopbackPeerC* kdc_ = nullptr;
  LoopbackPeerC* apache_ = nullptr;
  std::string cache_;
};

TEST_F(KerberosAuthoriserTest, TheTicketAnswersTheFirst401OnTheSameConnection) {
  ASSERT_TRUE(Kinit("alice", "Secret1")) << ReadFile(scratch_ + "/kinit.log");
  // With no prepared answers, any prompt would count as a call, so zero calls shows that the
  // cached ticket answered.
  PromptingAuthoriserC prompter(PromptingAuthoriserC::AnswersT{});
  HTTPKerberosAuthoriserC authoriser(&prompter);
  authoriser.SetTrustedServerCheck(TrustOnly(apache_->port()));
  // Lines already in the log come from earlier tests, so only lines after this count.
  const std::size_t before = ApacheLog(apache_).size();
  std::string body;
  EXPECT_EQ((std::vector<std::uint32_t>{401, 200}), Exchange(&authoriser, "secure", &body));
  EXPECT_EQ("the secure page", body);
  EXPECT_EQ(0, prompter.calls);
  const auto log = ApacheLog(apache_, before + 2);
  ASSERT_EQ(before + 2, log.size());
  EXPECT_EQ("401", log[before][3]);
  EXPECT_EQ("200", log[before + 1][3]);
  EXPECT_EQ(std::string("alice@") + kRealm, log[before + 1][4]);
  // One connection: the same client port, the second request kept alive after the first.
  EXPECT_EQ(log[before][0], log[before + 1][0]);
  // A keep-alive count one higher, for example 0 then 1, shows that the second request reused the
  // first one's connection.
  EXPECT_EQ(std::to_string(std::stoi(log[before][1]) + 1), log[before + 1][1]);
}

TEST_F(KerberosAuthoriserTest, AnUntrustedServerGetsNoToken) {
  ASSERT_TRUE(Kinit("alice", "Secret1")) << ReadFile(scratch_ + "/kinit.log");
  HTTPKerberosAuthoriserC authoriser(nullptr);
  // Port 1 is not apache's, so the trusted server check refuses and no token is made.
  authoriser.SetTrustedServerCheck(TrustOnly(1));
  const std::size_t before = ApacheLog(apache_).size();
  std::string body;
  EXPECT_EQ((std::vector<std::uint32_t>{401}), Exchange(&authoriser, "secure", &body));
  EXPECT_EQ(static_cast<std::uint32_t>(plat::SEC_E_NO_CREDENTIALS), last_error);
  // Exactly one request reached apache: the exchange stopped at the first 401.
  EXPECT_EQ(before + 1, ApacheLog(apache_, before + 1).size());
}

TEST_F(KerberosAuthoriserTest, ARefusalPromptsAndThePasswordGetsATicket) {
  ASSERT_TRUE(Kinit("alice", "Secret1")) << ReadFile(scratch_ + "/kinit.log");
  // The prompter answers with the user name written as realm, backslash, user, and bob's password.
  PromptingAuthoriserC prompter(
      PromptingAuthoriserC::AnswersT{{std::string(kRealm) + "\\bob", "Bob2pw"}});
  HTTPKerberosAuthoriserC authoriser(&prompter);
  authoriser.SetTrustedServerCheck(TrustOnly(apache_->port()));
  const std::size_t before = ApacheLog(apache_).size();
  std::string body;
  // alice's ticket is refused at /bob; bob's password makes the next first leg. Should the
  // server ask for a further round, a challenge leg on the same context answers it.
  const std::vector<std::uint32_t> statuses = Exchange(&authoriser, "bob", &body);
  const std::string logs = ReadFile(apache_->place().folder + "/access.log");
  ASSERT_GE(statuses.size(), 3u) << logs;
  EXPECT_LE(statuses.size(), 4u) << logs;
  // First 401: no authorisation yet; second 401: alice's ticket, which /bob refuses. Then either
  // 200 or one more 401 before it.
  EXPECT_EQ((std::vector<std::uint32_t>{401, 401}),
            std::vector<std::uint32_t>(statuses.begin(), statuses.begin() + 2));
  EXPECT_EQ(200u, statuses.back()) << logs;
  EXPECT_EQ("the bob page", body);
  EXPECT_EQ(1, prompter.calls);
  const auto log = ApacheLog(apache_, before + statuses.size());
  ASSERT_EQ(before + statuses.size(), log.size());
  // The refused request is logged with alice as the user, and the last one with bob.
  EXPECT_EQ(std::string("alice@") + kRealm, log[before + 1][4]);
  EXPECT_EQ(std::string("bob@") + kRealm, log.back()[4]);
  for (std::size_t i = before; i < log.size(); ++i) EXPECT_EQ(log[before][0], log[i][0]) << logs;
}

TEST_F(KerberosAuthoriserTest, WithoutATicketTheStatusIsPassedOn) {
  // With the cache file removed there is no ticket, so the first leg's credential acquisition
  // fails.
  std::filesystem::remove(cache_);
  HTTPKerberosAuthoriserC authoriser(nullptr);
  authoriser.SetTrustedServerCheck(TrustOnly(apache_->port()));
  std::string body;
  EXPECT_EQ((std::vector<std::uint32_t>{401}), Exchange(&authoriser, "secure", &body));
  EXPECT_EQ(static_cast<std::uint32_t>(plat::SEC_E_NO_CREDENTIALS), last_error);
  // The GSS library left a status text for the failure.
  EXPECT_FALSE(plat::LastGssStatusText().empty());
}

TEST_F(KerberosAuthoriserTest, AThreadActingForAnotherUserNeverUsesTheProcesssTicket) {
  ASSERT_TRUE(Kinit("alice", "Secret1")) << ReadFile(scratch_ + "/kinit.log");
  HTTPKerberosAuthoriserC authoriser(nullptr);
  authoriser.SetTrustedServerCheck(TrustOnly(apache_->port()));
  const std::size_t before = ApacheLog(apache_).size();
  std::string body;
  {
    // While this override is in place, the exchange ends at the first 401 with no credentials,
    // even though the process's cache holds alice's ticket.
    plat::ThreadTokenOverride as_nobody(65534);  // nobody has no cache of its own
    EXPECT_EQ((std::vector<std::uint32_t>{401}), Exchange(&authoriser, "secure", &body));
  }
  EXPECT_EQ(static_cast<std::uint32_t>(plat::SEC_E_NO_CREDENTIALS), last_error);
  EXPECT_EQ(before + 1, ApacheLog(apache_, before + 1).size());
}

TEST_F(KerberosAuthoriserTest, KindsAndLegsOutOfTurnAreRefused) {
  HTTPKerberosAuthoriserC authoriser(nullptr);
  // A proxy scope whose realm already carries a challenge token, so only the kind decides the
  // result.
  AuthScopeC scope("Negotiate oRQwEqADCgEAoQsGCSqGSIb3EgECAg==", "localhost", 80, kScopeProxy);
  // Basic and NTLM are not this authoriser's kinds, and the challenge kind is refused because no
  // first leg has made a client yet.
  for (std::uint32_t kind : {kCredBasic, kCredNtlm, kCredNegotiateChallenge}) {
    std::uint32_t error = 0;
    EXPECT_EQ(nullptr, authoriser.GetCredential(kind, scope, &error, nullptr));
    EXPECT_EQ(kAuthKindNotHandled, error) << kind;
  }
  EXPECT_TRUE(authoriser.HandlesType(kCredNegotiate));
  EXPECT_TRUE(authoriser.HandlesType(kCredNegotiateChallenge));
  EXPECT_FALSE(authoriser.HandlesType(kCredNtlm));
}

}  // namespace
