// NTLMAuthoriserC: answers a server's or proxy's "NTLM" challenge over the ANSI SSPI interface,
// first with the logged-on user's logon where that may be used (a proxy, or a server the trusted
// server check accepts), and after a refusal (or for any other server) with a user name and
// password from the next authoriser.
#pragma once

#include <cstdint>
#include <memory>

#include "common/netlib/credentials.h"
#include "common/netlib/sspi_client.h"
#include "platform/sspi.h"

class NTLMAuthoriserC : public IntegratedAuthoriserC {
 public:
  // The next authoriser is not owned; null: nobody to ask for a user name and password.
  explicit NTLMAuthoriserC(AuthoriserC* next);
  ~NTLMAuthoriserC() override;

 protected:
  // Kind 3: the negotiate message; kind 4: the authenticate message answering the challenge
  // ("NTLM " and Base64 in the scope's realm).
  std::unique_ptr<CredentialC> FirstLeg(const AuthScopeC& scope, std::uint32_t* error,
                                        bool prompt) override;
  std::unique_ptr<CredentialC> ChallengeLeg(const AuthScopeC& scope, std::uint32_t* error) override;

 private:
  void ReleaseHandles();

  plat::CredHandle credential_{};
  plat::CtxtHandle context_{};
  bool have_credential_ = false;
  bool have_context_ = false;
};
