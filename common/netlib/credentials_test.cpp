/*
 * Tests the credential helpers through tables: Base64 round trips and padding, and the mapping
 * between type names and challenge texts. They also cover scope matching, the header texts of
 * Basic and NTLM credentials, and RequestOptionsC's defaults and authoriser lookup. Each table
 * loop uses SCOPED_TRACE, so a failure names its row.
 */
#include "common/netlib/credentials.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Base64CaseT {
  const char* bytes;
  const char* text;
};

// Each row is encoded twice, once as a zero-terminated text (length -1) and once with its explicit
// length, then decoded back. Rows of 1, 2, 3 and 4 bytes cover two, one and no '=' characters.
TEST(Base64Test, EncodesAndDecodesTheTable) {
  const Base64CaseT cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {"user:pass", "dXNlcjpwYXNz"},
      {"\xff\xfe\xfd", "//79"},
      {"hello world!", "aGVsbG8gd29ybGQh"},
  };
  for (const Base64CaseT& each : cases) {
    SCOPED_TRACE(each.text);
    EXPECT_EQ(each.text, Base64Encode(each.bytes, -1));
    EXPECT_EQ(each.text,
              Base64Encode(each.bytes, static_cast<std::int64_t>(std::strlen(each.bytes))));
    const std::vector<std::uint8_t> bytes = Base64Decode(each.text);
    EXPECT_EQ(each.bytes, std::string(bytes.begin(), bytes.end()));
  }
}

TEST(Base64Test, EncodesBytesWithZeros) {
  // The zero bytes need the explicit length; length -1 would stop at the first byte and give an
  // empty text.
  const std::uint8_t bytes[] = {0, 0, 1, 0};
  EXPECT_EQ("AAABAA==", Base64Encode(bytes, 4));
}

TEST(Base64Test, DecodesGroupsUpToTheirPadding) {
  struct CaseT {
    const char* text;
    std::size_t length;
  };
  // "Y===" has one counted character and gives nothing. "YWJjYQ" is a full group plus two
  // characters, 3 + 1 bytes. "!!!!" shows unknown characters decode as 0 instead of stopping.
  const CaseT cases[] = {
      {"YWI=", 2},    // one '=': two bytes
      {"YQ==", 1},    // two: one byte
      {"YWJ", 2},     // three characters at the end: two bytes
      {"Y", 0},       // one character gives nothing
      {"Y===", 0},    //
      {"YWJjYQ", 4},  //
      {"!!!!", 3},    // characters outside the alphabet count as 0
      {"", 0},
  };
  for (const CaseT& each : cases) {
    SCOPED_TRACE(each.text);
    EXPECT_EQ(each.length, Base64Decode(each.text).size());
  }
  EXPECT_EQ(std::vector<std::uint8_t>({0, 0, 0}), Base64Decode("!!!!"));
  EXPECT_TRUE(Base64Decode(nullptr).empty());
}

TEST(CredentialTypeTest, NamesAndChallengesMapToTypes) {
  EXPECT_STREQ("None", CredentialTypeName(0));
  EXPECT_STREQ("NTLM ", CredentialTypeName(4));
  EXPECT_STREQ("Digest", CredentialTypeName(8));
  EXPECT_STREQ("Invalid CredType", CredentialTypeName(9));
  EXPECT_STREQ("Invalid CredType", CredentialTypeName(-1));

  struct CaseT {
    const char* text;
    int type;
  };
  // Case is ignored, and the longest matching name wins. A lowercase NTLM challenge with a token
  // gives type 4, while a bare "NTLM" gives 3. "Kerberos" and the cut-off "Bas" match no name.
  const CaseT cases[] = {
      {nullptr, kCredNone},
      {"", kCredNone},
      {"Basic realm=\"x\"", kCredBasic},
      {"basic", kCredBasic},
      {"ntlm TlRMTVNTUAACAAAA", kCredNtlmChallenge},
      {"NTLM", kCredNtlm},
      {"NTLMShare", kCredNtlmShare},
      {"Negotiate", kCredNegotiate},
      {"Negotiate YIIF", kCredNegotiateChallenge},
      {"Kerberos", kCredNone},
      {"Digest realm=\"r\"", kCredDigest},
      {"PrivEncrypt", kCredPrivEncrypt},
      {"Bas", kCredNone},
  };
  for (const CaseT& each : cases) {
    SCOPED_TRACE(each.text != nullptr ? each.text : "(null)");
    EXPECT_EQ(each.type, CredentialTypeOf(each.text));
  }
}

TEST(AuthScopeTest, MatchesByRealmHostPortAndKind) {
  const AuthScopeC wanted("Basic", "server", 80, kScopeServer);
  struct CaseT {
    AuthScopeC scope;
    bool matches;
  };
  // Realm, host, port and kind must all match, with realms and hosts compared case-sensitively.
  // "*" as this scope's realm matches any realm, but not a different kind.
  const CaseT cases[] = {
      {AuthScopeC("Basic", "server", 80, kScopeServer), true},
      {AuthScopeC("*", "server", 80, kScopeServer), true},
      {AuthScopeC("basic", "server", 80, kScopeServer), false},
      {AuthScopeC("Basic", "Server", 80, kScopeServer), false},
      {AuthScopeC("Basic", "server", 81, kScopeServer), false},
      {AuthScopeC("Basic", "server", 80, kScopeProxy), false},
      {AuthScopeC("*", "server", 80, kScopeProxy), false},
  };
  for (const CaseT& each : cases) {
    SCOPED_TRACE(each.scope.GetRealm() + " " + each.scope.GetHost());
    EXPECT_EQ(each.matches, each.scope.Matches(wanted));
  }
  // "*" only stands for any realm in the credential's own scope.
  EXPECT_FALSE(wanted.Matches(AuthScopeC("*", "server", 80, kScopeServer)));
  EXPECT_FALSE(AuthScopeC("ftp", "h", 21, kScopeFtpDefault)
                   .Matches(AuthScopeC("FTP", "h", 21, kScopeFtpDefault)));
}

TEST(CredentialTest, BasicSendsUserColonPassword) {
  EXPECT_EQ("Basic dXNlcjpwYXNz", *BasicCredentialC("user", "pass").GetAuthorization());
  EXPECT_EQ("Basic dXNlcjo=", *BasicCredentialC("user", "").GetAuthorization());
  BasicCredentialC credential("a b", "c:d");
  const AuthScopeC scope("Basic", "h", 80, kScopeProxy);
  credential.SetScope(&scope);
  const std::unique_ptr<CredentialC> copy = credential.Clone();
  EXPECT_EQ(kCredBasic, copy->GetType());
  EXPECT_EQ(*credential.GetAuthorization(), *copy->GetAuthorization());
  // Dropping the six characters of "Basic " leaves the Base64 text. Decoding it shows that the
  // space and extra colon in the user and password pass through unchanged.
  const std::vector<std::uint8_t> pair = Base64Decode(copy->GetAuthorization()->substr(6).c_str());
  EXPECT_EQ("a b:c:d", std::string(pair.begin(), pair.end()));
  ASSERT_NE(nullptr, copy->GetScope());
  EXPECT_TRUE(copy->GetScope()->Matches(scope));
  // The base class's BeginAccess returns false for credentials that do not override it.
  EXPECT_FALSE(copy->BeginAccess());
}

TEST(CredentialTest, NtlmNamesTheChallengeLeg) {
  const std::uint8_t token[] = {'a', 'b', 'c'};
  // A first-leg realm gives type kCredNtlm, yet the header uses the "NTLM " name.
  const AuthScopeC first("NTLM", "h", 80, kScopeServer);
  NTLMCredentialC ntlm(&first, token, sizeof token);
  EXPECT_EQ(kCredNtlm, ntlm.GetType());
  EXPECT_EQ("NTLM YWJj", *ntlm.GetAuthorization());
  const AuthScopeC negotiate("Negotiate", "h", 80, kScopeServer);
  EXPECT_EQ("Negotiate YWJj", *NTLMCredentialC(&negotiate, token, 3).GetAuthorization());
  const AuthScopeC leg("Negotiate YIIF", "h", 80, kScopeServer);
  // The realm "Negotiate YIIF" maps to the challenge-leg type, and Clone keeps it.
  const std::unique_ptr<CredentialC> copy = NTLMCredentialC(&leg, token, 3).Clone();
  EXPECT_EQ(kCredNegotiateChallenge, copy->GetType());
  EXPECT_EQ("Negotiate YWJj", *copy->GetAuthorization());
}

// Handles exactly one kind, and returns a fixed Basic credential whatever it is asked.
class KindAuthoriserC : public AuthoriserC {
 public:
  explicit KindAuthoriserC(std::uint32_t kind) : kind_(kind) {}
  std::unique_ptr<CredentialC> GetCredential(std::uint32_t, const AuthScopeC&, std::uint32_t*,
                                             std::unique_ptr<CredentialC>) override {
    return std::make_unique<BasicCredentialC>("u", "p");
  }
  bool HandlesType(std::uint32_t kind) override { return kind == kind_; }

 private:
  std::uint32_t kind_;
};

TEST(RequestOptionsTest, DefaultsAndAuthorisersInListOrder) {
  RequestOptionsC options;
  EXPECT_EQ("Windows x86", options.platform);
  EXPECT_EQ("*/*", options.accept);
  EXPECT_TRUE(options.no_cache);
  EXPECT_FALSE(options.ascii);
  // The product name stays within 64 characters and on one line, whatever the program's version
  // text.
  EXPECT_LE(options.product.size(), 64u);
  EXPECT_EQ(std::string::npos, options.product.find('\n'));
  AuthoriserC* found = nullptr;
  EXPECT_FALSE(options.FindAuthoriser(kCredBasic, &found));
  auto* first = new KindAuthoriserC(kCredBasic);
  auto* second = new KindAuthoriserC(kCredBasic);
  auto* ntlm = new KindAuthoriserC(kCredNtlm);
  // Inserted as first, ntlm, second, so the Basic lookup must return first, not the later second.
  options.authorisers.Insert(first, nullptr, true);
  options.authorisers.Insert(ntlm, nullptr, true);
  options.authorisers.Insert(second, nullptr, true);
  ASSERT_TRUE(options.FindAuthoriser(kCredBasic, &found));
  EXPECT_EQ(first, found);
  ASSERT_TRUE(options.FindAuthoriser(kCredNtlm, &found));
  EXPECT_EQ(ntlm, found);
  // No authoriser handles Digest, so the lookup fails.
  EXPECT_FALSE(options.FindAuthoriser(kCredDigest, &found));
}

}  // namespace
