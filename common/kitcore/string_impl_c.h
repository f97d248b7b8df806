// The string representations of kitcore and their factory (private to the library).
//
// StringImplC keeps its text as UTF-8 followed by one NUL byte. Besides the text it keeps two
// caches that read-only operations fill in: the character count and the position cache (a
// character index with its byte offset). Both may be written by several readers at once, so they
// are atomics, and the position cache is one 64-bit word holding index and offset together: a
// reader never pairs the index of one update with the offset of another. The text itself changes
// only while one handle holds the representation (IsShared false).
//
// Index arguments below 0 are read as follows: CharAt gives 0; Substring, Erase and Insert start
// at 0; a search "after" a negative index starts at the beginning and a search "before" a
// negative index covers the whole text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>

#include "common/foundation/refcount.h"
#include "common/kitcore_api/string_impl.h"

class LentUTF8C;

// The interface is the first base, so that calls through it (every call a handle makes) reach
// the operations without an adjusting thunk; the count of RefCountC follows its table.
class StringImplC : public StringImplI, public RefCountC {
 public:
  StringImplC();
  ~StringImplC() override;

  // A new representation (count 0) holding a copy of the bytes taken as UTF-8 unchecked, as
  // Assign loads "vutf8", with its buffer in the same allocation as the object.
  static StringImplC* NewWithText(const std::uint8_t* utf8, std::uint32_t length);

  // Every representation is allocated and freed through these, so that one made by NewWithText,
  // whose allocation is larger than the object, is freed whole.
  static void* operator new(std::size_t size);
  static void operator delete(void* object);

  // Both reference-count tables (RefCountI and StringImplI) reach these.
  std::int32_t AddRef() override;
  std::int32_t Release() override;
  bool IsShared() override;
  StringImplFactoryI* GetFactory() override;
  std::int32_t Length() override;
  bool IsEmpty() override;
  std::int32_t Compare(StringImplI* other) override;
  std::int32_t CompareNatural(StringImplI* other, bool ignore_case) override;
  std::int32_t CompareIgnoreCase(StringImplI* other) override;
  std::int32_t Find(StringImplI* other, std::int32_t after) override;
  std::int32_t FindChar(std::uint32_t code_point, std::int32_t after) override;
  std::int32_t FindLast(StringImplI* other, std::int32_t before) override;
  std::int32_t FindLastChar(std::uint32_t code_point, std::int32_t before) override;
  std::int32_t FindFirstOf(StringImplI* set, std::int32_t after) override;
  std::int32_t FindLastOf(StringImplI* set, std::int32_t before) override;
  std::int32_t FindFirstNotOf(StringImplI* set, std::int32_t after) override;
  std::int32_t FindLastNotOf(StringImplI* set, std::int32_t before) override;
  std::uint32_t CharAt(std::int32_t index) override;
  std::uint32_t ByteLength(const char* encoding) override;
  bool GetBuffer(char** buffer, const char* encoding) override;
  void ReleaseBuffer(char* buffer, const char* encoding) override;
  bool CopyTo(char* buffer, std::uint32_t* size, const char* encoding) override;
  BSTRRecordC* ToBSTR() override;
  StringImplI* Substring(std::int32_t start, std::int32_t count) override;
  void Erase(std::int32_t start, std::int32_t count) override;
  void AppendChar(std::uint32_t code_point) override;
  void Append(StringImplI* other) override;
  void Insert(std::int32_t index, StringImplI* other) override;
  void ToLower() override;
  void ToUpper() override;

  // Replaces the text by the bytes read in the encoding. "vutf8" takes them as UTF-8 unchecked;
  // an unknown name, no bytes or a length of 0 give the empty text. Always leaves a buffer.
  void Assign(const void* bytes, std::uint32_t length, const char* encoding);
  // Loads the text of first followed by that of second (a missing one counts as empty).
  void AssignConcat(StringImplI* first, StringImplI* second);
  // Makes room for at least `bytes` bytes, the NUL included.
  void Reserve(std::uint32_t bytes);

  // A character index and the byte offset where that character starts.
  struct PositionC {
    std::int32_t index;
    std::uint32_t offset;
  };
  // The position of the character at index (>= 0), or the end of the text (the byte length,
  // with the index of the end) when the text has fewer characters.
  PositionC Seek(std::int32_t index);

  // The representation behind the interface when it is one of this library's (all of which are
  // StringImplC), else null; lets the library read its own texts without lending them.
  static StringImplC* FromInterface(StringImplI* impl);
  // Writes every code point, as CharAt gives them index by index, to out, which has room for
  // Size() of them; returns how many there are.
  std::uint32_t DecodeAll(char32_t* out) const;

  const std::uint8_t* Bytes() const { return buffer_; }
  std::uint32_t Size() const { return byte_length_; }
  std::uint32_t Capacity() const { return capacity_; }

 private:
  // True when the count is known and every character is one byte: indices are byte offsets.
  bool AllSingleBytes() const;
  std::uint32_t NextOffset(std::uint32_t offset) const;
  std::uint32_t PrevOffset(std::uint32_t offset) const;
  std::uint32_t ReadAt(std::uint32_t* offset) const;
  // Whether the pattern's characters stand at the candidate; *end: just after them when found.
  enum class MatchC { kFound, kDiffers, kTextEnded };
  MatchC MatchAt(PositionC candidate, const LentUTF8C& pattern, PositionC* end) const;
  void Clear();
  void SetCount(std::int32_t count) { char_count_.store(count, std::memory_order_relaxed); }
  std::int32_t KnownCount() const { return char_count_.load(std::memory_order_relaxed); }
  PositionC LoadCache() const;
  // Stores the pair; an index of 0 or below empties the cache.
  void StoreCache(PositionC position);
  // The start of a search after index `after`, or false when that is past the text.
  bool SearchStart(std::int32_t after, PositionC* start);
  // The end of a search before index `before`: the index and its position.
  PositionC SearchEnd(std::int32_t before);
  std::int32_t FindFirstInSet(StringImplI* set, std::int32_t after, bool in_set);
  std::int32_t FindLastInSet(StringImplI* set, std::int32_t before, bool in_set);
  void MapCase(std::uint32_t (*map)(std::uint32_t));

  // FromInterface of anything but the plain class.
  static StringImplC* FromOtherInterface(StringImplI* impl);

  // Bytes of room allocated right after the object, for NewWithText.
  struct RoomC {
    std::uint32_t bytes;
  };
  static void* operator new(std::size_t size, RoomC room);
  static void operator delete(void* object, RoomC room);
  StringImplC(const std::uint8_t* utf8, std::uint32_t length, RoomC room);
  // The room after the object, which holds the buffer while own_room_ is set.
  std::uint8_t* OwnRoom() { return reinterpret_cast<std::uint8_t*>(this) + sizeof(StringImplC); }
  // Frees a buffer that the representation no longer uses (the own room is only let go).
  void DropBuffer(std::uint8_t* buffer);

  std::uint8_t* buffer_ = nullptr;
  // Code points, -1 while not counted.
  std::atomic<std::int32_t> char_count_{-1};
  std::uint32_t byte_length_ = 0;
  std::uint32_t capacity_ = 0;
  bool own_room_ = false;  // buffer_ is the room after the object
  // Index in the high half, byte offset in the low half; index -1 when empty.
  std::atomic<std::uint64_t> position_cache_;
};

// The UTF-8 text of any representation, lent through its interface for the life of the object
// (a missing representation lends the empty text).
class LentUTF8C {
 public:
  explicit LentUTF8C(StringImplI* impl);
  ~LentUTF8C();
  LentUTF8C(const LentUTF8C&) = delete;
  LentUTF8C& operator=(const LentUTF8C&) = delete;

  const std::uint8_t* data() const { return data_; }
  std::uint32_t size() const { return size_; }

 private:
  StringImplI* impl_;
  char* buffer_ = nullptr;
  const std::uint8_t* data_;
  std::uint32_t size_ = 0;
};

// The cached one-character representations: immortal, so AddRef and Release do nothing and
// IsShared answers true; no handle ever changes one in place.
class StaticStringImplC : public StringImplC {
 public:
  std::int32_t AddRef() override;
  std::int32_t Release() override;
  bool IsShared() override;
};

// The one shared empty representation.
class EmptyStringImplC : public StaticStringImplC {
 public:
  EmptyStringImplC();

  std::int32_t Length() override;
  bool IsEmpty() override;
  std::int32_t Compare(StringImplI* other) override;
  std::int32_t CompareNatural(StringImplI* other, bool ignore_case) override;
  std::int32_t CompareIgnoreCase(StringImplI* other) override;
  std::int32_t Find(StringImplI* other, std::int32_t after) override;
  std::int32_t FindChar(std::uint32_t code_point, std::int32_t after) override;
  std::int32_t FindLast(StringImplI* other, std::int32_t before) override;
  std::int32_t FindLastChar(std::uint32_t code_point, std::int32_t before) override;
  std::int32_t FindFirstOf(StringImplI* set, std::int32_t after) override;
  std::int32_t FindLastOf(StringImplI* set, std::int32_t before) override;
  std::int32_t FindFirstNotOf(StringImplI* set, std::int32_t after) override;
  std::int32_t FindLastNotOf(StringImplI* set, std::int32_t before) override;
  std::uint32_t CharAt(std::int32_t index) override;
  std::uint32_t ByteLength(const char* encoding) override;
  StringImplI* Substring(std::int32_t start, std::int32_t count) override;
};

inline StringImplC* StringImplC::FromInterface(StringImplI* impl) {
  // Every representation this library makes is one of its three classes. Their type records
  // are this library's own, so comparing their addresses identifies them (a foreign
  // implementation of the interface, or one from another copy of the library, does not pass).
  // The plain class is tested here: nearly every text is one.
  if (impl && &typeid(*impl) == &typeid(StringImplC)) [[likely]] {
    return static_cast<StringImplC*>(impl);
  }
  return FromOtherInterface(impl);
}

class StringImplFactoryC : public StringImplFactoryI {
 public:
  // The process's factory, which GetStringImplFactory exports.
  static StringImplFactoryI* Instance();

  virtual ~StringImplFactoryC();

  StringImplI* FromBSTR(BSTRRecordC* holder) override;
  StringImplI* Concat(StringImplI* first, StringImplI* second) override;
  StringImplI* FromUTF16(const char16_t* text) override;
  StringImplI* FromChar(std::uint32_t code_point) override;
  StringImplI* NewImpl(const void* bytes, std::uint32_t length, const char* encoding) override;
  StringImplI* FromText(const char* text, const char* encoding) override;
  StringImplI* Substring(StringImplI* text, std::int32_t start, std::int32_t count) override;
  void FormatToCallback(FormatCallbackF callback, void* context, StringImplI* format,
                        const ArgListC& arguments) override;
  StringImplI* Format(StringImplI* format, const ArgListC& arguments) override;
  StringImplI* FromBytes(const void* bytes, std::uint32_t length, const char* encoding) override;
};

// The shared empty representation, made on first use and never destroyed (handles in static
// objects may still release it while the process exits).
EmptyStringImplC* GetEmptyStringImpl();
// The simple upper-case mapping of the Basic Multilingual Plane; other code points unchanged.
std::uint32_t UnicodeToUpper(std::uint32_t code_point);
