#include "agent/download/client/krk_authoriser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/server_keys_test_util.h"
#include "agent/download/credentials/saved_credentials.h"
#include "agent/download/credentials/sec_key_generators.h"
#include "agent/download/credentials/sec_password.h"
#include "agent/ui/quiet_manager.h"
#include "agent/ui/string_manager.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/netlib/net_library.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"

namespace krk_authoriser_test {
namespace {

using Lines = std::vector<std::string>;

// The stored form of a server password, as an administrator's tool writes it.
std::string StoredServerPassword(const char* password) {
  sec_PwdEncryptionC encryption(new sec_FunctionKeyGenC(&GetServerPasswordPassphrase), kSecAes128);
  const sec_ByteBufferC stored = encryption.EncryptPassword(sec_ByteBufferC::FromText(password));
  EXPECT_FALSE(stored.IsNone());
  return stored.ToText();
}

// An authentication request that answers from a script and records what it is asked.
class ScriptedAuthRequestC : public ngi_AuthRequestInteractionI {
 public:
  struct AnswerT {
    bool answered;
    std::string user;
    std::string password;
  };
  struct AskedT {
    std::string title;   // the server key
    std::string prompt;  // the text shown
    std::string label;
    std::uint32_t user_size;
    std::uint32_t password_size;
  };

  std::int32_t GetInterfaceId() const override { return InteractionIdAuthRequest; }
  bool AskCredentials(char*, std::uint32_t, char*, std::uint32_t, const ngi_OutputStringI*,
                      const ngi_OutputStringI*) override {
    ADD_FAILURE() << "the authoriser asks with a save check box";
    return false;
  }
  bool AskCredentialsEx(char* user, std::uint32_t user_size, char* password,
                        std::uint32_t password_size, std::uint8_t* remember,
                        const ngi_OutputStringI* remember_caption,
                        const ngi_OutputStringI* resource,
                        const ngi_OutputStringI* title) override {
    EXPECT_NE(remember, nullptr);
    if (remember != nullptr) {
      EXPECT_EQ(*remember, 0);
    }
    asked.push_back({resource->GetText(), title->GetText(), remember_caption->GetText(), user_size,
                     password_size});
    events.push_back("ask " + std::string(resource->GetText()));
    if (answers.empty()) return false;
    const AnswerT answer = answers.front();
    answers.pop_front();
    if (!answer.answered) return false;
    // The whole buffer may be filled: the authoriser does not rely on a terminator.
    std::memset(user, 0, user_size);
    std::memcpy(user, answer.user.data(), std::min<std::size_t>(answer.user.size(), user_size));
    std::memset(password, 0, password_size);
    std::memcpy(password, answer.password.data(),
                std::min<std::size_t>(answer.password.size(), password_size));
    return true;
  }
  void RewindSavedCredentials() override { events.push_back("rewind"); }
  void ForgetSavedCredentials(const ngi_OutputStringI* resource) override {
    events.push_back("forget " + std::string(resource->GetText()));
  }

  std::deque<AnswerT> answers;
  std::vector<AskedT> asked;
  Lines events;
};

std::string BasicUser(const std::unique_ptr<CredentialC>& credential) {
  auto* basic = dynamic_cast<BasicCredentialC*>(credential.get());
  return basic != nullptr ? basic->GetUser() + ":" + basic->GetPassword() : "<none>";
}

class KrkAuthoriserTest : public server_keys_testing::ServerKeysTest {
 protected:
  void SetLevel(const char* level) {
    EnvPreferencesC(GetCurrentContext()->GetEnvironment())
        .SetValueByName(FromAscii("UserInteractionLevel"), FromAscii(level));
  }
  void TearDown() override {
    SetEventLoopDone(false);
    ServerKeysTest::TearDown();
  }

  ScriptedAuthRequestC interaction_;
  ngi_StringManagerC strings_;
};

TEST_F(KrkAuthoriserTest, TheListIsFilledFromTheDownloadServersWithTheirPasswordsDecrypted) {
  PlaceDownloadServer("Files", {{"Protocol", "ftp"},
                                {"Host", "files.example"},
                                {"User", "anna"},
                                {"Password", ""},
                                {"Priority", "10"}});
  PlaceDownloadServer("Web", {{"Protocol", "http"},
                              {"Host", "web.example"},
                              {"Port", "8080"},
                              {"User", "bob"},
                              {"Password", StoredServerPassword("s3cr\xc3\xa9t")},
                              {"Priority", "20"}});
  PlaceDownloadServer("Secure", {{"Protocol", "https"},
                                 {"Host", "secure.example"},
                                 {"User", "carl"},
                                 {"Password", StoredServerPassword("pw")},
                                 {"Priority", "30"}});
  // A password that does not decrypt is sent empty.
  PlaceDownloadServer("Broken", {{"Protocol", "http"},
                                 {"Host", "broken.example"},
                                 {"User", "eve"},
                                 {"Password", "!A1AAAA"},
                                 {"Priority", "40"}});
  // No user, or a scheme without a default port: nothing.
  PlaceDownloadServer("Anonymous",
                      {{"Protocol", "http"}, {"Host", "a.example"}, {"Priority", "1"}});
  PlaceDownloadServer(
      "Share",
      {{"Protocol", "file"}, {"Directory", "\\\\srv\\share"}, {"User", "dora"}, {"Priority", "2"}});
  const krkAuthoriserC authoriser(&interaction_, &strings_);
  EXPECT_EQ(krkAuthoriserC::DescribeKnownCredentials(),
            (Lines{"*|files.example|21|2|anna|", "*|web.example|8080|0|bob|s3cr\xe9t",
                   "*|secure.example|443|0|carl|pw", "*|broken.example|80|0|eve|"}));
  // Later authorisers share the list and fill nothing more.
  const krkAuthoriserC second(&interaction_, nullptr);
  EXPECT_EQ(krkAuthoriserC::DescribeKnownCredentials().size(), 4u);
}

TEST_F(KrkAuthoriserTest, TheTitleCarriesTheQuotedRealmOfABasicChallenge) {
  struct Case {
    const char* realm;
    const char* title;
  };
  const Case cases[] = {
      {"Basic realm=\"Packages\"", "Packages @ h.example:80"},
      {" \tbasic  REALM = \"a b\", charset=\"UTF-8\"", "a b @ h.example:80"},
      {"Basic\trealm=\t\"open", "open @ h.example:80"},
      {"Basic realm=\"\"", " @ h.example:80"},
      {"Basic realm=Packages", "h.example:80"},
      {"Basicrealm=\"x\"", "h.example:80"},
      {"Basic realmx=\"x\"", "h.example:80"},
      {"Digest realm=\"x\"", "h.example:80"},
      {"Basic", "h.example:80"},
      {"*", "h.example:80"},
      {"", "h.example:80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(krkAuthoriserC::TitleOf(AuthScopeC(c.realm, "h.example", 80, kScopeServer)), c.title)
        << c.realm;
  }
  EXPECT_EQ(krkAuthoriserC::TitleOf(AuthScopeC("FTP", "f.example", 2121, kScopeFtpAsked)),
            "f.example:2121");
}

TEST_F(KrkAuthoriserTest, AStoredCredentialAnswersThenARefusedOneIsRemovedAndTheUserAsked) {
  PlaceDownloadServer("Web", {{"Protocol", "http"},
                              {"Host", "web.example"},
                              {"User", "bob"},
                              {"Password", StoredServerPassword("wrong")}});
  krkAuthoriserC authoriser(&interaction_, &strings_);
  const AuthScopeC scope("Basic realm=\"R\"", "web.example", 80, kScopeServer);
  std::uint32_t error = 0;
  std::unique_ptr<CredentialC> first = authoriser.GetCredential(kCredBasic, scope, &error, nullptr);
  EXPECT_EQ(BasicUser(first), "bob:wrong");
  EXPECT_EQ(interaction_.events, (Lines{"rewind"}));

  // Refused: the server's credential goes, without touching the credentials the user saved.
  interaction_.answers.push_back({true, "bob", "right"});
  std::unique_ptr<CredentialC> second =
      authoriser.GetCredential(kCredBasic, scope, &error, std::move(first));
  EXPECT_EQ(BasicUser(second), "bob:right");
  EXPECT_EQ(interaction_.events, (Lines{"rewind", "ask R @ web.example:80"}));
  ASSERT_EQ(interaction_.asked.size(), 1u);
  EXPECT_EQ(interaction_.asked[0].prompt,
            "The authentication details you supplied\nare incorrect. Please try again.");
  EXPECT_EQ(interaction_.asked[0].label, "S&ave this password in your password list");
  EXPECT_EQ(interaction_.asked[0].user_size, kAuthPromptLength + 1);
  EXPECT_EQ(interaction_.asked[0].password_size, kAuthPromptLength + 1);
  EXPECT_EQ(krkAuthoriserC::DescribeKnownCredentials(),
            (Lines{"Basic realm=\"R\"|web.example|80|0|bob|right"}));

  // The answer, refused too, goes with its saved copy; nobody answers the next prompt.
  std::unique_ptr<CredentialC> third =
      authoriser.GetCredential(kCredBasic, scope, &error, std::move(second));
  EXPECT_EQ(third, nullptr);
  EXPECT_EQ(error, kAuthNoCredential);
  EXPECT_EQ(interaction_.events, (Lines{"rewind", "ask R @ web.example:80",
                                        "forget R @ web.example:80", "ask R @ web.example:80"}));
  EXPECT_EQ(interaction_.asked[1].prompt,
            "The authentication details you supplied\nare incorrect. Please try again.");
  EXPECT_TRUE(krkAuthoriserC::DescribeKnownCredentials().empty());
  EXPECT_FALSE(IsEventLoopDone());
}

TEST_F(KrkAuthoriserTest, WithoutAStoredCredentialTheUserIsAskedAndTheAnswerKept) {
  krkAuthoriserC authoriser(&interaction_, &strings_);
  const AuthScopeC scope("Basic realm=\"R\"", "web.example", 80, kScopeServer);
  interaction_.answers.push_back({true, "ann", "pw"});
  std::uint32_t error = 0;
  EXPECT_EQ(BasicUser(authoriser.GetCredential(kCredBasic, scope, &error, nullptr)), "ann:pw");
  EXPECT_EQ(interaction_.events, (Lines{"rewind", "ask R @ web.example:80"}));
  EXPECT_EQ(interaction_.asked[0].prompt, "Please enter your authentication details.");
  // The next request of the realm is answered from the list; another realm is asked for.
  EXPECT_EQ(BasicUser(authoriser.GetCredential(kCredBasic, scope, &error, nullptr)), "ann:pw");
  const AuthScopeC other("Basic realm=\"Other\"", "web.example", 80, kScopeServer);
  EXPECT_EQ(authoriser.GetCredential(kCredBasic, other, nullptr, nullptr), nullptr);
  EXPECT_EQ(interaction_.asked.size(), 2u);
  // A proxy of the same host and port is another scope.
  const AuthScopeC proxy("Basic realm=\"R\"", "web.example", 80, kScopeProxy);
  EXPECT_EQ(authoriser.GetCredential(kCredBasic, proxy, &error, nullptr), nullptr);
  EXPECT_EQ(interaction_.asked.size(), 3u);
}

TEST_F(KrkAuthoriserTest, OnlyBasicIsHandledAndOtherKindsLeaveEverythingAlone) {
  krkAuthoriserC authoriser(&interaction_, &strings_);
  for (std::uint32_t kind = 0; kind < kCredTypeCount; ++kind) {
    EXPECT_EQ(authoriser.HandlesType(kind), kind == kCredBasic) << kind;
  }
  authoriser.AddUrlCredential(URLRecordC("http://u:p@web.example/", nullptr));
  const AuthScopeC scope("NTLM", "web.example", 80, kScopeServer);
  std::uint32_t error = 7;
  for (int kind : {kCredNone, kCredNtlm, kCredNegotiate, kCredDigest, 99}) {
    EXPECT_EQ(authoriser.GetCredential(static_cast<std::uint32_t>(kind), scope, &error, nullptr),
              nullptr);
  }
  EXPECT_EQ(error, 7u);
  EXPECT_TRUE(interaction_.events.empty());
  EXPECT_EQ(krkAuthoriserC::DescribeKnownCredentials(), (Lines{"*|web.example|80|0|u|p"}));
}

// An interaction that answers without filling the buffers (the base of the interactions) or
// keeps giving the refused credential ends the rounds instead of repeating them for ever.
TEST_F(KrkAuthoriserTest, TheRefusedCredentialGivenAgainCountsAsNoAnswer) {
  krkAuthoriserC authoriser(&interaction_, &strings_);
  const AuthScopeC scope("Basic realm=\"R\"", "h.example", 80, kScopeServer);
  for (int round = 0; round < 3; ++round) interaction_.answers.push_back({true, "", ""});
  std::uint32_t error = 0;
  std::unique_ptr<CredentialC> first = authoriser.GetCredential(kCredBasic, scope, &error, nullptr);
  EXPECT_EQ(BasicUser(first), ":");
  EXPECT_EQ(authoriser.GetCredential(kCredBasic, scope, &error, std::move(first)), nullptr);
  EXPECT_EQ(error, kAuthNoCredential);
  EXPECT_EQ(interaction_.asked.size(), 2u);
  EXPECT_TRUE(krkAuthoriserC::DescribeKnownCredentials().empty());
  // Another answer after a refusal is taken.
  interaction_.answers.clear();
  interaction_.answers.push_back({true, "u", "p"});
  interaction_.answers.push_back({true, "u", "q"});
  std::unique_ptr<CredentialC> second =
      authoriser.GetCredential(kCredBasic, scope, &error, nullptr);
  EXPECT_EQ(BasicUser(authoriser.GetCredential(kCredBasic, scope, &error, std::move(second))),
            "u:q");
}

TEST_F(KrkAuthoriserTest, AnswersAreCutAt128Characters) {
  krkAuthoriserC authoriser(&interaction_, &strings_);
  const std::string long_user(200, 'u');
  const std::string long_password(129, 'p');
  interaction_.answers.push_back({true, long_user, long_password});
  std::unique_ptr<CredentialC> answer = authoriser.GetCredential(
      kCredBasic, AuthScopeC("", "h.example", 80, kScopeServer), nullptr, nullptr);
  EXPECT_EQ(BasicUser(answer), std::string(128, 'u') + ":" + std::string(128, 'p'));
}

TEST_F(KrkAuthoriserTest, ARefusedPromptFailsAndStopsTheLoopOnlyAtTheLevelFull) {
  struct Case {
    const char* level;
    std::uint32_t error;
    bool stopped;
  };
  const Case cases[] = {{"Full", kAuthUserCancelled, true},
                        {"full", kAuthNoCredential, false},
                        {"Quiet", kAuthNoCredential, false},
                        {"Auto", kAuthNoCredential, false},
                        {"", kAuthNoCredential, false}};
  krkAuthoriserC authoriser(&interaction_, &strings_);
  const AuthScopeC scope("", "h.example", 80, kScopeServer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SetLevel(c.level);
    SetEventLoopDone(false);
    interaction_.answers.push_back({false, "", ""});
    std::uint32_t error = 0;
    EXPECT_EQ(authoriser.GetCredential(kCredBasic, scope, &error, nullptr), nullptr);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(IsEventLoopDone(), c.stopped);
  }
  // Without an error pointer nothing is set and the loop goes on.
  SetLevel("Full");
  SetEventLoopDone(false);
  EXPECT_EQ(authoriser.GetCredential(kCredBasic, scope, nullptr, nullptr), nullptr);
  EXPECT_FALSE(IsEventLoopDone());
  // Without an interaction nobody is asked.
  SetLevel("Quiet");
  krkAuthoriserC unattended(nullptr, nullptr);
  std::uint32_t error = 0;
  EXPECT_EQ(unattended.GetCredential(kCredBasic, scope, &error, nullptr), nullptr);
  EXPECT_EQ(error, kAuthNoCredential);
}

TEST_F(KrkAuthoriserTest, TheFtpLayersOwnLoginGoesOutFirstAndIsNotRepeatedOnceRefused) {
  krkAuthoriserC authoriser(&interaction_, &strings_);
  const AuthScopeC asked("FTP", "f.example", 21, kScopeFtpAsked);
  auto anonymous = std::make_unique<BasicCredentialC>("anonymous", "guest@");
  const AuthScopeC own("FTP", "f.example", 21, kScopeFtpDefault);
  anonymous->SetScope(&own);
  std::uint32_t error = 0;
  std::unique_ptr<CredentialC> first =
      authoriser.GetCredential(kCredBasic, asked, &error, std::move(anonymous));
  ASSERT_EQ(BasicUser(first), "anonymous:guest@");
  EXPECT_EQ(first->GetScope()->GetKind(), kScopeFtpAsked);
  EXPECT_TRUE(interaction_.asked.empty());
  // Refused: the user is asked rather than the same login sent again.
  interaction_.answers.push_back({true, "ftpuser", "ftppw"});
  std::unique_ptr<CredentialC> second =
      authoriser.GetCredential(kCredBasic, asked, &error, std::move(first));
  EXPECT_EQ(BasicUser(second), "ftpuser:ftppw");
  EXPECT_EQ(interaction_.events, (Lines{"rewind", "ask f.example:21"}));
  // The FTP layer's login of another server is not taken for this one.
  auto elsewhere = std::make_unique<BasicCredentialC>("anonymous", "guest@");
  const AuthScopeC other("FTP", "g.example", 21, kScopeFtpDefault);
  elsewhere->SetScope(&other);
  EXPECT_EQ(authoriser.GetCredential(kCredBasic, AuthScopeC("FTP", "h.example", 21, kScopeFtpAsked),
                                     &error, std::move(elsewhere)),
            nullptr);
}

TEST_F(KrkAuthoriserTest, AStoredFtpServerCredentialAnswersTheLogin) {
  PlaceDownloadServer("Files", {{"Protocol", "ftp"},
                                {"Host", "f.example"},
                                {"User", "anna"},
                                {"Password", StoredServerPassword("pw")}});
  krkAuthoriserC authoriser(&interaction_, &strings_);
  auto anonymous = std::make_unique<BasicCredentialC>("anonymous", "guest@");
  const AuthScopeC own("FTP", "f.example", 21, kScopeFtpDefault);
  anonymous->SetScope(&own);
  EXPECT_EQ(BasicUser(authoriser.GetCredential(kCredBasic,
                                               AuthScopeC("FTP", "f.example", 21, kScopeFtpAsked),
                                               nullptr, std::move(anonymous))),
            "anna:pw");
}

TEST_F(KrkAuthoriserTest, OnlyHttpUrlsWithUserAndPasswordAddACredential) {
  krkAuthoriserC authoriser(&interaction_, &strings_);
  const char* const urls[] = {"http://ann:pw@web.example/a.osd",
                              "https://bob:pw2@secure.example:8443/b",
                              "http://carl@web.example/c",
                              "ftp://dora:pw@files.example/d",
                              "file:///Z:/tmp/e",
                              "http://web.example/f",
                              "HTTP://Eve:@Web.Example:81/g"};
  // Each URL twice, as every retrieval of it hands it over.
  for (int round = 0; round < 2; ++round) {
    for (const char* url : urls) authoriser.AddUrlCredential(URLRecordC(url, nullptr));
  }
  EXPECT_EQ(krkAuthoriserC::DescribeKnownCredentials(),
            (Lines{"*|web.example|80|0|ann|pw", "*|secure.example|8443|0|bob|pw2",
                   "*|Web.Example|81|0|Eve|"}));
}

// The quiet interaction answers from ServerAuthentication under the title, and a saved
// credential refused by the server is forgotten there.
TEST_F(KrkAuthoriserTest, TheQuietPromptAnswersFromTheSavedCredentialsAndForgetsARefusedOne) {
  SavedCredentialListC saved;
  saved.Add({"other.example:80", "x", "y"});
  saved.Add({"R @ web.example:80", "saved", "pw1"});
  saved.Add({"R @ web.example:80", "saved2", "pw2"});
  ASSERT_EQ(SaveServerAuthentication(&saved, GetCurrentContext()->GetEnvironment()), 0);
  ngq_InteractionManagerC quiet(nullptr);
  auto* auth =
      static_cast<ngi_AuthRequestInteractionI*>(quiet.GetInteraction(InteractionIdAuthRequest));
  krkAuthoriserC authoriser(auth, quiet.GetStringManager());
  const AuthScopeC scope("Basic realm=\"R\"", "web.example", 80, kScopeServer);
  std::uint32_t error = 0;
  std::unique_ptr<CredentialC> first = authoriser.GetCredential(kCredBasic, scope, &error, nullptr);
  EXPECT_EQ(BasicUser(first), "saved:pw1");
  std::unique_ptr<CredentialC> second =
      authoriser.GetCredential(kCredBasic, scope, &error, std::move(first));
  EXPECT_EQ(BasicUser(second), "saved2:pw2");
  std::unique_ptr<CredentialC> third =
      authoriser.GetCredential(kCredBasic, scope, &error, std::move(second));
  EXPECT_EQ(third, nullptr);
  EXPECT_EQ(error, kAuthNoCredential);

  SavedCredentialListC left;
  LoadServerAuthentication(GetCurrentContext()->GetEnvironment(), &left);
  ASSERT_EQ(left.Count(), 1u);
  SavedCredentialT entry;
  ASSERT_TRUE(left.Next(&entry));
  EXPECT_EQ(entry.server, "other.example:80");
}

}  // namespace
}  // namespace krk_authoriser_test
