/*
 * Tests identifiers and the conversions between preference values and text. Identifiers hold a
 * name and flags and are copied as plain values. HasFlags and SetFlags act only on the bits of the
 * mask. Text becomes a bool from four words only and becomes an integer only when it is all
 * decimal digits. Anything else falls back to the caller's default. The equality function object
 * matches exact text and leaves the value unchanged.
 */
#include "common/prefs/env_opts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

TEST(EnvOptsTest, HoldsNameAndFlags) {
  env_EnvOptsC opts(S("LogFile"), 0x41);
  EXPECT_EQ(Utf8(opts.GetName()), "LogFile");
  EXPECT_EQ(opts.GetFlags(), 0x41);

  opts.SetName(S("LogLevel"));
  EXPECT_EQ(Utf8(opts.GetName()), "LogLevel");
  EXPECT_EQ(Utf8(env_EnvOptsC(S("x")).GetName()), "x");
  // Without a flags argument the identifier has flags 0.
  EXPECT_EQ(env_EnvOptsC(S("x")).GetFlags(), 0);
}

TEST(EnvOptsTest, IsAPlainValueWithoutVirtualOperations) {
  EXPECT_FALSE(std::is_polymorphic_v<env_EnvOptsC>);
  env_EnvOptsC original(S("Name"), 3);
  env_EnvOptsC copy = original;  // copied freely, as built on the stack at each use
  // On the copy, 3 | 4 gives 7; the original keeps 3, which shows that no state is shared.
  copy.SetFlags(4, true);
  EXPECT_EQ(original.GetFlags(), 3);
  EXPECT_EQ(copy.GetFlags(), 7);
}

TEST(EnvOptsTest, GetNameReturnsACopy) {
  env_EnvOptsC opts(S("Name"), 0);
  // The copy into a local StringC is changed, and the identifier's name stays as it was.
  StringC name = opts.GetName();
  name.Append(S("Changed"));
  EXPECT_EQ(Utf8(opts.GetName()), "Name");
}

TEST(EnvOptsTest, FromEmptyNameHasEmptyNameAndNoFlags) {
  const env_EnvOptsC opts = env_EnvOptsC::FromEmptyName();
  EXPECT_TRUE(opts.GetName().IsEmpty());
  EXPECT_EQ(opts.GetFlags(), 0);
}

TEST(EnvOptsTest, HasFlagsNeedsEveryBitOfTheMask) {
  const env_EnvOptsC opts(S("n"), kEnvOptMultiValued | kEnvOptUniqueValues);
  const struct {
    std::int32_t mask;
    bool held;
  } cases[] = {
      {0, true},
      {kEnvOptMultiValued, true},
      {kEnvOptUniqueValues, true},
      {kEnvOptMultiValued | kEnvOptUniqueValues, true},
      {kEnvOptMultiValued | kEnvOptEmptyAllowed, false},
      {kEnvOptComputedOnRead, false},
      {kEnvOptPersistent, false},
  };
  for (const auto& c : cases) EXPECT_EQ(opts.HasFlags(c.mask), c.held) << c.mask;
}

TEST(EnvOptsTest, SetFlagsSetsOrClearsTheMaskOnly) {
  env_EnvOptsC opts(S("n"), kEnvOptUniqueValues);
  // SetFlags returns the identifier itself, so calls can be chained as below.
  EXPECT_EQ(&opts.SetFlags(kEnvOptPersistent, true), &opts);
  EXPECT_EQ(opts.GetFlags(), kEnvOptUniqueValues | kEnvOptToBeSaved | kEnvOptUserSymbol);
  // Of the two bits being cleared, only kEnvOptToBeSaved is set, so kEnvOptUniqueValues and
  // kEnvOptUserSymbol remain.
  opts.SetFlags(kEnvOptToBeSaved | kEnvOptComputedOnRead, false);
  EXPECT_EQ(opts.GetFlags(), kEnvOptUniqueValues | kEnvOptUserSymbol);
  opts.SetFlags(kEnvOptMultiValued, true).SetFlags(kEnvOptUniqueValues, false);
  EXPECT_EQ(opts.GetFlags(), kEnvOptMultiValued | kEnvOptUserSymbol);
}

TEST(ParseBoolTextTest, ReadsTheFourWordsInAnyCaseAndNothingElse) {
  const struct {
    const char* text;
    int expected;  // 1 true, 0 false, -1 the default
  } cases[] = {
      {"True", 1},  {"true", 1},  {"TRUE", 1},  {"Yes", 1},    {"yes", 1},    {"yEs", 1},
      {"False", 0}, {"false", 0}, {"FALSE", 0}, {"No", 0},     {"NO", 0},     {"nO", 0},
      {"1", -1},    {"0", -1},    {"", -1},     {" True", -1}, {"True ", -1}, {"Truex", -1},
      {"Y", -1},    {"N", -1},    {"on", -1},   {"Tru", -1},
  };
  for (const auto& c : cases) {
    // Each case runs with both defaults, so a result that only comes from the default cannot pass
    // as a real match.
    for (const bool fallback : {false, true}) {
      const bool expected = c.expected < 0 ? fallback : c.expected == 1;
      EXPECT_EQ(ParseBoolText(S(c.text), fallback), expected)
          << "'" << c.text << "' default " << fallback;
    }
  }
}

TEST(BoolToTextTest, WritesTrueAndFalse) {
  EXPECT_EQ(Utf8(BoolToText(true)), "True");
  EXPECT_EQ(Utf8(BoolToText(false)), "False");
}

TEST(IntToTextTest, WritesDecimal) {
  const struct {
    std::int32_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {42, "42"},
      {-7, "-7"},
      {std::numeric_limits<std::int32_t>::max(), "2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(IntToText(c.value)), c.text) << c.value;
}

TEST(IsAllDigitsTest, AcceptsDecimalDigitsOfAnyScript) {
  const struct {
    const char* text;
    bool digits;
  } cases[] = {
      {"", true},
      {"0123456789", true},
      {"\xD9\xA3\xD9\xA4", true},  // Arabic-Indic three, four
      {"\xE0\xA5\xAB", true},      // Devanagari five
      {"12a", false},
      {"-1", false},
      {"+1", false},
      {" 1", false},
      {"1.0", false},
      {"0x10", false},
      {"\xC2\xB2", false},  // superscript two: not a decimal digit
  };
  for (const auto& c : cases) EXPECT_EQ(IsAllDigits(S(c.text)), c.digits) << c.text;
}

TEST(FunStrToIntTest, ConvertsAllDigitTextAsDecimal) {
  const env_FunStrToIntC convert;
  const struct {
    const char* text;
    std::int32_t expected;
  } cases[] = {
      {"12", 12},
      {"0", 0},
      {"007", 7},
      // A leading 0 is not an octal prefix.
      {"010", 10},
      {"019", 19},
      {"08", 8},
      {"\xD9\xA3\xD9\xA4", 34},
      {"2147483647", 2147483647},
      // The default: empty, not all digits, beyond 32 bits.
      {"", -1},
      {"1a", -1},
      {"-5", -1},
      {" 5", -1},
      {"0x10", -1},
      {"2147483648", -1},
      {"99999999999", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(convert.Convert(S(c.text), -1), c.expected) << c.text;
  // Any default is returned as given, here 77.
  EXPECT_EQ(convert.Convert(S(""), 77), 77);
}

TEST(FunStrCmpEqTest, MatchesTheSameTextExactly) {
  env_FunStrCmpEqC equal(S("abc"));
  const struct {
    const char* text;
    bool matches;
  } cases[] = {
      {"abc", true}, {"ABC", false}, {"ab", false}, {"abcd", false}, {"", false}, {"abd", false},
  };
  for (const auto& c : cases) {
    StringC value = S(c.text);
    EXPECT_EQ(equal.Matches(value), c.matches) << c.text;
    env_FunctionI& function = equal;
    // Called through the base interface, Apply gives the same answer as Matches.
    EXPECT_EQ(function.Apply(value), c.matches) << c.text;
    // Apply only compares and never writes into the value.
    EXPECT_EQ(Utf8(value), c.text);
  }
  env_FunStrCmpEqC empty(S(""));
  // An empty text matches only an empty value.
  EXPECT_TRUE(empty.Matches(S("")));
  EXPECT_FALSE(empty.Matches(S("a")));
}

}  // namespace
