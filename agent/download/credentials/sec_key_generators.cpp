/*
 * Implements the key generator chain and the PBKDF2 derivation it can use. A function generator
 * copies a passphrase out of a function. Decorators take their inner generator's bytes and reshape
 * them: they fold them into 8 bytes, clear bits of a DES key, or stretch them through PBKDF2. The
 * PBKDF2 generator builds an HMAC pseudo-random function on the provider and runs Pbkdf2Derive
 * with it. The HMAC keeps one keyed hash and duplicates it for each call, so every Compute starts
 * from the same keyed state.
 */
#include "agent/download/credentials/sec_key_generators.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "agent/download/credentials/sec_reports.h"

namespace {

// This single byte is the whole salt; Pbkdf2Derive gets its address with length 1.
constexpr std::uint8_t kPbkdf2Salt = 0x5C;

// The caller owns the returned array and must delete[] it. length, when asked for, leaves out the
// terminator.
char* CopyPassphrase(const char* text, std::int32_t* length) {
  const std::size_t size = std::strlen(text);
  char* copy = new char[size + 1];
  std::memcpy(copy, text, size + 1);
  if (length != nullptr) *length = static_cast<std::int32_t>(size);
  return copy;
}

}  // namespace

// Returns a new heap copy on each call, so every caller wipes and frees its own.
char* GetCredentialListPassphrase(std::int32_t* length) {
  return CopyPassphrase("Vostrell Quinmark cipherkey tabs", length);
}

char* GetServerPasswordPassphrase(std::int32_t* length) {
  return CopyPassphrase("Harvest Beacon/Moniker Registry Catalogue", length);
}

// source_ returns a new[] array and its length. The bytes are copied, then the array is wiped and
// freed, leaving the passphrase in the returned buffer.
sec_ByteBufferC sec_FunctionKeyGenC::Generate() {
  if (source_ == nullptr) return sec_ByteBufferC();
  std::int32_t length = 0;
  char* text = source_(&length);
  if (text == nullptr) return sec_ByteBufferC();
  sec_ByteBufferC material = sec_ByteBufferC::FromBytes(text, length);
  sec_Wipe(text, static_cast<std::size_t>(length));
  delete[] text;
  return material;
}

sec_ByteBufferC sec_KeyGeneratorDecoratorC::Generate() { return GenerateInner(); }

// Passes the inner material through unchanged; the result is none when there is no inner
// generator.
sec_ByteBufferC sec_KeyGeneratorDecoratorC::GenerateInner() {
  return inner_.get() != nullptr ? inner_->Generate() : sec_ByteBufferC();
}

// XORs each whole 8-byte block of material into an 8-byte key, shifting the bytes of block b left
// by b bits; a tail under 8 bytes is dropped. Example, 16 bytes: key[i] = m[i] ^ (m[8 + i] << 1),
// keeping the low 8 bits.
sec_ByteBufferC sec_OldStringKeyGeneratorC::Generate() {
  sec_ByteBufferC material = GenerateInner();
  if (material.IsNone()) return material;
  sec_ByteBufferC key(8);
  const std::int32_t blocks = material.Length() / 8;
  for (std::int32_t b = 0; b < blocks; ++b) {
    for (std::int32_t i = 0; i < 8; ++i) {
      const std::uint32_t byte = material.Data()[8 * b + i];
      key.Data()[i] ^= static_cast<std::uint8_t>((byte << (b % 32)) & 0xFF);
    }
  }
  sec_Trace(g_secKeyTrace, "DES derived Veldrane 8.2 compatible key");
  return key;
}

// Keeps a key of at least 8 bytes but clears its bytes 6 and 7 and the top two bits of byte 5, in
// place.
sec_ByteBufferC sec_ExportKeyGeneratorC::Generate() {
  sec_ByteBufferC key = GenerateInner();
  if (key.IsNone() || key.Length() < 8) return sec_ByteBufferC();
  key.Data()[7] = 0;
  key.Data()[6] = 0;
  key.Data()[5] &= 0x3F;
  sec_Trace(g_secKeyTrace, "DES reduced 56 bit key to 40 bytes");
  return key;
}

sec_ByteBufferC sec_PBKDF2_KeyGeneratorC::Generate() {
  // The trace texts carry the generator's name_, and the first one has a %d for the output length.
  const std::string deriving = std::string(name_) + " deriving key(+IV) of length %d";
  const std::string failed = std::string(name_) + " failed";
  sec_TraceInt(g_secKeyTrace, deriving.c_str(), static_cast<std::uint32_t>(output_length_));
  sec_ByteBufferC passphrase = GenerateInner();
  if (passphrase.IsNone() || output_length_ <= 0) {
    sec_Trace(g_secKeyTrace, failed.c_str());
    return sec_ByteBufferC();
  }
  // The HMAC takes the passphrase as its key, and the local copy is released right after. The
  // counted pointer frees the HMAC when Generate returns.
  CountedPtrM<sec_HMAC_PRFC> prf(new sec_HMAC_PRFC(passphrase, provider_type_, hash_));
  passphrase.Release();
  sec_ByteBufferC output(output_length_);
  if (!Pbkdf2Derive(prf.get(), &kPbkdf2Salt, 1, iterations_, output_length_, output.Data())) {
    sec_Trace(g_secKeyTrace, failed.c_str());
    return sec_ByteBufferC();
  }
  return output;
}

// Sets up the keyed hash once: context, key import, an HMAC hash object bound to that key, the
// inner hash algorithm, then the output size. Each failure leaves hash_ at 0, so Compute returns
// none.
sec_HMAC_PRFC::sec_HMAC_PRFC(const sec_ByteBufferC& key, plat::DWORD provider_type,
                             plat::ALG_ID hash) {
  sec_TraceInt(g_secCryptoApiTrace, "Creating HMAC with hash algorithm %#lx", hash);
  if (!plat::CryptAcquireContextA(&provider_, nullptr, nullptr, provider_type,
                                  plat::CRYPT_VERIFYCONTEXT | plat::CRYPT_SILENT)) {
    provider_ = 0;
    sec_ReportCryptoApiFailure("CryptAcquireContext(provider = %d) failed, error %#lx",
                               "CryptAcquireContext", true, provider_type);
    return;
  }
  const std::int32_t key_length = key.IsNone() ? 0 : key.Length();
  // Key bytes start after the header and the DWORD length, the same layout as the cipher key
  // blobs.
  constexpr std::size_t kHeader = sizeof(plat::BLOBHEADER) + sizeof(plat::DWORD);
  // The blob's length is the key's plus 16, as the provider has always been given it.
  sec_ByteBufferC blob(key_length + 16);
  // The blob is labelled RC2, and importing it with CRYPT_IPSEC_HMAC_KEY makes the provider take
  // the bytes as an HMAC key of the given length.
  const plat::BLOBHEADER header{plat::PLAINTEXTKEYBLOB, plat::CUR_BLOB_VERSION, 0, plat::CALG_RC2};
  std::memcpy(blob.Data(), &header, sizeof(header));
  const auto length32 = static_cast<plat::DWORD>(key_length);
  std::memcpy(blob.Data() + sizeof(header), &length32, sizeof(length32));
  if (key_length != 0)
    std::memcpy(blob.Data() + kHeader, key.Data(), static_cast<std::size_t>(key_length));
  const bool imported =
      plat::CryptImportKey(provider_, blob.Data(), static_cast<plat::DWORD>(blob.Length()), 0,
                           plat::CRYPT_IPSEC_HMAC_KEY | plat::CRYPT_EXPORTABLE, &key_) != 0;
  // The blob held the raw key, so it is released right after the import on both paths.
  blob.Release();
  if (!imported) {
    key_ = 0;
    sec_ReportCryptoApiFailure("CryptImportKey(length = %d) failed, error %#lx", "CryptImportKey",
                               true, static_cast<std::uint32_t>(key_length));
    return;
  }
  if (!plat::CryptCreateHash(provider_, plat::CALG_HMAC, key_, 0, &hash_)) {
    hash_ = 0;
    sec_ReportCryptoApiFailure("CryptCreateHash(CALG_HMAC) failed, error %#lx",
                               "CryptCreateHash(CALG_HMAC)", false, 0);
    return;
  }
  // Zeroed info leaves the inner and outer pad strings to the provider's defaults; only the hash
  // algorithm is chosen.
  plat::HMAC_INFO info{};
  info.HashAlgid = hash;
  if (!plat::CryptSetHashParam(hash_, plat::HP_HMAC_INFO,
                               reinterpret_cast<const std::uint8_t*>(&info), 0)) {
    sec_ReportCryptoApiFailure("CryptSetHashParam(HP_HMAC_INFO) failed, error %#lx",
                               "CryptSetHashParam HP_HMAC_INFO", true, hash);
    plat::CryptDestroyHash(hash_);
    hash_ = 0;
    return;
  }
  // The hash size fixes the length of every Compute result, for example 20 for SHA-1.
  plat::DWORD size = 0;
  plat::DWORD size_length = sizeof(size);
  if (!plat::CryptGetHashParam(hash_, plat::HP_HASHSIZE, reinterpret_cast<std::uint8_t*>(&size),
                               &size_length, 0)) {
    sec_ReportCryptoApiFailure("CryptGetHashParam(HP_HASHSIZE) failed, error %#lx",
                               "CryptGetHashParam(HP_HASHSIZE)", false, 0);
    plat::CryptDestroyHash(hash_);
    hash_ = 0;
    return;
  }
  output_size_ = static_cast<std::int32_t>(size);
}

sec_HMAC_PRFC::~sec_HMAC_PRFC() {
  if (hash_ != 0) plat::CryptDestroyHash(hash_);
  if (key_ != 0) plat::CryptDestroyKey(key_);
  if (provider_ != 0) plat::CryptReleaseContext(provider_, 0);
}

// Works on a duplicate of the keyed hash, so hash_ stays unfinished and can be reused by every
// call. The duplicate is destroyed on every path after it is made.
sec_ByteBufferC sec_HMAC_PRFC::Compute(const sec_ByteBufferC* input) {
  if (hash_ == 0) return sec_ByteBufferC();
  plat::HCRYPTHASH copy = 0;
  if (!plat::CryptDuplicateHash(hash_, nullptr, 0, &copy)) {
    sec_ReportCryptoApiFailure("CryptDuplicateHash failed, error %#lx", "CryptDuplicateHash", false,
                               0);
    return sec_ByteBufferC();
  }
  sec_ByteBufferC output(output_size_);
  bool ok = true;
  // A null or none input hashes nothing, giving the HMAC of the empty message.
  if (input != nullptr && !input->IsNone() &&
      !plat::CryptHashData(copy, input->Data(), static_cast<plat::DWORD>(input->Length()), 0)) {
    sec_ReportCryptoApiFailure("CryptHashData(length = %d) failed, error %#lx", "CryptHashData",
                               true, static_cast<std::uint32_t>(input->Length()));
    ok = false;
  }
  plat::DWORD length = static_cast<plat::DWORD>(output_size_);
  if (ok && !plat::CryptGetHashParam(copy, plat::HP_HASHVAL, output.Data(), &length, 0)) {
    sec_ReportCryptoApiFailure("CryptGetHashParam(HP_HASHVAL) failed, error %#lx",
                               "CryptGetHashParam(HP_HASHVAL)", false, 0);
    ok = false;
  }
  plat::CryptDestroyHash(copy);
  if (!ok) return sec_ByteBufferC();
  return output;
}

// For each counter value, computes U1 from the salt and the counter, then iterations - 1 further
// HMACs, each of the previous U. Every U is XORed into that block's slice of output. Returns false
// on bad arguments or any PRF failure, and output may then be partly written.
bool Pbkdf2Derive(sec_PseudoRandomFunctionC* prf, const std::uint8_t* salt,
                  std::int32_t salt_length, std::int32_t iterations, std::int32_t output_length,
                  std::uint8_t* output) {
  if (prf == nullptr || output == nullptr || output_length < 0 || salt_length < 0 ||
      (salt == nullptr && salt_length != 0) || iterations < 1) {
    return false;
  }
  // Zeroes the output so the XOR accumulation starts from zero.
  std::memset(output, 0, static_cast<std::size_t>(output_length));
  std::int32_t position = 0;
  std::uint32_t counter = 1;
  while (position < output_length) {
    // Keeps the counter within 16 bits, the two bytes written for it.
    if (counter > 0xFFFF) return false;
    // The salt followed by four counter bytes; only the last two are written, big-endian, and the
    // others stay zero. Counter 1 with the one-byte salt gives salt, 00, 00, 00, 01.
    sec_ByteBufferC first(salt_length + 4);
    if (salt_length != 0) std::memcpy(first.Data(), salt, static_cast<std::size_t>(salt_length));
    first.Data()[salt_length + 2] = static_cast<std::uint8_t>(counter >> 8);
    first.Data()[salt_length + 3] = static_cast<std::uint8_t>(counter);
    sec_ByteBufferC u = prf->Compute(&first);
    if (u.IsNone() || u.Length() == 0) return false;
    // Cuts the last block to what output still needs. With a 20-byte HMAC and 32 bytes wanted,
    // block 1 fills bytes 0-19 and block 2 gives 12.
    const std::int32_t take = std::min(u.Length(), output_length - position);
    for (std::int32_t i = 0; i < take; ++i) output[position + i] ^= u.Data()[i];
    for (std::int32_t round = 1; round < iterations; ++round) {
      // Each U is the HMAC of the previous U, not of the salt.
      u = prf->Compute(&u);
      if (u.IsNone()) return false;
      for (std::int32_t i = 0; i < take; ++i) output[position + i] ^= u.Data()[i];
    }
    // Advancing by a full block ends the loop once output is filled, even after a cut last block.
    position += u.Length();
    ++counter;
  }
  return true;
}
