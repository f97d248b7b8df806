// The conversion machinery beneath platform/text.h: the tables of the table-driven code pages
// (built once from iconv), the composition pairs of WC_COMPOSITECHECK, and the conversion loops
// of the table pages and of UTF-8. Private to the text area of the Linux layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::text_internal {

// A byte or byte pair the page does not define. U+FFFF is a noncharacter, so no page maps to it.
inline constexpr char16_t kUndefinedChar = 0xFFFF;
// A UTF-16 unit the page cannot hold. No page has 0xFF as a lead byte, so no code is 0xFFFF.
inline constexpr std::uint16_t kUnmappable = 0xFFFF;

struct CodePageTable {
  std::uint32_t code_page = 0;
  bool double_byte = false;
  // What an undefined byte sequence decodes to without MB_ERR_INVALID_CHARS.
  char16_t unicode_default = u'?';
  // Every byte below 0x80 is a character of its own that stands for the unit of the same value,
  // both ways, so runs of ASCII text are copied as they are.
  bool ascii_same = false;
  // The character of each byte on its own; kUndefinedChar for lead bytes and undefined bytes.
  std::array<char16_t, 256> single{};
  // Double-byte pages: the lead bytes, and the bytes that follow a lead byte in a defined pair.
  std::array<bool, 256> lead{};
  std::array<bool, 256> trail{};
  // Double-byte pages: the character of each pair, indexed lead << 8 | trail; empty otherwise.
  std::vector<char16_t> pairs;
  // For every UTF-16 unit: the page's single byte (below 0x100), or lead << 8 | trail, or
  // kUnmappable. Every entry decodes back to its unit (no best-fit entries).
  std::vector<std::uint16_t> reverse;

  char16_t Pair(std::uint8_t lead_byte, std::uint8_t trail_byte) const {
    return pairs[static_cast<std::size_t>(lead_byte) << 8 | trail_byte];
  }
};

// True for the code pages converted through tables (every supported page but 65001).
bool IsTablePage(std::uint32_t code_page);

// The page's tables, built on first use (thread-safe) and kept until the process ends. Null
// for a page that is not table-driven, or when iconv cannot convert it.
const CodePageTable* FindCodePageTable(std::uint32_t code_page);

// Where converted units go: they are always counted, and written while they fit when a buffer
// is given (a capacity of 0 only counts). The conversions stop at the first unit that does not
// fit.
template <typename Unit>
class OutputSink {
 public:
  OutputSink(Unit* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

  void Put(Unit unit) {
    if (capacity_ != 0) {
      if (count_ == capacity_) {
        overflow_ = true;
        return;
      }
      out_[count_] = unit;
    }
    ++count_;
  }

  std::size_t count() const { return count_; }
  bool overflow() const { return overflow_; }

  // Bulk writing for the fast loops. A sink without a buffer only counts.
  bool counting() const { return capacity_ == 0; }
  // Units that still fit (a writing sink).
  std::size_t room() const { return capacity_ - count_; }
  // Where the next unit goes (a writing sink).
  Unit* Next() const { return out_ + count_; }
  // Takes the next n units, which the caller writes; n is at most room(). Returns where they go.
  Unit* Take(std::size_t n) {
    Unit* const next = out_ + count_;
    count_ += n;
    return next;
  }
  // Counts n units without writing them (a counting sink).
  void Skip(std::size_t n) { count_ += n; }

 private:
  Unit* out_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  bool overflow_ = false;
};

// The bytes that stand for a character the page cannot hold: one, or a double-byte pair.
struct DefaultBytes {
  unsigned char bytes[2] = {'?', 0};
  std::size_t length = 1;
};

// Bytes of a table page to UTF-16. An undefined byte or pair, or a lead byte at the end,
// becomes the page's Unicode default character; when strict, it stops the conversion and the
// result is false instead.
bool TablePageToWide(const CodePageTable& table, const unsigned char* source, std::size_t length,
                     bool strict, OutputSink<char16_t>& out);

// UTF-16 to bytes of a table page. A character the page cannot hold (unpaired surrogates and
// characters beyond the Basic Multilingual Plane included) becomes the default bytes and sets
// *used_default. With composite_check, a base character and the combining marks after it are
// written as their precomposed character when the page holds it.
void WideToTablePage(const CodePageTable& table, const char16_t* source, std::size_t length,
                     bool composite_check, const DefaultBytes& default_bytes, bool* used_default,
                     OutputSink<char>& out);

// Strict UTF-8 to UTF-16: each maximal part of an ill-formed sequence (overlong forms,
// surrogate code points, values above U+10FFFF, truncated sequences, stray bytes) becomes one
// U+FFFD; when strict, it stops the conversion and the result is false instead.
bool Utf8ToWide(const unsigned char* source, std::size_t length, bool strict,
                OutputSink<char16_t>& out);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD; when strict, it stops the conversion
// and the result is false instead.
bool WideToUtf8(const char16_t* source, std::size_t length, bool strict, OutputSink<char>& out);

// The canonical composition of a base character and a following combining mark, or 0 when the
// two do not compose.
char16_t ComposePair(char16_t base, char16_t mark);

// One bit per UTF-16 unit: set for the marks that compose with some base character. A unit
// whose bit is clear composes with nothing, so ComposePair(x, unit) is 0 for every x.
extern const std::array<std::uint64_t, 0x10000 / 64> kComposingMarks;
// No unit below this composes with anything (the combining diacritical marks start here).
inline constexpr char16_t kFirstComposingMark = 0x300;

inline bool IsComposingMark(char16_t unit) {
  return unit >= kFirstComposingMark && (kComposingMarks[unit >> 6] >> (unit & 63) & 1) != 0;
}

}  // namespace plat::text_internal
