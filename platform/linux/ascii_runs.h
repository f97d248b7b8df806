// Runs of ASCII text in the conversion loops of the text area, found and copied eight bytes at a
// time. Words are read with memcpy (the data may be unaligned) and taken apart as little-endian:
// the first byte in memory is the lowest byte of the word.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the word tricks read memory order");

namespace plat::text_internal {

inline std::uint64_t LoadWord(const void* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The count of bytes below 0x80 at the start of the n bytes at p.
inline std::size_t AsciiPrefix(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t high = LoadWord(p + i) & kHighBits;
    if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(high) / 8);
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// The count of units below 0x80 at the start of the n units at p.
inline std::size_t AsciiUnitPrefix(const char16_t* p, std::size_t n) {
  constexpr std::uint64_t kNonAsciiBits = 0xFF80FF80FF80FF80u;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    if ((LoadWord(p + i) & kNonAsciiBits) != 0) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Writes the bytes below 0x80 at the start of the n bytes at p as units to out, which has room
// for n; returns their count.
inline std::size_t WidenAscii(const unsigned char* p, std::size_t n, char16_t* out) {
  constexpr std::uint32_t kHighBits = 0x80808080u;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint32_t bytes;
    std::memcpy(&bytes, p + i, sizeof bytes);
    if ((bytes & kHighBits) != 0) break;
    // Four bytes spread into the low bytes of four units.
    std::uint64_t units = (bytes | std::uint64_t{bytes} << 16) & 0x0000FFFF0000FFFFu;
    units = (units | units << 8) & 0x00FF00FF00FF00FFu;
    std::memcpy(out + i, &units, sizeof units);
  }
  for (; i < n && p[i] < 0x80; ++i) out[i] = p[i];
  return i;
}

// Writes the units below 0x80 at the start of the n units at p as bytes to out, which has room
// for n; returns their count.
inline std::size_t NarrowAscii(const char16_t* p, std::size_t n, char* out) {
  constexpr std::uint64_t kNonAsciiBits = 0xFF80FF80FF80FF80u;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint64_t word = LoadWord(p + i);
    if ((word & kNonAsciiBits) != 0) break;
    // The four values sit in bytes 0, 2, 4 and 6: fold them into bytes 0 to 3.
    word = (word | word >> 8) & 0x0000FFFF0000FFFFu;
    const auto bytes = static_cast<std::uint32_t>(word | word >> 16);
    std::memcpy(out + i, &bytes, sizeof bytes);
  }
  for (; i < n && p[i] < 0x80; ++i) out[i] = static_cast<char>(p[i]);
  return i;
}

}  // namespace plat::text_internal
