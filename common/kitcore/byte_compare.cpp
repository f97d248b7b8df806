#include "common/kitcore/byte_compare.h"

#include <cstring>

namespace byte_compare {
namespace {

template <typename WordT>
WordT LoadWord(const std::uint8_t* bytes) {
  WordT word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The index of the first differing byte of two words read from memory, given their XOR.
template <typename WordT>
std::uint32_t FirstDifferentByte(WordT difference) {
  // The first byte in memory is the lowest one of a little-endian word, the highest otherwise.
  const int bit = std::endian::native == std::endian::little ? std::countr_zero(difference)
                                                             : std::countl_zero(difference);
  return static_cast<std::uint32_t>(bit) / 8;
}

// The difference at the first differing byte of the words at the offset; 0 when they are equal.
template <typename WordT>
std::int32_t WordDifference(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t offset) {
  const WordT difference = LoadWord<WordT>(a + offset) ^ LoadWord<WordT>(b + offset);
  if (difference == 0) return 0;
  return ByteDifference(a, b, offset + FirstDifferentByte(difference));
}

}  // namespace

std::int32_t CompareOtherBytes(const std::uint8_t* a, std::uint32_t a_size, const std::uint8_t* b,
                               std::uint32_t b_size) {
  const std::uint32_t shorter = std::min(a_size, b_size);
  std::int32_t difference = 0;
  if (shorter > 64) {  // 64 bytes at a time, the last run drawn back to end with the bytes
    for (std::uint32_t offset = 0; offset < shorter && difference == 0; offset += 64) {
      const std::uint32_t start = std::min(offset, shorter - 64);
      const std::uint32_t first = FirstDifferingByte(a + start, b + start, 64);
      if (first < 64) difference = ByteDifference(a, b, start + first);
    }
  } else if (shorter >= 16) {  // two blocks, the second one drawn back to end with the bytes
    const std::uint32_t tail = shorter - 16;
    const std::uint64_t equal = EqualBytes(a, b) | EqualBytes(a + tail, b + tail) << tail;
    const auto first = static_cast<std::uint32_t>(std::countr_zero(~equal));
    if (first < shorter) difference = ByteDifference(a, b, first);
  } else if (shorter >= 8) {  // two words, the second one drawn back to end with the bytes
    difference = WordDifference<std::uint64_t>(a, b, 0);
    if (difference == 0) difference = WordDifference<std::uint64_t>(a, b, shorter - 8);
  } else if (shorter >= 4) {
    difference = WordDifference<std::uint32_t>(a, b, 0);
    if (difference == 0) difference = WordDifference<std::uint32_t>(a, b, shorter - 4);
  } else {
    for (std::uint32_t i = 0; i < shorter && difference == 0; ++i) {
      difference = ByteDifference(a, b, i);
    }
  }
  return difference != 0 ? difference : LengthOrder(a_size, b_size);
}

}  // namespace byte_compare
