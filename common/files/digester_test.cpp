/*
 * Checks DigesterMD5C against the digest of "abc", as text and as bytes. The tests also check that
 * pieces fed one by one give the digest of the whole, that null data adds nothing, and that Reset
 * and SetDigest(nullptr) empty the text, zero the bytes and restart the computation. Equals is
 * checked against the algorithm as well as the bytes. A second implementation with a 16-byte
 * digest under another algorithm number lets a comparison across algorithms be made.
 */
#include "common/files/digester.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The text that hashing "abc" is expected to give; the byte list in DigestsAbc is the same digest,
// pair by pair.
constexpr char kAbcHex[] = "900150983cd24fb0d6963f7d28e17f72";

// Copies DigestLength bytes, so whole digests compare with EXPECT_EQ and print on failure.
std::vector<std::uint8_t> DigestBytes(const DigesterI& digester) {
  return std::vector<std::uint8_t>(digester.digest(), digester.digest() + digester.DigestLength());
}

// Another algorithm with a digest of the same length, for comparisons across algorithms.
class OtherDigesterC : public DigesterI {
 public:
  // Algorithm 2 differs from kDigestAlgorithmMd5 while DigestLength stays 16, so only the
  // algorithm check in Equals tells the two apart.
  std::int32_t algorithm() const override { return 2; }
  bool Equals(const DigesterI*) const override { return false; }
  void Reset() override { std::memset(bytes, 0, sizeof bytes); }
  void Update(const void*, std::size_t) override {}
  void Finish() override {}
  const char* hex() const override { return ""; }
  const std::uint8_t* digest() const override { return bytes; }
  std::uint32_t DigestLength() const override { return sizeof bytes; }
  void SetDigest(const std::uint8_t* b) override { std::memcpy(bytes, b, sizeof bytes); }

  std::uint8_t bytes[16] = {};
};

TEST(DigesterMD5Test, DescribesItsAlgorithm) {
  DigesterMD5C digester;
  EXPECT_EQ(digester.algorithm(), kDigestAlgorithmMd5);
  EXPECT_EQ(digester.algorithm(), 1);
  EXPECT_EQ(digester.DigestLength(), 16u);
}

TEST(DigesterMD5Test, DigestsAbc) {
  DigesterMD5C digester;
  digester.Reset();
  digester.Update("abc", 3);
  digester.Finish();
  EXPECT_STREQ(digester.hex(), kAbcHex);
  const std::vector<std::uint8_t> expected = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                              0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  EXPECT_EQ(DigestBytes(digester), expected);
}

TEST(DigesterMD5Test, FeedsPiecesAndIgnoresNullData) {
  DigesterMD5C digester;
  digester.Update("a", 1);
  // The null piece is skipped whatever its length, so the result is that of "abc".
  digester.Update(nullptr, 7);
  digester.Update("bc", 2);
  digester.Finish();
  EXPECT_STREQ(digester.hex(), kAbcHex);
}

TEST(DigesterMD5Test, ResetEmptiesTextAndDigestAndStartsAgain) {
  DigesterMD5C fresh;
  EXPECT_STREQ(fresh.hex(), "");
  EXPECT_EQ(DigestBytes(fresh), std::vector<std::uint8_t>(16, 0));

  DigesterMD5C digester;
  digester.Update("xyz", 3);
  digester.Finish();
  // These bytes are fed after Finish and never finished; Reset must drop them, or the later "abc"
  // digest would differ.
  digester.Update("pending", 7);
  digester.Reset();
  EXPECT_STREQ(digester.hex(), "");
  EXPECT_EQ(DigestBytes(digester), std::vector<std::uint8_t>(16, 0));
  digester.Update("abc", 3);
  digester.Finish();
  EXPECT_STREQ(digester.hex(), kAbcHex);
}

TEST(DigesterMD5Test, EqualsWhenTheSameBytesWereHashedAndNotAfterReset) {
  DigesterMD5C first;
  DigesterMD5C second;
  first.Update("abc", 3);
  first.Finish();
  second.Update("ab", 2);
  second.Update("c", 1);
  second.Finish();
  EXPECT_TRUE(first.Equals(&second));
  EXPECT_TRUE(second.Equals(&first));

  second.Reset();
  // Reset zeroed the bytes of second, so Equals fails in both directions.
  EXPECT_FALSE(first.Equals(&second));
  EXPECT_FALSE(second.Equals(&first));

  DigesterMD5C other;
  other.Update("abd", 3);
  other.Finish();
  EXPECT_FALSE(first.Equals(&other));
  EXPECT_FALSE(first.Equals(nullptr));
}

TEST(DigesterMD5Test, DoesNotEqualAnotherAlgorithmWithTheSameBytes) {
  DigesterMD5C md5;
  md5.Update("abc", 3);
  md5.Finish();
  OtherDigesterC other;
  other.SetDigest(md5.digest());
  EXPECT_FALSE(md5.Equals(&other));
}

TEST(DigesterMD5Test, SetDigestGivesTheTextOfTheComputation) {
  DigesterMD5C computed;
  computed.Update("abc", 3);
  computed.Finish();

  DigesterMD5C set;
  set.SetDigest(computed.digest());
  EXPECT_STREQ(set.hex(), kAbcHex);
  EXPECT_TRUE(set.Equals(&computed));

  // Every byte value, so that each digit pair is checked.
  std::uint8_t bytes[16];
  // i * 17 gives 0x00, 0x11 and so on up to 0xff, so each digit appears in both places; i = 10
  // gives 170, which is "aa".
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
  set.SetDigest(bytes);
  EXPECT_STREQ(set.hex(), "00112233445566778899aabbccddeeff");
}

TEST(DigesterMD5Test, SetDigestOfNullResets) {
  DigesterMD5C digester;
  digester.Update("abc", 3);
  digester.Finish();
  digester.SetDigest(nullptr);
  EXPECT_STREQ(digester.hex(), "");
  EXPECT_EQ(DigestBytes(digester), std::vector<std::uint8_t>(16, 0));
  // The computation starts again as well.
  digester.Update("abc", 3);
  digester.Finish();
  EXPECT_STREQ(digester.hex(), kAbcHex);
}

TEST(DigesterMD5Test, IsDeletedThroughTheInterface) {
  DigesterI* digester = new DigesterMD5C;
  digester->Update("abc", 3);
  digester->Finish();
  EXPECT_STREQ(digester->hex(), kAbcHex);
  delete digester;  // the sanitizer reports a mismatch or a leak
}

}  // namespace
