// MakeArgList: a printf-style format and a variable argument list to a typed ArgListC.
//
// Pass 1 records, for every argument position the format uses, the kind of value it takes; pass
// 2 reads the values in position order with their C types and appends one record each.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/foundation/arg_list.h"
#include "common/foundation/utf.h"

namespace {

// The positions the kinds table holds; a directive at position kMaxPositions or above is not
// read.
constexpr std::int32_t kMaxPositions = 128;
// Numbers in a directive saturate here; any such position is outside the table anyway.
constexpr std::int32_t kNumberLimit = 1 << 20;

enum Kind : char {
  kGap = 0,          // not named by the format: one int slot
  kInt = 'i',        // d i c
  kUInt = 'I',       // u x X o b
  kShort = 'h',      // hd hi
  kUShort = 'H',     // hu hx hX ho hb
  kChar = 'c',       // hhd hhi
  kUChar = 'C',      // hhu hhx hhX hho hhb
  kLong = 'l',       // ld li
  kULong = 'L',      // lu lx lX lo lb
  kLongLong = 'q',   // lld lli
  kULongLong = 'Q',  // llu llx llX llo llb
  kPointer = 'p',    // p lp
  kText = 's',       // s
  kString = 'S',     // S
  kCodePoint = 'U',  // C
  kTime = 't',       // t
};

// Reads the format's UTF-8 bytes one character at a time; 0 at the end.
class FormatReaderC {
 public:
  FormatReaderC(const std::uint8_t* bytes, std::uint32_t length)
      : cursor_(bytes), end_(bytes + length) {}

  bool AtEnd() const { return cursor_ >= end_; }
  // Moves to the next '%' (or the end) and past it; false at the end.
  bool SkipToDirective() {
    if (AtEnd()) return false;
    const void* percent = std::memchr(cursor_, '%', static_cast<std::size_t>(end_ - cursor_));
    if (percent == nullptr) {
      cursor_ = end_;
      return false;
    }
    cursor_ = static_cast<const std::uint8_t*>(percent) + 1;
    return true;
  }
  // The next character without consuming it.
  std::uint32_t Peek() const {
    FormatReaderC ahead = *this;
    return ahead.Next();
  }
  std::uint32_t Next() {
    if (AtEnd()) return 0;
    if (*cursor_ < 0x80) return *cursor_++;
    // A sequence cut short by the end of the text is one replacement character.
    if (UTF8SequenceLengthOrOne(*cursor_) > end_ - cursor_) {
      cursor_ = end_;
      return kReplacementChar;
    }
    return UTF8DecodeNext(cursor_);
  }

 private:
  const std::uint8_t* cursor_;
  const std::uint8_t* end_;
};

// The decimal digit value of the character, -1 for none: ASCII answered here, the rest by the
// Unicode tables.
int DigitValue(std::uint32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1;
  return UnicodeDigitValue(c);
}

bool IsDigit(std::uint32_t c) { return DigitValue(c) >= 0; }

bool IsUnsignedConversion(std::uint32_t c) {
  return c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 'b';
}

bool IsSignedConversion(std::uint32_t c) { return c == 'd' || c == 'i'; }

class KindTableC {
 public:
  // Stores the kind at the position when the table holds it; the positions between the highest
  // written so far and this one become gaps.
  void Store(std::int64_t position, Kind kind) {
    if (position < 0 || position >= kMaxPositions) return;
    if (position > highest_) {
      std::fill(kinds_ + (highest_ + 1), kinds_ + position, kGap);
      highest_ = static_cast<std::int32_t>(position);
    }
    kinds_[position] = kind;
  }
  std::int32_t Highest() const { return highest_; }
  Kind At(std::int32_t position) const { return kinds_[position]; }

 private:
  // Only the first highest_ + 1 are set: most formats use a few positions of the table.
  Kind kinds_[kMaxPositions];
  std::int32_t highest_ = -1;
};

// Reads the digits at the reader (c is the first one) and returns the number; c becomes the
// character after them.
std::int64_t ReadNumber(FormatReaderC& reader, std::uint32_t& c) {
  std::int64_t number = 0;
  while (IsDigit(c)) {
    number = number * 10 + DigitValue(c);
    if (number > kNumberLimit) number = kNumberLimit;
    c = reader.Next();
  }
  return number;
}

// A width or precision: "*" with an optional "d$" argument position, or digits. c is the current
// character and becomes the one after the field.
void ReadField(FormatReaderC& reader, std::uint32_t& c, std::int64_t& current, KindTableC& table) {
  if (c == '*') {
    c = reader.Next();
    if (IsDigit(c) && reader.Peek() == '$') {
      table.Store(DigitValue(c) - 1, kInt);
      reader.Next();  // the '$'
      c = reader.Next();
    } else {
      table.Store(current, kInt);
      ++current;
    }
    return;
  }
  while (IsDigit(c)) c = reader.Next();
}

// The kind of a conversion after its length modifiers, or kGap when it takes no argument.
Kind ConversionKind(FormatReaderC& reader, std::uint32_t c) {
  if (c == 'h') {
    c = reader.Next();
    if (c == 'h') {
      c = reader.Next();
      if (IsSignedConversion(c)) return kChar;
      if (IsUnsignedConversion(c)) return kUChar;
      return kGap;
    }
    if (IsSignedConversion(c)) return kShort;
    if (IsUnsignedConversion(c)) return kUShort;
    return kGap;
  }
  if (c == 'l') {
    c = reader.Next();
    if (c == 'l') {
      c = reader.Next();
      if (IsSignedConversion(c)) return kLongLong;
      if (IsUnsignedConversion(c)) return kULongLong;
      return kGap;
    }
    if (IsSignedConversion(c)) return kLong;
    if (IsUnsignedConversion(c)) return kULong;
    if (c == 'p') return kPointer;
    return kGap;
  }
  if (IsSignedConversion(c) || c == 'c') return kInt;
  if (IsUnsignedConversion(c)) return kUInt;
  switch (c) {
    case 'p':
      return kPointer;
    case 's':
      return kText;
    case 'S':
      return kString;
    case 'C':
      return kCodePoint;
    case 't':
      return kTime;
    default:
      return kGap;
  }
}

// Pass 1: one directive, the reader just past its '%'.
void ReadDirective(FormatReaderC& reader, std::int64_t& current, KindTableC& table) {
  std::uint32_t c = reader.Next();
  bool width_done = false;
  if (IsDigit(c)) {
    std::int64_t number = ReadNumber(reader, c);
    if (c == '$') {
      current = number - 1;
      c = reader.Next();
    } else {
      width_done = true;  // the number was the width
    }
  }
  if (!width_done) {
    while (c == '-' || c == '+' || c == ' ' || c == '#') c = reader.Next();
    if (DigitValue(c) == 0) c = reader.Next();
    ReadField(reader, c, current, table);
  }
  if (c == '.') {
    c = reader.Next();
    ReadField(reader, c, current, table);
  }
  Kind kind = ConversionKind(reader, c);
  if (kind == kGap) return;
  table.Store(current, kind);
  ++current;
}

// Pass 2: the value of one position, read with the C type its kind names, appended to the list.
void AppendValue(ArgListC& list, Kind kind, va_list& arguments) {
  switch (kind) {
    case kGap:
    case kInt:
      list.NewArgRecord(ArgListC::kTagInt32)->value.i32 = va_arg(arguments, int);
      break;
    case kUInt:
      list.NewArgRecord(ArgListC::kTagUInt32)->value.u32 = va_arg(arguments, unsigned int);
      break;
    case kShort:
      list.NewArgRecord(ArgListC::kTagInt16)->value.i16 =
          static_cast<std::int16_t>(va_arg(arguments, int));
      break;
    case kUShort:
      list.NewArgRecord(ArgListC::kTagUInt16)->value.u16 =
          static_cast<std::uint16_t>(va_arg(arguments, unsigned int));
      break;
    case kChar:
      list.NewArgRecord(ArgListC::kTagInt32)->value.i32 =
          static_cast<std::int8_t>(va_arg(arguments, int));
      break;
    case kUChar:
      list.NewArgRecord(ArgListC::kTagInt32)->value.i32 =
          static_cast<std::uint8_t>(va_arg(arguments, unsigned int));
      break;
    case kLong:
      // long is 64 bits here: kept whole as an int64.
      list.NewArgRecord(ArgListC::kTagInt64)->value.i64 = va_arg(arguments, long);
      break;
    case kULong:
      list.NewArgRecord(ArgListC::kTagUInt64)->value.u64 = va_arg(arguments, unsigned long);
      break;
    case kLongLong:
      list.NewArgRecord(ArgListC::kTagInt64)->value.i64 = va_arg(arguments, long long);
      break;
    case kULongLong:
      list.NewArgRecord(ArgListC::kTagUInt64)->value.u64 = va_arg(arguments, unsigned long long);
      break;
    case kPointer:
      list.NewArgRecord(ArgListC::kTagPointer)->value.pointer = va_arg(arguments, void*);
      break;
    case kText:
      list.AddTextArg(va_arg(arguments, const char*));
      break;
    case kString: {
      const StringC* text = va_arg(arguments, const StringC*);
      list.AddStringArg(text ? *text : StringC());
      break;
    }
    case kCodePoint:
      list.NewArgRecord(ArgListC::kTagCodePoint)->value.code_point =
          va_arg(arguments, unsigned int);
      break;
    case kTime: {
      const std::int64_t* time = va_arg(arguments, const std::int64_t*);
      list.NewArgRecord(ArgListC::kTagTime)->InitTime(time ? *time : 0);
      break;
    }
  }
}

}  // namespace

void MakeArgList(ArgListC* result, std::string_view utf8_format, va_list arguments) {
  KindTableC table;
  FormatReaderC reader(reinterpret_cast<const std::uint8_t*>(utf8_format.data()),
                       static_cast<std::uint32_t>(utf8_format.size()));
  std::int64_t current = 0;
  while (reader.SkipToDirective()) ReadDirective(reader, current, table);

  // The records go straight into the result, which starts anew.
  ArgListC unused;
  ArgListC& list = result != nullptr ? *result : unused;
  if (list.Body() != nullptr) list = ArgListC();
  va_list values;
  va_copy(values, arguments);
  for (std::int32_t position = 0; position <= table.Highest(); ++position) {
    AppendValue(list, table.At(position), values);
  }
  va_end(values);
}

void MakeArgList(ArgListC* result, const StringC& format, va_list arguments) {
  const char* bytes = format.GetUTF8Buffer();
  MakeArgList(result, std::string_view(bytes, format.UTF8Length()), arguments);
  format.ReleaseUTF8Buffer(bytes);
}
