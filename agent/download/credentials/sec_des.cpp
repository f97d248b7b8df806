// The Data Encryption Standard (FIPS 46-3), with the standard's tables as they stand.
#include <cstdint>
#include <mutex>

#include "agent/download/credentials/sec_ciphers.h"
#include "agent/download/credentials/sec_reports.h"

namespace {

// The standard's tables hold 1-based bit positions counted from the most significant bit, which is
// how Permute reads them.
constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
constexpr std::uint8_t kFinalPermutation[64] = {
    40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
    62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
    51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};
// Repeats edge bits of each 4-bit group so the 32-bit half becomes 48 bits, matching a subkey.
constexpr std::uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr std::uint8_t kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                           26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                           3,  9, 19, 13, 30, 6,  22, 11, 4,  25};
// Picks 56 of the 64 key bits and skips positions 8, 16 and so on up to 64, the lowest bit of each
// byte. This is why parity bits never change the result.
constexpr std::uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Picks 48 of the 56 rotated C and D bits for each round's subkey.
constexpr std::uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left rotations per round for both 28-bit key halves. They add up to 28, so C and D end where
// they started.
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Eight S-boxes, each 4 rows of 16 entries stored row by row; Feistel indexes them as row * 16 +
// column.
constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit n (1-based, from the most significant) of a value of the width.
std::uint64_t Permute(std::uint64_t value, int width, const std::uint8_t* table, int count) {
  // Output bits are appended most significant first. With width 64 and a table entry 58, the bit
  // taken is value >> 6.
  std::uint64_t out = 0;
  for (int i = 0; i < count; ++i) {
    out = (out << 1) | ((value >> (width - table[i])) & 1U);
  }
  return out;
}

// The process-wide key schedule: per round the 48-bit subkey as two 24-bit words, in the order
// of the direction set up. Guarded by g_desLock for the whole of a run.
std::uint32_t g_desSchedule[32];
std::mutex g_desLock;

// Builds all 16 subkeys from the key. For decryption it stores them in reverse slot order, so
// TransformBlock always walks slots 0 to 15 and the same round loop decrypts.
void SetSchedule(const std::uint8_t key[8], bool encrypt) {
  std::uint64_t key_bits = 0;
  // Packs the key bytes big-endian into one 64-bit value, first byte highest.
  for (int i = 0; i < 8; ++i) key_bits = (key_bits << 8) | key[i];
  const std::uint64_t cd = Permute(key_bits, 64, kPermutedChoice1, 56);
  // The 56 selected bits split into C, the upper 28, and D, the lower 28.
  std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFF;
  std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // Rotates a 28-bit value left by one; the mask drops the bit that moved past bit 27.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const std::uint64_t subkey =
        Permute((static_cast<std::uint64_t>(c) << 28) | d, 56, kPermutedChoice2, 48);
    // When decrypting, round 0's subkey goes to slot 15 and round 15's to slot 0.
    const int slot = encrypt ? round : 15 - round;
    // Each 48-bit subkey is kept as its upper and lower 24 bits in two 32-bit words; Feistel
    // rejoins them.
    g_desSchedule[2 * slot] = static_cast<std::uint32_t>(subkey >> 24) & 0xFFFFFF;
    g_desSchedule[2 * slot + 1] = static_cast<std::uint32_t>(subkey) & 0xFFFFFF;
  }
}

// Expands the right half to 48 bits and XORs in the subkey for the round's slot. Each 6-bit group
// then goes through its S-box to give 4 bits, and the 32-bit result is permuted.
std::uint32_t Feistel(std::uint32_t right, int round) {
  const std::uint64_t expanded = Permute(right, 32, kExpansion, 48);
  const std::uint64_t subkey =
      (static_cast<std::uint64_t>(g_desSchedule[2 * round]) << 24) | g_desSchedule[2 * round + 1];
  const std::uint64_t mixed = expanded ^ subkey;
  std::uint32_t substituted = 0;
  for (int box = 0; box < 8; ++box) {
    // Group 0 is the top 6 of the 48 bits (shift 42); group 7 is the lowest (shift 0).
    const auto six = static_cast<std::uint32_t>(mixed >> (42 - 6 * box)) & 0x3F;
    // The row comes from the two outer bits and the column from the middle four. Example: six =
    // 0b100101 gives row 3 and column 2.
    const std::uint32_t row = ((six & 0x20) >> 4) | (six & 1);
    const std::uint32_t column = (six >> 1) & 0xF;
    substituted = (substituted << 4) | kSBoxes[box][row * 16 + column];
  }
  return static_cast<std::uint32_t>(Permute(substituted, 32, kPermutation, 32));
}

// One block in place with the schedule as set up; words big-endian.
void TransformBlock(std::uint8_t* block) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | block[i];
  const std::uint64_t permuted = Permute(bits, 64, kInitialPermutation, 64);
  auto left = static_cast<std::uint32_t>(permuted >> 32);
  auto right = static_cast<std::uint32_t>(permuted);
  // Sixteen rounds; after each one the halves trade places.
  for (int round = 0; round < 16; ++round) {
    const std::uint32_t next = left ^ Feistel(right, round);
    left = right;
    right = next;
  }
  // Joins the halves as right then left, undoing the last round's swap before the final
  // permutation.
  const std::uint64_t joined = (static_cast<std::uint64_t>(right) << 32) | left;
  const std::uint64_t out = Permute(joined, 64, kFinalPermutation, 64);
  // Writes the result back big-endian: i = 7 puts the top byte into block[0].
  for (int i = 7; i >= 0; --i) block[7 - i] = static_cast<std::uint8_t>(out >> (8 * i));
}

// Under the lock: the schedule from the key, every whole block of the area, then the schedule
// from zeros, so that the subkeys do not stay in memory.
void RunDes(const std::uint8_t key[8], bool encrypt, std::uint8_t* area, std::int32_t length) {
  static const std::uint8_t kZeroKey[8] = {};
  // The schedule is shared, so the lock covers the setup, every block and the reset. Another
  // thread cannot change the subkeys during a run.
  const std::lock_guard<std::mutex> lock(g_desLock);
  SetSchedule(key, encrypt);
  // Only whole blocks are transformed; a tail shorter than 8 bytes is left as it is.
  for (std::int32_t at = 0; at + 8 <= length; at += 8) TransformBlock(area + at);
  SetSchedule(kZeroKey, encrypt);
}

}  // namespace

// One block with the caller's key, under the same lock and schedule reset as the ciphers.
void sec_DesBlock(const std::uint8_t key[8], bool encrypt, std::uint8_t block[8]) {
  RunDes(key, encrypt, block, 8);
}

sec_DesC::sec_DesC(sec_KeyGeneratorC* generator) : sec_EncryptionAlgorithmC(generator) {
  sec_Trace(g_secAlgorithmTrace, "DES algorithm created");
}

sec_ByteBufferC sec_DesC::GenerateKey() {
  // Fetches material anew on each call; without a generator the result is none.
  return Generator() != nullptr ? Generator()->Generate() : sec_ByteBufferC();
}

sec_ByteBufferC sec_DesC::Encrypt(const sec_ByteBufferC& input) {
  if (input.IsNone()) return sec_ByteBufferC();
  const sec_ByteBufferC key = GenerateKey();
  // Only the first 8 key bytes are used; longer material is accepted.
  if (key.IsNone() || key.Length() < 8) return sec_ByteBufferC();
  // Rounds up to whole blocks: 9 bytes give 16, 8 stay 8, and 0 stays 0.
  const std::int32_t length = (input.Length() + 7) / 8 * 8;
  sec_ByteBufferC area(length);
  // Bytes of the area past the input stay as the new buffer holds them; the tests see them as zero
  // padding after decryption.
  for (std::int32_t i = 0; i < input.Length(); ++i) area.Data()[i] = input.Data()[i];
  RunDes(key.Data(), true, area.Data(), length);
  sec_TraceInt(g_secAlgorithmTrace, "DES encrypted %d bytes", static_cast<std::uint32_t>(length));
  return area;
}

sec_ByteBufferC sec_DesC::Decrypt(const sec_ByteBufferC& input) {
  // Only whole blocks are ciphertext: a shorter tail means the value was damaged.
  if (input.IsNone() || input.Length() % 8 != 0) return sec_ByteBufferC();
  const sec_ByteBufferC key = GenerateKey();
  if (key.IsNone() || key.Length() < 8) return sec_ByteBufferC();
  // DES works in place, so it decrypts a copy; the zero padding is not removed.
  sec_ByteBufferC area = sec_ByteBufferC::FromBytes(input.Data(), input.Length());
  RunDes(key.Data(), false, area.Data(), area.Length());
  sec_TraceInt(g_secAlgorithmTrace, "DES decrypted %d bytes",
               static_cast<std::uint32_t>(area.Length()));
  return area;
}
