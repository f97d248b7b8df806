// Lines of the line-format description files (contents.krc, the application database and files of
// the same syntax): the plain line and the header line "key: value; name=value; ...".
//
// A header line's value proper and every attribute value is either bare (up to the next ';',
// trailing white space cut) or quoted with backslash escapes; attribute names are compared
// without regard to ASCII letter case and keep the order of their first appearance. Writing
// quotes every value and name that is not made of ASCII letters, digits and '.' only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Line kinds.
inline constexpr std::int32_t kWebLineEmpty = 0;
inline constexpr std::int32_t kWebLineComment = 1;
inline constexpr std::int32_t kWebLineDirective = 2;
inline constexpr std::int32_t kWebLineHeader = 3;
inline constexpr std::int32_t kWebLineExecute = 4;
inline constexpr std::int32_t kWebLinePreference = 5;
inline constexpr std::int32_t kWebLineFile = 6;
inline constexpr std::int32_t kWebLineIcon = 7;
inline constexpr std::int32_t kWebLineGroup = 8;
inline constexpr std::int32_t kWebLineEnvironment = 9;
inline constexpr std::int32_t kWebLineRegistry = 10;
inline constexpr std::int32_t kWebLineFont = 11;
inline constexpr std::int32_t kWebLineAppDir = 12;
inline constexpr std::int32_t kWebLineInstaller = 13;
inline constexpr std::int32_t kWebLineInstExecute = 14;
inline constexpr std::int32_t kWebLineUserDomain = 15;
inline constexpr std::int32_t kWebLineDirectory = 16;
inline constexpr std::int32_t kWebLineService = 17;

// Flag: the values are expanded and final; writing protects their '$' and '%'.
inline constexpr std::uint32_t kWebLineExpanded = 0x400;

// Directives of a conditional line (kind 2).
inline constexpr std::int32_t kWebDirectiveIf = 0;
inline constexpr std::int32_t kWebDirectiveElif = 1;
inline constexpr std::int32_t kWebDirectiveElse = 2;
inline constexpr std::int32_t kWebDirectiveEndif = 3;
inline constexpr std::int32_t kWebDirectiveNone = 4;

// Warnings of the header parser (reported through the program-wide error report).
inline constexpr std::uint32_t kWebCannotReadItem = 0xE05B000B;
inline constexpr char kWebCannotReadItemText[] = "\1\1w\1Cannot read %1$s of item \"%2$s\"";
inline constexpr std::uint32_t kWebCannotParseTag = 0xE05B000C;
inline constexpr char kWebCannotParseTagText[] = "\1\1w\1Cannot parse tag \"%S\"";

// Equality of two texts without regard to ASCII letter case.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);

// The text without its trailing white space (blanks, tabs, line ends, vertical tabs, form feeds):
// what a line keeps of the text it is made from.
std::string_view TrimRight(std::string_view text);

// One attribute of a header line; the value may be absent.
struct WebAttributeT {
  std::string name;
  std::optional<std::string> value;
};

class WebLineC {
 public:
  // The text (null: the empty text) without its trailing white space; a comment line (kind 1)
  // also keeps the text after its ';' without the white space that follows it.
  WebLineC(const char* text, std::int32_t kind);
  virtual ~WebLineC() = default;
  WebLineC(const WebLineC&) = delete;
  WebLineC& operator=(const WebLineC&) = delete;

  // Rebuilds the text from the fields: a comment line becomes "; " and its comment; other plain
  // lines keep their text.
  virtual void Format();
  // Format, then the text and the terminator. With kWebLineExpanded a '$' goes before every '$'
  // and '%' of the text, so that reading it back and expanding gives the same text. False for a
  // null file (nothing written) and when the file refuses the write.
  virtual bool Write(std::FILE* file, char terminator);

  std::int32_t GetKind() const { return kind_; }
  const char* GetText() const { return text_.c_str(); }
  const char* GetComment() const { return comment_ ? comment_->c_str() : nullptr; }
  // kWebDirective* for a conditional line, 0 for any other.
  std::int32_t GetDirective() const { return directive_; }
  // Null when the line has no key (no ':').
  const char* GetKey() const { return key_ ? key_->c_str() : nullptr; }
  // Null when the value proper is empty.
  const char* GetValue() const { return value_ ? value_->c_str() : nullptr; }
  const std::vector<WebAttributeT>& GetAttributes() const { return attributes_; }
  // The "length" attribute's value; 0 when absent.
  std::uint32_t GetLength() const { return length_; }
  std::uint32_t GetFlags() const { return flags_; }
  void SetFlags(std::uint32_t flags) { flags_ = flags; }

 protected:
  std::int32_t kind_;
  std::string text_;
  std::optional<std::string> comment_;
  std::int32_t directive_ = 0;
  std::optional<std::string> key_;
  std::optional<std::string> value_;
  std::vector<WebAttributeT> attributes_;
  std::uint32_t length_ = 0;
  std::uint32_t flags_ = 0;
};

class WebHdrC : public WebLineC {
 public:
  // Parses "key: value; attributes". A text without ':' gives null key and value. Warns
  // kWebCannotParseTag for an attribute name followed by anything but '=' or ';' (the attribute
  // is dropped) and kWebCannotReadItem for a "length" without a value (the length stays 0).
  explicit WebHdrC(const char* line);
  // Whether the line read as a header would have a key and a value, without reading its
  // attributes.
  static bool HasKeyAndValue(const char* line);
  // A header of the key and value (copies; null stays null), its kind from the key, no
  // attributes; its text stays empty until Format.
  static std::unique_ptr<WebHdrC> FromKeyValue(const char* key, const char* value);

  // The text from the fields: the key, ": ", the value, then "; " and each attribute's name,
  // followed by " = " and its value when that is not empty. A header without a key keeps its
  // text.
  void Format() override;

  // The kind from the key (case-insensitive); a key without a kind of its own leaves it as is.
  void ClassifyKey();
  // Replaces the value proper (a copy; null for none).
  void SetValue(const char* value);
  // The first attribute of that name, or null.
  const WebAttributeT* FindAttribute(std::string_view name) const;
  // Replaces the value (and the spelling of the name) of the attribute of that name, or appends
  // a new one. Returns the stored value, null for none.
  const char* SetAttribute(std::string_view name, const char* value);
  // Removes the first attribute of that name, keeping the order of the others.
  void RemoveAttribute(std::string_view name);
  // Appends a copy of each attribute of the other header (null: none) whose name this one lacks.
  void MergeAttributes(const WebHdrC* other);

  // Expands the references of the value proper and of every attribute value by the line's kind
  // and the attribute's name, then marks the line kWebLineExpanded; nothing when it is already.
  // A reference reads a preference, else the environment; ServerAuthentication reads as empty.
  void ExpandVariables(bool normalise);
  // For a non-empty value: ExpandVariables(false) when asked, then every '/' of the value
  // becomes ''.
  void LocalizeValue(bool expand);
};

// A command line with its references expanded, as a new text (null for null). Each word (blanks,
// tabs and line ends separate, double quotes group) is expanded on its own, the first with its
// separators normalised to ''; "$(!Name)" reads as "$(Name)" but its word is neither quoted
// afterwards nor kept when it expands to nothing, while any other word is quoted when it is empty
// or holds white space. ServerAuthentication reads as empty.
std::unique_ptr<char[]> ExpandCommandLine(const char* text, bool bare_names);
