// C-text utilities of the runtime: case mapping, searches, a line reader that accepts any line
// end, the backslash escape codec of the system's line-oriented text formats, and a growth policy
// for element buffers. Texts are NUL-terminated 8-bit text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Every ASCII upper-case letter to lower case, in place; returns the text (null passes through).
char* ToLowerInPlace(char* text);

// The first place where the pattern occurs in the text, ignoring ASCII case; null when either is
// null or empty, or when there is none.
const char* FindTextNoCase(const char* text, const char* pattern);
inline char* FindTextNoCase(char* text, const char* pattern) {
  return const_cast<char*>(FindTextNoCase(static_cast<const char*>(text), pattern));
}

// The last place where the pattern occurs (exact); null when either is null or empty, or when
// there is none.
const char* FindLastText(const char* text, const char* pattern);
inline char* FindLastText(char* text, const char* pattern) {
  return const_cast<char*>(FindLastText(static_cast<const char*>(text), pattern));
}

// Reads one line into the buffer (size bytes, at least 2) and NUL-terminates it. LF, CR, CR LF
// and LF CR each end a line and are stored as one LF. A line longer than the buffer comes in
// pieces, all but the last without LF. Null when the end of the stream came before any character
// was stored, and for a null buffer or stream or a size below 2.
char* ReadTextLine(char* buffer, int size, std::FILE* stream);

// Decodes backslash escapes in place (the text never grows): "\\", "\b" "\f" "\n" "\r" "\t" "\v",
// '\' and up to three octal digits starting with 0-3, '\x' and up to two hexadecimal digits (0
// when there are none); a backslash before any other character gives that character; one at the
// end gives nothing. Returns the text.
char* DecodeEscapes(char* text);

// Encodes the text with backslash escapes: BS TAB LF VT FF CR as \b \t \n \v \f \r, a double
// quote and a backslash preceded by a backslash, other control characters (0x7F too) as '\' and
// three octal digits; bytes of 0x80 and above unchanged. Returns the length of the whole encoding
// without the NUL. With a buffer of size bytes it stores as much as fits and always
// NUL-terminates (when size > 0), so a buffer of result + 1 bytes holds it all; with a null
// buffer it only counts. Decoding the encoding gives the text back.
std::size_t EncodeEscapes(const char* text, char* buffer, std::size_t size);

// The buffer to use for used + added elements (std::malloc'ed, element_size bytes each) under a
// growth policy: the target capacity is the count plus growth_percent, at least the count plus
// min_slack. It grows only when the capacity is below the count and shrinks only when the target
// is below both capacity - min_slack and capacity x 100 / (100 + growth_percent); then
// *capacity becomes the target and the first min(used, count) elements are copied into a new
// block (the old one is freed). A count of 0 or less frees the buffer: null, *capacity 0.
// Running out of memory ends the process.
void* ResizeBuffer(void* buffer, std::int32_t used, std::int32_t added, std::int32_t* capacity,
                   std::size_t element_size, std::int32_t min_slack, std::int32_t growth_percent);
