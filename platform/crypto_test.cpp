/*
 * Tests the CryptoAPI layer of platform/crypto.h against fixed vectors: block ciphers with
 * padding, HMAC with short, long, block-sized and empty keys, plain hashes, a 3DES key derived
 * from a hash, the algorithms of each provider type, and machine.conf's removal of provider types.
 * Each test acquires a verify-only context through ProviderC and makes keys or hashes from it.
 * Results are compared as lowercase hex through ToHex. KeyBlob and Import turn raw key bytes into
 * a key handle, and Encrypt runs one whole message into a buffer with room for padding. Handles
 * are used and destroyed on the thread that made them, because the layer refuses another thread's
 * handle.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_root.h"

namespace plat {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte, high digit first. An odd trailing digit is dropped, so "abc"
// gives the single byte 0xab, and an empty string gives no bytes.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Lowercase, high nibble first: the byte 0xab becomes "ab". This matches the form of every
// expected string in the cases.
std::string ToHex(const std::uint8_t* data, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < length; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}

// The bytes of the text without its terminating zero, so "abc" is 3 bytes.
Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// Holds one provider context for a scope. The destructor releases it only when acquisition
// succeeded, so a type removed by machine.conf leaves nothing to release, and get() then returns
// 0.
class ProviderC {
 public:
  explicit ProviderC(DWORD type) {
    ok_ = CryptAcquireContextA(&handle_, nullptr, nullptr, type,
                               CRYPT_VERIFYCONTEXT | CRYPT_SILENT) != 0;
  }
  ~ProviderC() {
    if (ok_) CryptReleaseContext(handle_, 0);
  }
  bool ok() const { return ok_; }
  HCRYPTPROV get() const { return handle_; }

 private:
  HCRYPTPROV handle_ = 0;
  bool ok_ = false;
};

// Builds the header, then the key length copied from a DWORD, then the key bytes.
// sizeof(BLOBHEADER) is 1+1+2+4 = 8, so a 16-byte AES key gives 8+4+16 = 28 bytes.
Bytes KeyBlob(ALG_ID algorithm, const Bytes& key) {
  Bytes blob(sizeof(BLOBHEADER) + sizeof(DWORD) + key.size());
  const BLOBHEADER header{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, algorithm};
  std::memcpy(blob.data(), &header, sizeof(header));
  const auto length = static_cast<DWORD>(key.size());
  std::memcpy(blob.data() + sizeof(header), &length, sizeof(length));
  // An empty key, as in the empty-key HMAC case, would pass key.data() of an empty vector to
  // memcpy. The guard skips that copy, so the blob is only header and length.
  if (!key.empty()) {
    std::memcpy(blob.data() + sizeof(header) + sizeof(length), key.data(), key.size());
  }
  return blob;
}

// EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a value. A
// failed import records the failure and returns handle 0.
HCRYPTKEY Import(const ProviderC& provider, ALG_ID algorithm, const Bytes& key, DWORD flags = 0) {
  const Bytes blob = KeyBlob(algorithm, key);
  HCRYPTKEY handle = 0;
  EXPECT_TRUE(CryptImportKey(provider.get(), blob.data(), static_cast<DWORD>(blob.size()), 0, flags,
                             &handle));
  return handle;
}

// Adds 32 bytes of room because the padding adds at most one block: 16 for AES, 8 for 3DES. length
// goes in as the plaintext's size and comes back as the ciphertext's. The buffer is then cut to
// that size; for example, 11 bytes under AES come back as 16.
Bytes Encrypt(HCRYPTKEY key, const Bytes& plain) {
  Bytes data(plain);
  data.resize(plain.size() + 32);
  DWORD length = static_cast<DWORD>(plain.size());
  // hash 0 and final 1, the only way the layer runs CryptEncrypt.
  EXPECT_TRUE(CryptEncrypt(key, 0, 1, 0, data.data(), &length, static_cast<DWORD>(data.size())));
  data.resize(length);
  return data;
}

struct CipherCaseT {
  ALG_ID algorithm;
  const char* key;
  const char* iv;  // empty: the provider's zero IV
  const char* plaintext;
  const char* ciphertext;  // from `openssl enc -<cipher>-cbc -K key -iv iv`
};

// A 16-byte plaintext under AES-128 gives 32 bytes, a whole block of padding. 11 bytes give 16
// under AES-256 and 16 under 3DES (two 8-byte blocks).
TEST(CryptoApiTest, BlockCiphersMatchOpenSslEnc) {
  const CipherCaseT cases[] = {
      {CALG_AES_128, "000102030405060708090a0b0c0d0e0f", "101112131415161718191a1b1c1d1e1f",
       "Sixteen byte msg", "20d97c2d4a2371f80504ea0bec6dd400a71f3c3a56854b95ff5a1e013faf0af1"},
      {CALG_AES_256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "202122232425262728292a2b2c2d2e2f", "hello world", "afb813319ceae02f9a470f14ea4c0a26"},
      {CALG_3DES, "0123456789abcdeffedcba987654321089abcdef01234567", "", "hello world",
       "b7bf131b336ea6994ace30d9e68216d9"},
  };
  ProviderC provider(PROV_RSA_AES);
  ASSERT_TRUE(provider.ok());
  for (const CipherCaseT& c : cases) {
    SCOPED_TRACE(c.ciphertext);
    const HCRYPTKEY key = Import(provider, c.algorithm, FromHex(c.key));
    // An empty iv skips KP_IV, so the 3DES case encrypts from the zero IV that a block cipher
    // starts with.
    if (*c.iv != '\0') {
      ASSERT_TRUE(CryptSetKeyParam(key, KP_IV, FromHex(c.iv).data(), 0));
    }
    const Bytes encrypted = Encrypt(key, Text(c.plaintext));
    EXPECT_EQ(ToHex(encrypted.data(), encrypted.size()), c.ciphertext);
    // Each call is a whole message from the IV: the same again, and back.
    EXPECT_EQ(Encrypt(key, Text(c.plaintext)), encrypted);
    Bytes data = encrypted;
    DWORD length = static_cast<DWORD>(data.size());
    ASSERT_TRUE(CryptDecrypt(key, 0, 1, 0, data.data(), &length));
    EXPECT_EQ(Bytes(data.begin(), data.begin() + length), Text(c.plaintext));
    EXPECT_TRUE(CryptDestroyKey(key));
  }
}

// Covers the corrupted ciphertext with its full length (a bad pad), 15 and 17 bytes (not multiples
// of the 16-byte block), and 0 bytes. Every one must fail with NTE_BAD_DATA.
TEST(CryptoApiTest, DecryptionRefusesBadPaddingAndPartialBlocks) {
  ProviderC provider(PROV_RSA_AES);
  const HCRYPTKEY key = Import(provider, CALG_AES_128, FromHex("000102030405060708090a0b0c0d0e0f"));
  Bytes encrypted = Encrypt(key, Text("secret"));
  encrypted.back() ^= 0x55;  // the last block no longer decrypts to a valid pad
  for (const std::size_t length :
       {encrypted.size(), std::size_t{15}, std::size_t{17}, std::size_t{0}}) {
    SCOPED_TRACE(length);
    Bytes data = encrypted;
    // Keeps at least one byte of storage so data.data() points to something even for length 0.
    // size still passes the real length; for 17, the extra byte is a zero.
    data.resize(std::max<std::size_t>(length, 1));
    DWORD size = static_cast<DWORD>(length);
    EXPECT_FALSE(CryptDecrypt(key, 0, 1, 0, data.data(), &size));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  }
  CryptDestroyKey(key);
}

// KP_KEYLEN and KP_BLOCKLEN answer in bits, so AES-256 gives 256 and 128. Encrypting 16 bytes
// needs 32 because of a full pad block, so a 16-byte capacity fails with ERROR_MORE_DATA and sets
// length to 32.
TEST(CryptoApiTest, KeySizesAndTooSmallBuffers) {
  ProviderC provider(PROV_RSA_AES);
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGenKey(provider.get(), CALG_AES_256, 0, &key));
  DWORD value = 0;
  DWORD size = sizeof(value);
  ASSERT_TRUE(CryptGetKeyParam(key, KP_KEYLEN, reinterpret_cast<std::uint8_t*>(&value), &size, 0));
  EXPECT_EQ(value, 256u);
  ASSERT_TRUE(
      CryptGetKeyParam(key, KP_BLOCKLEN, reinterpret_cast<std::uint8_t*>(&value), &size, 0));
  EXPECT_EQ(value, 128u);
  std::uint8_t data[16] = {};
  DWORD length = 16;
  EXPECT_FALSE(CryptEncrypt(key, 0, 1, 0, data, &length, sizeof(data)));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(length, 32u);
  // A handle belongs to its thread: another thread's use of it is refused.
  DWORD elsewhere = 0;
  // The error is read inside the other thread, right after its failing call. The main thread then
  // compares the saved value once join has returned.
  std::thread([&] { elsewhere = CryptDestroyKey(key) ? ERROR_SUCCESS : GetLastError(); }).join();
  EXPECT_EQ(elsewhere, ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CryptDestroyKey(key));
  // The handle is gone after the first successful destroy, so a second destroy is refused.
  EXPECT_FALSE(CryptDestroyKey(key));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The key is key_length copies of key_byte, so no long key has to be written out in the case
// table.
struct HmacCaseT {
  DWORD provider;
  ALG_ID hash;
  std::uint8_t key_byte;
  std::size_t key_length;
  const char* message;
  const char* expected;
};

// Each case prepares one keyed HMAC and chooses its inner hash, then hashes the message in two
// rounds, each on a fresh duplicate. The second round would differ if a duplicate's data leaked
// back into the prepared hash.
TEST(CryptoApiTest, HmacMatchesTheRfcsAndItsDuplicatesReuseTheKeyedHash) {
  const char kLongKeyText[] = "Test Using Larger Than Block-Size Key - Hash Key First";
  const HmacCaseT cases[] = {
      // RFC 2202 cases 1 and 6, RFC 4231 cases 1 and 6: keys shorter and longer than a block.
      {PROV_RSA_FULL, CALG_SHA1, 0x0b, 20, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {PROV_RSA_FULL, CALG_SHA1, 0xaa, 80, kLongKeyText,
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {PROV_RSA_AES, CALG_SHA_256, 0x0b, 20, "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {PROV_RSA_AES, CALG_SHA_256, 0xaa, 131, kLongKeyText,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {PROV_RSA_FULL, CALG_MD5, 0x0b, 16, "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      // A key of exactly one block and the empty key (values from Python's hmac module).
      {PROV_RSA_FULL, CALG_SHA1, 0xaa, 64, "Hi There", "e83ee1c362c86cc004df4f912a641c1bd844f36c"},
      {PROV_RSA_FULL, CALG_SHA1, 0, 0, "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const HmacCaseT& c : cases) {
    SCOPED_TRACE(c.expected);
    ProviderC provider(c.provider);
    // CALG_RC2 only labels the blob. With CRYPT_IPSEC_HMAC_KEY the key may be any length and
    // serves only HMAC, so lengths 0, 16, 20, 64, 80 and 131 all import.
    const HCRYPTKEY key = Import(provider, CALG_RC2, Bytes(c.key_length, c.key_byte),
                                 CRYPT_IPSEC_HMAC_KEY | CRYPT_EXPORTABLE);
    HCRYPTHASH prepared = 0;
    ASSERT_TRUE(CryptCreateHash(provider.get(), CALG_HMAC, key, 0, &prepared));
    HMAC_INFO info{};
    info.HashAlgid = c.hash;
    ASSERT_TRUE(
        CryptSetHashParam(prepared, HP_HMAC_INFO, reinterpret_cast<const std::uint8_t*>(&info), 0));
    const Bytes message = Text(c.message);
    for (int round = 0; round < 2; ++round) {
      HCRYPTHASH copy = 0;
      ASSERT_TRUE(CryptDuplicateHash(prepared, nullptr, 0, &copy));
      ASSERT_TRUE(CryptHashData(copy, message.data(), static_cast<DWORD>(message.size()), 0));
      // 32 bytes fits the largest digest here, SHA-256. length comes back as the real size, 20 for
      // SHA-1 or 16 for MD5, and that is what ToHex reads.
      std::uint8_t value[32];
      DWORD length = sizeof(value);
      ASSERT_TRUE(CryptGetHashParam(copy, HP_HASHVAL, value, &length, 0));
      EXPECT_EQ(ToHex(value, length), c.expected);
      CryptDestroyHash(copy);
    }
    // A duplicate carries on from what the hash has taken so far.
    const std::size_t half = message.size() / 2;
    ASSERT_TRUE(CryptHashData(prepared, message.data(), static_cast<DWORD>(half), 0));
    HCRYPTHASH copy = 0;
    ASSERT_TRUE(CryptDuplicateHash(prepared, nullptr, 0, &copy));
    ASSERT_TRUE(
        CryptHashData(copy, message.data() + half, static_cast<DWORD>(message.size() - half), 0));
    std::uint8_t value[32];
    DWORD length = sizeof(value);
    ASSERT_TRUE(CryptGetHashParam(copy, HP_HASHVAL, value, &length, 0));
    EXPECT_EQ(ToHex(value, length), c.expected);
    CryptDestroyHash(copy);
    CryptDestroyHash(prepared);
    CryptDestroyKey(key);
  }
}

TEST(CryptoApiTest, HashesMatchTheirVectorsAndAFinishedHashKeepsItsValue) {
  struct HashCaseT {
    DWORD provider;
    ALG_ID hash;
    const char* expected;  // of "abc" (RFC 1321, FIPS 180-2)
  };
  const HashCaseT cases[] = {
      {PROV_RSA_FULL, CALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
      {PROV_RSA_FULL, CALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {PROV_RSA_AES, CALG_SHA_256,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const HashCaseT& c : cases) {
    SCOPED_TRACE(c.expected);
    ProviderC provider(c.provider);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(provider.get(), c.hash, 0, 0, &hash));
    const Bytes message = Text("abc");
    // Only "a" goes in before the duplicate. Both hashes then take "bc" on their own and must
    // reach the same digest of "abc".
    ASSERT_TRUE(CryptHashData(hash, message.data(), 1, 0));
    // A duplicate made midway goes on by itself; the original is not touched by it.
    HCRYPTHASH midway = 0;
    ASSERT_TRUE(CryptDuplicateHash(hash, nullptr, 0, &midway));
    ASSERT_TRUE(CryptHashData(midway, message.data() + 1, 2, 0));
    ASSERT_TRUE(CryptHashData(hash, message.data() + 1, 2, 0));
    std::uint8_t value[32];
    DWORD length = sizeof(value);
    ASSERT_TRUE(CryptGetHashParam(midway, HP_HASHVAL, value, &length, 0));
    EXPECT_EQ(ToHex(value, length), c.expected);
    length = sizeof(value);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0));
    EXPECT_EQ(ToHex(value, length), c.expected);
    // Finished: the value is asked again, and duplicated, but nothing more is taken.
    length = sizeof(value);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0));
    EXPECT_EQ(ToHex(value, length), c.expected);
    EXPECT_FALSE(CryptHashData(hash, message.data(), 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    HCRYPTHASH finished = 0;
    ASSERT_TRUE(CryptDuplicateHash(hash, nullptr, 0, &finished));
    length = sizeof(value);
    ASSERT_TRUE(CryptGetHashParam(finished, HP_HASHVAL, value, &length, 0));
    EXPECT_EQ(ToHex(value, length), c.expected);
    // A duplicate of a finished hash is finished too: its value can be read, but it takes no more
    // data.
    EXPECT_FALSE(CryptHashData(finished, message.data(), 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    EXPECT_TRUE(CryptDestroyHash(finished));
    EXPECT_TRUE(CryptDestroyHash(midway));
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_FALSE(CryptDestroyHash(hash));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

// A CALG_HMAC hash refuses data until HP_HMAC_INFO names its inner hash. An unknown algorithm is
// refused and leaves the hash still open to a valid choice. A second HP_HMAC_INFO after one has
// succeeded is refused. The final digest equals the SHA-1 case with twenty 0x0b bytes in the HMAC
// test above.
TEST(CryptoApiTest, AnHmacWithoutItsHashTakesNoData) {
  ProviderC provider(PROV_RSA_FULL);
  const HCRYPTKEY key =
      Import(provider, CALG_RC2, Bytes(20, 0x0b), CRYPT_IPSEC_HMAC_KEY | CRYPT_EXPORTABLE);
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(provider.get(), CALG_HMAC, key, 0, &hash));
  const Bytes message = Text("Hi There");
  EXPECT_FALSE(CryptHashData(hash, message.data(), static_cast<DWORD>(message.size()), 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  // A duplicate made before HP_HMAC_INFO takes the key with it.
  HCRYPTHASH copy = 0;
  ASSERT_TRUE(CryptDuplicateHash(hash, nullptr, 0, &copy));
  HMAC_INFO info{};
  info.HashAlgid = 0x1234;  // no hash
  EXPECT_FALSE(
      CryptSetHashParam(copy, HP_HMAC_INFO, reinterpret_cast<const std::uint8_t*>(&info), 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  info.HashAlgid = CALG_SHA1;
  ASSERT_TRUE(
      CryptSetHashParam(copy, HP_HMAC_INFO, reinterpret_cast<const std::uint8_t*>(&info), 0));
  EXPECT_FALSE(
      CryptSetHashParam(copy, HP_HMAC_INFO, reinterpret_cast<const std::uint8_t*>(&info), 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  ASSERT_TRUE(CryptHashData(copy, message.data(), static_cast<DWORD>(message.size()), 0));
  std::uint8_t value[20];
  DWORD length = sizeof(value);
  ASSERT_TRUE(CryptGetHashParam(copy, HP_HASHVAL, value, &length, 0));
  EXPECT_EQ(ToHex(value, length), "b617318655057264e28bc0b6fb378c8ef146be00");
  CryptDestroyHash(copy);
  CryptDestroyHash(hash);
  CryptDestroyKey(key);
}

TEST(CryptoApiTest, TripleDesKeyDerivedFromASha1Hash) {
  // The key: SHA-1 of the 0x36 and 0x5C pads XORed with SHA-1("password"), cut to 24 bytes
  // (a3bc5087...); the ciphertext made with that key by python3-cryptography, zero IV.
  ProviderC provider(PROV_RSA_FULL);
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(provider.get(), CALG_SHA1, 0, 0, &hash));
  const Bytes password = Text("password");
  ASSERT_TRUE(CryptHashData(hash, password.data(), static_cast<DWORD>(password.size()), 0));
  HCRYPTKEY key = 0;
  // The derived key starts in CBC with a zero IV, so Encrypt needs no KP_IV to match the expected
  // ciphertext.
  ASSERT_TRUE(CryptDeriveKey(provider.get(), CALG_3DES, hash, CRYPT_CREATE_SALT, &key));
  const Bytes encrypted = Encrypt(key, Text("hello world"));
  EXPECT_EQ(ToHex(encrypted.data(), encrypted.size()), "4a9ff0addb7c649dfa705fcec201e726");
  CryptDestroyKey(key);
  CryptDestroyHash(hash);
}

// PROV_RSA_FULL exists but lacks these algorithms. Both requests fail with NTE_BAD_ALGID rather
// than a provider error.
TEST(CryptoApiTest, TheFullProviderHasNeitherAesNorSha256) {
  ProviderC provider(PROV_RSA_FULL);
  HCRYPTKEY key = 0;
  EXPECT_FALSE(CryptGenKey(provider.get(), CALG_AES_128, 0, &key));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(provider.get(), CALG_SHA_256, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
}

TEST(CryptoApiTest, MachineConfRemovesProviderTypes) {
  struct AbsentCaseT {
    const char* absent;
    bool full;
    bool aes;
  };
  // An empty value removes nothing. The third case shows the module name matching without ".dll"
  // and the type name matching regardless of case. The bare module name removes both types.
  const AbsentCaseT cases[] = {
      {"", true, true},
      {"rsaenh.dll!PROV_RSA_AES", true, false},
      {"RSAENH!prov_rsa_full", false, true},
      {"rsaenh.dll", false, false},
  };
  for (const AbsentCaseT& c : cases) {
    SCOPED_TRACE(c.absent);
    // Each case gets its own root and machine.conf, so one case's removal does not carry into the
    // next.
    testing::TempMachineRoot root;
    root.WriteMachineConf(std::string("absent = ") + c.absent + "\n");
    EXPECT_EQ(ProviderC(PROV_RSA_FULL).ok(), c.full);
    EXPECT_EQ(ProviderC(PROV_RSA_AES).ok(), c.aes);
    // GetLastError is read after the PROV_RSA_AES attempt, the last call made. The check therefore
    // applies only when that attempt failed.
    if (!c.aes) {
      EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
    }
  }
}

}  // namespace
}  // namespace plat
