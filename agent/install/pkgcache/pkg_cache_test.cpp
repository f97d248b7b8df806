/*
 * Drives lod_PkgCacheC over a cache directory that the fixture plants, then checks what one
 * iteration yields, what is logged and reported, and what the index holds afterwards. Each
 * parameterised case plants files, opens and iterates the cache inside a scope, and compares entry
 * lines, log texts, the index's Directory values and the files that do or do not exist. The single
 * tests cover a directory that cannot be made, an index path that is a directory, a legacy index
 * held open by another reader, entries skipped for their Directory, and the edges of iteration.
 * SavedDirectories reads the index back through lod_PackageTypeHandlerC, so it sees the entries as
 * lod_PkgXmlDocC holds them.
 */
#include "agent/install/pkgcache/pkg_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/install/pkgcache/testing/pkg_cache_test_util.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/xml/xml_reader.h"
#include "platform/fs.h"

namespace {

using namespace pkgcache_testing;
using log_testing::FileExists;
using log_testing::ReadFile;

QVTStringC Profile(const char* text) { return QVTStringC::FromText(text); }

// The Directory values of the index file's Package elements in file order; {"<missing>"} when
// the file does not read.
std::vector<std::string> SavedDirectories() {
  lod_PackageTypeHandlerC handler;
  XmlDocumentI* read = nullptr;
  const FileNameC path(FromSystem8(kIndex));
  // Any nonzero status from the read gives {"<missing>"}, so an expected empty list means an index
  // that exists and holds no entries, as in the first case.
  if (ReadXmlFile(&path, &handler, true, &read, nullptr, nullptr) != 0) return {"<missing>"};
  std::unique_ptr<XmlDocumentI> owned(read);
  // The handler builds a lod_PkgXmlDocC as its document, which the static_cast relies on.
  const auto* document = static_cast<lod_PkgXmlDocC*>(read);
  std::vector<std::string> directories;
  for (std::uint32_t i = 0; i < document->EntryCount(); ++i) {
    // An entry without a Directory attribute yields an empty string, as "None" does in the last
    // case.
    directories.push_back(Sys8StringBufC(document->Entry(i)->Get(kPkgDirectory)).Text());
  }
  return directories;
}

std::string SelfHealing() {
  return std::string("Software package cache '") + kCache + "' is corrupted. Begin self-healing.";
}
// Must match the log text exactly; the directory appears as the index holds it, "" for an entry
// without one.
std::string Skipped(const char* name, const char* directory) {
  return std::string("Package '") + name + "' of the software package cache '" + kCache +
         "' is skipped: '" + directory + "' is not a directory of the cache";
}

// present and absent are paths inside the cache directory, joined to it by InCache.
struct CacheCase {
  const char* what;
  PlantedT planted;
  std::vector<std::string> entries;  // one iteration, as RequestLine shows them
  std::vector<std::string> log;
  std::vector<std::string> saved;    // Directory values of the index after the iteration
  std::vector<std::string> present;  // paths that exist afterwards
  std::vector<std::string> absent;   // paths that do not
};

void PrintTo(const CacheCase& c, std::ostream* out) { *out << c.what; }

class PkgCacheEdgeTest : public PkgCacheFixture, public ::testing::WithParamInterface<CacheCase> {};

// EntryLines runs one iteration and leaves the cache closed, as the check after it shows, so any
// save has happened before the files are checked.
TEST_P(PkgCacheEdgeTest, OpensIteratesAndSaves) {
  const CacheCase& c = GetParam();
  Plant(c.planted);
  {
    lod_PkgCacheC cache(kCache, &inform_, nullptr, Profile("Public"));
    EXPECT_EQ(EntryLines(&cache), c.entries);
    EXPECT_FALSE(cache.IsOpen());
  }
  // No case counts as a failure: self-healing and skipped entries are logged, not reported.
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>());
  EXPECT_EQ(log_testing::ReadLogTexts(), c.log);
  EXPECT_EQ(SavedDirectories(), c.saved);
  for (const std::string& path : c.present) EXPECT_TRUE(FileExists(InCache(path).c_str())) << path;
  for (const std::string& path : c.absent) EXPECT_FALSE(FileExists(InCache(path).c_str())) << path;
}

// Only the [Symbols] section counts: the expected line takes PolicyName, PackageObjectId and
// Exclusive=Yes from it, shows neither InstallType nor Removable=no, and ignores PolicyGuid under
// [Other].
const char kEditorSymbols[] =
    "\r\n[Symbols]\r\n\r\nPolicyName=Office\r\nExclusive=Yes\r\nInstallType=Forced\r\n"
    "PackageObjectId=42\r\nRemovable=no\r\n\r\n[Other]\r\nPolicyGuid=elsewhere\r\n";

// Worked examples: the legacy line "pkg00003 Office Tools\tOffice" becomes name "Office Tools"
// with catalog name "Office", while "pkg00000 zero" is dropped for its number 0. In a rebuild only
// pkg100006 passes: pkg0001 has four digits, pkg00002x a suffix, Pkg00003 a capital, pkg00005
// holds pkg.osd one level down, and pkg.OSD or pkg.osd.bak is not pkg.osd. From an index, pkg7
// with one digit is used, while PKG00004, "", "." and paths with ".." are skipped and still saved.
INSTANTIATE_TEST_SUITE_P(
    Cases, PkgCacheEdgeTest,
    ::testing::Values(
        CacheCase{"a missing cache directory is created, with its parents",
                  {},
                  {},
                  {},
                  {},
                  {"dir2pkg.xml"},
                  {"dir2pkg.xml.damaged"}},
        CacheCase{"a file standing where the directory belongs is replaced",
                  {{{kCache, "a file in the way"}}},
                  {},
                  {},
                  {},
                  {"dir2pkg.xml"},
                  {}},
        CacheCase{"the legacy index is converted (the example line) and then deleted",
                  {{{"dir2pkg.txt", "pkg00003 Office Tools\tOffice\npkg00000 zero\n"}}},
                  {"Office Tools|pkg00003|Office"},
                  {std::string("Converting '") + kLegacy + "' to '" + kIndex + "'."},
                  {"pkg00003"},
                  {"dir2pkg.xml"},
                  {"dir2pkg.txt"}},
        CacheCase{"a damaged index beside a legacy one is repaired, not converted",
                  {{{"dir2pkg.xml", "<CachedPackages><Package"},
                    {"dir2pkg.txt", "pkg00003 Office\n"},
                    {"pkg00001\\pkg.osd", Osd("Editor")}}},
                  {"Editor|pkg00001|-"},
                  {SelfHealing()},
                  {"pkg00001"},
                  {"dir2pkg.txt", "dir2pkg.xml.damaged"},
                  {}},
        CacheCase{"the rebuild without a damaged file takes the policy keys of pkg.sym",
                  {{{"pkg00001\\pkg.osd", Osd("Editor")},
                    {"pkg00001\\tmp.osd", Osd("Editor")},
                    {"pkg00001\\pkg.sym", kEditorSymbols}}},
                  {"Editor|pkg00001|-|PolicyName=Office|PackageObjectId=42|Exclusive"},
                  {SelfHealing()},
                  {"pkg00001"},
                  {},
                  {"dir2pkg.xml.damaged"}},
        CacheCase{"descriptions without a NAME give nothing, and nothing is logged",
                  {{{"pkg00001\\pkg.osd", "<SOFTPKG VERSION=\"1\"/>"},
                    {"pkg00002\\pkg.osd", "<SOFTPKG NAME=\"\"/>"},
                    {"pkg00003\\pkg.osd", "not a description"}}},
                  {},
                  {},
                  {},
                  {},
                  {}},
        CacheCase{"only direct directories of pkg and five or more digits are read",
                  {{{"Common\\pkg00001\\pkg.osd", Osd("Nested")},
                    {"pkg0001\\pkg.osd", Osd("FourDigits")},
                    {"pkg00002x\\pkg.osd", Osd("Suffix")},
                    {"Pkg00003\\pkg.osd", Osd("Capital")},
                    {"pkg00005\\sub\\pkg.osd", Osd("Deeper")},
                    {"pkg00007\\pkg.OSD", Osd("Suffix case")},
                    {"pkg00008\\pkg.osd.bak", Osd("Backup")},
                    {"pkg100006\\pkg.osd", Osd("Six")}}},
                  {"Six|pkg100006|-"},
                  {SelfHealing()},
                  {"pkg100006"},
                  {},
                  {}},
        CacheCase{"the rebuild follows no symbolic link",
                  {{{"C:\\outside\\pkg\\pkg.osd", Osd("Outside")},
                    {"C:\\outside\\evil.osd", Osd("Evil")},
                    {"C:\\outside\\pkg.sym", "[Symbols]\r\nPolicyName=Stolen\r\n"},
                    {"pkg00007\\readme.txt", "x"},
                    {"pkg00009\\pkg.osd", Osd("Nine")}},
                   {{"pkg00006", "C:\\outside\\pkg"},
                    {"pkg00007\\pkg.osd", "C:\\outside\\evil.osd"},
                    {"pkg00009\\pkg.sym", "C:\\outside\\pkg.sym"}}},
                  {"Nine|pkg00009|-"},
                  {SelfHealing()},
                  {"pkg00009"},
                  {},
                  {}},
        CacheCase{"entries whose Directory is no application directory are skipped and kept",
                  {{{"dir2pkg.xml",
                     IndexText("<Package Name=\"A\" Directory=\"pkg00001\"/>"
                               "<Package Name=\"Dot\" Directory=\".\"/>"
                               "<Package Name=\"Up\" Directory=\"..\\..\"/>"
                               "<Package Name=\"Inside\" Directory=\"pkg00002\\..\"/>"
                               "<Package Name=\"None\"/>"
                               "<Package Name=\"Upper\" Directory=\"PKG00004\"/>"
                               "<Package Name=\"B\" Directory=\"pkg7\" Removable=\"Yes\"/>")}}},
                  {"A|pkg00001|-", "B|pkg7|-|Removable"},
                  {Skipped("Dot", "."), Skipped("Up", "..\\.."), Skipped("Inside", "pkg00002\\.."),
                   Skipped("None", ""), Skipped("Upper", "PKG00004")},
                  {"pkg00001", ".", "..\\..", "pkg00002\\..", "", "PKG00004", "pkg7"},
                  {},
                  {"dir2pkg.xml.damaged"}}));

// A file at C:\blocked stands where a parent directory would have to be made, so the cache
// directory can never be created.
TEST_F(PkgCacheFixture, ADirectoryThatCannotBeMadeLeavesTheCacheClosed) {
  ASSERT_TRUE(log_testing::WriteFile("C:\\blocked", "a file above the directory"));
  lod_PkgCacheC cache("C:\\blocked\\Common", &inform_, nullptr, Profile("Public"));
  EXPECT_FALSE(cache.Open());
  EXPECT_FALSE(cache.IsOpen());
  // A failed open leaves the cache at its end, so an iteration would yield nothing.
  EXPECT_TRUE(cache.AtEnd());
  // Closed: a close writes nothing and reports nothing more.
  cache.Close();
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>{kPkgCacheDirectoryNotCreated});
  EXPECT_EQ(inform_.reports[0].message,
            "The software package cache directory \"C:\\blocked\\Common\" cannot be created");
  // The file in the way above the cache is left as it was, unlike a file at the cache path itself,
  // which the second case shows replaced.
  EXPECT_EQ(ReadFile("C:\\blocked"), "a file above the directory");
  // The lock was given back: another cache of the same directory is not kept waiting.
  ASSERT_TRUE(log_testing::WriteFile("C:\\blocked", "still a file"));
  lod_PkgCacheC again("C:\\blocked\\Common", &inform_, nullptr, Profile("Public"));
  EXPECT_FALSE(again.Open());
}

// A directory made at the index path cannot be read as a file; this must fail the open rather than
// start self-healing.
TEST_F(PkgCacheFixture, AnIndexThatCannotBeReadFailsTheOpenAndStays) {
  ASSERT_TRUE(
      log_testing::WriteFile("C:\\pkgs\\Application\\Common\\pkg00001\\pkg.osd", Osd("Editor")));
  const FileNameC index(FromSystem8(kIndex));
  ASSERT_TRUE(GetFileService()->CreateDirectory(&index, false));
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Profile("Public"));
  EXPECT_FALSE(cache.Open());
  EXPECT_FALSE(cache.IsOpen());
  // RemovePackage on this cache fails too; the expected statuses show a second
  // kPkgCacheMapUnreadable from it and then kPkgCacheLockDenied.
  EXPECT_FALSE(cache.RemovePackage("Editor"));
  EXPECT_EQ(ReportedStatuses(),
            (std::vector<std::uint32_t>{kPkgCacheMapUnreadable, kPkgCacheMapUnreadable,
                                        kPkgCacheLockDenied}));
  EXPECT_EQ(inform_.reports[0].message, std::string("Cannot read the map file \"") + kIndex +
                                            "\" of the software package cache");
  // The unreadable index is not taken for damage: nothing is moved aside, the package directory
  // stays, and no self-healing is logged.
  EXPECT_TRUE(GetFileService()->IsDirectory(&index));
  EXPECT_FALSE(FileExists(kDamaged));
  EXPECT_TRUE(FileExists("C:\\pkgs\\Application\\Common\\pkg00001\\pkg.osd"));
  EXPECT_TRUE(log_testing::ReadLogTexts().empty());
}

TEST_F(PkgCacheFixture, ALegacyIndexInUseIsNeitherConvertedNorHidden) {
  ASSERT_TRUE(log_testing::WriteFile(kLegacy, "pkg00003 Office\n"));
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Profile("Public"));
  // This handle stays open across Open; the conversion opens the legacy file with a share mode
  // that denies readers and writers, so that open fails and so does Open.
  std::FILE* held = plat::crt::_wfopen(u"C:\\pkgs\\Application\\Common\\dir2pkg.txt", u"r");
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(cache.Open());
  std::fclose(held);
  // A legacy file that cannot be read is reported with the same status as an index that cannot be
  // read.
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>{kPkgCacheMapUnreadable});
  // No empty index stands in front of the legacy one.
  EXPECT_FALSE(FileExists(kIndex));
  EXPECT_EQ(ReadFile(kLegacy), "pkg00003 Office\n");

  // Once free, it converts; the legacy file goes only with the saved index.
  ASSERT_TRUE(cache.Open());
  EXPECT_TRUE(FileExists(kLegacy));
  // Until Close, neither file has changed on disk.
  EXPECT_FALSE(FileExists(kIndex));
  cache.Close();
  EXPECT_FALSE(FileExists(kLegacy));
  EXPECT_EQ(SavedDirectories(), std::vector<std::string>{"pkg00003"});
}

TEST_F(PkgCacheFixture, SkippedEntriesAreNeverUsedAndTheirNumbersStayInTheIndex) {
  ASSERT_TRUE(log_testing::WriteFile(
      kIndex, IndexText("<Package Name=\"Up\" Directory=\"..\"/>"
                        "<Package Name=\"A\" Directory=\"pkg00001\"/>"
                        "<Package Name=\"Back\" Directory=\"pkg00003\\..\\..\"/>"
                        "<Package Name=\"B\" Directory=\"pkg00002\"/>",
                        "2.0")));
  // Files outside the cache and inside pkg00003 must survive the attempts to remove the skipped
  // entries.
  ASSERT_TRUE(log_testing::WriteFile("C:\\pkgs\\keep.txt", "outside the cache"));
  ASSERT_TRUE(log_testing::WriteFile("C:\\pkgs\\Application\\Common\\pkg00001\\pkg.osd", "x"));
  ASSERT_TRUE(log_testing::WriteFile("C:\\pkgs\\Application\\Common\\pkg00003\\pkg.osd", "y"));
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Profile("Public"));
  // A skipped entry cannot be removed by its name; the call fails and deletes nothing.
  EXPECT_FALSE(cache.RemovePackage("Up"));
  EXPECT_FALSE(cache.RemovePackage("Back"));
  EXPECT_TRUE(FileExists("C:\\pkgs\\keep.txt"));
  EXPECT_TRUE(FileExists("C:\\pkgs\\Application\\Common\\pkg00003\\pkg.osd"));
  // Names match without regard to case: "a" removes entry A and its directory pkg00001.
  EXPECT_TRUE(cache.RemovePackage("a"));
  EXPECT_FALSE(FileExists("C:\\pkgs\\Application\\Common\\pkg00001"));
  // Removing a package deletes its own directory, not the cache directory above it.
  EXPECT_TRUE(FileExists(kCache));
  // The save keeps the skipped entries (after the others), and rewrites the Version.
  EXPECT_EQ(ReadFile(kIndex),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE CachedPackages>\r\n\r\n"
            "<CachedPackages Version=\"1.0\">\r\n"
            "\t<Package Name=\"B\" Directory=\"pkg00002\"/>\r\n"
            "\t<Package Name=\"Up\" Directory=\"..\"/>\r\n"
            "\t<Package Name=\"Back\" Directory=\"pkg00003\\..\\..\"/>\r\n"
            "</CachedPackages>\r\n");
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>());
}

TEST_F(PkgCacheFixture, IterationEdges) {
  ASSERT_TRUE(log_testing::WriteFile(
      kIndex, IndexText("<Package Name=\"Editor\" Directory=\"pkg00002\" "
                        "CatalogName=\"http://s/e.osd\" Removable=\"Yes\" Exclusive=\"1\"/>"
                        "<Package Name=\"Viewer\" Directory=\"pkg00005\"/>")));
  // The profile given here is the install profile every request carries.
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Profile("Private"));
  EXPECT_EQ(cache.GetDirectoryText().CStr(), std::string(kCache));
  ASSERT_TRUE(cache.Open());
  LaunchRequestC request;
  // Removable="Yes" shows while Exclusive="1" does not, so "1" does not count as a true flag here.
  EXPECT_EQ(RequestLine(*cache.GetCurrent(&request)), "Editor|pkg00002|http://s/e.osd|Removable");
  EXPECT_STREQ(request.GetInstallProfile().CStr(), "Private");
  // The package type stays empty while the request names an entry; at the end of the iteration it
  // reads "Application" instead.
  EXPECT_TRUE(request.GetPackageType().IsEmpty());
  cache.Next();
  // A second open fails and leaves the iteration where it was.
  EXPECT_FALSE(cache.Open());
  EXPECT_EQ(RequestLine(*cache.GetCurrent(&request)), "Viewer|pkg00005|-");
  cache.Next();
  EXPECT_TRUE(cache.AtEnd());
  cache.GetCurrent(&request);
  // At the end GetCurrent still fills the request, and a null name marks that there is no entry.
  EXPECT_EQ(request.GetName(), nullptr);
  EXPECT_STREQ(request.GetPackageType().CStr(), "Application");
  cache.Close();
  EXPECT_TRUE(cache.AtEnd());
  // Nothing changed: the file is not rewritten.
  EXPECT_EQ(ReadFile(kIndex),
            IndexText("<Package Name=\"Editor\" Directory=\"pkg00002\" "
                      "CatalogName=\"http://s/e.osd\" Removable=\"Yes\" Exclusive=\"1\"/>"
                      "<Package Name=\"Viewer\" Directory=\"pkg00005\"/>"));
}

}  // namespace
