// Inline pieces of the bulk conversion loops: runs of ASCII text found and copied eight bytes at a
// time, and the decoding of a UTF-8 sequence with the common well-formed forms tried first.
//
// Words are read and written with memcpy (the data may be unaligned) and taken apart as
// little-endian: the first byte in memory is the lowest byte of the word.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/foundation/utf.h"

static_assert(std::endian::native == std::endian::little, "the word tricks read memory order");

namespace utf_walk {

inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;
// Four UTF-16 units below 0x80: in machine order only the 0x7F bits of the low bytes may be set;
// swapped, only those of the high bytes.
inline constexpr std::uint64_t kNonAsciiUnitBits = 0xFF80FF80FF80FF80u;
inline constexpr std::uint64_t kNonAsciiSwappedUnitBits = 0x80FF80FF80FF80FFu;

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline void Store64(std::uint8_t* p, std::uint64_t word) { std::memcpy(p, &word, sizeof word); }

inline void Store32(std::uint8_t* p, std::uint32_t word) { std::memcpy(p, &word, sizeof word); }

// The count of bytes below 0x80 at the start of a word that has a byte of 0x80 or more.
inline std::size_t AsciiBytesBefore(std::uint64_t high_bits) {
  return static_cast<std::size_t>(std::countr_zero(high_bits) / 8);
}

// The count of bytes below 0x80 at the start of the n bytes at p.
inline std::size_t AsciiPrefix(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t high = Load64(p + i) & kHighBits;
    if (high != 0) return i + AsciiBytesBefore(high);
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// The count of bytes of 0x80 or more among the n bytes at p.
inline std::size_t CountHighBytes(const std::uint8_t* p, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    count += static_cast<std::size_t>(std::popcount(Load64(p + i) & kHighBits));
  for (; i < n; ++i) count += p[i] >> 7;
  return count;
}

// Copies the bytes below 0x80 at the start of the n bytes at p to out; returns their count.
inline std::size_t CopyAscii(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t word = Load64(p + i);
    if (const std::uint64_t high = word & kHighBits; high != 0) {
      const std::size_t run = AsciiBytesBefore(high);
      std::memcpy(out + i, p + i, run);
      return i + run;
    }
    Store64(out + i, word);
  }
  for (; i < n && p[i] < 0x80; ++i) out[i] = p[i];
  return i;
}

// Four bytes below 0x80 (the low half of the word) as four UTF-16 units.
inline std::uint64_t WidenFour(std::uint64_t bytes, bool swap) {
  std::uint64_t units = (bytes | bytes << 16) & 0x0000FFFF0000FFFFu;
  units = (units | units << 8) & 0x00FF00FF00FF00FFu;
  return swap ? units << 8 : units;
}

// Writes the bytes below 0x80 at the start of the n bytes at p as UTF-16 units (swapped when
// asked) to out, which has room for n units; returns their count.
inline std::size_t WidenAscii(const std::uint8_t* p, std::size_t n, std::uint8_t* out, bool swap) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t word = Load64(p + i);
    if (const std::uint64_t high = word & kHighBits; high != 0) {
      const std::size_t run = AsciiBytesBefore(high);
      for (std::size_t k = 0; k < run; ++k)
        utf_detail::WriteUnit(out + 2 * (i + k), p[i + k], swap);
      return i + run;
    }
    Store64(out + 2 * i, WidenFour(word & 0xFFFFFFFFu, swap));
    Store64(out + 2 * i + 8, WidenFour(word >> 32, swap));
  }
  for (; i < n && p[i] < 0x80; ++i) utf_detail::WriteUnit(out + 2 * i, p[i], swap);
  return i;
}

// The count of UTF-16 units below 0x80 at the start of the n units at p.
inline std::size_t AsciiUnitPrefix(const std::uint8_t* p, std::size_t n, bool swap) {
  const std::uint64_t mask = swap ? kNonAsciiSwappedUnitBits : kNonAsciiUnitBits;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    if ((Load64(p + 2 * i) & mask) != 0) break;
  }
  while (i < n && utf_detail::ReadUnit(p + 2 * i, swap) < 0x80) ++i;
  return i;
}

// Writes the UTF-16 units below 0x80 at the start of the n units at p as bytes to out, which
// has room for n bytes; returns their count.
inline std::size_t NarrowAscii(const std::uint8_t* p, std::size_t n, std::uint8_t* out, bool swap) {
  const std::uint64_t mask = swap ? kNonAsciiSwappedUnitBits : kNonAsciiUnitBits;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint64_t word = Load64(p + 2 * i);
    if ((word & mask) != 0) break;
    if (swap) word >>= 8;
    // The four values sit in bytes 0, 2, 4 and 6: fold them into bytes 0 to 3.
    word = (word | word >> 8) & 0x0000FFFF0000FFFFu;
    Store32(out + i, static_cast<std::uint32_t>(word | word >> 16));
  }
  for (std::uint16_t unit; i < n && (unit = utf_detail::ReadUnit(p + 2 * i, swap)) < 0x80; ++i) {
    out[i] = static_cast<std::uint8_t>(unit);
  }
  return i;
}

// UTF8DecodeNextChecked, out of line: the path of the rare sequences.
std::uint32_t DecodeOtherSequence(const std::uint8_t*& cursor, bool* beyond_unicode);

// UTF8DecodeNextChecked for a lead byte of 0x80 or more (the caller has checked that
// UTF8SequenceLengthOrOne bytes are present). Well-formed two- and three-byte sequences are
// decoded here; everything else, rare in real text, takes the general path.
inline std::uint32_t DecodeNonAscii(const std::uint8_t*& cursor, bool* beyond_unicode) {
  using utf_detail::IsContinuation;
  const std::uint8_t lead = cursor[0];
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (IsContinuation(cursor[1])) {
      if (beyond_unicode) *beyond_unicode = false;
      const std::uint32_t value = (lead & 0x1Fu) << 6 | (cursor[1] & 0x3Fu);
      cursor += 2;
      return value;
    }
  } else if ((lead & 0xF0) == 0xE0 && IsContinuation(cursor[1]) && IsContinuation(cursor[2])) {
    const std::uint32_t value =
        (lead & 0x0Fu) << 12 | (cursor[1] & 0x3Fu) << 6 | (cursor[2] & 0x3Fu);
    if (value >= 0x800 && !utf_detail::IsSurrogate(value)) {
      if (beyond_unicode) *beyond_unicode = false;
      cursor += 3;
      return value;
    }
  }
  return DecodeOtherSequence(cursor, beyond_unicode);
}

// A well-formed two- or three-byte sequence at the cursor, which then moves past it; 0 (and the
// cursor stays) for anything else, including a sequence that the end cuts short.
inline std::uint32_t DecodeOneUnit(const std::uint8_t*& cursor, const std::uint8_t* end) {
  using utf_detail::IsContinuation;
  const std::uint8_t lead = cursor[0];
  const std::ptrdiff_t available = end - cursor;
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (available < 2 || !IsContinuation(cursor[1])) return 0;
    cursor += 2;
    return (lead & 0x1Fu) << 6 | (cursor[-1] & 0x3Fu);
  }
  if ((lead & 0xF0) != 0xE0 || available < 3 || !IsContinuation(cursor[1]) ||
      !IsContinuation(cursor[2])) {
    return 0;
  }
  const std::uint32_t value = (lead & 0x0Fu) << 12 | (cursor[1] & 0x3Fu) << 6 | (cursor[2] & 0x3Fu);
  if (value < 0x800 || utf_detail::IsSurrogate(value)) return 0;
  cursor += 3;
  return value;
}

// Writes a code point below 0x110000 (as decoders give) as UTF-8 of `size` bytes, 2 to 4.
inline void EncodeMultiByte(std::uint8_t* out, std::uint32_t code_point, std::uint32_t size) {
  switch (size) {
    case 2:
      out[0] = static_cast<std::uint8_t>(0xC0 | code_point >> 6);
      out[1] = static_cast<std::uint8_t>(0x80 | (code_point & 0x3F));
      break;
    case 3:
      out[0] = static_cast<std::uint8_t>(0xE0 | code_point >> 12);
      out[1] = static_cast<std::uint8_t>(0x80 | (code_point >> 6 & 0x3F));
      out[2] = static_cast<std::uint8_t>(0x80 | (code_point & 0x3F));
      break;
    default:
      out[0] = static_cast<std::uint8_t>(0xF0 | code_point >> 18);
      out[1] = static_cast<std::uint8_t>(0x80 | (code_point >> 12 & 0x3F));
      out[2] = static_cast<std::uint8_t>(0x80 | (code_point >> 6 & 0x3F));
      out[3] = static_cast<std::uint8_t>(0x80 | (code_point & 0x3F));
      break;
  }
}

}  // namespace utf_walk
