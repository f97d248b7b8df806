/*
 * Implements credentials and their header texts. Each credential type has a name that doubles as
 * the challenge prefix CredentialTypeOf looks for. Basic credentials encode "user:password"; NTLM
 * and Negotiate credentials carry a token whose header names the challenge leg. Request options
 * take a product name from VersionC and find the first authoriser for a kind. Base64Encode and
 * Base64Decode do the standard-alphabet coding these headers use.
 */
#include "common/netlib/credentials.h"

#include <cstring>

#include "common/runtime/c_text.h"
#include "common/runtime/version_info.h"

namespace {

// Indexed by the kCred constants. The two names with a trailing space are the challenge legs, so
// "NTLM xyz" has the prefix "NTLM " while a bare "NTLM" does not.
constexpr const char* kCredentialTypeNames[kCredTypeCount] = {
    "None",      "Basic",      "PrivEncrypt", "NTLM",  "NTLM ",
    "Negotiate", "Negotiate ", "NTLMShare",   "Digest"};

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kProductNameMax = 64;

// Inverse of kBase64Alphabet. Any other character gives 0, which is why Base64Decode reads "!!!!"
// as three zero bytes.
std::uint32_t Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

// Keeps only the text before the first CR or LF, then at most 64 characters. No version string
// gives an empty name.
std::string OwnProductName() {
  VersionC version(VersionC::kProductName);
  const std::unique_ptr<char[]> name = version.GetModuleVersionString(nullptr);
  if (!name) return std::string();
  std::string text(name.get());
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  if (text.size() > kProductNameMax) text.resize(kProductNameMax);
  return text;
}

}  // namespace

const char* CredentialTypeName(int type) {
  // Negative or too-large types get a fixed text instead of reading outside the table.
  if (type < 0 || type >= kCredTypeCount) return "Invalid CredType";
  return kCredentialTypeNames[type];
}

int CredentialTypeOf(const char* text) {
  if (text == nullptr || *text == '\0') return kCredNone;
  // Scanning from the highest type down tries longer names before shorter ones they begin with:
  // "NTLMShare" and "NTLM " before "NTLM", and "Negotiate " before "Negotiate". Type 0 is never
  // matched. Only the name's length is compared, so "Basic realm=..." matches "Basic" and "Bas"
  // matches nothing.
  for (int type = kCredTypeCount - 1; type >= 1; --type) {
    const char* name = kCredentialTypeNames[type];
    if (CompareTextNoCaseN(text, name, std::strlen(name)) == 0) return type;
  }
  return kCredNone;
}

AuthScopeC::AuthScopeC(const char* realm, const char* host, std::uint16_t port, std::uint32_t kind)
    : realm_(realm != nullptr ? realm : ""),
      host_(host != nullptr ? host : ""),
      port_(port),
      kind_(kind) {}

bool AuthScopeC::Matches(const AuthScopeC& wanted) const {
  // The "*" wildcard counts only on this scope's realm, never on wanted's.
  return (realm_ == wanted.realm_ || realm_ == "*") && host_ == wanted.host_ &&
         port_ == wanted.port_ && kind_ == wanted.kind_;
}

void CredentialC::SetScope(const AuthScopeC* scope) {
  if (scope != nullptr) {
    // Stores a copy, so the caller's scope may go away afterwards.
    scope_.emplace(*scope);
  } else {
    scope_.reset();
  }
}

BasicCredentialC::BasicCredentialC(const char* user, const char* password)
    : user_(user != nullptr ? user : ""), password_(password != nullptr ? password : "") {}

std::unique_ptr<CredentialC> BasicCredentialC::Clone() const {
  auto copy = std::make_unique<BasicCredentialC>(user_.c_str(), password_.c_str());
  // The scope is carried over separately because the constructor takes only the user and password.
  copy->SetScope(GetScope());
  return copy;
}

std::optional<std::string> BasicCredentialC::GetAuthorization() const {
  const std::string pair = user_ + ":" + password_;
  // For example, "user" and "pass" give the pair "user:pass" and the value "Basic dXNlcjpwYXNz".
  // An empty password still keeps the colon.
  return "Basic " + Base64Encode(pair.data(), static_cast<std::int64_t>(pair.size()));
}

NTLMCredentialC::NTLMCredentialC(const AuthScopeC* scope, const std::uint8_t* token,
                                 std::size_t length)
    : type_(scope != nullptr ? CredentialTypeOf(scope->GetRealm().c_str()) : kCredNone),
      token_(token != nullptr ? token : nullptr, token != nullptr ? token + length : nullptr) {
  SetScope(scope);
}

std::unique_ptr<CredentialC> NTLMCredentialC::Clone() const {
  auto copy = std::make_unique<NTLMCredentialC>(GetScope(), token_.data(), token_.size());
  // The type is copied explicitly rather than derived again from the scope's realm.
  copy->type_ = type_;
  return copy;
}

std::optional<std::string> NTLMCredentialC::GetAuthorization() const {
  // The first leg's header already names the challenge leg, the form servers expect.
  int named = type_;
  // First-leg types map to the names with a trailing space; types 4 and 6 keep their own. For
  // example, type 3 with token "abc" gives "NTLM YWJj".
  if (named == kCredNtlm) named = kCredNtlmChallenge;
  if (named == kCredNegotiate) named = kCredNegotiateChallenge;
  return std::string(CredentialTypeName(named)) +
         Base64Encode(token_.data(), static_cast<std::int64_t>(token_.size()));
}

RequestOptionsC::RequestOptionsC() : product(OwnProductName()) {}

bool RequestOptionsC::FindAuthoriser(std::uint32_t kind, AuthoriserC** out) {
  // Rewind starts each search at the list's head, and the walk ends when Next returns null. out is
  // written only on a match and may be null for a mere test.
  authorisers.Rewind();
  while (void* data = authorisers.Next()) {
    auto* authoriser = static_cast<AuthoriserC*>(data);
    if (authoriser->HandlesType(kind)) {
      if (out != nullptr) *out = authoriser;
      return true;
    }
  }
  return false;
}

std::string Base64Encode(const void* data, std::int64_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // A negative length means a zero-terminated text. With a null pointer it becomes 0, so nothing
  // is read.
  if (length < 0)
    length = bytes != nullptr
                 ? static_cast<std::int64_t>(std::strlen(static_cast<const char*>(data)))
                 : 0;
  std::string text;
  // Four characters for each started group of three bytes: 4 bytes reserve 8 characters.
  text.reserve(static_cast<std::size_t>(4 * ((length + 2) / 3)));
  for (std::int64_t i = 0; i < length; i += 3) {
    const std::int64_t left = length - i;
    // Up to three bytes form a 24-bit group, split into four 6-bit indexes. Missing bytes count as
    // 0, and their characters become '='. For "a" (0x61) the group is 0x610000, giving indexes 24
    // and 16, so "YQ" then "==".
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= bytes[i + 2];
    text += kBase64Alphabet[(group >> 18) & 63];
    text += kBase64Alphabet[(group >> 12) & 63];
    text += left > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? kBase64Alphabet[group & 63] : '=';
  }
  return text;
}

std::vector<std::uint8_t> Base64Decode(const char* text) {
  std::vector<std::uint8_t> bytes;
  if (text == nullptr) return bytes;
  const std::size_t length = std::strlen(text);
  bytes.reserve(3 * (length / 4) + 3);
  for (std::size_t at = 0; at < length; at += 4) {
    std::uint32_t group = 0;
    int count = 0;
    bool stopped = false;
    for (int k = 0; k < 4; ++k) {
      const char c = at + k < length ? text[at + k] : '\0';
      // Once '=' or the end is met, the rest of the group is ignored, including any characters
      // after the '='.
      if (c == '\0' || c == '=') stopped = true;
      if (!stopped) {
        group |= Base64Value(c) << (18 - 6 * k);
        ++count;
      }
    }
    // n characters carry 6n bits, which make n - 1 whole bytes. "YWJ" gives 2 bytes; a lone
    // character gives none.
    for (int k = 0; k < count - 1; ++k) {
      bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
    }
  }
  return bytes;
}
