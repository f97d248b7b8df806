/*
 * Produces Negotiate credentials by driving one SSPI client context across an HTTP exchange.
 * FirstLeg makes a fresh SspiClientC and lets AskIdentity supply an explicit identity or none. It
 * then acquires credentials while impersonating the requester, fixes the target and a token buffer
 * of the package's maximum size, and takes the first step with no input. ChallengeLeg continues
 * that same context with the Base64 token from the challenge, and it is refused until a first leg
 * has made a client. Both legs end in StepToCredential, which writes the SSPI status to *error and
 * wraps the output token.
 */
#include "common/netlib/kerberos_authoriser.h"

namespace {

// The challenge header value's scheme and blank before the Base64 token.
constexpr std::size_t kNegotiatePrefix = 10;  // "Negotiate "

}  // namespace

HTTPKerberosAuthoriserC::HTTPKerberosAuthoriserC(AuthoriserC* next)
    : IntegratedAuthoriserC(next, kCredNegotiate) {}

HTTPKerberosAuthoriserC::~HTTPKerberosAuthoriserC() = default;

std::unique_ptr<CredentialC> HTTPKerberosAuthoriserC::FirstLeg(const AuthScopeC& scope,
                                                               std::uint32_t* error, bool prompt) {
  client_ = std::make_unique<SspiClientC>();
  client_->AddFlags(SspiClientC::kOutbound);
  std::optional<IntegratedIdentityT> identity;
  if (!AskIdentity(prompt, scope, error, &identity)) {
    // Dropping the client means a later ChallengeLeg is refused until a new first leg succeeds.
    client_.reset();
    return nullptr;
  }
  if (identity) client_->SetIdentity(identity->user, identity->domain, identity->password);
  std::int32_t status = 0;
  {
    // The impersonation lasts only for the credential acquisition and ends when this block closes.
    RequesterImpersonationC as_requester;
    status = client_->AcquireCredentials();
  }
  *error = static_cast<std::uint32_t>(status);
  if (status != 0) return nullptr;
  target_ = "HTTP/" + scope.GetHost();
  max_token_ = client_->GetMaxToken();
  token_.assign(max_token_, 0);
  return StepToCredential(scope, error, {});
}

std::unique_ptr<CredentialC> HTTPKerberosAuthoriserC::ChallengeLeg(const AuthScopeC& scope,
                                                                   std::uint32_t* error) {
  if (client_ == nullptr) {
    *error = kAuthKindNotHandled;
    return nullptr;
  }
  const std::string& realm = scope.GetRealm();
  // A realm of ten characters or fewer, such as a bare "Negotiate", gives empty token text.
  const std::string encoded = realm.size() > kNegotiatePrefix ? realm.substr(kNegotiatePrefix) : "";
  return StepToCredential(scope, error, Base64Decode(encoded.c_str()));
}

std::unique_ptr<CredentialC> HTTPKerberosAuthoriserC::StepToCredential(
    const AuthScopeC& scope, std::uint32_t* error, const std::vector<std::uint8_t>& input) {
  // length goes in as the buffer's size and comes back as the number of bytes the step wrote.
  std::uint32_t length = static_cast<std::uint32_t>(token_.size());
  const std::int32_t status =
      client_->Step(target_, input.empty() ? nullptr : input.data(),
                    static_cast<std::uint32_t>(input.size()), token_.data(), &length);
  *error = static_cast<std::uint32_t>(status);
  // Negative statuses fail. Non-negative ones, including those that ask for another round, give a
  // credential that carries the token.
  if (status < 0) return nullptr;
  return TokenCredential(scope, token_.data(), length);
}
