// CryptoAPI's cryptographic service providers, as far as the password encryption uses them:
// provider contexts, keys imported from a plain-text blob or derived from a hash, hashes and
// HMAC, and one final encryption or decryption per call.
//
// Beneath them is OpenSSL 3's libcrypto: EVP ciphers (the default provider), and for the hashes
// its block hash functions, whose states copy as values (a duplicated hash allocates nothing):
// - Provider types PROV_RSA_FULL (1) and PROV_RSA_AES (24), each with the algorithms it has on
//   Windows XP: PROV_RSA_FULL hashes with SHA-1 and MD5, encrypts with 3DES; PROV_RSA_AES
//   adds SHA-256 and AES-128/256. Only CRYPT_VERIFYCONTEXT contexts exist (no key containers).
// - machine.conf's `absent` can remove a provider type, for testing the branches that handle a
//   machine without it: "absent = rsaenh.dll!PROV_RSA_AES" (or "!PROV_RSA_FULL"), or
//   "absent = rsaenh.dll" for both. CryptAcquireContext then fails with NTE_PROV_TYPE_NOT_DEF.
// - Keys: CryptImportKey of a PLAINTEXTKEYBLOB (BLOBHEADER, 32-bit little-endian length, key
//   bytes); with CRYPT_IPSEC_HMAC_KEY the key is any length and serves only HMAC. CryptGenKey
//   makes a random key. CryptDeriveKey of CALG_3DES from a hash follows the documented
//   derivation: the hash value XORed into 64 bytes of 0x36 and of 0x5C, SHA-1 of each, the first
//   24 bytes of the two digests. Block ciphers start in CBC mode with an IV of zero bytes.
// - CryptGetKeyParam answers KP_BLOCKLEN and KP_KEYLEN in bits, KP_MODE and KP_IV; CryptSetKeyParam
//   takes KP_IV (a block) and KP_MODE (CRYPT_MODE_CBC or CRYPT_MODE_ECB).
// - Hashes: CALG_SHA1, CALG_SHA_256, CALG_MD5, and CALG_HMAC over a key of CRYPT_IPSEC_HMAC_KEY
//   whose inner hash HP_HMAC_INFO chooses (inner and outer strings must be the defaults).
//   CryptDuplicateHash copies the state, so a keyed HMAC can be reused for many messages.
//   CryptGetHashParam answers HP_HASHSIZE, HP_ALGID and HP_HASHVAL (which finishes the hash).
// - CryptEncrypt and CryptDecrypt run only with final = TRUE and no hash: each call is one whole
//   message, CBC from the key's IV, PKCS #5 padding added or checked and removed (NTE_BAD_DATA
//   for a bad pad or a length that is not a multiple of the block).
// Success leaves the last error as it was; failures return FALSE with the last error set (NTE_*
// codes, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_MORE_DATA). Handles belong to the
// thread that made them: another thread's handle is refused (ERROR_INVALID_HANDLE); what a thread
// leaves open is freed when it ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"
#include "platform/text.h"

namespace plat {

using HCRYPTPROV = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;
using ALG_ID = std::uint32_t;

inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD PROV_RSA_AES = 24;

inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr DWORD CRYPT_SILENT = 0x40;
inline constexpr DWORD CRYPT_EXPORTABLE = 0x1;
inline constexpr DWORD CRYPT_CREATE_SALT = 0x4;
inline constexpr DWORD CRYPT_IPSEC_HMAC_KEY = 0x100;

inline constexpr ALG_ID CALG_MD5 = 0x8003;
inline constexpr ALG_ID CALG_SHA1 = 0x8004;
inline constexpr ALG_ID CALG_HMAC = 0x8009;
inline constexpr ALG_ID CALG_SHA_256 = 0x800C;
inline constexpr ALG_ID CALG_RC2 = 0x6602;
inline constexpr ALG_ID CALG_DES = 0x6601;
inline constexpr ALG_ID CALG_3DES = 0x6603;
inline constexpr ALG_ID CALG_AES_128 = 0x660E;
inline constexpr ALG_ID CALG_AES_256 = 0x6610;

inline constexpr std::uint8_t PLAINTEXTKEYBLOB = 0x8;
inline constexpr std::uint8_t CUR_BLOB_VERSION = 2;

inline constexpr DWORD KP_IV = 1;
inline constexpr DWORD KP_MODE = 4;
inline constexpr DWORD KP_BLOCKLEN = 8;
inline constexpr DWORD KP_KEYLEN = 9;
inline constexpr DWORD CRYPT_MODE_CBC = 1;
inline constexpr DWORD CRYPT_MODE_ECB = 2;

inline constexpr DWORD HP_ALGID = 1;
inline constexpr DWORD HP_HASHVAL = 2;
inline constexpr DWORD HP_HASHSIZE = 4;
inline constexpr DWORD HP_HMAC_INFO = 5;

inline constexpr DWORD NTE_BAD_DATA = 0x80090005;
inline constexpr DWORD NTE_BAD_HASH = 0x80090002;
inline constexpr DWORD NTE_BAD_KEY = 0x80090003;
inline constexpr DWORD NTE_BAD_LEN = 0x80090004;
inline constexpr DWORD NTE_BAD_ALGID = 0x80090008;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
inline constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
inline constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000C;
inline constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;
inline constexpr DWORD NTE_FAIL = 0x80090020;

struct BLOBHEADER {
  std::uint8_t bType;
  std::uint8_t bVersion;
  std::uint16_t reserved;
  ALG_ID aiKeyAlg;
};

struct HMAC_INFO {
  ALG_ID HashAlgid;
  std::uint8_t* pbInnerString;
  DWORD cbInnerString;
  std::uint8_t* pbOuterString;
  DWORD cbOuterString;
};

// Overwrites the bytes with zeros; the compiler never drops it as a dead store.
void SecureZeroMemory(void* data, std::size_t length);

BOOL CryptAcquireContextA(HCRYPTPROV* provider, const char* container, const char* provider_name,
                          DWORD provider_type, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key);
BOOL CryptImportKey(HCRYPTPROV provider, const std::uint8_t* data, DWORD length,
                    HCRYPTKEY public_key, DWORD flags, HCRYPTKEY* key);
BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH hash, DWORD flags,
                    HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);
// Size in *length (bytes); with data null only the size is answered; too small a buffer gives
// ERROR_MORE_DATA with the size needed.
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD parameter, std::uint8_t* data, DWORD* length,
                      DWORD flags);
BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD parameter, const std::uint8_t* data, DWORD flags);

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const std::uint8_t* data, DWORD length, DWORD flags);
BOOL CryptDuplicateHash(HCRYPTHASH hash, DWORD* reserved, DWORD flags, HCRYPTHASH* copy);
BOOL CryptSetHashParam(HCRYPTHASH hash, DWORD parameter, const std::uint8_t* data, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, std::uint8_t* data, DWORD* length,
                       DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// *length holds the plaintext's length on entry and the ciphertext's on return; capacity is the
// buffer's size. Too small a capacity gives ERROR_MORE_DATA with the length needed.
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, std::uint8_t* data,
                  DWORD* length, DWORD capacity);
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, std::uint8_t* data,
                  DWORD* length);

}  // namespace plat
