/*
 * Hands out share credentials that send no header and, around each access, make the thread act as
 * the worker run's requester and then revert to the service.
 */
#include "common/netlib/ntlm_share.h"

#include "common/netlib/sspi_client.h"

std::unique_ptr<CredentialC> NTLMShareCredentialC::Clone() const {
  return std::make_unique<NTLMShareCredentialC>();
}

bool NTLMShareCredentialC::BeginAccess() { return ImpersonateRequester(); }

bool NTLMShareCredentialC::EndAccess() { return RevertToService(); }

std::unique_ptr<CredentialC> NTLMShareAuthoriserC::GetCredential(std::uint32_t kind,
                                                                 const AuthScopeC&,
                                                                 std::uint32_t* error,
                                                                 std::unique_ptr<CredentialC>) {
  // Any other kind is refused, and the unused previous credential is destroyed when the call
  // returns.
  if (kind != kCredNtlmShare) {
    *error = kAuthKindNotHandled;
    return nullptr;
  }
  *error = 0;
  return std::make_unique<NTLMShareCredentialC>();
}
