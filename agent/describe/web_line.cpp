/*
 * Splits one line of the line-format description files into a key, a value proper and attributes,
 * and picks the line's kind from its key. WebLineC keeps the text with its trailing white space
 * cut and, for a comment line, the text after its first character. WebHdrC splits at the first ':'
 * and reads the value proper with ReadValue. It then loops over "name", "name=value" and ';'
 * items, storing each through SetAttribute, so a repeated name overwrites the earlier entry in
 * place. Afterwards a "length" attribute is turned into length_.
 */
#include "agent/describe/web_line.h"

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/kit/fatal_error.h"
#include "common/runtime/text_utils.h"

namespace {

bool IsLineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsLineSpace(text.back())) text.remove_suffix(1);
  return text;
}

void SkipSpace(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && IsLineSpace(text[pos])) ++pos;
}

// The backslash escapes of a quoted text decoded.
std::string Decoded(const std::string& raw) {
  // DecodeEscapes takes a C string, so the raw text is copied with a terminating NUL added.
  std::vector<char> buffer(raw.begin(), raw.end());
  buffer.push_back('\0');
  return DecodeEscapes(buffer.data());
}

// A quoted text from its opening '"' (at pos) to the next '"' that no backslash escapes, or to
// the end; pos ends after the closing quote.
std::string ReadQuoted(std::string_view text, std::size_t& pos) {
  std::string raw;
  ++pos;
  while (pos < text.size() && text[pos] != '"') {
    // A backslash is kept together with the character after it, so an escaped quote does not end
    // the loop; `a\"b` stays raw here and is decoded only afterwards.
    if (text[pos] == '\\' && pos + 1 < text.size()) raw += text[pos++];
    raw += text[pos++];
  }
  // An unterminated quote leaves pos at the end of the text instead of past it.
  if (pos < text.size()) ++pos;
  return Decoded(raw);
}

// Past the next ';' (or to the end).
void SkipPastSemicolon(std::string_view text, std::size_t& pos) {
  const std::size_t semicolon = text.find(';', pos);
  pos = semicolon == std::string_view::npos ? text.size() : semicolon + 1;
}

// One value (the value proper or an attribute's); none at the end of the text.
std::optional<std::string> ReadValue(std::string_view text, std::size_t& pos) {
  SkipSpace(text, pos);
  if (pos == text.size()) return std::nullopt;
  if (text[pos] == '"') {
    std::string value = ReadQuoted(text, pos);
    // Anything between the closing quote and the next ';' is dropped: `"x" junk; n=1` gives the
    // value x.
    SkipPastSemicolon(text, pos);
    return value;
  }
  const std::size_t start = pos;
  const std::size_t semicolon = text.find(';', pos);
  const std::size_t end = semicolon == std::string_view::npos ? text.size() : semicolon;
  SkipPastSemicolon(text, pos);
  // Leading space was skipped above and trailing space is cut here: `key:  abc  ; n=1` gives
  // "abc".
  return std::string(TrimRight(text.substr(start, end - start)));
}

struct KeyKindT {
  std::string_view key;
  std::int32_t kind;
};

constexpr KeyKindT kKeyKinds[] = {
    {"Execute", kWebLineExecute},
    {"Group", kWebLineGroup},
    {"Environment", kWebLineEnvironment},
    {"Registry", kWebLineRegistry},
    {"Font", kWebLineFont},
    {"AppDir", kWebLineAppDir},
    {"Installer", kWebLineInstaller},
    {"InstExecute", kWebLineInstExecute},
    {"UserDomain", kWebLineUserDomain},
    {"Preference", kWebLinePreference},
    {"Directory", kWebLineDirectory},
    {"Service", kWebLineService},
};

}  // namespace

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

WebLineC::WebLineC(const char* text, std::int32_t kind)
    : kind_(kind), text_(TrimRight(text != nullptr ? text : "")) {
  if (kind == kWebLineComment) {
    // The first character of a non-empty comment line is the comment marker and is skipped before
    // the white space that follows it.
    std::size_t pos = text_.empty() ? 0 : 1;
    SkipSpace(text_, pos);
    comment_ = text_.substr(pos);
  }
}

WebHdrC::WebHdrC(const char* line) : WebLineC(line, kWebLineHeader) {
  const std::string_view text = line != nullptr ? line : "";
  const std::size_t colon = text.find(':');
  // Without a ':' the key and value stay null and the kind stays kWebLineHeader.
  if (colon == std::string_view::npos) return;
  key_ = std::string(text.substr(0, colon));
  ClassifyKey();

  std::size_t pos = colon + 1;
  std::optional<std::string> value = ReadValue(text, pos);
  // An empty value proper, as in "Font: ; a=1", leaves value_ null.
  if (value && !value->empty()) value_ = std::move(value);

  while (true) {
    SkipSpace(text, pos);
    if (pos == text.size()) break;
    std::string name;
    if (text[pos] == '"') {
      name = ReadQuoted(text, pos);
    } else {
      const std::size_t start = pos;
      // A bare name ends at white space, '=' or ';'.
      while (pos < text.size() && !IsLineSpace(text[pos]) && text[pos] != '=' && text[pos] != ';') {
        ++pos;
      }
      name = std::string(text.substr(start, pos - start));
    }
    SkipSpace(text, pos);
    std::optional<std::string> attribute_value;
    if (pos < text.size() && text[pos] == '=') {
      ++pos;
      attribute_value = ReadValue(text, pos);
    } else if (pos < text.size() && text[pos] == ';') {
      ++pos;
    } else if (pos < text.size()) {
      const StringC tag = StringC::FromText(name.c_str(), kEncSystem8);
      ReportFatalError(kWebCannotParseTag, kWebCannotParseTagText, &tag);
      SkipPastSemicolon(text, pos);
      continue;
    }
    SetAttribute(name, attribute_value ? attribute_value->c_str() : nullptr);
  }

  for (const WebAttributeT& attribute : attributes_) {
    if (!EqualsAsciiNoCase(attribute.name, "length")) continue;
    if (!attribute.value || attribute.value->empty()) {
      ReportFatalError(kWebCannotReadItem, kWebCannotReadItemText, "length", key_->c_str());
      break;
    }
    // strtoul stops at the first non-digit, so "12kb" gives 12, and text with no leading digits
    // gives 0.
    length_ = static_cast<std::uint32_t>(std::strtoul(attribute.value->c_str(), nullptr, 10));
  }
}

void WebHdrC::ClassifyKey() {
  if (!key_) return;
  for (const KeyKindT& entry : kKeyKinds) {
    // The first matching table entry sets the kind. An unknown key leaves the kind as it was,
    // which for a header line is kWebLineHeader.
    if (EqualsAsciiNoCase(*key_, entry.key)) {
      kind_ = entry.kind;
      return;
    }
  }
}

const WebAttributeT* WebHdrC::FindAttribute(std::string_view name) const {
  for (const WebAttributeT& attribute : attributes_) {
    if (EqualsAsciiNoCase(attribute.name, name)) return &attribute;
  }
  return nullptr;
}

const char* WebHdrC::SetAttribute(std::string_view name, const char* value) {
  std::optional<std::string> stored;
  if (value != nullptr) stored = value;
  for (WebAttributeT& attribute : attributes_) {
    if (!EqualsAsciiNoCase(attribute.name, name)) continue;
    // The name takes the latest spelling. A null value clears the stored value but keeps the
    // attribute in its place.
    attribute.name = std::string(name);
    attribute.value = std::move(stored);
    return attribute.value ? attribute.value->c_str() : nullptr;
  }
  attributes_.push_back({std::string(name), std::move(stored)});
  return attributes_.back().value ? attributes_.back().value->c_str() : nullptr;
}

void WebHdrC::RemoveAttribute(std::string_view name) {
  for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
    if (EqualsAsciiNoCase(it->name, name)) {
      attributes_.erase(it);
      return;
    }
  }
}
