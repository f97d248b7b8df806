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

class NTLMAuthoriserC : public AuthoriserC {
 public:
  // The next authoriser is not owned; null: nobody to ask for a user name and password.
  explicit NTLMAuthoriserC(AuthoriserC* next);
  ~NTLMAuthoriserC() override;

  void SetTrustedServerCheck(TrustedServerCheckT check) {
    shared_.SetTrustedServerCheck(std::move(check));
  }

  // Kind 3 runs the first leg (the negotiate message), kind 4 with a previous credential the
  // challenge leg (the scope's realm is "NTLM " and the Base64 challenge); anything else
  // deletes the previous credential and answers null with 0xE0500514.
  std::unique_ptr<CredentialC> GetCredential(std::uint32_t kind, const AuthScopeC& scope,
                                             std::uint32_t* error,
                                             std::unique_ptr<CredentialC> previous) override;
  bool HandlesType(std::uint32_t kind) override {
    return kind == kCredNtlm || kind == kCredNtlmChallenge;
  }

 private:
  std::unique_ptr<CredentialC> FirstLeg(const AuthScopeC& scope, std::uint32_t* error,
                                        bool prompt);
  std::unique_ptr<CredentialC> ChallengeLeg(const AuthScopeC& scope, std::uint32_t* error);
  void ReleaseHandles();

  IntegratedAuthC shared_;
  plat::CredHandle credential_{};
  plat::CtxtHandle context_{};
  bool have_credential_ = false;
  bool have_context_ = false;
};
