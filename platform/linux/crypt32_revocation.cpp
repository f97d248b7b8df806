// The revocation lists of a chain: the folder's, the cache's and fetched ones (see
// crypt32_revocation.h).
#include "platform/linux/crypt32_revocation.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string_view>

#include "platform/linux/crl_fetch.h"
#include "platform/linux/fs_internal.h"
#include "platform/machine.h"

namespace plat::crypt32_internal {
namespace {

// Whether the issuer's key verifies the list and the list names the issuer.
bool IssuedBy(X509_CRL* crl, X509* issuer) {
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  const bool issued = key != nullptr &&
                      X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) == 0 &&
                      X509_CRL_verify(crl, key) == 1;
  ERR_clear_error();
  return issued;
}

// Whether the list is still current at the time: its nextUpdate (when it has one) not passed.
bool CurrentAt(const X509_CRL* crl, std::time_t at) {
  const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
  if (next == nullptr) return true;
  std::time_t when = at;
  return X509_cmp_time(next, &when) > 0;
}

// ---- The cache ----------------------------------------------------------------------------------

// The cache's folder, open (O_PATH), when this process may use it: root's process, the folder
// reached without a link on the way, root's and private. Made when missing. -1 otherwise.
fs::UniqueFd OpenCacheFolder() {
  if (::geteuid() != 0) return fs::UniqueFd();
  fs::EnsureDriveLayout();
  const std::string path = MachinePath("drive_c/ProgramData/CrlCache");
  if (fs::MakeFolderWithMode(path, 0700) != 0) return fs::UniqueFd();
  fs::UniqueFd folder(fs::OpenFolderWithoutLinks(AT_FDCWD, path));
  struct stat st {};
  if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != 0 || (st.st_mode & 077) != 0) {
    return fs::UniqueFd();
  }
  return folder;
}

// The cached list of the URL; null when there is none (or it is not one).
X509_CRL* ReadCached(int folder, const std::string& name) {
  fs::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      st.st_size <= 0 || static_cast<std::size_t>(st.st_size) > crl::kMostCrlBytes) {
    return nullptr;
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::read(file.get(), bytes.data() + have, bytes.size() - have);
    if (got <= 0) return nullptr;
    have += static_cast<std::size_t>(got);
  }
  return crl::DecodeCrl(bytes);
}

// Keeps the list under the name: written to a new private file, then renamed over the old one,
// so that a reader finds a whole list or the one before.
void WriteCached(int folder, const std::string& name, X509_CRL* crl) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_CRL(crl, &der);
  if (length <= 0) {
    ERR_clear_error();
    return;
  }
  static std::atomic<unsigned> writes{0};
  const std::string temporary =
      name + "." + std::to_string(::getpid()) + "." + std::to_string(++writes) + ".tmp";
  bool written = false;
  {
    fs::UniqueFd file(::openat(folder, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() >= 0) {
      std::size_t done = 0;
      while (done < static_cast<std::size_t>(length)) {
        const ssize_t put =
            ::write(file.get(), der + done, static_cast<std::size_t>(length) - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      written = done == static_cast<std::size_t>(length);
    }
  }
  OPENSSL_free(der);
  if (!written || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
  }
}

// ---- Gathering --------------------------------------------------------------------------------

// What one call has learnt of each URL, so that a list two certificates name is fetched once
// and a server that failed is not waited for twice.
class UrlListsC {
 public:
  UrlListsC() : folder_(OpenCacheFolder()) {}
  ~UrlListsC() {
    for (auto& [url, crl] : lists_) X509_CRL_free(crl);
  }
  UrlListsC(const UrlListsC&) = delete;
  UrlListsC& operator=(const UrlListsC&) = delete;

  // The list of the URL issued by the issuer and current at the time (a new reference), from
  // the cache or fetched before the deadline; null when none can be had.
  X509_CRL* ListOf(const std::string& url, X509* issuer, std::time_t at,
                   std::chrono::steady_clock::time_point deadline) {
    auto known = lists_.find(url);
    if (known == lists_.end()) known = lists_.emplace(url, Find(url, issuer, at, deadline)).first;
    X509_CRL* crl = known->second;
    if (crl == nullptr || !IssuedBy(crl, issuer) || !CurrentAt(crl, at)) return nullptr;
    X509_CRL_up_ref(crl);
    return crl;
  }

 private:
  X509_CRL* Find(const std::string& url, X509* issuer, std::time_t at,
                 std::chrono::steady_clock::time_point deadline) {
    crl::HttpUrlT parsed;
    if (!crl::ParseHttpUrl(url, &parsed)) return nullptr;  // never read nor fetched
    const std::string name = CacheFileName(url);
    if (folder_.get() >= 0) {
      if (X509_CRL* cached = ReadCached(folder_.get(), name)) {
        if (IssuedBy(cached, issuer) && CurrentAt(cached, at)) return cached;
        X509_CRL_free(cached);
      }
    }
    std::string body;
    if (crl::FetchUrl(url, deadline, &body) != crl::FetchResultT::kOk) return nullptr;
    X509_CRL* fetched = crl::DecodeCrl(body);
    if (fetched == nullptr) return nullptr;
    if (!IssuedBy(fetched, issuer) || !CurrentAt(fetched, at)) {
      X509_CRL_free(fetched);
      return nullptr;
    }
    if (folder_.get() >= 0 && X509_CRL_get0_nextUpdate(fetched) != nullptr) {
      WriteCached(folder_.get(), name, fetched);
    }
    return fetched;
  }

  fs::UniqueFd folder_;
  std::map<std::string, X509_CRL*> lists_;
};

// Whether one of the lists is the issuer's, verified, and current at the time.
bool Covered(STACK_OF(X509_CRL) * lists, X509* issuer, std::time_t at) {
  for (int i = 0; lists != nullptr && i < sk_X509_CRL_num(lists); ++i) {
    X509_CRL* crl = sk_X509_CRL_value(lists, i);
    if (IssuedBy(crl, issuer) && CurrentAt(crl, at)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> DistributionPointUris(X509* certificate, bool* has_points) {
  std::vector<std::string> uris;
  *has_points = false;
  auto* points = static_cast<STACK_OF(DIST_POINT)*>(
      X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr));
  ERR_clear_error();
  if (points == nullptr) return uris;
  *has_points = sk_DIST_POINT_num(points) > 0;
  for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points, i);
    if (point->distpoint == nullptr || point->distpoint->type != 0) continue;  // a full name
    GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
      if (name->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
      uris.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                        static_cast<std::size_t>(ASN1_STRING_length(uri)));
    }
  }
  sk_DIST_POINT_pop_free(points, DIST_POINT_free);
  return uris;
}

std::string CacheFileName(const std::string& url) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(url.data(), url.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned int i = 0; i < size; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 0xF];
  }
  return name + ".crl";
}

RevocationListsT GatherRevocationLists(const RevocationRequestT& request) {
  RevocationListsT found;
  found.crls = sk_X509_CRL_new_null();
  for (int i = 0; request.local != nullptr && i < sk_X509_CRL_num(request.local); ++i) {
    X509_CRL* crl = sk_X509_CRL_value(request.local, i);
    X509_CRL_up_ref(crl);
    sk_X509_CRL_push(found.crls, crl);
  }
  const int count = sk_X509_num(request.chain);
  if (request.last < 0 || count == 0) return found;
  found.offline.assign(static_cast<std::size_t>(request.last) + 1, false);
  UrlListsC lists;
  for (int i = 0; i <= request.last && i < count; ++i) {
    X509* certificate = sk_X509_value(request.chain, i);
    X509* issuer = sk_X509_value(request.chain, i + 1 < count ? i + 1 : i);
    if (Covered(request.local, issuer, request.at)) continue;
    bool has_points = false;
    bool had = false;
    for (const std::string& url : DistributionPointUris(certificate, &has_points)) {
      if (X509_CRL* crl = lists.ListOf(url, issuer, request.at, request.deadline)) {
        sk_X509_CRL_push(found.crls, crl);
        had = true;
        break;
      }
    }
    found.offline[static_cast<std::size_t>(i)] = has_points && !had;
  }
  return found;
}

}  // namespace plat::crypt32_internal
