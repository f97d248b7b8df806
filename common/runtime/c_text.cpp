/*
 * NUL-terminated C-string helpers: heap duplication, bounded copy, ASCII case-insensitive
 * comparison, trailing-whitespace trimming, a search for the last character from a set, and
 * case-insensitive suffix matching. EndsWithNoCase is built on CompareTextNoCaseN, and
 * FindSuffixIndex on EndsWithNoCase, so every suffix test lower-cases only A to Z.
 */
#include "common/runtime/c_text.h"

#include <cstring>

namespace {

unsigned char AsciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

std::unique_ptr<char[]> DuplicateText(const char* text) {
  if (!text) return nullptr;
  const std::size_t length = std::strlen(text);
  std::unique_ptr<char[]> copy(new char[length + 1]);
  std::memcpy(copy.get(), text, length + 1);
  return copy;
}

char* CopyText(const char* source, char* destination, std::size_t size) {
  if (!source || !destination) return nullptr;
  const std::size_t length = std::strlen(source);
  // The NUL needs its own byte: "abc" needs a size of 4, and with a size of 3 the copy is refused.
  if (length >= size) return nullptr;
  // memmove keeps the copy correct when source and destination overlap.
  std::memmove(destination, source, length + 1);
  return destination;
}

int CompareTextNoCaseN(const char* a, const char* b, std::size_t n) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == y) {
      if (x == 0) return 0;
      continue;
    }
    if (x == 0 || y == 0) return x - y;
    const unsigned char lx = AsciiLower(x);
    const unsigned char ly = AsciiLower(y);
    if (lx != ly) return lx - ly;
  }
  return 0;
}

char* TrimTextRight(char* text) {
  if (!text) return text;
  std::size_t length = std::strlen(text);
  while (length > 0) {
    const char c = text[length - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    --length;
  }
  text[length] = '\0';
  return text;
}

const char* FindLastOfChars(const char* text, const char* set) {
  if (!text || !set || !*set) return nullptr;
  const char* last = nullptr;
  for (const char* p = text; *p; ++p) {
    if (std::strchr(set, *p)) last = p;
  }
  return last;
}

bool EndsWithNoCase(const char* text, const char* suffix) {
  if (!text || !suffix) return false;
  const std::size_t text_length = std::strlen(text);
  const std::size_t suffix_length = std::strlen(suffix);
  // Equal lengths return false, so ".exe" does not match itself; the text must be strictly longer,
  // as in "a.exe".
  if (text_length <= suffix_length) return false;
  return CompareTextNoCaseN(text + text_length - suffix_length, suffix, suffix_length) == 0;
}

int FindSuffixIndex(const char* text, const char* const* suffixes, int count) {
  if (!suffixes) return -1;
  for (int i = 0; i < count; ++i) {
    if (EndsWithNoCase(text, suffixes[i])) return i;
  }
  return -1;
}
