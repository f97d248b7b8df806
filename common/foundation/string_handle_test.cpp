/*
 * Exercises StringC end to end: building text from each named encoding, sharing and copy on write
 * of the counted representation, searches with their -1 start conventions, edits in place and
 * edits that build new strings, escaping, trimming and integer parsing with its kParse* status
 * codes. Text is built with S from UTF-8 bytes and read back with Utf8, so expected values are
 * UTF-8 bytes, while indexes and stop positions count characters, not bytes. The StringBufferTest
 * cases run under a temporary machine root whose system code page decides the Sys8 bytes, and they
 * check what the buffer records and the Get/Release pairs lend.
 */
#include "common/foundation/string_handle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/foundation/arg_list.h"
#include "common/foundation/testing/text.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// Empty text in every name of kEncodingNames must give a string equal to the default-constructed
// one, so an empty result never depends on the encoding.
TEST(StringHandleTest, EmptyStringsFromEveryEncodingAreEqualAndEmpty) {
  StringC empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.Length(), 0);
  for (const char* encoding : kEncodingNames) {
    SCOPED_TRACE(encoding);
    StringC text = StringC::FromText("", encoding);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(text.Length(), 0);
    EXPECT_EQ(text.Compare(empty), 0);
    EXPECT_TRUE(text == empty);
  }
  // A null pointer is accepted by both the wide and the narrow constructors and gives the empty
  // string rather than failing.
  EXPECT_TRUE(StringC::FromWideText(nullptr).IsEmpty());
  EXPECT_TRUE(StringC::FromText(nullptr, kEncAscii).IsEmpty());
}

TEST(StringHandleTest, ConstructorsReadTheirEncodings) {
  const char16_t wide[] = u"caf\u00e9 \u20ac";
  EXPECT_EQ(Utf8(StringC::FromWideText(wide)), "caf\xc3\xa9 \xe2\x82\xac");
  const char latin1[] = "caf\xe9";
  EXPECT_EQ(Utf8(StringC::FromText(latin1, kEncLatin1)), "caf\xc3\xa9");
  // FromBytes reads only the given length, so the 3 here keeps "abc" and ignores the rest of the
  // literal.
  EXPECT_EQ(Utf8(StringC::FromBytes("abcdef", 3, kEncAscii)), "abc");
  EXPECT_EQ(Utf8(StringC::FromChar(0x20AC)), "\xe2\x82\xac");
}

// IsShared turns true as soon as a second handle holds the same representation.
TEST(StringHandleTest, CopiesShareTheRepresentation) {
  StringC a = S("shared text");
  StringC b = a;
  EXPECT_EQ(a.Impl(), b.Impl());
  EXPECT_TRUE(a.Impl()->IsShared());
}

TEST(StringHandleTest, ChangingOneCopyLeavesTheOtherUnchanged) {
  StringC a = S("abc");
  StringC b = a;
  b.AppendChar('d');
  EXPECT_EQ(Utf8(a), "abc");
  EXPECT_EQ(Utf8(b), "abcd");
  EXPECT_NE(a.Impl(), b.Impl());
  // After b took a private copy, a is again the only holder of the old representation, so the
  // reference b gave up was released.
  EXPECT_FALSE(a.Impl()->IsShared());
}

// Unshare first so that no other holder forces a copy. Every change below must then reuse the same
// StringImplI object, which the pointer comparison at the end checks.
TEST(StringHandleTest, ChangingAnUnsharedStringWorksInPlace) {
  StringC a = S("hello");
  a.Unshare();  // a fresh representation held only by a
  StringImplI* impl = a.Impl();
  ASSERT_FALSE(impl->IsShared());
  a.AppendChar('!');
  a.Append(S(" world"));
  a.Insert(0, S(">"));
  a.Erase(0, 1);
  a.MakeUpper();
  EXPECT_EQ(a.Impl(), impl);
  EXPECT_EQ(Utf8(a), "HELLO! WORLD");
}

// Two shortcuts: appending to an empty string adopts the other's representation instead of copying
// it, and appending an empty string leaves the representation untouched.
TEST(StringHandleTest, AppendRules) {
  StringC other = S("other");
  StringC empty;
  empty.Append(other);
  EXPECT_EQ(empty.Impl(), other.Impl()) << "appending to an empty string shares the other";

  StringC text = S("text");
  StringImplI* before = text.Impl();
  text.Append(StringC());
  EXPECT_EQ(text.Impl(), before) << "appending an empty string changes nothing";

  StringC copy = text;
  text += S("!");
  EXPECT_EQ(Utf8(text), "text!");
  EXPECT_EQ(Utf8(copy), "text");
}

// Self-append and self-insert read from the very representation being changed, so the source text
// must be taken before it is overwritten. For example, Insert(1, "xy") into "xy" gives "x" + "xy"
// + "y" = "xxyy".
TEST(StringHandleTest, AppendAndInsertOfItself) {
  StringC text = S("ab\xc3\xa9");
  text.Unshare();
  text.Append(text);
  EXPECT_EQ(Utf8(text),
            "ab\xc3\xa9"
            "ab\xc3\xa9");
  StringC other = S("xy");
  other.Unshare();
  other.Insert(1, other);
  EXPECT_EQ(Utf8(other), "xxyy");
}

// Changes that alter nothing, such as erasing zero characters or inserting an empty string, must
// not trigger copy on write, so a and b still share one representation.
TEST(StringHandleTest, EraseOfNothingAndInsertOfEmptyKeepSharing) {
  StringC a = S("abcdef");
  StringC b = a;
  b.Erase(2, 0);
  b.Insert(1, StringC());
  EXPECT_EQ(a.Impl(), b.Impl());
  EXPECT_EQ(Utf8(b), "abcdef");
}

// A moved-from handle is left holding the empty string, not a null pointer, so IsEmpty and any
// other call on it stay valid.
TEST(StringHandleTest, MovedFromStringIsEmpty) {
  StringC a = S("moving");
  StringImplI* impl = a.Impl();
  StringC b(std::move(a));
  EXPECT_EQ(b.Impl(), impl);
  EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move): the handle stays usable
  StringC c;
  c = std::move(b);
  EXPECT_EQ(c.Impl(), impl);
  EXPECT_TRUE(b.IsEmpty());  // NOLINT(bugprone-use-after-move)
}

// Four threads each copy and drop the handle 5000 times. The reference count must come back to
// exactly one holder, which shows that concurrent increments and decrements on the representation
// are not lost.
TEST(StringHandleTest, SharedHandlesAreCopiedAndReleasedOnSeveralThreads) {
  StringC shared = S("shared between threads");
  shared.Unshare();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 5000; ++i) {
        StringC copy = shared;
        StringC empty;
        copy = empty;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(shared.Impl()->IsShared()) << "every copy gave its reference back";
  EXPECT_EQ(Utf8(shared), "shared between threads");
}

// Assigning through a reference to the same handle must not release the representation before
// taking it again.
TEST(StringHandleTest, SelfAssignmentKeepsTheText) {
  StringC a = S("self");
  StringC& alias = a;
  a = alias;
  EXPECT_EQ(Utf8(a), "self");
}

struct FindCase {
  const char* text;
  const char* other;
  std::int32_t index;
  std::int32_t find;
  std::int32_t find_last;
};

// Find starts at from + 1 and FindLast counts occurrences that end at or before the index. For
// example, "abab" with "ab" at index 3: occurrences start at 0 (ending at 2) and at 2 (ending at
// 4), so FindLast gives 0 and Find, starting at 4, gives -1. In the last case é is one character,
// so the second é is at index 3.
TEST(StringHandleTest, FindAndFindLast) {
  const FindCase cases[] = {
      {"abcb", "b", -1, 1, 3},
      {"abcb", "b", 1, 3, -1},
      {"abcb", "b", 3, -1, 1},
      {"abab", "ab", -1, 0, 2},
      {"abab", "ab", 3, -1, 0},
      {"abab", "ab", 1, 2, -1},
      {"abab", "", -1, -1, -1},
      {"", "a", -1, -1, -1},
      {"h\xc3\xa9h\xc3\xa9", "\xc3\xa9", 1, 3, -1},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.other + " @ " + std::to_string(c.index));
    EXPECT_EQ(S(c.text).Find(S(c.other), c.index), c.find);
    EXPECT_EQ(S(c.text).FindLast(S(c.other), c.index), c.find_last);
  }
}

TEST(StringHandleTest, CharacterAndSetFinds) {
  StringC text = S("a,b;c,d");
  StringC set = S(",;");
  EXPECT_EQ(text.FindChar(',', -1), 1);
  EXPECT_EQ(text.FindChar(',', 1), 5);
  EXPECT_EQ(text.FindLastChar(',', -1), 5);
  EXPECT_EQ(text.FindLastChar(',', 5), 1);
  EXPECT_EQ(text.FindFirstOf(set, -1), 1);
  EXPECT_EQ(text.FindFirstOf(set, 1), 3);
  EXPECT_EQ(text.FindLastOf(set, -1), 5);
  // In "a,b;c,d", index 0 is 'a' and index 1 is ',', both in the set, so the first character
  // outside it is 'b' at 2. From the end, 'd' at 6 and ',' at 5 are skipped and 'c' at 4 is
  // returned.
  EXPECT_EQ(text.FindFirstNotOf(S("a,"), -1), 2);
  EXPECT_EQ(text.FindLastNotOf(S("d,"), -1), 4);
  EXPECT_EQ(text.CharAt(2), 'b');
  // Index 7 equals the length, so it is already out of range and gives 0, as -1 does.
  EXPECT_EQ(text.CharAt(7), 0u);
  EXPECT_EQ(text.CharAt(-1), 0u);
}

// An empty prefix gives false even though every string begins with it.
TEST(StringHandleTest, StartsWith) {
  const struct {
    const char* text;
    const char* prefix;
    bool expected;
  } cases[] = {
      {"abc", "ab", true}, {"abc", "bc", false}, {"abc", "abcd", false},
      {"abc", "", false},  {"abc", "abc", true}, {"abab", "ab", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.prefix);
    EXPECT_EQ(S(c.text).StartsWith(S(c.prefix)), c.expected);
  }
}

TEST(StringHandleTest, ComparisonsAndCaseMapping) {
  EXPECT_LT(S("abc").Compare(S("abcd")), 0);
  EXPECT_GT(S("b").Compare(S("abc")), 0);
  EXPECT_EQ(S("ABC").CompareIgnoreCase(S("abc")), 0);
  EXPECT_TRUE(StringEqualsIgnoreCase(S("Stra\xc3\x9f"
                                       "E"),
                                     S("STRA\xc3\x9f"
                                       "e")));
  EXPECT_FALSE(StringEqualsIgnoreCase(S("abc"), S("abcd")));
  // Natural comparison orders digit runs by value, 9 before 10, where Compare would put "file10"
  // first.
  EXPECT_LT(S("file9").CompareNatural(S("file10"), false), 0);
  StringC mixed = S("MiXed \xc3\x89t\xc3\xa9");
  EXPECT_EQ(Utf8(mixed.ToLower()), "mixed \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(Utf8(mixed.ToUpper()), "MIXED \xc3\x89T\xc3\x89");
  EXPECT_EQ(Utf8(mixed), "MiXed \xc3\x89t\xc3\xa9");
}

// Each call builds a new string and leaves text unchanged. Substring without a count runs to the
// end: start 4 of "abcdef" gives "ef".
TEST(StringHandleTest, BuildingNewStrings) {
  StringC text = S("abcdef");
  EXPECT_EQ(Utf8(text.Concat(S("gh"))), "abcdefgh");
  EXPECT_EQ(Utf8(text + S("!")), "abcdef!");
  EXPECT_EQ(Utf8(text.ConcatChar('g')), "abcdefg");
  EXPECT_EQ(Utf8(text.Substring(2, 3)), "cde");
  EXPECT_EQ(Utf8(text.Substring(4)), "ef");
  EXPECT_EQ(Utf8(text.Left(2)), "ab");
  EXPECT_EQ(Utf8(text), "abcdef");
}

struct ReplaceCase {
  const char* text;
  const char* find;
  const char* replacement;
  bool all;
  std::int32_t start;
  bool ignore_case;
  const char* expected;
};

// Matches are replaced left to right without rescanning: "aaaa" becomes "aa", and "xx" becomes
// "xxxx" because inserted text is never searched again. Start 1 searches from index 2, so in
// "a.b.c" only the dot at 3 is replaced. An empty find string changes nothing.
TEST(StringHandleTest, Replace) {
  const ReplaceCase cases[] = {
      {"aaaa", "aa", "a", true, -1, false, "aa"},
      {"AbAB", "ab", "x", true, -1, true, "xx"},
      {"AbAB", "ab", "x", true, -1, false, "AbAB"},
      {"a.b.c", ".", "::", true, -1, false, "a::b::c"},
      {"a.b.c", ".", "::", false, -1, false, "a::b.c"},
      {"a.b.c", ".", "", true, -1, false, "abc"},
      {"a.b.c", ".", "/", true, 1, false, "a.b/c"},
      {"xx", "x", "xx", true, -1, false, "xxxx"},
      {"abc", "", "z", true, -1, false, "abc"},
      {"caf\xc3\xa9 caf\xc3\xa9", "\xc3\xa9", "e", true, -1, false, "cafe cafe"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.find + " -> " + c.replacement);
    StringC text = S(c.text);
    EXPECT_EQ(Utf8(text.Replace(S(c.find), S(c.replacement), c.all, c.start, c.ignore_case)),
              c.expected);
    // Replace must leave its source string as it was.
    EXPECT_EQ(Utf8(text), c.text);
  }
}

// Each character of from_set maps to the character at the same position in to_set. A character
// with no counterpart ('c' against "xy") stays as it is, and an empty to_set changes nothing.
// Start 1 in "abcab" translates only indexes 3 and 4.
TEST(StringHandleTest, TranslateChars) {
  const struct {
    const char* text;
    const char* from;
    const char* to;
    bool all;
    std::int32_t start;
    const char* expected;
  } cases[] = {
      {"abcab", "abc", "xy", true, -1, "xycxy"},
      {"abcab", "abc", "xy", false, -1, "xbcab"},
      {"abcab", "ab", "xy", true, 1, "abcxy"},
      {"a\\b\\c", "\\", "/", true, -1, "a/b/c"},
      {"abc", "abc", "", true, -1, "abc"},
      {"h\xc3\xa9h\xc3\xa9", "\xc3\xa9", "e", true, -1, "hehe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utf8(S(c.text).TranslateChars(S(c.from), S(c.to), c.all, c.start)), c.expected);
  }
}

// Escape prefixes each special character and also the escape character itself, so "\" in the text
// becomes "\\", and Unescape must then give back the original text exactly.
TEST(StringHandleTest, EscapeAndUnescape) {
  const struct {
    const char* text;
    const char* special;
    const char* escaped;
  } cases[] = {
      {"a;b\\c", ";", "a\\;b\\\\c"},
      {"plain", ";", "plain"},
      {"", ";", ""},
      {";;", ";,", "\\;\\;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StringC escaped = S(c.text).Escape(S(c.special), '\\');
    EXPECT_EQ(Utf8(escaped), c.escaped);
    EXPECT_EQ(Utf8(escaped.Unescape('\\')), c.text);
  }
  // A trailing escape character with nothing after it is dropped.
  EXPECT_EQ(Utf8(S("ab\\").Unescape('\\')), "ab");
  // Unescape keeps the character after an escape literally: "\\" gives "\" and "\n" gives "n", so
  // the result is the two characters "\" and "n".
  EXPECT_EQ(Utf8(S("\\\\\\n").Unescape('\\')), "\\n");
}

// Only characters in the given set are removed, so the no-break space in the last case stays, as
// does everything past it.
TEST(StringHandleTest, Trims) {
  const struct {
    const char* text;
    const char* left;
    const char* right;
  } cases[] = {
      {"   ", "", ""},
      {"ab", "ab", "ab"},
      {"  ab  ", "ab  ", "  ab"},
      // Exactly one character of the set at the end (or start): the last index not in the set is
      // just before it.
      {"ab ", "ab ", "ab"},
      {" ab", "ab", " ab"},
      {" ", "", ""},
      {"a", "a", "a"},
      {"", "", ""},
      {" \xc2\xa0"
       "a",
       "\xc2\xa0"
       "a",
       " \xc2\xa0"
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StringC left = S(c.text);
    left.TrimLeft(S(" "));
    EXPECT_EQ(Utf8(left), c.left);
    StringC right = S(c.text);
    right.TrimRight(S(" "));
    EXPECT_EQ(Utf8(right), c.right);
  }
}

struct ParseCase {
  const char* text;
  int radix;
  std::int64_t value;
  std::uint32_t status;
  std::int32_t stop;  // -2: not checked
};

// Leading whitespace, a sign followed by spaces and trailing whitespace are all accepted, and a
// clean parse leaves stop at the length. Radix 0 reads a leading 0 as octal ("012" gives 10, and
// in "08" parsing stops at the 8). An out-of-range value reports kParseOverflow even with trailing
// text after it, and even when the value would fit in an unsigned 32-bit integer.
TEST(StringHandleTest, ToInt32) {
  const ParseCase cases[] = {
      {" -0x1F ", 0, -31, 0, 7},
      {"0", 0, 0, 0, 1},
      {"012", 0, 10, 0, 3},
      {"0b101", 0, 5, 0, 5},
      {"0B11", 2, 3, 0, 4},
      {"0x", 0, 0, kParseNoDigits, -2},
      {"12ab", 10, 12, kParseTrailingText, 2},
      {"12 ", 10, 12, 0, 3},
      {"", 10, 0, kParseNoDigits, -2},
      {"+", 10, 0, kParseNoDigits, -2},
      {"- ", 10, 0, kParseNoDigits, -2},
      {"- 7", 10, -7, 0, 3},
      {"2147483647", 10, 2147483647, 0, 10},
      {"2147483648", 10, 0, kParseOverflow, -2},
      {"-2147483648", 10, -2147483648LL, 0, 11},
      {"-2147483649", 10, 0, kParseOverflow, -2},
      {"4294967295", 10, 0, kParseOverflow, -2},
      {"4294967296", 10, 0, kParseOverflow, -2},
      {"99999999999", 10, 0, kParseOverflow, -2},
      {"2147483648x", 10, 0, kParseOverflow, -2},
      {"7", 37, 0, kParseBadRadix, 0},
      {"7", -1, 0, kParseBadRadix, 0},
      {"z", 10, 0, kParseBadDigit, -2},
      {"zz", 36, 35 * 36 + 35, 0, 2},
      {"ff", 16, 255, 0, 2},
      {"1f", 10, 1, kParseTrailingText, 1},
      {"\t\r\n 42\xc2\xa0", 0, 42, 0, 7},
      {"\xd9\xa4\xd9\xa2", 10, 42, 0, 2},  // Arabic-Indic digits
      {"0x1F", 10, 0, kParseTrailingText, 1},
      {"08", 0, 0, kParseTrailingText, 1},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' radix " + std::to_string(c.radix));
    // Values that no parse could produce, so the test notices if status or stop is never written.
    std::uint32_t status = 0xFFFFFFFF;
    std::int32_t stop = -9;
    std::int32_t value = S(c.text).ToInt32(&status, c.radix, &stop);
    EXPECT_EQ(status, c.status);
    // The returned value is left unchecked on overflow.
    if (c.status != kParseOverflow) {
      EXPECT_EQ(value, c.value);
    }
    if (c.stop != -2) {
      EXPECT_EQ(stop, c.stop);
    }
  }
  EXPECT_EQ(S("123").ToInt32(), 123) << "out-parameters are optional";
}

// The same rules at 64 bits: 4294967296 now fits, and 17 hex digits overflow.
TEST(StringHandleTest, ToInt64) {
  const ParseCase cases[] = {
      {"9223372036854775807", 10, INT64_MAX, 0, 19},
      {"-9223372036854775808", 10, INT64_MIN, 0, 20},
      {"9223372036854775808", 10, 0, kParseOverflow, -2},
      {"-9223372036854775809", 10, 0, kParseOverflow, -2},
      {"18446744073709551615", 10, 0, kParseOverflow, -2},
      {"18446744073709551616", 10, 0, kParseOverflow, -2},
      {"0x7fffffffffffffff", 0, INT64_MAX, 0, 18},
      {"0xFFFFFFFFFFFFFFFFF", 0, 0, kParseOverflow, -2},
      {"4294967296", 10, 4294967296LL, 0, 10},
      {" -0x1F ", 0, -31, 0, 7},
      {"12ab", 10, 12, kParseTrailingText, 2},
      {"7", 37, 0, kParseBadRadix, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' radix " + std::to_string(c.radix));
    std::uint32_t status = 0xFFFFFFFF;
    std::int32_t stop = -9;
    std::int64_t value = S(c.text).ToInt64(&status, c.radix, &stop);
    EXPECT_EQ(status, c.status);
    if (c.status != kParseOverflow) {
      EXPECT_EQ(value, c.value);
    }
    if (c.stop != -2) {
      EXPECT_EQ(stop, c.stop);
    }
  }
}

// The arguments are numbered in the format (%1$s, %2$d, %3$d) and are matched to the list in the
// order they were added.
TEST(StringHandleTest, FormatUsesTheLibraryFormatter) {
  ArgListC arguments;
  arguments.AddStringArg(S("setup.msi")).AddInt32Arg(2).AddInt32Arg(5);
  EXPECT_EQ(Utf8(StringC::Format(S("Retrieving %1$s %2$d of %3$d"), arguments)),
            "Retrieving setup.msi 2 of 5");
}

class StringBufferTest : public ::testing::Test {
 protected:
  plat::testing::TempMachineRoot root_;  // system code page 1252
};

TEST_F(StringBufferTest, RecordsLendTheTextInTheirEncodings) {
  // "café €" : é and € are single bytes in Windows-1252.
  StringC text = S("caf\xc3\xa9 \xe2\x82\xac");
  {
    Sys8StringBufC buffer(text);
    ASSERT_NE(buffer.Text(), nullptr);
    // In code page 1252 é and € are one byte each, so the six characters take 6 bytes, against 9
    // in UTF-8 and 12 as 16-bit units.
    EXPECT_EQ(buffer.Length(), 6u);
    EXPECT_STREQ(buffer.Text(), "caf\xe9 \x80");
  }
  {
    UTF8StringBufC buffer(text);
    EXPECT_EQ(buffer.Length(), 9u);
    EXPECT_STREQ(buffer.Text(), "caf\xc3\xa9 \xe2\x82\xac");
  }
  {
    WideStringBufC buffer(text);
    EXPECT_EQ(buffer.Length(), 12u) << "the wide length is in bytes";
    const char16_t expected[] = u"caf\u00e9 \u20ac";
    ASSERT_NE(buffer.Text(), nullptr);
    EXPECT_EQ(std::u16string(buffer.Text()), std::u16string(expected));
  }
}

// The length is compared with strlen of the expected text, so the measured size and the written
// bytes must agree even when a mark composes with the letter before it.
TEST_F(StringBufferTest, Sys8TextOfALetterAndItsMarkIsTheComposedCharacter) {
  // The whole text, measured and written, also when it ends in a letter that the encoder keeps
  // back for a mark until the end of the input.
  const struct {
    const char* utf8;
    const char* sys8;
  } cases[] = {
      {"cafe\xcc\x81", "caf\xe9"},
      {"cafe", "cafe"},
      {"e\xcc\x81 A\xcc\x8a", "\xe9 \xc5"},
      {"U\xcc\x88", "\xdc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const StringC text = S(c.utf8);
    Sys8StringBufC buffer(text);
    EXPECT_STREQ(buffer.Text(), c.sys8);
    EXPECT_EQ(buffer.Length(), std::strlen(c.sys8));
  }
}

// Text that is pure ASCII is lent as the representation's own UTF-8 buffer with no copy. Other
// text is converted into a separate buffer.
TEST_F(StringBufferTest, AsciiTextIsLentAsItsOwnBufferAndOtherTextConverted) {
  const StringC ascii = S("plain text");
  const StringC accented = S("caf\xc3\xa9");
  const UTF8StringBufC own(ascii);
  Sys8StringBufC buffer(ascii);
  EXPECT_EQ(buffer.Text(), own.Text()) << "no copy of an ASCII text";
  EXPECT_EQ(buffer.Length(), 10u);
  // Switching between the two kinds of text in both directions checks that Assign gives back the
  // previous buffer the way it was lent before lending the next.
  buffer.Assign(accented);
  EXPECT_STREQ(buffer.Text(), "caf\xe9");
  EXPECT_EQ(buffer.Length(), 4u);
  buffer.Assign(ascii);
  EXPECT_STREQ(buffer.Text(), "plain text");
  buffer.Assign(accented);
  EXPECT_STREQ(buffer.Text(), "caf\xe9");
}

// A default record holds an empty, non-null text of length 0, and InitEmpty returns it to that
// state after an Assign.
TEST_F(StringBufferTest, Sys8RecordAssignAndInitEmpty) {
  Sys8StringBufC buffer;
  EXPECT_STREQ(buffer.Text(), "");
  EXPECT_EQ(buffer.Length(), 0u);
  buffer.Assign(S("first"));
  EXPECT_STREQ(buffer.Text(), "first");
  buffer.Assign(S("second text"));
  EXPECT_STREQ(buffer.Text(), "second text");
  EXPECT_EQ(buffer.Length(), 11u);
  buffer.InitEmpty();
  EXPECT_STREQ(buffer.Text(), "");
}

// Each Get is paired with its Release before the next Get. WideLength is in bytes, so three
// characters give 6.
TEST_F(StringBufferTest, HandleLendsAndTakesBackBuffers) {
  StringC text = S("abc");
  char* sys8 = text.GetSys8Buffer();
  EXPECT_STREQ(sys8, "abc");
  EXPECT_EQ(text.Sys8Length(), 3u);
  text.ReleaseSys8Buffer(sys8);
  const char* utf8 = text.GetUTF8Buffer();
  EXPECT_STREQ(utf8, "abc");
  EXPECT_EQ(text.UTF8Length(), 3u);
  text.ReleaseUTF8Buffer(utf8);
  const char16_t* wide = text.GetWideBuffer();
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(text.WideLength(), 6u);
  text.ReleaseWideBuffer(wide);
}

}  // namespace
