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

}  // namespace

bool TablePageToWide(const CodePageTable& table, const unsigned char* source, std::size_t length,
                     bool strict, OutputSink<char16_t>& out) {
  std::size_t i = 0;
  while (i < length && !out.overflow()) {
    const unsigned char byte = source[i];
    char16_t unit = kUndefinedChar;
    std::size_t taken = 1;
    if (table.double_byte && table.lead[byte]) {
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
    std::uint16_t code = kUnmappable;
    if (composite_check) {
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
