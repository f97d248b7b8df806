// HTTPKerberosAuthoriserC: answers a "Negotiate" challenge through SspiClientC (the wide SSPI
// interface), first with the logged-on user's logon where that may be used (a proxy, or a server
// the trusted server check accepts), and after a refusal (or for any other server) with a user
// name and password from the next authoriser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/netlib/credentials.h"
#include "common/netlib/sspi_client.h"

class HTTPKerberosAuthoriserC : public AuthoriserC {
 public:
  // The next authoriser is not owned; null: nobody to ask for a user name and password.
  explicit HTTPKerberosAuthoriserC(AuthoriserC* next);
  ~HTTPKerberosAuthoriserC() override;

  void SetTrustedServerCheck(TrustedServerCheckT check) {
    shared_.SetTrustedServerCheck(std::move(check));
  }

  // Kind 5 runs the first leg, kind 6 with a previous credential a challenge leg on the same
  // context (the scope's realm is "Negotiate " and the Base64 token); anything else deletes the
  // previous credential and answers null with 0xE0500514. The SSPI status goes to *error.
  std::unique_ptr<CredentialC> GetCredential(std::uint32_t kind, const AuthScopeC& scope,
                                             std::uint32_t* error,
                                             std::unique_ptr<CredentialC> previous) override;
  bool HandlesType(std::uint32_t kind) override {
    return kind == kCredNegotiate || kind == kCredNegotiateChallenge;
  }

 private:
  std::unique_ptr<CredentialC> FirstLeg(const AuthScopeC& scope, std::uint32_t* error,
                                        bool prompt);
  std::unique_ptr<CredentialC> ChallengeLeg(const AuthScopeC& scope, std::uint32_t* error);
  // One step into the token buffer: a credential with the token for a non-negative status.
  std::unique_ptr<CredentialC> StepToCredential(const AuthScopeC& scope, std::uint32_t* error,
                                                const std::vector<std::uint8_t>& input);

  IntegratedAuthC shared_;
  std::unique_ptr<SspiClientC> client_;
  std::string target_;
  std::uint32_t max_token_ = 0;
  std::vector<std::uint8_t> token_;
};
