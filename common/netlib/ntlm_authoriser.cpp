/*
 * Carries out the client's two NTLM legs through the system security library's ANSI function
 * table. The library, the table and the NTLM package's largest token size are set up once per
 * process; both legs return a setup failure as its stored error. FirstLeg gets an outbound
 * credential handle and starts a security context, giving the first token. ChallengeLeg decodes
 * the server's challenge from the realm and continues that context, giving the answer token.
 * Handles are released before each first leg, after each challenge leg and at destruction, so a
 * challenge leg depends on the first leg just before it.
 */
#include "common/netlib/ntlm_authoriser.h"

#include <cstring>
#include <vector>

#include "common/runtime/dyn_load.h"
#include "common/runtime/os_version.h"

namespace {

// The challenge header value's scheme and blank before the Base64 challenge.
constexpr std::size_t kNtlmPrefix = 5;  // "NTLM "
// Only replay detection is asked for; the challenge leg passes no requirements.
constexpr std::uint32_t kFirstLegRequirements = plat::ISC_REQ_REPLAY_DETECT;

// The security library, its ANSI table and the NTLM package's maximum token size, set up by the
// first use and kept for the process.
struct NtlmSetupT {
  std::unique_ptr<DynLoadC> library;
  plat::PSecurityFunctionTableA table = nullptr;
  std::uint32_t max_token = 0;
  std::uint32_t error = 0;  // why the setup failed; 0 when it did not
};

NtlmSetupT MakeSetup() {
  NtlmSetupT setup;
  const OsVersionC& version = GetOsVersion();
  // Any other platform code leaves the name null, which fails with kAuthNoSecurityLibrary.
  const char* name = version.PlatformCode() == OsVersionC::kWin32Nt        ? "security"
                     : version.PlatformCode() == OsVersionC::kWin32Windows ? "secur32"
                                                                           : nullptr;
  if (name != nullptr) setup.library = LoadSystemLibrary(name);
  if (!setup.library) {
    setup.error = kAuthNoSecurityLibrary;
    return setup;
  }
  const auto init = reinterpret_cast<plat::INIT_SECURITY_INTERFACE_A>(
      setup.library->GetProcAddress("InitSecurityInterfaceA"));
  // A missing export and a null table both end in kAuthNoSecurityInterface.
  setup.table = init != nullptr ? init() : nullptr;
  if (setup.table == nullptr) {
    setup.error = kAuthNoSecurityInterface;
    return setup;
  }
  std::uint32_t count = 0;
  plat::SecPkgInfoA* packages = nullptr;
  if (setup.table->EnumerateSecurityPackagesA == nullptr ||
      setup.table->EnumerateSecurityPackagesA(&count, &packages) != plat::SEC_E_OK) {
    setup.error = kAuthNoPackages;
    return setup;
  }
  // Every entry is scanned; if several are named NTLM, the last one's size wins.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (packages[i].Name != nullptr && std::strcmp(packages[i].Name, plat::NTLMSP_NAME_A) == 0) {
      setup.max_token = packages[i].cbMaxToken;
    }
  }
  // The package list belongs to the security library and is freed through its own table.
  setup.table->FreeContextBuffer(packages);
  return setup;
}

// Kept to the end of the process, as the library stays loaded.
const NtlmSetupT& Setup() {
  // Set up on the first call only, so a failed setup is never tried again.
  static const NtlmSetupT* setup = new NtlmSetupT(MakeSetup());
  return *setup;
}

}  // namespace

NTLMAuthoriserC::NTLMAuthoriserC(AuthoriserC* next) : IntegratedAuthoriserC(next, kCredNtlm) {}

NTLMAuthoriserC::~NTLMAuthoriserC() { ReleaseHandles(); }

void NTLMAuthoriserC::ReleaseHandles() {
  const NtlmSetupT& setup = Setup();
  if (setup.table == nullptr) return;
  if (have_context_) setup.table->DeleteSecurityContext(&context_);
  if (have_credential_) setup.table->FreeCredentialsHandle(&credential_);
  // Cleared so that the destructor's later call releases nothing twice.
  have_context_ = false;
  have_credential_ = false;
}

std::unique_ptr<CredentialC> NTLMAuthoriserC::FirstLeg(const AuthScopeC& scope,
                                                       std::uint32_t* error, bool prompt) {
  const NtlmSetupT& setup = Setup();
  if (setup.error != 0) {
    *error = setup.error;
    return nullptr;
  }
  std::optional<IntegratedIdentityT> identity;
  if (!AskIdentity(prompt, scope, error, &identity)) return nullptr;
  // The record points into the identity's strings and is valid only while identity lives. With no
  // identity, null auth data takes the current logon's credentials.
  plat::SEC_WINNT_AUTH_IDENTITY_A record{};
  if (identity) {
    record = plat::SEC_WINNT_AUTH_IDENTITY_A{identity->user.c_str(),
                                             static_cast<std::uint32_t>(identity->user.size()),
                                             identity->domain.c_str(),
                                             static_cast<std::uint32_t>(identity->domain.size()),
                                             identity->password.c_str(),
                                             static_cast<std::uint32_t>(identity->password.size()),
                                             plat::SEC_WINNT_AUTH_IDENTITY_ANSI};
  }
  // Handles left from an earlier exchange go first, so each first leg starts fresh.
  ReleaseHandles();
  plat::TimeStamp expiry{};
  plat::SECURITY_STATUS status = 0;
  {
    RequesterImpersonationC as_requester;
    status = setup.table->AcquireCredentialsHandleA(
        nullptr, plat::NTLMSP_NAME_A, plat::SECPKG_CRED_OUTBOUND, nullptr,
        identity ? &record : nullptr, nullptr, nullptr, &credential_, &expiry);
  }
  // The password copy is zeroed whether or not the handle was acquired.
  if (identity) std::fill(identity->password.begin(), identity->password.end(), '\0');
  // A positive status 5 becomes 0x80070005; negative security statuses are kept as they are.
  if (status != 0) {
    *error = status > 0 ? 0x80070000u | (static_cast<std::uint32_t>(status) & 0xFFFF)
                        : static_cast<std::uint32_t>(status);
    return nullptr;
  }
  have_credential_ = true;
  std::vector<std::uint8_t> token(setup.max_token);
  // The buffer is sized to the package's largest token; the call lowers cbBuffer to the length
  // written, which is used below.
  plat::SecBuffer out_buffer{setup.max_token, plat::SECBUFFER_TOKEN, token.data()};
  plat::SecBufferDesc out{plat::SECBUFFER_VERSION, 1, &out_buffer};
  std::uint32_t attributes = 0;
  status = setup.table->InitializeSecurityContextA(
      &credential_, nullptr, nullptr, kFirstLegRequirements, 0, plat::SECURITY_NATIVE_DREP, nullptr,
      0, &context_, &out, &attributes, &expiry);
  if (status != plat::SEC_I_CONTINUE_NEEDED) {
    // A non-negative status other than continue still created a context, so the flag is set before
    // the release deletes it; a negative status created none.
    if (status >= 0) have_context_ = true;
    ReleaseHandles();
    *error = kAuthNtlmStepFailed;
    return nullptr;
  }
  have_context_ = true;
  *error = 0;
  return TokenCredential(scope, token.data(), out_buffer.cbBuffer);
}

std::unique_ptr<CredentialC> NTLMAuthoriserC::ChallengeLeg(const AuthScopeC& scope,
                                                           std::uint32_t* error) {
  const NtlmSetupT& setup = Setup();
  if (setup.error != 0) {
    *error = setup.error;
    return nullptr;
  }
  const std::string& realm = scope.GetRealm();
  // The realm holds the header value, scheme and blank first: "NTLM abc=" decodes "abc=". A value
  // of five characters or fewer decodes an empty string.
  const std::vector<std::uint8_t> challenge =
      Base64Decode(realm.size() > kNtlmPrefix ? realm.c_str() + kNtlmPrefix : "");
  std::vector<std::uint8_t> token(setup.max_token);
  plat::SecBuffer in_buffer{static_cast<std::uint32_t>(challenge.size()), plat::SECBUFFER_TOKEN,
                            const_cast<std::uint8_t*>(challenge.data())};
  plat::SecBufferDesc in{plat::SECBUFFER_VERSION, 1, &in_buffer};
  plat::SecBuffer out_buffer{setup.max_token, plat::SECBUFFER_TOKEN, token.data()};
  plat::SecBufferDesc out{plat::SECBUFFER_VERSION, 1, &out_buffer};
  std::uint32_t attributes = 0;
  plat::TimeStamp expiry{};
  // The context handle is both input and output. Without a first-leg context no call is made, and
  // the invalid-handle status fails the leg.
  const plat::SECURITY_STATUS status =
      have_context_ ? setup.table->InitializeSecurityContextA(&credential_, &context_, nullptr, 0,
                                                              0, plat::SECURITY_NATIVE_DREP, &in, 0,
                                                              &context_, &out, &attributes, &expiry)
                    : plat::SEC_E_INVALID_HANDLE;
  // Released whatever the result: the exchange ends here, so the next one must begin with
  // FirstLeg.
  ReleaseHandles();
  // Only a complete exchange counts; a further continue status fails too.
  if (status != plat::SEC_E_OK) {
    *error = kAuthNtlmStepFailed;
    return nullptr;
  }
  *error = 0;
  return TokenCredential(scope, token.data(), out_buffer.cbBuffer);
}
