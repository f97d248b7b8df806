// The text formatter: printf-style conversions over a typed argument list, extended by dates and
// times, GUIDs and the run time's last error, producing code points through a callback.
#include "common/kitcore/formatter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/utf.h"
#include "common/kitcore/string_impl_c.h"
#include "platform/crt.h"

namespace {

using ArgC = ArgListC::ArgC;

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";
// A number holds at most 64 digits (a 64-bit value in binary), a two-character prefix and a sign.
constexpr int kMaxDigits = 64;
constexpr int kNumberBufferSize = kMaxDigits + 2 + 1;
// Widths come from catalogue texts and arguments; one conversion pads with at most this many
// characters, so a width such as 2147483647 cannot exhaust memory.
constexpr std::int64_t kMaxPadding = 64 * 1024;
// Date and time texts: the strftime buffer, and the largest precision that fits it.
constexpr int kDateBufferSize = 272;
constexpr std::int64_t kMaxDatePrecision = kDateBufferSize - 1;
// Timestamps count 10-nanosecond units from 31 December of year 0; this is 1970-01-01.
constexpr std::int64_t kTimestampUnixEpoch = 6213568320000000000LL;  // 0x563B077755388000
constexpr std::int64_t kTimestampUnitsPerSecond = 100000000;

// The conversion settings of one directive.
struct DirectiveC {
  std::uint32_t fill = ' ';
  bool left = false;
  bool alternate = false;
  std::uint32_t sign = 0;  // 0, '+' or ' '
  std::int64_t width = 0;
  std::int64_t precision = -1;  // -1: none
};

// Doubles truncated toward zero, saturating where the target type cannot hold the value (NaN
// reads as 0).
std::int64_t TruncateToInt64(double value) {
  if (!(value == value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::int32_t TruncateToInt32(double value) {
  std::int64_t whole = TruncateToInt64(value);
  whole = std::clamp<std::int64_t>(whole, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(whole);
}

std::uint64_t TruncateToUInt64(double value) {
  if (!(value == value)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  if (value >= 0) return static_cast<std::uint64_t>(value);
  // Negative values read as the two's complement of their whole part.
  return static_cast<std::uint64_t>(TruncateToInt64(value));
}

// The 32-bit reading (widths and precisions).
std::int32_t Read32(const ArgC* arg) {
  if (!arg) return 0;
  switch (arg->tag) {
    case ArgListC::kTagUInt8:
      return arg->value.u8;
    case ArgListC::kTagInt16:
      return arg->value.i16;
    case ArgListC::kTagInt32:
      return arg->value.i32;
    case ArgListC::kTagInt64:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(arg->value.i64));
    case ArgListC::kTagUInt64:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(arg->value.u64));
    case ArgListC::kTagUInt16:
      return arg->value.u16;
    case ArgListC::kTagUInt32:
      return static_cast<std::int32_t>(arg->value.u32);
    case ArgListC::kTagDouble:
      return TruncateToInt32(arg->value.dbl);
    case ArgListC::kTagCodePoint:
      return static_cast<std::int32_t>(arg->value.code_point);
    default:
      return 0;
  }
}

std::int64_t ReadSigned64(const ArgC* arg) {
  if (!arg) return 0;
  switch (arg->tag) {
    case ArgListC::kTagUInt8:
      return arg->value.u8;
    case ArgListC::kTagInt16:
      return arg->value.i16;
    case ArgListC::kTagInt32:
      return arg->value.i32;
    case ArgListC::kTagInt64:
      return arg->value.i64;
    case ArgListC::kTagUInt16:
      return arg->value.u16;
    case ArgListC::kTagUInt32:
      // Sign-extended: a uint32 of 4294967295 prints as -1 with "%d".
      return static_cast<std::int32_t>(arg->value.u32);
    case ArgListC::kTagUInt64:
      return static_cast<std::int64_t>(arg->value.u64);
    case ArgListC::kTagDouble:
      return TruncateToInt64(arg->value.dbl);
    case ArgListC::kTagCodePoint:
      return arg->value.code_point;
    default:
      return 0;
  }
}

std::uint64_t ReadUnsigned64(const ArgC* arg) {
  if (!arg) return 0;
  switch (arg->tag) {
    case ArgListC::kTagUInt8:
      return arg->value.u8;
    case ArgListC::kTagInt16:
      return static_cast<std::uint16_t>(arg->value.i16);
    case ArgListC::kTagInt32:
      return static_cast<std::uint32_t>(arg->value.i32);
    case ArgListC::kTagInt64:
      return static_cast<std::uint64_t>(arg->value.i64);
    case ArgListC::kTagUInt64:
      return arg->value.u64;
    case ArgListC::kTagUInt16:
      return arg->value.u16;
    case ArgListC::kTagUInt32:
      return arg->value.u32;
    case ArgListC::kTagDouble:
      return TruncateToUInt64(arg->value.dbl);
    case ArgListC::kTagCodePoint:
      return arg->value.code_point;
    default:
      return 0;
  }
}

std::uint32_t ReadCodePoint(const ArgC* arg) {
  if (!arg) return ' ';
  switch (arg->tag) {
    case ArgListC::kTagUInt8:
      return arg->value.u8;
    case ArgListC::kTagInt16:
      return static_cast<std::uint8_t>(arg->value.i16);
    case ArgListC::kTagInt32:
      return static_cast<std::uint8_t>(arg->value.i32);
    case ArgListC::kTagInt64:
      return static_cast<std::uint8_t>(arg->value.i64);
    case ArgListC::kTagUInt16:
      return static_cast<std::uint8_t>(arg->value.u16);
    case ArgListC::kTagUInt64:
      return static_cast<std::uint8_t>(arg->value.u64);
    case ArgListC::kTagUInt32:
      return arg->value.u32;
    case ArgListC::kTagCodePoint:
      return arg->value.code_point;
    default:
      return ' ';
  }
}

std::uint64_t ReadPointer(const ArgC* arg) {
  if (!arg) return 0;
  if (arg->tag == ArgListC::kTagPointer)
    return reinterpret_cast<std::uintptr_t>(arg->value.pointer);
  if (arg->tag == ArgListC::kTagText) return reinterpret_cast<std::uintptr_t>(arg->value.text);
  return 0;
}

// A point in time as seconds since 1970 and microseconds within the second.
struct TimePointC {
  std::int64_t seconds = 0;
  std::int64_t microseconds = 0;
  bool valid = true;
};

TimePointC ReadTime(const ArgC* arg) {
  TimePointC point;
  if (!arg) return point;
  if (arg->tag == ArgListC::kTagTime) {
    // The two halves make one 64-bit count of seconds.
    const std::uint64_t bits =
        (static_cast<std::uint64_t>(arg->value.time.high) << 32) | arg->value.time.low;
    point.seconds = static_cast<std::int64_t>(bits);
  } else if (arg->tag == ArgListC::kTagTimestamp) {
    std::int64_t since_epoch = 0;
    if (__builtin_sub_overflow(arg->value.timestamp, kTimestampUnixEpoch, &since_epoch)) {
      point.valid = false;
      return point;
    }
    point.seconds = since_epoch / kTimestampUnitsPerSecond;
    point.microseconds = (since_epoch % kTimestampUnitsPerSecond) / 100;
  }
  // Instants before 1970 cannot be converted.
  if (point.seconds < 0 || point.microseconds < 0) point.valid = false;
  return point;
}

// The text reading ("%S").
StringC ReadText(const ArgC* arg, StringImplFactoryI* factory) {
  if (!arg) return StringC::FromBytes(nullptr, 0, kEncAscii, factory);
  switch (arg->tag) {
    case ArgListC::kTagCodePoint:
      return StringC::FromChar(arg->value.code_point, factory);
    case ArgListC::kTagString:
      return arg->string;
    case ArgListC::kTagGuid: {
      const GuidC& g = arg->value.guid;
      char text[40];
      std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                    g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                    g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
      return StringC::FromText(text, kEncAscii, factory);
    }
    case ArgListC::kTagText:
      return StringC::FromText(arg->value.text, kEncUtf8, factory);
    default:
      return StringC::FromBytes(nullptr, 0, kEncAscii, factory);
  }
}

// Every code point of a representation, as CharAt reads them index by index.
void ReadCodePoints(StringImplI* impl, std::u32string* out) {
  out->clear();
  if (StringImplC* own = StringImplC::FromInterface(impl)) {
    own->ReadAll(out);
    return;
  }
  const std::int32_t length = impl->Length();
  for (std::int32_t i = 0; i < length; ++i) out->push_back(impl->CharAt(i));
}

bool IsASCII(const char* text) {
  for (; *text; ++text) {
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  }
  return true;
}

class FormatRunC {
 public:
  FormatRunC(FormatCallbackF callback, void* context, StringImplI* format,
             const ArgListC& arguments)
      : callback_(callback),
        context_(context),
        factory_(format->GetFactory()),
        arguments_(arguments),
        saved_errno_(plat::crt::GetErrno()) {
    // The format is read by index, often looking ahead; its characters are read once.
    ReadCodePoints(format, &format_);
  }

  void Run() {
    std::int32_t index = 0;
    for (;;) {
      std::uint32_t c = At(index);
      if (c == 0) return;
      ++index;
      if (c != '%') {
        Emit(c);
        continue;
      }
      if (!Conversion(index)) return;
    }
  }

 private:
  void Emit(std::uint32_t c) { callback_(context_, c); }
  void EmitRepeated(std::uint32_t c, std::int64_t count) {
    count = std::min(count, kMaxPadding);
    for (std::int64_t i = 0; i < count; ++i) Emit(c);
  }

  // The format's character at the index; 0 outside it, as CharAt gives.
  std::uint32_t At(std::int32_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < format_.size() ? format_[index] : 0;
  }

  // The argument at an index, null when there is none.
  const ArgC* Arg(std::int64_t index) const {
    if (index < 0 || index > std::numeric_limits<std::int32_t>::max()) return nullptr;
    return arguments_.At(static_cast<std::int32_t>(index));
  }
  const ArgC* Consume() { return Arg(sequential_++); }

  // Decimal digits at the index (Unicode digit values), saturating; the index moves past them.
  std::int64_t ReadNumber(std::int32_t& index) const {
    std::int64_t number = 0;
    for (int digit; (digit = UnicodeDigitValue(At(index))) >= 0; ++index) {
      number =
          std::min<std::int64_t>(number * 10 + digit, std::numeric_limits<std::int32_t>::max());
    }
    return number;
  }

  // A "*" field: the argument at "*d$" (position d), else the next sequential one.
  std::int64_t ReadStarField(std::int32_t& index) {
    ++index;  // the '*'
    int digit = UnicodeDigitValue(At(index));
    if (digit >= 0 && At(index + 1) == '$') {
      index += 2;
      return Read32(Arg(digit - 1));
    }
    return Read32(Consume());
  }

  // Parses one conversion (index just past the '%') and runs it; false at the end of the format.
  bool Conversion(std::int32_t& index) {
    DirectiveC directive;
    if (UnicodeDigitValue(At(index)) == 0) directive.fill = At(index++);
    bool width_done = false;
    if (UnicodeDigitValue(At(index)) >= 0) {
      std::int64_t number = ReadNumber(index);
      if (At(index) == '$') {
        sequential_ = number - 1;
        ++index;
      } else {
        directive.width = number;
        width_done = true;
      }
    }
    if (!width_done) {
      for (bool flag = true; flag;) {
        switch (At(index)) {
          case '-':
            directive.left = true;
            break;
          case '#':
            directive.alternate = true;
            break;
          case '+':
            directive.sign = '+';
            break;
          case ' ':
            if (directive.sign != '+') directive.sign = ' ';
            break;
          default:
            flag = false;
            continue;
        }
        ++index;
      }
      if (!directive.left && UnicodeDigitValue(At(index)) == 0) directive.fill = At(index++);
      if (At(index) == '*') {
        std::int64_t width = ReadStarField(index);
        if (width < 0) {
          directive.left = true;
          width = -width;
        }
        directive.width = width;
      } else {
        directive.width = ReadNumber(index);
      }
    }
    if (At(index) == '.') {
      ++index;
      if (At(index) == '*') {
        directive.precision = std::max<std::int64_t>(ReadStarField(index), 0);
      } else {
        if (UnicodeDigitValue(At(index)) >= 0) directive.fill = ' ';
        directive.precision = ReadNumber(index);
      }
    }
    for (std::uint32_t c = At(index);
         c == 'h' || c == 'l' || c == 'j' || c == 'z' || c == 'q' || c == 'L'; c = At(++index)) {
    }
    const std::uint32_t conversion = At(index);
    // A format ending right after the '%' (or its modifiers) prints nothing more.
    if (conversion == 0) return false;
    ++index;
    Convert(conversion, directive);
    return true;
  }

  void Convert(std::uint32_t conversion, DirectiveC& directive) {
    switch (conversion) {
      case 'd':
      case 'i': {
        std::int64_t value = ReadSigned64(Consume());
        const bool negative = value < 0;
        const std::uint64_t magnitude = negative
                                            ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
        if (negative) directive.sign = '-';
        EmitNumber(magnitude, 10, kLowerDigits, 0, directive);
        return;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'b': {
        const std::uint64_t value = ReadUnsigned64(Consume());
        directive.sign = 0;
        char prefix = 0;
        int base = 10;
        const char* digits = kLowerDigits;
        if (conversion == 'x' || conversion == 'X') {
          base = 16;
          if (conversion == 'X') digits = kUpperDigits;
          prefix = static_cast<char>(conversion);
        } else if (conversion == 'o') {
          base = 8;
          prefix = '0';
        } else if (conversion == 'b') {
          base = 2;
          prefix = 'b';
        }
        if (!directive.alternate || value == 0) prefix = 0;
        EmitNumber(value, base, digits, prefix, directive);
        return;
      }
      case 'p':
        directive.precision = 8;
        EmitNumber(ReadPointer(Consume()), 16, kUpperDigits, 'x', directive);
        return;
      case 'c':
      case 'C': {
        std::uint32_t code_point = ReadCodePoint(Consume());
        if (!IsUnicodeCodePoint(code_point)) code_point = kReplacementChar;
        EmitCharacter(code_point, directive);
        return;
      }
      case 's': {
        const ArgC* arg = Consume();
        if (arg && arg->tag == ArgListC::kTagString) {
          EmitText(arg->string, directive);
        } else if (arg && arg->tag == ArgListC::kTagText) {
          EmitSystemText(arg->value.text ? arg->value.text : "<null pointer>", directive);
        } else {
          EmitText(StringC::FromBytes(nullptr, 0, kEncAscii, factory_), directive);
        }
        return;
      }
      case 'S':
        EmitText(ReadText(Consume(), factory_), directive);
        return;
      case 't':
        EmitDate(ReadTime(Consume()), "%Y/%m/%d %H:%M:%S.", 19, directive);
        return;
      case 'D':
        if (directive.precision < 0 || directive.precision > 10) directive.precision = 10;
        EmitDate(Now(), "%Y/%m/%d", 10, directive);
        return;
      case 'T':
        EmitDate(Now(), "%H:%M:%S.", 8, directive);
        return;
      case '!': {
        const std::string message = plat::crt::ErrorMessage(saved_errno_);
        if (message.empty()) {
          const bool negative = saved_errno_ < 0;
          const std::uint64_t magnitude =
              negative ? std::uint64_t{0} - static_cast<std::uint64_t>(saved_errno_)
                       : static_cast<std::uint64_t>(saved_errno_);
          if (negative) directive.sign = '-';
          EmitNumber(magnitude, 10, kLowerDigits, 0, directive);
        } else {
          EmitSystemText(message.c_str(), directive);
        }
        return;
      }
      default:
        EmitCharacter(conversion, directive);
        return;
    }
  }

  static TimePointC Now() {
    TimePointC point;
    std::int32_t milliseconds = 0;
    plat::crt::CurrentTime(&point.seconds, &milliseconds);
    point.microseconds = std::int64_t{milliseconds} * 1000;
    return point;
  }

  // Digits of the magnitude, zero-filled to the precision, behind an optional prefix and sign,
  // justified with spaces to the width.
  void EmitNumber(std::uint64_t magnitude, int base, const char* digits, char prefix,
                  const DirectiveC& directive) {
    std::int64_t precision = directive.precision;
    const int prefix_length = prefix == 0 ? 0 : (prefix == '0' ? 1 : 2);
    if (directive.width > 0 && precision <= 0 && directive.fill == '0') {
      precision = directive.width - (directive.sign ? 1 : 0) - prefix_length;
    }
    precision = std::clamp<std::int64_t>(precision, 1, kMaxDigits);

    char reversed[kMaxDigits];
    int count = 0;
    do {
      reversed[count++] = digits[magnitude % static_cast<unsigned>(base)];
      magnitude /= static_cast<unsigned>(base);
    } while (magnitude != 0);

    char number[kNumberBufferSize];
    int length = 0;
    if (directive.sign) number[length++] = static_cast<char>(directive.sign);
    if (prefix != 0) {
      if (prefix != '0') number[length++] = '0';
      number[length++] = prefix;
    }
    for (std::int64_t zeros = precision - count; zeros > 0; --zeros) number[length++] = '0';
    while (count > 0) number[length++] = reversed[--count];

    const std::int64_t padding = directive.width - length;
    if (!directive.left) EmitRepeated(' ', padding);
    for (int i = 0; i < length; ++i) Emit(static_cast<unsigned char>(number[i]));
    if (directive.left) EmitRepeated(' ', padding);
  }

  // The text cut to the precision, filled with the fill character to the width.
  void EmitText(const StringC& text, const DirectiveC& directive) {
    ReadCodePoints(text.Impl(), &text_);
    EmitCodePoints(directive);
  }

  // A NUL-terminated text in the system code page. Every code page keeps ASCII as it is, so an
  // ASCII text (numbers, dates, most messages) needs no conversion.
  void EmitSystemText(const char* text, const DirectiveC& directive) {
    if (!IsASCII(text)) {
      EmitText(StringC::FromText(text, kEncSystem8, factory_), directive);
      return;
    }
    text_.clear();
    for (; *text; ++text) text_.push_back(static_cast<unsigned char>(*text));
    EmitCodePoints(directive);
  }

  void EmitCharacter(std::uint32_t code_point, const DirectiveC& directive) {
    text_.assign(1, static_cast<char32_t>(code_point));
    EmitCodePoints(directive);
  }

  void EmitCodePoints(const DirectiveC& directive) {
    std::int64_t length = static_cast<std::int64_t>(text_.size());
    if (directive.precision >= 0 && length > directive.precision) length = directive.precision;
    const std::int64_t padding = directive.width - length;
    if (!directive.left) EmitRepeated(directive.fill, padding);
    for (std::int64_t i = 0; i < length; ++i) Emit(text_[static_cast<std::size_t>(i)]);
    if (directive.left) EmitRepeated(directive.fill, padding);
  }

  // Local date or time through strftime, cut to the precision, then completed with up to six
  // leading digits of the microseconds. A time that cannot be converted prints as an empty text.
  void EmitDate(const TimePointC& point, const char* strftime_format,
                std::int64_t default_precision, DirectiveC directive) {
    std::int64_t precision = directive.precision < 0 ? default_precision : directive.precision;
    precision = std::min(precision, kMaxDatePrecision);
    directive.precision = -1;

    char buffer[kDateBufferSize];
    std::size_t length = 0;
    plat::crt::TimeFields fields;
    if (point.valid && plat::crt::LocalTime64(point.seconds, &fields)) {
      length = plat::crt::StrFTime(buffer, sizeof buffer, strftime_format, fields);
    }
    if (length == 0) {
      EmitText(StringC::FromBytes(nullptr, 0, kEncAscii, factory_), directive);
      return;
    }
    if (length > static_cast<std::size_t>(precision)) length = static_cast<std::size_t>(precision);
    const std::size_t places =
        std::min<std::size_t>(static_cast<std::size_t>(precision) - length, 6);
    if (places > 0) {
      char micro[16];
      std::snprintf(micro, sizeof micro, "%06d", static_cast<int>(point.microseconds % 1000000));
      for (std::size_t i = 0; i < places; ++i) buffer[length++] = micro[i];
    }
    buffer[length] = '\0';
    EmitSystemText(buffer, directive);
  }

  FormatCallbackF callback_;
  void* context_;
  std::u32string format_;
  std::u32string text_;  // the characters of the text being emitted
  StringImplFactoryI* factory_;
  // Held for the run, so that the list stays alive whatever the callback does.
  ArgListC arguments_;
  int saved_errno_;
  std::int64_t sequential_ = 0;
};

}  // namespace

void FormatText(FormatCallbackF callback, void* context, StringImplI* format,
                const ArgListC& arguments) {
  if (!callback || !format) return;
  FormatRunC run(callback, context, format, arguments);
  run.Run();
}
