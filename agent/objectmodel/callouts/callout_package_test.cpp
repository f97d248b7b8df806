/*
 * Tests a callout package record: its case-insensitive property map with a default map file, its
 * codebase list bounded by a settable count, and its user value, null class id, zero flags and the
 * registry it holds. The last test compares the live object count inside and after the record's
 * scope, so everything the record makes must go with it.
 */
#include "agent/objectmodel/callouts/callout_package.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/objectmodel/callouts/callout_registry.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "common/foundation/text_conversions.h"

namespace callout_package_test {
namespace {

using objects_testing::LiveObjectCount;

// The out value is seeded with "unchanged", so a GetProperty that reports S_OK without writing it
// shows up in the returned text instead of passing as an empty string.
std::string Property(CalloutPackageC* record, const char* name) {
  StringC value = FromUtf8("unchanged");
  EXPECT_EQ(record->GetProperty(FromUtf8(name), &value), plat::S_OK);
  return Sys8StringBufC(value).Text();
}

TEST(CalloutPackageTest, PropertiesAreAPlainMapWithTheMapFileByDefault) {
  CalloutPackageC record;
  EXPECT_EQ(Property(&record, "MAPFILE"), "eventmap.xml");
  EXPECT_EQ(Property(&record, "NAME"), "");
  // A null out pointer is refused with E_POINTER instead of being written through.
  EXPECT_EQ(record.GetProperty(FromUtf8("NAME"), nullptr), plat::E_POINTER);
  // Each case writes under name and reads back under read_as, so a case whose two differ checks
  // how names are matched, not what is stored.
  const struct {
    const char* name;
    const char* value;
    const char* read_as;
  } cases[] = {
      {"MAPFILE", "events.xml", "MAPFILE"},
      {"name", "Checker", "NAME"},  // names without regard to case, as the preferences have them
      {"DIR", "$(CalloutAppCache)\\x", "DIR"},  // no expansion
      {"AlertFixed", "True", "AlertFixed"},
      {"Alert", "changed", "Alert"},  // no "Fixed" companion locks a property
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(record.SetProperty(FromUtf8(c.name), FromUtf8(c.value)), plat::S_OK);
    EXPECT_EQ(Property(&record, c.read_as), c.value);
  }
}

// SetCodebaseCount(2) makes only indexes 0 and 1 writable; writes at 2 and at -1 change nothing,
// index 2 reads back empty, and a negative count is taken as 0.
TEST(CalloutPackageTest, CodebasesAreSetOnlyInsideTheirCount) {
  CalloutPackageC record;
  EXPECT_EQ(record.CodebaseCount(), 0);
  record.SetCodebaseCount(2);
  record.SetCodebase(FromUtf8("a.osd"), 0);
  record.SetCodebase(FromUtf8("b.osd"), 1);
  record.SetCodebase(FromUtf8("c.osd"), 2);  // the count: ignored
  record.SetCodebase(FromUtf8("d.osd"), -1);
  EXPECT_EQ(record.CodebaseCount(), 2);
  EXPECT_EQ(std::string(Sys8StringBufC(record.Codebase(0)).Text()), "a.osd");
  EXPECT_EQ(std::string(Sys8StringBufC(record.Codebase(1)).Text()), "b.osd");
  EXPECT_TRUE(record.Codebase(2).IsEmpty());
  record.SetCodebaseCount(-1);
  EXPECT_EQ(record.CodebaseCount(), 0);
}

TEST(CalloutPackageTest, KeepsItsUserValueAndItsRegistryForItsLife) {
  // Taken before the record exists, so the inner check sees one more live object while the record
  // lives and the outer check sees none left after it.
  const std::int32_t live = LiveObjectCount();
  {
    CalloutPackageC record;
    std::int32_t value = -1;
    EXPECT_EQ(record.GetUserValue(&value), plat::S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(record.SetUserValue(42), plat::S_OK);
    EXPECT_EQ(record.GetUserValue(&value), plat::S_OK);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(record.GetUserValue(nullptr), plat::E_POINTER);
    EXPECT_EQ(record.clsid, plat::GUID_NULL);
    EXPECT_EQ(record.mandatory + record.installed + record.registered, 0);
    ASSERT_NE(record.Registry(), nullptr);
    EXPECT_EQ(LiveObjectCount(), live + 1);
    // AsActionContext gives the record itself through its QVTKRLCalloutPackageI base, not a
    // separate object.
    EXPECT_EQ(record.AsActionContext(), static_cast<QVTKRLCalloutPackageI*>(&record));
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
}  // namespace callout_package_test
