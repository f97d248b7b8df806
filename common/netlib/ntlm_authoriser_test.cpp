// The integrated authorisers driven on real connections: NTLMAuthoriserC against a Python HTTP
// stub that accepts through gss-ntlmssp (python3-gssapi) with its own user file, and the share
// authoriser with a client proxy. Each exchange runs its legs on the connection table's
// kept-alive connection, the way the URL retrieval does.
#include "common/netlib/ntlm_authoriser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/netlib/credentials.h"
#include "common/netlib/file_stream.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/http_method.h"
#include "common/netlib/net_library.h"
#include "common/netlib/ntlm_share.h"
#include "common/netlib/persist.h"
#include "common/netlib/sspi_client.h"
#include "common/netlib/testing/auth_peers.h"
#include "common/netlib/testing/http_get.h"
#include "common/netlib/testing/peers.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "platform/pipe.h"
#include "platform/security.h"
#include "platform/testing/loopback_peer.h"
#include "platform/testing/temp_root.h"

namespace {

using netlib_testing::AuthGetTest;
using netlib_testing::PromptingAuthoriserC;
using plat::testing::LoopbackPeerC;

// The stub's lines: connection|Authorization scheme and message type|status|user.
std::vector<std::vector<std::string>> StubLog(const LoopbackPeerC* stub) {
  return netlib_testing::LogLines(stub, "requests.log");
}

class NtlmAuthoriserTest : public AuthGetTest {
 protected:
  void SetUp() override {
    AuthGetTest::SetUp();
    stub_ = LoopbackPeerC::Shared(netlib_testing::NtlmStubPeer());
    ASSERT_NE(nullptr, stub_);
    url_ = "http://127.0.0.1:" + std::to_string(stub_->port()) + "/who";
    users_ = root_.path() + "/ntlm-users";
    std::ofstream(users_) << "LAB:root:RootPw\nLAB:nobody:WrongPw\n";
    root_.WriteMachineConf("ntlm_user_file = " + users_ + "\n");
  }

  // The exchange until the server answers other than with a challenge: the answers' statuses.
  std::vector<std::uint32_t> Exchange(NTLMAuthoriserC* authoriser, std::string* body) {
    return Run(authoriser, kCredNtlm, kCredNtlmChallenge, url_, body);
  }

  LoopbackPeerC* stub_ = nullptr;
  std::string url_;
  std::string users_;
};

TEST_F(NtlmAuthoriserTest, TheLogonAnswersATrustedServerWithBothLegsOnOneConnection) {
  NTLMAuthoriserC authoriser(nullptr);
  authoriser.SetTrustedServerCheck(TrustOnly(stub_->port()));
  const std::size_t before = StubLog(stub_).size();
  std::string body;
  EXPECT_EQ((std::vector<std::uint32_t>{401, 401, 200}), Exchange(&authoriser, &body));
  EXPECT_EQ("LAB\\root", body);
  const auto log = StubLog(stub_);
  ASSERT_EQ(before + 3, log.size());
  EXPECT_EQ("none", log[before][1]);
  EXPECT_EQ("NTLM1", log[before + 1][1]);
  EXPECT_EQ("NTLM3", log[before + 2][1]);
  EXPECT_EQ(log[before + 1][0], log[before + 2][0]) << "the two legs on one connection";
}

TEST_F(NtlmAuthoriserTest, AnUntrustedServerGetsNoTokenFromTheLogon) {
  struct {
    bool trusted;
    bool prompter;
    std::vector<std::uint32_t> statuses;
    const char* body;
  } const cases[] = {
      {true, false, {401, 401, 200}, "LAB\\root"},
      {false, false, {401}, ""},
      // The prompted user and password, not the logon.
      {false, true, {401, 401, 200}, "LAB\\alice"},
  };
  for (const auto& each : cases) {
    PromptingAuthoriserC prompter(PromptingAuthoriserC::AnswersT{{"LAB\\alice", "Secret1"}});
    NTLMAuthoriserC authoriser(each.prompter ? &prompter : nullptr);
    authoriser.SetTrustedServerCheck(TrustOnly(each.trusted ? stub_->port() : 1));
    const std::size_t before = StubLog(stub_).size();
    std::string body;
    EXPECT_EQ(each.statuses, Exchange(&authoriser, &body)) << each.trusted << each.prompter;
    EXPECT_EQ(each.body, body);
    const auto log = StubLog(stub_);
    for (std::size_t i = before; i < log.size(); ++i) {
      if (!each.trusted && !each.prompter) {
        EXPECT_EQ("none", log[i][1]);
      }
    }
    EXPECT_EQ(each.prompter && !each.trusted ? 1 : 0, prompter.calls);
  }
}

TEST_F(NtlmAuthoriserTest, AProxyIsAnsweredWithTheLogonWithoutACheck) {
  NTLMAuthoriserC authoriser(nullptr);
  std::uint32_t error = 1;
  AuthScopeC scope("NTLM", "127.0.0.1", 3128, kScopeProxy);
  std::unique_ptr<CredentialC> first = authoriser.GetCredential(kCredNtlm, scope, &error, nullptr);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0u, error);
  EXPECT_EQ(0u, first->GetAuthorization()->rfind("NTLM TlRMTVNTUAAB", 0));
  AuthScopeC server("NTLM", "127.0.0.1", 3128, kScopeServer);
  EXPECT_EQ(nullptr, authoriser.GetCredential(kCredNtlm, server, &error, nullptr));
  EXPECT_EQ(static_cast<std::uint32_t>(plat::SEC_E_NO_CREDENTIALS), error);
}

TEST_F(NtlmAuthoriserTest, ARefusalPromptsAndTheNameIsSplitAtTheBackslash) {
  // nobody's line in the user file has a wrong password: the server refuses it, and the next
  // first leg (with the refused credential as previous) takes the prompted identity.
  SetComputerNtDomain("LAB");
  struct {
    const char* name;
    const char* body;
  } const cases[] = {
      {"LAB\\alice", "LAB\\alice"}, {"alice", "LAB\\alice"},  // the domain from ComputerNTDomain
  };
  for (const auto& each : cases) {
    PromptingAuthoriserC prompter(PromptingAuthoriserC::AnswersT{{each.name, "Secret1"}});
    NTLMAuthoriserC authoriser(&prompter);
    authoriser.SetTrustedServerCheck(TrustOnly(stub_->port()));
    plat::ThreadTokenOverride as_nobody(65534);
    std::string body;
    EXPECT_EQ((std::vector<std::uint32_t>{401, 401, 401, 401, 200}), Exchange(&authoriser, &body))
        << each.name;
    EXPECT_EQ(each.body, body);
    EXPECT_EQ(1, prompter.calls);
  }
}

TEST_F(NtlmAuthoriserTest, TheHeaderNamesNtlmWhateverTheRealmSays) {
  NTLMAuthoriserC authoriser(nullptr);
  for (const char* realm : {"", "Negotiate", "Basic realm=x", "NTLM"}) {
    std::uint32_t error = 1;
    AuthScopeC scope(realm, "127.0.0.1", 3128, kScopeProxy);
    std::unique_ptr<CredentialC> first =
        authoriser.GetCredential(kCredNtlm, scope, &error, nullptr);
    ASSERT_NE(nullptr, first) << realm;
    EXPECT_EQ(0u, first->GetAuthorization()->rfind("NTLM TlRMTVNTUAAB", 0)) << realm;
    EXPECT_EQ(scope.GetHost(), first->GetScope()->GetHost());
  }
}

TEST_F(NtlmAuthoriserTest, ACancelledPromptEndsTheExchange) {
  PromptingAuthoriserC prompter(PromptingAuthoriserC::AnswersT{});
  NTLMAuthoriserC authoriser(&prompter);
  std::uint32_t error = 0;
  AuthScopeC scope("NTLM", "127.0.0.1", 80, kScopeServer);
  auto previous = std::make_unique<BasicCredentialC>("x", "y");
  EXPECT_EQ(nullptr, authoriser.GetCredential(kCredNtlm, scope, &error, std::move(previous)));
  EXPECT_EQ(PromptingAuthoriserC::kCancelled, error);
  EXPECT_EQ(1, prompter.calls);
}

TEST_F(NtlmAuthoriserTest, KindsAndLegsOutOfTurnAreRefused) {
  NTLMAuthoriserC authoriser(nullptr);
  AuthScopeC scope("NTLM TlRMTVNTUAACAAAA", "127.0.0.1", 80, kScopeProxy);
  struct {
    std::uint32_t kind;
    bool previous;
    std::uint32_t error;
  } const cases[] = {
      {kCredBasic, true, kAuthKindNotHandled},
      {kCredNegotiate, false, kAuthKindNotHandled},
      {kCredNtlmChallenge, false, kAuthKindNotHandled},
      // A challenge leg without a first leg has no context to continue.
      {kCredNtlmChallenge, true, kAuthNtlmStepFailed},
  };
  for (const auto& each : cases) {
    std::uint32_t error = 0;
    auto previous = each.previous ? std::make_unique<BasicCredentialC>("x", "y")
                                  : std::unique_ptr<BasicCredentialC>();
    EXPECT_EQ(nullptr, authoriser.GetCredential(each.kind, scope, &error, std::move(previous)));
    EXPECT_EQ(each.error, error) << each.kind;
  }
  EXPECT_TRUE(authoriser.HandlesType(kCredNtlm));
  EXPECT_TRUE(authoriser.HandlesType(kCredNtlmChallenge));
  EXPECT_FALSE(authoriser.HandlesType(kCredNegotiate));
  // "NTLM" without a token names the first leg.
  EXPECT_EQ(kCredNtlm, CredentialTypeOf("NTLM"));
}

TEST(NtlmShareTest, TheCredentialImpersonatesTheRequesterAndReverts) {
  NTLMShareAuthoriserC authoriser;
  std::uint32_t error = 1;
  AuthScopeC scope("", "server", 445, kScopeServer);
  EXPECT_EQ(nullptr, authoriser.GetCredential(kCredNtlm, scope, &error, nullptr));
  EXPECT_EQ(kAuthKindNotHandled, error);
  std::unique_ptr<CredentialC> credential =
      authoriser.GetCredential(kCredNtlmShare, scope, &error, nullptr);
  ASSERT_NE(nullptr, credential);
  EXPECT_EQ(kCredNtlmShare, credential->GetType());
  EXPECT_FALSE(credential->GetAuthorization().has_value());
  // Without a requester there is nobody to act as.
  EXPECT_FALSE(credential->BeginAccess());
  EXPECT_FALSE(credential->EndAccess());

  env_test::FakeClientProxyC proxy;
  proxy.SetRequesterUser(65534);
  const plat::UserId before = plat::CurrentTokenUid();
  {
    env_test::WorkerRunScope worker_run(&proxy);
    EXPECT_TRUE(credential->BeginAccess());
    EXPECT_EQ(65534u, plat::CurrentTokenUid());
    EXPECT_TRUE(credential->EndAccess());
    EXPECT_EQ(before, plat::CurrentTokenUid());
  }
  EXPECT_EQ((std::vector<std::string>{"impersonate", "revert"}), proxy.Calls());
}

// With the share authoriser in the options, a file stream opens its file as the requester: in a
// worker run for nobody, a file only root may read stays closed (access denied, not opened with
// the service's rights) while a file anyone may read opens; without a requester to act as,
// neither opens.
TEST(NtlmShareTest, AFileStreamOpensItsFileAsTheRequester) {
  plat::testing::TempMachineRoot root;
  const std::string folder = root.path() + "/drive_c/share";
  std::filesystem::create_directories(folder);
  for (std::string at = folder; at.size() >= root.path().size();
       at = std::filesystem::path(at).parent_path().string()) {
    std::filesystem::permissions(at, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec);
  }
  std::ofstream(folder + "/private.bin") << "root only";
  std::filesystem::permissions(folder + "/private.bin", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
  std::ofstream(folder + "/public.bin") << "anyone";
  std::filesystem::permissions(folder + "/public.bin", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::others_read);
  RequestOptionsC options;
  options.authorisers.Insert(new NTLMShareAuthoriserC(), nullptr, true);
  const auto open_error = [&options](const char* path) {
    InputFileC file(path, &options, nullptr);
    return file.GetError();
  };
  EXPECT_EQ(0x80070005u, open_error("C:\\share\\private.bin"));
  EXPECT_EQ(0x80070005u, open_error("C:\\share\\public.bin"));

  env_test::FakeClientProxyC proxy;
  proxy.SetRequesterUser(65534);
  const plat::UserId service = plat::CurrentTokenUid();
  {
    env_test::WorkerRunScope worker_run(&proxy);
    EXPECT_EQ(0x80070005u, open_error("C:\\share\\private.bin"));
    EXPECT_EQ(0u, open_error("C:\\share\\public.bin"));
    EXPECT_EQ(service, plat::CurrentTokenUid());  // reverted after each open
  }
}

// A requester whose impersonation fails, with the error its pipe gave or with none. The base
// only logs the call: it has no user to act as.
class RefusingClientProxyC : public env_test::FakeClientProxyC {
 public:
  explicit RefusingClientProxyC(plat::DWORD error) : error_(error) {}
  bool ImpersonateClient() override {
    FakeClientProxyC::ImpersonateClient();
    plat::SetLastError(error_);
    return false;
  }

 private:
  plat::DWORD error_;
};

// When the share credential cannot act as the requester, the file stream stays closed with the
// error that the impersonation gave (access denied when it gave none), even for a file that the
// service itself may read: it never opens the file with the service's own rights.
TEST(NtlmShareTest, AFileStreamWhoseRequesterCannotBeActedAsStaysClosed) {
  plat::testing::TempMachineRoot root;
  const std::string folder = root.path() + "/drive_c/share";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/public.bin") << "anyone";
  std::filesystem::permissions(folder + "/public.bin", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::others_read);
  struct {
    const char* what;
    plat::DWORD error;  // what the failed impersonation left as the last error
    std::uint32_t expected;
  } const cases[] = {
      {"pipe not connected", plat::ERROR_PIPE_NOT_CONNECTED, 0x800700E9u},
      {"no error given", plat::ERROR_SUCCESS, 0x80070005u},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    RequestOptionsC options;
    options.authorisers.Insert(new NTLMShareAuthoriserC(), nullptr, true);
    RefusingClientProxyC proxy(each.error);
    const plat::UserId service = plat::CurrentTokenUid();
    {
      env_test::WorkerRunScope worker_run(&proxy);
      for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "for writing" : "for reading");
        plat::SetLastError(plat::ERROR_SUCCESS);
        std::unique_ptr<FileC> file;
        if (write) {
          file = std::make_unique<FileC>("C:\\share\\written.bin", 0x180, true, &options, nullptr);
        } else {
          file = std::make_unique<InputFileC>("C:\\share\\public.bin", &options, nullptr);
        }
        EXPECT_FALSE(file->IsOpen());
        EXPECT_EQ(each.expected, file->GetError());
        EXPECT_EQ(service, plat::CurrentTokenUid());
      }
    }
    // Nothing was begun, so nothing was ended, and nothing was made with the service's rights.
    EXPECT_EQ((std::vector<std::string>{"impersonate", "impersonate"}), proxy.Calls());
    EXPECT_FALSE(std::filesystem::exists(folder + "/written.bin"));
  }
}

}  // namespace
