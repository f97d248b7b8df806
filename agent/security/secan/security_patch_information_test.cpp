/*
 * Tests the built-in analysis object on its own, with no plug-ins or external library. They cover
 * how GetPatch chooses among records for a list of patch names and falls back to one shared
 * NotApplicable record, and how AddPatch replaces records and drops their entries from all three
 * tables, even after their keys changed. They also cover how GetPatches sorts and filters, what
 * each Clear kind deletes, how loads build the loaded-kinds word, and which data-source date,
 * version and scanner status are kept. Most tests share the fixture's object filled through Add;
 * table-driven tests build a fresh object for each case so no records carry over.
 */
#include "agent/security/secan/security_patch_information.h"

#include <gtest/gtest.h>

#include <cstring>

#include "agent/security/secan/testing/secan_test_util.h"
#include "common/foundation/testing/text.h"
#include "common/runtime/calendar_date.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// The statuses the object gives on refusal: AddPatch with null and GetScannerStatus for an unknown
// scanner give kEFail, while the vulnerability and malware-variant adds give kEInvalidArg.
constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);
constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057u);

// Each test has its own analysis_; records made by Add stay owned by it and are deleted when it is
// cleared or destroyed.
class SecurityPatchInformationTest : public secan_testing::SecanTest {
 protected:
  // A new record added to the analysis.
  SecurityPatchC* Add(const char* bulletin, const char* patch, std::int32_t status,
                      const char* location = "", const char* q_number = "") {
    SecurityPatchC* record = analysis_.CreatePatch();
    record->BulletinId = S(bulletin);
    record->PatchName = S(patch);
    record->Status = status;
    record->LocationPath = S(location);
    record->QNumber = S(q_number);
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value; a failed add still hands back the record so the test goes on.
    EXPECT_EQ(analysis_.AddPatch(record), 0);
    return record;
  }

  SecurityPatchInformationC analysis_;
};

TEST_F(SecurityPatchInformationTest, GetPatchPrefersADecidedStatusOverUnknown) {
  const struct {
    bool with_kb1;
    bool with_kb2;
    // KB1 is Unknown and KB2 NotApplied: KB2 wins whenever it is present, KB1 comes back only when
    // alone, and with neither the lookup misses.
    const char* expected;  // patch name of the record returned; "fallback" for the fallback
  } cases[] = {
      {true, true, "KB2"},
      {true, false, "KB1"},
      {false, true, "KB2"},
      {false, false, "fallback"},
  };
  for (const auto& c : cases) {
    SecurityPatchInformationC analysis;
    SecurityPatchC* kb1 = nullptr;
    SecurityPatchC* kb2 = nullptr;
    if (c.with_kb1) {
      kb1 = analysis.CreatePatch();
      kb1->BulletinId = S("MS05-001");
      kb1->PatchName = S("KB1");
      kb1->Status = kPatchStatusUnknown;
      ASSERT_EQ(analysis.AddPatch(kb1), 0);
    }
    if (c.with_kb2) {
      kb2 = analysis.CreatePatch();
      kb2->BulletinId = S("MS05-001");
      kb2->PatchName = S("KB2");
      kb2->Status = kPatchStatusNotApplied;
      ASSERT_EQ(analysis.AddPatch(kb2), 0);
    }
    // The names are split at the semicolon, and the space before KB2 does not stop the match; an
    // empty location skips the location table.
    SecurityPatchC* found = analysis.GetPatch(S("MS05-001"), S("KB1; KB2"), S(""));
    ASSERT_NE(found, nullptr);
    if (std::strcmp(c.expected, "KB1") == 0) {
      EXPECT_EQ(found, kb1);
    } else if (std::strcmp(c.expected, "KB2") == 0) {
      EXPECT_EQ(found, kb2);
    } else {
      EXPECT_NE(found, kb1);
      EXPECT_NE(found, kb2);
      // The fallback is a record the object makes itself, carrying the arguments unsplit with
      // NotApplicable.
      EXPECT_EQ(found->Status, kPatchStatusNotApplicable);
      EXPECT_EQ(Utf8(found->BulletinId), "MS05-001");
      EXPECT_EQ(Utf8(found->PatchName), "KB1; KB2");
    }
  }
}

TEST_F(SecurityPatchInformationTest, TheLastUnknownRecordIsKeptWhenNoneIsDecided) {
  Add("B", "P1", kPatchStatusUnknown);
  SecurityPatchC* p2 = Add("B", "P2", kPatchStatusUnknown);
  // No match has a decided status and P3 is missing, so the last Unknown match, P2, is returned
  // rather than the first.
  EXPECT_EQ(analysis_.GetPatch(S("B"), S("P1;P2;P3"), S("")), p2);
}

TEST_F(SecurityPatchInformationTest, TheLocationTableIsAskedOnlyWithALocation) {
  // Stored under B;P1;P2 with a location: only the whole names argument with the location (any
  // case) finds it.
  SecurityPatchC* record = Add("B", "P1;P2", kPatchStatusApplied, "\\\\srv\\share\\kb.exe");
  record->Status = kPatchStatusApplied;
  // The location table ignores case, so the lowercase bulletin and names with an uppercased server
  // still find the record under B;P1;P2;location.
  EXPECT_EQ(analysis_.GetPatch(S("b"), S("p1;p2"), S("\\\\SRV\\share\\kb.exe")), record);
  // Without a location the lookup goes by the single names p1 and p2 in the exact-case patch
  // table, where nothing is stored, so the fallback comes back.
  SecurityPatchC* miss = analysis_.GetPatch(S("b"), S("p1;p2"), S(""));
  EXPECT_NE(miss, record);
  EXPECT_EQ(miss->Status, kPatchStatusNotApplicable);
}

TEST_F(SecurityPatchInformationTest, MissesShareOneFallbackRecordHoldingTheLastCall) {
  // Every miss returns the same object, refilled from the newest arguments with its other fields
  // reset; a caller keeping the first pointer sees it change.
  SecurityPatchC* first = analysis_.GetPatch(S("MS05-001"), S("KB1"), S("loc1"));
  first->AnalysisText = S("left over");
  SecurityPatchC* second = analysis_.GetPatch(S("MS05-002"), S("KB2"), S("loc2"));
  EXPECT_EQ(first, second);
  EXPECT_EQ(Utf8(second->BulletinId), "MS05-002");
  EXPECT_EQ(Utf8(second->PatchName), "KB2");
  EXPECT_EQ(Utf8(second->LocationPath), "loc2");
  EXPECT_TRUE(second->AnalysisText.IsEmpty());
  EXPECT_EQ(second->Status, kPatchStatusNotApplicable);
}

TEST_F(SecurityPatchInformationTest, AddPatchReplacesTheOldRecordInEveryTable) {
  // Entered in all three tables; the replacement has the same BulletinId;PatchName but a new
  // location and no Q number.
  SecurityPatchC* old = Add("MS05-001", "KB1", kPatchStatusNotApplied, "old-loc", "Q1");
  SecurityPatchC* replacement = Add("MS05-001", "KB1", kPatchStatusApplied, "new-loc");
  EXPECT_EQ(analysis_.FindPatch(S("MS05-001"), S("KB1")), replacement);
  // The Q1 entry led to the deleted record and went with it; the replacement, having no Q number,
  // is entered under none.
  EXPECT_EQ(analysis_.FindPatchByQNumber(S("MS05-001"), S("Q1")), nullptr);
  // The old record is gone: the location table does not lead to it any more.
  SecurityPatchC* by_old_location = analysis_.GetPatch(S("MS05-001"), S("KB9"), S("old-loc"));
  EXPECT_NE(by_old_location, old);
  EXPECT_EQ(by_old_location->Status, kPatchStatusNotApplicable);
  EXPECT_EQ(analysis_.GetPatch(S("MS05-001"), S("KB1"), S("new-loc")), replacement);
  EXPECT_EQ(analysis_.GetPatches(false)->Count(), 1u);
}

TEST_F(SecurityPatchInformationTest, AddPatchTwiceWithTheSameRecordKeepsIt) {
  SecurityPatchC* record = Add("MS05-001", "KB1", kPatchStatusApplied, "", "Q5");
  // Adding the stored object again keeps it and enters its keys again; Q-number lookups ignore
  // case.
  EXPECT_EQ(analysis_.AddPatch(record), 0);
  EXPECT_EQ(analysis_.FindPatch(S("MS05-001"), S("KB1")), record);
  EXPECT_EQ(analysis_.FindPatchByQNumber(S("ms05-001"), S("q5")), record);
  EXPECT_EQ(record->Status, kPatchStatusApplied);  // a deleted record fails under the sanitizers
  // A null record is refused with kEFail, unlike the null findings at the end, which give
  // kEInvalidArg.
  EXPECT_EQ(analysis_.AddPatch(nullptr), kEFail);
}

TEST_F(SecurityPatchInformationTest, ARecordChangedAfterAddingLeavesNoStaleEntries) {
  // A plug-in changes the keys of a stored record, then adds a new record under its name: the
  // old record goes, and no table leads to it by its old keys (a stale entry fails under the
  // sanitizers).
  SecurityPatchC* old = Add("MS05-001", "KB1", kPatchStatusNotApplied, "loc1", "Q1");
  // Changed behind the object's back: its entries still sit under loc1 and Q1, which only the
  // remembered keys can find.
  old->LocationPath = S("loc2");
  old->QNumber = S("Q2");
  SecurityPatchC* replacement = Add("MS05-001", "KB1", kPatchStatusApplied);
  EXPECT_EQ(analysis_.FindPatch(S("MS05-001"), S("KB1")), replacement);
  EXPECT_EQ(analysis_.FindPatchByQNumber(S("MS05-001"), S("Q1")), nullptr);
  EXPECT_EQ(analysis_.FindPatchByQNumber(S("MS05-001"), S("Q2")), nullptr);
  SecurityPatchC* by_old_location = analysis_.GetPatch(S("MS05-001"), S("KB1"), S("loc1"));
  // loc1 no longer matches in the location table, so the lookup falls through to KB1 in the patch
  // table and finds the replacement.
  EXPECT_EQ(by_old_location, replacement);
  // With an unknown name as well, loc1 leads nowhere and the fallback comes back.
  EXPECT_EQ(analysis_.GetPatch(S("MS05-001"), S("KBX"), S("loc1"))->Status,
            kPatchStatusNotApplicable);
  EXPECT_EQ(analysis_.GetPatches(false)->Count(), 1u);
}

TEST_F(SecurityPatchInformationTest, ARecordAddedAgainUnderNewKeysIsStoredOnce) {
  SecurityPatchC* record = Add("MS05-001", "KB1", kPatchStatusApplied, "loc", "Q1");
  // Renamed before the second add: the entries under KB1 and Q1 are taken out and the record is
  // entered under the new keys, not stored twice.
  record->PatchName = S("KB2");
  record->QNumber = S("Q2");
  ASSERT_EQ(analysis_.AddPatch(record), 0);
  EXPECT_EQ(analysis_.FindPatch(S("MS05-001"), S("KB1")), nullptr);
  EXPECT_EQ(analysis_.FindPatch(S("MS05-001"), S("KB2")), record);
  EXPECT_EQ(analysis_.FindPatchByQNumber(S("MS05-001"), S("Q1")), nullptr);
  EXPECT_EQ(analysis_.FindPatchByQNumber(S("MS05-001"), S("Q2")), record);
  EXPECT_EQ(analysis_.GetPatches(false)->Count(), 1u);
  // Clearing deletes the record once (twice fails under the sanitizers).
  EXPECT_EQ(analysis_.Clear(kSecurityKindsAll), 0);
  EXPECT_EQ(analysis_.GetPatches(false)->Count(), 0u);
}

TEST_F(SecurityPatchInformationTest, ARecordWithoutQNumberIsNotFoundByOne) {
  Add("MS05-001", "KB1", kPatchStatusApplied);
  // An empty Q number is never entered, so an empty key finds nothing.
  EXPECT_EQ(analysis_.FindPatchByQNumber(S("MS05-001"), S("")), nullptr);
}

TEST_F(SecurityPatchInformationTest, GetPatchesSortsAndLeavesOutTheNotAnalysed) {
  Add("MS05-002", "KB1", kPatchStatusApplied);
  Add("MS05-001", "KB2", kPatchStatusNotAnalysed);
  Add("MS05-001", "KB1", kPatchStatusNotApplied);
  auto names = [](SecurityPatchArrayC* list) {
    std::string text;
    for (std::uint32_t i = 0; i < list->Count(); ++i) {
      text += Utf8(list->PatchAt(i)->BulletinId) + "/" + Utf8(list->PatchAt(i)->PatchName) + " ";
    }
    return text;
  };
  // Sorted by bulletin, then patch name; analysed_only leaves out the NotAnalysed MS05-001/KB2.
  EXPECT_EQ(names(analysis_.GetPatches(false)), "MS05-001/KB1 MS05-001/KB2 MS05-002/KB1 ");
  EXPECT_EQ(names(analysis_.GetPatches(true)), "MS05-001/KB1 MS05-002/KB1 ");
  // Asked again, the list is rebuilt, not appended to.
  EXPECT_EQ(names(analysis_.GetPatches(true)), "MS05-001/KB1 MS05-002/KB1 ");
}

TEST_F(SecurityPatchInformationTest, ClearEmptiesOnlyWhatItsKindsCover) {
  const struct {
    std::uint32_t kinds;
    bool patches_left;
    bool vulnerabilities_left;
    bool malware_left;
  } cases[] = {
      {0x08, true, true, true},  {0x01, false, true, true}, {0x02, false, true, true},
      {0x10, true, false, true}, {0x04, true, true, false}, {0x1F, false, false, false},
  };
  for (const auto& c : cases) {
    SecurityPatchInformationC analysis;
    SecurityPatchC* record = analysis.CreatePatch();
    record->BulletinId = S("B");
    record->PatchName = S("P");
    ASSERT_EQ(analysis.AddPatch(record), 0);
    ASSERT_EQ(analysis.AddVulnerability(analysis.CreateVulnerability()), 0);
    ASSERT_EQ(analysis.AddMalwareVariant(analysis.CreateMalwareVariant()), 0);
    ASSERT_EQ(analysis.SetScannerStatus(S("mbsa"), 3), 0);
    // A load without replace keeps the record added before it and sets the word to 0x01, which the
    // checks show no Clear changes.
    ASSERT_EQ(analysis.LoadPatchInformation(0x01, false), 0);

    EXPECT_EQ(analysis.Clear(c.kinds), 0);

    EXPECT_EQ(analysis.FindPatch(S("B"), S("P")) != nullptr, c.patches_left) << c.kinds;
    EXPECT_EQ(analysis.GetPatches(false)->Count(), c.patches_left ? 1u : 0u) << c.kinds;
    EXPECT_EQ(analysis.GetVulnerabilities()->Count(), c.vulnerabilities_left ? 1u : 0u);
    EXPECT_EQ(analysis.GetMalwareVariants()->Count(), c.malware_left ? 1u : 0u);
    // Scanner statuses survive every Clear and are looked up ignoring case.
    EXPECT_EQ(analysis.GetScannerStatus(S("MBSA")), 3);
    EXPECT_EQ(analysis.GetLoadedKinds(), 0x01u);
  }
}

TEST_F(SecurityPatchInformationTest, LoadsAccumulateKindsAndReplaceStartsOver) {
  SetPreference("PkgCacheDirectory", "");
  const struct {
    std::uint32_t kinds;
    bool replace;
    std::uint32_t loaded_after;
  } steps[] = {
      {0x01, false, 0x01}, {0x01, false, 0x01},
      {0x06, false, 0x07}, {0x40, false, 0x07},  // not a kind
      {0x02, true, 0x02},  {0x00, false, 0x02},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(analysis_.LoadPatchInformation(step.kinds, step.replace), 0);
    EXPECT_EQ(analysis_.GetLoadedKinds(), step.loaded_after) << step.kinds;
    // Every load stamps the scan start and end, even one that adds no kind.
    EXPECT_TRUE(analysis_.ScanStart().IsValid());
    EXPECT_TRUE(analysis_.ScanEnd().IsValid());
  }
  // A reload replaces: records are gone and the word is the kinds asked for.
  Add("B", "P", kPatchStatusApplied);
  // ReloadPatchInformation(true, false) replaces with 0x01 alone and drops the record added just
  // before.
  EXPECT_EQ(analysis_.ReloadPatchInformation(true, false), 0);
  EXPECT_EQ(analysis_.GetLoadedKinds(), 0x01u);
  EXPECT_EQ(analysis_.FindPatch(S("B"), S("P")), nullptr);
  Add("B", "P", kPatchStatusApplied);
  // Reset deletes the records but leaves the loaded-kinds word as it was.
  EXPECT_EQ(analysis_.Reset(), 0);
  EXPECT_EQ(analysis_.FindPatch(S("B"), S("P")), nullptr);
  EXPECT_EQ(analysis_.GetLoadedKinds(), 0x01u);
}

TEST_F(SecurityPatchInformationTest, DataSourceVersionKeepsTheHigherOne) {
  const struct {
    const char* stored;
    const char* given;
    const char* kept;
  } cases[] = {
      {"", "5.0.1", "5.0.1"},      {"5.0.10", "5.0.1", "5.0.10"}, {"5.0.1", "5.0.10", "5.0.10"},
      {"5.0.1", "5.0.1", "5.0.1"}, {"5.0.1", "garbage", "5.0.1"},
  };
  for (const auto& c : cases) {
    SecurityPatchInformationC analysis;
    ASSERT_EQ(analysis.SetDataSourceVersion(S(c.stored)), 0);
    EXPECT_EQ(analysis.SetDataSourceVersion(S(c.given)), 0);
    EXPECT_EQ(Utf8(analysis.GetDataSourceVersion()), c.kept) << c.stored << " " << c.given;
  }
}

TEST_F(SecurityPatchInformationTest, DataSourceDateKeepsTheLaterValidOne) {
  // A new object's date is invalid, so the first valid date is taken as it is.
  EXPECT_FALSE(analysis_.GetDataSourceDate()->IsValid());
  DateC date;
  date.Init(2005, 3, 1);
  EXPECT_EQ(analysis_.SetDataSourceDate(date), 0);
  DateC earlier;
  earlier.Init(2005, 2, 28);
  // The earlier date is ignored, so the month stays 3.
  EXPECT_EQ(analysis_.SetDataSourceDate(earlier), 0);
  EXPECT_EQ(analysis_.GetDataSourceDate()->Month(), 3);
  DateC later;
  later.Init(2005, 3, 2);
  EXPECT_EQ(analysis_.SetDataSourceDate(later), 0);
  EXPECT_EQ(analysis_.GetDataSourceDate()->Day(), 2);
}

TEST_F(SecurityPatchInformationTest, ScannerStatusesIgnoreCaseAndNullFindingsAreRefused) {
  // An unknown scanner gives kEFail rather than a status.
  EXPECT_EQ(analysis_.GetScannerStatus(S("mbsa")), kEFail);
  EXPECT_EQ(analysis_.SetScannerStatus(S("MBSA"), 0), 0);
  EXPECT_EQ(analysis_.GetScannerStatus(S("mbsa")), 0);
  // Names that differ only in case are one scanner, and a negative status is stored as given.
  EXPECT_EQ(analysis_.SetScannerStatus(S("Mbsa"), -5), 0);
  EXPECT_EQ(analysis_.GetScannerStatus(S("MBSA")), -5);
  // Null findings are refused and not added, so both lists stay empty.
  EXPECT_EQ(analysis_.AddVulnerability(nullptr), kEInvalidArg);
  EXPECT_EQ(analysis_.AddMalwareVariant(nullptr), kEInvalidArg);
  EXPECT_EQ(analysis_.GetVulnerabilities()->Count(), 0u);
  EXPECT_EQ(analysis_.GetMalwareVariants()->Count(), 0u);
}

}  // namespace
