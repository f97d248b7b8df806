// The integrated authentication of the network library: what the NTLM and Negotiate authorisers
// share (asking the next authoriser for a user name and password, acting as the requesting user,
// and the rule of whom the logged-on user's logon may answer), and SspiClientC, one exchange of
// tokens over the wide SSPI interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/netlib/credentials.h"
#include "common/runtime/dyn_load.h"
#include "platform/sspi.h"

// Codes of the integrated authorisers.
inline constexpr std::uint32_t kAuthKindNotHandled = 0xE0500514;
inline constexpr std::uint32_t kAuthNtlmStepFailed = 0xE0500516;
inline constexpr std::uint32_t kAuthNoSecurityLibrary = 0xE0500517;
inline constexpr std::uint32_t kAuthNoSecurityInterface = 0xE0500518;
inline constexpr std::uint32_t kAuthNoPackages = 0xE0500519;

// Whether a server (a 401's scope) may be answered with the logged-on user's logon without a
// prompt; callers base it on the trusted locations of the preferences.
using TrustedServerCheckT = std::function<bool(const AuthScopeC& scope)>;

// The check of the integrated authorisers that were given none of their own, for the current
// process object: the host program sets it when it starts the library and clears it (an empty
// check) when it stops it. Without one no server is answered with the logon.
void SetLibraryTrustedServerCheck(TrustedServerCheckT check);

// The scope for a token credential of the scheme whose first leg is `first_kind` (NTLM or
// Negotiate): the scope itself when its realm names that scheme, else a copy whose realm is the
// scheme's name, so that the credential's header always names the scheme it answers.
AuthScopeC SchemeScope(const AuthScopeC& scope, int first_kind);

// A user name and password for an explicit identity, the name split into user and domain.
struct IntegratedIdentityT {
  std::string user;
  std::string domain;
  std::string password;
};

// The base of the NTLM and Negotiate authorisers: the kinds they answer (a first leg and its
// challenge leg), the next authoriser, the last prompted answer, and the check of servers.
class IntegratedAuthoriserC : public AuthoriserC {
 public:
  // The next authoriser is not owned; null: nobody to ask for a user name and password.
  IntegratedAuthoriserC(AuthoriserC* next, std::uint32_t first_kind)
      : next_(next), first_kind_(first_kind) {}

  void SetTrustedServerCheck(TrustedServerCheckT check) { check_ = std::move(check); }

  // The first kind runs the first leg: with the logged-on user's logon when MayUseLogon allows
  // it and no previous credential says that an earlier exchange was refused, else with a
  // prompted identity. The challenge kind with a previous credential runs the challenge leg
  // (the scope's realm holds the scheme, a blank and the Base64 token). Anything else deletes
  // the previous credential and answers null with 0xE0500514.
  std::unique_ptr<CredentialC> GetCredential(std::uint32_t kind, const AuthScopeC& scope,
                                             std::uint32_t* error,
                                             std::unique_ptr<CredentialC> previous) override;
  bool HandlesType(std::uint32_t kind) override {
    return kind == first_kind_ || kind == first_kind_ + 1;
  }

 protected:
  virtual std::unique_ptr<CredentialC> FirstLeg(const AuthScopeC& scope, std::uint32_t* error,
                                                bool prompt) = 0;
  virtual std::unique_ptr<CredentialC> ChallengeLeg(const AuthScopeC& scope,
                                                    std::uint32_t* error) = 0;

  // Whether the first leg may use the logged-on user's logon: for a proxy's scope always; for a
  // server's only when the check accepts it: the authoriser's own, else the library's (never
  // without a check). Otherwise the exchange goes
  // on only with a user name and password from the next authoriser, as after a refusal.
  bool MayUseLogon(const AuthScopeC& scope) const;

  // The identity of a first leg. With `prompt` false: none (the logged-on user's logon), true.
  // With it: the next authoriser (when it handles kind 1) is asked for a kind-1 credential for
  // the scope, given the last answer; its answer is kept, and its user name is split at the first
  // '\' (domain before, user after; without one the domain is the preference ComputerNTDomain).
  // False with *error set when there is nobody to ask or the next authoriser gives nothing.
  bool AskIdentity(bool prompt, const AuthScopeC& scope, std::uint32_t* error,
                   std::optional<IntegratedIdentityT>* identity);

  // A credential of the scheme with the token, for the scope (see SchemeScope).
  std::unique_ptr<CredentialC> TokenCredential(const AuthScopeC& scope, const std::uint8_t* token,
                                               std::uint32_t length) const;

 private:
  AuthoriserC* next_;  // not owned
  std::uint32_t first_kind_;
  std::unique_ptr<CredentialC> prompted_;  // the next authoriser's last answer
  TrustedServerCheckT check_;
};

// Acts as the requesting user of a worker run (the current context's client proxy) for the life
// of the object; nothing in a plain run.
class RequesterImpersonationC {
 public:
  RequesterImpersonationC();
  ~RequesterImpersonationC();
  RequesterImpersonationC(const RequesterImpersonationC&) = delete;
  RequesterImpersonationC& operator=(const RequesterImpersonationC&) = delete;

  // Whether the requester is being impersonated.
  bool Active() const { return active_; }

 private:
  bool active_ = false;
};

// Makes the calling thread act as the current context's requester; false without a client
// proxy or when it cannot. RevertToService undoes it.
bool ImpersonateRequester();
bool RevertToService();

class SspiClientC {
 public:
  static constexpr std::uint32_t kOutbound = 0x01;
  static constexpr std::uint32_t kInbound = 0x02;
  static constexpr std::uint32_t kNegotiate = 0x04;
  static constexpr std::uint32_t kWindowsNt = 0x08;
  static constexpr std::uint32_t kConfidentiality = 0x10;

  // Loads the security library of the platform ("security" on NT 4, "secur32" on later NT,
  // nothing elsewhere) and its wide table. Flags 0x08 on NT, 0x1C on NT 5 and later.
  SspiClientC();
  ~SspiClientC();
  SspiClientC(const SspiClientC&) = delete;
  SspiClientC& operator=(const SspiClientC&) = delete;

  std::uint32_t Flags() const { return flags_; }
  void AddFlags(std::uint32_t flags) { flags_ |= flags; }

  // The explicit identity (UTF-8 texts, kept as wide strings): the extended record for
  // Negotiate, the plain wide one for NTLM. Answers 0.
  std::int32_t SetIdentity(const std::string& user, const std::string& domain,
                           const std::string& password);
  // The credential handle of the package for the identity, or the logged-on user's; the status
  // (0xE0500517 without a security library).
  std::int32_t AcquireCredentials();
  // The package's maximum token size; 0 when the query fails.
  std::uint32_t GetMaxToken();
  // One step of the exchange: the first call (no context yet) makes the context, later ones
  // continue it with the input token. The output length (in: the buffer's size) is written
  // back. 1 while the exchange goes on, 0 when it is complete, else the (negative) status.
  std::int32_t Step(const std::string& target, const std::uint8_t* input,
                    std::uint32_t input_length, std::uint8_t* output, std::uint32_t* output_length);

 private:
  const char16_t* PackageName() const;

  std::unique_ptr<DynLoadC> library_;
  plat::PSecurityFunctionTableW table_ = nullptr;
  plat::CredHandle credential_{~std::uintptr_t{0}, ~std::uintptr_t{0}};
  plat::CtxtHandle context_{~std::uintptr_t{0}, ~std::uintptr_t{0}};
  bool have_credential_ = false;
  bool have_context_ = false;
  std::optional<std::u16string> user_, domain_, password_;
  plat::SEC_WINNT_AUTH_IDENTITY_EXW extended_{};
  plat::SEC_WINNT_AUTH_IDENTITY_W plain_{};
  std::uint32_t flags_ = 0;
};
