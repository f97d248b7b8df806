// Small C-string helpers shared by the whole runtime layer. Texts are NUL-terminated 8-bit text;
// heap texts are owned by the caller through std::unique_ptr<char[]>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A new heap copy; null for null.
std::unique_ptr<char[]> DuplicateText(const char* text);

// Copies the text with its NUL into destination, which holds size bytes; returns the
// destination. Null, with the destination untouched, when either is null or the text does not
// fit.
char* CopyText(const char* source, char* destination, std::size_t size);

// Compares at most n characters: equal bytes pass, others are compared after ASCII lower-casing
// of upper-case letters. The difference (as unsigned bytes) of the first pair that differs (of
// the raw bytes when one of them is the NUL); 0 when n is 0 or all compared equal.
int CompareTextNoCaseN(const char* a, const char* b, std::size_t n);

// Removes trailing spaces, tabs, LF and CR in place; returns the text (null passes through).
char* TrimTextRight(char* text);

// The last character of the text that is in the set; null when none, or for an empty or null
// text.
const char* FindLastOfChars(const char* text, const char* set);
inline char* FindLastOfChars(char* text, const char* set) {
  return const_cast<char*>(FindLastOfChars(static_cast<const char*>(text), set));
}

// True when the text is longer than the suffix and ends with it, ASCII case ignored.
bool EndsWithNoCase(const char* text, const char* suffix);

// The index of the first suffix that the text ends with (by EndsWithNoCase), -1 when none.
int FindSuffixIndex(const char* text, const char* const* suffixes, int count);
