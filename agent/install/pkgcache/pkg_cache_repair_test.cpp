// Damaged indexes, repaired: the complete entries keep every attribute, the damaged file is kept
// beside the index, and xmllint (which is not our reader) reads the repaired index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/install/pkgcache/pkg_cache.h"
#include "agent/install/pkgcache/testing/pkg_cache_test_util.h"

namespace {

using namespace pkgcache_testing;

// An entry with many attributes set, read back as kOneLine; Removable="False" has no part in that
// line, since a flag shows there only when it is true, as Exclusive and PolicyInstalled do.
std::string One() {
  return "<Package Name=\"One\" Directory=\"pkg00001\" CatalogName=\"http://s/1.osd\" "
         "InstallDate=\"20240102T030405\" PolicyName=\"P1\" PolicyGuid=\"{g1}\" "
         "PolicyVersion=\"3\" "
         "PolicyType=\"Mandatory\" PackageObjectId=\"o1\" InstallType=\"Forced\" "
         "PostponedVersion=\"2.0\" PostponePeriodStart=\"20240101T000000\" "
         "PostponePeriodEnd=\"20240201T000000\" Exclusive=\"True\" Removable=\"False\" "
         "PolicyInstalled=\"True\" SecurityPatchName=\"MS-01\"/>";
}
// Removable="Yes" counts as true and shows as the bare word Removable at the end of kTwoLine.
std::string Two() {
  return "<Package Name=\"Two\" Directory=\"pkg00002\" CatalogName=\"http://s/2.osd\" "
         "InstallDate=\"20240202T000000\" Removable=\"Yes\"/>";
}
// Its directory is gone.
std::string Gone() { return "<Package Name=\"Gone\" Directory=\"pkg00006\" InstallDate=\"x\"/>"; }
// Directory ".." leaves the cache, so every open skips this entry and logs it, yet the repaired
// index keeps it unchanged.
std::string Up() { return "<Package Name=\"Up\" Directory=\"..\"/>"; }
// The first case cuts the index inside this tag, so Three is lost from the index and comes back
// only through its pkg.osd, as "Three|pkg00003|-" without its catalog name.
std::string Three() {
  return "<Package Name=\"Three\" Directory=\"pkg00003\" CatalogName=\"http://s/3.osd\" "
         "SecurityPatchName=\"MS-03\"/>";
}

// Entry lines read as name, directory and catalog name, then the attributes with values in an
// order of their own rather than the file's, then the names of the flags that are true; a missing
// catalog name shows as "-".
const char kOneLine[] =
    "One|pkg00001|http://s/1.osd|InstallDate=20240102T030405|PolicyName=P1|PolicyGuid={g1}|"
    "PolicyVersion=3|PolicyType=Mandatory|PackageObjectId=o1|InstallType=Forced|"
    "PostponedVersion=2.0|PostponePeriodStart=20240101T000000|PostponePeriodEnd=20240201T000000|"
    "SecurityPatchName=MS-01|Exclusive|PolicyInstalled";
const char kTwoLine[] = "Two|pkg00002|http://s/2.osd|InstallDate=20240202T000000|Removable";
const char kThreeLine[] = "Three|pkg00003|http://s/3.osd|SecurityPatchName=MS-03";

// The index before the damage.
std::string Whole() {
  // The tab before each Package and the CRLF after it are the layout that the check of kept
  // elements looks for in the saved file.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE CachedPackages>\r\n\r\n"
         "<CachedPackages Version=\"1.0\">\r\n\t" +
         One() + "\r\n\t" + Two() + "\r\n\t" + Gone() + "\r\n\t" + Up() + "\r\n\t" + Three() +
         "\r\n</CachedPackages>\r\n";
}

// Replaces only the first occurrence; `what` must occur in `text`, or find returns npos and
// replace throws std::out_of_range.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  return text.replace(text.find(what), what.size(), with);
}

// entries lists one iteration: the entries salvaged from the file come first, then each package
// whose entry was lost, back from its pkg.osd with "-" as its catalog name.
struct RepairCase {
  const char* what;
  std::string damaged;
  std::vector<std::string> entries;
  std::vector<std::string> directories;  // of the repaired index, as xmllint reads them
  std::vector<std::string> kept;         // elements found in the repaired file as they were
};

// Prints the case's description in test output, so a failure names the case.
void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.what; }

class PkgCacheRepairTest : public PkgCacheFixture,
                           public ::testing::WithParamInterface<RepairCase> {};

TEST_P(PkgCacheRepairTest, KeepsTheWholeEntriesAndTheDamagedFile) {
  if (!plat::testing::HaveProgram("xmllint")) FAIL() << "xmllint is not installed";
  const RepairCase& c = GetParam();
  // Damaged before the test starts: xmllint agrees.
  ASSERT_TRUE(log_testing::WriteFile(kIndex, c.damaged));
  // Each case must really be damaged, or the repair under test would never run.
  ASSERT_FALSE(XmllintIndex(kIndex).well_formed);
  // Four has a pkg.osd but no entry in any index, and Gone's pkg00006 has no directory at all:
  // every case adds Four and drops Gone.
  const std::pair<const char*, const char*> packages[] = {
      {"pkg00001", "One"}, {"pkg00002", "Two"}, {"pkg00003", "Three"}, {"pkg00004", "Four"}};
  for (const auto& [directory, name] : packages) {
    ASSERT_TRUE(
        log_testing::WriteFile(InCache(std::string(directory) + "\\pkg.osd").c_str(), Osd(name)));
  }
  {
    // The scope ends the cache before the files are read, so whatever it writes has been written
    // by then.
    lod_PkgCacheC cache(kCache, &inform_, nullptr, QVTStringC::FromText("Public"));
    EXPECT_EQ(EntryLines(&cache), c.entries);
  }
  // The kept file holds the damaged bytes exactly, even the ones that are not UTF-8.
  EXPECT_EQ(log_testing::ReadFile(kDamaged), c.damaged);
  const XmllintIndexT repaired = XmllintIndex(kIndex);
  EXPECT_TRUE(repaired.well_formed);
  // Directories follow the repaired file's order: salvaged entries, then those rebuilt from
  // pkg.osd files, then the skipped ".." entry last.
  EXPECT_EQ(repaired.directories, c.directories);
  const std::string saved = log_testing::ReadFile(kIndex);
  for (const std::string& element : c.kept) {
    // Each kept element must stand in the file as written, attribute order and values included, on
    // its own tab-indented CRLF line.
    EXPECT_NE(saved.find("\t" + element + "\r\n"), std::string::npos) << element;
  }
  const std::string skipped = std::string("Package 'Up' of the software package cache '") + kCache +
                              "' is skipped: '..' is not a directory of the cache";
  const std::string healing =
      std::string("Software package cache '") + kCache + "' is corrupted. Begin self-healing.";
  // One open logs the skip before the self-healing message.
  EXPECT_EQ(log_testing::ReadLogTexts(), (std::vector<std::string>{skipped, healing}));
  EXPECT_TRUE(inform_.reports.empty());

  // Repaired for good: the next open reads it as it is, the stray entry skipped again.
  lod_PkgCacheC again(kCache, &inform_, nullptr, QVTStringC::FromText("Public"));
  EXPECT_EQ(EntryLines(&again), c.entries);
  EXPECT_EQ(log_testing::ReadFile(kIndex), saved);
  EXPECT_EQ(log_testing::ReadLogTexts(), (std::vector<std::string>{skipped, healing, skipped}));
}

// The last case damages nothing inside the root, so all three entries are salvaged and only Four
// is rebuilt.
INSTANTIATE_TEST_SUITE_P(
    Cases, PkgCacheRepairTest,
    ::testing::Values(RepairCase{"an index cut inside an element",
                                 Whole().substr(0, Whole().find("Directory=\"pkg00003\"") + 5),
                                 {kOneLine, kTwoLine, "Three|pkg00003|-", "Four|pkg00004|-"},
                                 {"pkg00001", "pkg00002", "pkg00003", "pkg00004", ".."},
                                 {One(), Two(), Up()}},
                      RepairCase{"an index with an invalid character",
                                 Replaced(Whole(), "http://s/2.osd", "http://s/\x01.osd"),
                                 {kOneLine, kThreeLine, "Two|pkg00002|-", "Four|pkg00004|-"},
                                 {"pkg00001", "pkg00003", "pkg00002", "pkg00004", ".."},
                                 {One(), Three(), Up()}},
                      RepairCase{"an index with bytes that are no UTF-8",
                                 Replaced(Whole(), "Name=\"One\"", "Name=\"O\xC3\x28\""),
                                 {kTwoLine, kThreeLine, "One|pkg00001|-", "Four|pkg00004|-"},
                                 {"pkg00002", "pkg00003", "pkg00001", "pkg00004", ".."},
                                 {Two(), Three(), Up()}},
                      RepairCase{"an index with text after its end",
                                 Whole() + "<CachedPackages>",
                                 {kOneLine, kTwoLine, kThreeLine, "Four|pkg00004|-"},
                                 {"pkg00001", "pkg00002", "pkg00003", "pkg00004", ".."},
                                 {One(), Two(), Three(), Up()}}));

}  // namespace
