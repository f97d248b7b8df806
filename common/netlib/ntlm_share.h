// NTLMShareAuthoriserC and NTLMShareCredentialC: access to network shares as the requesting user
// of a worker run. The credential sends no header; the file streams wrap their access to a share
// in BeginAccess and EndAccess.
#pragma once

#include <cstdint>
#include <memory>

#include "common/netlib/credentials.h"

class NTLMShareCredentialC : public CredentialC {
 public:
  std::unique_ptr<CredentialC> Clone() const override;
  int GetType() const override { return kCredNtlmShare; }
  std::optional<std::string> GetAuthorization() const override { return std::nullopt; }
  // Makes the calling thread act as the current context's requester (its client proxy); false
  // without one or when it cannot.
  bool BeginAccess() override;
  // Ends what BeginAccess began; false without a client proxy.
  bool EndAccess() override;
};

class NTLMShareAuthoriserC : public AuthoriserC {
 public:
  // Kind 7: a new NTLMShareCredentialC; any other kind: null with 0xE0500514 (the previous
  // credential is deleted).
  std::unique_ptr<CredentialC> GetCredential(std::uint32_t kind, const AuthScopeC& scope,
                                             std::uint32_t* error,
                                             std::unique_ptr<CredentialC> previous) override;
  bool HandlesType(std::uint32_t kind) override { return kind == kCredNtlmShare; }
};
