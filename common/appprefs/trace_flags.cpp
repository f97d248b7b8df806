/*
 * Turns flag text into the 58 words of a TraceC and builds the indented variant, whose indent
 * multiplier comes from a preference. Parse clears every word first. It then walks the text item
 * by item: a letter picks the word, and the character after it decides whether whole words or
 * single bits are written. ReadNumber gives each bit number two values. One is kept modulo 2^32
 * and is used for single bits. The other is held at 1000 and is used for range bounds, so no input
 * can overflow a shift.
 */
#include "common/appprefs/trace_flags.h"

#include <algorithm>
#include <cstdlib>

#include "common/appprefs/app_settings.h"

namespace {

constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Lower-case letters map past the 26 upper-case words: 'a' gives word 32.
int WordOf(char letter) { return letter - 'A'; }

// A decimal number at *place; moves past it. Values beyond any bit number are held at a bound so
// that they cannot overflow, while `wrapped` keeps the number modulo 2^32 (and so modulo 32).
struct NumberT {
  std::uint32_t wrapped = 0;
  std::uint32_t bounded = 0;
};

NumberT ReadNumber(const char** place) {
  NumberT number;
  const char* p = *place;
  while (IsDigit(*p)) {
    const std::uint32_t digit = static_cast<std::uint32_t>(*p - '0');
    number.wrapped = number.wrapped * 10u + digit;
    // Once the bound is reached it stays there: 10000 plus a digit still fits and is cut back to
    // 1000, so "99999999999999999999" gives a bounded value of 1000.
    number.bounded = std::min<std::uint32_t>(number.bounded * 10u + digit, 1000u);
    ++p;
  }
  *place = p;
  return number;
}

}  // namespace

TraceC::TraceC() : words_(new std::uint32_t[kWordCount]()) {}

TraceC::~TraceC() { delete[] words_; }

std::uint32_t TraceC::Word(char letter) const {
  const int index = letter - 'A';
  return index >= 0 && index < kWordCount ? words_[index] : 0;
}

bool TraceC::Parse(const char* flag_text, bool set) {
  std::fill(words_, words_ + kWordCount, 0u);
  if (flag_text == nullptr) return true;
  // When set is false every word is already zero after the fill, so clearing bits or words changes
  // nothing and the result stays all zero.
  const std::uint32_t whole = set ? kAllBits : 0u;
  const auto write_bits = [&](int word, std::uint32_t first, std::uint32_t last) {
    // The end is cut to 31. A start above the end leaves the loop empty, so "N30-40" sets bits 30
    // and 31, and "N40-" sets nothing.
    last = std::min<std::uint32_t>(last, 31u);
    for (std::uint32_t bit = first; bit <= last; ++bit) {
      if (set) {
        words_[word] |= 1u << bit;
      } else {
        words_[word] &= ~(1u << bit);
      }
    }
  };

  const char* p = flag_text;
  for (;;) {
    while (*p != '\0' && !IsAsciiLetter(*p)) ++p;
    if (*p == '\0') return true;
    const char letter = *p;
    const int word = WordOf(letter);
    const char c1 = p[1];

    if (c1 == '-') {
      const char c2 = p[2];
      if (c2 == '\0') {
        std::fill(words_ + word, words_ + kWordCount, whole);
        p += 2;
      } else if (IsAsciiLetter(c2)) {
        // An end letter at or before the start, as in "Z-A", writes no words here; the end letter
        // is still parsed as its own item afterwards.
        for (int w = word; w < WordOf(c2); ++w) words_[w] = whole;
        p += 2;  // the end letter is the next item
      } else {
        return false;
      }
    } else if (c1 == '\0' || IsAsciiLetter(c1)) {
      words_[word] = whole;
      p += 1;
    } else if (c1 == ',') {
      words_[word] = whole;
      // Skips both the letter and the comma.
      p += 2;
    } else if (IsDigit(c1)) {
      // The loop reads one number per round. A comma continues the list; a letter, the end or a
      // range without a trailing comma leaves p on a non-digit, which ends the list.
      p += 1;
      while (IsDigit(*p)) {
        const NumberT n = ReadNumber(&p);
        const char next = *p;
        if (next == ',') {
          // A single bit uses the wrapped value: "N33" and "N4294967297" both wrap to 1 and set
          // bit 1.
          write_bits(word, n.wrapped % 32u, n.wrapped % 32u);
          ++p;
        } else if (next == '\0' || IsAsciiLetter(next)) {
          write_bits(word, n.wrapped % 32u, n.wrapped % 32u);
        } else if (next == '-') {
          const char after = p[1];
          if (after == ',') {
            write_bits(word, n.bounded, 31u);
            p += 2;
          } else if (after == '\0' || IsAsciiLetter(after)) {
            write_bits(word, n.bounded, 31u);
            p += 1;
          } else if (IsDigit(after)) {
            p += 1;
            const NumberT m = ReadNumber(&p);
            // "G2-4" writes bits 2, 3 and 4; a comma after the range lets a further number follow.
            write_bits(word, n.bounded, m.bounded);
            if (*p == ',') ++p;
          } else {
            return false;
          }
        } else {
          break;  // for example a blank: bit n is not written and the list ends
        }
      }
    } else {
      // A letter followed by a blank, '=' or any other character gets nothing; parsing resumes at
      // that character, which the skip loop passes over.
      p += 1;  // L gets nothing
    }
  }
}

IndentedTraceC::IndentedTraceC(int depth) : depth_multiplier_(2), depth_(depth) {
  // When the preference is absent the multiplier stays 2; a value that atoi cannot read gives 0,
  // and then there is no indentation.
  if (const char* multiplier = GetAppPreference("TraceDepthMultiplier", "Environment")) {
    depth_multiplier_ = std::atoi(multiplier);
  }
}

IndentedTraceC::~IndentedTraceC() = default;
