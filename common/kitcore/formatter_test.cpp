/*
 * Tests the formatter, which turns a format text and an ArgListC of tagged records into code
 * points. Most cases run twice: once through FormatText with a callback that collects code points
 * into a u32string, and once through StringC::Format. The second result is compared as UTF-8 bytes
 * against the expected code points, encoded the way AppendChar writes them. Helpers build argument
 * records of each tag, formats from raw bytes or from another implementation's representation, and
 * expected time texts from the run time's own local-time calls. Runs that read the run time's
 * error number set it right before the run and clear it afterwards.
 */
#include "common/kitcore/formatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/utf.h"
#include "common/kitcore/testing/string_impl_test_util.h"
#include "platform/crt.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::S;

using ArgC = ArgListC::ArgC;

// Callback handed to FormatText: the context is the u32string under construction, and each output
// code point is appended in the order the formatter emits it.
void Collect(void* context, std::uint32_t code_point) {
  static_cast<std::u32string*>(context)->push_back(static_cast<char32_t>(code_point));
}

// The StringC local keeps the format's representation alive for the whole run, since FormatText
// receives only its Impl pointer.
std::u32string Fmt(const char* format, const ArgListC& arguments = NoArgs) {
  std::u32string out;
  StringC text = S(format);
  FormatText(Collect, &out, text.Impl(), arguments);
  return out;
}

// Widens byte by byte, so it is only correct for ASCII input; each byte becomes one code point.
std::u32string Wide(const std::string& ascii) { return std::u32string(ascii.begin(), ascii.end()); }

// The factory's Format of the same run: its output is collected as UTF-8 without the callback.
std::string FormatUtf8(const StringC& format, const ArgListC& arguments) {
  return foundation_testing::Utf8(StringC::Format(format, arguments));
}

// Code points as a representation's AppendChar writes them.
std::string EncodeUtf8(const std::u32string& text) {
  // Six bytes of room per code point; UTF8EncodeNext advances end past what it writes, and end
  // minus sequence is the byte count appended.
  std::string bytes;
  for (char32_t c : text) {
    std::uint8_t sequence[6];
    std::uint8_t* end = sequence;
    UTF8EncodeNext(end, static_cast<std::uint32_t>(c));
    bytes.append(reinterpret_cast<const char*>(sequence), static_cast<std::size_t>(end - sequence));
  }
  return bytes;
}

// A record of a tag and an integer value, stored in the member the tag names.
ArgC* Rec(std::uint32_t tag, std::uint64_t value) {
  // Stores the value in the union member the tag selects, so the formatter's reading depends on
  // the tag. For example, Rec(kTagInt16, 0xFFFE) stores -2 in i16, which "%d" prints as -2 and
  // "%u" as 65534.
  ArgC* record = new ArgC();
  record->tag = tag;
  switch (tag) {
    case ArgListC::kTagUInt8:
      record->value.u8 = static_cast<std::uint8_t>(value);
      break;
    case ArgListC::kTagInt16:
      record->value.i16 = static_cast<std::int16_t>(value);
      break;
    case ArgListC::kTagInt32:
      record->value.i32 = static_cast<std::int32_t>(value);
      break;
    case ArgListC::kTagUInt16:
      record->value.u16 = static_cast<std::uint16_t>(value);
      break;
    case ArgListC::kTagUInt32:
    case ArgListC::kTagCodePoint:
      record->value.u32 = static_cast<std::uint32_t>(value);
      break;
    case ArgListC::kTagPointer:
      record->value.pointer = reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
      break;
    default:  // 3, 6, 10 and the tags the formatter does not read
      record->value.u64 = value;
      break;
  }
  return record;
}

// A kTagDouble record; the formatter converts it for integer conversions, which
// NumberReadingsByTag checks.
ArgC* Dbl(double value) {
  ArgC* record = new ArgC();
  record->tag = ArgListC::kTagDouble;
  record->value.dbl = value;
  return record;
}

// An owned-text record set up by InitText; Pointers reads its value.text to learn the address "%p"
// should print.
ArgC* Text(const char* text) {
  ArgC* record = new ArgC();
  record->InitText(text);
  return record;
}

// A kTagText record whose pointer is null; "%s" prints "<null pointer>" for it and "%S" prints
// nothing.
ArgC* NullText() {
  ArgC* record = new ArgC();
  record->tag = ArgListC::kTagText;
  record->value.text = nullptr;
  return record;
}

// A kTagString record holding a StringC, the kind "%s" and "%S" both read.
ArgC* Str(const char* utf8) {
  ArgC* record = new ArgC();
  record->tag = ArgListC::kTagString;
  record->string = S(utf8);
  return record;
}

ArgC* Time(std::int64_t seconds) {
  ArgC* record = new ArgC();
  record->InitTime(seconds);
  return record;
}

// Records are added in the order given, so the first one is positional argument 1 for "%1$".
ArgListC Args(std::initializer_list<ArgC*> records) {
  ArgListC list;
  for (ArgC* record : records) list.AddArgRecord(record);
  return list;
}

// The value passes through 32 bits unchanged: -42 becomes 0xFFFFFFD6, and Rec casts it back to
// int32 -42.
ArgC* I32(std::int32_t v) { return Rec(ArgListC::kTagInt32, static_cast<std::uint32_t>(v)); }

// One expectation: a format as UTF-8, its arguments, and the exact code points both paths must
// produce.
struct FormatCase {
  const char* format;
  ArgListC arguments;
  std::u32string expected;
};

// Each case through the callback and through the factory's Format, which takes its own paths
// for ASCII and other texts.
void ExpectCases(const std::vector<FormatCase>& cases) {
  // The trace names the format, so a failure shows which case broke and on which of the two paths.
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::string("format '") + c.format + "'");
    EXPECT_EQ(Fmt(c.format, c.arguments), c.expected);
    EXPECT_EQ(FormatUtf8(S(c.format), c.arguments), EncodeUtf8(c.expected));
  }
}

// An unknown conversion letter such as "%y" prints the letter itself and still takes the width and
// the '-' flag.
TEST(FormatterTest, PlainTextAndPercent) {
  ExpectCases({
      {"plain text", NoArgs, U"plain text"},
      {"caf\xc3\xa9 \xe2\x82\xac", NoArgs, U"caf\u00e9 \u20ac"},
      {"100%%", NoArgs, U"100%"},
      {"%y", NoArgs, U"y"},
      {"%5y|%-3y|", NoArgs, U"    y|y  |"},
      {"", NoArgs, U""},
      // A format ending inside a conversion prints nothing more.
      {"abc%", NoArgs, U"abc"},
      {"abc%5", NoArgs, U"abc"},
      {"abc%-0l", NoArgs, U"abc"},
  });
}

// Precision sets a minimum digit count and turns off zero fill, so "%08.3d" pads with spaces. '+'
// wins over ' ', and both are ignored by unsigned and radix conversions. '#' adds no prefix to a
// zero value.
TEST(FormatterTest, Numbers) {
  ExpectCases({
      {"%d", Args({I32(42)}), U"42"},
      {"%5d", Args({I32(42)}), U"   42"},
      {"%-5d|", Args({I32(42)}), U"42   |"},
      {"%05d", Args({I32(-42)}), U"-0042"},
      {"%+d", Args({I32(5)}), U"+5"},
      {"% d", Args({I32(5)}), U" 5"},
      {"%+ d", Args({I32(5)}), U"+5"},
      {"%+d", Args({I32(-5)}), U"-5"},
      {"%i", Args({I32(0)}), U"0"},
      {"%x", Args({I32(-1)}), U"ffffffff"},
      {"%X", Args({I32(255)}), U"FF"},
      {"%#x", Args({I32(0)}), U"0"},
      {"%#x", Args({I32(255)}), U"0xff"},
      {"%#X", Args({I32(255)}), U"0XFF"},
      {"%#06x", Args({I32(255)}), U"0x00ff"},
      {"%o", Args({I32(8)}), U"10"},
      {"%#o", Args({I32(8)}), U"010"},
      {"%#05o", Args({I32(8)}), U"00010"},
      {"%b", Args({I32(5)}), U"101"},
      {"%#b", Args({I32(5)}), U"0b101"},
      {"%+u", Args({I32(5)}), U"5"},
      {"%+x", Args({I32(5)}), U"5"},
      {"%.5d", Args({I32(42)}), U"00042"},
      {"%8.5d", Args({I32(-42)}), U"  -00042"},
      {"%08.3d", Args({I32(42)}), U"     042"},
      {"%.0d", Args({I32(0)}), U"0"},
      // Length modifiers change nothing.
      {"%qd %hd %ld %lld %jd %zd %Ld",
       Args({I32(1), I32(2), I32(3), I32(4), I32(5), I32(6), I32(7)}), U"1 2 3 4 5 6 7"},
  });
}

// How each tag reads as a number. Doubles truncate toward zero, NaN gives 0, and 1e300 saturates
// to the int64 maximum. Strings and texts give 0. The long cases show the 66-character buffer:
// "%#0100b" of 1 zero-fills to 64 digits after "0b" (66 characters), then pads with 34 spaces to
// reach 100.
TEST(FormatterTest, NumberReadingsByTag) {
  const std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
  ExpectCases({
      {"%d", Args({Rec(ArgListC::kTagUInt8, 200)}), U"200"},
      {"%d %u", Args({Rec(ArgListC::kTagInt16, 0xFFFE), Rec(ArgListC::kTagInt16, 0xFFFE)}),
       U"-2 65534"},
      {"%d", Args({Rec(ArgListC::kTagUInt16, 65535)}), U"65535"},
      {"%d", Args({Rec(ArgListC::kTagUInt32, 4294967295u)}), U"-1"},
      {"%u", Args({Rec(ArgListC::kTagUInt32, 4294967295u)}), U"4294967295"},
      {"%d", Args({Rec(ArgListC::kTagInt64, 0x8000000000000000ULL)}), U"-9223372036854775808"},
      {"%+d", Args({Rec(ArgListC::kTagInt64, 0x8000000000000000ULL)}), U"-9223372036854775808"},
      {"%u", Args({Rec(ArgListC::kTagUInt64, max64)}), U"18446744073709551615"},
      {"%X", Args({Rec(ArgListC::kTagUInt64, max64)}), U"FFFFFFFFFFFFFFFF"},
      {"%#b", Args({Rec(ArgListC::kTagUInt64, max64)}), U"0b" + std::u32string(64, U'1')},
      // The number buffer holds 64 digits, a prefix and a sign.
      {"%070b", Args({Rec(ArgListC::kTagUInt64, max64)}),
       std::u32string(6, U' ') + std::u32string(64, U'1')},
      {"%#0100b", Args({Rec(ArgListC::kTagUInt64, 1)}),
       std::u32string(34, U' ') + U"0b" + std::u32string(63, U'0') + U"1"},
      {"%.100d", Args({Rec(ArgListC::kTagInt64, 0x8000000000000000ULL)}),
       U"-" + std::u32string(45, U'0') + U"9223372036854775808"},
      {"%d", Args({Rec(ArgListC::kTagCodePoint, 0x41)}), U"65"},
      {"%d %d %d %d", Args({Dbl(3.9), Dbl(-3.9), Dbl(std::nan("")), Dbl(1e300)}),
       U"3 -3 0 9223372036854775807"},
      {"%u", Args({Dbl(-1.0)}), U"18446744073709551615"},
      {"%d", Args({Str("12")}), U"0"},
      {"%d", Args({Text("12")}), U"0"},
  });
}

// "%p" prints "0x" and at least eight upper-case hex digits. A missing or non-pointer argument
// prints as zero, and '+' and widths still apply.
TEST(FormatterTest, Pointers) {
  ArgC* text = Text("x");
  const std::uintptr_t text_address = reinterpret_cast<std::uintptr_t>(text->value.text);
  // The expected text for the owned-text address is built with snprintf, using the same "0x%08X"
  // shape.
  char expected_text[32];
  std::snprintf(expected_text, sizeof expected_text, "0x%08llX",
                static_cast<unsigned long long>(text_address));
  ExpectCases({
      {"%p", Args({Rec(ArgListC::kTagPointer, 0x1234)}), U"0x00001234"},
      {"%p", Args({Rec(ArgListC::kTagPointer, 0x123456789AULL)}), U"0x123456789A"},
      {"%p", NoArgs, U"0x00000000"},
      {"%p", Args({I32(5)}), U"0x00000000"},
      {"%12p|%-12p|", Args({Rec(ArgListC::kTagPointer, 1), Rec(ArgListC::kTagPointer, 2)}),
       U"  0x00000001|0x00000002  |"},
      {"%+p", Args({Rec(ArgListC::kTagPointer, 1)}), U"+0x00000001"},
      {"%p", Args({text}), Wide(expected_text)},
  });
}

// A negative width from an argument means left alignment, and a negative precision is ignored.
// "*2$" takes only the width by position; the value still comes from the sequential argument list.
// A width position beyond the list gives no padding.
TEST(FormatterTest, WidthsAndPrecisionsFromArguments) {
  ExpectCases({
      {"%*d", Args({I32(6), I32(7)}), U"     7"},
      {"%*d|", Args({I32(-6), I32(7)}), U"7     |"},
      {"%.*d", Args({I32(3), I32(7)}), U"007"},
      {"%.*d", Args({I32(-3), I32(7)}), U"7"},
      {"%*.*s|", Args({I32(5), I32(2), Str("abcdef")}), U"   ab|"},
      // "*2$": the width from position 2; the value is still the next sequential argument.
      {"%*2$d|", Args({I32(7), I32(-4)}), U"7   |"},
      {"%2$.*1$s", Args({I32(2), Str("abcdef")}), U"ab"},
      {"%*9$d", Args({I32(7)}), U"7"},
  });
}

// A width near INT_MAX, written in the format or taken by "*", must neither fail nor run away. The
// output stays between 64K and 64K+10 characters, and both paths must agree on it.
TEST(FormatterTest, HugeWidthsPadWithAtMost64KCharacters) {
  for (const char* format : {"%2147483647d", "%-2147483647d", "%*d"}) {
    std::u32string out = Fmt(format, Args({I32(2147483647), I32(1)}));
    ASSERT_FALSE(out.empty()) << format;
    EXPECT_LE(out.size(), 64u * 1024 + 10) << format;
    EXPECT_GE(out.size(), 64u * 1024) << format;
    EXPECT_EQ(FormatUtf8(S(format), Args({I32(2147483647), I32(1)})), EncodeUtf8(out)) << format;
  }
}

// After "%2$s", a plain "%s" continues with argument 3, not argument 1. Position 0 and positions
// past the list, including ones too large for 32 bits, read as a missing argument.
TEST(FormatterTest, PositionalArguments) {
  ExpectCases({
      {"%2$s %1$s", Args({Str("A"), Str("B")}), U"B A"},
      {"%2$s %s", Args({Str("A"), Str("B"), Str("C")}), U"B C"},
      {"Retrieving %1$s %2$d of %3$d", Args({Str("setup.msi"), I32(2), I32(5)}),
       U"Retrieving setup.msi 2 of 5"},
      {"%1$d %1$d", Args({I32(9)}), U"9 9"},
      {"%10$d",
       Args({I32(1), I32(2), I32(3), I32(4), I32(5), I32(6), I32(7), I32(8), I32(9), I32(10)}),
       U"10"},
      // Positions outside the list read as no argument.
      {"%99$s|%99$d|%99999999999$d|%00$d", Args({Str("A")}), U"|0|0|0"},
  });
}

// A missing argument prints nothing for texts, 0 for numbers and a space for "%c".
TEST(FormatterTest, MissingArguments) {
  ExpectCases({
      {"%s", NoArgs, U""},
      {"%S", NoArgs, U""},
      {"%d", NoArgs, U"0"},
      {"%d %d", Args({I32(1)}), U"1 0"},
      {"[%c]", NoArgs, U"[ ]"},
      {"%x %u", ArgListC(), U"0 0"},
  });
}

// The '0' flag pads texts with zeros too. A number record gives an empty text, except that "%S"
// prints a kTagCodePoint record as its character.
TEST(FormatterTest, Texts) {
  ExpectCases({
      {"%.3s", Args({Str("abcdef")}), U"abc"},
      {"%05s", Args({Str("ab")}), U"000ab"},
      {"%-5s|", Args({Str("ab")}), U"ab   |"},
      {"%5.1s", Args({Str("ab")}), U"    a"},
      {"%s", Args({Str("caf\xc3\xa9")}), U"caf\u00e9"},
      {"%S", Args({Str("caf\xc3\xa9")}), U"caf\u00e9"},
      {"%s", Args({NullText()}), U"<null pointer>"},
      {"%S", Args({NullText()}), U""},
      {"%s", Args({I32(5)}), U""},
      {"%S", Args({I32(5)}), U""},
      {"%S", Args({Rec(ArgListC::kTagCodePoint, 0x20AC)}), U"\u20ac"},
      // An owned text is UTF-8 for "%S".
      {"%S", Args({Text("caf\xc3\xa9")}), U"caf\u00e9"},
      // A fill digit of value 0 from another script fills texts.
      {"%\xd9\xa0\xd9\xa5s", Args({Str("ab")}), U"\u0660\u0660\u0660ab"},
  });
}

// "%c" of an int32 or int64 keeps only the low byte (0x141 prints "A"), while uint32, uint8 and
// code-point records keep the full value. Doubles and strings print a space.
TEST(FormatterTest, CharactersByTag) {
  ExpectCases({
      {"%c", Args({I32(0x141)}), U"A"},
      {"%c", Args({Rec(ArgListC::kTagUInt32, 0x141)}), U"\u0141"},
      {"%C", Args({Rec(ArgListC::kTagCodePoint, 0x1F600)}), U"\U0001F600"},
      {"%c", Args({Rec(ArgListC::kTagUInt8, 0xE9)}), U"\u00e9"},
      {"%c", Args({Rec(ArgListC::kTagInt64, 0x1234567842ULL)}), U"B"},
      {"%c", Args({Dbl(65.0)}), U" "},
      {"%c", Args({Str("x")}), U" "},
      {"%3c|%-3c|", Args({I32('a'), I32('b')}), U"  a|b  |"},
      // A value that is no code point prints as the replacement character.
      {"%c", Args({Rec(ArgListC::kTagUInt32, 0xFFFFFFFF)}), U"\uFFFD"},
  });
}

// "%S" prints the GUID's fields in braces with upper-case hex digits; "%s" prints nothing for it.
TEST(FormatterTest, GuidPrintsInBracesWithUpperCaseDigits) {
  ArgC* guid = new ArgC();
  guid->tag = ArgListC::kTagGuid;
  guid->value.guid =
      GuidRecordT{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  ArgListC arguments = Args({guid});
  EXPECT_EQ(Fmt("%S", arguments), U"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(Fmt("%s", arguments), U"") << "%s reads no GUID";
}

// The local time text of an instant as the run time formats it.
std::u32string LocalText(std::int64_t seconds, const char* format) {
  // The expected text comes from the run time's LocalTime64 and StrFTime, so the tests hold in any
  // time zone.
  plat::crt::TimeFields fields;
  EXPECT_TRUE(plat::crt::LocalTime64(seconds, &fields));
  char buffer[128];
  std::size_t length = plat::crt::StrFTime(buffer, sizeof buffer, format, fields);
  return Wide(std::string(buffer, length));
}

// 10-nanosecond units since 31 December of year 0.
ArgC* Timestamp(std::int64_t seconds, std::int64_t microseconds) {
  // Each second is 100000000 units and each microsecond 100, so 123456 microseconds add 12345600
  // units.
  return Rec(
      ArgListC::kTagTimestamp,
      static_cast<std::uint64_t>((seconds + 62135683200LL) * 100000000LL + microseconds * 100));
}

// Precision counts characters of the 19-character local text. ".23" adds '.' and 3 fraction
// digits, ".30" still stops at 6 fraction digits, ".10" keeps the date, and ".0" prints nothing.
// Without precision no fraction is printed. A missing or non-time argument prints instant 0.
TEST(FormatterTest, TimeValues) {
  const std::int64_t instant = 1704164645;  // 2024-01-02 03:04:05 UTC
  const std::u32string local = LocalText(instant, "%Y/%m/%d %H:%M:%S");
  ExpectCases({
      {"%t", Args({Time(instant)}), local},
      {"%.23t", Args({Timestamp(instant, 123456)}), local + U".123"},
      {"%.30t", Args({Timestamp(instant, 123456)}), local + U".123456"},
      {"%.23t", Args({Time(instant)}), local + U".000"},
      {"%t", Args({Timestamp(instant, 999999)}), local},
      {"%.10t", Args({Time(instant)}), local.substr(0, 10)},
      {"%.0t", Args({Time(instant)}), U""},
      {"%21t|", Args({Time(instant)}), U"  " + local + U"|"},
      {"%-21t|", Args({Time(instant)}), local + U"  |"},
      {"%t", NoArgs, LocalText(0, "%Y/%m/%d %H:%M:%S")},
      {"%t", Args({I32(5)}), LocalText(0, "%Y/%m/%d %H:%M:%S")},
  });
}

// Checks that a 64-bit instant past the 32-bit range keeps its year and fraction digits.
TEST(FormatterTest, TimesAfter2038KeepTheirYear) {
  const std::int64_t instant = 2208988800LL + 86400 * 180;  // mid-2040
  const std::u32string local = LocalText(instant, "%Y/%m/%d %H:%M:%S");
  ASSERT_EQ(local.substr(0, 4), U"2040");
  EXPECT_EQ(Fmt("%t", Args({Time(instant)})), local);
  EXPECT_EQ(Fmt("%.23t", Args({Timestamp(instant, 250000)})), local + U".250");
}

// Negative instants, ones past kMaxTime64 and overflowing timestamps print no text, but the width
// still pads.
TEST(FormatterTest, TimesOutsideTheRunTimeRangePrintNothing) {
  ExpectCases({
      {"[%t]", Args({Time(-1)}), U"[]"},
      {"[%t]", Args({Time(plat::crt::kMaxTime64 + 1)}), U"[]"},
      {"[%t]", Args({Timestamp(-10, 0)}), U"[]"},
      {"[%t]", Args({Rec(ArgListC::kTagTimestamp, 0x8000000000000000ULL)}), U"[]"},
      {"[%5t]", Args({Time(-1)}), U"[     ]"},
  });
}

// A '9' in the shape matches any ASCII digit; every other character must match exactly, and the
// lengths must be equal.
bool HasShape(const std::u32string& text, const std::u32string& shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= U'0' && text[i] <= U'9';
    if (shape[i] == U'9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// Checks the current date and time by shape alone, since their values change. "%D" is 10
// characters and precision cannot lengthen it, while "%.4D" keeps only the year. "%.12T" adds
// milliseconds, and "%.15T" has six fraction digits whose last three are zeros.
TEST(FormatterTest, CurrentDateAndTimeShapes) {
  const struct {
    const char* format;
    const char32_t* shape;
  } cases[] = {
      {"%D", U"9999/99/99"},     {"%.12D", U"9999/99/99"},   {"%.4D", U"9999"},
      {"%T", U"99:99:99"},       {"%.12T", U"99:99:99.999"}, {"%.15T", U"99:99:99.999000"},
      {"%12D", U"  9999/99/99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::u32string text = Fmt(c.format);
    EXPECT_TRUE(HasShape(text, c.shape)) << std::string(text.begin(), text.end());
  }
  // Neither takes an argument.
  EXPECT_EQ(Fmt("%D%d", Args({I32(7)})).substr(10), U"7");
}

// Sets the run time's error number for every character it receives.
void CollectAndClobberErrno(void* context, std::uint32_t code_point) {
  // Clearing the error number at every output character means a second "%!" that read it again
  // would get 0; the expected repeated message shows the number saved at the start is used.
  plat::crt::SetErrno(0);
  Collect(context, code_point);
}

// Formats with the run time's error number set right before the run.
std::u32string RunWithErrno(const char* format, int error_number,
                            FormatCallbackF callback = Collect) {
  // Setting the error number right before FormatText leaves nothing in between to change it.
  // Clearing it afterwards keeps it from leaking into later tests.
  std::u32string out;
  StringC text = S(format);
  plat::crt::SetErrno(error_number);
  FormatText(callback, &out, text.Impl(), NoArgs);
  plat::crt::SetErrno(0);
  return out;
}

// The expected text comes from ErrorMessage, the same lookup the run time offers, and precision
// cuts the message to 7 characters.
TEST(FormatterTest, LastErrorUsesTheNumberSavedAtTheStart) {
  const std::string message = plat::crt::ErrorMessage(2);
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(RunWithErrno("%! / %!", 2, CollectAndClobberErrno),
            Wide(message) + U" / " + Wide(message));
  EXPECT_EQ(RunWithErrno("[%.7!]", 2), U"[" + Wide(message.substr(0, 7)) + U"]");

  // A number without a message prints in decimal, as "%d" would.
  ASSERT_TRUE(plat::crt::ErrorMessage(99999).empty());
  // 99999 has no message (asserted above), so it prints as a decimal and takes the width like
  // "%d".
  EXPECT_EQ(RunWithErrno("[%!]", 99999), U"[99999]");
  EXPECT_EQ(RunWithErrno("[%7!]", 99999), U"[  99999]");
  EXPECT_EQ(RunWithErrno("[%!]", -3), U"[-3]");
}

// "%s" decodes an owned text in the system code page, while "%S" decodes it as UTF-8.
TEST(FormatterTest, OwnedTextsAreSystemCodePageForLowerCaseS) {
  plat::testing::TempMachineRoot root;  // system code page 1252
  ExpectCases({
      {"%s", Args({Text("caf\xe9 \x80")}), U"caf\u00e9 \u20ac"},
      {"%S", Args({Text("caf\xc3\xa9")}), U"caf\u00e9"},
  });
}

// The run of a format given as a StringC, through the callback.
std::u32string FmtString(const StringC& format, const ArgListC& arguments = NoArgs) {
  // Like Fmt, but it takes a StringC, so formats holding zeros, malformed bytes or a foreign
  // representation can be run.
  std::u32string out;
  FormatText(Collect, &out, format.Impl(), arguments);
  return out;
}

// UTF-8 bytes taken as they are, also when malformed.
StringC Unchecked(const std::string& bytes) {
  // The explicit length keeps embedded zero bytes, which the zero-ending tests depend on.
  return StringC::FromBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()), kEncVutf8);
}

// The same text in a representation of another implementation, read through the interface.
StringC Foreign(const StringC& text) {
  // The formatter cannot take this representation's fast paths; it must read it through the
  // interface by index.
  return StringC::FromImpl(new ForeignStringImplC(text.Impl()));
}

// The format is a StringC rather than a C string, so it may contain zeros or malformed bytes, or
// use another implementation.
struct TextFormatCase {
  const char* name;
  StringC format;
  ArgListC arguments;
  std::u32string expected;
};

void ExpectTextFormatCases(const std::vector<TextFormatCase>& cases) {
  for (const TextFormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FmtString(c.format, c.arguments), c.expected);
    EXPECT_EQ(FormatUtf8(c.format, c.arguments), EncodeUtf8(c.expected));
  }
}

// Each format is head, "%d", tail, "%%", head. The lengths straddle multiples of 8 and 16, and 300
// exceeds the line room, so every break of a literal run is covered.
TEST(FormatterTest, LiteralTextOfEveryLengthAroundConversions) {
  // Runs ending at every place of the eight bytes the formatter looks at a time, and outputs
  // longer than the room it keeps for a line.
  for (std::size_t before : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 40, 300}) {
    for (std::size_t after : {0, 1, 7, 8, 9, 16, 17, 300}) {
      const std::string head(before, 'a');
      const std::string tail(after, 'z');
      const std::string format = head + "%d" + tail + "%%" + head;
      SCOPED_TRACE("literal runs of " + std::to_string(before) + " and " + std::to_string(after));
      const std::u32string expected = Wide(head + "42" + tail + "%" + head);
      EXPECT_EQ(Fmt(format.c_str(), Args({I32(42)})), expected);
      EXPECT_EQ(FormatUtf8(S(format), Args({I32(42)})), EncodeUtf8(expected));
    }
  }
}

// The text ends at the first zero, even inside a conversion, where "%5" followed by the zero
// prints nothing.
TEST(FormatterTest, AZeroInTheFormatEndsIt) {
  ExpectTextFormatCases({
      {"ASCII", Unchecked(std::string("ab\0%d cd", 8)), Args({I32(1)}), U"ab"},
      {"after a conversion", Unchecked(std::string("%d\0%d", 5)), Args({I32(1), I32(2)}), U"1"},
      {"in a conversion", Unchecked(std::string("%5\0d", 4)), Args({I32(1)}), U""},
      {"not ASCII", Unchecked(std::string("\xc3\xa9\0%d", 5)), Args({I32(1)}), U"\u00e9"},
  });
}

// For every size from 0 to 70 and every place, one format puts "%d" at that place. A second format
// puts a zero just before "%d", so only the head may print.
TEST(FormatterTest, ConversionsAndZerosAreFoundAtEveryPlace) {
  // Formats of every length up to past four of the sixteen-byte blocks the literal runs are
  // scanned in, with the conversion, or a 0 before it, at every place.
  for (std::size_t size = 0; size <= 70; ++size) {
    for (std::size_t place = 0; place <= size; ++place) {
      const std::string head(place, 'a');
      const std::string tail(size - place, 'b');
      SCOPED_TRACE(std::to_string(size) + " bytes, at " + std::to_string(place));
      const StringC format = Unchecked(head + "%d" + tail);
      EXPECT_EQ(FmtString(format, Args({I32(7)})), Wide(head + "7" + tail));
      EXPECT_EQ(FormatUtf8(format, Args({I32(7)})), head + "7" + tail);
      const StringC cut = Unchecked(head + std::string(1, '\0') + "%d" + tail);
      EXPECT_EQ(FmtString(cut, Args({I32(7)})), Wide(head));
      EXPECT_EQ(FormatUtf8(cut, Args({I32(7)})), head);
    }
  }
}

// Each string is all 'a' except one two-byte character at a given place. The format, a StringC
// argument and an owned UTF-8 text must all notice it wherever it falls.
TEST(FormatterTest, ACharacterBeyondAsciiIsSeenAtEveryPlace) {
  // Formats and texts whose one character beyond ASCII lies at every place of the blocks they
  // are checked in.
  for (std::size_t size = 1; size <= 40; ++size) {
    for (std::size_t place = 0; place < size; ++place) {
      std::string utf8(size, 'a');
      utf8.replace(place, 1, "\xc3\xa9");
      std::u32string wide(size, U'a');
      wide[place] = U'\u00e9';
      SCOPED_TRACE(std::to_string(size) + " characters, at " + std::to_string(place));
      ExpectTextFormatCases({
          {"format", S(utf8 + "%d"), Args({I32(7)}), wide + U"7"},
          {"text", S("[%s]"), Args({Str(utf8.c_str())}), U"[" + wide + U"]"},
          {"owned UTF-8 text", S("[%S]"), Args({Text(utf8.c_str())}), U"[" + wide + U"]"},
      });
    }
  }
}

// Widths and precisions count code points, not bytes: "%2$5d" gives four spaces before 7, and
// "%-3.1S" keeps one character and pads two. The 300-character texts exceed any single block or
// line buffer.
TEST(FormatterTest, FormatsAndTextsBeyondAscii) {
  std::string long_accented_utf8;
  std::u32string long_accented_wide;
  for (int i = 0; i < 300; ++i) {
    long_accented_utf8 += "\xc3\xa9";
    long_accented_wide += U'\u00e9';
  }
  ExpectTextFormatCases({
      {"non-ASCII format", S("\xc3\xa9%1$s\xe2\x82\xac%2$5d|%3$-4s|"),
       Args({Str("\xc3\xa4x"), I32(7), Str("\xe6\x97\xa5")}),
       U"\u00e9\u00e4x\u20ac    7|\u65e5   |"},
      {"ASCII format, texts beyond ASCII cut and filled", S("[%.2s][%6s][%-3.1S]"),
       Args({Str("\xc3\xa4\xc3\xb6\xc3\xbc"), Str("\xe2\x82\xac"), Str("\xc3\x9f!")}),
       U"[\u00e4\u00f6][     \u20ac][\u00df  ]"},
      {"long non-ASCII text", S("<%s>"), Args({Str(long_accented_utf8.c_str())}),
       U"<" + long_accented_wide + U">"},
      {"long non-ASCII format", S(long_accented_utf8 + "%d"), Args({I32(5)}),
       long_accented_wide + U"5"},
      {"non-ASCII fill of a character",
       S("%\xd9\xa0\xd9\xa3"
         "c"),
       Args({I32('x')}), U"\u0660\u0660x"},
      {"owned UTF-8 text beyond ASCII", S("%S|%S"), Args({Text("\xc3\xa9t\xc3\xa9"), Text("ok")}),
       U"\u00e9t\u00e9|ok"},
  });
}

// An empty text prints nothing between the brackets, and precision cuts malformed input by decoded
// characters, not by bytes.
TEST(FormatterTest, MalformedTextsReadAsCharAtReadsThem) {
  // A stray continuation byte and a sequence cut off by the end each read as one U+FFFD.
  ExpectTextFormatCases({
      {"text", S("[%s]"), Args({Str("")}), U"[]"},
      {"malformed text", S("[%s]"),
       ArgListC().AddStringArg(Unchecked("a\x80"
                                         "b\xe2\x82")),
       U"[a\uFFFDb\uFFFD]"},
      {"malformed format", Unchecked("x\x80%d\xe2\x82"), Args({I32(7)}), U"x\uFFFD7\uFFFD"},
      {"cut to the precision", S("[%.2s]"), ArgListC().AddStringArg(Unchecked("\x80\x80\x80")),
       U"[\uFFFD\uFFFD]"},
  });
}

// A format or text argument from another implementation must produce the same output, as must an
// empty foreign format.
TEST(FormatterTest, RepresentationsOfAnotherImplementationAreReadByIndex) {
  ExpectTextFormatCases({
      {"format", Foreign(S("%s|%3d \xc3\xa9")), Args({Str("x"), I32(4)}), U"x|  4 \u00e9"},
      {"text", S("<%-4s>%S"),
       ArgListC().AddStringArg(Foreign(S("ab"))).AddStringArg(Foreign(S("\xe2\x82\xac"))),
       U"<ab  >\u20ac"},
      {"empty format", Foreign(S("")), NoArgs, U""},
  });
}

// Reads the factory's result back as UTF-8 bytes, checking positional text and a zero-filled width
// together.
TEST(FormatterTest, FactoryFormatBuildsAString) {
  StringC result = StringC::Format(S("%1$s=%2$05d"), Args({Str("k\xc3\xa9y"), I32(42)}));
  UTF8StringBufC buffer(result);
  EXPECT_EQ(std::string(buffer.Text(), buffer.Length()), "k\xc3\xa9y=00042");
}

}  // namespace
