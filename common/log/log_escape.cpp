/*
 * Makes log texts single-line by rewriting control bytes and escape-like "<HH>" sequences as
 * visible "<HH>" escapes. NeedsEscape is the one test: it drives both NeedsLogEscape's scan and
 * EscapeLogText's byte-by-byte rewrite. EscapeLogString routes a string through its UTF-8 bytes.
 */
#include "common/log/log_escape.h"

#include "common/foundation/encoding_names.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The "<" at the position starts what would read as an escape: "<", two hex digits, ">".
bool LooksLikeEscape(std::string_view text, std::size_t at) {
  // Position at is always below size, so the subtraction cannot wrap. "<0D" at the end leaves 3
  // bytes and is not an escape.
  return text.size() - at >= 4 && text[at] == '<' && IsHexDigit(text[at + 1]) &&
         IsHexDigit(text[at + 2]) && text[at + 3] == '>';
}

bool NeedsEscape(std::string_view text, std::size_t at) {
  return IsControl(static_cast<unsigned char>(text[at])) || LooksLikeEscape(text, at);
}

}  // namespace

bool NeedsLogEscape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (NeedsEscape(text, i)) return true;
  }
  return false;
}

std::string EscapeLogText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!NeedsEscape(text, i)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('<');
    // Only the "<" is rewritten; for "<0D>" the rest follows unchanged, giving "<3C>0D>".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
    out.push_back('>');
  }
  return out;
}

StringC EscapeLogString(const StringC& text) {
  const UTF8StringBufC bytes(text);
  const std::string_view view(bytes.Text(), bytes.Length());
  // No escape is needed, so the original string is returned without a UTF-8 round trip.
  if (!NeedsLogEscape(view)) return text;
  const std::string escaped = EscapeLogText(view);
  return StringC::FromBytes(escaped.data(), static_cast<std::uint32_t>(escaped.size()), kEncUtf8);
}
