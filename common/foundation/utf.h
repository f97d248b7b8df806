// UTF-8 and UTF-16 sequence rules used wherever the system walks text by characters, and the
// Unicode lower-case and decimal-digit tables.
//
// The per-character operations are defined inline below: every conversion loop calls them once
// per character.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

inline constexpr std::uint32_t kReplacementChar = 0xFFFD;

// Count of leading one bits of a UTF-8 lead byte (0 to 8).
inline int UTF8SequenceLength(std::uint8_t lead);
// That count when it is 2 to 6, else 1.
inline int UTF8SequenceLengthOrOne(std::uint8_t byte);
// Bytes of the classic (up to six-byte) UTF-8 form of a value; 0 above 0x7FFFFFFF.
inline int UTF8EncodedLength(std::uint32_t code_point);

// The code point at the cursor; the cursor advances past it. The caller has checked that
// UTF8SequenceLengthOrOne bytes are present. A malformed sequence gives U+FFFD: a stray
// continuation byte or FE/FF (advance 1); a lead byte not followed by enough continuation bytes
// (advance past the lead and the continuation bytes that follow, at most the announced length);
// and, read whole, an overlong form, a surrogate code point or a value above U+10FFFF (advance
// over the whole sequence).
inline std::uint32_t UTF8DecodeNext(const std::uint8_t*& cursor);
// UTF8DecodeNext that also tells (*beyond_unicode) whether the sequence was a whole one for a
// value above U+10FFFF: a character no Unicode encoding can hold, which encoders report as lost.
inline std::uint32_t UTF8DecodeNextChecked(const std::uint8_t*& cursor, bool* beyond_unicode);
// Writes UTF8EncodedLength bytes and advances; nothing for length 0.
inline void UTF8EncodeNext(std::uint8_t*& cursor, std::uint32_t code_point);
// Rewrites the last bytes of an input, whose last sequence may be cut short, as well-formed UTF-8:
// sequences decode as UTF8DecodeNext reads them, and a sequence cut short by the end becomes one
// U+FFFD. The output holds at least 3 x length bytes. *characters (when not null): characters
// written. Returns the bytes written.
std::uint32_t UTF8RepairTail(const std::uint8_t* text, std::uint32_t length, std::uint8_t* output,
                             std::int32_t* characters);

// UTF-16. Units are read and written in machine order, swapped when `swap` is set (big-endian
// data on this little-endian machine). Byte cursors may be unaligned.
inline int UTF16SequenceLength(std::uint16_t unit, bool swap);  // 2 for D800-DBFF, else 1
inline int UTF16UnitsFor(std::uint32_t code_point);             // 2 for 10000-10FFFF, else 1
// The code point at the cursor (a byte cursor steps two bytes per unit); unpaired surrogates
// give U+FFFD, advancing one unit.
inline std::uint32_t UTF16DecodeNext(const std::uint8_t*& cursor, bool swap);
inline std::uint32_t UTF16DecodeNext(const char16_t*& cursor, bool swap);
// One unit up to FFFF (surrogate code points included), a pair for 10000-10FFFF, FFFD above.
inline void UTF16EncodeNext(std::uint8_t*& cursor, std::uint32_t code_point, bool swap);
inline void UTF16EncodeNext(char16_t*& cursor, std::uint32_t code_point, bool swap);

// UTF-8 length of the complete characters of machine-order UTF-16 text (units may be unaligned);
// stops before a high surrogate that is the last unit. *bytes_used: input bytes consumed (even).
std::uint32_t UTF16ToUTF8Length(const void* text, std::uint32_t units, std::uint32_t* bytes_used);
// Converts as above into output, stopping also before a character that does not fit in the
// capacity; *characters: characters written. Returns the bytes written.
std::uint32_t UTF16ToUTF8(const void* text, std::uint32_t units, std::uint8_t* output,
                          std::uint32_t capacity, std::int32_t* characters,
                          std::uint32_t* bytes_used);
// A new machine-order UTF-16 buffer of (length + 1) units, NUL-terminated after the units
// written, from the complete UTF-8 sequences of the text. Code points of 0x110000 or more become
// U+FFFD and set *lossy. *units: units written; *bytes_used: input bytes consumed.
std::unique_ptr<char16_t[]> UTF8ToUTF16(const std::uint8_t* text, std::uint32_t length,
                                        std::uint32_t* units, bool* lossy,
                                        std::uint32_t* bytes_used);

// True below 0x110000.
inline bool IsUnicodeCodePoint(std::uint32_t value);
// Simple lower-case mapping (Basic Multilingual Plane); other code points unchanged.
std::uint32_t UnicodeToLower(std::uint32_t code_point);
// Decimal digit value 0-9, or -1.
int UnicodeDigitValue(std::uint32_t code_point);

// Inline definitions of the per-character operations.

namespace utf_detail {

inline constexpr std::uint32_t kMaxUnicode = 0x10FFFF;
// The smallest value that needs n bytes; anything below it in an n-byte form is overlong.
inline constexpr std::uint32_t kShortestValue[7] = {0,       0,        0x80,     0x800,
                                                    0x10000, 0x200000, 0x4000000};

inline bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }
inline bool IsSurrogate(std::uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }
inline bool IsHighSurrogate(std::uint32_t value) { return value >= 0xD800 && value <= 0xDBFF; }
inline bool IsLowSurrogate(std::uint32_t value) { return value >= 0xDC00 && value <= 0xDFFF; }

inline std::uint16_t Swap16(std::uint16_t unit) {
  return static_cast<std::uint16_t>((unit >> 8) | (unit << 8));
}

// Units are stored in machine order (little-endian); `swap` reads and writes the other order.
inline std::uint16_t ReadUnit(const std::uint8_t* p, bool swap) {
  std::uint16_t unit;
  std::memcpy(&unit, p, sizeof unit);
  return swap ? Swap16(unit) : unit;
}

inline void WriteUnit(std::uint8_t* p, std::uint16_t unit, bool swap) {
  if (swap) unit = Swap16(unit);
  std::memcpy(p, &unit, sizeof unit);
}

// The value of a sequence of n (2 to 6) bytes whose continuation bytes are all present, before
// any check of the value.
inline std::uint32_t RawValue(const std::uint8_t* p, int n) {
  std::uint32_t value = p[0] & (0x7Fu >> n);
  for (int i = 1; i < n; ++i) value = (value << 6) | (p[i] & 0x3F);
  return value;
}

}  // namespace utf_detail

inline int UTF8SequenceLength(std::uint8_t lead) { return std::countl_one(lead); }

inline int UTF8SequenceLengthOrOne(std::uint8_t byte) {
  const int n = UTF8SequenceLength(byte);
  return n >= 2 && n <= 6 ? n : 1;
}

inline int UTF8EncodedLength(std::uint32_t code_point) {
  if (code_point <= 0x7F) return 1;
  if (code_point <= 0x7FF) return 2;
  if (code_point <= 0xFFFF) return 3;
  if (code_point <= 0x1FFFFF) return 4;
  if (code_point <= 0x3FFFFFF) return 5;
  if (code_point <= 0x7FFFFFFF) return 6;
  return 0;
}

inline std::uint32_t UTF8DecodeNext(const std::uint8_t*& cursor) {
  using namespace utf_detail;
  const std::uint8_t lead = *cursor;
  if (lead < 0x80) {
    ++cursor;
    return lead;
  }
  const int n = UTF8SequenceLength(lead);
  if (n == 1 || n > 6) {
    ++cursor;
    return kReplacementChar;
  }
  for (int i = 1; i < n; ++i) {
    if (!IsContinuation(cursor[i])) {
      cursor += i;  // past the lead and the continuation bytes before the break
      return kReplacementChar;
    }
  }
  const std::uint32_t value = RawValue(cursor, n);
  cursor += n;
  if (value < kShortestValue[n] || IsSurrogate(value) || value > kMaxUnicode) {
    return kReplacementChar;
  }
  return value;
}

inline std::uint32_t UTF8DecodeNextChecked(const std::uint8_t*& cursor, bool* beyond_unicode) {
  const std::uint8_t* const start = cursor;
  const std::uint32_t code_point = UTF8DecodeNext(cursor);
  if (beyond_unicode) {
    // A whole sequence (not a break in one) whose value lies above U+10FFFF.
    const int n = UTF8SequenceLength(*start);
    *beyond_unicode = code_point == kReplacementChar && n >= 4 && n <= 6 && cursor - start == n &&
                      utf_detail::RawValue(start, n) > utf_detail::kMaxUnicode;
  }
  return code_point;
}

inline void UTF8EncodeNext(std::uint8_t*& cursor, std::uint32_t code_point) {
  if (code_point <= 0x7F) {
    *cursor++ = static_cast<std::uint8_t>(code_point);
    return;
  }
  const int n = UTF8EncodedLength(code_point);
  if (n == 0) return;
  // Lead byte: n one bits, a zero, then the top bits of the value.
  for (int i = n - 1; i > 0; --i) {
    cursor[i] = static_cast<std::uint8_t>(0x80 | (code_point & 0x3F));
    code_point >>= 6;
  }
  cursor[0] = static_cast<std::uint8_t>((0xFF00u >> n) | code_point);
  cursor += n;
}

inline int UTF16SequenceLength(std::uint16_t unit, bool swap) {
  if (swap) unit = utf_detail::Swap16(unit);
  return utf_detail::IsHighSurrogate(unit) ? 2 : 1;
}

inline int UTF16UnitsFor(std::uint32_t code_point) {
  return code_point >= 0x10000 && code_point <= utf_detail::kMaxUnicode ? 2 : 1;
}

inline std::uint32_t UTF16DecodeNext(const std::uint8_t*& cursor, bool swap) {
  using namespace utf_detail;
  const std::uint16_t unit = ReadUnit(cursor, swap);
  cursor += 2;
  if (!IsSurrogate(unit)) return unit;
  if (IsHighSurrogate(unit)) {
    const std::uint16_t low = ReadUnit(cursor, swap);
    if (IsLowSurrogate(low)) {
      cursor += 2;
      return 0x10000 + ((unit - 0xD800u) << 10) + (low - 0xDC00u);
    }
  }
  return kReplacementChar;
}

inline std::uint32_t UTF16DecodeNext(const char16_t*& cursor, bool swap) {
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(cursor);
  const std::uint32_t code_point = UTF16DecodeNext(bytes, swap);
  cursor = reinterpret_cast<const char16_t*>(bytes);
  return code_point;
}

inline void UTF16EncodeNext(std::uint8_t*& cursor, std::uint32_t code_point, bool swap) {
  using namespace utf_detail;
  if (code_point > kMaxUnicode) code_point = kReplacementChar;
  if (code_point <= 0xFFFF) {
    WriteUnit(cursor, static_cast<std::uint16_t>(code_point), swap);
    cursor += 2;
    return;
  }
  const std::uint32_t offset = code_point - 0x10000;
  WriteUnit(cursor, static_cast<std::uint16_t>(0xD800 + (offset >> 10)), swap);
  WriteUnit(cursor + 2, static_cast<std::uint16_t>(0xDC00 + (offset & 0x3FF)), swap);
  cursor += 4;
}

inline void UTF16EncodeNext(char16_t*& cursor, std::uint32_t code_point, bool swap) {
  std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(cursor);
  UTF16EncodeNext(bytes, code_point, swap);
  cursor = reinterpret_cast<char16_t*>(bytes);
}

inline bool IsUnicodeCodePoint(std::uint32_t value) { return value < 0x110000; }
