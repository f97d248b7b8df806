/*
 * Table tests of both splitters. Each case splits a fresh copy of the text, checks the returned
 * count and the terminating null, and compares the stored pieces. Further tests cover the
 * count-only mode, storing from a nonzero count, and refusing a vector that is too small.
 */
#include "common/runtime/split_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using SplitFunction = int (*)(int*, char**, std::size_t, const char*, char*);

// Splits a copy of the text; the pieces, or {"<fail>"} when the call reports -1.
std::vector<std::string> Split(SplitFunction split, const char* separators, const std::string& text,
                               int first = 0, std::size_t capacity = 16) {
  // A writable NUL-terminated copy, since splitting writes into the text.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  std::vector<char*> vector(capacity, nullptr);
  int count = first;
  const int result = split(&count, vector.data(), capacity, separators, buffer.data());
  if (result < 0) return {"<fail>"};
  EXPECT_EQ(result, count);
  // On success the slot after the last piece holds the terminating null.
  EXPECT_EQ(vector[static_cast<std::size_t>(count)], nullptr);
  std::vector<std::string> pieces;
  for (int i = first; i < count; ++i) pieces.push_back(vector[static_cast<std::size_t>(i)]);
  return pieces;
}

using Pieces = std::vector<std::string>;

TEST(SplitQuotedArgumentsTest, QuotesBackslashesAndSeparatorRuns) {
  struct Case {
    const char* separators;
    std::string text;
    Pieces pieces;
  };
  // The backslash stays in its piece while protecting a quote or a space; a leading separator or
  // leading empty quotes make an empty first piece.
  const Case cases[] = {
      {" ", "a \"b c\" d", {"a", "b c", "d"}},
      {" ", "x\\\"y z", {"x\\\"y", "z"}},
      {" ", "p   q ", {"p", "q"}},
      {" ", " a", {"", "a"}},
      {" ", "a \"\"", {"a"}},
      {" ", "\"\" a", {"", "a"}},
      {" ", "end\\", {"end\\"}},
      {" ", "a\\ b", {"a\\ b"}},
      {" \t\n", "-r\thttp://x \n -q", {"-r", "http://x", "-q"}},
      {",", "one,\"two,three\",four", {"one", "two,three", "four"}},
      {" ", "ab\"cd ef\"gh", {"abcd efgh"}},
      {" ", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(SplitQuotedArguments, c.separators, c.text), c.pieces) << c.text;
  }
}

TEST(SplitQuotedArgumentsTest, CountingLeavesTheTextAsItWas) {
  char text[] = "a b";
  int count = 0;
  EXPECT_EQ(SplitQuotedArguments(&count, nullptr, 0, " ", text), 2);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(text, "a b");
  char quoted[] = "\"x y\" z";
  count = 5;
  // Count-only mode adds to the existing count: 5 + 2 = 7.
  EXPECT_EQ(SplitQuotedArguments(&count, nullptr, 0, " ", quoted), 7);
  EXPECT_STREQ(quoted, "\"x y\" z");
}

TEST(SplitQuotedArgumentsTest, StoresFromTheCountOnAndRefusesAFullVector) {
  EXPECT_EQ(Split(SplitQuotedArguments, " ", "a b", 2, 5), (Pieces{"a", "b"}));
  // Two pieces from index 2 and the null need 5 slots.
  EXPECT_EQ(Split(SplitQuotedArguments, " ", "a b", 2, 4), (Pieces{"<fail>"}));
  // Three pieces and the null need 4 slots, but only 3 are given.
  EXPECT_EQ(Split(SplitQuotedArguments, " ", "a b c", 0, 3), (Pieces{"<fail>"}));
  char text[] = "a b c";
  char* vector[3] = {};
  int count = 0;
  // A refusal leaves both the count and the text untouched.
  EXPECT_EQ(SplitQuotedArguments(&count, vector, 3, " ", text), -1);
  EXPECT_EQ(count, 0);
  EXPECT_STREQ(text, "a b c");
}

TEST(SplitAtCharsTest, EverySeparatorEndsAField) {
  struct Case {
    const char* separators;
    std::string text;
    Pieces pieces;
  };
  // Double quotes are ordinary characters here, and each separator, also a leading or trailing
  // one, ends a field.
  const Case cases[] = {
      {";", "a;;b;", {"a", "", "b", ""}},
      {";", "", {}},
      {";", ";", {"", ""}},
      {";", "solo", {"solo"}},
      {";,", "a,b;c", {"a", "b", "c"}},
      {";", "\"a;b\"", {"\"a", "b\""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(SplitAtChars, c.separators, c.text), c.pieces) << c.text;
  }
  char text[] = "a;b";
  int count = 0;
  EXPECT_EQ(SplitAtChars(&count, nullptr, 0, ";", text), 2);
  EXPECT_STREQ(text, "a;b");
  // Three fields and the null need 4 slots, one more than given.
  EXPECT_EQ(Split(SplitAtChars, ";", "a;b;c", 0, 3), (Pieces{"<fail>"}));
}

}  // namespace
