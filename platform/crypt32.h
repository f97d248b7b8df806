// crypt32.dll's certificate-chain functions, as far as a TLS client checks a server: a chain
// engine, a chain built for a certificate, and the SSL policy that judges the chain for a server
// name. crypt32.dll is built into the layer (platform/module.h); machine.conf's `absent` can
// remove it or single exports.
//
// Beneath them is OpenSSL 3's X509_verify_cert:
// - The trusted roots are the system's CA store, or only the certificates of the PEM file that
//   machine.conf's `tls_ca_file` names.
// - A chain is built from the certificate and the certificates of its store (the chain the
//   server sent). Its trust status collects every fault found, not only the first.
// - With a revocation flag (CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT: every certificate
//   below the root; _CHAIN: the root too; _END_CERT: the server's alone) and a chain that reaches
//   a trusted root, each certificate is checked against a CRL of its issuer: one of the folder
//   that machine.conf's `tls_crl_folder` names (PEM or DER files), else one from the
//   certificate's CRL distribution points, as the system's chain engine fetches them:
//   - only "http:" URLs, in the certificate's order until one gives a list: never file:, ldap:
//     or https:, never a local path; a redirect (at most 5) only to another http: URL or a path
//     of the same server; no proxy;
//   - synchronously, on a plain socket: every fetch of one chain together within the chain
//     parameters' URL retrieval time-out (0: the engine configuration's; 0 there too: 15 s), a
//     server that trickles bytes or never answers included; a list of at most 16 MB;
//   - a list is used only when its issuer is the certificate's issuer, whose key verifies its
//     signature, and its nextUpdate has not passed; root's processes keep it in the machine's
//     cache (C:\ProgramData\CrlCache, see platform/linux/crypt32_revocation.h) until then.
//   A revoked certificate sets CERT_TRUST_IS_REVOKED; one whose distribution points gave no list
//   (refused, time-out, too big, not a CRL, a wrong signature, a scheme not fetched) has an
//   unknown status that is offline (CERT_TRUST_IS_OFFLINE_REVOCATION); one that names no
//   distribution point and that no list of the folder covers, only an unknown status.
// - The time a chain is judged at is the caller's (a FILETIME), else now: it decides the
//   certificates' and the lists' validity, a cached list's included.
// - The SSL policy (CERT_CHAIN_POLICY_SSL) answers, in this order: TRUST_E_CERT_SIGNATURE for a
//   bad signature, CERT_E_UNTRUSTEDROOT for a chain that ends in an untrusted root,
//   CERT_E_CHAINING for one that ends short of any root, CERT_E_EXPIRED for a certificate out of
//   its time, CRYPT_E_REVOKED, CRYPT_E_REVOCATION_OFFLINE, CRYPT_E_NO_REVOCATION_CHECK,
//   CERT_E_WRONG_USAGE when the server's certificate may not authenticate a TLS server, and
//   CERT_E_CN_NO_MATCH when its names (X509_check_host; an address literal against its IP
//   addresses) do not cover the server name. A missing or empty server name matches nothing: the
//   policy never passes a certificate without a name to compare.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace plat {

inline constexpr std::uint32_t CERT_E_EXPIRED = 0x800B0101;
inline constexpr std::uint32_t CERT_E_UNTRUSTEDROOT = 0x800B0109;
inline constexpr std::uint32_t CERT_E_CHAINING = 0x800B010A;
inline constexpr std::uint32_t CERT_E_CN_NO_MATCH = 0x800B010F;
inline constexpr std::uint32_t CERT_E_WRONG_USAGE = 0x800B0110;
inline constexpr std::uint32_t TRUST_E_CERT_SIGNATURE = 0x80096004;
inline constexpr std::uint32_t CRYPT_E_REVOKED = 0x80092010;
inline constexpr std::uint32_t CRYPT_E_NO_REVOCATION_CHECK = 0x80092012;
inline constexpr std::uint32_t CRYPT_E_REVOCATION_OFFLINE = 0x80092013;

// Trust status bits of a chain.
inline constexpr std::uint32_t CERT_TRUST_NO_ERROR = 0;
inline constexpr std::uint32_t CERT_TRUST_IS_NOT_TIME_VALID = 0x1;
inline constexpr std::uint32_t CERT_TRUST_IS_REVOKED = 0x4;
inline constexpr std::uint32_t CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x8;
inline constexpr std::uint32_t CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x10;
inline constexpr std::uint32_t CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
inline constexpr std::uint32_t CERT_TRUST_REVOCATION_STATUS_UNKNOWN = 0x40;
inline constexpr std::uint32_t CERT_TRUST_IS_OFFLINE_REVOCATION = 0x1000000;
inline constexpr std::uint32_t CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;

// Chain flags.
inline constexpr std::uint32_t CERT_CHAIN_CACHE_END_CERT = 0x1;
inline constexpr std::uint32_t CERT_CHAIN_REVOCATION_CHECK_END_CERT = 0x10000000;
inline constexpr std::uint32_t CERT_CHAIN_REVOCATION_CHECK_CHAIN = 0x20000000;
inline constexpr std::uint32_t CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT = 0x40000000;
// Engine flags.
inline constexpr std::uint32_t CERT_CHAIN_USE_LOCAL_MACHINE_STORE = 0x8;

inline constexpr std::uintptr_t CERT_CHAIN_POLICY_SSL = 4;
inline constexpr std::uint32_t AUTHTYPE_SERVER = 2;
inline constexpr std::uint32_t X509_ASN_ENCODING = 0x1;

using HCERTSTORE = void*;
using HCERTCHAINENGINE = void*;

struct CERT_CONTEXT {
  std::uint32_t dwCertEncodingType;
  std::uint8_t* pbCertEncoded;  // DER
  std::uint32_t cbCertEncoded;
  void* pCertInfo;  // not decoded by the layer: null
  HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct CERT_CHAIN_ENGINE_CONFIG {
  std::uint32_t cbSize;
  HCERTSTORE hRestrictedRoot;
  HCERTSTORE hRestrictedTrust;
  HCERTSTORE hRestrictedOther;
  std::uint32_t cAdditionalStore;
  HCERTSTORE* rghAdditionalStore;
  std::uint32_t dwFlags;
  std::uint32_t dwUrlRetrievalTimeout;
  std::uint32_t MaximumCachedCertificates;
  std::uint32_t CycleDetectionModulus;
};

struct CERT_USAGE_MATCH {
  std::uint32_t dwType;
  std::uint32_t cUsageIdentifier;
  char** rgpszUsageIdentifier;
};

struct CERT_CHAIN_PARA {
  std::uint32_t cbSize;
  CERT_USAGE_MATCH RequestedUsage;
  CERT_USAGE_MATCH RequestedIssuancePolicy;
  std::uint32_t dwUrlRetrievalTimeout;
  BOOL fCheckRevocationFreshnessTime;
  std::uint32_t dwRevocationFreshnessTime;
};

struct CERT_TRUST_STATUS {
  std::uint32_t dwErrorStatus;
  std::uint32_t dwInfoStatus;
};

// The chain's elements are the layer's own: only the trust status is read by callers.
struct CERT_CHAIN_CONTEXT {
  std::uint32_t cbSize;
  CERT_TRUST_STATUS TrustStatus;
  std::uint32_t cChain;
  void** rgpChain;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

struct SSL_EXTRA_CERT_CHAIN_POLICY_PARA {
  std::uint32_t cbSize;
  std::uint32_t dwAuthType;
  std::uint32_t fdwChecks;
  WCHAR* pwszServerName;
};

struct CERT_CHAIN_POLICY_PARA {
  std::uint32_t cbSize;
  std::uint32_t dwFlags;
  void* pvExtraPolicyPara;
};

struct CERT_CHAIN_POLICY_STATUS {
  std::uint32_t cbSize;
  std::uint32_t dwError;
  std::int32_t lChainIndex;
  std::int32_t lElementIndex;
  void* pvExtraPolicyStatus;
};

// A null engine (or the configuration's absence) is the default engine. Failures: FALSE with the
// thread's last error (ERROR_INVALID_PARAMETER for a null argument, ERROR_FILE_NOT_FOUND when
// the CA file cannot be read).
BOOL CertCreateCertificateChainEngine(CERT_CHAIN_ENGINE_CONFIG* config, HCERTCHAINENGINE* engine);
void CertFreeCertificateChainEngine(HCERTCHAINENGINE engine);
// Builds and checks the chain (fetching revocation lists as above, which may take up to the
// URL retrieval time-out): TRUE with the chain's faults in its trust status; FALSE only for bad
// arguments or an engine that cannot be had. A null time is now.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate,
                             const FILETIME* time, HCERTSTORE additional_store,
                             CERT_CHAIN_PARA* para, std::uint32_t flags, void* reserved,
                             PCCERT_CHAIN_CONTEXT* chain);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);
// Only the SSL policy: another gives FALSE with ERROR_INVALID_PARAMETER. TRUE with the verdict in
// status->dwError (0 when the chain passes).
BOOL CertVerifyCertificateChainPolicy(std::uintptr_t policy, PCCERT_CHAIN_CONTEXT chain,
                                      CERT_CHAIN_POLICY_PARA* para,
                                      CERT_CHAIN_POLICY_STATUS* status);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT certificate);

// A certificate context of a DER certificate, with its own store holding the certificate alone
// (tests and callers that have a certificate file's bytes); null for what is not a certificate.
PCCERT_CONTEXT CertCreateCertificateContext(std::uint32_t encoding, const std::uint8_t* data,
                                            std::uint32_t size);

}  // namespace plat
