// Stored password texts as DecryptPassword and the server-password decryptor read them (from
// preferences, that is from files and registry values a user may write). The input is the
// stored text; the first byte chooses the passphrase (bit 0) and whether the server-password
// decryptor reads it too (bit 1).
//
// Checks: a result is read within its own length (the sanitizers watch the reads); a failure
// leaves errors whose newest is "Decryption operation failed"; the decryptor answers 0 exactly
// when the decryption of an ASCII text gave a result.
#include <cstdint>
#include <string>

#include "agent/download/credentials/sec_password.h"
#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/error_buffer.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool server = (data[0] & 1) != 0;
  const bool decryptor_too = (data[0] & 2) != 0;
  const std::string stored(reinterpret_cast<const char*>(data) + 1, size - 1);
  const ErrBufMarkC keep_errors;
  ErrBufI* errors = GetThreadErrorBuffer(2);
  sec_PwdEncryptionC encryption(
      new sec_FunctionKeyGenC(server ? &GetServerPasswordPassphrase : &GetCredentialListPassphrase),
      kSecDes40);
  // The input as a stored text and, when it holds a zero byte, as bytes, zero bytes and all.
  const sec_ByteBufferC plain =
      encryption.DecryptPassword(sec_ByteBufferC::FromText(stored.c_str()));
  sec_ByteBufferC raw;
  if (stored.find('\0') != std::string::npos) {
    raw = encryption.DecryptPassword(
        sec_ByteBufferC::FromBytes(stored.data(), static_cast<std::int32_t>(stored.size())));
  }
  for (const sec_ByteBufferC* result : {static_cast<const sec_ByteBufferC*>(&raw), &plain}) {
    if (!result->IsNone()) {
      FUZZ_CHECK(result->ToText().size() <= static_cast<std::size_t>(result->Length()));
    }
  }
  if (plain.IsNone()) {
    const std::uint32_t count = errors->GetCount();
    FUZZ_CHECK(count != 0 && errors->GetEntry(count - 1)->GetCode() == 0xE1B00008);
  }
  // Texts beyond ASCII pass through the system code page on their way in: compared only when
  // they are ASCII.
  bool ascii = true;
  for (const char c : stored) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (server && decryptor_too && ascii) {
    KREncryptionC decryptor;
    StringC password;
    const std::uint32_t status =
        decryptor.Decrypt(StringC::FromText(stored.c_str(), kEncSystem8), &password);
    FUZZ_CHECK((status == 0) == (!plain.IsNone() || stored.c_str()[0] == '\0'));
  }
  return 0;
}
