/*
 * Checks the C-string helpers: duplication, bounded copy, case-blind comparison of up to n bytes,
 * trimming of trailing blanks, search for the last of a set of characters, and case-blind suffix
 * tests, each with null, empty and too-long inputs.
 */
#include "common/runtime/c_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Reduces a result to -1, 0 or 1, so the table below checks only the sign and not the size of the
// difference.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(DuplicateTextTest, CopiesAndPassesNull) {
  const char* text = "abc";
  std::unique_ptr<char[]> copy = DuplicateText(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), text);
  EXPECT_STREQ(copy.get(), "abc");
  EXPECT_EQ(DuplicateText(nullptr), nullptr);
  EXPECT_STREQ(DuplicateText("").get(), "");
}

// A four-byte buffer holds "abc" and its NUL; "abcd" needs five bytes, so that copy returns null.
TEST(CopyTextTest, CopiesOnlyWhatFits) {
  char buffer[4] = "xyz";
  EXPECT_EQ(CopyText("abc", buffer, sizeof(buffer)), buffer);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(CopyText("abcd", buffer, sizeof(buffer)), nullptr);
  EXPECT_STREQ(buffer, "abc");  // untouched
  EXPECT_EQ(CopyText(nullptr, buffer, sizeof(buffer)), nullptr);
  EXPECT_EQ(CopyText("a", nullptr, 4), nullptr);
}

TEST(CompareTextNoCaseNTest, FollowsTheByteRules) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t n;
    int sign;
  };
  // Letters are folded before comparing, so "OUI" equals "oui" over three bytes; bytes above 0x7F
  // are not folded, so the last case stays positive.
  const Case cases[] = {
      // 'o' (from 'O') against 'z': the first pair already differs.
      {"OUIabc", "zoz", 3, -1}, {"OUIabc", "oui", 3, 0},
      {"OUIabc", "oui", 4, 1},  // 'a' against the NUL
      {"abc", "ABD", 2, 0},     {"abc", "ABD", 3, -1},
      {"abc", "abc", 10, 0},  // stops at the common NUL
      {"", "", 5, 0},           {"x", "y", 0, 0},
      {"[", "a", 1, -1},  // '[' (0x5B) is no letter: compared as it is
      {"\xE9", "\xC9", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(CompareTextNoCaseN(c.a, c.b, c.n)), c.sign) << c.a << " / " << c.b << " " << c.n;
  }
  // The raw bytes when one side ends: "" against "A" is 0 - 'A'.
  EXPECT_EQ(CompareTextNoCaseN("", "A", 1), -'A');
  // When both sides have a byte, the folded bytes are subtracted: 'A' becomes 'a', so "b" against
  // "A" gives 1.
  EXPECT_EQ(CompareTextNoCaseN("b", "A", 1), 'b' - 'a');
}

// Space, tab, CR and LF are all cut; the same pointer comes back, and a text of blanks only
// becomes empty.
TEST(TrimTextRightTest, RemovesTrailingBlanksAndLineEnds) {
  char text[] = "value \t\r\n ";
  EXPECT_EQ(TrimTextRight(text), text);
  EXPECT_STREQ(text, "value");
  char blank[] = " \t";
  EXPECT_STREQ(TrimTextRight(blank), "");
  char empty[] = "";
  EXPECT_STREQ(TrimTextRight(empty), "");
  EXPECT_EQ(TrimTextRight(nullptr), nullptr);
}

TEST(FindLastOfCharsTest, FindsTheLastMember) {
  const char* path = "C:\\dir/sub\\file";
  // In "C:\dir/sub\file" the backslash before "file" is at offset 10, the last of the three
  // separators.
  EXPECT_EQ(FindLastOfChars(path, "\\/:"), path + 10);
  EXPECT_EQ(FindLastOfChars(path, ":"), path + 1);
  EXPECT_EQ(FindLastOfChars(path, "#"), nullptr);
  EXPECT_EQ(FindLastOfChars("", "\\"), nullptr);
  EXPECT_EQ(FindLastOfChars(static_cast<const char*>(nullptr), "\\"), nullptr);
}

TEST(SuffixTest, EndsWithNeedsALongerTextAndIgnoresCase) {
  EXPECT_TRUE(EndsWithNoCase("Agent.EXE", ".exe"));
  EXPECT_FALSE(EndsWithNoCase(".exe", ".exe"));
  EXPECT_FALSE(EndsWithNoCase("agent.ex", ".exe"));
  EXPECT_FALSE(EndsWithNoCase(nullptr, ".exe"));
  const char* suffixes[] = {".msi", ".exe", ".EXE"};
  // The first matching entry wins, so ".exe" at 1 is found before ".EXE" at 2; ".msi" alone fails
  // because the text must be longer than the suffix.
  EXPECT_EQ(FindSuffixIndex("setup.Exe", suffixes, 3), 1);
  EXPECT_EQ(FindSuffixIndex("setup.msp", suffixes, 3), -1);
  EXPECT_EQ(FindSuffixIndex(".msi", suffixes, 3), -1);
  EXPECT_EQ(FindSuffixIndex("a.msi", nullptr, 3), -1);
}

}  // namespace
