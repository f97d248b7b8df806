/*
 * Checks QVTStringC's text, capacity growth, search, substring and case operations, its cached
 * BSTR and its conversions through the system code page, and the BSTRHolderC and BSTR helpers.
 * Results are compared through Bytes and Units, which read exactly Length bytes or SysStringLen
 * units, so a wrong length or a stray terminator shows as a difference instead of being hidden.
 * Tests that convert text first build a CodePageMachineC, so the system code page is fixed while
 * they run.
 */
#include "common/runtime/com_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/text.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::Utf8;

// Takes exactly Length bytes from CStr, so a wrong length shows even when the NUL is in place.
std::string Bytes(const QVTStringC& text) { return std::string(text.CStr(), text.Length()); }

// Reads SysStringLen units, embedded NULs included, instead of stopping at the first NUL.
std::u16string Units(plat::BSTR bstr) { return std::u16string(bstr, plat::SysStringLen(bstr)); }

// A machine whose system code page is the given one, for the life of the object.
class CodePageMachineC {
 public:
  explicit CodePageMachineC(int code_page) {
    // Writes a machine configuration naming the code page into the temporary root, which the
    // object holds for its whole life.
    root_.WriteMachineConf("system_code_page = " + std::to_string(code_page) + "\n");
  }

 private:
  plat::testing::TempMachineRoot root_;
};

TEST(QVTStringTest, DefaultStringIsEmptyInAnEightByteBuffer) {
  QVTStringC text;
  EXPECT_EQ(text.Length(), 0);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_STREQ(text.CStr(), "");
  EXPECT_STREQ(text.CStrForward(), "");
  EXPECT_EQ(text.CStrOrNull(), nullptr);
  // The constructor's SetBytes("", 0) reserves for one byte: 1 / 8 x 8 + 8 = 8, which beats twice
  // the starting capacity of 0.
  EXPECT_EQ(text.Capacity(), 8);
}

TEST(QVTStringTest, ConstructionsMakeTheirText) {
  const QVTStringC ab = QVTStringC::FromText("ab");
  const QVTStringC cd = QVTStringC::FromText("cd");
  const struct {
    const char* name;
    QVTStringC text;
    std::string expected;
  } cases[] = {
      {"char", QVTStringC::FromChar('x'), "x"},
      {"NUL char", QVTStringC::FromChar('\0'), ""},
      {"text", QVTStringC::FromText("hello"), "hello"},
      {"null text", QVTStringC::FromText(nullptr), ""},
      {"copy", QVTStringC::CopyConstruct(ab), "ab"},
      {"copy constructor", QVTStringC(cd), "cd"},
      {"concat", QVTStringC::FromConcat(ab, cd), "abcd"},
      {"concat member", ab.Concat(cd), "abcd"},
      {"concat empty", ab.Concat(QVTStringC()), "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bytes(c.text), c.expected) << c.name;
    // The invariant every construction keeps: a NUL at index length, and room for it below the
    // capacity.
    EXPECT_EQ(c.text.CStr()[c.text.Length()], '\0') << c.name;
    EXPECT_LT(c.text.Length(), c.text.Capacity()) << c.name;
  }
  // Copying and concatenating leave their sources unchanged.
  EXPECT_EQ(Bytes(ab), "ab");
  EXPECT_EQ(Bytes(cd), "cd");
}

TEST(QVTStringTest, CapacityGrowsToTwiceOrTheNextMultipleOfEight) {
  QVTStringC text;
  for (int i = 0; i < 7; ++i) text.AppendChar('a');
  // Seven bytes and the NUL fill the 8-byte buffer exactly.
  EXPECT_EQ(text.Capacity(), 8);
  text.AppendChar('a');
  // The eighth byte needs 9 bytes: Reserve(9, true) gives max(2 x 8, 9 / 8 x 8 + 8) = 16.
  EXPECT_EQ(text.Capacity(), 16);
  EXPECT_EQ(Bytes(text), "aaaaaaaa");

  // Each case starts from a FromText string whose capacity came from its first Reserve, then asks
  // for size bytes. For {8, 16, 40, 48}, 40 / 8 x 8 + 8 = 48 beats 2 x 16. For {8, 16, 17, 32}, 2
  // x 16 = 32 beats 24. For {15, 24, 30, 48}, FromText reserved 16 / 8 x 8 + 8 = 24, and now 2 x
  // 24 = 48 beats 32.
  const struct {
    std::size_t length;
    std::int32_t start_capacity;
    std::int32_t size;
    std::int32_t expected;
  } cases[] = {
      {0, 8, 9, 16},   {7, 8, 9, 16},    {8, 16, 40, 48},
      {8, 16, 17, 32}, {3, 8, 100, 104}, {15, 24, 30, 48},
  };
  for (const auto& c : cases) {
    const std::string original(c.length, 'x');
    QVTStringC grown = QVTStringC::FromText(original.c_str());
    ASSERT_EQ(grown.Capacity(), c.start_capacity) << c.length;
    grown.Reserve(c.size, true);
    EXPECT_EQ(grown.Capacity(), c.expected) << c.size;
    EXPECT_EQ(Bytes(grown), original);
  }

  QVTStringC dropped = QVTStringC::FromText("abc");
  // Without keep, the new 16-byte buffer starts empty and the length drops to 0.
  dropped.Reserve(9, false);
  EXPECT_EQ(dropped.Capacity(), 16);
  EXPECT_EQ(Bytes(dropped), "");
}

TEST(QVTStringTest, AppendAddsTextAndIgnoresNul) {
  QVTStringC text = QVTStringC::FromText("ab");
  // AppendChar ignores NUL, so the length stays 2.
  text.AppendChar('\0');
  EXPECT_EQ(Bytes(text), "ab");
  EXPECT_EQ(&text.AppendChar('c'), &text);
  EXPECT_EQ(&text.Append(QVTStringC::FromText("de")), &text);
  // An empty source returns before any reallocation.
  text.Append(QVTStringC());
  EXPECT_EQ(Bytes(text), "abcde");
  // Appending a string to itself doubles it, also when the buffer has to grow.
  text.Append(text);
  // Length 10 needs 11 bytes, so the buffer moves from 8 to 16 bytes before the copy. Append then
  // reads from the moved buffer, whose first 5 bytes are still the old text.
  EXPECT_EQ(Bytes(text), "abcdeabcde");
  text.Append(text);
  // Length 20 needs 21 bytes: max(2 x 16, 21 / 8 x 8 + 8 = 24) = 32.
  EXPECT_EQ(Bytes(text), "abcdeabcdeabcdeabcde");
}

TEST(QVTStringTest, AssignCopiesTextAndSelfAssignmentChangesNothing) {
  QVTStringC text = QVTStringC::FromText("first");
  const QVTStringC longer = QVTStringC::FromText("a longer text than before");
  EXPECT_EQ(&text.Assign(longer), &text);
  EXPECT_EQ(Bytes(text), "a longer text than before");
  // Assign returns at once for itself, so the text is unchanged.
  text.Assign(text);
  EXPECT_EQ(Bytes(text), "a longer text than before");
  // operator= forwards to Assign, which copies the temporary's bytes.
  text = QVTStringC::FromText("short");
  EXPECT_EQ(Bytes(text), "short");
  EXPECT_EQ(Bytes(longer), "a longer text than before");
}

TEST(QVTStringTest, ClearKeepsTheBuffer) {
  QVTStringC text = QVTStringC::FromText("0123456789");
  const std::int32_t capacity = text.Capacity();
  text.Clear();
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_STREQ(text.CStr(), "");
  // Clear resets only the length and the first byte.
  EXPECT_EQ(text.Capacity(), capacity);
}

TEST(QVTStringTest, FindCharAndFindLastChar) {
  const struct {
    const char* text;
    char c;
    std::int32_t first;
    std::int32_t last;
  } cases[] = {
      {"abc", 'z', -1, -1}, {"abca", 'a', 0, 3}, {"abca", 'c', 2, 2},
      {"abc", '\0', 3, 3},  {"", 'a', -1, -1},   {"", '\0', 0, 0},
  };
  for (const auto& c : cases) {
    const QVTStringC text = QVTStringC::FromText(c.text);
    // FindChar's memchr scans length + 1 bytes, and FindLastChar starts at index length. So NUL is
    // found at the terminator by both, at 0 for the empty text.
    EXPECT_EQ(text.FindChar(c.c), c.first) << c.text << " " << c.c;
    EXPECT_EQ(text.FindLastChar(c.c), c.last) << c.text << " " << c.c;
  }
}

TEST(QVTStringTest, SubstringTakesCountBytesOrTheRest) {
  const QVTStringC text = QVTStringC::FromText("abcdef");
  const struct {
    std::int32_t offset;
    std::int32_t count;
    const char* expected;
  } cases[] = {
      {2, -1, "cdef"}, {2, 10, "cdef"}, {2, 2, "cd"}, {0, 6, "abcdef"}, {5, 1, "f"},
      {6, 1, ""},      {-1, 2, ""},     {2, 0, ""},   {2, -5, "cdef"},  {0, 0x7FFFFFFF, "abcdef"},
  };
  // Offset 6 equals the length and gives the empty string, and so does a count of 0. A negative
  // count, like one past the end, takes the rest.
  for (const auto& c : cases) {
    EXPECT_EQ(Bytes(text.Substring(c.offset, c.count)), c.expected) << c.offset << ", " << c.count;
  }
}

TEST(QVTStringTest, MakeLowerAndReplaceCharChangeInPlace) {
  QVTStringC text = QVTStringC::FromText("ABC def-XYZ@[\xC4");
  EXPECT_EQ(&text.MakeLower(), &text);
  // Only A to Z change. '@' and '[' sit just before and just after that range, and the byte above
  // 0x7F stays as it is.
  EXPECT_EQ(Bytes(text), "abc def-xyz@[\xC4");

  QVTStringC path = QVTStringC::FromText("a/b/c");
  EXPECT_EQ(&path.ReplaceChar('/', '\\'), &path);
  EXPECT_EQ(Bytes(path), "a\\b\\c");
  // With no occurrence, the text stays as it was.
  path.ReplaceChar('z', 'y');
  EXPECT_EQ(Bytes(path), "a\\b\\c");
}

TEST(QVTStringTest, EqualsComparesLengthAndBytes) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"ab", "abc", false}, {"abc", "abc", true},  {"abc", "abd", false},
      {"", "", true},       {"ABC", "abc", false},
  };
  for (const auto& c : cases) {
    const QVTStringC a = QVTStringC::FromText(c.a);
    const QVTStringC b = QVTStringC::FromText(c.b);
    // Comparison is by length and bytes, with no case folding.
    EXPECT_EQ(a.Equals(b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(a.NotEquals(b), !c.equal) << c.a << " / " << c.b;
  }
}

TEST(QVTStringTest, CharPtrAtGivesBytesInsideTheTextOnly) {
  QVTStringC text = QVTStringC::FromText("abc");
  ASSERT_NE(text.CharPtrAt(1), nullptr);
  EXPECT_EQ(*text.CharPtrAt(1), 'b');
  *text.CharPtrAt(1) = 'B';
  EXPECT_EQ(Bytes(text), "aBc");
  ASSERT_NE(text.CharPtrAt(3), nullptr);
  // Index length is allowed and points at the terminator; one past it is not.
  EXPECT_EQ(*text.CharPtrAt(3), '\0');
  EXPECT_EQ(text.CharPtrAt(4), nullptr);
  EXPECT_EQ(text.CharPtrAt(-1), nullptr);
}

TEST(QVTStringTest, WithoutABufferTheStringReadsEmptyAndGrowsAgain) {
  QVTStringC text = QVTStringC::FromText("abc");
  text.FreeText();
  EXPECT_STREQ(text.CStr(), "");
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(text.CStrOrNull(), nullptr);
  EXPECT_EQ(text.CharPtrAt(0), nullptr);
  // Without a buffer, CStr gives "", so memchr searches a single NUL and finds no 'a'.
  EXPECT_EQ(text.FindChar('a'), -1);
  EXPECT_EQ(Bytes(text.Substring(0, 1)), "");
  // ToBSTR converts the "" that CStr gives, one unit with its NUL, into an empty BSTR.
  EXPECT_EQ(Units(text.ToBSTR()), u"");
  // The first change allocates again: Reserve(2, true) finds no text to keep and starts empty.
  text.AppendChar('x');
  EXPECT_EQ(Bytes(text), "x");

  QVTStringC moved(std::move(text));
  EXPECT_EQ(Bytes(moved), "x");
  EXPECT_STREQ(text.CStr(), "");  // NOLINT(bugprone-use-after-move): left without a buffer
  // The moved-from string has no buffer; Append allocates one and copies moved's byte.
  text.Append(moved);
  EXPECT_EQ(Bytes(text), "x");
}

TEST(QVTStringTest, ToBSTRFollowsTheTextAndReplacesTheCachedOne) {
  CodePageMachineC machine(1252);
  QVTStringC text = QVTStringC::FromText("abc");
  const plat::BSTR first = text.ToBSTR();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Units(first), u"abc");

  // The cached BSTR is not touched by a change until the next ToBSTR.
  text.Assign(QVTStringC::FromText("xyz"));
  // Assign leaves the cached BSTR alone, so first still holds the old text, valid only until the
  // next ToBSTR frees it.
  EXPECT_EQ(Units(first), u"abc");

  text.AppendChar('!');
  // This ToBSTR frees first and caches a new BSTR; first must not be read after this line.
  EXPECT_EQ(Units(text.ToBSTR()), u"xyz!");
  text.Clear();
  EXPECT_EQ(Units(text.ToBSTR()), u"");
  text.Append(QVTStringC::FromText("again"));
  const plat::BSTR last = text.ToBSTR();
  EXPECT_EQ(Units(last), u"again");

  // A copy gets the text, not the BSTR.
  QVTStringC copy(text);
  EXPECT_EQ(Units(copy.ToBSTR()), u"again");
  // Each string owns its own cached BSTR, so the pointers differ. These calls also free the BSTRs
  // returned before, last included.
  EXPECT_NE(copy.ToBSTR(), text.ToBSTR());
}

struct RoundTrip {
  int code_page;
  const char* bytes;
  const char16_t* wide;
  const char* utf8;
};

TEST(QVTStringTest, TextRoundTripsThroughBSTRAndStringCInTheSystemCodePage) {
  // Each case gives a system code page, a text's bytes in it, the UTF-16 units ToBSTR must produce
  // and the UTF-8 the StringC must hold. Every path back must yield the same bytes.
  const RoundTrip cases[] = {
      {1252, "plain", u"plain", "plain"},
      {1252, "caf\xE9 \x80 \xFF", u"caf\u00E9 \u20AC \u00FF", "caf\xC3\xA9 \xE2\x82\xAC \xC3\xBF"},
      {1252, "", u"", ""},
      {932, "\x93\xFA\x96\x7B", u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {932, "a\xB1\x82\xA0z", u"a\uFF71\u3042z", "a\xEF\xBD\xB1\xE3\x81\x82z"},
      {65001, "h\xC3\xA9", u"h\u00E9", "h\xC3\xA9"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code_page << " " << c.bytes);
    CodePageMachineC machine(c.code_page);
    QVTStringC text = QVTStringC::FromText(c.bytes);

    const plat::BSTR bstr = text.ToBSTR();
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(Units(bstr), c.wide);
    // FromWideText converts back with the same code page.
    EXPECT_EQ(Bytes(QVTStringC::FromWideText(bstr)), c.bytes);

    const StringC string = text.ToStringC();
    EXPECT_EQ(Utf8(string), c.utf8);
    const QVTStringC back = QVTStringC::FromStringC(string);
    EXPECT_EQ(Bytes(back), c.bytes);
    // Equals compares bytes, so the trip through StringC must be exact.
    EXPECT_TRUE(back.Equals(text));
  }
}

TEST(QVTStringTest, FromWideTextReplacesWhatTheCodePageCannotHold) {
  CodePageMachineC machine(1252);
  const struct {
    const char16_t* wide;
    const char* expected;
  } cases[] = {
      {nullptr, ""},
      {u"", ""},
      {u"x\u65E5y", "x?y"},
      {u"\u20AC", "\x80"},
  };
  for (const auto& c : cases) {
    // A character the code page lacks comes back as "?". Null and the empty text both give the
    // empty string.
    const QVTStringC text = QVTStringC::FromWideText(c.wide);
    EXPECT_EQ(Bytes(text), c.expected);
    // FromWideText sets the length from what WideCharToMultiByte wrote, which keeps it below the
    // capacity.
    EXPECT_LT(text.Length(), text.Capacity());
  }
  // 30 characters need 31 bytes with the NUL: SetLength(30, false) reserves 31 / 8 x 8 + 8 = 32,
  // and that capacity is passed as the output size.
  const QVTStringC long_text = QVTStringC::FromWideText(u"a text longer than eight bytes");
  EXPECT_EQ(Bytes(long_text), "a text longer than eight bytes");
}

TEST(QVTStringTest, FromStringCOfAnEmptyStringIsEmpty) {
  CodePageMachineC machine(1252);
  const QVTStringC text = QVTStringC::FromStringC(StringC());
  // An empty StringC still gives the default empty, NUL-terminated text.
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_STREQ(text.CStr(), "");
  EXPECT_TRUE(QVTStringC().ToStringC().IsEmpty());
}

TEST(BSTRHolderTest, HolderMakesTheBSTRAndFreesItUnlessHandedOver) {
  const struct {
    const char* utf8;
    const char16_t* wide;
  } cases[] = {
      {"", u""},
      {"h\xC3\xA9llo", u"h\u00E9llo"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
  };
  // The last case has a character that takes two UTF-16 units, so the BSTR's length counts units,
  // not characters.
  for (const auto& c : cases) {
    const StringC text = StringC::FromText(c.utf8, kEncUtf8);
    {
      BSTRHolderC holder(text, false);
      ASSERT_NE(holder.Get(), nullptr);
      EXPECT_EQ(Units(holder.Get()), c.wide);
      // The constructor copies the lent buffer's NUL too, so the unit after SysStringLen is 0.
      EXPECT_EQ(holder.Get()[plat::SysStringLen(holder.Get())], u'\0');
      EXPECT_FALSE(holder.HandedOver());
    }
    plat::BSTR handed = nullptr;
    {
      BSTRHolderC holder(text, true);
      EXPECT_TRUE(holder.HandedOver());
      // A holder with handed_over set does not free on destruction, so the pointer stays readable
      // after the block.
      handed = holder.Get();
    }
    // The holder left it alone: it is the receiver's to free.
    EXPECT_EQ(Units(handed), c.wide);
    FreeBSTR(handed);
  }
}

TEST(BSTRHelpersTest, DuplicateKeepsEmbeddedNulsAndFreeTakesNull) {
  const char16_t units[] = {u'a', u'\0', u'b'};
  const plat::BSTR source = plat::SysAllocStringLen(units, 3);
  // DuplicateBSTR copies SysStringLen units, so the copy keeps all three units past the embedded
  // NUL.
  const plat::BSTR copy = DuplicateBSTR(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  EXPECT_EQ(plat::SysStringLen(copy), 3u);
  EXPECT_EQ(Units(copy), Units(source));
  FreeBSTR(source);
  FreeBSTR(copy);

  // SysStringLen of null is 0, and SysAllocStringLen(null, 0) gives an empty BSTR, not null.
  const plat::BSTR empty = DuplicateBSTR(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(plat::SysStringLen(empty), 0u);
  FreeBSTR(empty);
  // FreeBSTR skips null without calling SysFreeString.
  FreeBSTR(nullptr);
}

}  // namespace
