/*
 * Tests GuidC's round trip between the 16-byte value and its brace text, the refusal of texts that
 * do not parse fully, and generation. Each case compares through Equals against a constant built
 * from the same bytes as the text in its comment.
 */
#include "agent/objectmodel/objects/guid.h"

#include <gtest/gtest.h>

#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// {20235EC4-69AD-11D3-9BF5-004005E12D13}
constexpr plat::GUID kTaskGuid = {
    0x20235EC4, 0x69AD, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {20235EC1-69AD-11D3-9BF5-004005E12D13}
constexpr plat::GUID kContextGuid = {
    0x20235EC1, 0x69AD, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};

// Three spellings of one value, in lower, upper and mixed case, all read to kTaskGuid and write
// back in upper case only.
TEST(GuidTest, TextFormReadsEitherCaseAndWritesUpperCase) {
  for (const char* text :
       {"{20235ec4-69ad-11d3-9bf5-004005e12d13}", "{20235EC4-69AD-11D3-9BF5-004005E12D13}",
        "{20235Ec4-69aD-11d3-9Bf5-004005e12D13}"}) {
    SCOPED_TRACE(text);
    GuidC guid;
    EXPECT_EQ(guid.FromText(S(text)), plat::S_OK);
    EXPECT_TRUE(guid.Equals(GuidC(kTaskGuid)));
    EXPECT_EQ(Utf8(guid.ToText()), "{20235EC4-69AD-11D3-9BF5-004005E12D13}");
  }
  // MakeGuid takes Data4 as an eight-byte array, laid out as in the constant it is compared with.
  const std::uint8_t data4[8] = {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13};
  EXPECT_TRUE(GuidC::MakeGuid(0x20235EC1, 0x69AD, 0x11D3, data4).Equals(GuidC(kContextGuid)));
  // A default GuidC holds GUID_NULL, so its text has only zero digits.
  EXPECT_EQ(Utf8(GuidC().ToText()), "{00000000-0000-0000-0000-000000000000}");
}

// Each text breaks the eleven fields, by a missing brace, a wrong separator, or a short or
// non-hexadecimal last group. The value set beforehand must come back cleared, not kept.
TEST(GuidTest, ATextOfFewerThanElevenFieldsIsRefusedAndClearsTheValue) {
  for (const char* bad :
       {"{1234", "", "{", "20235EC4-69AD-11D3-9BF5-004005E12D13}",
        "20235EC4-69AD-11D3-9BF5-004005E12D13", "(20235EC4-69AD-11D3-9BF5-004005E12D13)",
        "{20235EC4-69AD-11D3-9BF5-004005E12D}", "{20235EC4:69AD-11D3-9BF5-004005E12D13}",
        "{20235EC4-69AD-11D3-9BF5-004005E12DXY}"}) {
    SCOPED_TRACE(bad);
    GuidC value(kTaskGuid);
    EXPECT_EQ(value.FromText(S(bad)), plat::E_INVALIDARG);
    EXPECT_TRUE(value.Equals(GuidC()));
  }
}

TEST(GuidTest, GeneratedValuesDifferAndCopiesCompareEqual) {
  GuidC first, second;
  EXPECT_EQ(first.Generate(), plat::S_OK);
  EXPECT_EQ(second.Generate(), plat::S_OK);
  // Two generated values are expected to differ, since Equals compares the whole value.
  EXPECT_FALSE(first.Equals(second));
  GuidC copy = first;
  EXPECT_TRUE(copy.Equals(first));
  // The text form reads back to the same value.
  GuidC read;
  // ToText's output must itself be a valid FromText input.
  EXPECT_EQ(read.FromText(first.ToText()), plat::S_OK);
  EXPECT_TRUE(read.Equals(first));
  copy.Clear();
  EXPECT_EQ(copy.Value(), plat::GUID_NULL);
}

}  // namespace
