// Integer parsing of StringC text: optional white space and sign, a radix prefix (0b, 0x, 0) when
// the radix is 0, digits of the radix, optional trailing white space.
#include <cstdint>
#include <limits>
#include <type_traits>

#include "common/foundation/string_handle.h"
#include "common/foundation/utf.h"

namespace {

// The white space of the parser: tab, line feed, carriage return, space and no-break space.
bool IsParseSpace(std::uint32_t c) { return c == 9 || c == 10 || c == 13 || c == 32 || c == 0xA0; }

// The value of a character as a digit: Unicode decimal digits 0-9, and for radices above 10 the
// Latin letters a-z / A-Z as 10-35; -1 otherwise.
int DigitValueInRadix(std::uint32_t c, int radix) {
  int value = UnicodeDigitValue(c);
  if (value >= 0) return value;
  if (radix > 10) {
    if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A') + 10;
  }
  return -1;
}

bool IsDigitOfRadix(int value, int radix) {
  if (value < 0) return false;
  // Radix 1 takes both 0 and 1.
  return radix == 1 ? value <= 1 : value < radix;
}

template <typename SignedT>
SignedT ParseInteger(const StringC& text, std::uint32_t* status_out, int radix,
                     std::int32_t* stop_out) {
  using UnsignedT = std::make_unsigned_t<SignedT>;
  std::uint32_t status = 0;
  std::int32_t index = 0;
  SignedT result = 0;
  const std::int32_t length = text.Length();

  auto finish = [&](std::uint32_t code) {
    if (status_out) *status_out = code;
    if (stop_out) *stop_out = index;
  };
  auto skip_space = [&] {
    while (index < length && IsParseSpace(text.CharAt(index))) ++index;
  };

  if (radix < 0 || radix > 36) {
    finish(kParseBadRadix);
    return 0;
  }
  skip_space();
  if (index >= length) {
    finish(kParseNoDigits);
    return 0;
  }
  bool negative = false;
  std::uint32_t c = text.CharAt(index);
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++index;
    skip_space();
    if (index >= length) {
      finish(kParseNoDigits);
      return 0;
    }
    c = text.CharAt(index);
  }
  if (c == '0' && index + 1 < length) {
    std::uint32_t next = text.CharAt(index + 1);
    if ((next == 'b' || next == 'B') && (radix == 0 || radix == 2)) {
      radix = 2;
      index += 2;
    } else if ((next == 'x' || next == 'X') && (radix == 0 || radix == 16)) {
      radix = 16;
      index += 2;
    } else if (radix == 0) {
      radix = 8;
    }
    if (index >= length) {
      finish(kParseNoDigits);
      return 0;
    }
  } else if (radix == 0) {
    radix = 10;
  }

  int digit = DigitValueInRadix(text.CharAt(index), radix);
  if (!IsDigitOfRadix(digit, radix)) {
    finish(kParseBadDigit);
    return 0;
  }
  const UnsignedT base = static_cast<UnsignedT>(radix);
  UnsignedT magnitude = 0;
  do {
    // Overflow exactly when magnitude * radix + digit exceeds the unsigned range.
    const UnsignedT max = std::numeric_limits<UnsignedT>::max();
    if (magnitude > (max - static_cast<UnsignedT>(digit)) / base) {
      finish(kParseOverflow);
      return 0;
    }
    magnitude = magnitude * base + static_cast<UnsignedT>(digit);
    ++index;
    digit = index < length ? DigitValueInRadix(text.CharAt(index), radix) : -1;
  } while (IsDigitOfRadix(digit, radix));

  skip_space();
  status = index < length ? kParseTrailingText : 0;

  // The range check comes last and replaces a trailing-text status.
  const UnsignedT positive_limit = static_cast<UnsignedT>(std::numeric_limits<SignedT>::max());
  if (magnitude > positive_limit + (negative ? 1 : 0)) {
    finish(kParseOverflow);
    return 0;
  }
  // Modular negation keeps the most negative value exact.
  result = static_cast<SignedT>(negative ? static_cast<UnsignedT>(0) - magnitude : magnitude);
  finish(status);
  return result;
}

}  // namespace

std::int32_t StringC::ToInt32(std::uint32_t* status, int radix, std::int32_t* stop_index) const {
  return ParseInteger<std::int32_t>(*this, status, radix, stop_index);
}

std::int64_t StringC::ToInt64(std::uint32_t* status, int radix, std::int32_t* stop_index) const {
  return ParseInteger<std::int64_t>(*this, status, radix, stop_index);
}
