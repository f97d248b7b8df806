// The ciphers of the password encryption and its Base64 stage. 3DES and AES come from the
// platform's providers (platform/crypto.h); DES is the system's own, so that the DES forms work on
// every machine. Each cipher takes its key material from its key generator chain on every run.
#pragma once

#include <cstdint>

#include "agent/download/credentials/sec_byte_buffer.h"
#include "agent/download/credentials/sec_key_generators.h"
#include "common/foundation/counted_ptr.h"
#include "platform/crypto.h"

class sec_EncryptionAlgorithmC {
 public:
  explicit sec_EncryptionAlgorithmC(sec_KeyGeneratorC* generator) : generator_(generator) {}
  virtual ~sec_EncryptionAlgorithmC() = default;
  sec_EncryptionAlgorithmC(const sec_EncryptionAlgorithmC&) = delete;
  sec_EncryptionAlgorithmC& operator=(const sec_EncryptionAlgorithmC&) = delete;

  // A new buffer, or none on failure.
  virtual sec_ByteBufferC Encrypt(const sec_ByteBufferC& input) = 0;
  virtual sec_ByteBufferC Decrypt(const sec_ByteBufferC& input) = 0;
  virtual bool IsSupported() { return true; }

 protected:
  sec_KeyGeneratorC* Generator() const { return generator_.get(); }

 private:
  CountedPtrM<sec_KeyGeneratorC> generator_;
};

// A block cipher of a provider, CBC with the provider's PKCS #5 padding. Supported when the
// provider context and the key exist.
class sec_CryptoAPI_AlgorithmC : public sec_EncryptionAlgorithmC {
 public:
  ~sec_CryptoAPI_AlgorithmC() override;
  sec_ByteBufferC Encrypt(const sec_ByteBufferC& input) override;
  sec_ByteBufferC Decrypt(const sec_ByteBufferC& input) override;
  bool IsSupported() override { return provider_ != 0 && key_ != 0; }

 protected:
  explicit sec_CryptoAPI_AlgorithmC(sec_KeyGeneratorC* generator)
      : sec_EncryptionAlgorithmC(generator) {}
  // The key imported from the generator's material: key bytes, then the IV.
  void ImportKey(plat::DWORD provider_type, plat::ALG_ID algorithm, plat::DWORD mode);
  // The 3DES key derived from the SHA-1 hash of the generator's material; the default IV.
  void DeriveTripleDesKey();

 private:
  bool Acquire(plat::DWORD provider_type);

  plat::HCRYPTPROV provider_ = 0;
  plat::HCRYPTKEY key_ = 0;
  std::int32_t block_size_ = 0;
};

class sec_CryptoAPI_3DesC : public sec_CryptoAPI_AlgorithmC {
 public:
  explicit sec_CryptoAPI_3DesC(sec_KeyGeneratorC* generator);
};

class sec_CryptoAPI_Aes128C : public sec_CryptoAPI_AlgorithmC {
 public:
  explicit sec_CryptoAPI_Aes128C(sec_KeyGeneratorC* generator);
};

class sec_CryptoAPI_Aes256C : public sec_CryptoAPI_AlgorithmC {
 public:
  explicit sec_CryptoAPI_Aes256C(sec_KeyGeneratorC* generator);
};

// DES (FIPS 46-3) in ECB with zero padding, which decryption keeps. Without 8 bytes of key
// material it fails. Decryption refuses a ciphertext that is not whole blocks (none). The key
// schedule is one process-wide table, held under a lock for a whole run, so runs never overlap.
class sec_DesC : public sec_EncryptionAlgorithmC {
 public:
  explicit sec_DesC(sec_KeyGeneratorC* generator);
  sec_ByteBufferC Encrypt(const sec_ByteBufferC& input) override;
  sec_ByteBufferC Decrypt(const sec_ByteBufferC& input) override;
  sec_ByteBufferC GenerateKey();
};

// One DES block transformation in place with the key (8 bytes, parity bits ignored); for the
// tests' known answers.
void sec_DesBlock(const std::uint8_t key[8], bool encrypt, std::uint8_t block[8]);

// Base64 as the stored forms use it: Encrypt gives the text with its zero byte, Decrypt decodes
// the input read as a text (up to its first zero byte, never past the buffer).
class sec_Base64C : public sec_EncryptionAlgorithmC {
 public:
  sec_Base64C() : sec_EncryptionAlgorithmC(nullptr) {}
  sec_ByteBufferC Encrypt(const sec_ByteBufferC& input) override;
  sec_ByteBufferC Decrypt(const sec_ByteBufferC& input) override;
};
