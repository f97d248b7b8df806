/*
 * Checks the error table's size and lookups, how templates are numbered, how a real record is
 * formatted through FromRecord, and the fallback text when the record cannot be used.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/upgrade/msidb/msi_database.h"
#include "common/foundation/text_conversions.h"

namespace {

TEST(MsiErrorTextTest, TheTableHoldsEveryPublishedCodeOnce) {
  // Pins the number of table entries; codes 1100 and 2346 are not in the table, so their lookups
  // give null.
  EXPECT_EQ(MsiErrorTextCount(), 477u);
  EXPECT_STREQ(FindMsiErrorText(1101), "Could not open file stream: %s. System error: %s");
  EXPECT_NE(FindMsiErrorText(2936), nullptr);
  EXPECT_EQ(FindMsiErrorText(1100), nullptr);
  EXPECT_EQ(FindMsiErrorText(2346), nullptr);
}

struct TemplateCase {
  std::uint32_t code;
  const char* expected;
};

// A code that is not in the table gets the generic text, and a template without "%s" gains only
// the code suffix.
TEST(MsiErrorTextTest, FieldsAreNumberedFromTwo) {
  const TemplateCase cases[] = {
      {1101, "Could not open file stream: [2]. System error: [3] (code 1101)"},
      {1403, "Could not delete value [2] from key [3]. System error [4]. (code 1403)"},
      {2322, "User canceled. (code 2322)"},
      {4242, "Unknown Windows Installer error (code 4242)"},
  };
  for (const TemplateCase& c : cases) {
    EXPECT_EQ(ToUtf8(MsiErrorTemplate(c.code)), c.expected) << c.code;
  }
}

TEST(MsiErrorTextTest, TheRecordsFieldsLandInTheirPlaces) {
  const plat::MSIHANDLE record = plat::MsiCreateRecord(4);
  ASSERT_NE(record, 0u);
  // Field 1 holds the code itself; the template uses fields 2 to 4 only.
  plat::MsiRecordSetInteger(record, 1, 1403);
  plat::MsiRecordSetStringA(record, 2, "Version");
  plat::MsiRecordSetStringA(record, 3, "HKLM\\Software\\Suite");
  plat::MsiRecordSetInteger(record, 4, 5);
  MsiErrorTextC text;
  text.FromRecord(1403, record);
  EXPECT_EQ(ToUtf8(text),
            "Could not delete value Version from key HKLM\\Software\\Suite. System error 5. "
            "(code 1403)");
  EXPECT_EQ(text.Code(), 1403u);
  MsiErrorTextC unknown;
  unknown.FromRecord(4242, record);
  // The generic text has no fields, so formatting gives it back with its code suffix.
  EXPECT_EQ(ToUtf8(unknown), "Unknown Windows Installer error (code 4242)");
  plat::MsiCloseHandle(record);
}

TEST(MsiErrorTextTest, ARecordThatCannotBeFormattedGivesTheUnknownText) {
  MsiErrorTextC text;
  // Handle 0 is no record, so setting field 0 fails and the fixed text with the code is used.
  text.FromRecord(1308, 0);
  EXPECT_EQ(ToUtf8(text), "Unknown Windows Installer error: 1308");
}

}  // namespace
