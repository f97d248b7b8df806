// The growable arrays of the system: BlobArrayC (fixed-size elements in one contiguous buffer) and
// its concrete kinds ObjArrayC (object pointers) and StringArrayC (StringC values); the general
// sort with a context argument that all of them use; and the text functions that make or consume
// a StringArrayC (split, join, trim).
//
// Elements are moved with byte copies, so an element type must be movable by copying its bytes
// (object pointers, StringC handles, link words). Indices are unsigned 32-bit; an index outside
// the array is no error: lookups give null, removals do nothing and insertions append.
#pragma once

#include <cstdint>
#include <memory>

#include "common/foundation/string_handle.h"

// Compare function of the sorts: below 0 when the element at a sorts before the one at b. Only
// results below 0 are tested.
using SortCompareF = int (*)(void* context, const void* a, const void* b);

// Sorts count elements of element_size bytes at base in place (not stable).
void SortWithContext(void* base, std::uint32_t count, std::uint32_t element_size,
                     SortCompareF compare, void* context);

class BlobArrayC {
 public:
  BlobArrayC(const BlobArrayC&) = delete;
  BlobArrayC& operator=(const BlobArrayC&) = delete;
  // Frees the storage without releasing the elements.
  virtual ~BlobArrayC();

  // Count and capacity become 0 and the buffer is freed; the elements are not released.
  virtual void FreeStorage();
  // Releases one element. What that means is the concrete class's business: StringArrayC gets
  // the element's address, the object arrays get the object pointer the element holds.
  virtual void ReleaseElement(void* element) = 0;
  // Reallocates to the next capacity of the growth rule (NextCapacity).
  virtual void Grow();

  std::uint32_t Count() const { return count_; }
  std::uint32_t Capacity() const { return capacity_; }
  std::uint32_t ElementSize() const { return element_size_; }
  // Address of element i; null when i is not below the count.
  void* At(std::uint32_t i) const {
    return i < count_ ? buffer_ + static_cast<std::size_t>(i) * element_size_ : nullptr;
  }
  // Makes room for one element at i (appending when i is not below the count) and returns its
  // address; the contents are not set. Grows first when the array is full.
  void* OpenSlot(std::uint32_t i);
  // Moves the elements after i down by one; the element at i is not released. When the count
  // reaches 0 the array's FreeStorage runs. Nothing when i is out of range.
  void RemoveSlot(std::uint32_t i);
  // ReleaseElement on the element's address, then RemoveSlot. Nothing when i is out of range.
  void RemoveAt(std::uint32_t i);
  // SortWithContext over the elements; compare receives the context and two element addresses.
  void SortElements(SortCompareF compare, void* context);
  void Sort(SortCompareF compare, void* context) { SortElements(compare, context); }

 protected:
  explicit BlobArrayC(std::uint32_t element_size) : element_size_(element_size) {}
  // Takes over other's buffer, count and capacity, leaving other empty.
  void TakeStorage(BlobArrayC& other);
  // The capacity after current under the growth rule ((capacity * 3 / 2) | 31) + 1: 32, 64, 128,
  // 224, 352, 544, 832, 1280, ... 0 when the next capacity would not fit in 32 bits.
  static std::uint32_t NextCapacity(std::uint32_t current);

  std::uint32_t element_size_;
  std::uint8_t* buffer_ = nullptr;  // capacity_ * element_size_ bytes; null while capacity_ is 0
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
};

// Object pointers. The concrete object array says in ReleaseElement what releasing an object
// means; destroying the array does not release them, so a concrete class removes its elements in
// its own destructor.
class ObjArrayC : public BlobArrayC {
 public:
  // Compare function of Sort: receives the two object pointers, not their addresses.
  using ObjCompareF = int (*)(void* context, void* a, void* b);

  ObjArrayC() : BlobArrayC(sizeof(void*)) {}
  ~ObjArrayC() override;

  void FreeStorage() override;

  // The object pointer held at i; null when i is out of range.
  void* ObjectAt(std::uint32_t i) const {
    return i < count_ ? static_cast<void**>(static_cast<void*>(buffer_))[i] : nullptr;
  }
  // ReleaseElement with the object pointer held at i, then DetachAt(i).
  void RemoveAt(std::uint32_t i);
  // Removes element i and returns the pointer it held without releasing it; null when out of
  // range.
  void* DetachAt(std::uint32_t i);
  // Inserts the pointer at the index; an index at or past the end appends.
  void InsertAtCursor(std::uint32_t index, void* object);
  void Add(void* object) { InsertAtCursor(count_, object); }
  void Sort(ObjCompareF compare, void* context);
};

// StringC values, each owning one reference. The buffer, once allocated, stays until the array
// is destroyed.
class StringArrayC : public BlobArrayC {
 public:
  // Compare function of Sort: receives the two strings (read-only).
  using StringCompareF = int (*)(void* context, const StringC& a, const StringC& b);

  StringArrayC() : BlobArrayC(sizeof(StringC)) {}
  // Copies of other's elements, in order.
  StringArrayC(const StringArrayC& other);
  StringArrayC(StringArrayC&& other) noexcept;
  StringArrayC& operator=(const StringArrayC& other) {
    Assign(other);
    return *this;
  }
  StringArrayC& operator=(StringArrayC&& other) noexcept;
  // RemoveAll, then the buffer is freed.
  ~StringArrayC() override;

  // Copies of the strings that a null-terminated array of StringC pointers points to; a null
  // array gives an empty array.
  static StringArrayC FromList(const StringC* const* list);
  // The words of a command line (SplitOnWhitespace).
  static StringArrayC FromCommandLine(const StringC& text);
  // One element per text, in order, each from the system code page; a negative count or a null
  // array gives an empty array (a null text an empty element).
  static StringArrayC FromArgv(std::int32_t count, const char* const* texts);

  // Stands in for FreeStorage: removes the elements, keeping the buffer.
  void FreeStorage() override { RemoveAll(); }
  // Releases the StringC at the address; a null address is ignored.
  void ReleaseElement(void* element) override;
  virtual void Sort(StringCompareF compare, void* context);
  // Sort with CompareElements.
  virtual void SortDefault();

  // The string at i; null when i is out of range.
  StringC* At(std::uint32_t i) const { return static_cast<StringC*>(BlobArrayC::At(i)); }
  // Empties the array, then appends copies of other's elements; assigning an array to itself
  // leaves it as it is.
  void Assign(const StringArrayC& other);
  // The same: the contents replaced with copies of other's elements.
  void AssignFrom(const StringArrayC& other);
  void Add(const StringC& s);
  // Inserts a copy of s at i; an index at or past the end appends.
  void InsertAt(std::uint32_t i, const StringC& s);
  // Assigns s to element i when i is below the count, else appends it.
  void SetOrAppend(std::uint32_t i, const StringC& s);
  // Removes the elements one by one from the last to the first; the buffer stays allocated.
  void RemoveAll();
  // Empties the array, then appends the words of the text: words are separated by blanks, tabs,
  // carriage returns and line feeds outside double quotes, and keep their quote characters; an
  // unbalanced quote makes the rest of the text one word.
  void SplitOnWhitespace(const StringC& text);
  // JoinStrings with a one-blank separator.
  StringC JoinWithBlanks() const;

  // StringC::Compare.
  static int CompareElements(void* context, const StringC& a, const StringC& b);

 private:
  // Constructs s moved in at a slot opened at i.
  void EmplaceAt(std::uint32_t i, StringC&& s);
};

// Splits the text at each character of the separator set. Trim removes blanks and tabs from both
// ends of each piece; empty pieces are kept only when asked. An empty text gives no piece.
std::unique_ptr<StringArrayC> SplitString(const StringC& text, const StringC& separators, bool trim,
                                          bool keep_empty);
// SplitString, except that a separator right after the escape character does not split; both
// stay in the piece. Escape characters are not otherwise processed.
std::unique_ptr<StringArrayC> SplitStringWithEscape(const StringC& text, const StringC& separators,
                                                    bool trim, bool keep_empty,
                                                    std::uint32_t escape_char);
// The index of the first delimiter after start (-1: from the first character) that is not
// between quote characters, or -1. Each quote character toggles the in-quotes state, which
// begins off.
std::int32_t FindUnquotedDelimiter(const StringC& text, const StringC& delimiters,
                                   std::uint32_t quote, std::int32_t start);
// Two quote characters for an empty text; the text in quotes when it holds a delimiter outside
// quotes; else the text as it is. Quotes inside are not escaped.
StringC QuoteIfNeeded(const StringC& text, const StringC& delimiters, std::uint32_t quote);
// The words joined into one command line: each passed through QuoteIfNeeded (white space,
// double quote), one blank between them; so that SplitOnWhitespace gives the words back.
StringC JoinCommandLine(const StringArrayC& array);

// The elements with the separator between them; an empty array gives the empty string.
StringC JoinStrings(const StringArrayC& array, const StringC& separator);
// The text without the leading and trailing characters that are in the set.
StringC TrimString(const StringC& text, const StringC& set);
