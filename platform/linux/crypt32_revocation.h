// The revocation lists that crypt32's chain engine gathers for a chain before it checks the
// chain's revocation: the lists of machine.conf's `tls_crl_folder` first, then, for each
// certificate that none of those covers, a list from the certificate's own CRL distribution
// points (only "http:" URLs; see crl_fetch.h), taken from the machine's cache while it is current
// and fetched otherwise.
//
// A list is used only when its issuer is the certificate's issuer and the issuer's key verifies
// its signature. The cache is the folder C:\ProgramData\CrlCache of the machine root
// (drive_c/ProgramData/CrlCache): root's alone (mode 0700), one file per URL named by the
// SHA-256 of the URL in hexadecimal with ".crl" (the list in DER), kept until the list's
// nextUpdate; a list without nextUpdate is not kept. Only root's processes read or write it:
// another user's fetch every time.
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace plat::crypt32_internal {

// The certificates of a chain whose revocation is to be known, and when.
struct RevocationRequestT {
  STACK_OF(X509) * chain = nullptr;                // the end certificate first, the root last
  int last = -1;                                   // the last index checked (from 0)
  STACK_OF(X509_CRL) * local = nullptr;            // the folder's lists
  std::time_t at = 0;                              // the time the chain is judged at
  std::chrono::steady_clock::time_point deadline;  // for every fetch of the chain together
};

// What was found: the lists to check against (owned: freed with sk_X509_CRL_pop_free) and, per
// index up to the last, whether the certificate names distribution points but no list could be
// had from them (its revocation is offline), as against one that names none (its revocation
// cannot be checked).
struct RevocationListsT {
  STACK_OF(X509_CRL) * crls = nullptr;
  std::vector<bool> offline;
};

RevocationListsT GatherRevocationLists(const RevocationRequestT& request);

// The URIs of the certificate's CRL distribution points, in order, whatever their scheme;
// has_points says whether the certificate has any distribution point at all.
std::vector<std::string> DistributionPointUris(X509* certificate, bool* has_points);

// The cache file's name for a URL: the SHA-256 of the URL in lower-case hexadecimal, ".crl".
std::string CacheFileName(const std::string& url);

}  // namespace plat::crypt32_internal
