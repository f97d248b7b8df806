// Moving StringC text in and out of UTF-8 byte strings. The path and list code works on the UTF-8
// bytes of its texts: every character it looks for is ASCII, and an ASCII byte never occurs
// inside a multi-byte UTF-8 sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"

namespace files_internal {

using ::FromUtf8;
using ::ToUtf8;

// The number of characters of valid UTF-8 text.
inline std::size_t Utf8CharCount(std::string_view bytes) {
  std::size_t count = 0;
  for (unsigned char byte : bytes) {
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace files_internal
