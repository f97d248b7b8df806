/*
 * Tests the stored password forms end to end through sec_PwdEncryptionC and KREncryptionC. Values
 * made by a Python script must decrypt here, and values made here must decrypt in that script.
 * Each id must round-trip with its prefix, and damaged or unknown values must fail with the
 * expected sequence of thread error codes. Each test starts and ends with the thread's errors
 * cleared, so ThreadErrorCodes lists only what that test reported. The log environment lets a test
 * write the machine configuration, as the missing-AES case does.
 */
#include "agent/download/credentials/sec_password.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/download/credentials/sec_reports.h"
#include "agent/download/credentials/sec_test_util.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/log/testing/log_test_util.h"
#include "platform/testing/run_program.h"

namespace {

using foundation_testing::ClearThreadErrors;
using foundation_testing::ThreadErrorCodes;
using Codes = std::vector<std::uint32_t>;

constexpr char kServerPassphrase[] = "Harvest Beacon/Moniker Registry Catalogue";
constexpr char kListPassphrase[] = "Vostrell Quinmark cipherkey tabs";
// A machine configuration line marking the AES provider absent, which makes the AES ciphers report
// themselves unsupported.
constexpr char kAesAbsent[] = "absent = rsaenh.dll!PROV_RSA_AES\n";

// Encrypts the text with its zero byte under the source's passphrase. Each call builds a new
// object, so two equal results show that nothing carries over between calls.
sec_ByteBufferC Encrypted(sec_PassphraseSourceT source, std::int32_t id, const std::string& text) {
  sec_PwdEncryptionC encryption(new sec_FunctionKeyGenC(source), id);
  return encryption.EncryptPassword(sec_ByteBufferC::FromText(text.c_str()));
}

// The id passed here is irrelevant to decryption, which reads the id from the prefix. The stored
// text gains a zero byte from FromText.
sec_ByteBufferC Decrypted(sec_PassphraseSourceT source, const std::string& stored) {
  sec_PwdEncryptionC encryption(new sec_FunctionKeyGenC(source), kSecDes40);
  return encryption.DecryptPassword(sec_ByteBufferC::FromText(stored.c_str()));
}

// Passes the text through KREncryptionC as system code page text and returns the password as UTF-8
// bytes, so prefixed forms compare against UTF-8 expectations.
std::string ServerPassword(const std::string& stored, std::uint32_t* status) {
  KREncryptionC decryptor;
  StringC password;
  *status = decryptor.Decrypt(StringC::FromText(stored.c_str(), kEncSystem8), &password);
  return std::string(UTF8StringBufC(password).Text());
}

class PasswordTest : public ::testing::Test {
 protected:
  // Clearing before and after keeps one test's leftover errors from satisfying another test's
  // expected codes.
  void SetUp() override { ClearThreadErrors(); }
  void TearDown() override { ClearThreadErrors(); }
  log_testing::LogTestEnvironment env_;
};

struct StoredCaseT {
  const char* stored;
  const char* text;
};

TEST_F(PasswordTest, FormsMadeByPythonDecrypt) {
  // testdata/stored_forms.py encrypt "<passphrase>" <prefix> "<text>"
  const StoredCaseT server_cases[] = {
      {"!A1+h+irzEd8FOeR1y7Uc2yAw==", "P\xc3\xa4sswort"},
      {"!A26j6cVk1IGwsOgYQuv33hxA==", "P\xc3\xa4sswort"},
      {"!D3sTUF4AXc9y0ufchEy6PSEw==", "P\xc3\xa4sswort"},
  };
  // Read through KREncryptionC: the prefixed forms decode as UTF-8, so the non-ASCII bytes must
  // come back unchanged.
  for (const StoredCaseT& c : server_cases) {
    SCOPED_TRACE(c.stored);
    std::uint32_t status = 1;
    EXPECT_EQ(ServerPassword(c.stored, &status), c.text);  // read as UTF-8
    EXPECT_EQ(status, 0u);
  }
  const StoredCaseT list_cases[] = {
      {"!A1Ywbo94FMX0UOizr6sA+a6rmCAM4lafyZTLL1ecJADro=", "alice;s3cret;server^"},
      {"!A2rYaDtWbVrtSb/NMDOEsertFKjT16Ly0bRyRfh3+h/5w=", "alice;s3cret;server^"},
      {"!D3wHrb69wklydJ9IFrIypiKVMHK8H+/MsK", "alice;s3cret;server^"},
  };
  // These go straight through DecryptPassword under the list passphrase, with no text conversion.
  for (const StoredCaseT& c : list_cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(Decrypted(&GetCredentialListPassphrase, c.stored).ToText(), c.text);
  }
  // A successful read leaves no error behind, not even from its intermediate steps.
  EXPECT_EQ(ThreadErrorCodes(), Codes{});
}

TEST_F(PasswordTest, EveryIdRoundTripsWithItsPrefixTheSameEachTime) {
  const struct {
    std::int32_t id;
    const char* prefix;
  } cases[] = {{kSecDes40, ""},
               {kSecDes56, "!D1"},
               {kSecTripleDes, "!D3"},
               {kSecAes128, "!A1"},
               {kSecAes256, "!A2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The empty text still encrypts, because its zero byte is the plaintext.
    for (const std::string text : {"", "x", "a password of some length"}) {
      const std::string stored = Encrypted(&GetServerPasswordPassphrase, c.id, text).ToText();
      ASSERT_FALSE(stored.empty());
      EXPECT_EQ(stored.substr(0, std::string(c.prefix).size()), c.prefix);
      if (*c.prefix == '\0') {
        EXPECT_NE(stored[0], '!');
      }
      // A second encryption gives the identical text, so the stored form has no random part.
      EXPECT_EQ(Encrypted(&GetServerPasswordPassphrase, c.id, text).ToText(), stored);
      const sec_ByteBufferC plain = Decrypted(&GetServerPasswordPassphrase, stored);
      ASSERT_FALSE(plain.IsNone());
      // The plaintext is longer than the text because it keeps the zero byte and, for DES, the
      // zero padding. For example, "x" is 2 bytes, padded to 8 for DES.
      EXPECT_GT(plain.Length(), static_cast<std::int32_t>(text.size()));
      EXPECT_EQ(plain.ToText(), text);
    }
  }
  EXPECT_EQ(ThreadErrorCodes(), Codes{});
}

TEST_F(PasswordTest, OursDecryptInPython) {
  // Fails rather than skips when python3 is missing, so the cross-check can't pass unnoticed.
  if (!plat::testing::HaveProgram("python3")) GTEST_FAIL() << "python3 is not installed";
  for (const std::int32_t id : {kSecTripleDes, kSecAes128, kSecAes256}) {
    SCOPED_TRACE(id);
    const std::string stored = Encrypted(&GetCredentialListPassphrase, id, "bob;pw^").ToText();
    // The script gets the literal list passphrase and prints the plaintext followed by a newline.
    const auto result = plat::testing::RunProgram(
        {"python3", STORED_FORMS_SCRIPT, "decrypt", kListPassphrase, stored});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 0) << result->err;
    EXPECT_EQ(result->out, "bob;pw^\n");
  }
  (void)kServerPassphrase;
}

struct BadStoredCaseT {
  const char* stored;
  Codes errors;
};

TEST_F(PasswordTest, UnknownPrefixesAndDamagedValues) {
  const std::string aes = Encrypted(&GetServerPasswordPassphrase, kSecAes128, "pw").ToText();
  // Expected codes are in report order. An unrecognized prefix adds its own report before the
  // decrypt failure.
  const BadStoredCaseT cases[] = {
      {"!a1AAAAAAAAAAAAAAAAAAAAAA==", {kSecAlgorithmNotRecognized, kSecDecryptFailed}},
      {"!A", {kSecAlgorithmNotRecognized, kSecDecryptFailed}},
      {"!X9", {kSecAlgorithmNotRecognized, kSecDecryptFailed}},
      // Whole blocks only: 1, 7 and 9 bytes of DES ciphertext.
      {"AA==", {kSecDecryptFailed}},
      {"AAAAAAAAAA==", {kSecDecryptFailed}},
      {"!D1AAAAAAAAAAAA", {kSecDecryptFailed}},
      // A wrong key: AES refuses the padding (the folded provider error, then "CryptDecrypt").
      {aes.c_str(), {0x80090005, kSecLibraryFailed, kSecDecryptFailed}},
  };
  for (const BadStoredCaseT& c : cases) {
    SCOPED_TRACE(c.stored);
    ClearThreadErrors();
    // Only the AES value is read under the other passphrase, so it alone fails on the key; the
    // rest fail on their form under the right key.
    const bool own_key = std::string(c.stored) != aes;
    const sec_ByteBufferC plain =
        Decrypted(own_key ? &GetServerPasswordPassphrase : &GetCredentialListPassphrase, c.stored);
    EXPECT_TRUE(plain.IsNone());
    EXPECT_EQ(ThreadErrorCodes(), c.errors);
    std::uint32_t status = 0;
    // Under the server passphrase the AES value would decrypt, so only the damaged values go
    // through KREncryptionC. Each one returns the decrypt-failed code, the last one reported.
    if (own_key) {
      EXPECT_EQ(ServerPassword(c.stored, &status), "");
      EXPECT_EQ(status, kSecDecryptFailed);
    }
  }
}

TEST_F(PasswordTest, ShortTextsAreDesFortyAndAWrongDesKeyGivesNoise) {
  // Too short for a prefix, both are read as DES-40 and give an empty text rather than none.
  for (const char* stored : {"", "A"}) {
    const sec_ByteBufferC plain = Decrypted(&GetServerPasswordPassphrase, stored);
    ASSERT_FALSE(plain.IsNone());
    EXPECT_EQ(plain.ToText(), "");
  }
  // DES has no padding check, so a wrong key yields other bytes and no error, unlike the AES case
  // above.
  const std::string des = Encrypted(&GetServerPasswordPassphrase, kSecDes56, "password").ToText();
  const sec_ByteBufferC noise = Decrypted(&GetCredentialListPassphrase, des);
  ASSERT_FALSE(noise.IsNone());
  EXPECT_NE(noise.ToText(), "password");
  EXPECT_EQ(ThreadErrorCodes(), Codes{});
  std::uint32_t status = 1;
  EXPECT_EQ(ServerPassword("", &status), "");
  EXPECT_EQ(status, 0u);
}

TEST_F(PasswordTest, PlaintextWithoutZeroByteIsReadWithinItsLength) {
  // A crafted value: the cipher's output for bytes that hold no zero, under the right key.
  sec_CryptoAPI_Aes128C aes(new sec_PBKDF2_HMAC_SHA1_KeyGeneratorC(
      new sec_FunctionKeyGenC(&GetServerPasswordPassphrase), 32));
  sec_Base64C base64;
  // Encrypted without a zero byte, so reading must stop at the buffer's end; 18 is the text's
  // length.
  const sec_ByteBufferC text = base64.Encrypt(aes.Encrypt(BufferOfText("no terminator here")));
  const std::string stored = "!A1" + text.ToText();
  const sec_ByteBufferC plain = Decrypted(&GetServerPasswordPassphrase, stored);
  ASSERT_FALSE(plain.IsNone());
  EXPECT_EQ(plain.Length(), 18);
  EXPECT_EQ(plain.ToText(), "no terminator here");
  std::uint32_t status = 1;
  EXPECT_EQ(ServerPassword(stored, &status), "no terminator here");
  EXPECT_EQ(status, 0u);
  // The same for DES-40: two whole blocks whose plaintext has no zero byte.
  sec_DesC des(new sec_ExportKeyGeneratorC(
      new sec_OldStringKeyGeneratorC(new sec_FunctionKeyGenC(&GetServerPasswordPassphrase))));
  // Sixteen characters fill two DES blocks exactly, so no zero padding is added and the plaintext
  // holds no zero byte.
  const std::string des_stored =
      base64.Encrypt(des.Encrypt(BufferOfText("sixteen chars!!!"))).ToText();
  EXPECT_EQ(ServerPassword(des_stored, &status), "sixteen chars!!!");
  EXPECT_EQ(status, 0u);
}

TEST_F(PasswordTest, WithoutTheAesProviderNothingIsStoredWeaker) {
  // With AES absent, encryption does not step down to a weaker cipher. It gives none, reporting
  // not-available followed by encrypt-failed.
  env_.WriteMachineConf(kAesAbsent);
  EXPECT_TRUE(Encrypted(&GetCredentialListPassphrase, kSecAes128, "secret").IsNone());
  const Codes errors = ThreadErrorCodes();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), kSecEncryptFailed);
  EXPECT_EQ(errors[errors.size() - 2], kSecAlgorithmNotAvailable);
  ClearThreadErrors();
  // An AES value cannot be read there; 3DES still works.
  std::uint32_t status = 0;
  EXPECT_EQ(ServerPassword("!A1+h+irzEd8FOeR1y7Uc2yAw==", &status), "");
  EXPECT_EQ(status, kSecDecryptFailed);
  const Codes read_errors = ThreadErrorCodes();
  ASSERT_GE(read_errors.size(), 2u);
  EXPECT_EQ(read_errors[read_errors.size() - 2], kSecAlgorithmNotAvailable);
  // 3DES does not need the AES provider, so this value still reads.
  EXPECT_EQ(ServerPassword("!D3sTUF4AXc9y0ufchEy6PSEw==", &status), "P\xc3\xa4sswort");
  // Asking for the first supported algorithm still steps down, when a caller wants that.
  std::int32_t id = kSecAes256;
  CountedPtrM<sec_KeyGeneratorC> generator(new sec_FunctionKeyGenC(&GetServerPasswordPassphrase));
  ClearThreadErrors();
  // From 5 it steps past the unavailable AES ids to 3DES and leaves no errors behind.
  EXPECT_NE(sec_PwdEncryptionC::CreateSupportedAlgorithm(&id, generator.get()), nullptr);
  EXPECT_EQ(id, kSecTripleDes);
  EXPECT_EQ(ThreadErrorCodes(), Codes{});
}

TEST_F(PasswordTest, UnknownIdsCreateNoAlgorithm) {
  CountedPtrM<sec_KeyGeneratorC> generator(new sec_FunctionKeyGenC(&GetServerPasswordPassphrase));
  // 0 and 6 are outside the table. Encrypting with 6 ends with encrypt-failed as the newest error.
  EXPECT_EQ(sec_PwdEncryptionC::CreateAlgorithm(0, generator.get()), nullptr);
  EXPECT_EQ(sec_PwdEncryptionC::CreateAlgorithm(6, generator.get()), nullptr);
  EXPECT_TRUE(Encrypted(&GetServerPasswordPassphrase, 6, "x").IsNone());
  EXPECT_EQ(ThreadErrorCodes().back(), kSecEncryptFailed);
}

}  // namespace
