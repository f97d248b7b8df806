// A server's challenge header value, any text, to the integrated authorisers as the retrieval
// hands it over: the first byte chooses the authoriser's kind (3 to 7, and one it does not
// handle) and whether the scope is a proxy's; the rest is the header value (the scope's realm).
// An NTLM challenge leg follows a first leg made with a prompted identity, as after a refusal; a
// Negotiate challenge leg has no first leg (that would ask a KDC).
//
// Checks: a credential comes exactly when the error is 0 (for the NTLM authoriser; the Negotiate
// one passes positive SSPI statuses on); its header names the scheme and carries Base64 of an
// NTLM message of the right type for NTLM; a kind the authoriser does not handle is refused with
// 0xE0500514.
#include <memory>
#include <string>
#include <vector>

#include "common/netlib/credentials.h"
#include "common/netlib/kerberos_authoriser.h"
#include "common/netlib/ntlm_authoriser.h"
#include "common/netlib/ntlm_share.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

namespace {

// Answers every prompt with the same user and password.
class FixedPromptC : public AuthoriserC {
 public:
  std::unique_ptr<CredentialC> GetCredential(std::uint32_t, const AuthScopeC&, std::uint32_t* error,
                                             std::unique_ptr<CredentialC>) override {
    *error = 0;
    return std::make_unique<BasicCredentialC>("LAB\\fuzz", "Secret1");
  }
  bool HandlesType(std::uint32_t kind) override { return kind == kCredBasic; }
};

// The NTLM message type of a credential's header ("NTLM " and Base64), or -1.
int NtlmMessageType(const CredentialC& credential) {
  const std::optional<std::string> header = credential.GetAuthorization();
  if (!header || header->rfind("NTLM ", 0) != 0) return -1;
  const std::vector<std::uint8_t> message = Base64Decode(header->c_str() + 5);
  if (message.size() < 12 ||
      std::string(message.begin(), message.begin() + 8) != std::string("NTLMSSP\0", 8)) {
    return -1;
  }
  return message[8];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::uint32_t kKinds[] = {3, 4, 5, 6, 7, 1};
  const std::uint32_t kind = kKinds[(data[0] & 0x7F) % 6];
  const std::uint32_t scope_kind = (data[0] & 0x80) != 0 ? kScopeProxy : kScopeServer;
  const std::string realm(reinterpret_cast<const char*>(data + 1), size - 1);
  AuthScopeC scope(realm.c_str(), "127.0.0.1", 80, scope_kind);
  FixedPromptC prompt;
  std::uint32_t error = 0;

  NTLMAuthoriserC ntlm(&prompt);
  HTTPKerberosAuthoriserC negotiate(&prompt);
  NTLMShareAuthoriserC share;
  AuthoriserC* authorisers[] = {&ntlm, &negotiate, &share};
  for (AuthoriserC* authoriser : authorisers) {
    // A Negotiate first leg would ask a KDC for a ticket: not here.
    if (authoriser == &negotiate && kind == kCredNegotiate) continue;
    std::unique_ptr<CredentialC> previous;
    if (authoriser == &ntlm && kind == kCredNtlmChallenge) {
      AuthScopeC first_scope("NTLM", "127.0.0.1", 80, scope_kind);
      auto refused = std::make_unique<BasicCredentialC>("x", "y");
      previous = ntlm.GetCredential(kCredNtlm, first_scope, &error, std::move(refused));
      FUZZ_CHECK(previous != nullptr && error == 0 && NtlmMessageType(*previous) == 1);
    } else if (kind == kCredNtlmChallenge || kind == kCredNegotiateChallenge) {
      previous = std::make_unique<BasicCredentialC>("x", "y");
    }
    error = 0;
    std::unique_ptr<CredentialC> got =
        authoriser->GetCredential(kind, scope, &error, std::move(previous));
    if (!authoriser->HandlesType(kind)) {
      FUZZ_CHECK(got == nullptr && error == 0xE0500514);
      continue;
    }
    if (authoriser == &ntlm) {
      FUZZ_CHECK((got != nullptr) == (error == 0));
      if (got != nullptr) FUZZ_CHECK(NtlmMessageType(*got) == (kind == kCredNtlm ? 1 : 3));
    } else if (got != nullptr) {
      FUZZ_CHECK(static_cast<std::int32_t>(error) >= 0);
      const std::optional<std::string> header = got->GetAuthorization();
      if (authoriser == &negotiate) FUZZ_CHECK(header && header->rfind("Negotiate ", 0) == 0);
    }
  }
  return 0;
}
