/*
 * Converts StringC to and from the system code page's narrow text, copying ASCII-only text byte
 * for byte and sending any other text through ToSystem8 or FromSystem8.
 */
#include "agent/download/client/narrow_text.h"

#include <cstddef>
#include <cstring>

#include "common/foundation/text_conversions.h"

namespace {

bool IsAscii(const char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    // The cast keeps bytes of 0x80 and above from reading as negative, so any non-ASCII byte sends
    // the text down the slower conversion path.
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string NarrowText(const StringC& text) {
  // The representation's own UTF-8 bytes, which for ASCII are the code page's bytes.
  const UTF8StringBufC utf8(text);
  if (utf8.Text() == nullptr) return std::string();
  if (IsAscii(utf8.Text(), utf8.Length())) return std::string(utf8.Text(), utf8.Length());
  return ToSystem8(text);
}

std::string NarrowTextOfUtf8(std::string_view utf8) {
  if (IsAscii(utf8.data(), utf8.size())) return std::string(utf8);
  return ToSystem8(FromUtf8(utf8));
}

StringC FromNarrowText(const char* text) {
  if (text == nullptr) return StringC();
  // ASCII bytes mean the same in UTF-8, so FromUtf8 decodes them.
  if (IsAscii(text, std::strlen(text))) return FromUtf8(text);
  return FromSystem8(text);
}
