/*
 * Tests the security patch record, its status names, the sortable list of records and two finding
 * records. Status codes 0 to 6 have names, and any other code is named "Unknown". A new or cleared
 * record is NotAnalysed, with empty texts, zero numbers and identifier lists that own no storage.
 * The list sorts by bulletin, then patch name, with case counting, and emptying it leaves the
 * records it points to alive.
 */
#include "agent/security/secan/security_patch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/security/secan/security_findings.h"
#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// Code 1 and every out-of-range code share the name "Unknown", so the name alone cannot tell them
// apart.
TEST(SecurityPatchStatusNameTest, NamesEveryCodeAndUnknownForTheRest) {
  const struct {
    std::int32_t status;
    const char* name;
  } cases[] = {
      {0, "NotApplied"},    {1, "Unknown"},          {2, "NotAnalysed"}, {3, "Warning"},
      {4, "NotApplicable"}, {5, "Superseded"},       {6, "Applied"},     {7, "Unknown"},
      {-1, "Unknown"},      {0x7FFFFFFF, "Unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8(SecurityPatchStatusName(c.status)), c.name) << c.status;
  }
}

TEST(SecurityPatchTest, ANewRecordIsNotAnalysedAndEmpty) {
  SecurityPatchC patch;
  EXPECT_EQ(patch.Status, kPatchStatusNotAnalysed);
  EXPECT_EQ(Utf8(SecurityPatchStatusName(patch.Status)), "NotAnalysed");
  EXPECT_TRUE(patch.BulletinId.IsEmpty());
  EXPECT_TRUE(patch.PackageId.IsEmpty());
  EXPECT_EQ(patch.LocationId + patch.ProductId + patch.ServicePackId + patch.ExtensionWord, 0u);
  // A capacity of zero shows that no storage has been set aside for the identifier lists yet.
  EXPECT_EQ(patch.IdList1.Capacity() + patch.IdList2.Capacity() + patch.IdList3.Capacity(), 0u);
}

TEST(SecurityPatchTest, ClearEmptiesEveryFieldAndFreesTheIdentifierLists) {
  SecurityPatchC patch;
  StringC* texts[] = {&patch.BulletinId,    &patch.PatchName,      &patch.QNumber,
                      &patch.LocationPath,  &patch.ProductName,    &patch.ServicePackName,
                      &patch.AnalysisText,  &patch.PackageName,    &patch.PackageVersion,
                      &patch.PackageId,     &patch.ExtensionText1, &patch.ExtensionText2,
                      &patch.ExtensionText3};
  for (StringC* text : texts) *text = S("x");
  patch.LocationId = 1;
  patch.ProductId = 2;
  patch.ServicePackId = 3;
  patch.ExtensionWord = 4;
  patch.Status = kPatchStatusApplied;
  // Forty identifiers per list make each list hold storage, so the check after Clear can show that
  // storage freed (capacity 0), not just the count zeroed. The last id of the third list is 39 + 2
  // = 41.
  for (std::uint32_t i = 0; i < 40; ++i) {
    patch.IdList1.Add(i);
    patch.IdList2.Add(i + 1);
    patch.IdList3.Add(i + 2);
  }
  ASSERT_EQ(patch.IdList3.IdAt(39), 41u);

  patch.Clear();

  for (StringC* text : texts) EXPECT_TRUE(text->IsEmpty());
  EXPECT_EQ(patch.LocationId + patch.ProductId + patch.ServicePackId + patch.ExtensionWord, 0u);
  EXPECT_EQ(patch.Status, kPatchStatusNotAnalysed);
  for (const SecurityPatchC::IdArrayC* list : {&patch.IdList1, &patch.IdList2, &patch.IdList3}) {
    EXPECT_EQ(list->Count(), 0u);
    EXPECT_EQ(list->Capacity(), 0u);
  }
}

// The comparison counts case and goes character by character. So "KB10" sorts before "KB2" ('1' <
// '2'), and "ms05-001" sorts after "MS05-002" because a lowercase letter sorts after its uppercase
// one.
TEST(SecurityPatchArrayTest, SortsByBulletinThenPatchNameWithCaseCounting) {
  const struct {
    const char* bulletin;
    const char* patch;
  } records[] = {{"MS05-002", "KB1"},
                 {"ms05-001", "KB1"},
                 {"MS05-001", "KB2"},
                 {"MS05-001", "KB10"},
                 {"MS05-001", "KB1"}};
  std::vector<std::unique_ptr<SecurityPatchC>> owned;
  SecurityPatchArrayC list;
  for (const auto& r : records) {
    owned.push_back(std::make_unique<SecurityPatchC>());
    owned.back()->BulletinId = S(r.bulletin);
    owned.back()->PatchName = S(r.patch);
    list.Add(owned.back().get());
  }
  list.Sort();
  std::vector<std::string> order;
  for (std::uint32_t i = 0; i < list.Count(); ++i) {
    order.push_back(Utf8(list.PatchAt(i)->BulletinId) + "/" + Utf8(list.PatchAt(i)->PatchName));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"MS05-001/KB1", "MS05-001/KB10", "MS05-001/KB2",
                                             "MS05-002/KB1", "ms05-001/KB1"}));
}

// FreeStorage empties the list but does not delete the records. The list can be filled again, and
// the record is read after the list is destroyed.
TEST(SecurityPatchArrayTest, EmptyingTheListLeavesTheRecords) {
  auto patch = std::make_unique<SecurityPatchC>();
  patch->BulletinId = S("MS05-001");
  {
    SecurityPatchArrayC list;
    list.Add(patch.get());
    list.FreeStorage();
    EXPECT_EQ(list.Count(), 0u);
    list.Add(patch.get());
  }
  // Still a live record (the sanitizers see a use after free otherwise).
  EXPECT_EQ(Utf8(patch->BulletinId), "MS05-001");
}

// Risks 1 to 5 have names, and every other value reads "NotApplicable", as does a new record's
// risk. Clear sets Risk to kVulnerabilityRiskNone and a variant's Number to 0.
TEST(SecurityFindingsTest, RiskNamesAndClearedRecords) {
  const struct {
    std::int32_t risk;
    const char* name;
  } cases[] = {{1, "Critical"},      {2, "High"},           {3, "Elevated"},
               {4, "Low"},           {5, "None"},           {0, "NotApplicable"},
               {6, "NotApplicable"}, {-1, "NotApplicable"}, {7, "NotApplicable"}};
  for (const auto& c : cases) EXPECT_EQ(Utf8(VulnerabilityRiskName(c.risk)), c.name) << c.risk;

  VulnerabilityC vulnerability;
  EXPECT_EQ(Utf8(VulnerabilityRiskName(vulnerability.Risk)), "NotApplicable");
  vulnerability.Name = S("n");
  vulnerability.Description = S("d");
  vulnerability.ScanTool = S("t");
  vulnerability.Risk = 1;
  vulnerability.Clear();
  EXPECT_EQ(
      Utf8(vulnerability.Name) + Utf8(vulnerability.Description) + Utf8(vulnerability.ScanTool),
      "");
  EXPECT_EQ(vulnerability.Risk, kVulnerabilityRiskNone);

  SecurityMalwareVariantC variant;
  variant.Name = S("n");
  variant.Severity = S("s");
  variant.Category = S("c");
  variant.ActionTaken = S("a");
  variant.Number = 9;
  variant.Clear();
  EXPECT_EQ(Utf8(variant.Name) + Utf8(variant.Severity) + Utf8(variant.Category) +
                Utf8(variant.ActionTaken),
            "");
  EXPECT_EQ(variant.Number, 0);
}

}  // namespace
