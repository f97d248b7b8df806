/*
 * Implements the provider-backed block ciphers and the Base64 stage. Each provider cipher gets a
 * verify-only context and takes its key material from its generator inside its constructor. The
 * AES classes import that material as a plain-text key blob followed by an IV. The 3DES class
 * hashes the material with SHA-1 and derives a key from the hash. Encrypt and Decrypt then copy
 * the input and run one final provider call with that key, returning none when the context or key
 * is missing or a call fails. The Base64 stage wipes its temporary text and bytes once they are
 * copied into the result.
 */
#include "agent/download/credentials/sec_ciphers.h"

#include <cstring>
#include <string>
#include <vector>

#include "agent/download/credentials/sec_reports.h"
#include "common/netlib/credentials.h"

namespace {

// The plain-text key blob's size: header, length, and room for a 32-byte key.
constexpr std::size_t kKeyBlobSize = 44;
// Extra room handed to CryptEncrypt past the plaintext, so the padding it appends fits in the same
// area; a block is at most 16 bytes here, so one added block always fits.
constexpr std::int32_t kWorkAreaSlack = 32;

}  // namespace

// Destroys the key before releasing the context it was made in. Either handle is 0 when its setup
// failed or never ran, and is then skipped.
sec_CryptoAPI_AlgorithmC::~sec_CryptoAPI_AlgorithmC() {
  if (key_ != 0) plat::CryptDestroyKey(key_);
  if (provider_ != 0) plat::CryptReleaseContext(provider_, 0);
}

// A verify-only, silent context keeps no key container and shows no UI. On failure provider_ is
// reset to 0, so IsSupported stays false and the destructor skips the release.
bool sec_CryptoAPI_AlgorithmC::Acquire(plat::DWORD provider_type) {
  if (plat::CryptAcquireContextA(&provider_, nullptr, nullptr, provider_type,
                                 plat::CRYPT_VERIFYCONTEXT | plat::CRYPT_SILENT)) {
    return true;
  }
  provider_ = 0;
  sec_ReportCryptoApiFailure("CryptAcquireContext(provider = %d) failed, error %#lx",
                             "CryptAcquireContext", true, provider_type);
  return false;
}

void sec_CryptoAPI_AlgorithmC::ImportKey(plat::DWORD provider_type, plat::ALG_ID algorithm,
                                         plat::DWORD mode) {
  if (!Acquire(provider_type)) return;
  // Without a generator the material is none and no key is made, which leaves IsSupported false.
  sec_ByteBufferC material = Generator() != nullptr ? Generator()->Generate() : sec_ByteBufferC();
  if (material.IsNone()) return;
  // The provider's sizes for the algorithm, from a throw-away key.
  plat::DWORD key_bits = 0;
  plat::DWORD block_bits = 0;
  plat::HCRYPTKEY probe = 0;
  // A failed probe leaves both sizes at 0, which fails the range check below, so no import is
  // tried.
  if (!plat::CryptGenKey(provider_, algorithm, 0, &probe)) {
    sec_ReportCryptoApiFailure("CryptGenKey(algorithm = %lx) failed, error %#lx", "CryptGenKey",
                               true, algorithm);
  } else {
    plat::DWORD size = sizeof(block_bits);
    if (!plat::CryptGetKeyParam(probe, plat::KP_BLOCKLEN,
                                reinterpret_cast<std::uint8_t*>(&block_bits), &size, 0)) {
      sec_ReportCryptoApiFailure("CryptGetKeyParam(KP_BLOCKLEN) failed, error %#lx",
                                 "CryptGetKeyParam(KP_BLOCKLEN)", false, 0);
    }
    size = sizeof(key_bits);
    if (!plat::CryptGetKeyParam(probe, plat::KP_KEYLEN, reinterpret_cast<std::uint8_t*>(&key_bits),
                                &size, 0)) {
      sec_ReportCryptoApiFailure("CryptGetKeyParam(KP_KEYLEN) failed, error %#lx",
                                 "CryptGetKeyParam(KP_KEYLEN)", false, 0);
    }
    plat::CryptDestroyKey(probe);
  }
  // Converts bits to bytes. For AES-128 the provider reports 128 key bits and 128 block bits,
  // giving key_length 16 and block_size_ 16.
  const std::int32_t key_length = static_cast<std::int32_t>(key_bits / 8);
  block_size_ = static_cast<std::int32_t>(block_bits / 8);
  // key_length may not exceed 32, the key space kKeyBlobSize allows, and the material must hold at
  // least the key. With AES-256 and 16 bytes of material this check fails, so key_ stays 0.
  if (key_length > 0 && key_length <= 32 && block_size_ > 0 && block_size_ <= 16 &&
      material.Length() >= key_length) {
    // Blob layout: the BLOBHEADER, then the key length as a DWORD, then the key bytes. Unused tail
    // bytes stay zero.
    std::uint8_t blob[kKeyBlobSize] = {};
    const plat::BLOBHEADER header{plat::PLAINTEXTKEYBLOB, plat::CUR_BLOB_VERSION, 0, algorithm};
    std::memcpy(blob, &header, sizeof(header));
    const auto length32 = static_cast<plat::DWORD>(key_length);
    std::memcpy(blob + sizeof(header), &length32, sizeof(length32));
    std::memcpy(blob + sizeof(header) + sizeof(length32), material.Data(),
                static_cast<std::size_t>(key_length));
    // On failure key_ is forced back to 0, so the steps below and IsSupported see no key.
    if (!plat::CryptImportKey(provider_, blob, sizeof(blob), 0, plat::CRYPT_EXPORTABLE, &key_)) {
      key_ = 0;
      sec_ReportCryptoApiFailure("CryptImportKey(length = %d) failed, error %#lx", "CryptImportKey",
                                 true, static_cast<std::uint32_t>(key_length));
    }
    // The blob held the raw key bytes, so it is wiped whether or not the import worked.
    sec_Wipe(blob, sizeof(blob));
    // The IV is the block_size_ bytes right after the key. Example, AES-128 with 32 bytes of
    // material: the key is bytes 0-15 and the IV bytes 16-31. With less material the provider's
    // own IV stays.
    if (key_ != 0 && material.Length() >= key_length + block_size_ &&
        !plat::CryptSetKeyParam(key_, plat::KP_IV, material.Data() + key_length, 0)) {
      sec_ReportCryptoApiFailure("CryptSetKeyParam(KP_IV) failed, error %#lx",
                                 "CryptSetKeyParam(KP_IV)", false, 0);
    }
    if (key_ != 0 && !plat::CryptSetKeyParam(key_, plat::KP_MODE,
                                             reinterpret_cast<const std::uint8_t*>(&mode), 0)) {
      sec_ReportCryptoApiFailure("CryptSetKeyParam(mode = %d) failed, error %#lx",
                                 "CryptSetKeyParam KP_MODE", true, mode);
    }
  }
}

// block_size_ is set first, so it reads 8 even when a later step fails.
void sec_CryptoAPI_AlgorithmC::DeriveTripleDesKey() {
  block_size_ = 8;
  if (!Acquire(plat::PROV_RSA_FULL)) return;
  sec_ByteBufferC material = Generator() != nullptr ? Generator()->Generate() : sec_ByteBufferC();
  if (material.IsNone()) return;
  plat::HCRYPTHASH hash = 0;
  if (!plat::CryptCreateHash(provider_, plat::CALG_SHA1, 0, 0, &hash)) {
    sec_ReportCryptoApiFailure("CryptCreateHash(CALG_SHA1) failed, error %#lx",
                               "CryptCreateHash(CALG_SHA1)", false, 0);
    return;
  }
  // A key is derived only when hashing succeeds. The hash is destroyed below on both paths.
  if (!plat::CryptHashData(hash, material.Data(), static_cast<plat::DWORD>(material.Length()), 0)) {
    sec_ReportCryptoApiFailure("CryptHashData failed, error %#lx", "CryptHashData(CALG_SHA1)",
                               false, 0);
  } else if (!plat::CryptDeriveKey(provider_, plat::CALG_3DES, hash, plat::CRYPT_CREATE_SALT,
                                   &key_)) {
    key_ = 0;
    sec_ReportCryptoApiFailure("CryptDeriveKey(CALG_3DES) failed, error %#lx",
                               "CryptDeriveKey(CALG_3DES)", false, 0);
  }
  plat::CryptDestroyHash(hash);
  // The mode is set explicitly; no IV is set, so the provider's own stays.
  const plat::DWORD mode = plat::CRYPT_MODE_CBC;
  if (key_ != 0 && !plat::CryptSetKeyParam(key_, plat::KP_MODE,
                                           reinterpret_cast<const std::uint8_t*>(&mode), 0)) {
    sec_ReportCryptoApiFailure("CryptSetKeyParam(mode = CRYPT_MODE_CBC) failed, error %#lx",
                               "CryptSetKeyParam(CRYPT_MODE_CBC)", false, 0);
  }
}

// The length limit keeps the input plus kWorkAreaSlack inside a signed 32-bit size.
sec_ByteBufferC sec_CryptoAPI_AlgorithmC::Encrypt(const sec_ByteBufferC& input) {
  if (!IsSupported() || input.IsNone() || input.Length() > 0x7FFFFFFF - kWorkAreaSlack) {
    return sec_ByteBufferC();
  }
  sec_ByteBufferC area(input.Length() + kWorkAreaSlack);
  if (input.Length() != 0)
    std::memcpy(area.Data(), input.Data(), static_cast<std::size_t>(input.Length()));
  // length goes in as the plaintext size and comes back as the ciphertext size. The final flag (1)
  // makes the provider pad, so 16 bytes under AES come back as 32.
  auto length = static_cast<plat::DWORD>(input.Length());
  if (!plat::CryptEncrypt(key_, 0, 1, 0, area.Data(), &length,
                          static_cast<plat::DWORD>(area.Length()))) {
    sec_ReportCryptoApiFailure("CryptEncrypt failed, error %#lx", "CryptEncrypt", false, 0);
    return sec_ByteBufferC();
  }
  // Only the bytes the provider reported are kept; the rest of the area is dropped.
  return sec_ByteBufferC::FromBytes(area.Data(), static_cast<std::int32_t>(length));
}

sec_ByteBufferC sec_CryptoAPI_AlgorithmC::Decrypt(const sec_ByteBufferC& input) {
  if (!IsSupported() || input.IsNone()) return sec_ByteBufferC();
  // The provider decrypts in place and the input is const, so it works on a copy.
  sec_ByteBufferC area = sec_ByteBufferC::FromBytes(input.Data(), input.Length());
  auto length = static_cast<plat::DWORD>(area.Length());
  // With the final flag the provider strips the padding and lowers length, so the result is
  // shorter than the input.
  if (!plat::CryptDecrypt(key_, 0, 1, 0, area.Data(), &length)) {
    sec_ReportCryptoApiFailure("CryptDecrypt failed, error %#lx", "CryptDecrypt", false, 0);
    return sec_ByteBufferC();
  }
  return sec_ByteBufferC::FromBytes(area.Data(), static_cast<std::int32_t>(length));
}

// Gets its key from DeriveTripleDesKey through a PROV_RSA_FULL context.
sec_CryptoAPI_3DesC::sec_CryptoAPI_3DesC(sec_KeyGeneratorC* generator)
    : sec_CryptoAPI_AlgorithmC(generator) {
  sec_TraceInt(g_secAlgorithmTrace, "3DES-EDE-CBC algorithm created, Windows 2000 compatible = %d",
               1);
  DeriveTripleDesKey();
}

sec_CryptoAPI_Aes128C::sec_CryptoAPI_Aes128C(sec_KeyGeneratorC* generator)
    : sec_CryptoAPI_AlgorithmC(generator) {
  sec_Trace(g_secAlgorithmTrace, "AES-128-CBC algorithm created");
  // The size probe gives 16 for both key and block, so the first 16 material bytes become the key
  // and the next 16 the IV.
  ImportKey(plat::PROV_RSA_AES, plat::CALG_AES_128, plat::CRYPT_MODE_CBC);
}

sec_CryptoAPI_Aes256C::sec_CryptoAPI_Aes256C(sec_KeyGeneratorC* generator)
    : sec_CryptoAPI_AlgorithmC(generator) {
  sec_Trace(g_secAlgorithmTrace, "AES-256-CBC algorithm created");
  // Needs at least 32 material bytes to get a key; the IV is set only when there are 48.
  ImportKey(plat::PROV_RSA_AES, plat::CALG_AES_256, plat::CRYPT_MODE_CBC);
}

sec_ByteBufferC sec_Base64C::Encrypt(const sec_ByteBufferC& input) {
  if (input.IsNone()) return sec_ByteBufferC();
  // The encoded text is copied into the result with its zero byte, then the std::string is wiped.
  std::string text = Base64Encode(input.Data(), input.Length());
  sec_ByteBufferC result = sec_ByteBufferC::FromText(text.c_str());
  sec_Wipe(text.data(), text.size());
  return result;
}

sec_ByteBufferC sec_Base64C::Decrypt(const sec_ByteBufferC& input) {
  if (input.IsNone()) return sec_ByteBufferC();
  // ToText stops at the first zero byte, so any bytes after it are not decoded.
  std::string text = input.ToText();
  std::vector<std::uint8_t> bytes = Base64Decode(text.c_str());
  sec_ByteBufferC result =
      sec_ByteBufferC::FromBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  sec_Wipe(text.data(), text.size());
  sec_Wipe(bytes.data(), bytes.size());
  return result;
}
