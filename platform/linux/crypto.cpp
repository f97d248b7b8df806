// CryptoAPI's providers over OpenSSL's libcrypto (see platform/crypto.h): EVP ciphers, and
// hashes as copyable values (linux/crypto_digest.h).
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/linux/crypto_digest.h"
#include "platform/linux/module_internal.h"

namespace plat {
namespace {

// The module whose pseudo-exports machine.conf's `absent` names to remove a provider type.
constexpr char kProviderModule[] = "rsaenh.dll";

// A provider handle's object keeps only its type, PROV_RSA_FULL or PROV_RSA_AES, which
// CryptProviderHas checks for each algorithm asked of the provider.
struct CryptProviderObject {
  DWORD type;
};

// A cipher key holds exactly CryptKeyLengthOf bytes and a one-block IV of zeros until KP_IV sets
// it. An HMAC key, imported with CRYPT_IPSEC_HMAC_KEY, holds the imported bytes at any length, and
// its IV stays empty.
struct CryptKeyObject {
  ALG_ID algorithm = 0;
  bool hmac_only = false;  // CRYPT_IPSEC_HMAC_KEY: key bytes for an HMAC, no cipher
  std::vector<std::uint8_t> bytes;
  // CryptSetKeyParam accepts only CBC or ECB here, and CryptCipherOf treats every mode other than
  // CBC as ECB.
  DWORD mode = CRYPT_MODE_CBC;
  std::vector<std::uint8_t> iv;

  // Both vectors are overwritten before they free their storage, so key bytes do not linger in
  // freed memory.
  ~CryptKeyObject() {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    OPENSSL_cleanse(iv.data(), iv.size());
  }
};

// An HMAC's keyed starts, made once when HP_HMAC_INFO names the hash and shared by the prepared
// hash and its duplicates (all of one thread, as their handles): a duplicate per message, as
// PBKDF2 makes, costs no work on the key.
class CryptHmacKeyC {
 public:
  // The starts for the key, held once; null when the hash is none.
  static CryptHmacKeyC* New(ALG_ID algorithm, const std::vector<std::uint8_t>& key) {
    // holders_ starts at 1, so the returned pointer is the caller's first hold and must be given
    // back with Drop. If Prepare fails, the half-made starts are deleted and the caller gets null.
    auto* made = new CryptHmacKeyC;
    if (!made->starts_.Prepare(algorithm, key.data(), key.size())) {
      delete made;
      return nullptr;
    }
    return made;
  }
  // A duplicate hash takes another hold instead of preparing the key again. No lock is taken,
  // because every holder belongs to one thread's table.
  CryptHmacKeyC* Hold() {
    ++holders_;
    return this;
  }
  // The last Drop deletes the object, and the destructor wipes both keyed starts.
  void Drop() {
    if (--holders_ == 0) delete this;
  }
  const crypto_internal::CryptHmacStartsC& Starts() const { return starts_; }

 private:
  // The constructor and destructor are private, so an object can be made only through New and
  // freed only through Drop.
  CryptHmacKeyC() = default;
  ~CryptHmacKeyC() { starts_.Wipe(); }

  int holders_ = 1;
  crypto_internal::CryptHmacStartsC starts_;
};

// A plain hash starts running when it is made. An HMAC keeps hmac_key and stays unstarted until
// HP_HMAC_INFO names the hash. Once finished, started is false, finished is true and value holds
// the result.
struct CryptHashObject {
  ALG_ID algorithm = 0;  // CALG_HMAC or the plain hash
  // The running hash: started when made, or for an HMAC from its inner start once HP_HMAC_INFO
  // named its hash.
  crypto_internal::CryptDigestC running;
  // True only while running holds a live state: false for an HMAC before HP_HMAC_INFO, and false
  // again after FinishCryptHash.
  bool started = false;
  CryptHmacKeyC* hmac = nullptr;       // an HMAC's starts (held), once HP_HMAC_INFO
  std::vector<std::uint8_t> hmac_key;  // an HMAC's key until HP_HMAC_INFO
  ALG_ID inner = 0;                    // the HMAC's hash
  bool finished = false;
  // The finished hash's value (the first value_size bytes).
  std::uint8_t value[crypto_internal::kCryptDigestMaxSize];
  std::size_t value_size = 0;

  // Copying is refused because hmac is a counted hold, and a plain copy would Drop it twice.
  // CryptDuplicateHash copies field by field and takes its own hold.
  CryptHashObject() = default;
  CryptHashObject(const CryptHashObject&) = delete;
  CryptHashObject& operator=(const CryptHashObject&) = delete;
  ~CryptHashObject() { Clear(); }

  // Back to a new object's state, every secret it held overwritten.
  void Clear() {
    // When started is false, running was never started or was already wiped by FinishCryptHash, so
    // only a live state needs wiping here.
    if (started) running.Wipe();
    started = false;
    // This releases only this object's hold; the shared starts survive until the last duplicate
    // drops them.
    if (hmac != nullptr) hmac->Drop();
    hmac = nullptr;
    OPENSSL_cleanse(hmac_key.data(), hmac_key.size());
    hmac_key.clear();
    algorithm = 0;
    inner = 0;
    finished = false;
    if (value_size != 0) OPENSSL_cleanse(value, value_size);
    value_size = 0;
  }
};

// The hash objects a thread let go, kept cleared for its next hashes (PBKDF2 makes and destroys
// one per round).
class CryptSpareHashesC {
 public:
  CryptSpareHashesC() = default;
  CryptSpareHashesC(const CryptSpareHashesC&) = delete;
  CryptSpareHashesC& operator=(const CryptSpareHashesC&) = delete;
  ~CryptSpareHashesC() {
    for (CryptHashObject* object : spare_) delete object;
  }
  // A reused object is already cleared, because Recycle clears it before keeping it, so New always
  // hands out an object in a new object's state.
  CryptHashObject* New() {
    if (spare_.empty()) return new CryptHashObject;
    CryptHashObject* object = spare_.back();
    spare_.pop_back();
    return object;
  }
  void Recycle(CryptHashObject* object) {
    object->Clear();
    // At most kKept (8) cleared objects are kept; a ninth released object is deleted, so a burst
    // of releases does not hold memory for the rest of the thread.
    if (spare_.size() < kKept) {
      spare_.push_back(object);
    } else {
      delete object;
    }
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::vector<CryptHashObject*> spare_;
};

// Live handles of each kind, so that a stale or foreign handle is refused rather than followed:
// a handle is a slot's number (from 1) with the slot's generation in the upper half, which
// changes each time the slot is filled. Each thread has its own tables (handles are not shared
// between threads): no lock is taken, and another thread's handle is refused. What a thread
// leaves open is freed when it ends.
template <typename T>
class CryptHandleTableC {
 public:
  CryptHandleTableC() = default;
  CryptHandleTableC(const CryptHandleTableC&) = delete;
  CryptHandleTableC& operator=(const CryptHandleTableC&) = delete;
  // Objects still open when the thread ends are deleted here; a free slot holds null, and deleting
  // it does nothing.
  ~CryptHandleTableC() {
    for (SlotT& slot : slots_) delete slot.object;
  }

  // The most recently freed slot is reused first, and its generation is raised on every fill.
  // Example: the first Add gives index 0 and generation 1, so the handle is 0x100000001. After a
  // Remove, the next Add reuses index 0 with generation 2 and returns 0x200000001, so the old
  // handle now fails SlotOf's generation check.
  std::uintptr_t Add(T* object) {
    std::uint32_t index = 0;
    if (free_.empty()) {
      index = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back(SlotT{});
    } else {
      index = free_.back();
      free_.pop_back();
    }
    SlotT& slot = slots_[index];
    slot.object = object;
    ++slot.generation;
    // The slot number is the index plus 1, so no live handle is 0, the value each API function
    // stores in its output on failure.
    return (static_cast<std::uintptr_t>(slot.generation) << 32) | (index + std::uintptr_t{1});
  }
  T* Find(std::uintptr_t handle) {
    SlotT* slot = SlotOf(handle);
    return slot != nullptr ? slot->object : nullptr;
  }
  // Take returns null for a handle that is not live, and deleting null does nothing, so the return
  // value reports only whether a live object was freed.
  bool Remove(std::uintptr_t handle) {
    T* object = Take(handle);
    delete object;
    return object != nullptr;
  }
  // The handle's object, no longer in the table; null for no live handle.
  T* Take(std::uintptr_t handle) {
    SlotT* slot = SlotOf(handle);
    if (slot == nullptr) return nullptr;
    T* object = slot->object;
    slot->object = nullptr;
    // The slot's index is recovered from its position within slots_.
    free_.push_back(static_cast<std::uint32_t>(slot - slots_.data()));
    return object;
  }

 private:
  struct SlotT {
    T* object = nullptr;
    std::uint32_t generation = 0;
  };

  // The live slot of the handle, or null.
  SlotT* SlotOf(std::uintptr_t handle) {
    // The low 32 bits are the slot number. Zero or a number past the table is refused, and so is
    // an emptied slot or a slot whose generation differs from the handle's upper half.
    const std::uintptr_t number = handle & 0xFFFFFFFFu;
    if (number == 0 || number > slots_.size()) return nullptr;
    SlotT& slot = slots_[number - 1];
    if (slot.object == nullptr || slot.generation != static_cast<std::uint32_t>(handle >> 32)) {
      return nullptr;
    }
    return &slot;
  }

  std::vector<SlotT> slots_;
  std::vector<std::uint32_t> free_;
};

// A thread's handles and spare hash objects, found with one thread-local look-up per call.
struct CryptThreadTablesT {
  CryptHandleTableC<CryptProviderObject> providers;
  CryptHandleTableC<CryptKeyObject> keys;
  CryptHandleTableC<CryptHashObject> hashes;
  CryptSpareHashesC spare_hashes;
};

// The library is loaded with the program, never opened later, so its thread-local data sits in
// the threads' static block and is reached without a call into the dynamic loader.
CryptThreadTablesT& CryptTables() {
  // The tables are built on a thread's first call and destroyed when that thread exits, freeing
  // whatever handles it left open.
  [[gnu::tls_model("initial-exec")]] thread_local CryptThreadTablesT tables;
  return tables;
}
CryptHandleTableC<CryptProviderObject>& CryptProviders() { return CryptTables().providers; }
CryptHandleTableC<CryptKeyObject>& CryptKeys() { return CryptTables().keys; }

// Every failure in this file passes through here: it sets the last error and returns FALSE.
BOOL CryptFail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Success leaves the last error as it was, as CryptoAPI does.
BOOL CryptSucceed() { return 1; }

// Only these three have a key length and an EVP cipher here. CALG_RC2 passes CryptProviderHas but
// is not a cipher, so CryptGenKey, CryptDeriveKey and a cipher import refuse it with
// NTE_BAD_ALGID.
bool IsCryptCipher(ALG_ID algorithm) {
  return algorithm == CALG_3DES || algorithm == CALG_AES_128 || algorithm == CALG_AES_256;
}

// Whether the provider type has the algorithm, as Windows XP's providers do.
bool CryptProviderHas(DWORD type, ALG_ID algorithm) {
  // Both provider types offer MD5, SHA-1, HMAC, 3DES and RC2. SHA-256 and AES need PROV_RSA_AES,
  // so a PROV_RSA_FULL provider asked for CALG_SHA_256 fails with NTE_BAD_ALGID.
  switch (algorithm) {
    case CALG_MD5:
    case CALG_SHA1:
    case CALG_HMAC:
    case CALG_3DES:
    case CALG_RC2:
      return true;
    case CALG_SHA_256:
    case CALG_AES_128:
    case CALG_AES_256:
      return type == PROV_RSA_AES;
    default:
      return false;
  }
}

// Lengths are in bytes: 24 for 3DES (three 8-byte DES keys), and 16 or 32 for AES. Any other
// algorithm gives 0.
std::size_t CryptKeyLengthOf(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_3DES:
      return 24;
    case CALG_AES_128:
      return 16;
    case CALG_AES_256:
      return 32;
    default:
      return 0;
  }
}

// The result is 8 for 3DES and 16 for every other algorithm; only cipher keys reach this function,
// and AES blocks are 16 bytes.
std::size_t CryptBlockLengthOf(ALG_ID algorithm) { return algorithm == CALG_3DES ? 8 : 16; }

const EVP_CIPHER* CryptCipherOf(ALG_ID algorithm, DWORD mode) {
  const bool cbc = mode == CRYPT_MODE_CBC;
  switch (algorithm) {
    case CALG_3DES:
      return cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
    case CALG_AES_128:
      return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case CALG_AES_256:
      return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default:
      return nullptr;
  }
}

// Exactly CryptKeyLengthOf(algorithm) bytes are read from bytes, so the caller must supply at
// least that many. The IV starts as one block of zeros.
CryptKeyObject* NewCryptCipherKey(ALG_ID algorithm, const std::uint8_t* bytes) {
  auto* key = new CryptKeyObject();
  key->algorithm = algorithm;
  key->bytes.assign(bytes, bytes + CryptKeyLengthOf(algorithm));
  key->iv.assign(CryptBlockLengthOf(algorithm), 0);
  return key;
}

// This follows CryptoAPI's size protocol. Null data asks for the size and succeeds with *length
// set to 4. A buffer shorter than 4 bytes fails with ERROR_MORE_DATA and the size needed.
// Otherwise the value is copied.
BOOL CryptPutDword(DWORD value, std::uint8_t* data, DWORD* length) {
  if (length == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
  if (data != nullptr && *length < sizeof(DWORD)) {
    *length = sizeof(DWORD);
    return CryptFail(ERROR_MORE_DATA);
  }
  *length = sizeof(DWORD);
  if (data != nullptr) std::memcpy(data, &value, sizeof(DWORD));
  return CryptSucceed();
}

// This is the same protocol for a byte value; an empty value sets *length to 0 and copies nothing.
BOOL CryptPutBytes(const std::vector<std::uint8_t>& value, std::uint8_t* data, DWORD* length) {
  if (length == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
  const auto size = static_cast<DWORD>(value.size());
  if (data != nullptr && *length < size) {
    *length = size;
    return CryptFail(ERROR_MORE_DATA);
  }
  *length = size;
  if (data != nullptr && size != 0) std::memcpy(data, value.data(), size);
  return CryptSucceed();
}

// For an HMAC the size is that of its inner hash. Before HP_HMAC_INFO, inner is 0 and the size is
// 0, which the HP_HASHSIZE and HP_HASHVAL queries report as NTE_BAD_HASH_STATE.
std::size_t CryptHashSizeOf(const CryptHashObject& hash) {
  return crypto_internal::CryptDigestC::SizeOf(hash.algorithm == CALG_HMAC ? hash.inner
                                                                           : hash.algorithm);
}

// Finishes the hash once; its value is kept for later questions.
bool FinishCryptHash(CryptHashObject* hash) {
  // Later calls reuse the kept value. A hash that never started, such as an HMAC without
  // HP_HMAC_INFO, cannot finish.
  if (hash->finished) return true;
  if (!hash->started) return false;
  const bool ok = hash->hmac != nullptr ? hash->hmac->Starts().Finish(&hash->running, hash->value)
                                        : hash->running.Finish(hash->value);
  // The running state is wiped whether or not finishing succeeded. After that, CryptHashData
  // refuses the hash either way, because it is finished or no longer started.
  hash->running.Wipe();
  hash->started = false;
  if (!ok) return false;
  hash->value_size = CryptHashSizeOf(*hash);
  hash->finished = true;
  return true;
}

// One whole message through the key's cipher; false for a bad pad or length.
bool RunCryptCipher(CryptKeyObject* key, bool encrypt, const std::uint8_t* in, int in_length,
                    std::uint8_t* out, int* out_length) {
  // The cipher follows the key's current mode on each call, and a fresh context is made each time.
  // Nothing carries between calls: every message starts from key->iv, which is never advanced.
  const EVP_CIPHER* cipher = CryptCipherOf(key->algorithm, key->mode);
  if (cipher == nullptr) return false;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return false;
  // ECB takes no IV.
  const std::uint8_t* iv = key->mode == CRYPT_MODE_CBC ? key->iv.data() : nullptr;
  int produced = 0;
  int last = 0;
  // OpenSSL's default PKCS#7 padding stays on. Encryption adds 1 to block-length bytes, and
  // decryption checks and strips them, so CipherFinal fails on a bad pad.
  const bool ok =
      EVP_CipherInit_ex(context, cipher, nullptr, key->bytes.data(), iv, encrypt ? 1 : 0) == 1 &&
      EVP_CipherUpdate(context, out, &produced, in, in_length) == 1 &&
      EVP_CipherFinal_ex(context, out + produced, &last) == 1;
  EVP_CIPHER_CTX_free(context);
  *out_length = produced + last;
  return ok;
}

}  // namespace

// Null data or a zero length does nothing.
void SecureZeroMemory(void* data, std::size_t length) {
  if (data != nullptr && length != 0) OPENSSL_cleanse(data, length);
}

BOOL CryptAcquireContextA(HCRYPTPROV* provider, const char* container, const char* provider_name,
                          DWORD provider_type, DWORD flags) {
  // Only verify contexts are offered. A named provider, a missing CRYPT_VERIFYCONTEXT or a named
  // key container is refused.
  if (provider == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
  *provider = 0;
  if (provider_name != nullptr && *provider_name != '\0') return CryptFail(NTE_PROV_TYPE_NOT_DEF);
  if ((flags & CRYPT_VERIFYCONTEXT) == 0 || (container != nullptr && *container != '\0')) {
    return CryptFail(NTE_BAD_FLAGS);
  }
  const char* type_name = provider_type == PROV_RSA_FULL  ? "PROV_RSA_FULL"
                          : provider_type == PROV_RSA_AES ? "PROV_RSA_AES"
                                                          : nullptr;
  // machine.conf can remove either provider type by naming it under the provider module; a removed
  // type fails as if it were undefined.
  if (type_name == nullptr || module_internal::IsAbsentByMachineConf(kProviderModule, type_name)) {
    return CryptFail(NTE_PROV_TYPE_NOT_DEF);
  }
  *provider = CryptProviders().Add(new CryptProviderObject{provider_type});
  return CryptSucceed();
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
  return CryptProviders().Remove(provider) ? CryptSucceed() : CryptFail(ERROR_INVALID_HANDLE);
}

// flags are ignored. The key is random; the 32-byte buffer fits the longest key (AES-256) and is
// overwritten once NewCryptCipherKey has copied it.
BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID algorithm, DWORD /*flags*/, HCRYPTKEY* key) {
  if (key == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
  *key = 0;
  CryptProviderObject* owner = CryptProviders().Find(provider);
  if (owner == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  if (!IsCryptCipher(algorithm) || !CryptProviderHas(owner->type, algorithm))
    return CryptFail(NTE_BAD_ALGID);
  std::uint8_t bytes[32];
  if (RAND_bytes(bytes, static_cast<int>(CryptKeyLengthOf(algorithm))) != 1)
    return CryptFail(NTE_FAIL);
  *key = CryptKeys().Add(NewCryptCipherKey(algorithm, bytes));
  OPENSSL_cleanse(bytes, sizeof(bytes));
  return CryptSucceed();
}

// The blob is a BLOBHEADER, then a DWORD key length, then the key bytes. Only PLAINTEXTKEYBLOB at
// CUR_BLOB_VERSION is accepted, and an exchange key must not be given.
BOOL CryptImportKey(HCRYPTPROV provider, const std::uint8_t* data, DWORD length,
                    HCRYPTKEY public_key, DWORD flags, HCRYPTKEY* key) {
  if (key == nullptr || data == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
  *key = 0;
  CryptProviderObject* owner = CryptProviders().Find(provider);
  if (owner == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  if (public_key != 0) return CryptFail(NTE_BAD_KEY);
  constexpr DWORD kHeader = sizeof(BLOBHEADER) + sizeof(DWORD);
  if (length < kHeader) return CryptFail(NTE_BAD_DATA);
  BLOBHEADER header;
  // The header and the length are copied out with memcpy, because data has no alignment guarantee.
  std::memcpy(&header, data, sizeof(header));
  DWORD key_length = 0;
  std::memcpy(&key_length, data + sizeof(header), sizeof(DWORD));
  if (header.bType != PLAINTEXTKEYBLOB || header.bVersion != CUR_BLOB_VERSION) {
    return CryptFail(NTE_BAD_TYPE);
  }
  // length - kHeader cannot wrap, because the check above ensured length >= kHeader. Any trailing
  // bytes after the key are ignored.
  if (key_length > length - kHeader) return CryptFail(NTE_BAD_DATA);
  if (!CryptProviderHas(owner->type, header.aiKeyAlg)) return CryptFail(NTE_BAD_ALGID);
  const std::uint8_t* bytes = data + kHeader;
  // An HMAC key may have any length, including zero or longer than a hash block, in which case
  // Prepare hashes it later. Its aiKeyAlg is checked only against the provider, so CALG_RC2, for
  // example, is accepted.
  if ((flags & CRYPT_IPSEC_HMAC_KEY) != 0) {
    auto* hmac_key = new CryptKeyObject();
    hmac_key->algorithm = header.aiKeyAlg;
    hmac_key->hmac_only = true;
    hmac_key->bytes.assign(bytes, bytes + key_length);
    *key = CryptKeys().Add(hmac_key);
    return CryptSucceed();
  }
  if (!IsCryptCipher(header.aiKeyAlg)) return CryptFail(NTE_BAD_ALGID);
  // A cipher key must have exactly the cipher's length; for CALG_AES_128, key_length must be 16.
  if (key_length != CryptKeyLengthOf(header.aiKeyAlg)) return CryptFail(NTE_BAD_DATA);
  *key = CryptKeys().Add(NewCryptCipherKey(header.aiKeyAlg, bytes));
  return CryptSucceed();
}

// flags are ignored. The source must be a plain hash, and it is finished here, so it accepts no
// more data afterwards.
BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH hash, DWORD /*flags*/,
                    HCRYPTKEY* key) {
  if (key == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
  *key = 0;
  CryptProviderObject* owner = CryptProviders().Find(provider);
  CryptHashObject* source = CryptTables().hashes.Find(hash);
  if (owner == nullptr || source == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  if (!IsCryptCipher(algorithm) || !CryptProviderHas(owner->type, algorithm))
    return CryptFail(NTE_BAD_ALGID);
  if (source->algorithm == CALG_HMAC || !FinishCryptHash(source)) return CryptFail(NTE_BAD_HASH);
  const std::size_t needed = CryptKeyLengthOf(algorithm);
  std::vector<std::uint8_t> material;
  // Only a SHA-256 value is used directly: its 32 bytes cover 3DES (24), AES-128 (16) and AES-256
  // (32). MD5 and SHA-1 always go through the pads. Example: SHA-1 for 3DES hashes two 64-byte pad
  // blocks, giving 2 × 20 = 40 bytes, of which the first 24 become the key.
  if (source->algorithm != CALG_SHA_256 || source->value_size < needed) {
    // The documented derivation for a key longer than, or not from, a SHA-2 value: the value
    // XORed into the 0x36 and 0x5C pads, each pad hashed with the same hash.
    for (const std::uint8_t pad : {std::uint8_t{0x36}, std::uint8_t{0x5C}}) {
      std::uint8_t buffer[64];
      std::memset(buffer, pad, sizeof(buffer));
      // The value, at most 32 bytes, fits inside the 64-byte pad block.
      for (std::size_t i = 0; i < source->value_size && i < sizeof(buffer); ++i) {
        buffer[i] ^= source->value[i];
      }
      crypto_internal::CryptDigestC digest;
      std::uint8_t value[crypto_internal::kCryptDigestMaxSize];
      const bool ok = digest.Start(source->algorithm) && digest.Update(buffer, sizeof(buffer)) &&
                      digest.Finish(value);
      digest.Wipe();
      OPENSSL_cleanse(buffer, sizeof(buffer));
      if (!ok) return CryptFail(NTE_FAIL);
      // Each pad contributes value_size bytes because the same hash is used, so the material is
      // twice the value's size.
      material.insert(material.end(), value, value + source->value_size);
      OPENSSL_cleanse(value, sizeof(value));
    }
  } else {
    // The material is 32 bytes here, at least as long as any key needed.
    material.assign(source->value, source->value + source->value_size);
  }
  *key = CryptKeys().Add(NewCryptCipherKey(algorithm, material.data()));
  OPENSSL_cleanse(material.data(), material.size());
  return CryptSucceed();
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
  return CryptKeys().Remove(key) ? CryptSucceed() : CryptFail(ERROR_INVALID_HANDLE);
}

// Lengths are reported in bits: KP_KEYLEN is 128 or 256 for AES and 192 for 3DES, and KP_BLOCKLEN
// is 128 for AES and 64 for 3DES.
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD parameter, std::uint8_t* data, DWORD* length,
                      DWORD flags) {
  CryptKeyObject* object = CryptKeys().Find(key);
  if (object == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
  // An HMAC-only key has no cipher parameters to report.
  if (object->hmac_only) return CryptFail(NTE_BAD_KEY);
  switch (parameter) {
    case KP_BLOCKLEN:
      return CryptPutDword(static_cast<DWORD>(CryptBlockLengthOf(object->algorithm) * 8), data,
                           length);
    case KP_KEYLEN:
      return CryptPutDword(static_cast<DWORD>(CryptKeyLengthOf(object->algorithm) * 8), data,
                           length);
    case KP_MODE:
      return CryptPutDword(object->mode, data, length);
    case KP_IV:
      return CryptPutBytes(object->iv, data, length);
    default:
      return CryptFail(NTE_BAD_TYPE);
  }
}

BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD parameter, const std::uint8_t* data, DWORD flags) {
  CryptKeyObject* object = CryptKeys().Find(key);
  if (object == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  if (data == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
  if (object->hmac_only) return CryptFail(NTE_BAD_KEY);
  switch (parameter) {
    case KP_IV:
      // Exactly one block (iv.size() bytes) is read from data, so the caller's buffer must hold
      // that many.
      object->iv.assign(data, data + object->iv.size());
      return CryptSucceed();
    case KP_MODE: {
      DWORD mode = 0;
      // The mode is read as a DWORD; any value other than CBC or ECB leaves the key's mode
      // unchanged.
      std::memcpy(&mode, data, sizeof(mode));
      if (mode != CRYPT_MODE_CBC && mode != CRYPT_MODE_ECB) return CryptFail(NTE_BAD_DATA);
      object->mode = mode;
      return CryptSucceed();
    }
    default:
      return CryptFail(NTE_BAD_TYPE);
  }
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash) {
  if (hash == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
  *hash = 0;
  CryptThreadTablesT& tables = CryptTables();
  CryptProviderObject* owner = tables.providers.Find(provider);
  if (owner == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
  // A hash must be one the provider offers and, unless it is HMAC, one CryptDigestC computes.
  // CALG_3DES, for example, passes the provider check but is refused with NTE_BAD_ALGID.
  if (!CryptProviderHas(owner->type, algorithm) ||
      (algorithm != CALG_HMAC && !crypto_internal::CryptDigestC::Has(algorithm))) {
    return CryptFail(NTE_BAD_ALGID);
  }
  CryptKeyObject* hmac_key = nullptr;
  if (algorithm == CALG_HMAC) {
    hmac_key = tables.keys.Find(key);
    // An HMAC needs a key imported with CRYPT_IPSEC_HMAC_KEY; a cipher key is refused.
    if (hmac_key == nullptr || !hmac_key->hmac_only) return CryptFail(NTE_BAD_KEY);
  }
  CryptHashObject* object = tables.spare_hashes.New();
  object->algorithm = algorithm;
  if (hmac_key != nullptr) {
    // The key's bytes are copied, so destroying the key afterwards leaves the hash unaffected.
    object->hmac_key = hmac_key->bytes;  // the starts are made when HP_HMAC_INFO names the hash
  } else if (!object->running.Start(algorithm)) {
    // A failed start hands the object back to the spares cleared, rather than freeing it.
    tables.spare_hashes.Recycle(object);
    return CryptFail(NTE_FAIL);
  } else {
    object->started = true;
  }
  *hash = tables.hashes.Add(object);
  return CryptSucceed();
}

BOOL CryptHashData(HCRYPTHASH hash, const std::uint8_t* data, DWORD length, DWORD flags) {
  CryptHashObject* object = CryptTables().hashes.Find(hash);
  if (object == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
  // Null data is allowed only together with a zero length.
  if (data == nullptr && length != 0) return CryptFail(ERROR_INVALID_PARAMETER);
  // Data is refused once the hash is finished, and for an HMAC before HP_HMAC_INFO.
  if (object->finished || !object->started) return CryptFail(NTE_BAD_HASH_STATE);
  return object->running.Update(data, length) ? CryptSucceed() : CryptFail(NTE_FAIL);
}

BOOL CryptDuplicateHash(HCRYPTHASH hash, DWORD* reserved, DWORD flags, HCRYPTHASH* copy) {
  if (copy == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
  *copy = 0;
  if (reserved != nullptr || flags != 0) return CryptFail(ERROR_INVALID_PARAMETER);
  CryptThreadTablesT& tables = CryptTables();
  CryptHashObject* object = tables.hashes.Find(hash);
  if (object == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  // The running state is copied by value, so the duplicate and the original then take data
  // independently. An HMAC's keyed starts are shared through a new hold.
  CryptHashObject* duplicate = tables.spare_hashes.New();
  duplicate->algorithm = object->algorithm;
  duplicate->inner = object->inner;
  if (object->started) duplicate->running = object->running;
  duplicate->started = object->started;
  if (object->hmac != nullptr) duplicate->hmac = object->hmac->Hold();
  if (object->algorithm == CALG_HMAC && object->hmac == nullptr) {
    duplicate->hmac_key = object->hmac_key;  // HP_HMAC_INFO is still to come
  }
  duplicate->finished = object->finished;
  if (object->value_size != 0) std::memcpy(duplicate->value, object->value, object->value_size);
  duplicate->value_size = object->value_size;
  *copy = tables.hashes.Add(duplicate);
  return CryptSucceed();
}

// HP_HMAC_INFO is the only parameter, and it is accepted once per HMAC hash. sizeof(HMAC_INFO)
// bytes are read from data.
BOOL CryptSetHashParam(HCRYPTHASH hash, DWORD parameter, const std::uint8_t* data, DWORD flags) {
  CryptHashObject* object = CryptTables().hashes.Find(hash);
  if (object == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  if (data == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
  if (parameter != HP_HMAC_INFO) return CryptFail(NTE_BAD_TYPE);
  if (object->algorithm != CALG_HMAC || object->hmac != nullptr)
    return CryptFail(NTE_BAD_HASH_STATE);
  HMAC_INFO info;
  std::memcpy(&info, data, sizeof(info));
  if (!crypto_internal::CryptDigestC::Has(info.HashAlgid)) return CryptFail(NTE_BAD_ALGID);
  // Only the default pads are supported, so custom inner or outer strings are refused.
  if (info.cbInnerString != 0 || info.cbOuterString != 0) return CryptFail(NTE_BAD_DATA);
  // If preparing fails, hmac_key is kept, so a later call can try again.
  CryptHmacKeyC* hmac = CryptHmacKeyC::New(info.HashAlgid, object->hmac_key);
  if (hmac == nullptr) return CryptFail(NTE_FAIL);
  OPENSSL_cleanse(object->hmac_key.data(), object->hmac_key.size());
  object->hmac_key.clear();
  object->hmac = hmac;
  object->inner = info.HashAlgid;
  // The running hash starts as a copy of the keyed inner start, with the key's pad block already
  // absorbed.
  object->running = hmac->Starts().Inner();
  object->started = true;
  return CryptSucceed();
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, std::uint8_t* data, DWORD* length,
                       DWORD flags) {
  CryptHashObject* object = CryptTables().hashes.Find(hash);
  if (object == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
  switch (parameter) {
    case HP_ALGID:
      return CryptPutDword(object->algorithm, data, length);
    case HP_HASHSIZE: {
      const std::size_t size = CryptHashSizeOf(*object);
      // A size of 0 arises only for an HMAC before HP_HMAC_INFO.
      if (size == 0) return CryptFail(NTE_BAD_HASH_STATE);
      return CryptPutDword(static_cast<DWORD>(size), data, length);
    }
    case HP_HASHVAL: {
      if (length == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
      const std::size_t size = CryptHashSizeOf(*object);
      if (size == 0) return CryptFail(NTE_BAD_HASH_STATE);
      // A size query or a buffer that is too short does not finish the hash, so it can still take
      // more data.
      if (data == nullptr || *length < size) {
        *length = static_cast<DWORD>(size);
        return data == nullptr ? CryptSucceed() : CryptFail(ERROR_MORE_DATA);
      }
      // The first successful HP_HASHVAL finishes the hash; after that, CryptHashData refuses it.
      if (!FinishCryptHash(object)) return CryptFail(NTE_FAIL);
      std::memcpy(data, object->value, object->value_size);
      *length = static_cast<DWORD>(object->value_size);
      return CryptSucceed();
    }
    default:
      return CryptFail(NTE_BAD_TYPE);
  }
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  CryptThreadTablesT& tables = CryptTables();
  // Take removes the object without deleting it, and Recycle clears it for the thread's next
  // CryptCreateHash or CryptDuplicateHash.
  CryptHashObject* object = tables.hashes.Take(hash);
  if (object == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  tables.spare_hashes.Recycle(object);
  return CryptSucceed();
}

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, std::uint8_t* data,
                  DWORD* length, DWORD capacity) {
  CryptKeyObject* object = CryptKeys().Find(key);
  if (object == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  if (length == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
  // Only a whole message is handled in one call: final must be TRUE, and no hash may be given.
  if (hash != 0 || final == 0 || flags != 0) return CryptFail(NTE_BAD_FLAGS);
  if (object->hmac_only) return CryptFail(NTE_BAD_KEY);
  const std::size_t block = CryptBlockLengthOf(object->algorithm);
  // Padding always adds at least one byte. For 3DES, 13 bytes need (13/8+1)*8 = 16, and 16 bytes
  // need (16/8+1)*8 = 24. *length is the plaintext length on entry and capacity is the size of the
  // buffer.
  const std::size_t needed = (*length / block + 1) * block;
  // This keeps every length within the int range that OpenSSL's calls take.
  if (needed > 0x7FFFFFFF) return CryptFail(NTE_BAD_LEN);
  // Null data is a size query and succeeds; a capacity that is too small fails with
  // ERROR_MORE_DATA and reports the size needed.
  if (data == nullptr || capacity < needed) {
    *length = static_cast<DWORD>(needed);
    return data == nullptr ? CryptSucceed() : CryptFail(ERROR_MORE_DATA);
  }
  // The output is longer than the input, so it is built in a separate buffer and then copied over
  // data.
  std::vector<std::uint8_t> out(needed);
  int produced = 0;
  if (!RunCryptCipher(object, true, data, static_cast<int>(*length), out.data(), &produced)) {
    OPENSSL_cleanse(out.data(), out.size());
    return CryptFail(NTE_FAIL);
  }
  std::memcpy(data, out.data(), static_cast<std::size_t>(produced));
  OPENSSL_cleanse(out.data(), out.size());
  *length = static_cast<DWORD>(produced);
  return CryptSucceed();
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, std::uint8_t* data,
                  DWORD* length) {
  CryptKeyObject* object = CryptKeys().Find(key);
  if (object == nullptr) return CryptFail(ERROR_INVALID_HANDLE);
  if (length == nullptr || (data == nullptr && *length != 0))
    return CryptFail(ERROR_INVALID_PARAMETER);
  if (hash != 0 || final == 0 || flags != 0) return CryptFail(NTE_BAD_FLAGS);
  if (object->hmac_only) return CryptFail(NTE_BAD_KEY);
  const std::size_t block = CryptBlockLengthOf(object->algorithm);
  // The ciphertext must be a non-zero whole number of blocks. Example: 20 bytes under AES fail,
  // because 20 % 16 is 4.
  if (*length == 0 || *length % block != 0 || *length > 0x7FFFFFFF) return CryptFail(NTE_BAD_DATA);
  // The output has one extra block of room, because EVP's update may write up to the input length
  // plus a block. After the pad is stripped, produced is at most *length.
  std::vector<std::uint8_t> out(*length + block);
  int produced = 0;
  const bool ok =
      RunCryptCipher(object, false, data, static_cast<int>(*length), out.data(), &produced);
  if (ok) std::memcpy(data, out.data(), static_cast<std::size_t>(produced));
  OPENSSL_cleanse(out.data(), out.size());
  // A bad pad or length is reported as NTE_BAD_DATA, and data is left unchanged.
  if (!ok) return CryptFail(NTE_BAD_DATA);
  *length = static_cast<DWORD>(produced);
  return CryptSucceed();
}

}  // namespace plat
