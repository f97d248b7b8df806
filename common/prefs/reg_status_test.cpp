/*
 * Unit tests for RegStatusC and its free functions. They cover the success default, the splitting
 * and joining of message ids with their bit masks, and equality that ignores texts. They also
 * cover the mapping of Windows errors to result codes, the default text of every message of set
 * 0x0A6, and the system text that becomes the detail.
 */
#include "common/prefs/reg_status.h"

#include <gtest/gtest.h>

#include "common/foundation/testing/text.h"
#include "common/prefs/testing/reg_test_util.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using reg_test::Hex;

TEST(RegStatusTest, SuccessHasSetAndNumberZeroAndEmptyTexts) {
  const RegStatusC status;
  EXPECT_TRUE(status.Succeeded());
  EXPECT_EQ(status.Set(), 0);
  EXPECT_EQ(status.Number(), 0);
  EXPECT_TRUE(status.Text().IsEmpty());
  EXPECT_TRUE(status.Detail().IsEmpty());
  // Id 0 splits into set 0 and number 0, so the record compares equal to success whatever its
  // text.
  EXPECT_EQ(status, RegStatusC(0u, "ignored"));
}

TEST(RegStatusTest, ConstructorsSplitAndJoinTheMessageId) {
  const RegStatusC from_parts(0x0A6, 0x0B, kRegReadValueFailedText);
  EXPECT_EQ(from_parts.Id(), kRegReadValueFailed);
  EXPECT_EQ(Utf8(from_parts.Text()), "\1\1e\1Failed to read value");
  EXPECT_TRUE(from_parts.Detail().IsEmpty());

  const RegStatusC from_id(0xE0A60010u, nullptr);
  EXPECT_EQ(from_id.Set(), 0x0A6);
  EXPECT_EQ(from_id.Number(), 0x10);
  EXPECT_TRUE(from_id.Text().IsEmpty());

  // Only 12 bits of the set and 16 of the number belong to the id.
  const RegStatusC masked(0xFFFFFFFFu, "");
  EXPECT_EQ(masked.Set(), 0xFFF);
  EXPECT_EQ(masked.Number(), 0xFFFF);
  // The number 0x12345 keeps only its low 16 bits, 0x2345, while set 0x1A6 fits in 12 bits and
  // lands at bits 16 to 27.
  EXPECT_EQ(RegStatusC(0x1A6, 0x12345, "").Id(), 0xE1A62345u);
  // The stored set 0x10A6 is masked to 0x0A6 inside Id(), so the 0xE severity nibble is left
  // intact.
  EXPECT_EQ(RegStatusC(0x10A6, 2, "").Id(), 0xE0A60002u);

  const RegStatusC with_detail(kRegOpenKeyFailed, kRegOpenKeyFailedText, S("why"));
  EXPECT_EQ(Utf8(with_detail.Detail()), "why");
  RegStatusC copy;
  copy = with_detail;
  EXPECT_EQ(copy.Id(), kRegOpenKeyFailed);
  EXPECT_EQ(Utf8(copy.Detail()), "why");
}

TEST(RegStatusTest, EqualityComparesSetAndNumberOnly) {
  // The texts and the detail differ, but both records are set 0x0A6 number 4, so they compare
  // equal.
  EXPECT_EQ(RegStatusC(kRegOpenKeyFailed, "a", S("x")), RegStatusC(0x0A6, 4, "b"));
  EXPECT_FALSE(RegStatusC(kRegOpenKeyFailed, "a") == RegStatusC(kRegCloseKeyFailed, "a"));
  EXPECT_FALSE(RegStatusC(0x0A7, 4, "") == RegStatusC(0x0A6, 4, ""));
}

TEST(RegStatusTest, WindowsErrorsBecomeResultCodes) {
  EXPECT_EQ(RegErrorCode(0), 0u);
  EXPECT_EQ(RegErrorCode(2), 0x80070002u);
  // 259 is 0x103, so the result code is 0x80070103.
  EXPECT_EQ(RegErrorCode(259), 0x80070103u);
  // Only the low 16 bits of 0x12345 survive, giving 0x2345.
  EXPECT_EQ(RegErrorCode(0x12345), 0x80072345u);
  // A negative error passes through unchanged; -5 read as unsigned 32 bits is 0xFFFFFFFB.
  EXPECT_EQ(RegErrorCode(-5), 0xFFFFFFFBu);
}

TEST(RegStatusTest, EveryMessageOfTheSetHasItsDefaultText) {
  const struct {
    std::uint32_t id;
    const char* text;
  } cases[] = {
      {0xE0A60002, "Invalid key specified"},
      {0xE0A60004, "Failed to open key"},
      {0xE0A60005, "Failed to close key"},
      {0xE0A60008, "Failed to delete key"},
      {0xE0A6000B, "Failed to read value"},
      {0xE0A6000C, "Failed to write value"},
      {0xE0A6000D, "Value type is different to expected type"},
      {0xE0A6000F, "Failed to query registry sub-key"},
      {0xE0A60010, "Failed to enumerate registry key"},
  };
  for (const auto& c : cases) {
    const char* text = RegMessageDefaultText(c.id);
    ASSERT_NE(text, nullptr) << Hex(c.id);
    EXPECT_EQ(std::string(text), std::string("\1\1e\1") + c.text) << Hex(c.id);
    const RegStatusC status = MakeRegStatus(c.id);
    EXPECT_EQ(status.Id(), c.id);
    EXPECT_EQ(Utf8(status.Text()), std::string("\1\1e\1") + c.text);
    EXPECT_TRUE(status.Detail().IsEmpty());
  }
  // 0xE0A60003 lies between two messages of the set but has no table entry, so its lookup is null.
  EXPECT_EQ(RegMessageDefaultText(0xE0A60003), nullptr);
}

TEST(RegStatusTest, DetailIsTheSystemTextOfTheError) {
  // The expected details below are the system texts of Windows errors 2, 5 and 6.
  plat::testing::TempMachineRoot machine;
  EXPECT_EQ(Utf8(MakeRegStatus(kRegReadValueFailed, 2).Detail()),
            "The system cannot find the file specified.");
  EXPECT_EQ(Utf8(MakeRegStatus(kRegOpenKeyFailed, 5).Detail()), "Access is denied.");
  EXPECT_EQ(Utf8(RegErrorText(6)), "The handle is invalid.");
  // Error 0 skips the catalogue lookup, so the detail stays empty.
  EXPECT_TRUE(MakeRegStatus(kRegOpenKeyFailed, 0).Detail().IsEmpty());
}

}  // namespace
