// Lines of the line-format description files (contents.krc, the application database and files of
// the same syntax): the plain line and the header line "key: value; name=value; ...".
//
// A header line's value proper and every attribute value is either bare (up to the next ';',
// trailing white space cut) or quoted with backslash escapes; attribute names are compared
// without regard to ASCII letter case and keep the order of their first appearance.
#pragma once

#include <cstdint>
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

// Flag: the values are expanded and final.
inline constexpr std::uint32_t kWebLineExpanded = 0x400;

// Warnings of the header parser (reported through the program-wide error report).
inline constexpr std::uint32_t kWebCannotReadItem = 0xE05B000B;
inline constexpr char kWebCannotReadItemText[] = "\1\1w\1Cannot read %1$s of item \"%2$s\"";
inline constexpr std::uint32_t kWebCannotParseTag = 0xE05B000C;
inline constexpr char kWebCannotParseTagText[] = "\1\1w\1Cannot parse tag \"%S\"";

// Equality of two texts without regard to ASCII letter case.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);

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

  std::int32_t GetKind() const { return kind_; }
  const char* GetText() const { return text_.c_str(); }
  const char* GetComment() const { return comment_ ? comment_->c_str() : nullptr; }
  // Null when the line has no key (no ':').
  const char* GetKey() const { return key_ ? key_->c_str() : nullptr; }
  // Null when the value proper is empty.
  const char* GetValue() const { return value_ ? value_->c_str() : nullptr; }
  const std::vector<WebAttributeT>& GetAttributes() const { return attributes_; }
  // The "length" attribute's value; 0 when absent.
  std::uint32_t GetLength() const { return length_; }
  std::uint32_t GetFlags() const { return flags_; }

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
  // Parses "key: value; attributes". A text without ':' gives null key and value.
  explicit WebHdrC(const char* line);

  // The kind from the key (case-insensitive); a key without a kind of its own leaves it as is.
  void ClassifyKey();
  // The first attribute of that name, or null.
  const WebAttributeT* FindAttribute(std::string_view name) const;
  // Replaces the value (and the spelling of the name) of the attribute of that name, or appends
  // a new one. Returns the stored value, null for none.
  const char* SetAttribute(std::string_view name, const char* value);
  // Removes the first attribute of that name, keeping the order of the others.
  void RemoveAttribute(std::string_view name);
};
