/*
 * Converts UTF-16 to UTF-8, measures the UTF-8 size of UTF-16 text, converts UTF-8 into a new
 * UTF-16 buffer, and rewrites a possibly cut-short UTF-8 tail. WalkUTF16ToUTF8 is the core: with a
 * null output it hands off to CountUTF16AsUTF8, which applies the same size rules without writing.
 * UTF16ToUTF8Length and UTF16ToUTF8 reach it through WalkUTF16, which reads machine order and
 * reports the input bytes consumed. Both walkers leave a final high surrogate unconsumed so that
 * the next chunk can complete its pair, and they turn unpaired surrogates into U+FFFD.
 */
#include "common/foundation/utf.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "common/foundation/codec_chunks.h"
#include "common/foundation/utf_walk.h"

namespace {

using utf_detail::IsHighSurrogate;
using utf_detail::IsLowSurrogate;
using utf_detail::IsSurrogate;
using utf_detail::ReadUnit;

// The code point of the surrogate pair whose units are given.
std::uint32_t PairValue(std::uint16_t high, std::uint16_t low) {
  // Example: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  return 0x10000 + ((high - 0xD800u) << 10) + (low - 0xDC00u);
}

// WalkUTF16ToUTF8 without output: counts every character.
std::uint32_t CountUTF16AsUTF8(const std::uint8_t*& cursor, const std::uint8_t* end, bool swap,
                               std::int32_t* characters) {
  const std::uint8_t* p = cursor;
  std::uint32_t bytes = 0;
  std::int32_t count = 0;
  while (p < end) {
    const std::uint16_t unit = ReadUnit(p, swap);
    std::uint32_t size;
    if (unit < 0x80) {
      // Each ASCII unit is one UTF-8 byte and one character, so the run's length adds to both
      // totals.
      const std::size_t run =
          utf_walk::AsciiUnitPrefix(p, static_cast<std::size_t>(end - p) / 2, swap);
      p += 2 * run;
      bytes += static_cast<std::uint32_t>(run);
      count += static_cast<std::int32_t>(run);
      continue;
    } else if (unit < 0x800) {
      size = 2;
    } else if (!IsHighSurrogate(unit)) {
      size = 3;  // a unit of its own, or an unpaired low surrogate (U+FFFD)
    } else if (end - p == 2) {
      // The cursor stays on the high surrogate, so *bytes_used excludes it and the caller can
      // resend it with the following units.
      break;  // a high surrogate that is the last unit waits for its pair
    } else if (IsLowSurrogate(ReadUnit(p + 2, swap))) {
      size = 4;
      // This step plus the shared step below consumes both units of the pair; four bytes of input
      // give four bytes of output.
      p += 2;
    } else {
      size = 3;  // U+FFFD
    }
    p += 2;
    bytes += size;
    ++count;
  }
  cursor = p;
  *characters = count;
  return bytes;
}

}  // namespace

std::uint32_t WalkUTF16ToUTF8(const std::uint8_t*& cursor, const std::uint8_t* end, bool swap,
                              std::uint8_t* output, std::uint32_t capacity,
                              std::int32_t* characters) {
  // With a null output only the size is wanted, and capacity is ignored.
  if (!output) return CountUTF16AsUTF8(cursor, end, swap, characters);
  const std::uint8_t* p = cursor;
  std::uint8_t* out = output;
  std::uint8_t* const out_end = output + capacity;
  std::int32_t count = 0;
  while (p < end) {
    const std::uint16_t unit = ReadUnit(p, swap);
    if (unit < 0x80) {
      const std::size_t room = static_cast<std::size_t>(out_end - out);
      // The run is bounded by both the units left and the room left, so it never overruns the
      // output.
      if (room == 0) break;
      const std::size_t run = utf_walk::NarrowAscii(
          p, std::min(static_cast<std::size_t>(end - p) / 2, room), out, swap);
      p += 2 * run;
      out += run;
      count += static_cast<std::int32_t>(run);
      continue;
    }
    std::uint32_t code_point = unit;
    std::uint32_t units = 1;
    if (IsSurrogate(unit)) {
      code_point = kReplacementChar;  // unless it is the high half of a pair
      if (IsHighSurrogate(unit)) {
        if (end - p == 2) break;  // the last unit waits for its pair
        const std::uint16_t low = ReadUnit(p + 2, swap);
        if (IsLowSurrogate(low)) {
          code_point = PairValue(unit, low);
          units = 2;
        }
      }
    }
    // Size is never 1 here because the unit is at least 0x80. For example, U+00E9 needs 2 bytes,
    // U+20AC and U+FFFD need 3, and U+1F600 needs 4.
    const std::uint32_t size = code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
    // A character that does not fit ends the walk before any of it is written, so the output holds
    // only whole characters and the cursor marks the first one not converted.
    if (size > static_cast<std::size_t>(out_end - out)) break;
    utf_walk::EncodeMultiByte(out, code_point, size);
    out += size;
    p += 2 * units;
    ++count;
  }
  cursor = p;
  *characters = count;
  return static_cast<std::uint32_t>(out - output);
}

namespace {

// Walks machine-order UTF-16 units. output null: count only.
std::uint32_t WalkUTF16(const void* text, std::uint32_t units, std::uint8_t* output,
                        std::uint32_t capacity, std::int32_t* characters,
                        std::uint32_t* bytes_used) {
  const std::uint8_t* const start = static_cast<const std::uint8_t*>(text);
  const std::uint8_t* cursor = start;
  std::int32_t count = 0;
  // The doubling is done in size_t so that a large unit count cannot wrap, and swap is false
  // because the input is in machine order.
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
  // A null output is replaced by a one-byte dummy with no room, so the call takes the writing
  // path, stops at once and returns 0 instead of counting.
  if (!output) capacity = 0;
  std::uint8_t dummy = 0;
  return WalkUTF16(text, units, output ? output : &dummy, capacity, characters, bytes_used);
}

std::unique_ptr<char16_t[]> UTF8ToUTF16(const std::uint8_t* text, std::uint32_t length,
                                        std::uint32_t* units, bool* lossy,
                                        std::uint32_t* bytes_used) {
  // An n-byte UTF-8 sequence gives at most n units, since a four-byte sequence becomes a pair, so
  // length units plus one for the NUL are enough.
  auto buffer = std::make_unique_for_overwrite<char16_t[]>(static_cast<std::size_t>(length) + 1);
  bool lost = false;
  std::uint32_t consumed = 0;
  const std::uint32_t written = UTF8ToUTF16Units(text, length, buffer.get(), &lost, &consumed);
  buffer[written] = 0;
  if (units) *units = written;
  if (lossy) *lossy = lost;
  if (bytes_used) *bytes_used = consumed;
  return buffer;
}

// Decoding goes through the checked form so that callers learn when a whole sequence held a value
// above U+10FFFF.
std::uint32_t utf_walk::DecodeOtherSequence(const std::uint8_t*& cursor, bool* beyond_unicode) {
  return UTF8DecodeNextChecked(cursor, beyond_unicode);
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
    // Example: E2 82 at the end announces 3 bytes but only 2 remain, so both become a single
    // U+FFFD.
    if (n <= end - cursor) {
      code_point = UTF8DecodeNext(cursor);
    } else {
      // Cut short by the end of the input: one U+FFFD for the lead and the continuation bytes
      // that follow it.
      code_point = kReplacementChar;
      ++cursor;
      while (cursor < end && utf_detail::IsContinuation(*cursor)) ++cursor;
    }
    // U+FFFD takes 3 bytes and each replaced sequence uses at least one input byte, which keeps
    // the output within the 3 x length bound.
    UTF8EncodeNext(out, code_point);
    ++count;
  }
  if (characters) *characters = count;
  return static_cast<std::uint32_t>(out - output);
}
