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

class HTTPKerberosAuthoriserC : public IntegratedAuthoriserC {
 public:
  // The next authoriser is not owned; null: nobody to ask for a user name and password.
  explicit HTTPKerberosAuthoriserC(AuthoriserC* next);
  ~HTTPKerberosAuthoriserC() override;

 protected:
  // Kind 5: a new SspiClientC's first token for "HTTP/" and the scope's host; kind 6: the next
  // token of the same context ("Negotiate " and Base64 in the scope's realm). The SSPI status
  // goes to *error.
  std::unique_ptr<CredentialC> FirstLeg(const AuthScopeC& scope, std::uint32_t* error,
                                        bool prompt) override;
  std::unique_ptr<CredentialC> ChallengeLeg(const AuthScopeC& scope, std::uint32_t* error) override;

 private:
  // One step into the token buffer: a credential with the token for a non-negative status.
  std::unique_ptr<CredentialC> StepToCredential(const AuthScopeC& scope, std::uint32_t* error,
                                                const std::vector<std::uint8_t>& input);

  std::unique_ptr<SspiClientC> client_;
  std::string target_;
  std::uint32_t max_token_ = 0;
  std::vector<std::uint8_t> token_;
};
