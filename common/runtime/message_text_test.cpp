/*
 * Tables of inputs check the id split, SeverityOfFlags, HasMessageMarker and every text form read
 * by SelectMessageVariant; the severity starts at -1 so each case shows it was written, and a null
 * severity pointer is accepted as well.
 */
#include "common/runtime/message_text.h"

#include <gtest/gtest.h>

#include <string>

#include "common/foundation/testing/text.h"
#include "common/runtime/testing/catalog_test_util.h"

namespace {

using foundation_testing::Utf8;

TEST(MessageIdTest, SplitsSetAndNumber) {
  EXPECT_EQ(MessageSetOf(0xE0A30005), 0x0A3u);
  EXPECT_EQ(MessageNumberOf(0xE0A30005), 5u);
  EXPECT_EQ(MessageSetOf(0xEFFF1234), 0xFFFu);
  EXPECT_EQ(MessageNumberOf(0xEFFF1234), 0x1234u);
  // The split ignores the program bit: a Win32 HRESULT still yields set 7.
  EXPECT_EQ(MessageSetOf(0x80070005), 7u);
}

TEST(SeverityOfFlagsTest, TheLastLetterThatCountsWins) {
  struct Case {
    const char* flags;
    std::int32_t severity;
  } cases[] = {
      {"", 4},    {"#", 0},   {"m", 1},   {"i", 2},   {"w", 3},    {"e", 4},
      {"f", 5},   {"fe", 4},  {"ef", 5},  {"zq9", 4}, {"w?!", 3},  {"Xw", 4},
      {"Xwi", 2}, {"XYw", 4}, {"X w", 3}, {"wX", 3},  {"iXwf", 5}, {"x", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(SeverityOfFlags(c.flags), c.severity) << c.flags;
}

TEST(HasMessageMarkerTest, KnowsTheTwoMarkers) {
  EXPECT_TRUE(HasMessageMarker("\1\1e\1x"));
  EXPECT_TRUE(HasMessageMarker("{w}x"));
  EXPECT_FALSE(HasMessageMarker("plain {w}"));
  EXPECT_FALSE(HasMessageMarker(""));
  EXPECT_FALSE(HasMessageMarker(nullptr));
}

TEST(SelectMessageVariantTest, ReadsEveryTextForm) {
  struct Case {
    std::string text;
    const char* selector;
    std::string expected;
    std::int32_t severity;
  } cases[] = {
      // Variant lists.
      {"\1\1i\1Command line usage", nullptr, "Command line usage", 2},
      {"\1\1w\1Application not found", nullptr, "Application not found", 3},
      {"\1\1#\1Quiet", nullptr, "Quiet", 0},
      {"\1\1e\1Disconnecting from service client\1Invalid value %2$d for '%1$s'\1", nullptr,
       "Disconnecting from service client\1Invalid value %2$d for '%1$s'\1", 4},
      {"\1\1w\1Problem\1Reason\1Solution\1", nullptr, "Problem\1Reason\1Solution", 3},
      {"\1\1f\1Problem\1Reason", nullptr, "Problem\1Reason", 5},
      {"\1\1w", nullptr, "", 3},
      {"\1", nullptr, "", 4},
      {"\1only\1w\1Selected variant", nullptr, "", 4},
      {"\1\1w\1First\1\1\1\1i\1Second", nullptr, "Second", 2},
      {"\1a\1w\1For a\1\1\1\1i\1Any", "a", "For a\1\1", 3},
      {"\1a\1w\1For a\1\1\1\1i\1Any", "b", "Any", 2},
      {"\1\1i\1Any\1\1\1a\1f\1For a", "a", "For a", 5},
      {"\1\1i\1Any\1\1\1a\1f\1For a", nullptr, "Any\1\1", 2},
      {"\1\1Xw\1Conditioned", nullptr, "Conditioned", 4},
      // Flag prefixes.
      {"{w} Late", nullptr, "Late", 3},
      {"{w}Late", nullptr, "Late", 3},
      {"{w}\tLate", nullptr, "Late", 3},
      {"{w}  Two blanks", nullptr, " Two blanks", 3},
      {"{w", nullptr, "", 3},
      {"{}", nullptr, "", 4},
      {"{Xwi} Conditions", nullptr, "Conditions", 2},
      // Plain texts.
      {"Plain text {w}", nullptr, "Plain text {w}", 4},
      {"", nullptr, "", 4},
      // A C text ends at a NUL; bytes that are not UTF-8 become U+FFFD.
      {std::string("{i}ab\0cd", 8), nullptr, "ab", 2},
      {"{i}caf\xE9", nullptr, "caf\xEF\xBF\xBD", 2},
  };
  for (const Case& c : cases) {
    std::int32_t severity = -1;
    StringC result = SelectMessageVariant(c.text, &severity, c.selector);
    EXPECT_EQ(Utf8(result), c.expected) << c.text;
    EXPECT_EQ(severity, c.severity) << c.text;
  }
}

TEST(SelectMessageVariantTest, AcceptsANullSeverity) {
  EXPECT_EQ(Utf8(SelectMessageVariant("{w}x", nullptr, nullptr)), "x");
}

}  // namespace
