/*
 * Checks Md5C against known digests of fixed strings, of patterned inputs whose lengths fall
 * around the 64-byte block edge, and of a million bytes. It also checks that these agree: input
 * split across Update calls, a reset with Init, a copy taken mid-stream, Transform called
 * directly, and the raw digest bytes. DigestOf runs the usual Update, Final and ToHex sequence.
 * HexOf keeps every byte ToHex writes, the terminator included.
 */
#include "common/files/md5.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string HexOf(const Md5C& md5) {
  char hex[Md5C::kHexSize];
  // Prefilled with 'X' so that any byte ToHex leaves unwritten, the terminating NUL included,
  // shows up as a mismatch against Hex's 33 characters.
  std::memset(hex, 'X', sizeof hex);
  md5.ToHex(hex);
  return std::string(hex, sizeof hex);
}

// The digits and their terminating NUL, as ToHex writes them.
std::string Hex(const char* digits) { return std::string(digits, 33); }

std::string DigestOf(const std::string& bytes) {
  Md5C md5;
  md5.Update(bytes.data(), bytes.size());
  md5.Final();
  return HexOf(md5);
}

// Bytes (i * 7 + 3) mod 256 for i = 0, 1, ...
std::string Pattern(std::size_t length) {
  std::string bytes(length, '\0');
  // For example, byte 37 is (37 * 7 + 3) & 0xFF = 262 & 255 = 6. Since 7 is odd, the bytes run
  // through all 256 values before repeating.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

struct VectorCase {
  std::string input;
  const char* digest;
};

TEST(Md5Test, DigestsTheReferenceTestSuiteInLowerCase) {
  const VectorCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const VectorCase& c : cases) {
    EXPECT_EQ(DigestOf(c.input), Hex(c.digest)) << '"' << c.input << '"';
  }
}

TEST(Md5Test, PadsCorrectlyAroundBlockBoundaries) {
  // Lengths where the end marker and the bit count fit the last block, just do not, or fall on
  // the block boundary.
  const struct {
    std::size_t length;
    const char* digest;
  } cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {57, "1c805dd236c35cab25fcb1bc73802c51"},  {63, "a62f6d59e837867693f042f5b8f5a236"},
      {64, "7160b8fb5e9e4023d549c3971fbaeead"},  {65, "70bd662e7aefbda85a0f7244167b7897"},
      {119, "e84905d4214f4d1ca56c2cdcc152b143"}, {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
      {128, "10b2da1a82f16d99a81a7203fe9f02cb"}, {1000, "10046f077f2082ac19676b8079f1cb1a"},
  };
  // 55 bytes plus the one-byte end marker and the eight-byte count fill exactly 64. At 56 the
  // count spills into a second block. 119 and 120 are the same edge one block later.
  for (const auto& c : cases) {
    EXPECT_EQ(DigestOf(Pattern(c.length)), Hex(c.digest)) << c.length << " bytes";
  }
}

TEST(Md5Test, DigestsAMillionBytes) {
  EXPECT_EQ(DigestOf(std::string(1000000, 'a')), Hex("7707d6ae4e027c70eea2a935c2296f21"));
}

TEST(Md5Test, GivesTheSameDigestAtEverySplitIntoThreePieces) {
  // 80 bytes: the pieces fall before, inside and after the block boundary in every combination.
  const std::string input =
      "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  const std::string expected = Hex("57edf4a22be3c955ac49da2e2107b67a");
  // Every pair with first <= second is tried, 81 * 82 / 2 = 3321 splits, empty pieces included.
  // ASSERT_EQ stops at the first bad split instead of reporting thousands.
  for (std::size_t first = 0; first <= input.size(); ++first) {
    for (std::size_t second = first; second <= input.size(); ++second) {
      Md5C md5;
      md5.Update(input.data(), first);
      md5.Update(input.data() + first, second - first);
      md5.Update(input.data() + second, input.size() - second);
      md5.Final();
      ASSERT_EQ(HexOf(md5), expected) << "split at " << first << " and " << second;
    }
  }
}

TEST(Md5Test, GivesTheSameDigestFedByteByByte) {
  // This is the same 1000-byte input as the padding test, so one-byte Updates must reproduce that
  // digest.
  const std::string input = Pattern(1000);
  Md5C md5;
  for (char byte : input) md5.Update(&byte, 1);
  md5.Final();
  EXPECT_EQ(HexOf(md5), Hex("10046f077f2082ac19676b8079f1cb1a"));
}

TEST(Md5Test, IgnoresEmptyAndNullInput) {
  Md5C md5;
  md5.Update("ab", 0);
  // A null pointer with a non-zero length must be skipped like an empty piece, leaving the digest
  // of "abc" alone.
  md5.Update(nullptr, 5);
  md5.Update("abc", 3);
  md5.Update("", 0);
  md5.Final();
  EXPECT_EQ(HexOf(md5), Hex("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(Md5Test, InitStartsAFreshComputation) {
  Md5C md5;
  // With 70 bytes, one full block is compressed and 6 bytes stay buffered, so Init must clear the
  // buffer and count as well as the state.
  md5.Update("something else entirely, longer than one block of sixty-four bytes....", 70);
  md5.Final();
  md5.Init();
  md5.Update("abc", 3);
  md5.Final();
  EXPECT_EQ(HexOf(md5), Hex("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(Md5Test, DigestBytesAreTheStateWordsLittleEndian) {
  Md5C md5;
  md5.Final();
  std::uint8_t digest[Md5C::kDigestSize];
  // GetDigest must give the state words with each word's low byte first, the same bytes that ToHex
  // prints.
  md5.GetDigest(digest);
  const std::vector<std::uint8_t> expected = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                              0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  EXPECT_EQ(std::vector<std::uint8_t>(digest, digest + sizeof digest), expected);

  // Before any transformation the state is RFC 1321's initial A, B, C, D.
  Md5C fresh;
  // ToHex reads the state directly, so before Final it shows the starting words.
  EXPECT_EQ(HexOf(fresh), Hex("0123456789abcdeffedcba9876543210"));
}

TEST(Md5Test, TransformCompressesOneBlockIntoTheState) {
  // "abc" padded by hand: the end marker, zeros, and the length of 24 bits little-endian.
  std::uint8_t block[Md5C::kBlockSize] = {'a', 'b', 'c', 0x80};
  // Byte 56 starts the little-endian bit count: 3 bytes * 8 = 24.
  block[56] = 24;
  Md5C md5;
  // Transform alone, without Update or Final, must leave the finished digest of "abc" in the
  // state.
  md5.Transform(block);
  EXPECT_EQ(HexOf(md5), Hex("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(Md5Test, CopyForksTheComputation) {
  Md5C md5;
  md5.Update("ab", 2);
  // The copy carries the buffered "ab" and its count, so the fork finishes as the digest of "ab"
  // while the original goes on to "abc".
  Md5C fork = md5;
  md5.Update("c", 1);
  md5.Final();
  fork.Final();
  EXPECT_EQ(HexOf(md5), Hex("900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_EQ(HexOf(fork), Hex("187ef4436122d1cc2f40dc2b92f0eba0"));
}

}  // namespace
