// Server certificate verification: crypt32.dll's certificate-chain functions, bound at run time
// once per process, and the check of a TLS server's certificate when its handshake completes:
// the chain is built with the system's chain engine (with revocation checking when the setting
// "CheckCertificateRevocation" is "true") and judged by the SSL policy for the server name.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/crypt32.h"

class DynLoadC;

// Status codes: crypt32.dll could not be loaded, or one of its functions is missing.
inline constexpr std::uint32_t kCertNoCrypt32 = 0xE0502EE0;
inline constexpr std::uint32_t kCertNoCreateEngine = 0xE0502EE1;
inline constexpr std::uint32_t kCertNoFreeEngine = 0xE0502EE2;
inline constexpr std::uint32_t kCertNoGetChain = 0xE0502EE3;
inline constexpr std::uint32_t kCertNoFreeChain = 0xE0502EE4;
inline constexpr std::uint32_t kCertNoVerifyPolicy = 0xE0502EE5;
inline constexpr std::uint32_t kCertNoFreeContext = 0xE0502EE6;

class CertChainFunctionsC {
 public:
  // The process-wide instance, made by the first use and kept.
  static CertChainFunctionsC& Instance();
  // Drops the instance: the next use binds crypt32.dll again (tests that make it absent).
  static void Forget();

  CertChainFunctionsC();
  ~CertChainFunctionsC();
  CertChainFunctionsC(const CertChainFunctionsC&) = delete;
  CertChainFunctionsC& operator=(const CertChainFunctionsC&) = delete;

  // Each clears the last status, calls the function and records the outcome: its "missing" code
  // when it is not there, the thread's last error (as 0x8007xxxx) when a call that reports
  // failure fails. True on success.
  bool CreateEngine(plat::CERT_CHAIN_ENGINE_CONFIG* config, plat::HCERTCHAINENGINE* engine);
  bool FreeEngine(plat::HCERTCHAINENGINE engine);
  bool GetChain(plat::HCERTCHAINENGINE engine, plat::PCCERT_CONTEXT certificate,
                plat::HCERTSTORE additional_store, plat::CERT_CHAIN_PARA* para, std::uint32_t flags,
                plat::PCCERT_CHAIN_CONTEXT* chain);
  bool FreeChain(plat::PCCERT_CHAIN_CONTEXT chain);
  bool VerifyPolicy(std::uintptr_t policy, plat::PCCERT_CHAIN_CONTEXT chain,
                    plat::CERT_CHAIN_POLICY_PARA* para, plat::CERT_CHAIN_POLICY_STATUS* status);
  bool FreeCertificateContext(plat::PCCERT_CONTEXT certificate);

  std::uint32_t GetLastStatus() const { return last_status_; }
  bool IsLoaded() const;

 private:
  bool Record(bool ok, std::uint32_t missing, bool reports_failure);

  std::unique_ptr<DynLoadC> library_;
  decltype(&plat::CertCreateCertificateChainEngine) create_engine_ = nullptr;
  decltype(&plat::CertFreeCertificateChainEngine) free_engine_ = nullptr;
  decltype(&plat::CertGetCertificateChain) get_chain_ = nullptr;
  decltype(&plat::CertFreeCertificateChain) free_chain_ = nullptr;
  decltype(&plat::CertVerifyCertificateChainPolicy) verify_policy_ = nullptr;
  decltype(&plat::CertFreeCertificateContext) free_context_ = nullptr;
  std::uint32_t last_status_ = 0;
};

// Checks the server's certificate (taken over: it is freed here) for the server name: 0 when the
// chain is trusted for that name, else the first failure (a 0x8007xxxx system error, a policy
// error such as CERT_E_CN_NO_MATCH, or one of the codes above). A missing or empty server name
// fails with CERT_E_CN_NO_MATCH: a certificate is never accepted without a name to compare. On
// the Windows 9x family the default chain engine is used.
std::uint32_t VerifyServerCertificate(plat::PCCERT_CONTEXT certificate, const char* server_name,
                                      bool windows_9x);
