/*
 * Text transforms that scan a NUL-terminated input byte by byte and return a new heap copy made by
 * DuplicateText; a null input gives null.
 */
#include "common/kit/kit_text.h"

#include <cstring>
#include <string>

#include "common/runtime/c_text.h"

namespace {

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsAsciiAlphanumeric(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::unique_ptr<char[]> FirstCommandWord(const char* text) {
  if (!text) return nullptr;
  while (IsWhiteSpace(*text)) ++text;
  const char* end = text;
  bool quoted = false;
  // Each '"' flips quoted, and the loop stops at the NUL or at the first white space met while not
  // quoted; for ` "a b" c` the word is `"a b"`.
  for (; *end && (quoted || !IsWhiteSpace(*end)); ++end) {
    if (*end == '"') quoted = !quoted;
  }
  return DuplicateText(std::string(text, end).c_str());
}

std::unique_ptr<char[]> ToBackslashes(const char* path) {
  std::unique_ptr<char[]> copy = DuplicateText(path);
  if (copy) {
    for (char* c = copy.get(); *c; ++c) {
      if (*c == '/') *c = '\\';
    }
  }
  return copy;
}

std::unique_ptr<char[]> PercentEncode(const char* text) {
  if (!text) return nullptr;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string encoded;
  // Reserves room for the worst case, where every byte turns into three characters.
  encoded.reserve(std::strlen(text) * 3);
  // Bytes are taken unsigned: a signed char would print 0xE9 as "ffffffe9".
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    if (IsAsciiAlphanumeric(*c)) {
      encoded += static_cast<char>(*c);
    } else {
      encoded += '%';
      // The high nibble comes first, then the low one: byte 0x2F gives '2' and then 'f'.
      encoded += kHex[*c >> 4];
      encoded += kHex[*c & 0xF];
    }
  }
  return DuplicateText(encoded.c_str());
}
