/*
 * Checks the keyword table's total size, the size and order of its three groups, and their first
 * and last entries. It also checks which words appear more than once, either within one group or
 * across the header keys and attribute names.
 */
#include "agent/describe/lines/web_keywords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "agent/describe/lines/self_update.h"

namespace {

// Counts the entries of the group that equal the text exactly, letter case included; the duplicate
// checks below rely on this exact comparison.
std::size_t Occurrences(std::span<const std::string_view> group, std::string_view text) {
  return static_cast<std::size_t>(std::count(group.begin(), group.end(), text));
}

TEST(WebKeywordsTest, TheTableHoldsItsThreeGroupsInOrder) {
  EXPECT_EQ(WebKeywords().size(), 171u);
  EXPECT_EQ(WebHeaderKeys().size(), 33u);
  EXPECT_EQ(WebAttributeNames().size(), 79u);
  EXPECT_EQ(WebAttributeValues().size(), 59u);
  EXPECT_EQ(WebHeaderKeys().front(), "Application");
  EXPECT_EQ(WebHeaderKeys().back(), "SelfPatch");
  EXPECT_EQ(WebAttributeNames().front(), "account");
  EXPECT_EQ(WebAttributeValues().front(), "Authenticode");
  EXPECT_EQ(Occurrences(WebAttributeNames(), "productCode"), 2u);
  EXPECT_EQ(Occurrences(WebAttributeValues(), "auto"), 2u);
  EXPECT_EQ(Occurrences(WebAttributeValues(), "normal"), 2u);
  EXPECT_EQ(Occurrences(WebAttributeValues(), kSelfUpdatePackageId), 1u);
  EXPECT_EQ(Occurrences(WebKeywords(), "TimeStamp"), 2u);  // a key and an attribute name
}

}  // namespace
