// Key generators: chains that turn a fixed passphrase into the key material of a cipher. At the
// bottom a generator hands out the passphrase; decorators above it fold it into a DES key, cut a
// DES key to 40 effective bits, or stretch it with PBKDF2 into a key followed by an IV. Material
// is derived anew on every Generate; nothing is cached.
#pragma once

#include <cstdint>

#include "agent/download/credentials/sec_byte_buffer.h"
#include "common/foundation/counted_ptr.h"
#include "common/foundation/refcount.h"
#include "platform/crypto.h"

class sec_KeyGeneratorC : public RefCountC {
 public:
  // New key material, or none.
  virtual sec_ByteBufferC Generate() = 0;
};

// A passphrase source: a new heap copy of a fixed text (freed with delete[]) and its length
// without terminator.
using sec_PassphraseSourceT = char* (*)(std::int32_t* length);

// The credential list's passphrase (32 characters) and the server passwords' (41).
char* GetCredentialListPassphrase(std::int32_t* length);
char* GetServerPasswordPassphrase(std::int32_t* length);

// The passphrase's bytes, without terminator; the source's copy is wiped and freed.
class sec_FunctionKeyGenC : public sec_KeyGeneratorC {
 public:
  explicit sec_FunctionKeyGenC(sec_PassphraseSourceT source) : source_(source) {}
  sec_ByteBufferC Generate() override;

 private:
  sec_PassphraseSourceT source_;
};

// The inner generator's material; none without an inner generator.
class sec_KeyGeneratorDecoratorC : public sec_KeyGeneratorC {
 public:
  explicit sec_KeyGeneratorDecoratorC(sec_KeyGeneratorC* inner) : inner_(inner) {}
  sec_ByteBufferC Generate() override;

 protected:
  sec_ByteBufferC GenerateInner();

 private:
  CountedPtrM<sec_KeyGeneratorC> inner_;
};

// An 8-byte DES key folded from the inner material: block b of 8 bytes XORed in after shifting
// each byte left by b mod 32 bits and keeping the low byte. Fewer than 8 bytes give zeros.
class sec_OldStringKeyGeneratorC : public sec_KeyGeneratorDecoratorC {
 public:
  using sec_KeyGeneratorDecoratorC::sec_KeyGeneratorDecoratorC;
  sec_ByteBufferC Generate() override;
};

// The inner 8-byte key with bytes 6 and 7 cleared and the top two bits of byte 5: 40 effective
// bits. None when the inner material is shorter than 8 bytes.
class sec_ExportKeyGeneratorC : public sec_KeyGeneratorDecoratorC {
 public:
  using sec_KeyGeneratorDecoratorC::sec_KeyGeneratorDecoratorC;
  sec_ByteBufferC Generate() override;
};

// PBKDF2 over the inner material with the one-byte salt 0x5C and the provider's HMAC of the
// hash, output_length bytes.
class sec_PBKDF2_KeyGeneratorC : public sec_KeyGeneratorDecoratorC {
 public:
  sec_ByteBufferC Generate() override;

 protected:
  // name: "PBKDF2-HMAC-SHA1" and so on, for the trace lines.
  sec_PBKDF2_KeyGeneratorC(sec_KeyGeneratorC* inner, std::int32_t output_length,
                           plat::DWORD provider_type, plat::ALG_ID hash, std::int32_t iterations,
                           const char* name)
      : sec_KeyGeneratorDecoratorC(inner),
        output_length_(output_length),
        provider_type_(provider_type),
        hash_(hash),
        iterations_(iterations),
        name_(name) {}

 private:
  std::int32_t output_length_;
  plat::DWORD provider_type_;
  plat::ALG_ID hash_;
  std::int32_t iterations_;
  const char* name_;
};

// HMAC-SHA-1 with 2048 iterations.
class sec_PBKDF2_HMAC_SHA1_KeyGeneratorC : public sec_PBKDF2_KeyGeneratorC {
 public:
  sec_PBKDF2_HMAC_SHA1_KeyGeneratorC(sec_KeyGeneratorC* inner, std::int32_t output_length)
      : sec_PBKDF2_KeyGeneratorC(inner, output_length, plat::PROV_RSA_FULL, plat::CALG_SHA1, 2048,
                                 "PBKDF2-HMAC-SHA1") {}
};

// HMAC-SHA-256 with 1000 iterations.
class sec_PBKDF2_HMAC_SHA256_KeyGeneratorC : public sec_PBKDF2_KeyGeneratorC {
 public:
  sec_PBKDF2_HMAC_SHA256_KeyGeneratorC(sec_KeyGeneratorC* inner, std::int32_t output_length)
      : sec_PBKDF2_KeyGeneratorC(inner, output_length, plat::PROV_RSA_AES, plat::CALG_SHA_256, 1000,
                                 "PBKDF2-HMAC-SHA256") {}
};

class sec_PseudoRandomFunctionC : public RefCountC {
 public:
  // The function of the input (none counts as empty), or none.
  virtual sec_ByteBufferC Compute(const sec_ByteBufferC* input) = 0;
};

// HMAC through the provider: a keyed HMAC hash prepared once and duplicated for every input.
class sec_HMAC_PRFC : public sec_PseudoRandomFunctionC {
 public:
  sec_HMAC_PRFC(const sec_ByteBufferC& key, plat::DWORD provider_type, plat::ALG_ID hash);
  ~sec_HMAC_PRFC() override;
  sec_ByteBufferC Compute(const sec_ByteBufferC* input) override;
  // The output size in bytes; 0 when construction failed.
  std::int32_t OutputSize() const { return output_size_; }

 private:
  plat::HCRYPTPROV provider_ = 0;
  plat::HCRYPTKEY key_ = 0;
  plat::HCRYPTHASH hash_ = 0;
  std::int32_t output_size_ = 0;
};

// PBKDF2 (RFC 2898, 5.2) with the function into output (output_length bytes); false when the
// function fails or the arguments are out of range (at most 65535 blocks).
bool Pbkdf2Derive(sec_PseudoRandomFunctionC* prf, const std::uint8_t* salt,
                  std::int32_t salt_length, std::int32_t iterations, std::int32_t output_length,
                  std::uint8_t* output);
