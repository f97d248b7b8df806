// The text formatter: printf-style conversions over a typed argument list, extended by dates and
// times, GUIDs and the run time's last error, producing code points through a callback.
#include "common/kitcore/formatter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/utf.h"
#include "common/kitcore/string_impl_c.h"
#include "platform/crt.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

[[gnu::always_inline]] inline std::int64_t ReadSigned64(const ArgC* arg) {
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

[[gnu::always_inline]] inline std::uint64_t ReadUnsigned64(const ArgC* arg) {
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

[[gnu::always_inline]] inline std::uint32_t ReadCodePoint(const ArgC* arg) {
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
      const GuidRecordT& g = arg->value.guid;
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

// Decimal digit values as UnicodeDigitValue gives them; ASCII, which nearly every format is, is
// answered here.
int DigitValue(std::uint32_t c) {
  if (c < 0x80) return c - '0' < 10u ? static_cast<int>(c - '0') : -1;
  return UnicodeDigitValue(c);
}

// An ASCII letter that is no length modifier (h, l, j, z, q, L).
bool IsPlainConversion(std::uint32_t c) {
  constexpr auto Bit = [](char letter) { return std::uint64_t{1} << (letter - 'A'); };
  constexpr std::uint64_t kLetters =
      ((std::uint64_t{1} << 26) - 1) | (((std::uint64_t{1} << 26) - 1) << ('a' - 'A'));
  constexpr std::uint64_t kModifiers =
      Bit('h') | Bit('l') | Bit('j') | Bit('z') | Bit('q') | Bit('L');
  const std::uint32_t bit = c - 'A';
  return bit < 64 && ((kLetters & ~kModifiers) >> bit & 1) != 0;
}

#if defined(__SSE2__)
__m128i LoadBlock(const std::uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}
#endif

bool IsASCII(const std::uint8_t* bytes, std::size_t size) {
  // Texts here are short, so there is no early exit.
#if defined(__SSE2__)
  if (size >= 16) {  // sixteen bytes at a time, the last block drawn back to end with the bytes
    __m128i bits = LoadBlock(bytes + size - 16);
    for (std::size_t i = 0; i + 16 < size; i += 16) bits = _mm_or_si128(bits, LoadBlock(bytes + i));
    return _mm_movemask_epi8(bits) == 0;
  }
#endif
  std::uint64_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    bits |= word;
  }
  for (; i < size; ++i) bits |= bytes[i];
  return (bits & 0x8080808080808080u) == 0;
}

// The offset of the first '%' or 0 in the bytes, or their size when there is neither. Runs
// between conversions are short, so eight bytes are looked at a time here rather than through a
// call.
[[gnu::always_inline]] inline std::size_t LiteralRunLength(const std::uint8_t* bytes,
                                                           std::size_t size) {
  std::size_t offset = 0;
#if defined(__SSE2__)
  if (size >= 16) {  // sixteen bytes at a time, the last block drawn back to end with the bytes
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i zero = _mm_setzero_si128();
    for (;; offset += 16) {
      const std::size_t at = std::min(offset, size - 16);
      const __m128i block = LoadBlock(bytes + at);
      const int flags = _mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(block, percent), _mm_cmpeq_epi8(block, zero)));
      if (flags != 0) {
        return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(flags)));
      }
      if (at == size - 16) return size;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    for (; offset + 8 <= size; offset += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + offset, sizeof word);
      const std::uint64_t percent = word ^ (kOnes * '%');
      // A byte is flagged where it is 0 in either word. The lowest flag is right (flags above it
      // may be wrong), and it is the first byte in memory as the word was read little-endian.
      const std::uint64_t flags =
          (((percent - kOnes) & ~percent) | ((word - kOnes) & ~word)) & kHighBits;
      if (flags != 0) return offset + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    }
  }
  while (offset < size && bytes[offset] != '%' && bytes[offset] != 0) ++offset;
  return offset;
}

// A buffer that keeps up to N elements in the object itself and moves to the heap beyond.
template <typename T, std::size_t N>
class SmallBufferM {
 public:
  SmallBufferM() {}  // the elements are written before they are read
  SmallBufferM(const SmallBufferM&) = delete;
  SmallBufferM& operator=(const SmallBufferM&) = delete;

  // Room for n elements; what the buffer held before is not kept.
  T* Prepare(std::size_t n) {
    if (n <= N) return own_;
    if (n > heap_size_) {
      heap_.reset(new T[n]);
      heap_size_ = n;
    }
    return heap_.get();
  }

 private:
  T own_[N];
  std::unique_ptr<T[]> heap_;
  std::size_t heap_size_ = 0;
};

// Characters to emit: ASCII bytes, or code points. Views of a whole representation are followed
// by a 0, as its buffer is.
struct TextViewC {
  const std::uint8_t* ascii = nullptr;
  const char32_t* wide = nullptr;
  std::size_t length = 0;
};

// The characters of a representation as CharAt reads them index by index: a text of this library
// that is all ASCII lends its own bytes, any other is decoded into the buffer.
template <std::size_t N>
[[gnu::always_inline]] inline TextViewC ReadCharacters(StringImplI* impl,
                                                       SmallBufferM<char32_t, N>* buffer) {
  if (StringImplC* own = StringImplC::FromInterface(impl)) {
    if (IsASCII(own->Bytes(), own->Size())) return {own->Bytes(), nullptr, own->Size()};
    char32_t* characters = buffer->Prepare(std::size_t{own->Size()} + 1);
    const std::uint32_t length = own->DecodeAll(characters);
    characters[length] = 0;
    return {nullptr, characters, length};
  }
  const std::int32_t length = std::max(impl->Length(), 0);
  char32_t* characters = buffer->Prepare(static_cast<std::size_t>(length) + 1);
  for (std::int32_t i = 0; i < length; ++i) characters[i] = impl->CharAt(i);
  characters[length] = 0;
  return {nullptr, characters, static_cast<std::size_t>(length)};
}

// Copies a few bytes without a call; longer runs go to memcpy.
inline void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  if (count >= 16) {
    std::memcpy(to, from, count);
  } else if (count >= 8) {  // two 8-byte moves that overlap in the middle
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

// The output of a run handed character by character to the caller's callback.
class CallbackOutputC {
 public:
  CallbackOutputC(FormatCallbackF callback, void* context)
      : callback_(callback), context_(context) {}

  void Put(std::uint32_t c) { callback_(context_, c); }
  void PutASCII(const std::uint8_t* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) callback_(context_, text[i]);
  }
  void PutRepeated(std::uint32_t c, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) callback_(context_, c);
  }

 private:
  FormatCallbackF callback_;
  void* context_;
};

// The output of a run collected as UTF-8, each character written as a representation's AppendChar
// writes it. A log line fits in the object itself.
class UTF8OutputC {
 public:
  UTF8OutputC() : data_(own_) {}
  UTF8OutputC(const UTF8OutputC&) = delete;
  UTF8OutputC& operator=(const UTF8OutputC&) = delete;

  void Put(std::uint32_t c) {
    if (c < 0x80) {
      MakeRoom(1);
      data_[size_++] = static_cast<std::uint8_t>(c);
      return;
    }
    MakeRoom(6);
    std::uint8_t* cursor = data_ + size_;
    UTF8EncodeNext(cursor, c);
    size_ = static_cast<std::size_t>(cursor - data_);
  }
  void PutASCII(const std::uint8_t* text, std::size_t length) {
    MakeRoom(length);
    CopyBytes(data_ + size_, text, length);
    size_ += length;
  }
  void PutRepeated(std::uint32_t c, std::size_t count) {
    if (c >= 0x80) {
      for (std::size_t i = 0; i < count; ++i) Put(c);
      return;
    }
    MakeRoom(count);
    std::memset(data_ + size_, static_cast<int>(c), count);
    size_ += count;
  }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kOwnBytes = 256;

  void MakeRoom(std::size_t bytes) {
    if (capacity_ - size_ < bytes) Grow(bytes);
  }
  void Grow(std::size_t bytes) {
    const std::size_t capacity = std::max(capacity_ * 2, size_ + bytes);
    std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[capacity]);
    std::memcpy(larger.get(), data_, size_);
    heap_ = std::move(larger);
    data_ = heap_.get();
    capacity_ = capacity;
  }

  std::uint8_t own_[kOwnBytes];
  std::unique_ptr<std::uint8_t[]> heap_;
  std::uint8_t* data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kOwnBytes;
};

// One formatting run over a format whose characters are of type CharT: its own ASCII bytes
// (std::uint8_t) or decoded code points (char32_t), followed by a 0.
template <typename OutputT, typename CharT>
class FormatRunC {
 public:
  // The list must stay alive for the run.
  FormatRunC(OutputT* output, const CharT* format, std::size_t length, StringImplI* format_impl,
             const ArgListC& arguments, int saved_errno)
      : out_(*output),
        format_(format),
        length_(length),
        format_impl_(format_impl),
        saved_errno_(saved_errno) {
    if (const ArgListC::ArgListImplC* body = arguments.Body()) {
      records_ = body->args;
      record_count_ = body->count;
    }
  }

  void Run() {
    std::int32_t index = 0;
    for (;;) {
      if constexpr (sizeof(CharT) == 1) index = EmitLiteralRun(index);
      std::uint32_t c = At(index);
      if (c == 0) return;
      ++index;
      if (c != '%') {
        out_.Put(c);
        continue;
      }
      if (!Conversion(index)) return;
    }
  }

 private:
  // An ASCII format's characters from the index up to the next '%' or 0, at once; returns the
  // index after them.
  std::int32_t EmitLiteralRun(std::int32_t index) {
    const auto start = static_cast<std::size_t>(index);
    const std::size_t end = start + LiteralRunLength(format_ + start, length_ - start);
    out_.PutASCII(format_ + start, end - start);
    return static_cast<std::int32_t>(end);
  }

  void EmitPadding(std::uint32_t c, std::int64_t count) {
    if (count <= 0) return;
    out_.PutRepeated(c, static_cast<std::size_t>(std::min(count, kMaxPadding)));
  }

  // The format's character at the index. The parse never moves past a 0 and looks at most one
  // character beyond the current one, which is no 0 then; so the index stays within the format
  // and the 0 that follows it.
  std::uint32_t At(std::int32_t index) const { return format_[index]; }

  // The argument at an index, null when there is none.
  const ArgC* Arg(std::int64_t index) const {
    if (index < 0 || index >= record_count_) return nullptr;
    return records_[index];
  }
  const ArgC* Consume() { return Arg(sequential_++); }

  // Decimal digits at the index (Unicode digit values), saturating; the index moves past them.
  std::int64_t ReadNumber(std::int32_t& index) const {
    std::int64_t number = 0;
    for (int digit; (digit = DigitValue(At(index))) >= 0; ++index) {
      number =
          std::min<std::int64_t>(number * 10 + digit, std::numeric_limits<std::int32_t>::max());
    }
    return number;
  }

  // A "*" field: the argument at "*d$" (position d), else the next sequential one.
  std::int64_t ReadStarField(std::int32_t& index) {
    ++index;  // the '*'
    int digit = DigitValue(At(index));
    if (digit >= 0 && At(index + 1) == '$') {
      index += 2;
      return Read32(Arg(digit - 1));
    }
    return Read32(Consume());
  }

  // Parses one conversion (index just past the '%') and runs it; false at the end of the format.
  bool Conversion(std::int32_t& index) {
    DirectiveC directive;
    if (DigitValue(At(index)) == 0) directive.fill = At(index++);
    bool width_done = false;
    if (DigitValue(At(index)) >= 0) {
      std::int64_t number = ReadNumber(index);
      if (At(index) == '$') {
        sequential_ = number - 1;
        ++index;
      } else {
        directive.width = number;
        width_done = true;
      }
    }
    // A conversion letter right here ("%s", "%1$s", "%5d", the forms messages use) has no flags,
    // width, precision or modifiers to read.
    if (const std::uint32_t c = At(index); IsPlainConversion(c)) {
      ++index;
      Convert(c, directive);
      return true;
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
      if (!directive.left && DigitValue(At(index)) == 0) directive.fill = At(index++);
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
        if (DigitValue(At(index)) >= 0) directive.fill = ' ';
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
          EmitText(arg->string.Impl(), directive);
        } else if (arg && arg->tag == ArgListC::kTagText) {
          EmitSystemText(arg->value.text ? arg->value.text : "<null pointer>", directive);
        } else {
          EmitCharacters(TextViewC{}, directive);
        }
        return;
      }
      case 'S': {
        const ArgC* arg = Consume();
        if (arg && arg->tag == ArgListC::kTagString) {
          EmitText(arg->string.Impl(), directive);
          return;
        }
        // An owned text is UTF-8 here; in ASCII it reads as it is.
        if (arg && arg->tag == ArgListC::kTagText && arg->value.text) {
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(arg->value.text);
          const std::size_t size = std::strlen(arg->value.text);
          if (IsASCII(bytes, size)) {
            EmitCharacters({bytes, nullptr, size}, directive);
            return;
          }
        }
        const StringC text = ReadText(arg, Factory());
        EmitText(text.Impl(), directive);
        return;
      }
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

  // The format's factory makes the texts a run needs; few runs need one.
  StringImplFactoryI* Factory() const { return format_impl_->GetFactory(); }

  static TimePointC Now() {
    TimePointC point;
    std::int32_t milliseconds = 0;
    plat::crt::CurrentTime(&point.seconds, &milliseconds);
    point.microseconds = std::int64_t{milliseconds} * 1000;
    return point;
  }

  // Digits of the magnitude in the base (10 or a power of two), zero-filled to the precision,
  // behind an optional prefix and sign, justified with spaces to the width.
  void EmitNumber(std::uint64_t magnitude, int base, const char* digits, char prefix,
                  const DirectiveC& directive) {
    std::int64_t precision = directive.precision;
    const int prefix_length = prefix == 0 ? 0 : (prefix == '0' ? 1 : 2);
    if (directive.width > 0 && precision <= 0 && directive.fill == '0') {
      precision = directive.width - (directive.sign ? 1 : 0) - prefix_length;
    }
    precision = std::clamp<std::int64_t>(precision, 1, kMaxDigits);

    // Written backwards from the end of the buffer: digits, zeros, prefix, sign.
    std::uint8_t number[kNumberBufferSize];
    std::uint8_t* const end = number + kNumberBufferSize;
    std::uint8_t* first = end;
    if (base == 10) {
      // A constant divisor: the compiler multiplies instead of dividing.
      do {
        *--first = static_cast<std::uint8_t>(digits[magnitude % 10]);
        magnitude /= 10;
      } while (magnitude != 0);
    } else {
      // Bases 2, 8 and 16: bits.
      const int shift = std::countr_zero(static_cast<unsigned>(base));
      const unsigned mask = static_cast<unsigned>(base) - 1;
      do {
        *--first = static_cast<std::uint8_t>(digits[magnitude & mask]);
        magnitude >>= shift;
      } while (magnitude != 0);
    }
    while (end - first < precision) *--first = '0';
    if (prefix != 0) {
      *--first = static_cast<std::uint8_t>(prefix);
      if (prefix != '0') *--first = '0';
    }
    if (directive.sign) *--first = static_cast<std::uint8_t>(directive.sign);
    const auto length = static_cast<std::size_t>(end - first);

    const std::int64_t padding = directive.width - static_cast<std::int64_t>(length);
    if (!directive.left) EmitPadding(' ', padding);
    out_.PutASCII(first, length);
    if (directive.left) EmitPadding(' ', padding);
  }

  // The text cut to the precision, filled with the fill character to the width.
  [[gnu::always_inline]] void EmitText(StringImplI* text, const DirectiveC& directive) {
    EmitCharacters(ReadCharacters(text, &text_characters_), directive);
  }

  // A NUL-terminated text in the system code page. Every code page keeps ASCII as it is, so an
  // ASCII text (numbers, dates, most messages) needs no conversion.
  void EmitSystemText(const char* text, const DirectiveC& directive) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    const std::size_t size = std::strlen(text);
    if (IsASCII(bytes, size)) {
      EmitCharacters({bytes, nullptr, size}, directive);
      return;
    }
    const StringC converted = StringC::FromText(text, kEncSystem8, Factory());
    EmitText(converted.Impl(), directive);
  }

  void EmitCharacter(std::uint32_t code_point, const DirectiveC& directive) {
    if (code_point < 0x80) {
      const auto byte = static_cast<std::uint8_t>(code_point);
      EmitCharacters({&byte, nullptr, 1}, directive);
    } else {
      const auto wide = static_cast<char32_t>(code_point);
      EmitCharacters({nullptr, &wide, 1}, directive);
    }
  }

  [[gnu::always_inline]] void EmitCharacters(const TextViewC& text, const DirectiveC& directive) {
    std::int64_t length = static_cast<std::int64_t>(text.length);
    if (directive.precision >= 0 && length > directive.precision) length = directive.precision;
    const std::int64_t padding = directive.width - length;
    if (!directive.left) EmitPadding(directive.fill, padding);
    const auto count = static_cast<std::size_t>(length);
    if (text.ascii) {
      out_.PutASCII(text.ascii, count);
    } else {
      for (std::size_t i = 0; i < count; ++i) out_.Put(text.wide[i]);
    }
    if (directive.left) EmitPadding(directive.fill, padding);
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
      EmitCharacters(TextViewC{}, directive);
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

  OutputT& out_;
  const CharT* format_;
  std::size_t length_;  // characters of the format; a 0 among them ends it too
  StringImplI* format_impl_;
  const ArgC* const* records_ = nullptr;
  std::int32_t record_count_ = 0;
  int saved_errno_;
  std::int64_t sequential_ = 0;
  SmallBufferM<char32_t, 64> text_characters_;  // a non-ASCII text being emitted
};

template <typename OutputT>
void RunFormat(OutputT* output, StringImplI* format, const ArgListC& arguments) {
  // The error number for "%!" is the one in force before the run does anything.
  const int saved_errno = plat::crt::GetErrno();
  // The format is read by index, often looking ahead; its characters are read once.
  SmallBufferM<char32_t, 256> characters;
  const TextViewC text = ReadCharacters(format, &characters);
  if (text.ascii) {
    FormatRunC<OutputT, std::uint8_t>(output, text.ascii, text.length, format, arguments,
                                      saved_errno)
        .Run();
  } else {
    FormatRunC<OutputT, char32_t>(output, text.wide, text.length, format, arguments, saved_errno)
        .Run();
  }
}

}  // namespace

void FormatText(FormatCallbackF callback, void* context, StringImplI* format,
                const ArgListC& arguments) {
  if (!callback || !format) return;
  // Held for the run, so that the list stays alive whatever the callback does.
  const ArgListC held(arguments);
  CallbackOutputC output(callback, context);
  RunFormat(&output, format, held);
}

StringImplC* FormatToNewImpl(StringImplI* format, const ArgListC& arguments) {
  UTF8OutputC output;
  if (format) {
    // No code of the caller's runs before the end, so the caller's list lives throughout.
    RunFormat(&output, format, arguments);
  }
  return StringImplC::NewWithText(output.data(), static_cast<std::uint32_t>(output.size()));
}
