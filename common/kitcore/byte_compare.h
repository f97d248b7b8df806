// The order of texts by their bytes: the first differing byte decides (this byte minus the
// other, so unsigned byte order, which for UTF-8 is code point order), else the longer text is
// larger. Differences are looked for a word or a block of bytes at a time: a difference of two
// differing bytes is never 0, so 0 stands for "equal".
//
// CompareBytes is inline for texts of 32 to 64 bytes (most paths): a call to memcmp, and the
// stack frame it needs, would cost more than the comparison.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace byte_compare {

inline std::int32_t ByteDifference(const std::uint8_t* a, const std::uint8_t* b,
                                   std::uint32_t offset) {
  return std::int32_t{a[offset]} - std::int32_t{b[offset]};
}

// Bit i set where the i-th bytes of the 16 at a and at b are equal.
[[gnu::always_inline]] inline std::uint64_t EqualBytes(const std::uint8_t* a,
                                                       const std::uint8_t* b) {
#if defined(__SSE2__)
  const __m128i equal = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(equal));
#else
  std::uint64_t bits = 0;
  for (std::uint32_t i = 0; i < 16; ++i) bits |= std::uint64_t{a[i] == b[i]} << i;
  return bits;
#endif
}

// Bit i set where the i-th bytes of the 32 at a and at b are equal.
[[gnu::always_inline]] inline std::uint64_t EqualBytes32(const std::uint8_t* a,
                                                         const std::uint8_t* b) {
  return EqualBytes(a, b) | EqualBytes(a + 16, b + 16) << 16;
}

// The offset of the first differing byte of `size` bytes (32 to 64), or `size` or more when none
// differs: the first and the last 32 bytes are compared, and as a byte that both cover is equal
// or not in both, their masks combine to one bit per byte.
[[gnu::always_inline]] inline std::uint32_t FirstDifferingByte(const std::uint8_t* a,
                                                               const std::uint8_t* b,
                                                               std::uint32_t size) {
  const std::uint32_t tail = size - 32;
  const std::uint64_t equal = EqualBytes32(a, b) | EqualBytes32(a + tail, b + tail) << tail;
  return static_cast<std::uint32_t>(std::countr_zero(~equal));
}

// The order of two lengths, as an int32.
inline std::int32_t LengthOrder(std::uint32_t a_size, std::uint32_t b_size) {
  const std::int64_t difference = std::int64_t{a_size} - b_size;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(difference, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
}

// CompareBytes of texts whose shorter one is below 32 or above 64 bytes.
[[gnu::noinline]] std::int32_t CompareOtherBytes(const std::uint8_t* a, std::uint32_t a_size,
                                                 const std::uint8_t* b, std::uint32_t b_size);

// Below 0 when the a_size bytes at a come before the b_size bytes at b, 0 when they are equal,
// above 0 when they come after.
[[gnu::always_inline]] inline std::int32_t CompareBytes(const std::uint8_t* a, std::uint32_t a_size,
                                                        const std::uint8_t* b,
                                                        std::uint32_t b_size) {
  const std::uint32_t shorter = std::min(a_size, b_size);
  if (shorter < 32 || shorter > 64) return CompareOtherBytes(a, a_size, b, b_size);
  const std::uint32_t first = FirstDifferingByte(a, b, shorter);
  if (first < shorter) return ByteDifference(a, b, first);
  return LengthOrder(a_size, b_size);
}

}  // namespace byte_compare
