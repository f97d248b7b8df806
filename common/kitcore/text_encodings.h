// The encoding vocabulary of the library: name lookup, name comparison, and the three encodings
// kitcore implements itself (ASCII, ISO-8859-1, wchar_t). The system code page, UTF-8 and the
// UTF-16 encodings are the foundation's (common/foundation/text_codec.h).
#pragma once

#include "common/foundation/encoding_names.h"
#include "common/foundation/text_codec.h"

// Equal when both pointers are the same, else when both texts have the same length and every
// pair of bytes is equal with bit 0x20 cleared in both ("UTF8" matches "utf8"). Inline: strings
// ask it at every lend of their bytes, and each library has its own copy of the name constants,
// so equal names rarely share an address.
inline bool EncodingNamesEqual(const char* a, const char* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if ((*a & ~0x20) != (*b & ~0x20)) return false;
  }
  return *a == *b;
}

// The encoding object for "ascii", "system-8", "iso-8859-1", "utf8", "utf16", "utf16be",
// "utf16le" or "wchar_t", tried in this order; null for any other name, "vutf8" included.
const TextEncodingI* FindTextEncoding(const char* name);

// The process-wide objects of this library's own encodings; no byte-order marks.
const TextEncodingI* GetASCIITextEncoding();   // unit size 1
const TextEncodingI* GetLatin1TextEncoding();  // unit size 1
const TextEncodingI* GetWCharTextEncoding();   // unit size 2
