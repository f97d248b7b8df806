/*
 * Binds crypt32's certificate-chain functions once per process and uses them to judge a TLS
 * server's certificate. The constructor loads the library and looks up each function by name. Each
 * wrapper clears last_status_, calls its function and passes the outcome through Record, so
 * GetLastStatus tells a missing function, a failed call and success apart. VerifyServerCertificate
 * builds a chain engine (not on the 9x family), builds the chain, applies the SSL policy for the
 * server name, and keeps the first non-zero status. It then frees the certificate in every case,
 * and the chain and engine only when they were obtained.
 */
#include "common/netlib/cert_chain.h"

#include <memory>
#include <vector>

#include "common/netlib/net_library.h"
#include "common/runtime/c_text.h"
#include "common/runtime/dyn_load.h"
#include "platform/error.h"
#include "platform/text.h"

namespace {

// Kept until the process ends (or a test forgets it).
CertChainFunctionsC*& Slot() {
  // A function-local static, so the pointer is null before first use; Instance and Forget both go
  // through this one slot.
  static CertChainFunctionsC* instance = nullptr;
  return instance;
}

template <class T>
T Bind(const DynLoadC* library, const char* name) {
  // With no library every pointer stays null, and each wrapper then reports its own
  // missing-function code.
  return library != nullptr ? reinterpret_cast<T>(library->GetProcAddress(name)) : nullptr;
}

// The thread's last error as the status of a failed call.
std::uint32_t LastErrorStatus() {
  const plat::DWORD error = plat::GetLastError();
  // A failed call that set no error still gets a non-zero status, so it is never read as success.
  if (error == 0) return kNetUnknownError;
  // Example: error 5 is positive as a signed value and becomes 0x80070005; a value with the top
  // bit set is already in that form and is returned unchanged.
  return static_cast<std::int32_t>(error) > 0 ? 0x80070000u | (error & 0xFFFF) : error;
}

// The server name as a wide string for the policy.
std::vector<plat::WCHAR> WideName(const char* name) {
  // The first call, with no output buffer, returns the needed length, counting the terminator
  // because the input length is -1.
  const int size = plat::MultiByteToWideChar(plat::CP_ACP, 0, name, -1, nullptr, 0);
  // If conversion fails, a single zero character is kept, so data() still points at an empty
  // terminated string.
  std::vector<plat::WCHAR> wide(static_cast<std::size_t>(size > 0 ? size : 1), u'\0');
  if (size > 0) plat::MultiByteToWideChar(plat::CP_ACP, 0, name, -1, wide.data(), size);
  return wide;
}

}  // namespace

CertChainFunctionsC& CertChainFunctionsC::Instance() {
  if (Slot() == nullptr) Slot() = new CertChainFunctionsC;
  return *Slot();
}

void CertChainFunctionsC::Forget() {
  delete Slot();
  Slot() = nullptr;
}

CertChainFunctionsC::CertChainFunctionsC() : library_(LoadSystemLibrary("crypt32")) {
  if (!library_) {
    // Every wrapper clears this status before it runs, so later calls report their own
    // missing-function code instead.
    last_status_ = kCertNoCrypt32;
    return;
  }
  using CreateT = decltype(create_engine_);
  create_engine_ = Bind<CreateT>(library_.get(), "CertCreateCertificateChainEngine");
  free_engine_ = Bind<decltype(free_engine_)>(library_.get(), "CertFreeCertificateChainEngine");
  get_chain_ = Bind<decltype(get_chain_)>(library_.get(), "CertGetCertificateChain");
  free_chain_ = Bind<decltype(free_chain_)>(library_.get(), "CertFreeCertificateChain");
  verify_policy_ =
      Bind<decltype(verify_policy_)>(library_.get(), "CertVerifyCertificateChainPolicy");
  free_context_ = Bind<decltype(free_context_)>(library_.get(), "CertFreeCertificateContext");
}

CertChainFunctionsC::~CertChainFunctionsC() = default;

bool CertChainFunctionsC::IsLoaded() const { return library_ != nullptr; }

bool CertChainFunctionsC::Record(bool ok, std::uint32_t missing, bool reports_failure) {
  // A missing function takes precedence; the free functions return nothing, so they reach Record
  // only when missing.
  if (missing != 0) {
    last_status_ = missing;
    return false;
  }
  if (!ok && reports_failure) {
    last_status_ = LastErrorStatus();
    return false;
  }
  return true;
}

bool CertChainFunctionsC::CreateEngine(plat::CERT_CHAIN_ENGINE_CONFIG* config,
                                       plat::HCERTCHAINENGINE* engine) {
  last_status_ = 0;
  if (create_engine_ == nullptr) return Record(false, kCertNoCreateEngine, false);
  // Cleared first so a failure that sets no error maps to kNetUnknownError rather than to a stale
  // error of an earlier call.
  plat::SetLastError(0);
  return Record(create_engine_(config, engine) != 0, 0, true);
}

bool CertChainFunctionsC::FreeEngine(plat::HCERTCHAINENGINE engine) {
  last_status_ = 0;
  if (free_engine_ == nullptr) return Record(false, kCertNoFreeEngine, false);
  free_engine_(engine);
  return true;
}

bool CertChainFunctionsC::GetChain(plat::HCERTCHAINENGINE engine, plat::PCCERT_CONTEXT certificate,
                                   plat::HCERTSTORE additional_store, plat::CERT_CHAIN_PARA* para,
                                   std::uint32_t flags, plat::PCCERT_CHAIN_CONTEXT* chain) {
  last_status_ = 0;
  if (get_chain_ == nullptr) return Record(false, kCertNoGetChain, false);
  plat::SetLastError(0);
  return Record(
      get_chain_(engine, certificate, nullptr, additional_store, para, flags, nullptr, chain) != 0,
      0, true);
}

bool CertChainFunctionsC::FreeChain(plat::PCCERT_CHAIN_CONTEXT chain) {
  last_status_ = 0;
  if (free_chain_ == nullptr) return Record(false, kCertNoFreeChain, false);
  free_chain_(chain);
  return true;
}

bool CertChainFunctionsC::VerifyPolicy(std::uintptr_t policy, plat::PCCERT_CHAIN_CONTEXT chain,
                                       plat::CERT_CHAIN_POLICY_PARA* para,
                                       plat::CERT_CHAIN_POLICY_STATUS* status) {
  last_status_ = 0;
  if (verify_policy_ == nullptr) return Record(false, kCertNoVerifyPolicy, false);
  plat::SetLastError(0);
  return Record(verify_policy_(policy, chain, para, status) != 0, 0, true);
}

bool CertChainFunctionsC::FreeCertificateContext(plat::PCCERT_CONTEXT certificate) {
  last_status_ = 0;
  if (free_context_ == nullptr) return Record(false, kCertNoFreeContext, false);
  free_context_(certificate);
  return true;
}

std::uint32_t VerifyServerCertificate(plat::PCCERT_CONTEXT certificate, const char* server_name,
                                      bool windows_9x) {
  CertChainFunctionsC& functions = CertChainFunctionsC::Instance();
  std::uint32_t result = 0;
  plat::HCERTCHAINENGINE engine = nullptr;
  bool have_engine = false;
  plat::PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool have_chain = false;

  // On the 9x family the engine stays null, which makes GetChain use the default engine.
  if (!windows_9x) {
    plat::CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = plat::CERT_CHAIN_CACHE_END_CERT | plat::CERT_CHAIN_USE_LOCAL_MACHINE_STORE;
    have_engine = functions.CreateEngine(&config, &engine);
    if (!have_engine) result = functions.GetLastStatus();
  }
  if (result == 0) {
    const char* setting = GetNetSetting("CheckCertificateRevocation");
    std::uint32_t flags = plat::CERT_CHAIN_CACHE_END_CERT;
    // The setting is compared without regard to case; a missing value or any value but "true"
    // leaves revocation unchecked.
    if (setting != nullptr && CompareTextNoCaseN(setting, "true", SIZE_MAX) == 0) {
      // Revocation is checked for every certificate in the chain except the root.
      flags |= plat::CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    }
    plat::CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    // In milliseconds: each URL retrieval during chain building may take up to 20 seconds.
    para.dwUrlRetrievalTimeout = 20000;
    have_chain =
        functions.GetChain(engine, certificate, certificate->hCertStore, &para, flags, &chain);
    if (!have_chain) result = functions.GetLastStatus();
  }
  std::vector<plat::WCHAR> wide;
  if (result == 0) {
    if (server_name == nullptr || server_name[0] == '\0') {
      // Without a name the policy would have nothing to compare the certificate with.
      result = plat::CERT_E_CN_NO_MATCH;
    } else {
      wide = WideName(server_name);
      plat::SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
      extra.cbSize = sizeof extra;
      extra.dwAuthType = plat::AUTHTYPE_SERVER;
      extra.pwszServerName = wide.data();
      plat::CERT_CHAIN_POLICY_PARA para{};
      para.cbSize = sizeof para;
      para.pvExtraPolicyPara = &extra;
      plat::CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof status;
      if (!functions.VerifyPolicy(plat::CERT_CHAIN_POLICY_SSL, chain, &para, &status)) {
        result = functions.GetLastStatus();
      } else if (status.dwError != 0) {
        result = status.dwError;
      }
    }
  }
  // Clean-up in this order, of what was obtained.
  wide.clear();
  // The certificate was handed over by the caller, so it is freed whatever the verdict was.
  if (!functions.FreeCertificateContext(certificate)) {
    // The context came from the TLS package, which the layer provides whether or not crypt32
    // is there; it is not left behind.
    plat::CertFreeCertificateContext(certificate);
  }
  if (have_chain) functions.FreeChain(chain);
  if (have_engine) functions.FreeEngine(engine);
  return result;
}
