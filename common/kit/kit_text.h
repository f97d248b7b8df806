// Text helpers of the kit for command lines, paths and URLs. Texts are NUL-terminated in the
// system code page; every result is a new text that the caller owns.
#pragma once

#include <memory>

// The first word of a command line: leading white space skipped, then up to the first white
// space outside double quotes (each '"' toggles being inside; the quotes stay in the word).
// Null for null.
std::unique_ptr<char[]> FirstCommandWord(const char* text);

// A copy with every '/' replaced by '\'. Null for null.
std::unique_ptr<char[]> ToBackslashes(const char* path);

// Every byte that is not an ASCII letter or digit as '%' and two lower-case hexadecimal digits
// ("a b/c" gives "a%20b%2fc"). Null for null; an empty text gives an empty copy.
std::unique_ptr<char[]> PercentEncode(const char* text);
