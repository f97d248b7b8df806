// crypt32's chain functions over OpenSSL's X509_verify_cert (see platform/crypt32.h).
#include "platform/crypt32.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/linux/crypt32_internal.h"
#include "platform/linux/crypt32_revocation.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace plat {
namespace {

using crypt32_internal::RevocationListsT;
using crypt32_internal::RevocationRequestT;

// A certificate context: what callers see first, then the layer's references.
struct CertContextRecordT {
  CERT_CONTEXT context{};
  X509* certificate = nullptr;
  STACK_OF(X509) * store = nullptr;  // the certificate's store: the chain it came with
  unsigned char* der = nullptr;
};

struct ChainEngineRecordT {
  X509_STORE* trusted = nullptr;        // roots only
  STACK_OF(X509_CRL) * crls = nullptr;  // the folder's
  std::uint32_t url_timeout = 0;        // the configuration's; 0: the default
};

// The URL retrieval time-out of an engine or chain that gives none, as the system's.
constexpr std::uint32_t kDefaultUrlTimeout = 15000;

struct ChainRecordT {
  CERT_CHAIN_CONTEXT chain{};
  X509* leaf = nullptr;
};

void FreeEngine(ChainEngineRecordT* engine) {
  if (engine == nullptr) return;
  X509_STORE_free(engine->trusted);
  sk_X509_CRL_pop_free(engine->crls, X509_CRL_free);
  delete engine;
}

// Every CRL of the folder's files, PEM or DER; files that hold none are passed over.
STACK_OF(X509_CRL) * ReadCrlFolder(const std::string& folder) {
  STACK_OF(X509_CRL)* crls = sk_X509_CRL_new_null();
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return crls;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = folder + "/" + entry->d_name;
    BIO* file = BIO_new_file(path.c_str(), "rb");
    if (file == nullptr) continue;
    bool any = false;
    while (X509_CRL* crl = PEM_read_bio_X509_CRL(file, nullptr, nullptr, nullptr)) {
      sk_X509_CRL_push(crls, crl);
      any = true;
    }
    if (!any) {
      BIO_reset(file);
      if (X509_CRL* crl = d2i_X509_CRL_bio(file, nullptr)) sk_X509_CRL_push(crls, crl);
    }
    BIO_free(file);
  }
  ::closedir(directory);
  ERR_clear_error();
  return crls;
}

// The roots of machine.conf's CA file, else the system's store; null with the last error set.
ChainEngineRecordT* MakeEngine() {
  auto* engine = new (std::nothrow) ChainEngineRecordT;
  if (engine == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  engine->trusted = X509_STORE_new();
  const std::optional<std::string> ca_file = MachineConfValue("tls_ca_file");
  const bool loaded = engine->trusted != nullptr &&
                      (ca_file ? X509_STORE_load_file(engine->trusted, ca_file->c_str()) == 1
                               : X509_STORE_set_default_paths(engine->trusted) == 1);
  ERR_clear_error();
  if (!loaded) {
    FreeEngine(engine);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const std::optional<std::string> crl_folder = MachineConfValue("tls_crl_folder");
  engine->crls = crl_folder ? ReadCrlFolder(*crl_folder) : sk_X509_CRL_new_null();
  return engine;
}

// The trust status bits of one verification error.
std::uint32_t TrustBitsOf(int error) {
  switch (error) {
    case X509_V_OK:
      return 0;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
      return CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    default:
      // Anything else (a malformed extension, a path too long, a CA without CA rights) makes
      // the chain untrustworthy as a whole.
      return CERT_TRUST_IS_UNTRUSTED_ROOT;
  }
}

// What a verification collects (X509_STORE_CTX's ex_data 0, set by CertGetCertificateChain).
struct VerificationT {
  std::uint32_t status = 0;
  // The revocation pass: only revocation faults count, up to the last index checked; an index
  // whose certificate names distribution points that gave no list is offline, another without a
  // list has an unknown status.
  bool revocation = false;
  int last = -1;
  const std::vector<bool>* offline = nullptr;
};

// Gathers every fault of the chain into the verification's status, and goes on.
int CollectFault(int ok, X509_STORE_CTX* context) {
  if (ok != 0) return 1;
  auto* verification = static_cast<VerificationT*>(X509_STORE_CTX_get_ex_data(context, 0));
  if (verification == nullptr) return 1;
  const int error = X509_STORE_CTX_get_error(context);
  std::uint32_t bits = TrustBitsOf(error);
  if (verification->revocation) {
    constexpr std::uint32_t kRevocationBits = CERT_TRUST_IS_REVOKED |
                                              CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                              CERT_TRUST_IS_OFFLINE_REVOCATION;
    const int depth = X509_STORE_CTX_get_error_depth(context);
    // The other faults are the first pass's; the root's revocation is not asked for.
    if ((bits & kRevocationBits) == 0 || depth < 0 || depth > verification->last) return 1;
    if (error == X509_V_ERR_UNABLE_TO_GET_CRL &&
        !(*verification->offline)[static_cast<std::size_t>(depth)]) {
      bits = CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    }
  }
  verification->status |= bits;
  return 1;
}

// The time a chain is judged at: the caller's, else now.
std::time_t JudgedAt(const FILETIME* time) {
  return time != nullptr ? static_cast<std::time_t>(FileTimeToUnixSeconds(*time))
                         : std::time(nullptr);
}

// One verification of the certificate over the store's roots and the untrusted certificates,
// at the time, against the lists when given (flags: X509_V_FLAG_CRL_CHECK and _ALL), its faults
// collected into the verification; the chain it built (owned) when asked. False when it could
// not be run.
bool Verify(X509_STORE* trusted, X509* certificate, STACK_OF(X509) * untrusted, std::time_t at,
            STACK_OF(X509_CRL) * crls, unsigned long crl_flags, VerificationT* verification,
            STACK_OF(X509) * *chain) {
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  if (context == nullptr || X509_STORE_CTX_init(context, trusted, certificate, untrusted) != 1) {
    X509_STORE_CTX_free(context);
    ERR_clear_error();
    return false;
  }
  X509_STORE_CTX_set_ex_data(context, 0, verification);
  X509_STORE_CTX_set_verify_cb(context, &CollectFault);
  X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context), at);
  if (crl_flags != 0) {
    if (crls != nullptr) X509_STORE_CTX_set0_crls(context, crls);
    X509_STORE_CTX_set_flags(context, crl_flags);
  }
  if (X509_verify_cert(context) <= 0 && verification->status == 0 && !verification->revocation) {
    verification->status = CERT_TRUST_IS_UNTRUSTED_ROOT;
  }
  if (chain != nullptr) *chain = X509_STORE_CTX_get1_chain(context);
  X509_STORE_CTX_free(context);
  ERR_clear_error();
  return true;
}

// The index of the last certificate of a chain of count whose revocation the flags ask for; -1
// for none.
int LastChecked(std::uint32_t flags, int count) {
  if ((flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN) != 0) return count - 1;
  if ((flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT) != 0) return count - 2;
  if ((flags & CERT_CHAIN_REVOCATION_CHECK_END_CERT) != 0) return count > 0 ? 0 : -1;
  return -1;
}

// The server name as UTF-8; empty for none.
std::string ServerNameOf(const SSL_EXTRA_CERT_CHAIN_POLICY_PARA* extra) {
  if (extra == nullptr || extra->pwszServerName == nullptr) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, extra->pwszServerName, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string name(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, extra->pwszServerName, -1, name.data(), size, nullptr, nullptr);
  name.resize(static_cast<std::size_t>(size - 1));
  return name;
}

bool NameMatches(X509* leaf, const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str());
  if (address != nullptr) {
    ASN1_OCTET_STRING_free(address);
    return X509_check_ip_asc(leaf, name.c_str(), 0) == 1;
  }
  ERR_clear_error();
  return X509_check_host(leaf, name.data(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                         nullptr) == 1;
}

}  // namespace

namespace crypt32_internal {

PCCERT_CONTEXT MakeCertificateContext(X509* certificate, STACK_OF(X509) * chain) {
  if (certificate == nullptr) return nullptr;
  auto* record = new (std::nothrow) CertContextRecordT;
  if (record == nullptr) return nullptr;
  const int length = i2d_X509(certificate, &record->der);
  if (length <= 0) {
    delete record;
    return nullptr;
  }
  X509_up_ref(certificate);
  record->certificate = certificate;
  record->store = chain != nullptr ? X509_chain_up_ref(chain) : sk_X509_new_null();
  record->context.dwCertEncodingType = X509_ASN_ENCODING;
  record->context.pbCertEncoded = record->der;
  record->context.cbCertEncoded = static_cast<std::uint32_t>(length);
  record->context.hCertStore = record->store;
  return &record->context;
}

}  // namespace crypt32_internal

PCCERT_CONTEXT CertCreateCertificateContext(std::uint32_t encoding, const std::uint8_t* data,
                                            std::uint32_t size) {
  if ((encoding & X509_ASN_ENCODING) == 0 || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const unsigned char* cursor = data;
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(size));
  if (certificate == nullptr) {
    ERR_clear_error();
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  PCCERT_CONTEXT context = crypt32_internal::MakeCertificateContext(certificate, nullptr);
  X509_free(certificate);
  return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT certificate) {
  if (certificate == nullptr) return 1;
  // The context is the record's first member.
  auto* record = reinterpret_cast<CertContextRecordT*>(const_cast<CERT_CONTEXT*>(certificate));
  X509_free(record->certificate);
  sk_X509_pop_free(record->store, X509_free);
  OPENSSL_free(record->der);
  delete record;
  return 1;
}

BOOL CertCreateCertificateChainEngine(CERT_CHAIN_ENGINE_CONFIG* config, HCERTCHAINENGINE* engine) {
  if (config == nullptr || engine == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ChainEngineRecordT* made = MakeEngine();
  if (made == nullptr) return 0;
  made->url_timeout = config->dwUrlRetrievalTimeout;
  *engine = made;
  return 1;
}

void CertFreeCertificateChainEngine(HCERTCHAINENGINE engine) {
  FreeEngine(static_cast<ChainEngineRecordT*>(engine));
}

BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate,
                             const FILETIME* time, HCERTSTORE additional_store,
                             CERT_CHAIN_PARA* para, std::uint32_t flags, void*,
                             PCCERT_CHAIN_CONTEXT* chain) {
  if (certificate == nullptr || para == nullptr || chain == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *chain = nullptr;
  std::unique_ptr<ChainEngineRecordT, void (*)(ChainEngineRecordT*)> own_engine(nullptr,
                                                                                &FreeEngine);
  auto* used = static_cast<ChainEngineRecordT*>(engine);
  if (used == nullptr) {
    own_engine.reset(MakeEngine());
    used = own_engine.get();
    if (used == nullptr) return 0;
  }
  const auto* record = reinterpret_cast<const CertContextRecordT*>(certificate);
  auto* untrusted = static_cast<STACK_OF(X509)*>(additional_store);
  if (untrusted == nullptr) untrusted = record->store;
  const std::time_t at = JudgedAt(time);
  // Every fetch of the chain's lists together ends by the time-out.
  std::uint32_t timeout = para->dwUrlRetrievalTimeout;
  if (timeout == 0) timeout = used->url_timeout != 0 ? used->url_timeout : kDefaultUrlTimeout;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);

  auto* result = new (std::nothrow) ChainRecordT;
  VerificationT verification;
  STACK_OF(X509)* built = nullptr;
  if (result == nullptr || !Verify(used->trusted, record->certificate, untrusted, at, nullptr, 0,
                                   &verification, &built)) {
    delete result;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // Revocation is known only for a chain up to a trusted root: the lists are gathered, fetched
  // where needed, and the chain checked against them.
  constexpr std::uint32_t kBroken = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                    CERT_TRUST_IS_NOT_SIGNATURE_VALID;
  const int count = built != nullptr ? sk_X509_num(built) : 0;
  const int last = LastChecked(flags, count);
  if (last >= 0 && (verification.status & kBroken) == 0) {
    RevocationRequestT request;
    request.chain = built;
    request.last = last;
    request.local = used->crls;
    request.at = at;
    request.deadline = deadline;
    RevocationListsT lists = crypt32_internal::GatherRevocationLists(request);
    VerificationT revocation;
    revocation.revocation = true;
    revocation.last = last;
    revocation.offline = &lists.offline;
    unsigned long crl_flags = X509_V_FLAG_CRL_CHECK;
    if (last > 0) crl_flags |= X509_V_FLAG_CRL_CHECK_ALL;
    if (Verify(used->trusted, record->certificate, untrusted, at, lists.crls, crl_flags,
               &revocation, nullptr)) {
      verification.status |= revocation.status;
    } else {
      verification.status |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    }
    sk_X509_CRL_pop_free(lists.crls, X509_CRL_free);
  }
  sk_X509_pop_free(built, X509_free);
  X509_up_ref(record->certificate);
  result->leaf = record->certificate;
  result->chain.cbSize = sizeof result->chain;
  result->chain.TrustStatus.dwErrorStatus = verification.status;
  result->chain.cChain = 1;
  *chain = &result->chain;
  return 1;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
  if (chain == nullptr) return;
  auto* record = reinterpret_cast<ChainRecordT*>(const_cast<CERT_CHAIN_CONTEXT*>(chain));
  X509_free(record->leaf);
  delete record;
}

BOOL CertVerifyCertificateChainPolicy(std::uintptr_t policy, PCCERT_CHAIN_CONTEXT chain,
                                      CERT_CHAIN_POLICY_PARA* para,
                                      CERT_CHAIN_POLICY_STATUS* status) {
  if (policy != CERT_CHAIN_POLICY_SSL || chain == nullptr || status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* record = reinterpret_cast<const ChainRecordT*>(chain);
  const std::uint32_t trust = chain->TrustStatus.dwErrorStatus;
  // The first fault in the order of the table decides.
  struct VerdictT {
    std::uint32_t bits;
    std::uint32_t error;
  };
  static constexpr VerdictT kVerdicts[] = {
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
      {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
      {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
      {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED},
      {CERT_TRUST_IS_OFFLINE_REVOCATION, CRYPT_E_REVOCATION_OFFLINE},
      {CERT_TRUST_REVOCATION_STATUS_UNKNOWN, CRYPT_E_NO_REVOCATION_CHECK},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
  };
  status->dwError = 0;
  status->lChainIndex = -1;
  status->lElementIndex = -1;
  for (const VerdictT& verdict : kVerdicts) {
    if ((trust & verdict.bits) != 0) {
      status->dwError = verdict.error;
      status->lChainIndex = 0;
      return 1;
    }
  }
  const auto* extra =
      para != nullptr
          ? static_cast<const SSL_EXTRA_CERT_CHAIN_POLICY_PARA*>(para->pvExtraPolicyPara)
          : nullptr;
  if (!NameMatches(record->leaf, ServerNameOf(extra))) {
    status->dwError = CERT_E_CN_NO_MATCH;
    status->lChainIndex = 0;
    status->lElementIndex = 0;
  }
  return 1;
}

}  // namespace plat
