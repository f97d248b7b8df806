/*
 * Turns passwords into their stored text forms and back. An algorithm id picks an entry of kForms,
 * which gives its prefix and trace line. CreateAlgorithm then wraps the caller's passphrase
 * generator in the key-generator chain that id needs before building the cipher. EncryptPassword
 * encrypts, Base64-encodes and prepends the prefix; DecryptPassword reads the prefix to find the
 * id, strips it, decodes and decrypts. Failures are traced and reported to the thread's error
 * buffer, and KREncryptionC::Decrypt returns the newest reported code as its status.
 */
#include "agent/download/credentials/sec_password.h"

#include <cstring>
#include <string>

#include "agent/download/credentials/sec_reports.h"
#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/runtime/error_report.h"

namespace {

constexpr std::uint32_t kPointerError = 0x80004003;      // E_POINTER
constexpr std::uint32_t kUnspecifiedError = 0x80004005;  // E_FAIL

// Ties an algorithm id to its stored-form prefix and to the trace line written when its cipher is
// built.
struct AlgorithmFormT {
  std::int32_t id;
  const char* prefix;  // three characters, or empty for none
  const char* creating_line;
};

// In the order DecryptPassword compares the prefixes.
constexpr AlgorithmFormT kForms[] = {
    {kSecAes256, "!A2", "Creating AES-256 algorithm"},
    {kSecAes128, "!A1", "Creating AES-128 algorithm"},
    {kSecTripleDes, "!D3", "Creating 3DES algorithm"},
    {kSecDes56, "!D1", "Creating DES-56 algorithm"},
    {kSecDes40, "", "Creating DES-40 algorithm"},
};

// Linear search of kForms. It returns null for any id not listed, such as 0 or 6, and callers
// treat that as an unknown algorithm.
const AlgorithmFormT* FormOf(std::int32_t id) {
  for (const AlgorithmFormT& form : kForms) {
    if (form.id == id) return &form;
  }
  return nullptr;
}

// Reports an error whose single text argument is the algorithm name.
void ReportWithName(std::uint32_t id, const char* text, const char* name) {
  ArgListC arguments;
  arguments.AddTextArg(name);
  ReportError(id, text, arguments);
}

}  // namespace

// The base cipher gets a null generator; this object builds a fresh key-generator chain over
// generator_ for every operation, and the counted pointer keeps generator_ alive meanwhile.
sec_PwdEncryptionC::sec_PwdEncryptionC(sec_KeyGeneratorC* generator, std::int32_t algorithm_id)
    : sec_EncryptionAlgorithmC(nullptr), algorithm_id_(algorithm_id), generator_(generator) {
  sec_Trace(g_secPasswordTrace, "Password encryption initialized");
}

sec_PwdEncryptionC::~sec_PwdEncryptionC() {
  sec_Trace(g_secPasswordTrace, "Password encryption finalized");
}

std::unique_ptr<sec_EncryptionAlgorithmC> sec_PwdEncryptionC::CreateAlgorithm(
    std::int32_t id, sec_KeyGeneratorC* generator) {
  // Checking the table first means an unknown id is traced and gives null before any chain is
  // built.
  const AlgorithmFormT* form = FormOf(id);
  if (form == nullptr) {
    sec_TraceInt(g_secPasswordTrace, "Could not create algorithm %d",
                 static_cast<std::uint32_t>(id));
    return nullptr;
  }
  sec_Trace(g_secPasswordTrace, form->creating_line);
  switch (id) {
    // The export decorator is outermost, so it cuts the already folded DES key down to 40 bits.
    case kSecDes40:
      return std::make_unique<sec_DesC>(
          new sec_ExportKeyGeneratorC(new sec_OldStringKeyGeneratorC(generator)));
    case kSecDes56:
      return std::make_unique<sec_DesC>(new sec_OldStringKeyGeneratorC(generator));
    case kSecTripleDes:
      // 3DES takes the bare passphrase generator and derives its key itself.
      return std::make_unique<sec_CryptoAPI_3DesC>(generator);
    case kSecAes128:
      // 32 bytes of PBKDF2 output: a 16-byte AES-128 key followed by a 16-byte IV.
      return std::make_unique<sec_CryptoAPI_Aes128C>(
          new sec_PBKDF2_HMAC_SHA1_KeyGeneratorC(generator, 32));
    // Only kSecAes256 reaches here, since FormOf already rejected every id outside 1 to 5. Its 48
    // bytes are a 32-byte key plus a 16-byte IV.
    default:
      return std::make_unique<sec_CryptoAPI_Aes256C>(
          new sec_PBKDF2_HMAC_SHA256_KeyGeneratorC(generator, 48));
  }
}

std::unique_ptr<sec_EncryptionAlgorithmC> sec_PwdEncryptionC::CreateSupportedAlgorithm(
    std::int32_t* id, sec_KeyGeneratorC* generator) {
  // The mark lets a successful attempt roll back whatever errors the earlier failed attempts
  // reported.
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  const std::uint32_t mark = buffer != nullptr ? buffer->GetMark() : 0;
  // Counts down, so a weaker cipher is tried only after each stronger one is unavailable. An id
  // above 5 creates nothing and simply steps down to 5.
  for (std::int32_t current = *id; current >= 1; --current) {
    std::unique_ptr<sec_EncryptionAlgorithmC> algorithm = CreateAlgorithm(current, generator);
    if (algorithm != nullptr && algorithm->IsSupported()) {
      *id = current;
      if (buffer != nullptr) buffer->Recover(mark);
      return algorithm;
    }
    // A null algorithm (unknown id) has already been traced in CreateAlgorithm and is passed over.
    if (algorithm != nullptr) {
      sec_Trace(g_secPasswordTrace, "Algorithm not supported on this machine, trying another");
    }
  }
  sec_Trace(g_secPasswordTrace, "Failure: no supported encryption algorithm");
  ReportErrorNoArgs(kSecNoAlgorithm, kSecNoAlgorithmText);
  return nullptr;
}

sec_ByteBufferC sec_PwdEncryptionC::EncryptPassword(const sec_ByteBufferC& plaintext) {
  // Stays none on every failure path; the check at the end turns any of them into one
  // encrypt-failed report.
  sec_ByteBufferC result;
  const std::int32_t id = algorithm_id_;
  const AlgorithmFormT* form = FormOf(id);
  std::unique_ptr<sec_EncryptionAlgorithmC> algorithm = CreateAlgorithm(id, generator_.get());
  // form is non-null here because an algorithm was built. The report names the algorithm by the
  // prefix characters after its '!'.
  if (algorithm != nullptr && !algorithm->IsSupported()) {
    // No weaker algorithm stands in: the caller keeps what it stored before.
    sec_TraceText(g_secPasswordTrace, "Algorithm %s not supported on this machine",
                  form->prefix + 1);
    ReportWithName(kSecAlgorithmNotAvailable, kSecAlgorithmNotAvailableText, form->prefix + 1);
  } else if (algorithm != nullptr && !plaintext.IsNone()) {
    sec_ByteBufferC ciphertext = algorithm->Encrypt(plaintext);
    if (!ciphertext.IsNone()) {
      sec_ByteBufferC text = base64_.Encrypt(ciphertext);
      // The prefix is copied without its zero byte, and all of text's bytes follow it, so the
      // stored form reads as prefix plus Base64 text.
      const auto prefix_length = static_cast<std::int32_t>(std::strlen(form->prefix));
      if (!text.IsNone()) {
        result = sec_ByteBufferC(text.Length() + prefix_length);
        std::memcpy(result.Data(), form->prefix, static_cast<std::size_t>(prefix_length));
        std::memcpy(result.Data() + prefix_length, text.Data(),
                    static_cast<std::size_t>(text.Length()));
      }
    }
  }
  if (result.IsNone()) {
    sec_Trace(g_secPasswordTrace, "Encrypt operation failed");
    ReportErrorNoArgs(kSecEncryptFailed, kSecEncryptFailedText);
  }
  return result;
}

sec_ByteBufferC sec_PwdEncryptionC::DecryptPassword(const sec_ByteBufferC& stored) {
  // Only a missing buffer fails at once. An empty text still holds its zero byte and goes on as a
  // DES-40 form.
  if (stored.IsNone()) {
    sec_Trace(g_secPasswordTrace, "Decrypt operation failed");
    ReportErrorNoArgs(kSecDecryptFailed, kSecDecryptFailedText);
    return sec_ByteBufferC();
  }
  std::int32_t id = kSecDes40;
  std::string name;  // the two characters after '!'
  sec_ByteBufferC payload;
  const std::uint8_t* bytes = stored.Data();
  // Length counts the zero byte. So "!A" (3 bytes) is taken as prefixed, its name becomes "A", and
  // no form matches it.
  if (stored.Length() >= 3 && bytes[0] == '!') {
    name.assign(reinterpret_cast<const char*>(bytes) + 1, 2);
    name = name.c_str();  // a zero byte ends the name as it ends the text
    id = 0;
    // All three bytes are compared case-sensitively, so "!a1" matches nothing. The empty DES-40
    // prefix is skipped so it can never match.
    for (const AlgorithmFormT& form : kForms) {
      if (form.prefix[0] != '\0' && std::memcmp(bytes, form.prefix, 3) == 0) id = form.id;
    }
    // An unknown prefix is reported but the payload is still cut. Because id stays 0, no algorithm
    // is built, and only the decrypt failure follows.
    if (id == 0) {
      sec_TraceText(g_secPasswordTrace, "Unrecognized algorithm %s", name.c_str());
      ReportWithName(kSecAlgorithmNotRecognized, kSecAlgorithmNotRecognizedText, name.c_str());
    }
    payload = sec_ByteBufferC::FromBytes(bytes + 3, stored.Length() - 3);
  } else {
    // Without a prefix the whole buffer, zero byte included, is a DES-40 payload.
    payload = sec_ByteBufferC::FromBytes(bytes, stored.Length());
  }
  sec_ByteBufferC result;
  std::unique_ptr<sec_EncryptionAlgorithmC> algorithm;
  if (id != 0) algorithm = CreateAlgorithm(id, generator_.get());
  if (algorithm != nullptr && algorithm->IsSupported()) {
    // Decoding happens only once the cipher is known to be supported, so an unsupported algorithm
    // reports not-available rather than a decode failure.
    const sec_ByteBufferC ciphertext = base64_.Decrypt(payload);
    if (!ciphertext.IsNone()) result = algorithm->Decrypt(ciphertext);
  } else if (algorithm != nullptr) {
    sec_TraceText(g_secPasswordTrace, "Algorithm %s not supported on this machine", name.c_str());
    ReportWithName(kSecAlgorithmNotAvailable, kSecAlgorithmNotAvailableText, name.c_str());
  }
  // Every path that leaves result none ends with this report, so the decrypt-failed code is the
  // newest error KREncryptionC::Decrypt returns.
  if (result.IsNone()) {
    sec_Trace(g_secPasswordTrace, "Decrypt operation failed");
    ReportErrorNoArgs(kSecDecryptFailed, kSecDecryptFailedText);
  }
  return result;
}

std::uint32_t KREncryptionC::Decrypt(const StringC& stored, StringC* password) {
  if (password == nullptr) return kPointerError;
  // An empty text is returned unchanged with success, without any decryption.
  if (stored.IsEmpty()) {
    *password = stored;
    return 0;
  }
  const Sys8StringBufC text(stored);
  const sec_ByteBufferC buffer = sec_ByteBufferC::FromText(text.Text());
  // The id given matters only for encryption: decryption takes the id from the prefix and reads a
  // bare form as DES-40.
  sec_PwdEncryptionC encryption(new sec_FunctionKeyGenC(&GetServerPasswordPassphrase), kSecDes40);
  const sec_ByteBufferC plaintext = encryption.DecryptPassword(buffer);
  if (plaintext.IsNone()) {
    *password = StringC();
    ErrBufI* errors = GetThreadErrorBuffer(2);
    const std::uint32_t count = errors != nullptr ? errors->GetCount() : 0;
    // With no buffer or no entries the status falls back to E_FAIL.
    return count != 0 ? errors->GetEntry(count - 1)->GetCode() : kUnspecifiedError;
  }
  std::string clear = plaintext.ToText();
  // The prefix check is on the stored text: prefixed forms are decoded as UTF-8, bare ones as the
  // system code page.
  const bool prefixed = text.Length() != 0 && text.Text()[0] == '!';
  *password = StringC::FromBytes(clear.data(), static_cast<std::uint32_t>(clear.size()),
                                 prefixed ? kEncUtf8 : kEncSystem8);
  // The plaintext copy is wiped once the StringC has been built from it.
  sec_Wipe(clear.data(), clear.size());
  return 0;
}
