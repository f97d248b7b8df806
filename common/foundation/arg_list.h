// Typed argument lists for messages with positional placeholders ("Retrieving %1$s %2$d of %3$d").
//
// The record layout is shared by the programs that build lists and kitcore's formatter that reads
// them.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "common/foundation/counted_ptr.h"
#include "common/foundation/refcount.h"
#include "common/foundation/string_handle.h"

// A GUID as an argument record holds it: the standard layout.
struct GuidRecordT {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

class ArgListC {
 public:
  // Argument tags. Builders make 1-6, 8, 9, 11, 16 and 17; the formatter also reads 0, 7, 10
  // and 14.
  enum Tag : std::uint32_t {
    kTagUInt8 = 0,
    kTagInt16 = 1,
    kTagInt32 = 2,
    kTagInt64 = 3,
    kTagUInt16 = 4,
    kTagUInt32 = 5,
    kTagUInt64 = 6,
    kTagDouble = 7,
    kTagCodePoint = 8,
    kTagString = 9,
    kTagTimestamp = 10,  // 64-bit count of 10-nanosecond units (see the date and time types)
    kTagPointer = 11,
    kTagGuid = 14,
    kTagText = 16,  // an owned heap copy of a NUL-terminated char text
    kTagTime = 17,  // a 64-bit time value (seconds since 1970) as low and high 32-bit halves
  };

  // One argument record, owned by the list's body.
  struct ArgC {
    std::uint32_t tag = kTagInt32;
    union {
      std::uint8_t u8;
      std::int16_t i16;
      std::int32_t i32;
      std::int64_t i64;
      std::uint16_t u16;
      std::uint32_t u32;
      std::uint64_t u64;
      double dbl;
      std::uint32_t code_point;
      std::int64_t timestamp;
      void* pointer;
      char* text;  // tag 16; null reads as "<null pointer>"
      struct {
        std::uint32_t low;
        std::uint32_t high;
      } time;
      GuidRecordT guid;
    } value = {};
    StringC string;  // tag 9

    // Fill a tag-16 record with a copy of the text (null: the empty text).
    void InitText(const char* text);
    // Fill a tag-17 record with the time value.
    void InitTime(std::int64_t time);
  };

  // The shared body: the count, capacity, count of records and their array. A small list keeps
  // its first array of 16 record pointers, its first records and their texts in the body itself,
  // so that building it takes one allocation; what does not fit goes to the heap.
  class ArgListImplC final : public RefCountC {
   public:
    ArgListImplC() {}  // the own room stays unconstructed until it is used
    ~ArgListImplC() override;

    // Grows the array to the next multiple of 16 when full, then stores the record.
    void Append(ArgC* record);
    // Appends a new record of the tag with a zero value (a copy of the string for tag 9) and
    // returns it to be filled. It lives in the body's own room while there is some.
    ArgC* AppendNew(std::uint32_t tag);
    ArgC* AppendNewString(const StringC& value);
    // A copy of the NUL-terminated text (null: the empty text) for a tag-16 record of this
    // body: in the body's own room when it fits, else on the heap.
    char* CopyText(const char* text);

    std::int32_t capacity = 0;
    std::int32_t count = 0;
    ArgC** args = nullptr;

   private:
    static constexpr std::int32_t kOwnSlots = 16;
    static constexpr std::int32_t kOwnRecords = 8;
    static constexpr std::uint32_t kOwnTextBytes = 128;

    // Makes room for one more record pointer; the array is full.
    [[gnu::noinline]] void Grow();
    bool IsOwnRecord(const ArgC* record) const;
    bool IsOwnText(const char* text) const;
    // Room for one more record: the next own one, or null when they are used up.
    ArgC* NextOwnRecord();

    ArgC* slots_[kOwnSlots];
    union {
      ArgC records_[kOwnRecords];  // the first records_used_ are constructed
    };
    char texts_[kOwnTextBytes];
    std::int32_t records_used_ = 0;
    std::uint32_t text_bytes_used_ = 0;
  };

  ArgListC() = default;  // the empty list: no body

  // Builders; each returns the list so that calls chain, and takes ownership of its record.
  ArgListC& AddArgRecord(ArgC* record);
  ArgListC& AddInt32Arg(std::int32_t value);
  ArgListC& AddUInt32Arg(std::uint32_t value);
  ArgListC& AddStringArg(const StringC& value);
  ArgListC& AddTextArg(const char* text);  // null: the empty text
  // Appends a new record of the tag with a zero value and returns it to be filled; the list
  // owns it.
  ArgC* NewArgRecord(std::uint32_t tag);

  // Number of records; the record at an index, or null outside 0 .. Count() - 1.
  std::int32_t Count() const;
  const ArgC* At(std::int32_t index) const;
  ArgListImplC* Body() const { return body_.get(); }

 private:
  // The body, made on first use.
  ArgListImplC& MutableBody();

  CountedPtrM<ArgListImplC> body_;
};

ArgListC MakeInt32ArgList(std::int32_t value);
ArgListC MakeUInt32ArgList(std::uint32_t value);
ArgListC MakeUInt16ArgList(std::uint16_t value);
ArgListC MakeStringArgList(const StringC& value);
ArgListC MakeTextArgList(const char* text);

// The global maker: one value to a new one-element list.
class ArgMakerC {
 public:
  ArgListC MakeString(const StringC& value) const { return MakeStringArgList(value); }
  ArgListC MakeInt32(std::int32_t value) const { return MakeInt32ArgList(value); }
  ArgListC MakeUInt32(std::uint32_t value) const { return MakeUInt32ArgList(value); }
  ArgListC MakeUInt16(std::uint16_t value) const { return MakeUInt16ArgList(value); }
  ArgListC MakeText(const char* text) const { return MakeTextArgList(text); }
  // A copy of a record of a tag and a value (pointers, tag 11).
  ArgListC MakeArg(const ArgListC::ArgC& record) const;

  ArgListC operator()(const StringC& value) const { return MakeString(value); }
  ArgListC operator()(std::int32_t value) const { return MakeInt32(value); }
  ArgListC operator()(std::uint32_t value) const { return MakeUInt32(value); }
  ArgListC operator()(std::uint16_t value) const { return MakeUInt16(value); }
  ArgListC operator()(const char* text) const { return MakeText(text); }
  ArgListC operator()(const ArgListC::ArgC& record) const { return MakeArg(record); }
};

inline constexpr ArgMakerC ArgMaker{};

// The empty list, passed to the many calls that have no arguments. NoArgs itself is constant data;
// it stands for one empty list, made on its first use and never destroyed (an empty list has no
// body, so there is nothing to free when the process ends).
struct NoArgsT {
  operator const ArgListC&() const;  // NOLINT(google-explicit-constructor): stands for the list
};
inline constexpr NoArgsT NoArgs{};

// Fills result with one entry for every argument position the printf-style format uses, taking
// the values from the variable arguments (read with their C types: "%ld" a long, "%p" a pointer,
// "%s" a char text that is copied, "%S" a pointer to a StringC, "%t" a pointer to a 64-bit time
// value). Directives whose position is 128 or more are not read.
void MakeArgList(ArgListC* result, const StringC& format, va_list arguments);
// The same for a format given as its UTF-8 bytes.
void MakeArgList(ArgListC* result, std::string_view utf8_format, va_list arguments);
