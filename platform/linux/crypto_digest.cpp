// The low-level hash functions are deprecated in OpenSSL 3 in favour of EVP, whose contexts
// cannot be copied without an allocation (see crypto_digest.h).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/linux/crypto_digest.h"

#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>
#include <initializer_list>

namespace plat::crypto_internal {
namespace {

// Fixed buffers sized kCryptDigestMaxSize must hold SHA-256's 32 bytes, the largest result. All
// three hashes share a 64-byte block, so one padded block in Prepare serves each of them.
static_assert(SHA256_DIGEST_LENGTH == kCryptDigestMaxSize);
static_assert(SHA_CBLOCK == kCryptDigestBlockSize && SHA256_CBLOCK == kCryptDigestBlockSize &&
              MD5_CBLOCK == kCryptDigestBlockSize);

}  // namespace

// Only MD5, SHA-1 and SHA-256 have a nonzero size, so only those three count as available.
bool CryptDigestC::Has(ALG_ID algorithm) { return SizeOf(algorithm) != 0; }

std::size_t CryptDigestC::SizeOf(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_MD5:
      return MD5_DIGEST_LENGTH;
    case CALG_SHA1:
      return SHA_DIGEST_LENGTH;
    case CALG_SHA_256:
      return SHA256_DIGEST_LENGTH;
    default:
      return 0;
  }
}

bool CryptDigestC::Start(ALG_ID algorithm) {
  // The algorithm is cleared first, so after a failed Start, Update and Finish refuse instead of
  // using a stale state.
  algorithm_ = 0;
  bool ok = false;
  switch (algorithm) {
    case CALG_MD5:
      ok = MD5_Init(&state_.md5) == 1;
      break;
    case CALG_SHA1:
      ok = SHA1_Init(&state_.sha1) == 1;
      break;
    case CALG_SHA_256:
      ok = SHA256_Init(&state_.sha256) == 1;
      break;
    default:
      break;
  }
  if (ok) algorithm_ = algorithm;
  return ok;
}

bool CryptDigestC::Update(const void* data, std::size_t length) {
  switch (algorithm_) {
    case CALG_MD5:
      return MD5_Update(&state_.md5, data, length) == 1;
    case CALG_SHA1:
      return SHA1_Update(&state_.sha1, data, length) == 1;
    case CALG_SHA_256:
      return SHA256_Update(&state_.sha256, data, length) == 1;
    default:
      return false;
  }
}

// The algorithm is not reset, so the state is consumed but still tagged; callers Wipe it
// afterwards.
bool CryptDigestC::Finish(std::uint8_t* out) {
  bool ok = false;
  switch (algorithm_) {
    case CALG_MD5:
      ok = MD5_Final(out, &state_.md5) == 1;
      break;
    case CALG_SHA1:
      ok = SHA1_Final(out, &state_.sha1) == 1;
      break;
    case CALG_SHA_256:
      ok = SHA256_Final(out, &state_.sha256) == 1;
      break;
    default:
      break;
  }
  return ok;
}

void CryptDigestC::Wipe() {
  OPENSSL_cleanse(&state_, sizeof(state_));
  algorithm_ = 0;
}

// This is HMAC's keying: the key is zero-padded to a block, then XORed with 0x36 for the inner
// start and 0x5C for the outer, and each start absorbs that block first.
bool CryptHmacStartsC::Prepare(ALG_ID algorithm, const std::uint8_t* key, std::size_t length) {
  if (!CryptDigestC::Has(algorithm)) return false;
  std::uint8_t padded[kCryptDigestBlockSize] = {};
  bool ok = true;
  if (length > sizeof(padded)) {
    // A key longer than a block is replaced by its hash.
    CryptDigestC digest;
    ok = digest.Start(algorithm) && digest.Update(key, length) && digest.Finish(padded);
    digest.Wipe();
  } else if (length != 0) {
    std::memcpy(padded, key, length);
  }
  for (CryptDigestC* start : {&inner_, &outer_}) {
    const std::uint8_t pad = start == &inner_ ? 0x36 : 0x5C;
    // The pad is applied and then undone, so padded holds the plain key again before the second
    // pad.
    for (std::uint8_t& byte : padded) byte ^= pad;
    // ok is chained, so after any failure the remaining starts are skipped, and the Wipe below
    // erases whatever was begun.
    ok = ok && start->Start(algorithm) && start->Update(padded, sizeof(padded));
    for (std::uint8_t& byte : padded) byte ^= pad;
  }
  OPENSSL_cleanse(padded, sizeof(padded));
  if (!ok) Wipe();
  return ok;
}

bool CryptHmacStartsC::Finish(CryptDigestC* inner, std::uint8_t* out) const {
  std::uint8_t value[kCryptDigestMaxSize];
  const std::size_t size = inner->Size();
  bool ok = inner->Finish(value);
  if (ok) {
    *inner = outer_;
    ok = inner->Update(value, size) && inner->Finish(out);
  }
  OPENSSL_cleanse(value, sizeof(value));
  return ok;
}

void CryptHmacStartsC::Wipe() {
  inner_.Wipe();
  outer_.Wipe();
}

}  // namespace plat::crypto_internal
