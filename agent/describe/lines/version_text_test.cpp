/*
 * Checks which texts ParseVersion accepts or refuses and what it stores, and that
 * CompareVersionNumbers compares number by number.
 */
#include "agent/describe/lines/version_text.h"

#include <gtest/gtest.h>

namespace {

// One case: the text, whether it parses, and the numbers expected when it does.
struct VersionCaseT {
  const char* text;
  bool parsed;
  VersionNumbersT numbers;
};

TEST(ParseVersionTest, ReadsUpToFourNumbersAndNothingElse) {
  const VersionCaseT cases[] = {
      {"1.2", true, {1, 2, 0, 0}},
      {" 7 ", true, {7, 0, 0, 0}},
      {"\t7\r\n", true, {7, 0, 0, 0}},
      {"1,2,3,4", true, {1, 2, 3, 4}},
      {"5,1,2600,0", true, {5, 1, 2600, 0}},
      {"1.2,3.4", true, {1, 2, 3, 4}},
      {"1.2.3.4.", true, {1, 2, 3, 4}},
      {"010.0", true, {10, 0, 0, 0}},
      {"2147483647", true, {2147483647, 0, 0, 0}},
      {"1.2.", false, {}},
      {"1.2 3", false, {}},
      {"1..2", false, {}},
      {"1.2a", false, {}},
      {"-1", false, {}},
      {".5", false, {}},
      {"", false, {}},
      {"   ", false, {}},
      {"1.2.3.4.5", false, {}},
      {"2147483648", false, {}},
      {"1.99999999999999999999", false, {}},
      {"1.2.3.4 x", false, {}},
  };
  for (const VersionCaseT& c : cases) {
    SCOPED_TRACE(c.text);
    // Seeded with 9s so a parsed case shows that numbers the text leaves out were reset to 0;
    // refused cases' numbers are not checked.
    VersionNumbersT numbers = {9, 9, 9, 9};
    EXPECT_EQ(ParseVersion(c.text, &numbers), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(numbers, c.numbers);
    }
  }
  // A null text fails too, yet the numbers are still zeroed first.
  VersionNumbersT numbers = {9, 9, 9, 9};
  EXPECT_FALSE(ParseVersion(nullptr, &numbers));
  EXPECT_EQ(numbers, (VersionNumbersT{0, 0, 0, 0}));
}

TEST(ParseVersionTest, NumbersCompareOneByOne) {
  // Numbers compare as integers, not as text: 2 is below 10, so 1.2 is below 1.10.
  EXPECT_EQ(CompareVersionNumbers({1, 2, 0, 0}, {1, 10, 0, 0}), -1);
  EXPECT_EQ(CompareVersionNumbers({10, 0, 0, 0}, {5, 0, 0, 0}), 1);
  EXPECT_EQ(CompareVersionNumbers({2, 0, 0, 0}, {2, 0, 0, 0}), 0);
  EXPECT_EQ(CompareVersionNumbers({4, 0, 0, 1}, {4, 0, 0, 0}), 1);
}

}  // namespace
