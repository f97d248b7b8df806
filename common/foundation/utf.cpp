#include "common/foundation/utf.h"

#include <bit>
#include <cstring>

#include "common/foundation/codec_chunks.h"

namespace {

constexpr std::uint32_t kMaxUnicode = 0x10FFFF;

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }
bool IsSurrogate(std::uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }
bool IsHighSurrogate(std::uint32_t value) { return value >= 0xD800 && value <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t value) { return value >= 0xDC00 && value <= 0xDFFF; }

// The smallest value that needs n bytes; anything below it in an n-byte form is overlong.
constexpr std::uint32_t kShortestValue[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

// Units are stored in machine order (little-endian); `swap` reads and writes the other order.
std::uint16_t ReadUnit(const std::uint8_t* p, bool swap) {
  std::uint16_t unit;
  std::memcpy(&unit, p, sizeof unit);
  return swap ? static_cast<std::uint16_t>((unit >> 8) | (unit << 8)) : unit;
}

void WriteUnit(std::uint8_t* p, std::uint16_t unit, bool swap) {
  if (swap) unit = static_cast<std::uint16_t>((unit >> 8) | (unit << 8));
  std::memcpy(p, &unit, sizeof unit);
}

}  // namespace

int UTF8SequenceLength(std::uint8_t lead) { return std::countl_one(lead); }

int UTF8SequenceLengthOrOne(std::uint8_t byte) {
  const int n = UTF8SequenceLength(byte);
  return n >= 2 && n <= 6 ? n : 1;
}

int UTF8EncodedLength(std::uint32_t code_point) {
  if (code_point <= 0x7F) return 1;
  if (code_point <= 0x7FF) return 2;
  if (code_point <= 0xFFFF) return 3;
  if (code_point <= 0x1FFFFF) return 4;
  if (code_point <= 0x3FFFFFF) return 5;
  if (code_point <= 0x7FFFFFFF) return 6;
  return 0;
}

std::uint32_t UTF8DecodeNext(const std::uint8_t*& cursor) {
  const std::uint8_t lead = *cursor;
  const int n = UTF8SequenceLength(lead);
  if (n == 0) {
    ++cursor;
    return lead;
  }
  if (n == 1 || n > 6) {
    ++cursor;
    return kReplacementChar;
  }
  std::uint32_t value = lead & (0x7Fu >> n);
  for (int i = 1; i < n; ++i) {
    if (!IsContinuation(cursor[i])) {
      cursor += i;  // past the lead and the continuation bytes before the break
      return kReplacementChar;
    }
    value = (value << 6) | (cursor[i] & 0x3F);
  }
  cursor += n;
  if (value < kShortestValue[n] || IsSurrogate(value) || value > kMaxUnicode) {
    return kReplacementChar;
  }
  return value;
}

void UTF8EncodeNext(std::uint8_t*& cursor, std::uint32_t code_point) {
  const int n = UTF8EncodedLength(code_point);
  if (n == 0) return;
  if (n == 1) {
    *cursor++ = static_cast<std::uint8_t>(code_point);
    return;
  }
  // Lead byte: n one bits, a zero, then the top bits of the value.
  for (int i = n - 1; i > 0; --i) {
    cursor[i] = static_cast<std::uint8_t>(0x80 | (code_point & 0x3F));
    code_point >>= 6;
  }
  cursor[0] = static_cast<std::uint8_t>((0xFF00u >> n) | code_point);
  cursor += n;
}

int UTF16SequenceLength(std::uint16_t unit, bool swap) {
  if (swap) unit = static_cast<std::uint16_t>((unit >> 8) | (unit << 8));
  return IsHighSurrogate(unit) ? 2 : 1;
}

int UTF16UnitsFor(std::uint32_t code_point) {
  return code_point >= 0x10000 && code_point <= kMaxUnicode ? 2 : 1;
}

std::uint32_t UTF16DecodeNext(const std::uint8_t*& cursor, bool swap) {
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

std::uint32_t UTF16DecodeNext(const char16_t*& cursor, bool swap) {
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(cursor);
  const std::uint32_t code_point = UTF16DecodeNext(bytes, swap);
  cursor = reinterpret_cast<const char16_t*>(bytes);
  return code_point;
}

void UTF16EncodeNext(std::uint8_t*& cursor, std::uint32_t code_point, bool swap) {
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

void UTF16EncodeNext(char16_t*& cursor, std::uint32_t code_point, bool swap) {
  std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(cursor);
  UTF16EncodeNext(bytes, code_point, swap);
  cursor = reinterpret_cast<char16_t*>(bytes);
}

std::uint32_t WalkUTF16ToUTF8(const std::uint8_t*& cursor, const std::uint8_t* end, bool swap,
                              std::uint8_t* output, std::uint32_t capacity,
                              std::int32_t* characters) {
  std::uint32_t written = 0;
  std::int32_t count = 0;
  while (cursor < end) {
    if (end - cursor == 2 && UTF16SequenceLength(ReadUnit(cursor, false), swap) == 2) break;
    const std::uint8_t* next = cursor;
    const std::uint32_t code_point = UTF16DecodeNext(next, swap);
    const std::uint32_t size = static_cast<std::uint32_t>(UTF8EncodedLength(code_point));
    if (output) {
      if (size > capacity - written) break;
      std::uint8_t* out = output + written;
      UTF8EncodeNext(out, code_point);
    }
    written += size;
    ++count;
    cursor = next;
  }
  *characters = count;
  return written;
}

namespace {

// Walks machine-order UTF-16 units. output null: count only.
std::uint32_t WalkUTF16(const void* text, std::uint32_t units, std::uint8_t* output,
                        std::uint32_t capacity, std::int32_t* characters,
                        std::uint32_t* bytes_used) {
  const std::uint8_t* const start = static_cast<const std::uint8_t*>(text);
  const std::uint8_t* cursor = start;
  std::int32_t count = 0;
  const std::uint32_t written = WalkUTF16ToUTF8(cursor, start + 2 * static_cast<std::size_t>(units),
                                                false, output, capacity, &count);
  if (characters) *characters = count;
  if (bytes_used) *bytes_used = static_cast<std::uint32_t>(cursor - start);
  return written;
}

}  // namespace

std::uint32_t UTF16ToUTF8Length(const void* text, std::uint32_t units, std::uint32_t* bytes_used) {
  return WalkUTF16(text, units, nullptr, 0, nullptr, bytes_used);
}

std::uint32_t UTF16ToUTF8(const void* text, std::uint32_t units, std::uint8_t* output,
                          std::uint32_t capacity, std::int32_t* characters,
                          std::uint32_t* bytes_used) {
  if (!output) capacity = 0;
  std::uint8_t dummy = 0;
  return WalkUTF16(text, units, output ? output : &dummy, capacity, characters, bytes_used);
}

std::unique_ptr<char16_t[]> UTF8ToUTF16(const std::uint8_t* text, std::uint32_t length,
                                        std::uint32_t* units, bool* lossy,
                                        std::uint32_t* bytes_used) {
  auto buffer = std::make_unique<char16_t[]>(static_cast<std::size_t>(length) + 1);
  char16_t* out = buffer.get();
  const std::uint8_t* cursor = text;
  const std::uint8_t* const end = text + length;
  bool lost = false;
  while (cursor < end && UTF8SequenceLengthOrOne(*cursor) <= end - cursor) {
    bool beyond = false;
    const std::uint32_t code_point = UTF8DecodeNextChecked(cursor, &beyond);
    lost |= beyond;
    UTF16EncodeNext(out, code_point, false);
  }
  *out = 0;
  if (units) *units = static_cast<std::uint32_t>(out - buffer.get());
  if (lossy) *lossy = lost;
  if (bytes_used) *bytes_used = static_cast<std::uint32_t>(cursor - text);
  return buffer;
}

std::uint32_t UTF8DecodeNextChecked(const std::uint8_t*& cursor, bool* beyond_unicode) {
  const std::uint8_t* start = cursor;
  const std::uint32_t code_point = UTF8DecodeNext(cursor);
  if (beyond_unicode) {
    // A whole sequence (not a break in one) whose value lies above U+10FFFF.
    const int n = UTF8SequenceLength(*start);
    bool beyond = false;
    if (code_point == kReplacementChar && n >= 4 && n <= 6 && cursor - start == n) {
      std::uint32_t value = *start & (0x7Fu >> n);
      for (int i = 1; i < n; ++i) value = (value << 6) | (start[i] & 0x3F);
      beyond = value > kMaxUnicode;
    }
    *beyond_unicode = beyond;
  }
  return code_point;
}

std::uint32_t UTF8RepairTail(const std::uint8_t* text, std::uint32_t length, std::uint8_t* output,
                             std::int32_t* characters) {
  const std::uint8_t* cursor = text;
  const std::uint8_t* const end = text + length;
  std::uint8_t* out = output;
  std::int32_t count = 0;
  while (cursor < end) {
    const int n = UTF8SequenceLengthOrOne(*cursor);
    std::uint32_t code_point;
    if (n <= end - cursor) {
      code_point = UTF8DecodeNext(cursor);
    } else {
      // Cut short by the end of the input: one U+FFFD for the lead and the continuation bytes
      // that follow it.
      code_point = kReplacementChar;
      ++cursor;
      while (cursor < end && IsContinuation(*cursor)) ++cursor;
    }
    UTF8EncodeNext(out, code_point);
    ++count;
  }
  if (characters) *characters = count;
  return static_cast<std::uint32_t>(out - output);
}

bool IsUnicodeCodePoint(std::uint32_t value) { return value < 0x110000; }
