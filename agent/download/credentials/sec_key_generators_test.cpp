/*
 * Checks the key-derivation pieces against fixed expected outputs. Pbkdf2Derive with an HMAC
 * function is tested against published vectors, and the PBKDF2 generators against values computed
 * over the credential-list passphrase. The DES fold and the 40-bit cut are run over small sources,
 * decorators with no inner generator are checked to give none, and the byte buffer's text reading
 * is tested. Each chain is built bottom-up, a passphrase source wrapped by decorators, and is held
 * by one counted pointer, so releasing the outer generator releases the whole chain.
 */
#include "agent/download/credentials/sec_key_generators.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/download/credentials/sec_test_util.h"

namespace {

// One PBKDF2 vector: provider and hash choose the HMAC, the password is its key, and expected is
// the derived key in hex.
struct Pbkdf2CaseT {
  plat::DWORD provider;
  plat::ALG_ID hash;
  std::string password;
  std::string salt;
  std::int32_t iterations;
  const char* expected;
};

// RFC 6070 (PBKDF2-HMAC-SHA1) and RFC 7914, section 11 (PBKDF2-HMAC-SHA256).
TEST(Pbkdf2DeriveTest, MatchesTheRfcVectors) {
  using namespace std::string_literals;
  // The s-suffixed literals keep their embedded zero bytes, so size() counts them and the salt
  // length passed below includes them.
  const Pbkdf2CaseT cases[] = {
      {plat::PROV_RSA_FULL, plat::CALG_SHA1, "password", "salt", 1,
       "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {plat::PROV_RSA_FULL, plat::CALG_SHA1, "password", "salt", 2,
       "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {plat::PROV_RSA_FULL, plat::CALG_SHA1, "password", "salt", 4096,
       "4b007901b765489abead49d926f721d065a429c1"},
      {plat::PROV_RSA_FULL, plat::CALG_SHA1, "passwordPASSWORDpassword",
       "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {plat::PROV_RSA_FULL, plat::CALG_SHA1, "pass\0word"s, "sa\0lt"s, 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
      {plat::PROV_RSA_AES, plat::CALG_SHA_256, "passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {plat::PROV_RSA_AES, plat::CALG_SHA_256, "Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Pbkdf2CaseT& c : cases) {
    SCOPED_TRACE(c.expected);
    CountedPtrM<sec_HMAC_PRFC> prf(new sec_HMAC_PRFC(BufferOfText(c.password), c.provider, c.hash));
    // The output length is half the hex length, so some vectors ask for lengths that are not whole
    // hash blocks. For example, 50 hex digits give 25 bytes: one 20-byte SHA-1 block plus 5 bytes
    // of a second.
    sec_ByteBufferC output(static_cast<std::int32_t>(std::strlen(c.expected) / 2));
    ASSERT_TRUE(Pbkdf2Derive(prf.get(), reinterpret_cast<const std::uint8_t*>(c.salt.data()),
                             static_cast<std::int32_t>(c.salt.size()), c.iterations,
                             output.Length(), output.Data()));
    EXPECT_EQ(HexOf(output), c.expected);
  }
}

TEST(KeyGeneratorTest, Pbkdf2GeneratorsUseTheOneByteSaltAndTheirRounds) {
  // hashlib.pbkdf2_hmac over the credential-list passphrase, salt b"\x5c".
  CountedPtrM<sec_KeyGeneratorC> sha1(new sec_PBKDF2_HMAC_SHA1_KeyGeneratorC(
      new sec_FunctionKeyGenC(&GetCredentialListPassphrase), 32));
  // 32 bytes from SHA-1's 20-byte blocks takes two blocks, the second cut to 12 bytes.
  EXPECT_EQ(HexOf(sha1->Generate()),
            "a9596bdeb96b7488a1caaeba48ded5bc8c344875755c8f5d7f386b477496d24c");
  CountedPtrM<sec_KeyGeneratorC> sha256(new sec_PBKDF2_HMAC_SHA256_KeyGeneratorC(
      new sec_FunctionKeyGenC(&GetCredentialListPassphrase), 48));
  // 48 bytes from SHA-256 takes one full 32-byte block and 16 bytes of a second.
  EXPECT_EQ(HexOf(sha256->Generate()),
            "0c6ed5db37b1b4339771caa1b599cf914fd13412906e4aa7713da1208b9a1ca1"
            "1100cd41dd471810f9519a25f7b9ec98");
}

// Shorter than one 8-byte block, so the fold takes no block and yields zeros. The copy is made
// with new[] because the source contract has it freed with delete[].
char* SevenBytes(std::int32_t* length) {
  *length = 7;
  return strcpy(new char[8], "1234567");
}

// Changes only the last of the 41 bytes. The fold uses the five whole blocks (40 bytes), so its
// result must not change.
char* ServerPassphraseWithOtherLastByte(std::int32_t* length) {
  char* text = GetServerPasswordPassphrase(length);
  text[*length - 1] = '!';
  return text;
}

TEST(KeyGeneratorTest, OldStringKeyFoldsWholeBlocksOnly) {
  struct FoldCaseT {
    sec_PassphraseSourceT source;
    const char* expected;
  };
  const FoldCaseT cases[] = {
      {&SevenBytes, "0000000000000000"},
      {&GetServerPasswordPassphrase, "68ada68b40c35ccb"},
      // The 41st byte is not used.
      {&ServerPassphraseWithOtherLastByte, "68ada68b40c35ccb"},
  };
  for (const FoldCaseT& c : cases) {
    CountedPtrM<sec_KeyGeneratorC> generator(
        new sec_OldStringKeyGeneratorC(new sec_FunctionKeyGenC(c.source)));
    EXPECT_EQ(HexOf(generator->Generate()), c.expected);
  }
}

// Byte 5 has its top bits set and bytes 6 and 7 are nonzero, so the export cut has something to
// clear in each. The memcpy also copies the terminator.
char* EightBytesWithHighBits(std::int32_t* length) {
  *length = 8;
  char* text = new char[9];
  std::memcpy(text, "ABCDE\xff\x7f\x80", 9);
  return text;
}

TEST(KeyGeneratorTest, ExportKeyKeepsFortyBits) {
  CountedPtrM<sec_KeyGeneratorC> high(new sec_ExportKeyGeneratorC(
      new sec_OldStringKeyGeneratorC(new sec_FunctionKeyGenC(&EightBytesWithHighBits))));
  // A single block folds with shift 0, so the DES key equals the bytes. The cut then turns byte 5
  // (0xff) into 0x3f and clears bytes 6 and 7.
  EXPECT_EQ(HexOf(high->Generate()), "41424344453f0000");
  CountedPtrM<sec_KeyGeneratorC> generator(new sec_ExportKeyGeneratorC(
      new sec_OldStringKeyGeneratorC(new sec_FunctionKeyGenC(&GetServerPasswordPassphrase))));
  // 683b1c944f0712a2 with bytes 6 and 7 cleared; byte 5 (0x07) has no top bits to clear.
  EXPECT_EQ(HexOf(generator->Generate()), "683b1c944f070000");
}

// With a null inner generator, each decorator kind tested returns none rather than deriving
// anything from missing material.
TEST(KeyGeneratorTest, WithoutInnerGeneratorThereIsNoMaterial) {
  CountedPtrM<sec_KeyGeneratorC> decorator(new sec_KeyGeneratorDecoratorC(nullptr));
  EXPECT_TRUE(decorator->Generate().IsNone());
  CountedPtrM<sec_KeyGeneratorC> export_key(new sec_ExportKeyGeneratorC(nullptr));
  EXPECT_TRUE(export_key->Generate().IsNone());
  CountedPtrM<sec_KeyGeneratorC> pbkdf2(new sec_PBKDF2_HMAC_SHA1_KeyGeneratorC(nullptr, 32));
  EXPECT_TRUE(pbkdf2->Generate().IsNone());
}

TEST(ByteBufferTest, TextsAreReadWithinTheBuffer) {
  // FromText keeps the terminating zero, so "abc" is 4 bytes; a null text gives a single zero
  // byte.
  const sec_ByteBufferC text = sec_ByteBufferC::FromText("abc");
  EXPECT_EQ(text.Length(), 4);
  EXPECT_EQ(text.ToText(), "abc");
  EXPECT_EQ(sec_ByteBufferC::FromText(nullptr).Length(), 1);
  // No zero byte: all of the buffer, nothing beyond it.
  EXPECT_EQ(BufferOfText("xyz").ToText(), "xyz");
  EXPECT_FALSE(BufferOfText("").IsNone());
  // After Release the buffer counts as none.
  sec_ByteBufferC released = BufferOfText("secret");
  released.Release();
  EXPECT_TRUE(released.IsNone());
}

}  // namespace
