/*
 * Reads and writes the lines of the description format. WebLineC keeps a line's text with its
 * trailing white space cut. WebHdrC parses "key: value; name=value; ..." into a key, an optional
 * value proper and an ordered attribute list, and takes its kind from the key; Format rebuilds the
 * text from those fields, quoting every token that is not plain. ExpandVariables rewrites the
 * value and the attribute values, choosing text or command-line expansion by line kind and
 * attribute name, and sets kWebLineExpanded so that later expansions are skipped and Write doubles
 * '$' and '%'. ExpandCommandLine expands a command line word by word.
 */
#include "agent/describe/lines/web_line.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "common/foundation/arrays.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/kit/fatal_error.h"
#include "common/kit/variables.h"
#include "common/runtime/c_text.h"
#include "common/runtime/text_utils.h"

namespace {

// A fixed set of the six ASCII white-space characters, not tied to any locale, so bytes of 128 and
// above are never trimmed or skipped as space.
bool IsLineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Lowers only 'A' to 'Z'; every other byte, including those of 128 and above, stays as it is, so
// EqualsAsciiNoCase keeps them distinct.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void SkipSpace(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && IsLineSpace(text[pos])) ++pos;
}

// The backslash escapes of a quoted text decoded.
std::string Decoded(const std::string& raw) {
  // Copies raw into a zero-terminated buffer, because DecodeEscapes reads a C text.
  std::vector<char> buffer(raw.begin(), raw.end());
  buffer.push_back('\0');
  return DecodeEscapes(buffer.data());
}

// A quoted text from its opening '"' (at pos) to the next '"' that no backslash escapes, or to
// the end; pos ends after the closing quote.
std::string ReadQuoted(std::string_view text, std::size_t& pos) {
  // start is the first character after the opening quote. A backslash skips the character after
  // it, so an escaped quote does not end the text; a backslash as the very last character is kept
  // and ends the scan.
  const std::size_t start = ++pos;
  while (pos < text.size() && text[pos] != '"') {
    if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
    ++pos;
  }
  std::string raw(text.substr(start, pos - start));
  // Steps over the closing quote. For an unterminated quote pos is already at the end, and the
  // value is everything after the opening '"'.
  if (pos < text.size()) ++pos;
  // Only a text holding a backslash is decoded; a quoted text without escapes is returned exactly
  // as read.
  return raw.find('\\') != std::string::npos ? Decoded(raw) : raw;
}

// Past the next ';' (or to the end).
void SkipPastSemicolon(std::string_view text, std::size_t& pos) {
  const std::size_t semicolon = text.find(';', pos);
  pos = semicolon == std::string_view::npos ? text.size() : semicolon + 1;
}

// One value (the value proper or an attribute's); none at the end of the text.
std::optional<std::string> ReadValue(std::string_view text, std::size_t& pos) {
  // Leading white space is skipped. Reaching the end here yields no value, which callers treat as
  // absent rather than empty.
  SkipSpace(text, pos);
  if (pos == text.size()) return std::nullopt;
  // A quoted value ends at its closing quote, and whatever follows it up to the next ';' is
  // discarded, e.g. K: "a" trailing; x=1 gives the value a.
  if (text[pos] == '"') {
    std::string value = ReadQuoted(text, pos);
    SkipPastSemicolon(text, pos);
    return value;
  }
  // A bare value runs to the next ';' or to the end, with only trailing white space cut, so " v 1
  // ;" gives "v 1" with its inner blank kept.
  const std::size_t start = pos;
  const std::size_t semicolon = text.find(';', pos);
  const std::size_t end = semicolon == std::string_view::npos ? text.size() : semicolon;
  SkipPastSemicolon(text, pos);
  return std::string(TrimRight(text.substr(start, end - start)));
}

// Maps a header key to the line kind it gives; ClassifyKey leaves a key that is not listed with
// the kind the line already has.
struct KeyKindT {
  std::string_view key;
  std::int32_t kind;
};

// Compared without regard to case in ClassifyKey, where the first match wins; no File or Icon kind
// comes from this table.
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

// How a value is expanded: as text or as a command line, with or without bare names.
struct ExpansionRuleT {
  // True: expand word by word through ExpandCommandLine; false: expand the whole text through
  // ExpandVariables with the line's list.
  bool command;
  // Passed on as the bare-names switch; the tests show that with it a reference without
  // parentheses, such as $Dir, is expanded too.
  bool bare_names;
};

constexpr ExpansionRuleT kTextRule{false, false};
constexpr ExpansionRuleT kBareTextRule{false, true};

// An expansion rule for one attribute name under one line kind, or under every kind when kind is
// -1.
struct AttributeRuleT {
  std::string_view name;
  std::int32_t kind;  // -1: any kind
  ExpansionRuleT rule;
};

// The attributes whose values are expanded otherwise than as text without bare names.
constexpr AttributeRuleT kAttributeRules[] = {
    {"command", kWebLineIcon, {true, true}},
    {"command", -1, {true, false}},
    {"repairCommand", kWebLineInstaller, {true, false}},
    {"uninstallCommand", kWebLineInstaller, {true, false}},
    {"directory", kWebLineIcon, kBareTextRule},
    {"image", kWebLineIcon, kBareTextRule},
    {"key", kWebLineRegistry, kBareTextRule},
    {"name", kWebLineRegistry, kBareTextRule},
    {"value", kWebLineRegistry, kBareTextRule},
    {"file", kWebLinePreference, kBareTextRule},
    {"section", kWebLinePreference, kBareTextRule},
    {"key", kWebLinePreference, kBareTextRule},
    {"value", kWebLinePreference, kBareTextRule},
    {"original", kWebLinePreference, kBareTextRule},
    {"originalValue", kWebLinePreference, kBareTextRule},
    {"directory", kWebLineExecute, kBareTextRule},
};

// The value proper is expanded as follows: Execute as a command with bare names, InstExecute as a
// command without them, File and Directory as text with bare names, and every other kind as plain
// text.
ExpansionRuleT ValueRule(std::int32_t kind) {
  if (kind == kWebLineExecute) return {true, true};
  if (kind == kWebLineInstExecute) return {true, false};
  return {false, kind == kWebLineFile || kind == kWebLineDirectory};
}

// Returns the first entry of kAttributeRules matching both kind and name. The Icon "command" entry
// must therefore stay before the any-kind "command" entry, or icon commands would lose bare names.
// A name not listed expands as text without bare names.
ExpansionRuleT AttributeRule(std::string_view name, std::int32_t kind) {
  for (const AttributeRuleT& entry : kAttributeRules) {
    if ((entry.kind == -1 || entry.kind == kind) && EqualsAsciiNoCase(name, entry.name)) {
      return entry.rule;
    }
  }
  return kTextRule;
}

// Plain when it holds only ASCII letters, digits and '.'; the empty text is not plain, so that an
// empty attribute name survives being written and read back.
bool IsPlainToken(std::string_view text) {
  // This makes an empty attribute name be written as a quoted empty text, e.g. "K: v; =x; ;"
  // formats as K: v; "".
  if (text.empty()) return false;
  for (char c : text) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!plain) return false;
  }
  return true;
}

// The text bare when it is plain, else between double quotes with backslash escapes.
void AppendToken(std::string_view text, std::string* out) {
  if (IsPlainToken(text)) {
    out->append(text);
    return;
  }
  // The first EncodeEscapes call, without a buffer, sizes the buffer, with one byte more for the
  // terminator; the second call fills it, and its result sets the final length.
  const std::string copy(text);
  std::string encoded(EncodeEscapes(copy.c_str(), nullptr, 0) + 1, '\0');
  encoded.resize(EncodeEscapes(copy.c_str(), encoded.data(), encoded.size()));
  out->push_back('"');
  out->append(encoded);
  out->push_back('"');
}

// An absent value stays absent. A command rule ignores list and normalise; otherwise the value is
// expanded through list, and the new text is returned.
std::optional<std::string> Expanded(const std::optional<std::string>& value, ExpansionRuleT rule,
                                    const krk_VariableListC& list, bool normalise) {
  if (!value) return std::nullopt;
  const std::unique_ptr<char[]> result =
      rule.command ? ExpandCommandLine(value->c_str(), rule.bare_names)
                   : ExpandVariables(&list, value->c_str(), normalise, rule.bare_names);
  return std::string(result.get());
}

}  // namespace

// Used both for the stored line text and for bare values. Leading white space is kept.
std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsLineSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Texts of different lengths are unequal at once; otherwise the bytes are compared after lowering
// ASCII letters only.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

WebLineC::WebLineC(const char* text, std::int32_t kind)
    : kind_(kind), text_(TrimRight(text != nullptr ? text : "")) {
  // For a comment, the first character is skipped whatever it is, then the white space after it,
  // e.g. ";   word " is trimmed to ";   word" and the comment is "word". An empty text gives an
  // empty comment.
  if (kind == kWebLineComment) {
    std::size_t pos = text_.empty() ? 0 : 1;
    SkipSpace(text_, pos);
    comment_ = text_.substr(pos);
  }
}

void WebLineC::Format() {
  // An absent comment is written as "; " alone; every other kind keeps text_ unchanged.
  if (kind_ == kWebLineComment) text_ = "; " + comment_.value_or("");
}

bool WebLineC::Write(std::FILE* file, char terminator) {
  if (file == nullptr) return false;
  Format();
  // An unexpanded line is written as stored, so its references are still expanded when it is read
  // again.
  if ((flags_ & kWebLineExpanded) == 0) {
    return std::fprintf(file, "%s%c", text_.c_str(), terminator) >= 0;
  }
  std::string protected_text;
  protected_text.reserve(text_.size());
  // e.g. "50% of $x" is written as "50$% of $$x", which expands back to "50% of $x".
  for (char c : text_) {
    if (c == '$' || c == '%') protected_text.push_back('$');
    protected_text.push_back(c);
  }
  return std::fprintf(file, "%s%c", protected_text.c_str(), terminator) >= 0;
}

WebHdrC::WebHdrC(const char* line) : WebLineC(line, kWebLineHeader) {
  // Parsing works on the untrimmed line; a null line reads as empty and so has no ':'.
  const std::string_view text = line != nullptr ? line : "";
  // The first ':' splits the key from the rest. The key keeps its spacing and letter case, so "
  // Key :v" gives the key " Key ".
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return;
  key_ = std::string(text.substr(0, colon));
  // The kind is set from the key; an unknown key keeps kWebLineHeader.
  ClassifyKey();

  std::size_t pos = colon + 1;
  std::optional<std::string> value = ReadValue(text, pos);
  // An empty value, as in "Title:" or "K: ; a=1", stays absent, so GetValue returns null.
  if (value && !value->empty()) value_ = std::move(value);
  attributes_.reserve(8);

  while (true) {
    SkipSpace(text, pos);
    if (pos == text.size()) break;
    std::string name;
    // A name is either quoted or runs until white space, '=' or ';'.
    if (text[pos] == '"') {
      name = ReadQuoted(text, pos);
    } else {
      const std::size_t start = pos;
      while (pos < text.size() && !IsLineSpace(text[pos]) && text[pos] != '=' && text[pos] != ';') {
        ++pos;
      }
      name = std::string(text.substr(start, pos - start));
    }
    SkipSpace(text, pos);
    std::optional<std::string> attribute_value;
    // '=' introduces a value, which may be empty ("a= ;") or absent at the end of the line ("a=").
    // A ';' or the end of the text gives a name without a value.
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
    // SetAttribute folds a repeated name into its first occurrence, so "a=1; A=2" leaves one
    // attribute, A=2, in a's place.
    SetAttribute(name, attribute_value ? attribute_value->c_str() : nullptr);
  }

  // Runs after parsing, when names are already unique, so at most one "length" is met. Its value
  // is read as decimal by strtoul; a missing or empty value is reported and leaves length_ at 0.
  for (const WebAttributeT& attribute : attributes_) {
    if (!EqualsAsciiNoCase(attribute.name, "length")) continue;
    if (!attribute.value || attribute.value->empty()) {
      ReportFatalError(kWebCannotReadItem, kWebCannotReadItemText, "length", key_->c_str());
      break;
    }
    length_ = static_cast<std::uint32_t>(std::strtoul(attribute.value->c_str(), nullptr, 10));
  }
}

// Reads only as far as the value, so it stores no attributes and reports no warnings. Its answer
// matches the constructor's GetKey and GetValue both being non-null.
bool WebHdrC::HasKeyAndValue(const char* line) {
  const std::string_view text = line != nullptr ? line : "";
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::size_t pos = colon + 1;
  const std::optional<std::string> value = ReadValue(text, pos);
  return value && !value->empty();
}

std::unique_ptr<WebHdrC> WebHdrC::FromKeyValue(const char* key, const char* value) {
  // Built from a null line, so its text is empty and its kind is header until ClassifyKey runs
  // below.
  auto header = std::make_unique<WebHdrC>(nullptr);
  if (key != nullptr) header->key_ = key;
  if (value != nullptr) header->value_ = value;
  header->ClassifyKey();
  return header;
}

void WebHdrC::Format() {
  if (!key_) return;
  // "key: " is written even without a value, so "Title:" formats as "Title: " and reads back with
  // no value.
  std::string text = *key_ + ": ";
  if (value_ && !value_->empty()) AppendToken(*value_, &text);
  for (const WebAttributeT& attribute : attributes_) {
    text += "; ";
    AppendToken(attribute.name, &text);
    // An empty value is written like an absent one, so "a= " comes back as a bare "a".
    if (attribute.value && !attribute.value->empty()) {
      text += " = ";
      AppendToken(*attribute.value, &text);
    }
  }
  text_ = std::move(text);
}

void WebHdrC::SetValue(const char* value) {
  if (value == nullptr) {
    value_.reset();
  } else {
    value_ = value;
  }
}

void WebHdrC::ClassifyKey() {
  if (!key_) return;
  for (const KeyKindT& entry : kKeyKinds) {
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

// A matching name takes the new spelling and value in its existing position; a new name goes to
// the end. The returned pointer points into the stored string, so a later change to the attributes
// can leave it dangling.
const char* WebHdrC::SetAttribute(std::string_view name, const char* value) {
  std::optional<std::string> stored;
  if (value != nullptr) stored = value;
  for (WebAttributeT& attribute : attributes_) {
    if (!EqualsAsciiNoCase(attribute.name, name)) continue;
    attribute.name = std::string(name);
    attribute.value = std::move(stored);
    return attribute.value ? attribute.value->c_str() : nullptr;
  }
  attributes_.push_back({std::string(name), std::move(stored)});
  return attributes_.back().value ? attributes_.back().value->c_str() : nullptr;
}

// Parsing, SetAttribute and MergeAttributes keep names unique without regard to case, so the first
// match is the only one.
void WebHdrC::RemoveAttribute(std::string_view name) {
  for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
    if (EqualsAsciiNoCase(it->name, name)) {
      attributes_.erase(it);
      return;
    }
  }
}

// Existing attributes keep their values; those taken from other are appended in other's order.
void WebHdrC::MergeAttributes(const WebHdrC* other) {
  if (other == nullptr) return;
  for (const WebAttributeT& attribute : other->attributes_) {
    if (FindAttribute(attribute.name) == nullptr) attributes_.push_back(attribute);
  }
}

void WebHdrC::ExpandVariables(bool normalise) {
  // An expanded line is left alone, so its values stay final even if the variables change
  // afterwards.
  if ((flags_ & kWebLineExpanded) != 0) return;
  // One variable list serves both the value proper and every attribute.
  const krk_VariableListC list;
  value_ = Expanded(value_, ValueRule(kind_), list, normalise);
  for (WebAttributeT& attribute : attributes_) {
    attribute.value =
        Expanded(attribute.value, AttributeRule(attribute.name, kind_), list, normalise);
  }
  // Sets the flag alone, so any other flags set before are dropped.
  flags_ = kWebLineExpanded;
}

void WebHdrC::LocalizeValue(bool expand) {
  if (!value_ || value_->empty()) return;
  if (expand) ExpandVariables(false);
  // Checked again because expansion can turn a non-empty value into an empty one; such a value is
  // then left as expansion gave it.
  if (!value_ || value_->empty()) return;
  std::string localized = *value_;
  // Without expansion the references stay as they are, e.g. a/b/$(Dir) becomes a\b\$(Dir).
  std::replace(localized.begin(), localized.end(), '/', '\\');
  value_ = std::move(localized);
}

std::unique_ptr<char[]> ExpandCommandLine(const char* text, bool bare_names) {
  if (text == nullptr) return nullptr;
  const krk_VariableListC list;
  // Splits the text into words; grouping quotes are removed here and added back below when a word
  // needs them.
  const StringArrayC words = StringArrayC::FromCommandLine(StringC::FromText(text, kEncSystem8));
  const StringC blanks = StringC::FromText(" \t\r\n", kEncSystem8);
  std::string line;
  // Only after a word has been kept is a separating blank added, so a dropped leading word leaves
  // no leading blank, e.g. "$(!Undefined) run.exe" gives "run.exe".
  bool first_kept = true;
  for (std::uint32_t i = 0; i < words.Count(); ++i) {
    std::string word = Sys8StringBufC(*words.At(i)).Text();
    bool unquoted = false;
    // Each "$(!" loses its '!' and marks the word as unquoted. The search resumes at the same
    // spot.
    for (std::size_t at = word.find("$(!"); at != std::string::npos; at = word.find("$(!", at)) {
      word.erase(at + 2, 1);
      unquoted = true;
    }
    const std::unique_ptr<char[]> expanded =
        ::ExpandVariables(&list, word.c_str(), i == 0, bare_names);
    std::string result = expanded.get();
    // A normal word goes through QuoteIfNeeded with blanks, tabs and line ends as the trigger, so
    // an undefined $(Name) is written as "". An unquoted word that expands to nothing is dropped.
    if (!unquoted) {
      result =
          Sys8StringBufC(QuoteIfNeeded(StringC::FromText(result.c_str(), kEncSystem8), blanks, '"'))
              .Text();
    } else if (result.empty()) {
      continue;
    }
    if (!first_kept) line.push_back(' ');
    first_kept = false;
    line += result;
  }
  // Returns a new copy; an empty command line gives an empty text, not null.
  return DuplicateText(line.c_str());
}
