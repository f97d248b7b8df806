/*
 * Checks ToUpperInPlace on a table of texts, on a buffer with a NUL inside it, and on null.
 */
#include "common/foundation/text_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextCaseTest, UpperCasesLowerCaseLettersOnly) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"abc", "ABC"},
      {"Mixed Case 09_z!", "MIXED CASE 09_Z!"},
      // Bytes above 0x7F are no letters in the C library's default classes.
      {"caf\xE9 \xFF", "CAF\xE9 \xFF"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The function must hand back the very pointer it was given.
    EXPECT_EQ(ToUpperInPlace(text.data()), text.data());
    EXPECT_EQ(text, c.expected);
  }
}

TEST(TextCaseTest, StopsAtTheTerminatingNul) {
  char text[] = {'a', 'b', '\0', 'c', '\0'};
  ToUpperInPlace(text);
  // Comparing all five bytes shows that the c after the first NUL stays lowercase.
  EXPECT_EQ(std::string(text, sizeof text), std::string("AB\0c\0", 5));
}

TEST(TextCaseTest, LeavesNullAlone) { EXPECT_EQ(ToUpperInPlace(nullptr), nullptr); }

}  // namespace
