#include "agent/download/client/trust_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/network_library.h"
#include "common/foundation/encoding_names.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/credentials.h"
#include "common/netlib/inet_address.h"
#include "common/netlib/net_library.h"
#include "common/netlib/ntlm_authoriser.h"
#include "common/netlib/testing/clock.h"
#include "common/netlib/testing/library.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/prefs/trusted_location.h"
#include "platform/sspi.h"

namespace {

void StoreLists(const std::vector<const char*>& trusted, const std::vector<const char*>& excluded) {
  TrustListsC lists;
  for (const char* text : trusted)
    lists.AddTrusted(TrustedLocationC::FromText(QVTStringC::FromText(text)));
  for (const char* text : excluded)
    lists.AddExcluded(TrustedLocationC::FromText(QVTStringC::FromText(text)));
  lists.StoreInPreferences(GetCurrentContext()->GetEnvironment());
}

std::string RawPreference(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const StringC value = preferences.GetValueByName(StringC::FromText(name, kEncSystem8), false);
  return QVTStringC::FromStringC(value).CStr();
}

// The log lines with the typographic quotes (read back in the log's code page) as '"'.
std::vector<std::string> LogLines() {
  std::vector<std::string> lines = log_testing::ReadLogTexts();
  for (std::string& line : lines) {
    for (char& c : line) {
      if (c == '\x93' || c == '\x94') c = '"';
    }
  }
  return lines;
}

TEST(CheckTrustDatabaseTest, WithoutTheDatabaseEveryLocationIsAllowedUnlogged) {
  log_testing::LogTestEnvironment env;
  StoreLists({}, {"all,*,*,*,*"});
  URLRecordC url("http://anywhere/x.osd", nullptr);
  EXPECT_TRUE(CheckTrustDatabase(&url));
  EXPECT_TRUE(CheckTrustDatabase(nullptr));
  env.Set("UseTrustDatabase", "no");
  EXPECT_TRUE(CheckTrustDatabase(&url));
  EXPECT_TRUE(LogLines().empty());
}

TEST(CheckTrustDatabaseTest, NoUrlIsRefusedUnlessSignaturesAreChecked) {
  log_testing::LogTestEnvironment env;
  env.Set("UseTrustDatabase", "True");
  StoreLists({"all,*,*,*,*"}, {});
  EXPECT_FALSE(CheckTrustDatabase(nullptr));
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"Authorize URL \"\"", "Authorize FAILED URL \"\""}));
  env.Set("VerifyTrustOrSign", "Yes");
  EXPECT_TRUE(CheckTrustDatabase(nullptr));
  EXPECT_EQ(RawPreference("VerifyCatalogSigned"), "True");
  EXPECT_EQ(RawPreference("UseTrustDatabase"), "True");
  EXPECT_EQ(LogLines().back(), "Set VerifyCatalogSign to True.");
}

TEST(CheckTrustDatabaseTest, EmptyListsRefuseAndTheFallBackAllows) {
  log_testing::LogTestEnvironment env;
  env.Set("UseTrustDatabase", "True");
  env.Set("VerifyTrustOrSign", "Yes");
  URLRecordC url("http://pkgs.example.com/apps/", nullptr);
  EXPECT_TRUE(CheckTrustDatabase(&url));
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{
                "Authorize URL \"http://pkgs.example.com/apps/\"",
                "Did not find a match for (\"http\", \"pkgs.example.com\", \"80\", \"/apps\") in "
                "trusted or excluded locations",
                "Authorize FAILED URL \"http://pkgs.example.com/apps/\"",
                "Set VerifyCatalogSign to True."}));
  EXPECT_EQ(RawPreference("VerifyCatalogSigned"), "True");
  EXPECT_EQ(RawPreference("UseTrustDatabase"), "True");
}

TEST(CheckTrustDatabaseTest, TheFallBackAllowsOneLocationAndExcludedOnesStayRefused) {
  log_testing::LogTestEnvironment env;
  env.Set("UseTrustDatabase", "True");
  env.Set("VerifyTrustOrSign", "Yes");
  StoreLists({"all,*,*,*,*"}, {"bad,*,*,*,/bad*"});
  URLRecordC bad("http://pkgs.example.com/bad/x.osd", nullptr);
  EXPECT_TRUE(CheckTrustDatabase(&bad));  // refused by the lists, allowed for its signature
  EXPECT_EQ(RawPreference("VerifyCatalogSigned"), "True");
  EXPECT_EQ(LogLines().back(), "Set VerifyCatalogSign to True.");
  // Without signatures behind them the lists decide again, in the same process.
  env.Set("VerifyTrustOrSign", "No");
  EXPECT_FALSE(CheckTrustDatabase(&bad));
  EXPECT_EQ(LogLines().back(), "Authorize FAILED URL \"http://pkgs.example.com/bad/x.osd\"");
  URLRecordC good("http://pkgs.example.com/good/x.osd", nullptr);
  EXPECT_TRUE(CheckTrustDatabase(&good));
  EXPECT_EQ(LogLines().back(), "Authorize OK URL \"http://pkgs.example.com/good/x.osd\"");
}

TEST(CheckTrustDatabaseTest, TheLogNeverShowsThePassword) {
  log_testing::LogTestEnvironment env;
  env.Set("UseTrustDatabase", "True");
  StoreLists({"all,http,*,*,*"}, {});
  URLRecordC url("http://alice:s3cr3t@pkgs.example.com/x.osd", nullptr);
  EXPECT_TRUE(CheckTrustDatabase(&url));
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Authorize URL \"http://alice@pkgs.example.com/x.osd\"");
  for (const std::string& line : lines) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

struct PathCaseT {
  const char* url;
  bool allowed;
};

TEST(CheckTrustDatabaseTest, PathsAreMatchedAsTheServerReadsThem) {
  const PathCaseT cases[] = {
      {"http://pkgs.example.com/trusted/x.osd", true},
      {"http://pkgs.example.com/trusted/../x.osd", false},
      {"http://pkgs.example.com/trusted/%2E%2E/x.osd", false},
      {"http://pkgs.example.com/trusted/.%2e/x.osd", false},
      {"http://pkgs.example.com/trusted/sub/../../x.osd", false},
      {"http://pkgs.example.com/trusted/./x.osd", true},
      {"http://pkgs.example.com/other/../trusted/x.osd", true},
      {"http://pkgs.example.com/%74rusted/x.osd", true},
      // Only unreserved characters are decoded: an escaped '/' separates nothing, so this path
      // does not lie below /trusted/.
      {"http://pkgs.example.com/trusted%2F..%2Fx.osd", false},
  };
  for (const PathCaseT& c : cases) {
    SCOPED_TRACE(c.url);
    log_testing::LogTestEnvironment env;
    env.Set("UseTrustDatabase", "True");
    StoreLists({"t,http,*,*,/trusted/*"}, {});
    URLRecordC url(c.url, nullptr);
    EXPECT_EQ(CheckTrustDatabase(&url), c.allowed);
    EXPECT_EQ(LogLines().back(), std::string(c.allowed ? "Authorize OK" : "Authorize FAILED") +
                                     " URL \"" + c.url + "\"");
  }
}

struct RequesterCaseT {
  const char* location;
  bool allowed;
};

TEST(CheckTrustDatabaseTest, ForARequesterWithoutRightsTheListsAloneDecide) {
  const RequesterCaseT cases[] = {
      {"file:///Z:/srv/pkgs", true},
      {"file:///Z:/srv/pkgs/", true},
      {"file:///z:/SRV/pkgs/apps", true},
      {"file:///Z:/home/nobody", false},
      // The text matches the pattern, the folder it names does not.
      {"file:///Z:/srv/pkgs/../../home/nobody", false},
      {"file:///Z:/srv/pkgs/%2e%2E/x", false},
      {"file:///Z:/srv/pkgs/./x", false},
  };
  for (const RequesterCaseT& c : cases) {
    SCOPED_TRACE(c.location);
    log_testing::LogTestEnvironment env;
    // Neither a database switched off nor the signature fall-back lets anything else through.
    env.Set("VerifyTrustOrSign", "Yes");
    StoreLists({"machine,file,*,*,Z:/srv/pkgs*"}, {});
    env_test::UnprovenClientProxyC requester;
    env_test::WorkerRunScope worker(&requester);
    URLRecordC url(c.location, nullptr);
    EXPECT_EQ(CheckTrustDatabase(&url), c.allowed);
    EXPECT_EQ(RawPreference("UseTrustDatabase"), "");
    EXPECT_EQ(RawPreference("VerifyCatalogSigned"), "");
    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string(c.allowed ? "Authorize OK URL" : "Authorize FAILED URL") +
                                " \"" + c.location + "\"");
  }
}

TEST(CheckTrustDatabaseTest, ARequesterWithoutRightsRetrievesOnlyFromTrustedLocations) {
  const RequesterCaseT cases[] = {
      {"file:///Z:/srv/pkgs/hello.krc", true},
      {"Z:\\srv\\pkgs\\hello.osd", true},
      {"file:///Z:/srv/pkgs/lib/hellolib.osd", false},
      {"file:///Z:/home/nobody/hello.krc", false},
      {"Z:\\home\\nobody\\hello.osd", false},
      {"file:///Z:/srv/pkgs/../home/nobody/hello.krc", false},
      {"Z:\\srv\\pkgs\\..\\..\\home\\nobody\\hello.osd", false},
      // A relative path is read from the current folder, which the machine does not trust.
      {"hello.osd", false},
  };
  for (const RequesterCaseT& c : cases) {
    SCOPED_TRACE(c.location);
    log_testing::LogTestEnvironment env;
    // The files of the folder, not those of a folder below it.
    StoreLists({"machine,file,*,*,Z:/srv/pkgs/?*"}, {"below,file,*,*,Z:/srv/pkgs/*/*"});
    {
      env_test::UnprovenClientProxyC requester;
      env_test::WorkerRunScope worker(&requester);
      EXPECT_EQ(MayRetrieveForRequester(c.location), c.allowed);
    }
    // Outside such a run nothing is checked.
    const std::size_t lines = LogLines().size();
    EXPECT_TRUE(MayRetrieveForRequester(c.location));
    EXPECT_EQ(LogLines().size(), lines);
  }
}

// With the network library running, host names are looked up: the location is classified by
// the host's name and then by its dotted address. The machine's hosts file gives 10.9.9.9 the
// reverse name trusted.test, whose own lookup gives another address first, and 10.2.2.2 the
// name good.test both ways.
class TrustByAddressTest : public netlib_testing::RunningLibraryTest {
 protected:
  static void WriteHostsFile(log_testing::LogTestEnvironment* env) {
    const std::string hosts = env->RootPath() + "/hosts";
    std::ofstream(hosts) << "10.1.1.1 trusted.test\n10.9.9.9 trusted.test\n10.2.2.2 good.test\n";
    env->WriteMachineConf("hosts_file = " + hosts + "\n");
  }
};

struct AddressCaseT {
  const char* url;
  std::vector<const char*> trusted;
  std::vector<const char*> excluded;
  bool allowed;
  std::vector<std::string> classified;  // "T", "E" or "N" and the host of each classification
};

TEST_F(TrustByAddressTest, TheAddressConfirmsOrOverturnsTheName) {
  const AddressCaseT cases[] = {
      // Trusted by name, the address in neither list.
      {"http://localhost/x", {"n,http,localhost,*,*"}, {}, true, {"T localhost", "N 127.0.0.1"}},
      // Trusted by name, excluded by address.
      {"http://localhost/x",
       {"n,http,localhost,*,*"},
       {"a,*,127.0.0.1,*,*"},
       false,
       {"T localhost", "E 127.0.0.1"}},
      // Unknown by name, trusted by address.
      {"http://localhost/x", {"a,http,127.0.0.*,*,*"}, {}, true, {"N localhost", "T 127.0.0.1"}},
      // Excluded by name: denied without looking at the address.
      {"http://localhost/x", {"a,*,127.0.0.1,*,*"}, {"n,*,LOCALHOST,*,*"}, false, {"E localhost"}},
      // A dotted host is named by its reverse lookup.
      {"http://127.0.0.1/x", {"n,http,localhost,*,*"}, {}, true, {"T localhost", "N 127.0.0.1"}},
      // In neither list either way.
      {"http://localhost/x", {"n,ftp,*,*,*"}, {}, false, {"N localhost", "N 127.0.0.1"}},
      // A UNC file URL names its host in the path.
      {"file:////localhost/share/pkg",
       {"n,file,localhost,0,/SHARE/*"},
       {},
       true,
       {"T localhost", "N 127.0.0.1"}},
      // A reverse name counts only when its own lookup gives the address back.
      {"http://10.9.9.9/x", {"n,http,trusted.test,*,*"}, {}, false, {"N 10.9.9.9", "N 10.9.9.9"}},
      {"http://10.2.2.2/x", {"n,http,good.test,*,*"}, {}, true, {"T good.test", "N 10.2.2.2"}},
      // A host without an address is classified by its name only.
      {"http://no-such-host.invalid/x",
       {"n,http,no-such-host.invalid,*,*"},
       {},
       true,
       {"T no-such-host.invalid"}},
  };
  for (const AddressCaseT& c : cases) {
    SCOPED_TRACE(c.url);
    log_testing::LogTestEnvironment env;
    WriteHostsFile(&env);
    env.Set("UseTrustDatabase", "True");
    StoreLists(c.trusted, c.excluded);
    URLRecordC url(c.url, nullptr);
    EXPECT_EQ(CheckTrustDatabase(&url), c.allowed);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), c.classified.size() + 2);
    EXPECT_EQ(lines.front(), "Authorize URL \"" + std::string(c.url) + "\"");
    for (std::size_t i = 0; i < c.classified.size(); ++i) {
      const std::string& line = lines[i + 1];
      const char kind = line.find("in trusted locations") != std::string::npos     ? 'T'
                        : line.find("in excluded locations") != std::string::npos  ? 'E'
                        : line.find("in trusted or excluded") != std::string::npos ? 'N'
                                                                                   : '?';
      const std::size_t host_at = line.find("\", \"") + 4;
      const std::string host = line.substr(host_at, line.find('"', host_at) - host_at);
      EXPECT_EQ(std::string(1, kind) + " " + host, c.classified[i]) << line;
    }
    EXPECT_EQ(
        lines.back(),
        std::string(c.allowed ? "Authorize OK URL \"" : "Authorize FAILED URL \"") + c.url + "\"");
  }
}

// The logon answers NTLM and Negotiate only for servers whose root the trusted locations trust,
// for http or https, whatever UseTrustDatabase says.
TEST(IsTrustedForLogonTest, OnlyServersTheListsTrustGetTheLogon) {
  struct Case {
    std::vector<const char*> trusted;
    std::vector<const char*> excluded;
    const char* host;
    std::uint16_t port;
    bool trusted_for_logon;
  };
  const Case cases[] = {
      {{"intranet,http,intranet.example,80,*"}, {}, "intranet.example", 80, true},
      {{"intranet,http,intranet.example,80,*"}, {}, "intranet.example", 8080, false},
      {{"intranet,http,intranet.example,80,*"}, {}, "other.example", 80, false},
      {{"secure,https,*.example,*,*"}, {}, "intranet.example", 8443, true},
      {{"all,*,*,*,*"}, {"out,*,evil.example,*,*"}, "evil.example", 80, false},
      // A folder of the server is not the server.
      {{"pkgs,http,intranet.example,80,/pkgs*"}, {}, "intranet.example", 80, false},
      {{"ftp,ftp,*,*,*"}, {}, "intranet.example", 21, false},
      {{}, {}, "intranet.example", 80, false},
      // A host that would change the URL is nobody's server.
      {{"all,*,*,*,*"}, {}, "", 80, false},
      {{"all,*,*,*,*"}, {}, "a.example/x", 80, false},
      {{"all,*,*,*,*"}, {}, "user@a.example", 80, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    log_testing::LogTestEnvironment env;
    env.Set("UseTrustDatabase", "False");
    StoreLists(c.trusted, c.excluded);
    EXPECT_EQ(IsTrustedForLogon(AuthScopeC("NTLM", c.host, c.port, kScopeServer)),
              c.trusted_for_logon);
  }
}

// While the agent runs the network library, the integrated authorisers ask the trust lists
// before they answer a server with the logon; after the last stop nobody is trusted.
TEST(IsTrustedForLogonTest, TheAgentsLibraryGivesTheIntegratedAuthorisersTheCheck) {
  log_testing::LogTestEnvironment env;
  netlib_testing::ShiftedNetClockC clock;
  StoreLists({"proxyless,http,127.0.0.1,8080,*"}, {});
  const AuthScopeC trusted("NTLM", "127.0.0.1", 8080, kScopeServer);
  const AuthScopeC untrusted("NTLM", "127.0.0.1", 8081, kScopeServer);
  const auto first_leg = [](const AuthScopeC& scope, std::uint32_t* error) {
    NTLMAuthoriserC authoriser(nullptr);
    return authoriser.GetCredential(kCredNtlm, scope, error, nullptr);
  };
  ASSERT_TRUE(StartNetworkLibrary());
  std::uint32_t error = 1;
  std::unique_ptr<CredentialC> token = first_leg(trusted, &error);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(token->GetAuthorization()->rfind("NTLM TlRMTVNTUAAB", 0), 0u);
  EXPECT_EQ(first_leg(untrusted, &error), nullptr);
  EXPECT_EQ(error, static_cast<std::uint32_t>(plat::SEC_E_NO_CREDENTIALS));
  // An authoriser's own check stands before the library's.
  NTLMAuthoriserC own(nullptr);
  own.SetTrustedServerCheck([](const AuthScopeC&) { return false; });
  EXPECT_EQ(own.GetCredential(kCredNtlm, trusted, &error, nullptr), nullptr);
  StopNetworkLibrary();
  EXPECT_EQ(first_leg(trusted, &error), nullptr);
  EXPECT_EQ(error, static_cast<std::uint32_t>(plat::SEC_E_NO_CREDENTIALS));
  ReleaseLogManager(true);
}

}  // namespace
