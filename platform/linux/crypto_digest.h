// The hashes behind CryptoAPI's hash objects (MD5, SHA-1, SHA-256) and HMAC's keyed starts, kept
// as plain values: copying a state is an assignment and wiping it overwrites it in place.
//
// OpenSSL 3's EVP digest contexts allocate a new state on every copy, and an HMAC over a
// provider hash copies the state twice per message; PBKDF2 runs thousands of messages per key.
// The values here use libcrypto's own block functions, so a round allocates nothing.
#pragma once

#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>

#include "platform/crypto.h"

namespace plat::crypto_internal {

inline constexpr std::size_t kCryptDigestMaxSize = 32;
inline constexpr std::size_t kCryptDigestBlockSize = 64;  // the same for the three hashes

// One running hash; copyable as a value. Not started until Start succeeds.
class CryptDigestC {
 public:
  // Whether the algorithm is one of the hashes.
  static bool Has(ALG_ID algorithm);
  // The value's size in bytes; 0 for no hash.
  static std::size_t SizeOf(ALG_ID algorithm);

  // A new hash of the algorithm; false for no hash.
  bool Start(ALG_ID algorithm);
  bool Update(const void* data, std::size_t length);
  // The value (Size() bytes) into out; the state is spent.
  bool Finish(std::uint8_t* out);
  // Overwrites the state with zeros; the hash is no longer started.
  void Wipe();

  ALG_ID Algorithm() const { return algorithm_; }
  std::size_t Size() const { return SizeOf(algorithm_); }

 private:
  union StateT {
    MD5_CTX md5;
    SHA_CTX sha1;
    SHA256_CTX sha256;
  };

  ALG_ID algorithm_ = 0;
  StateT state_;
};

// The keyed starts of an HMAC (RFC 2104): the hash after the key's inner pad block and after
// its outer pad block. A message is hashed from a copy of the inner start; Finish runs the inner
// value through a copy of the outer start.
class CryptHmacStartsC {
 public:
  // False when the algorithm is no hash.
  bool Prepare(ALG_ID algorithm, const std::uint8_t* key, std::size_t length);
  const CryptDigestC& Inner() const { return inner_; }
  // The HMAC value of the inner hash (started from Inner()) into out; the inner hash is spent.
  bool Finish(CryptDigestC* inner, std::uint8_t* out) const;
  void Wipe();

 private:
  CryptDigestC inner_;
  CryptDigestC outer_;
};

}  // namespace plat::crypto_internal
