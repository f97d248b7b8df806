/*
 * Tests how SecurityPatchInformationC reads patch packages from the package caches. WriteCache
 * builds a fake cache: one description file per package plus a dir2pkg.xml index listing them. The
 * fixture points PkgCacheDirectory at C:\pkgs, where the caches are written. Each test runs the
 * reading and compares whole records through Shown, and in one test also the logged messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent/security/secan/security_patch_information.h"
#include "agent/security/secan/testing/secan_test_util.h"
#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using secan_testing::LoggedT;

// The public cache holds installed packages. The callout cache's packages must be skipped by the
// reading.
constexpr char kPublicCache[] = "C:\\pkgs\\Application\\Common";
constexpr char kCalloutCache[] = "C:\\pkgs\\Application\\Callout";

// One package of a cache: name, directory, object id and description properties.
struct PackageT {
  std::string name;
  std::string directory;
  std::string object_id;
  std::vector<std::pair<std::string, std::string>> properties;
};

// Each description goes to <cache>\<directory>\pkg.osd with package version "2,0,0,0", which
// reappears in Shown. The index is written after all descriptions. An ASSERT failure here only
// returns from this helper, not from the test.
void WriteCache(const std::string& cache, const std::vector<PackageT>& packages) {
  std::string elements;
  for (const PackageT& package : packages) {
    elements += "<Package Name=\"" + package.name + "\" Directory=\"" + package.directory +
                "\" PackageObjectId=\"" + package.object_id + "\"/>\r\n";
    const std::string osd = cache + "\\" + package.directory + "\\pkg.osd";
    ASSERT_TRUE(log_testing::WriteFile(
        osd.c_str(), secan_testing::DescriptionText(package.properties, package.name, "2,0,0,0")));
  }
  ASSERT_TRUE(log_testing::WriteFile(
      (cache + "\\dir2pkg.xml").c_str(),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE CachedPackages>\r\n"
      "<CachedPackages Version=\"1.0\">\r\n" +
          elements + "</CachedPackages>\r\n"));
}

// Every package in these tests shares bulletin MS05-001 and Q number Q555. Only the marker and the
// patch names vary.
std::vector<std::pair<std::string, std::string>> PatchProperties(const char* is_patch,
                                                                 const char* patch_names) {
  return {{"SecurityPatch", is_patch},
          {"BulletinID", "MS05-001"},
          {"QNumber", "Q555"},
          {"PatchName", patch_names}};
}

class InstalledPatchPackagesTest : public secan_testing::SecanTest {
 protected:
  void SetUp() override {
    SecanTest::SetUp();
    SetPreference("PkgCacheDirectory", "C:\\pkgs");
    SetPreference("SecurityPlugins", "");
  }

  // A record the scanners reported.
  SecurityPatchC* Reported(const char* patch_name, std::int32_t status) {
    SecurityPatchC* record = analysis_.CreatePatch();
    record->BulletinId = S("MS05-001");
    record->PatchName = S(patch_name);
    record->Status = status;
    EXPECT_EQ(analysis_.AddPatch(record), 0);
    return record;
  }

  static std::string Shown(const SecurityPatchC* record) {
    if (record == nullptr) return "<none>";
    return Utf8(record->BulletinId) + "/" + Utf8(record->PatchName) +
           " q=" + Utf8(record->QNumber) + " " + Utf8(SecurityPatchStatusName(record->Status)) +
           " '" + Utf8(record->AnalysisText) + "' " + Utf8(record->PackageName) + " " +
           Utf8(record->PackageVersion) + " " + Utf8(record->PackageId);
  }

  SecurityPatchInformationC analysis_;
};

TEST_F(InstalledPatchPackagesTest, ThePackageDecidesUnknownPatchesAndNamesItself) {
  const struct {
    const char* what;
    // The reported status is stored before the walk. For example, 1 is the status that the first
    // case expects to turn into Applied.
    std::int32_t reported;  // -1: the scanners reported nothing
    const char* patch_names;
    const char* record_name;
    const char* expected;
  } cases[] = {
      {"unknown becomes applied", 1, "KB1", "KB1",
       "MS05-001/KB1 q= Applied 'Applied by Pellandry' patchpkg 2,0,0,0 {OID-1}"},
      {"a decided status stays", 0, "KB1", "KB1",
       "MS05-001/KB1 q= NotApplied '' patchpkg 2,0,0,0 {OID-1}"},
      {"not reported: recorded as not applicable", -1, "KB1", "KB1",
       "MS05-001/KB1 q=Q555 NotApplicable '' patchpkg 2,0,0,0 {OID-1}"},
      {"the first known name is the package's", 1, "KB1; KB2", "KB2",
       "MS05-001/KB2 q= Applied 'Applied by Pellandry' patchpkg 2,0,0,0 {OID-1}"},
  };
  for (const auto& c : cases) {
    // A fresh analysis is made for each case, so no record from one case reaches the next. The
    // cache is rewritten for each case too.
    SecurityPatchInformationC analysis;
    if (c.reported >= 0) {
      SecurityPatchC* record = analysis.CreatePatch();
      record->BulletinId = S("MS05-001");
      record->PatchName = S(c.record_name);
      record->Status = c.reported;
      ASSERT_EQ(analysis.AddPatch(record), 0);
    }
    WriteCache(kPublicCache,
               {{"patchpkg", "pkg00001", "{OID-1}", PatchProperties("True", c.patch_names)}});
    ClearLogged();
    EXPECT_EQ(analysis.ReadInstalledPatchPackages(), 0) << c.what;
    // A record found by name keeps its empty Q number, because only a newly created record takes
    // the package's Q555. In the last case, "KB1; KB2" is split at ";" and trimmed. KB1 has no
    // record and KB2 has one, so KB2 is the record updated.
    EXPECT_EQ(Shown(analysis.FindPatch(S("MS05-001"), S(c.record_name))), c.expected) << c.what;
    const std::string status =
        Utf8(SecurityPatchStatusName(analysis.FindPatch(S("MS05-001"), S(c.record_name))->Status));
    // Exactly two messages are expected: the start of the reading, then one line for the single
    // patch package read.
    EXPECT_EQ(Logged(),
              (std::vector<LoggedT>{
                  {0xE16C00C8, 'S', 0, 2,
                   "Loading patch information from security patch packages previously installed "
                   "by Pellandry"},
                  {0xE16C0064, 'S', 0, 2,
                   "  Security patch MS05-001/" + std::string(c.record_name) +
                       " previously installed from \"{OID-1}\"; Patch status: " + status}}))
        << c.what;
  }
}

// Only yespkg and truepkg qualify. nobulletin lacks BulletinID, plain has no properties, and the
// other markers do not read as true. The callout cache's package is skipped even though its marker
// is "True".
TEST_F(InstalledPatchPackagesTest, OnlyTrueMarkedPackagesOfPublicAndPrivateCachesAreRead) {
  WriteCache(kPublicCache,
             {{"yespkg", "pkg00001", "{Y}", PatchProperties("Yes", "KB1")},
              {"nobulletin", "pkg00002", "{N}", {{"SecurityPatch", "true"}, {"PatchName", "KB2"}}},
              {"plain", "pkg00003", "{P}", {}},
              {"truepkg", "pkg00004", "{T}", PatchProperties("TRUE", "KB4")},
              {"nopkg", "pkg00005", "{F}", PatchProperties("No", "KB6")},
              {"oddpkg", "pkg00006", "{O}", PatchProperties("truely", "KB7")},
              {"falsepkg", "pkg00007", "{X}", PatchProperties("false", "KB8")}});
  WriteCache(kCalloutCache, {{"calloutpkg", "pkg00001", "{C}", PatchProperties("True", "KB5")}});
  ASSERT_EQ(analysis_.ReadInstalledPatchPackages(), 0);
  SecurityPatchArrayC* all = analysis_.GetPatches(false);
  // "Yes" reads true as for every boolean preference; "No", "false" and other texts do not.
  ASSERT_EQ(all->Count(), 2u);
  EXPECT_EQ(Shown(all->PatchAt(0)), "MS05-001/KB1 q=Q555 NotApplicable '' yespkg 2,0,0,0 {Y}");
  EXPECT_EQ(Shown(all->PatchAt(1)), "MS05-001/KB4 q=Q555 NotApplicable '' truepkg 2,0,0,0 {T}");
}

// The second walk finds the records the first walk left. KB1 is already Applied and KB9 is
// NotApplicable, so neither changes and no duplicate is added.
TEST_F(InstalledPatchPackagesTest, WalkingTwiceLeavesOneRecordPerPatch) {
  Reported("KB1", kPatchStatusUnknown);
  WriteCache(kPublicCache, {{"one", "pkg00001", "{1}", PatchProperties("True", "KB1")},
                            {"two", "pkg00002", "{2}", PatchProperties("True", "KB9")}});
  ASSERT_EQ(analysis_.ReadInstalledPatchPackages(), 0);
  ASSERT_EQ(analysis_.ReadInstalledPatchPackages(), 0);
  EXPECT_EQ(analysis_.GetPatches(false)->Count(), 2u);
  EXPECT_EQ(analysis_.FindPatch(S("MS05-001"), S("KB1"))->Status, kPatchStatusApplied);
  EXPECT_EQ(analysis_.FindPatch(S("MS05-001"), S("KB9"))->Status, kPatchStatusNotApplicable);
}

// Kind 0x01 is kSecurityKindWindowsPatches. With PkgCacheDirectory empty the package read adds
// nothing. Once the directory is set, the same load finds the one package.
TEST_F(InstalledPatchPackagesTest, ALoadReadsInstalledPackagesOnlyWithACacheDirectory) {
  WriteCache(kPublicCache, {{"one", "pkg00001", "{1}", PatchProperties("True", "KB1")}});
  SetPreference("PkgCacheDirectory", "");
  ASSERT_EQ(analysis_.LoadPatchInformation(0x01, false), 0);
  EXPECT_EQ(analysis_.GetPatches(false)->Count(), 0u);
  SetPreference("PkgCacheDirectory", "C:\\pkgs");
  ASSERT_EQ(analysis_.LoadPatchInformation(0x01, false), 0);
  EXPECT_EQ(analysis_.GetPatches(false)->Count(), 1u);
}

}  // namespace
