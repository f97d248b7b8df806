/*
 * Implements the part shared by the NTLM and Negotiate authorisers, plus a thin client over the
 * wide SSPI table. GetCredential sends the first kind to the subclass's FirstLeg and the challenge
 * kind to ChallengeLeg. MayUseLogon decides whether the first leg uses the logged-on user's logon;
 * otherwise AskIdentity gets a user and password from the next authoriser. SspiClientC loads the
 * security library when it is constructed. Callers then optionally call SetIdentity, then
 * AcquireCredentials, then call Step repeatedly: Step refuses without a credential handle and only
 * continues a context after a step that succeeded.
 */
#include "common/netlib/sspi_client.h"

#include <algorithm>

#include "common/foundation/string_handle.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/os_version.h"
#include "common/runtime/process_services.h"
#include "common/svc_api/client_proxy.h"
#include "platform/text.h"

namespace {

// Converts UTF-8 to UTF-16 in two calls: one to size the result, then one to convert into it. For
// example "ab" sizes to 2 units. Empty input, or a size query that fails, gives an empty string.
std::u16string WideOf(const std::string& text) {
  std::u16string wide;
  if (text.empty()) return wide;
  const int units = plat::MultiByteToWideChar(plat::CP_UTF8, 0, text.data(),
                                              static_cast<int>(text.size()), nullptr, 0);
  if (units <= 0) return wide;
  wide.resize(static_cast<std::size_t>(units));
  plat::MultiByteToWideChar(plat::CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                            wide.data(), units);
  return wide;
}

// Reads the ComputerNTDomain preference and answers an empty string when its UTF-8 text is null.
std::string ComputerNtDomain() {
  EnvPreferencesC preferences;
  const StringC domain = preferences.GetValueByName(PreferenceNames::ComputerNTDomain, true);
  UTF8StringBufC text(domain);
  return text.Text() != nullptr ? std::string(text.Text()) : std::string();
}

// Key under which ProcessServicesC keeps the one check per process that authorisers without their
// own check fall back to.
constinit ProcessServiceKeyT kLibraryCheckKey{"trusted server check"};

// Returns a reference into the process service, so assigning through it replaces the check for
// every authoriser that has none of its own.
TrustedServerCheckT& LibraryCheck() {
  return ProcessServicesC::Get<TrustedServerCheckT>(kLibraryCheckKey);
}

svc_ClientProxyI* CurrentClientProxy() {
  KRContextC* context = GetCurrentContext();
  return context != nullptr ? context->GetClientProxy() : nullptr;
}

}  // namespace

void SetLibraryTrustedServerCheck(TrustedServerCheckT check) { LibraryCheck() = std::move(check); }

// With first kind k, a realm naming k or k+1 keeps the scope unchanged. Any other realm gives a
// copy named CredentialTypeName(k) that keeps the host, port and scope kind.
AuthScopeC SchemeScope(const AuthScopeC& scope, int first_kind) {
  const int named = CredentialTypeOf(scope.GetRealm().c_str());
  if (named == first_kind || named == first_kind + 1) return scope;
  return AuthScopeC(CredentialTypeName(first_kind), scope.GetHost().c_str(), scope.GetPort(),
                    scope.GetKind());
}

std::unique_ptr<CredentialC> IntegratedAuthoriserC::GetCredential(
    std::uint32_t kind, const AuthScopeC& scope, std::uint32_t* error,
    std::unique_ptr<CredentialC> previous) {
  if (kind == first_kind_) {
    // A previous credential means an earlier exchange was refused: ask for a user and password.
    const bool prompt = previous != nullptr || !MayUseLogon(scope);
    // Only the presence of a previous credential mattered, so it is released before the leg runs.
    previous.reset();
    return FirstLeg(scope, error, prompt);
  }
  // The challenge kind without a previous credential falls through to not-handled, and a previous
  // credential of any unhandled kind is destroyed when the function returns.
  if (kind == first_kind_ + 1 && previous != nullptr) {
    previous.reset();
    return ChallengeLeg(scope, error);
  }
  *error = kAuthKindNotHandled;
  return nullptr;
}

std::unique_ptr<CredentialC> IntegratedAuthoriserC::TokenCredential(const AuthScopeC& scope,
                                                                    const std::uint8_t* token,
                                                                    std::uint32_t length) const {
  const AuthScopeC named = SchemeScope(scope, static_cast<int>(first_kind_));
  return std::make_unique<NTLMCredentialC>(&named, token, length);
}

bool IntegratedAuthoriserC::MayUseLogon(const AuthScopeC& scope) const {
  if (scope.GetKind() == kScopeProxy) return true;
  // An empty std::function tests false, so the library's check is used instead. If that is empty
  // too, the next line answers false.
  const TrustedServerCheckT& check = check_ ? check_ : LibraryCheck();
  return check && check(scope);
}

bool IntegratedAuthoriserC::AskIdentity(bool prompt, const AuthScopeC& scope, std::uint32_t* error,
                                        std::optional<IntegratedIdentityT>* identity) {
  // The identity is cleared first, so an empty optional after a true return means the logged-on
  // user's logon.
  identity->reset();
  if (!prompt) return true;
  if (next_ == nullptr || !next_->HandlesType(kCredBasic)) {
    *error = plat::SEC_E_NO_CREDENTIALS;
    return false;
  }
  // A clone is passed because GetCredential takes ownership, while prompted_ must stay until a new
  // answer replaces it.
  std::unique_ptr<CredentialC> last = prompted_ ? prompted_->Clone() : nullptr;
  std::unique_ptr<CredentialC> answer =
      next_->GetCredential(kCredBasic, scope, error, std::move(last));
  auto* basic = dynamic_cast<BasicCredentialC*>(answer.get());
  if (basic == nullptr) {
    // An error already set by the next authoriser is kept; a code is supplied only when it left 0.
    if (*error == 0) *error = plat::SEC_E_NO_CREDENTIALS;
    return false;
  }
  IntegratedIdentityT made;
  const std::string& name = basic->GetUser();
  // Splits at the first backslash only: "CORP\alice" gives domain "CORP" and user "alice", while
  // "A\B\c" gives domain "A" and user "B\c".
  if (const std::size_t slash = name.find('\\'); slash != std::string::npos) {
    made.domain = name.substr(0, slash);
    made.user = name.substr(slash + 1);
  } else {
    made.user = name;
    made.domain = ComputerNtDomain();
  }
  made.password = basic->GetPassword();
  // prompted_ is replaced only by a usable basic answer, so a failed prompt keeps the earlier one.
  prompted_ = std::move(answer);
  *identity = std::move(made);
  return true;
}

bool ImpersonateRequester() {
  svc_ClientProxyI* proxy = CurrentClientProxy();
  return proxy != nullptr && proxy->ImpersonateClient();
}

bool RevertToService() {
  svc_ClientProxyI* proxy = CurrentClientProxy();
  return proxy != nullptr && proxy->Revert();
}

// active_ records whether impersonation began, so the destructor reverts only what this object
// started.
RequesterImpersonationC::RequesterImpersonationC() : active_(ImpersonateRequester()) {}

RequesterImpersonationC::~RequesterImpersonationC() {
  if (active_) RevertToService();
}

SspiClientC::SspiClientC() {
  const OsVersionC& version = GetOsVersion();
  // Off NT, flags_ stays 0 and table_ stays null, so AcquireCredentials and Step answer
  // kAuthNoSecurityLibrary and GetMaxToken answers 0.
  if (version.PlatformCode() != OsVersionC::kWin32Nt) return;
  flags_ = kWindowsNt;
  // On NT 5 this gives 0x08 | 0x04 | 0x10 = 0x1C.
  if (version.MajorVersion() >= 5) flags_ |= kNegotiate | kConfidentiality;
  library_ = LoadSystemLibrary(version.MajorVersion() == 4 ? "security" : "secur32");
  if (library_) {
    const auto init = reinterpret_cast<plat::INIT_SECURITY_INTERFACE_W>(
        library_->GetProcAddress("InitSecurityInterfaceW"));
    // table_ stays null when the library does not load or lacks the entry point.
    if (init != nullptr) table_ = init();
  }
}

SspiClientC::~SspiClientC() {
  if (table_ != nullptr) {
    // Handles are released only when they were obtained, and in the destructor body, while
    // library_ is still loaded.
    if (have_context_) table_->DeleteSecurityContext(&context_);
    if (have_credential_) table_->FreeCredentialsHandle(&credential_);
  }
  // Overwrites the wide copies of the identity with zeros before the strings are freed.
  for (auto* text : {&user_, &domain_, &password_}) {
    if (*text) std::fill(text->value().begin(), text->value().end(), u'\0');
  }
}

const char16_t* SspiClientC::PackageName() const {
  return (flags_ & kNegotiate) != 0 ? u"Negotiate" : u"NTLM";
}

std::int32_t SspiClientC::SetIdentity(const std::string& user, const std::string& domain,
                                      const std::string& password) {
  user_ = WideOf(user);
  domain_ = WideOf(domain);
  password_ = WideOf(password);
  const auto length = [](const std::u16string& text) {
    return static_cast<std::uint32_t>(text.size());
  };
  // Both records point into user_, domain_ and password_, so those strings must stay unchanged
  // until the next SetIdentity. Lengths count UTF-16 units without the terminator.
  extended_ = plat::SEC_WINNT_AUTH_IDENTITY_EXW{plat::SEC_WINNT_AUTH_IDENTITY_VERSION,
                                                sizeof(plat::SEC_WINNT_AUTH_IDENTITY_EXW),
                                                user_->c_str(),
                                                length(*user_),
                                                domain_->c_str(),
                                                length(*domain_),
                                                password_->c_str(),
                                                length(*password_),
                                                plat::SEC_WINNT_AUTH_IDENTITY_UNICODE,
                                                nullptr,
                                                0};
  plain_ = plat::SEC_WINNT_AUTH_IDENTITY_W{user_->c_str(),
                                           length(*user_),
                                           domain_->c_str(),
                                           length(*domain_),
                                           password_->c_str(),
                                           length(*password_),
                                           plat::SEC_WINNT_AUTH_IDENTITY_UNICODE};
  return 0;
}

std::int32_t SspiClientC::AcquireCredentials() {
  if (table_ == nullptr || table_->AcquireCredentialsHandleW == nullptr) {
    return static_cast<std::int32_t>(kAuthNoSecurityLibrary);
  }
  // Re-acquiring first releases the held handle, so only one credential handle is ever held.
  if (have_credential_) {
    table_->FreeCredentialsHandle(&credential_);
    have_credential_ = false;
  }
  std::uint32_t use = 0;
  if ((flags_ & kOutbound) != 0) use |= plat::SECPKG_CRED_OUTBOUND;
  if ((flags_ & kInbound) != 0) use |= plat::SECPKG_CRED_INBOUND;
  void* identity = nullptr;
  // Without SetIdentity, identity stays null and the package uses the logged-on user's
  // credentials.
  if (user_) identity = (flags_ & kNegotiate) != 0 ? static_cast<void*>(&extended_) : &plain_;
  plat::TimeStamp expiry{};
  const plat::SECURITY_STATUS status = table_->AcquireCredentialsHandleW(
      nullptr, PackageName(), use, nullptr, identity, nullptr, nullptr, &credential_, &expiry);
  // have_credential_ follows the last attempt, so a failed re-acquire leaves Step refusing with
  // SEC_E_INVALID_HANDLE.
  have_credential_ = status == plat::SEC_E_OK;
  return status;
}

std::uint32_t SspiClientC::GetMaxToken() {
  if (table_ == nullptr || table_->QuerySecurityPackageInfoW == nullptr) return 0;
  plat::SecPkgInfoW* info = nullptr;
  if (table_->QuerySecurityPackageInfoW(PackageName(), &info) != plat::SEC_E_OK ||
      info == nullptr) {
    return 0;
  }
  // The size is copied before FreeContextBuffer releases the info block.
  const std::uint32_t size = info->cbMaxToken;
  table_->FreeContextBuffer(info);
  return size;
}

std::int32_t SspiClientC::Step(const std::string& target, const std::uint8_t* input,
                               std::uint32_t input_length, std::uint8_t* output,
                               std::uint32_t* output_length) {
  if (table_ == nullptr || table_->InitializeSecurityContextW == nullptr) {
    return static_cast<std::int32_t>(kAuthNoSecurityLibrary);
  }
  if (!have_credential_) return plat::SEC_E_INVALID_HANDLE;
  const std::u16string wide_target = WideOf(target);
  plat::SecBuffer in_buffer{input_length, plat::SECBUFFER_TOKEN, const_cast<std::uint8_t*>(input)};
  plat::SecBufferDesc in{plat::SECBUFFER_VERSION, 1, &in_buffer};
  plat::SecBuffer out_buffer{*output_length, plat::SECBUFFER_TOKEN, output};
  plat::SecBufferDesc out{plat::SECBUFFER_VERSION, 1, &out_buffer};
  std::uint32_t requirements =
      plat::ISC_REQ_CONNECTION | plat::ISC_REQ_SEQUENCE_DETECT | plat::ISC_REQ_REPLAY_DETECT;
  if ((flags_ & kConfidentiality) != 0) requirements |= plat::ISC_REQ_CONFIDENTIALITY;
  std::uint32_t attributes = 0;
  plat::TimeStamp expiry{};
  // The input token is passed only once a context exists, so the first call ignores it. The output
  // buffer's capacity comes from the caller's *output_length.
  plat::SECURITY_STATUS status = table_->InitializeSecurityContextW(
      &credential_, have_context_ ? &context_ : nullptr, wide_target.c_str(), requirements, 0,
      plat::SECURITY_NATIVE_DREP, have_context_ && input != nullptr ? &in : nullptr, 0, &context_,
      &out, &attributes, &expiry);
  // Any non-negative status means a context now exists, so later calls continue it and the
  // destructor deletes it.
  if (status >= 0) have_context_ = true;
  // These statuses need CompleteAuthToken on the output before it is sent; if that fails, its
  // status replaces the one being returned.
  if (status == plat::SEC_I_COMPLETE_NEEDED || status == plat::SEC_I_COMPLETE_AND_CONTINUE) {
    const plat::SECURITY_STATUS completed = table_->CompleteAuthToken(&context_, &out);
    if (completed < 0) status = completed;
  }
  *output_length = status >= 0 ? out_buffer.cbBuffer : 0;
  // Both continuing statuses collapse to 1; every other status is returned unchanged.
  if (status == plat::SEC_I_CONTINUE_NEEDED || status == plat::SEC_I_COMPLETE_AND_CONTINUE) {
    return 1;
  }
  return status;
}
