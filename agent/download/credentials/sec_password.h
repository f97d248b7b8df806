// Stored password forms: a secret with its terminating zero byte, encrypted with the cipher of an
// algorithm id, Base64-encoded, and marked with the id's prefix:
//   1 DES-40  (no prefix)   DES, ECB, zero padding; key folded from the passphrase, cut to 40 bits
//   2 DES-56  "!D1"         DES, ECB, zero padding; key folded from the passphrase
//   3 3DES    "!D3"         3DES-EDE-CBC; key derived from the SHA-1 hash of the passphrase
//   4 AES-128 "!A1"         AES-128-CBC; key and IV from PBKDF2-HMAC-SHA1 (2048 rounds, 32 bytes)
//   5 AES-256 "!A2"         AES-256-CBC; key and IV from PBKDF2-HMAC-SHA256 (1000 rounds, 48 bytes)
// The keys are built from passphrases inside the program: the forms obfuscate, they do not
// protect; the permissions of the files and registry keys that hold them do.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/download/credentials/sec_byte_buffer.h"
#include "agent/download/credentials/sec_ciphers.h"
#include "agent/download/credentials/sec_key_generators.h"
#include "common/foundation/counted_ptr.h"
#include "common/foundation/string_handle.h"

inline constexpr std::int32_t kSecDes40 = 1;
inline constexpr std::int32_t kSecDes56 = 2;
inline constexpr std::int32_t kSecTripleDes = 3;
inline constexpr std::int32_t kSecAes128 = 4;
inline constexpr std::int32_t kSecAes256 = 5;

class sec_PwdEncryptionC : public sec_EncryptionAlgorithmC {
 public:
  // Keeps a reference to the passphrase generator; id is the algorithm encryption uses.
  sec_PwdEncryptionC(sec_KeyGeneratorC* generator, std::int32_t algorithm_id);
  ~sec_PwdEncryptionC() override;

  sec_ByteBufferC Encrypt(const sec_ByteBufferC& input) override { return EncryptPassword(input); }
  sec_ByteBufferC Decrypt(const sec_ByteBufferC& input) override { return DecryptPassword(input); }

  // The stored form (the text with its zero byte) of the plaintext, encrypted with the id's
  // algorithm; none, with 0xE1B00001 and 0xE1B00007 reported, when that algorithm is not
  // available here: a secret is never stored in a weaker form than asked for.
  sec_ByteBufferC EncryptPassword(const sec_ByteBufferC& plaintext);
  // The plaintext of a stored form, read within the buffer (up to its first zero byte or its
  // end); the algorithm comes from the prefix. None with errors reported on failure, ending
  // with 0xE1B00008.
  sec_ByteBufferC DecryptPassword(const sec_ByteBufferC& stored);

  // A new cipher of the id with its key generator chain over the generator; none for an unknown
  // id.
  static std::unique_ptr<sec_EncryptionAlgorithmC> CreateAlgorithm(std::int32_t id,
                                                                   sec_KeyGeneratorC* generator);
  // The first supported cipher from the id downwards; *id becomes the one used. Errors of the
  // attempts are dropped on success; none with 0xE1B00003 when no id down to 1 is supported.
  static std::unique_ptr<sec_EncryptionAlgorithmC> CreateSupportedAlgorithm(
      std::int32_t* id, sec_KeyGeneratorC* generator);

 private:
  std::int32_t algorithm_id_;
  CountedPtrM<sec_KeyGeneratorC> generator_;
  sec_Base64C base64_;
};

// Server passwords of the download settings, stored under the server-password passphrase.
class KREncryptionC {
 public:
  KREncryptionC() = default;
  virtual ~KREncryptionC() = default;

  // The password of the stored text: 0 and the password (UTF-8 for a prefixed form, the system
  // code page for the bare DES-40 form); an empty text gives the empty password. On failure the
  // empty password and the newest error's code (E_FAIL when none), the errors left in the
  // buffer. E_POINTER for a null out string.
  std::uint32_t Decrypt(const StringC& stored, StringC* password);
};
