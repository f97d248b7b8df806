/*
 * Tests the ciphers with fixed key material. They check DES single-block known answers in both
 * directions and sec_DesC's padding, parity and refusal rules. They compare the AES provider
 * cipher's output with a reference value and check the behaviour when there is too little material
 * for a key. They also check the Base64 stage's groups and padding. FixedKeyC returns the same
 * material on every call, so results repeat.
 */
#include "agent/download/credentials/sec_ciphers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/download/credentials/sec_test_util.h"

namespace {

// One known answer, each value as hex text; the plaintext may span several 8-byte blocks.
struct DesCaseT {
  const char* key;
  const char* plaintext;
  const char* ciphertext;
};

// FIPS known answers (the worked example, the variable-plaintext and variable-key tests of
// SP 800-17) and `openssl enc -des-ecb -provider legacy -provider default -nopad`.
TEST(DesTest, MatchesKnownAnswersBothWays) {
  const DesCaseT cases[] = {
      {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
      {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
      {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
      {"0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
       "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
  };
  for (const DesCaseT& c : cases) {
    SCOPED_TRACE(c.ciphertext);
    const sec_ByteBufferC key = BufferOfHex(c.key);
    sec_ByteBufferC data = BufferOfHex(c.plaintext);
    // sec_DesBlock handles one block, so the loop walks the data 8 bytes at a time, as ECB does,
    // in both directions.
    for (std::int32_t at = 0; at < data.Length(); at += 8)
      sec_DesBlock(key.Data(), true, data.Data() + at);
    EXPECT_EQ(HexOf(data), c.ciphertext);
    for (std::int32_t at = 0; at < data.Length(); at += 8)
      sec_DesBlock(key.Data(), false, data.Data() + at);
    EXPECT_EQ(HexOf(data), c.plaintext);
  }
}

// A generator of fixed key material, given as hexadecimal text.
class FixedKeyC : public sec_KeyGeneratorC {
 public:
  explicit FixedKeyC(const char* hex) : hex_(hex) {}
  // Returns a fresh buffer on every call, because the ciphers ask for material on each run.
  sec_ByteBufferC Generate() override { return BufferOfHex(hex_); }

 private:
  std::string hex_;
};

TEST(DesTest, PadsWithZerosToWholeBlocksAndIgnoresParityBits) {
  // The cipher's counted pointer takes the generator made with new.
  sec_DesC des(new FixedKeyC("0123456789abcdef"));
  struct LengthCaseT {
    std::int32_t in;
    std::int32_t out;
  };
  // 8 stays one block, 9 rounds up to 16, and 0 gives an empty buffer that is still present.
  for (const LengthCaseT c : {LengthCaseT{8, 8}, LengthCaseT{9, 16}, LengthCaseT{0, 0}}) {
    SCOPED_TRACE(c.in);
    const sec_ByteBufferC plain = BufferOfText(std::string(static_cast<std::size_t>(c.in), 'p'));
    const sec_ByteBufferC encrypted = des.Encrypt(plain);
    ASSERT_FALSE(encrypted.IsNone());
    EXPECT_EQ(encrypted.Length(), c.out);
    const sec_ByteBufferC decrypted = des.Decrypt(encrypted);
    // Decryption keeps the zero padding, so the expected hex is the plaintext followed by two '0'
    // digits per padding byte. For 9 bytes in, that is 7 padding bytes and 14 zeros.
    EXPECT_EQ(HexOf(decrypted),
              HexOf(plain) + std::string(static_cast<std::size_t>(2 * (c.out - c.in)), '0'));
  }
  // Key bytes differing only in their lowest bits give the same ciphertext.
  sec_DesC parity(new FixedKeyC("0022446688aaccee"));
  sec_DesC flipped(new FixedKeyC("0123456789abcdef"));
  // Each pair of key bytes differs only in bit 0. The key schedule's first permutation drops that
  // bit, so both keys give the same ciphertext.
  EXPECT_EQ(HexOf(parity.Encrypt(BufferOfText("parity!!"))),
            HexOf(flipped.Encrypt(BufferOfText("parity!!"))));
}

TEST(DesTest, RefusesPartialBlocksAndShortKeys) {
  sec_DesC des(new FixedKeyC("0123456789abcdef"));
  // Lengths that are not multiples of 8 are refused before any key is fetched.
  for (const std::int32_t length : {1, 7, 9, 15}) {
    SCOPED_TRACE(length);
    EXPECT_TRUE(
        des.Decrypt(BufferOfText(std::string(static_cast<std::size_t>(length), 'c'))).IsNone());
  }
  // Eight hex digits give only four bytes, fewer than the eight DES needs.
  sec_DesC short_key(new FixedKeyC("01234567"));
  EXPECT_TRUE(short_key.Encrypt(BufferOfText("12345678")).IsNone());
  EXPECT_TRUE(short_key.Decrypt(BufferOfText("12345678")).IsNone());
}

TEST(CryptoApiCipherTest, AesAddsAFullPaddingBlockAndDecryptsBack) {
  // 32 material bytes: the first 16 are the AES-128 key and the next 16 the IV.
  sec_CryptoAPI_Aes128C aes(
      new FixedKeyC("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
  ASSERT_TRUE(aes.IsSupported());
  // A 16-byte plaintext gains a full padding block, so the result is 32 bytes, or 64 hex digits.
  const sec_ByteBufferC encrypted = aes.Encrypt(BufferOfText("Sixteen byte msg"));
  // As `openssl enc -aes-128-cbc` with the key bytes 0-15 and the IV bytes 16-31.
  EXPECT_EQ(HexOf(encrypted), "20d97c2d4a2371f80504ea0bec6dd400a71f3c3a56854b95ff5a1e013faf0af1");
  EXPECT_EQ(aes.Decrypt(encrypted).ToText(), "Sixteen byte msg");
  // A second encryption must match the first, so each call starts from the same IV.
  EXPECT_EQ(HexOf(aes.Encrypt(BufferOfText("Sixteen byte msg"))), HexOf(encrypted));
}

TEST(CryptoApiCipherTest, WithoutEnoughMaterialThereIsNoKey) {
  // 16 bytes fall short of the 32 an AES-256 key needs, so no key is imported.
  sec_CryptoAPI_Aes256C aes(new FixedKeyC("000102030405060708090a0b0c0d0e0f"));
  EXPECT_FALSE(aes.IsSupported());
  EXPECT_TRUE(aes.Encrypt(BufferOfText("x")).IsNone());
}

TEST(Base64StageTest, GroupsAndPadding) {
  sec_Base64C base64;
  struct Base64CaseT {
    const char* bytes;
    const char* text;
  };
  // One, two and three bytes give two, one and no padding characters.
  for (const Base64CaseT c :
       {Base64CaseT{"a", "YQ=="}, Base64CaseT{"ab", "YWI="}, Base64CaseT{"abc", "YWJj"}}) {
    const sec_ByteBufferC encoded = base64.Encrypt(BufferOfText(c.bytes));
    // Each of the three inputs encodes to four characters, plus the zero byte.
    EXPECT_EQ(encoded.Length(), 5);  // the text and its zero byte
    EXPECT_EQ(encoded.ToText(), c.text);
    EXPECT_EQ(base64.Decrypt(encoded).ToText(), c.bytes);
  }
  // Characters outside the alphabet count as 0; a text without a zero byte ends with the buffer.
  EXPECT_EQ(HexOf(base64.Decrypt(BufferOfText("*#~%"))), "000000");
  EXPECT_EQ(base64.Decrypt(BufferOfText("YWJj")).ToText(), "abc");
}

}  // namespace
