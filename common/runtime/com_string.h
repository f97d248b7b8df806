// QVTStringC, the byte string in the system (ANSI) code page used wherever text meets COM-style
// interfaces, ProgIDs, registry values and the ANSI functions, and the small BSTR helpers.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "platform/text.h"

// A growable NUL-terminated buffer with a length, and a cached BSTR of the text.
// Invariant: length + 1 <= capacity while there is a buffer; the text is NUL-terminated at index
// length. Without a buffer (after FreeText or a move) length and capacity are 0 and the string
// reads as empty; the next change allocates again. Pointers from CStr, CStrOrNull and CharPtrAt
// are valid until the next change of the text. One thread at a time.
class QVTStringC {
 public:
  // The empty text in an 8-byte buffer.
  QVTStringC();
  // A copy of the other's text, not of its BSTR.
  QVTStringC(const QVTStringC& other);
  // Takes the other's buffer and BSTR; the other is left without a buffer.
  QVTStringC(QVTStringC&& other) noexcept;
  QVTStringC& operator=(const QVTStringC& other) { return Assign(other); }
  // FreeText, then the cached BSTR is freed.
  virtual ~QVTStringC();

  // The one-character text; NUL gives the empty text.
  static QVTStringC FromChar(char c);
  // A copy of the NUL-terminated text; null gives the empty text.
  static QVTStringC FromText(const char* text);
  // The wide text in the system code page (characters it cannot hold become "?"); null, or text
  // that cannot be converted, gives the empty text.
  static QVTStringC FromWideText(const plat::WCHAR* text);
  // The bytes of the string's "system-8" text.
  static QVTStringC FromStringC(const StringC& text);
  static QVTStringC CopyConstruct(const QVTStringC& other) { return QVTStringC(other); }
  // a's text followed by b's.
  static QVTStringC FromConcat(const QVTStringC& a, const QVTStringC& b);

  // The other's text; nothing for itself. The cached BSTR stays until the next ToBSTR.
  QVTStringC& Assign(const QVTStringC& other);
  // Appends c unless it is NUL.
  QVTStringC& AppendChar(char c);
  // Appends the other's text as it was before the call (so appending a string to itself doubles
  // it).
  QVTStringC& Append(const QVTStringC& other);
  QVTStringC Concat(const QVTStringC& other) const;
  // Length 0; the buffer and the cached BSTR stay.
  void Clear();
  // Index of the first / last occurrence of c, -1 when none; NUL finds the terminator (length).
  std::int32_t FindChar(char c) const;
  std::int32_t FindLastChar(char c) const;
  // Count bytes from offset; a negative count, or one that reaches past the end, takes the rest;
  // an offset below 0 or not below the length gives the empty string.
  QVTStringC Substring(std::int32_t offset, std::int32_t count) const;
  // A to Z become a to z (the C locale's isupper / tolower), in place.
  QVTStringC& MakeLower();
  // Every occurrence of old_char among the length bytes becomes new_char, in place.
  QVTStringC& ReplaceChar(char old_char, char new_char);
  // Same length and the same bytes.
  bool Equals(const QVTStringC& other) const;
  bool NotEquals(const QVTStringC& other) const { return !Equals(other); }
  bool IsEmpty() const { return length_ == 0; }
  // The byte at the index (the terminator at index length); null outside 0 .. length or without
  // a buffer.
  char* CharPtrAt(std::int32_t index);
  // The text; "" without a buffer.
  const char* CStr() const { return text_ ? text_ : ""; }
  const char* CStrForward() const { return CStr(); }
  // The text, or null when it is empty.
  const char* CStrOrNull() const { return length_ == 0 ? nullptr : text_; }
  std::int32_t Length() const { return length_; }
  std::int32_t Capacity() const { return capacity_; }
  // A new StringC of the text read as "system-8".
  StringC ToStringC() const;
  // The text converted from the system code page into a new BSTR, which replaces (and frees)
  // the cached one and stays owned by this string: valid until the next ToBSTR or the string's
  // destruction. A caller that hands it on passes a DuplicateBSTR. Text that cannot be
  // converted gives an empty BSTR.
  plat::BSTR ToBSTR();

  // Grows the buffer for size bytes: to max(2 x capacity, size / 8 x 8 + 8). With keep, the old
  // text and its NUL move into the new buffer; without, the string is left empty.
  virtual void Reserve(std::int32_t size, bool keep);
  // Frees the buffer; the string then reads as empty.
  virtual void FreeText();

 private:
  // Makes room for the new length (keeping the text when asked) and stores it; the caller
  // writes the bytes and the NUL.
  void SetLength(std::int32_t length, bool keep);
  void SetBytes(const char* bytes, std::int32_t length);

  char* text_ = nullptr;
  std::int32_t length_ = 0;
  std::int32_t capacity_ = 0;
  plat::BSTR bstr_ = nullptr;
};

// A BSTR made from a StringC's wide text, freed on destruction unless it was handed over (then
// it belongs to whoever it was handed to).
class BSTRHolderC {
 public:
  BSTRHolderC(const StringC& text, bool handed_over);
  ~BSTRHolderC();
  BSTRHolderC(const BSTRHolderC&) = delete;
  BSTRHolderC& operator=(const BSTRHolderC&) = delete;

  // Null only when the BSTR could not be allocated.
  plat::BSTR Get() const { return bstr_; }
  bool HandedOver() const { return handed_over_; }

 private:
  plat::BSTR bstr_ = nullptr;
  bool handed_over_;
};

// SysFreeString of a BSTR that is not null.
void FreeBSTR(plat::BSTR bstr);
// A copy of the BSTR's full length, embedded NULs included (an empty BSTR for null).
plat::BSTR DuplicateBSTR(plat::BSTR bstr);
