// StringC: the text value of the whole system, a handle on a reference-counted representation
// made by kitcore's string factory. Copies share the representation; every change first makes it
// private to the handle (copy on write). Text enters and leaves only in named encodings
// (encoding_names.h).
#pragma once

#include <cstdint>

#include "common/foundation/counted_ptr.h"
#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/string_impl.h"

class ArgListC;

// Status codes of the integer parsing.
inline constexpr std::uint32_t kParseTrailingText = 0xE0C90002;
inline constexpr std::uint32_t kParseNoDigits = 0xE0C90003;
inline constexpr std::uint32_t kParseOverflow = 0xE0C90004;
inline constexpr std::uint32_t kParseBadDigit = 0xE0C90005;
inline constexpr std::uint32_t kParseBadRadix = 0xE0C90006;

class StringC {
 public:
  // The shared empty string.
  StringC();
  StringC(const StringC& other) = default;
  StringC(StringC&& other) noexcept;
  StringC& operator=(const StringC& other) = default;
  StringC& operator=(StringC&& other) noexcept;
  ~StringC() = default;

  // Each constructor takes an optional factory; null means the default one
  // (GetStringImplFactory).
  static StringC FromText(const char* text, const char* encoding,
                          StringImplFactoryI* factory = nullptr);
  static StringC FromBytes(const void* bytes, std::uint32_t length, const char* encoding,
                           StringImplFactoryI* factory = nullptr);
  static StringC FromChar(std::uint32_t code_point, StringImplFactoryI* factory = nullptr);
  // NUL-terminated machine-order wide text; null gives the empty string.
  static StringC FromWideText(const char16_t* text, StringImplFactoryI* factory = nullptr);
  // Takes one reference on the representation (factory results start at 0).
  static StringC FromImpl(StringImplI* impl);

  // Queries.
  std::int32_t Length() const;
  bool IsEmpty() const;
  std::int32_t Compare(const StringC& other) const { return Impl()->Compare(other.Impl()); }
  std::int32_t CompareIgnoreCase(const StringC& other) const;
  std::int32_t CompareNatural(const StringC& other, bool ignore_case) const;
  // First occurrence starting at from + 1 (-1 searches the whole string); -1 if none.
  std::int32_t Find(const StringC& other, std::int32_t from = -1) const;
  // Last occurrence that ends at or before the index (-1: the end); -1 if none or other empty.
  std::int32_t FindLast(const StringC& other, std::int32_t before = -1) const;
  std::int32_t FindChar(std::uint32_t code_point, std::int32_t from = -1) const;
  std::int32_t FindLastChar(std::uint32_t code_point, std::int32_t before = -1) const;
  std::int32_t FindFirstOf(const StringC& set, std::int32_t from = -1) const;
  std::int32_t FindLastOf(const StringC& set, std::int32_t before = -1) const;
  std::int32_t FindFirstNotOf(const StringC& set, std::int32_t from = -1) const;
  std::int32_t FindLastNotOf(const StringC& set, std::int32_t before = -1) const;
  // 0 when the index is out of range.
  std::uint32_t CharAt(std::int32_t index) const;
  // True when this is at least as long as other and begins with it; false for an empty other.
  bool StartsWith(const StringC& other) const;

  // Lending text: each Get returns a NUL-terminated buffer to give back to the same, unchanged
  // string with the matching Release. Lengths are in bytes without the NUL.
  char* GetSys8Buffer() const;
  std::uint32_t Sys8Length() const;
  void ReleaseSys8Buffer(char* buffer) const;
  const char* GetUTF8Buffer() const;  // the representation's own buffer, no copy
  std::uint32_t UTF8Length() const;
  void ReleaseUTF8Buffer(const char* buffer) const;
  const char16_t* GetWideBuffer() const;
  std::uint32_t WideLength() const;
  void ReleaseWideBuffer(const char16_t* buffer) const;

  // Changing operations (this handle only).
  void Unshare();
  StringC& Append(const StringC& other);
  StringC& operator+=(const StringC& other) { return Append(other); }
  StringC& AppendChar(std::uint32_t code_point);
  void Insert(std::int32_t index, const StringC& other);
  void Erase(std::int32_t start, std::int32_t count);  // count -1: to the end
  void MakeLower();
  void MakeUpper();
  void TrimLeft(const StringC& set);
  void TrimRight(const StringC& set);

  // Operations that build a new string.
  StringC Concat(const StringC& other) const;
  StringC operator+(const StringC& other) const { return Concat(other); }
  StringC ConcatChar(std::uint32_t code_point) const;
  StringC Substring(std::int32_t start, std::int32_t count = -1) const;
  StringC Left(std::int32_t count) const;
  StringC ToLower() const;
  StringC ToUpper() const;
  StringC Replace(const StringC& find, const StringC& replacement, bool all = true,
                  std::int32_t start = -1, bool ignore_case = false) const;
  StringC TranslateChars(const StringC& from_set, const StringC& to_set, bool all = true,
                         std::int32_t start = -1) const;
  StringC Escape(const StringC& special, std::uint32_t escape_char) const;
  StringC Unescape(std::uint32_t escape_char) const;
  // The library's formatter over a typed argument list.
  static StringC Format(const StringC& format, const ArgListC& arguments);

  // Integer parsing; radix 0 takes a 0b, 0x or 0 prefix. *status: 0 or a kParse* code;
  // *stop_index: where parsing ended.
  std::int32_t ToInt32(std::uint32_t* status = nullptr, int radix = 0,
                       std::int32_t* stop_index = nullptr) const;
  std::int64_t ToInt64(std::uint32_t* status = nullptr, int radix = 0,
                       std::int32_t* stop_index = nullptr) const;

  StringImplI* Impl() const { return ptr_.get(); }

  bool operator==(const StringC& other) const { return Compare(other) == 0; }

 private:
  explicit StringC(StringImplI* impl);

  CountedPtrM<StringImplI> ptr_;
};

bool StringEqualsIgnoreCase(const StringC& a, const StringC& b);

// Lends a string's "system-8" text to narrow-character interfaces for the life of the record.
class Sys8StringBufC {
 public:
  explicit Sys8StringBufC(const StringC& text);
  Sys8StringBufC();  // the empty string (InitEmpty)
  ~Sys8StringBufC();
  Sys8StringBufC(const Sys8StringBufC&) = delete;
  Sys8StringBufC& operator=(const Sys8StringBufC&) = delete;

  void InitEmpty();
  void Assign(const StringC& text);
  const char* Text() const { return text_; }
  std::uint32_t Length() const { return length_; }

 private:
  // Takes the text of string_, and gives it back.
  void Lend();
  void GiveBack();

  StringC string_;
  char* text_ = nullptr;
  std::uint32_t length_ = 0;
  bool lent_utf8_ = false;  // text_ is string_'s own UTF-8 buffer
};

// The same for "utf8" text (the representation's own buffer).
class UTF8StringBufC {
 public:
  explicit UTF8StringBufC(const StringC& text);
  ~UTF8StringBufC();
  UTF8StringBufC(const UTF8StringBufC&) = delete;
  UTF8StringBufC& operator=(const UTF8StringBufC&) = delete;

  const char* Text() const { return text_; }
  std::uint32_t Length() const { return length_; }

 private:
  StringC string_;
  const char* text_ = nullptr;
  std::uint32_t length_ = 0;
};

// The same for "wchar_t" text; the length is in bytes.
class WideStringBufC {
 public:
  explicit WideStringBufC(const StringC& text);
  ~WideStringBufC();
  WideStringBufC(const WideStringBufC&) = delete;
  WideStringBufC& operator=(const WideStringBufC&) = delete;

  const char16_t* Text() const { return text_; }
  std::uint32_t Length() const { return length_; }

 private:
  StringC string_;
  const char16_t* text_ = nullptr;
  std::uint32_t length_ = 0;
};
