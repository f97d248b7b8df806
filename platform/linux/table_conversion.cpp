#include <algorithm>

#include "platform/linux/ascii_runs.h"
#include "platform/linux/text_internal.h"

namespace plat::text_internal {
namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void PutCode(std::uint16_t code, OutputSink<char>& out) {
  if (code > 0xFF) out.Put(static_cast<char>(code >> 8));
  out.Put(static_cast<char>(code & 0xFF));
}

// WC_COMPOSITECHECK at source[i]: composes the base with as many following marks as compose,
// and keeps the longest composition the page holds. Returns the units it covers (0: none).
std::size_t ComposeAt(const CodePageTable& table, const char16_t* source, std::size_t length,
                      std::size_t i, std::uint16_t* code) {
  char16_t composed = source[i];
  std::size_t covered = 0;
  for (std::size_t j = i + 1; j < length; ++j) {
    composed = ComposePair(composed, source[j]);
    if (composed == 0) break;
    if (table.reverse[composed] != kUnmappable) {
      covered = j + 1 - i;
      *code = table.reverse[composed];
    }
  }
  return covered;
}

// A single-byte page: every byte is one unit, so the bytes that fit are known in advance.
bool SingleBytePageToWide(const CodePageTable& table, const unsigned char* source,
                          std::size_t length, bool strict, OutputSink<char16_t>& out) {
  if (out.counting()) {
    if (strict) {
      for (std::size_t i = 0; i < length; ++i) {
        if (table.single[source[i]] == kUndefinedChar) return false;
      }
    }
    out.Skip(length);
    return true;
  }
  const std::size_t fits = std::min(length, out.room());
  char16_t* const dest = out.Take(fits);
  for (std::size_t i = 0; i < fits; ++i) {
    char16_t unit = table.single[source[i]];
    if (unit == kUndefinedChar) {
      if (strict) return false;
      unit = table.unicode_default;
    }
    dest[i] = unit;
  }
  if (fits < length) {
    // The first byte that does not fit is still checked before the output runs over.
    if (strict && table.single[source[fits]] == kUndefinedChar) return false;
    out.Put(table.unicode_default);  // runs over: nothing is written
  }
  return true;
}

// The characters from source[i] on that the page holds on their own and that start no
// composition, counted or written while two more bytes fit. Returns the index after them.
std::size_t PutMappedRun(const CodePageTable& table, const char16_t* source, std::size_t length,
                         std::size_t i, bool composite_check, OutputSink<char>& out) {
  // A unit the page holds is no surrogate: the reverse table has no entry for those.
  const std::uint16_t* const reverse = table.reverse.data();
  const bool ascii_same = table.ascii_same;
  auto starts_composition = [&](std::size_t k) {
    return composite_check && k + 1 < length && IsComposingMark(source[k + 1]);
  };
  if (out.counting()) {
    std::size_t bytes = 0;
    for (; i < length; ++i) {
      if (ascii_same && source[i] < 0x80) {
        std::size_t run = AsciiUnitPrefix(source + i, length - i);
        if (starts_composition(i + run - 1)) --run;
        bytes += run;
        i += run;
        if (i == length) break;
      }
      const std::uint16_t code = reverse[source[i]];
      if (code == kUnmappable || starts_composition(i)) break;
      bytes += code > 0xFF ? 2 : 1;
    }
    out.Skip(bytes);
    return i;
  }
  char* const dest = out.Next();
  const std::size_t room = out.room();
  std::size_t written = 0;
  while (i < length && room - written >= 2) {
    if (ascii_same && source[i] < 0x80) {
      std::size_t run =
          NarrowAscii(source + i, std::min(length - i, room - written), dest + written);
      // Only the last unit of the run may be followed by a mark: it goes back to the loop below
      // (which writes its byte again, or a composition in its place).
      if (run != 0 && starts_composition(i + run - 1)) --run;
      i += run;
      written += run;
      if (run != 0) continue;
    }
    const std::uint16_t code = reverse[source[i]];
    if (code == kUnmappable || starts_composition(i)) break;
    if (code > 0xFF) dest[written++] = static_cast<char>(code >> 8);
    dest[written++] = static_cast<char>(code & 0xFF);
    ++i;
  }
  out.Take(written);
  return i;
}

}  // namespace

bool TablePageToWide(const CodePageTable& table, const unsigned char* source, std::size_t length,
                     bool strict, OutputSink<char16_t>& out) {
  if (!table.double_byte) return SingleBytePageToWide(table, source, length, strict, out);
  std::size_t i = 0;
  while (i < length && !out.overflow()) {
    const unsigned char byte = source[i];
    if (table.ascii_same && byte < 0x80) {
      if (out.counting()) {
        const std::size_t run = AsciiPrefix(source + i, length - i);
        out.Skip(run);
        i += run;
        continue;
      }
      if (out.room() != 0) {
        const std::size_t run =
            WidenAscii(source + i, std::min(length - i, out.room()), out.Next());
        out.Take(run);
        i += run;
        continue;
      }
    }
    char16_t unit = kUndefinedChar;
    std::size_t taken = 1;
    if (table.lead[byte]) {
      if (i + 1 < length) {
        const unsigned char trail = source[i + 1];
        unit = table.Pair(byte, trail);
        // An undefined pair is one bad character when its second byte can be a trail byte at
        // all; otherwise only the lead byte is bad and the next byte (a NUL, a line end) stands
        // on its own.
        if (unit != kUndefinedChar || table.trail[trail]) taken = 2;
      }
    } else {
      unit = table.single[byte];
    }
    if (unit == kUndefinedChar) {
      if (strict) return false;
      unit = table.unicode_default;
    }
    out.Put(unit);
    i += taken;
  }
  return true;
}

void WideToTablePage(const CodePageTable& table, const char16_t* source, std::size_t length,
                     bool composite_check, const DefaultBytes& default_bytes, bool* used_default,
                     OutputSink<char>& out) {
  std::size_t i = 0;
  while (i < length && !out.overflow()) {
    i = PutMappedRun(table, source, length, i, composite_check, out);
    if (i == length) break;
    // One character the run left: a composition, a character the page cannot hold, or one
    // that may not fit.
    std::uint16_t code = kUnmappable;
    if (composite_check && i + 1 < length && IsComposingMark(source[i + 1])) {
      if (std::size_t covered = ComposeAt(table, source, length, i, &code); covered != 0) {
        PutCode(code, out);
        i += covered;
        continue;
      }
    }
    const char16_t unit = source[i];
    std::size_t taken = 1;
    if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(source[i + 1])) {
      taken = 2;  // one character beyond the Basic Multilingual Plane: no page holds it
    } else if (!IsHighSurrogate(unit) && !IsLowSurrogate(unit)) {
      code = table.reverse[unit];
    }
    if (code == kUnmappable) {
      for (std::size_t k = 0; k < default_bytes.length; ++k) {
        out.Put(static_cast<char>(default_bytes.bytes[k]));
      }
      *used_default = true;
    } else {
      PutCode(code, out);
    }
    i += taken;
  }
}

}  // namespace plat::text_internal
