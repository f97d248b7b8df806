#include "common/netlib/schannel_context.h"

#include "common/netlib/cert_chain.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/os_version.h"
#include "platform/error.h"

namespace {

// ISC_REQ_* of a TLS step: stream, extended error, sequence and replay detection, and
// confidentiality.
constexpr std::uint32_t kStepRequirements =
    plat::ISC_REQ_STREAM | plat::ISC_REQ_EXTENDED_ERROR | plat::ISC_REQ_SEQUENCE_DETECT |
    plat::ISC_REQ_REPLAY_DETECT | plat::ISC_REQ_CONFIDENTIALITY;

// The status of a library that could not be had: the thread's last error as 0x8007xxxx.
plat::SECURITY_STATUS MissingLibraryStatus() {
  const plat::DWORD error = plat::GetLastError();
  return static_cast<plat::SECURITY_STATUS>(
      0x80070000u | ((error != 0 ? error : plat::ERROR_MOD_NOT_FOUND) & 0xFFFF));
}

}  // namespace

SchannelContextC::SchannelContextC() : requirements_(kStepRequirements) {
  const OsVersionC& version = GetOsVersion();
  windows_9x_ = version.PlatformCode() == OsVersionC::kWin32Windows;
  const bool nt4 = version.PlatformCode() == OsVersionC::kWin32Nt && version.MajorVersion() == 4;
  library_ = LoadSystemLibrary(nt4 ? "security" : "secur32");
  if (library_) {
    const auto init = reinterpret_cast<plat::INIT_SECURITY_INTERFACE_A>(
        library_->GetProcAddress("InitSecurityInterfaceA"));
    if (init != nullptr) table_ = init();
  }
  if (table_ != nullptr && table_->QuerySecurityPackageInfoA != nullptr &&
      table_->QuerySecurityPackageInfoA(plat::UNISP_NAME_A, &package_) == plat::SEC_E_OK &&
      package_ != nullptr) {
    max_token_ = package_->cbMaxToken;
  }
  record_.dwVersion = plat::SCHANNEL_CRED_VERSION;
  record_.grbitEnabledProtocols = plat::SP_PROT_TLS1_2_CLIENT | plat::SP_PROT_TLS1_3_CLIENT;
  record_.dwMinimumCipherStrength = 0;
  record_.dwFlags = plat::SCH_CRED_MANUAL_CRED_VALIDATION | plat::SCH_CRED_NO_SERVERNAME_CHECK;
}

SchannelContextC::~SchannelContextC() {
  if (table_ != nullptr) {
    if (package_ != nullptr) table_->FreeContextBuffer(package_);
    if (have_context_) table_->DeleteSecurityContext(&context_);
    if (have_credential_) table_->FreeCredentialsHandle(&credential_);
  }
}

plat::SECURITY_STATUS SchannelContextC::AcquireCredentials() {
  if (table_ == nullptr || table_->AcquireCredentialsHandleA == nullptr) {
    return MissingLibraryStatus();
  }
  plat::TimeStamp expiry{};
  const plat::SECURITY_STATUS status =
      table_->AcquireCredentialsHandleA(nullptr, plat::UNISP_NAME_A, plat::SECPKG_CRED_OUTBOUND,
                                        nullptr, &record_, nullptr, nullptr, &credential_, &expiry);
  have_credential_ = status == plat::SEC_E_OK;
  return status;
}

std::int32_t SchannelContextC::Step(const char* server_name, plat::SecBufferDesc* input,
                                    plat::SecBufferDesc* output) {
  if (table_ == nullptr || !have_credential_) return MissingLibraryStatus();
  if (server_name != nullptr) server_name_ = server_name;
  std::uint32_t attributes = 0;
  plat::TimeStamp expiry{};
  const plat::SECURITY_STATUS status = table_->InitializeSecurityContextA(
      &credential_, have_context_ ? &context_ : nullptr, server_name_.c_str(), requirements_, 0,
      plat::SECURITY_NATIVE_DREP, input, 0, &context_, output, &attributes, &expiry);
  if (status >= 0) have_context_ = true;
  if (status == plat::SEC_I_CONTINUE_NEEDED) return 1;
  if (status < 0) return status;
  const std::uint32_t verdict = VerifyPeer();
  if (verdict != 0) return static_cast<std::int32_t>(verdict);
  return table_->QueryContextAttributesA(&context_, plat::SECPKG_ATTR_STREAM_SIZES, &sizes_);
}

std::uint32_t SchannelContextC::VerifyPeer() {
  plat::PCCERT_CONTEXT certificate = nullptr;
  const plat::SECURITY_STATUS status = table_->QueryContextAttributesA(
      &context_, plat::SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
  if (status != plat::SEC_E_OK) return static_cast<std::uint32_t>(status);
  return VerifyServerCertificate(certificate, server_name_.c_str(), windows_9x_);
}

plat::SECURITY_STATUS SchannelContextC::Encrypt(plat::SecBufferDesc* message) {
  if (table_ == nullptr || !have_context_) return plat::SEC_E_INVALID_HANDLE;
  const auto encrypt = windows_9x_ ? table_->Reserved3 : table_->EncryptMessage;
  return encrypt(&context_, 0, message, 0);
}

plat::SECURITY_STATUS SchannelContextC::Decrypt(plat::SecBufferDesc* message) {
  if (table_ == nullptr || !have_context_) return plat::SEC_E_INVALID_HANDLE;
  const auto decrypt = windows_9x_ ? table_->Reserved4 : table_->DecryptMessage;
  std::uint32_t quality = 0;
  return decrypt(&context_, message, 0, &quality);
}
