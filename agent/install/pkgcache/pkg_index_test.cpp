/*
 * Tests for the package cache index. Index texts are written with WriteLayerFile, read through
 * ReadXmlFile with lod_PackageTypeHandlerC, written again with WriteXmlFile, and the bytes read
 * back with ReadLayerFile are compared whole. Entries flattens each document into strings, so most
 * cases compare vectors of lines. Further tests cover the directory name helpers, the conversion
 * of legacy lines, the salvage of damaged texts, and a check of the written file by xmllint.
 */
#include "agent/install/pkgcache/pkg_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/install/pkgcache/testing/pkg_cache_test_util.h"
#include "agent/install/records/install_text.h"
#include "common/files/file_service.h"
#include "common/files/testing/file_tree.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/foundation/text_conversions.h"
#include "common/log/testing/log_test_util.h"
#include "common/xml/xml_file.h"
#include "platform/fs.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/run_program.h"

namespace {

using plat::testing::ReadLayerFile;
using plat::testing::WriteLayerFile;

// Both files live in C:\idx, which SetUp creates before each test; out.xml is written beside them.
constexpr char kIndex[] = "C:\\idx\\dir2pkg.xml";
constexpr char kLegacy[] = "C:\\idx\\dir2pkg.txt";

FileNameC Path(const char* path) { return FileNameC(FromSystem8(path)); }

// Every written index starts with this prefix: declaration, DOCTYPE and an empty line, each ended
// by CR LF. Cases give only the root element and what follows it.
std::string FileText(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE CachedPackages>\r\n\r\n" + body;
}

// The entries as "Name|Directory|CatalogName|InstallDate" and, when any further attribute is
// set, "|" and the others as name=value.
std::vector<std::string> Entries(const lod_PkgXmlDocC& document) {
  // The first four fields always appear, even when empty, so an entry with only Name "a" and
  // Directory "pkg00001" shows as "a|pkg00001||".
  std::vector<std::string> entries;
  for (std::uint32_t i = 0; i < document.EntryCount(); ++i) {
    const lod_XmlPkgC* entry = document.Entry(i);
    std::string shown =
        ToSystem8(entry->Get(kPkgName)) + "|" + ToSystem8(entry->Get(kPkgDirectory)) + "|" +
        ToSystem8(entry->Get(kPkgCatalogName)) + "|" + ToSystem8(entry->Get(kPkgInstallDate));
    // Fields from PolicyName on appear only when non-empty, in table order, so a case sees exactly
    // which extra attributes survived, e.g. "|PolicyGuid={g}|Removable=True".
    for (std::uint32_t field = kPkgPolicyName; field < kPkgFieldCount; ++field) {
      const std::string value = ToSystem8(entry->Get(static_cast<PkgEntryFieldT>(field)));
      if (!value.empty()) shown += std::string("|") + kPkgEntryAttributes[field] + "=" + value;
    }
    entries.push_back(shown);
  }
  return entries;
}

class PkgIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with no thread errors left over from an earlier one.
    foundation_testing::ClearThreadErrors();
    const FileNameC folder = Path("C:\\idx");
    // Every test writes under C:\idx, so the folder must exist first.
    ASSERT_TRUE(GetFileService()->CreateDirectory(&folder, true));
  }

  // The file read into a document (null when it does not read).
  std::unique_ptr<lod_PkgXmlDocC> Read(const char* path) {
    lod_PackageTypeHandlerC handler;
    XmlDocumentI* read = nullptr;
    const FileNameC name = Path(path);
    // A nonzero result means the file did not read. The handler built a lod_PkgXmlDocC, so
    // dynamic_cast recovers it and the unique_ptr then owns it.
    if (ReadXmlFile(&name, &handler, true, &read, nullptr, nullptr) != 0) return nullptr;
    return std::unique_ptr<lod_PkgXmlDocC>(dynamic_cast<lod_PkgXmlDocC*>(read));
  }

  log_testing::LogTestEnvironment env_;
};

// What a file reads as, and what the document writes back.
TEST_F(PkgIndexTest, FilesReadAndWriteBackAsTheIndexFormatSays) {
  // Each case gives a file body and the exact root element that the writer produces after reading
  // it.
  struct Case {
    const char* what;
    std::string file;
    std::string written;
  } cases[] = {
      {"another root name and Version 2.0",
       "<Other Version=\"2.0\" Extra=\"x\"><Package Name=\"A\" Directory=\"pkg00001\"/></Other>",
       "<CachedPackages Version=\"1.0\">\r\n"
       "\t<Package Name=\"A\" Directory=\"pkg00001\"/>\r\n"
       "</CachedPackages>\r\n"},
      {"attribute names keep their case; unknown ones go",
       "<CachedPackages><Package name=\"lower\" Name=\"Upper\" DIRECTORY=\"pkg9\" "
       "Directory=\"pkg00002\" Color=\"red\"/></CachedPackages>",
       "<CachedPackages Version=\"1.0\">\r\n"
       "\t<Package Name=\"Upper\" Directory=\"pkg00002\"/>\r\n"
       "</CachedPackages>\r\n"},
      {"the table's order, empty values not written, CatalogName equal to Name kept",
       "<CachedPackages><Package SecurityPatchName=\"MS-1\" PolicyInstalled=\"True\" "
       "Removable=\"No\" Exclusive=\"yes\" PostponePeriodEnd=\"e\" PostponePeriodStart=\"s\" "
       "PostponedVersion=\"2\" InstallType=\"Mandatory\" PackageObjectId=\"o\" PolicyType=\"t\" "
       "PolicyVersion=\"3\" PolicyGuid=\"{g}\" PolicyName=\"P\" InstallDate=\"\" "
       "CatalogName=\"Tool\" Directory=\"pkg100000\" Name=\"Tool\"/></CachedPackages>",
       "<CachedPackages Version=\"1.0\">\r\n"
       "\t<Package Name=\"Tool\" Directory=\"pkg100000\" CatalogName=\"Tool\" PolicyName=\"P\" "
       "PolicyGuid=\"{g}\" PolicyVersion=\"3\" PolicyType=\"t\" PackageObjectId=\"o\" "
       "InstallType=\"Mandatory\" PostponedVersion=\"2\" PostponePeriodStart=\"s\" "
       "PostponePeriodEnd=\"e\" Exclusive=\"yes\" Removable=\"No\" PolicyInstalled=\"True\" "
       "SecurityPatchName=\"MS-1\"/>\r\n"
       "</CachedPackages>\r\n"},
      {"nested and foreign elements go with their content",
       "<CachedPackages><Package Name=\"A\" Directory=\"pkg00001\">text<Package Name=\"in\"/>"
       "</Package><Group><Package Name=\"grouped\"/></Group>"
       "<Package Name=\"B\" Directory=\"pkg00003\"/></CachedPackages>",
       "<CachedPackages Version=\"1.0\">\r\n"
       "\t<Package Name=\"A\" Directory=\"pkg00001\"/>\r\n"
       "\t<Package Name=\"B\" Directory=\"pkg00003\"/>\r\n"
       "</CachedPackages>\r\n"},
      {"no entries", "<CachedPackages Version=\"1.0\"/>", "<CachedPackages Version=\"1.0\"/>\r\n"},
      {"escaped texts",
       "<CachedPackages><Package Name=\"a &amp; &lt;b&gt; &quot;c&quot;\" "
       "Directory=\"pkg00004\" CatalogName=\"\xC3\xA9t\xC3\xA9\"/></CachedPackages>",
       "<CachedPackages Version=\"1.0\">\r\n"
       "\t<Package Name=\"a &amp; &lt;b&gt; &quot;c&quot;\" Directory=\"pkg00004\" "
       "CatalogName=\"\xC3\xA9t\xC3\xA9\"/>\r\n"
       "</CachedPackages>\r\n"},
  };
  // Each case overwrites the same index file and out.xml, so no case depends on another's files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteLayerFile(kIndex, c.file));
    std::unique_ptr<lod_PkgXmlDocC> document = Read(kIndex);
    ASSERT_NE(document, nullptr);
    // The result is "1.0" even for the "2.0" case, because the root's attributes are ignored on
    // reading.
    EXPECT_EQ(ToSystem8(document->GetVersion()), "1.0");
    const FileNameC out = Path("C:\\idx\\out.xml");
    ASSERT_EQ(WriteXmlFile(&out, document.get()), 0u);
    // Entries are written one per line, tab-indented and ended by CR LF. A root without entries is
    // written self-closed.
    EXPECT_EQ(ReadLayerFile("C:\\idx\\out.xml"), FileText(c.written));
  }
}

TEST_F(PkgIndexTest, FlagsReadWithTheSharedBooleanRule) {
  struct Case {
    const char* value;
    bool expected;
  } cases[] = {{"True", true}, {"true", true},   {"TRUE", true},   {"Yes", true},
               {"yes", true},  {"False", false}, {"No", false},    {"1", false},
               {"", false},    {" True", false}, {"Truth", false}, {"Y", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Each value is set through SetAttribute under each boolean field's table name, so all three
    // share the same rule: "True" or "Yes" in any letter case read true, while "1", " True" with a
    // leading blank, "Truth" and "Y" read false.
    for (PkgEntryFieldT field : {kPkgExclusive, kPkgRemovable, kPkgPolicyInstalled}) {
      lod_XmlPkgC entry;
      EXPECT_EQ(entry.SetAttribute(FromSystem8(kPkgEntryAttributes[field]), FromSystem8(c.value)),
                0u);
      EXPECT_EQ(entry.GetFlag(field), c.expected);
    }
  }
  // A fresh entry has every field empty, and an empty value reads false.
  lod_XmlPkgC missing;
  EXPECT_FALSE(missing.GetFlag(kPkgRemovable));
}

TEST_F(PkgIndexTest, TheDocumentTakesOnlyPackageEntries) {
  lod_PkgXmlDocC document;
  // AddChild and InsertChild both refuse null with the same error code.
  EXPECT_EQ(document.AddChild(nullptr), kPkgIndexBadChild);
  EXPECT_EQ(document.InsertChild(0, nullptr), kPkgIndexBadChild);
  lod_PackageTypeHandlerC handler;
  StringArrayC none;
  XmlNodeI* other = nullptr;
  // The handler makes a node only for "Package" with exactly that case. "Group" and "package" give
  // no node but still return 0, so the reader drops them without failing.
  EXPECT_EQ(handler.BuildElement(&document, FromSystem8("Group"), none, none, 0, &other), 0u);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(handler.BuildElement(&document, FromSystem8("package"), none, none, 0, &other), 0u);
  EXPECT_EQ(other, nullptr);

  // The document owns each entry it accepts and deletes it in its destructor, so these allocations
  // are not freed here.
  auto named = [](const char* name, const char* directory) {
    auto* entry = new lod_XmlPkgC;
    entry->Set(kPkgName, FromSystem8(name));
    entry->Set(kPkgDirectory, FromSystem8(directory));
    return entry;
  };
  // The order builds up as follows: b is appended giving [b]; a goes in at 0 giving [a,b]; 99 is
  // past the end, so d is appended giving [a,b,d]; c goes in before index 2 giving [a,b,c,d].
  EXPECT_EQ(document.AddChild(named("b", "pkg00002")), 0u);
  EXPECT_EQ(document.InsertChild(0, named("a", "pkg00001")), 0u);
  EXPECT_EQ(document.InsertChild(99, named("d", "pkg00004")), 0u);
  EXPECT_EQ(document.InsertChild(2, named("c", "pkg00003")), 0u);
  EXPECT_EQ(Entries(document), (std::vector<std::string>{"a|pkg00001||", "b|pkg00002||",
                                                         "c|pkg00003||", "d|pkg00004||"}));
  // Index 4 is past the end of four entries, so it is refused. Removing index 1 deletes b and
  // leaves [a,c,d].
  EXPECT_EQ(document.RemoveChild(4), kPkgIndexBadChild);
  EXPECT_EQ(document.RemoveChild(1), 0u);
  // Withholding index 0 moves a aside and leaves [c,d]. Index 7 is past the end and does nothing,
  // so exactly one entry is withheld.
  document.WithholdEntry(0);
  document.WithholdEntry(7);
  EXPECT_EQ(Entries(document), (std::vector<std::string>{"c|pkg00003||", "d|pkg00004||"}));
  ASSERT_EQ(document.WithheldCount(), 1u);
  EXPECT_EQ(ToSystem8(document.WithheldEntry(0)->Get(kPkgName)), "a");
  // GetChildCount and GetChild see only the remaining entries, so index 2 is past the end and
  // gives null.
  EXPECT_EQ(document.GetChildCount(), 2u);
  EXPECT_EQ(document.GetChild(2), nullptr);

  // Entries set aside are written after the others.
  const FileNameC out = Path("C:\\idx\\out.xml");
  // The withheld a is written after c and d, even though it came first before it was set aside.
  ASSERT_EQ(WriteXmlFile(&out, &document), 0u);
  EXPECT_EQ(ReadLayerFile("C:\\idx\\out.xml"),
            FileText("<CachedPackages Version=\"1.0\">\r\n"
                     "\t<Package Name=\"c\" Directory=\"pkg00003\"/>\r\n"
                     "\t<Package Name=\"d\" Directory=\"pkg00004\"/>\r\n"
                     "\t<Package Name=\"a\" Directory=\"pkg00001\"/>\r\n"
                     "</CachedPackages>\r\n"));
}

TEST_F(PkgIndexTest, DirectoryNamesAndNumbers) {
  struct Case {
    const char* text;
    bool entry_directory;    // pkg and digits
    bool rebuilt_directory;  // pkg and five or more digits
    std::int64_t number;
  } cases[] = {
      {"pkg00001", true, true, 1},
      {"pkg100000", true, true, 100000},
      {"pkg7", true, false, 7},
      {"pkg", false, false, 0},
      {"PKG00001", false, false, 1},
      {"pkg0000x", false, false, 0},
      {"pkg00003\\..\\..", false, false, 3},
      {".", false, false, 0},
      {"..\\..", false, false, 0},
      {"pkg-0001", false, false, 0},
      {"pkg 0001", false, false, 0},
      {"pkg99999999999999999999999", true, true, 999999999999999999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsPkgDirectoryName(c.text), c.entry_directory);
    // A minimum of five digits separates "pkg7", which is a valid entry directory, from names of
    // at least five digits.
    EXPECT_EQ(IsPkgDirectoryName(c.text, 5), c.rebuilt_directory);
    // The number is read from the digits after the first three characters, whatever those are.
    // "PKG00001" gives 1 even though it is no entry directory. "pkg00003\..\.." stops at the
    // backslash and gives 3. Twenty-five nines stop at eighteen nines, because one more digit
    // would pass the int64 range.
    EXPECT_EQ(PkgDirectoryNumber(c.text), c.number);
  }
  // Numbers are padded to five digits, so 7 gives "pkg00007"; a wider number keeps all its digits,
  // so 123456 gives "pkg123456".
  EXPECT_EQ(ToSystem8(PkgDirectoryName(7)), "pkg00007");
  EXPECT_EQ(ToSystem8(PkgDirectoryName(123456)), "pkg123456");
}

// The ninth-character rule: in "pkg00003 Office Tools\tOffice" the blank follows the eight
// characters "pkg00003", the name runs up to the tab, and "Office" becomes the catalog name.
// "pkg0001 seven" has its blank eighth and "pkg000001 nine" has it tenth, so both give nothing.
TEST_F(PkgIndexTest, LegacyLinesBecomeEntries) {
  struct Case {
    const char* what;
    std::string lines;
    std::vector<std::string> entries;
  } cases[] = {
      {"the example line", "pkg00003 Office Tools\tOffice\n", {"Office Tools|pkg00003|Office|"}},
      {"all three pieces, CR LF, a tab after the word",
       "pkg00004 Editor\thttp://s/e.osd\t20200101T000000\r\npkg00005\tPlain\n",
       {"Editor|pkg00004|http://s/e.osd|20200101T000000", "Plain|pkg00005||"}},
      {"empty pieces stay empty; pieces past the third are dropped",
       "pkg00009 \t\tdate\npkg00010 big\tcat\t\t\textra\n",
       {"|pkg00009||date", "big|pkg00010|cat|"}},
      {"number 0, a word that is no number, and no name are rejected",
       "pkg00000 zero\npkgx0003 bad\npkg-0003 negative\npkg00001 \n",
       {}},
      {"lines whose first blank is not the ninth character are skipped",
       "short line\n\nnoblanks\npkg0001 seven\npkg000001 nine\n   pkg00002 lead\n",
       {}},
      {"a long line is read whole",
       "pkg00006 " + std::string(600, 'n') + "\tc\npkg00007 next\n",
       {std::string(600, 'n') + "|pkg00006|c|", "next|pkg00007||"}},
      {"the last line needs no line end", "pkg00008 last", {"last|pkg00008||"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteLayerFile(kLegacy, c.lines));
    lod_PkgXmlDocC document;
    // Each case converts into a fresh document, so the vector holds only that case's lines. A file
    // whose lines are all rejected still returns true.
    EXPECT_TRUE(ConvertLegacyIndex(Path(kLegacy), &document));
    EXPECT_EQ(Entries(document), c.entries);
    // The caller deletes the file once the converted index is saved.
    EXPECT_EQ(ReadLayerFile(kLegacy), c.lines);
  }
}

TEST_F(PkgIndexTest, ALegacyFileInUseElsewhereConvertsNothing) {
  ASSERT_TRUE(WriteLayerFile(kLegacy, "pkg00003 Office\n"));
  // Even a reader that shares everything keeps the conversion out: it denies others all sharing.
  std::FILE* held = plat::crt::_wfopen(u"C:\\idx\\dir2pkg.txt", u"r");
  ASSERT_NE(held, nullptr);
  lod_PkgXmlDocC document;
  // The other open handle makes the denied-sharing open fail, so the call returns false and
  // nothing is appended.
  EXPECT_FALSE(ConvertLegacyIndex(Path(kLegacy), &document));
  EXPECT_EQ(document.EntryCount(), 0u);
  std::fclose(held);
  // A file that does not exist also gives false, and the document stays empty.
  EXPECT_FALSE(ConvertLegacyIndex(Path("C:\\idx\\missing.txt"), &document));
}

TEST_F(PkgIndexTest, DamagedTextsGiveTheirWholeEntries) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE CachedPackages>\r\n\r\n"
      "<CachedPackages Version=\"1.0\">\r\n";
  const std::string first =
      "\t<Package Name=\"One\" Directory=\"pkg00001\" CatalogName=\"http://s/1.osd\" "
      "InstallDate=\"20240102T030405\" PolicyGuid=\"{g}\" Removable=\"True\"/>\r\n";
  const std::string second = "\t<Package Name=\"Two\" Directory=\"pkg00002\"/>\r\n";
  // These are what the two whole tags give: attributes past the first four appear as name=value,
  // here PolicyGuid and Removable.
  const std::vector<std::string> both = {
      "One|pkg00001|http://s/1.osd|20240102T030405|PolicyGuid={g}|Removable=True",
      "Two|pkg00002||"};
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {"cut inside an element", head + first + second + "\t<Package Name=\"Thr", both},
      {"cut inside a value", head + first + second + "\t<Package Name=\"Three\" Dir=\"pk", both},
      {"an invalid character in one entry",
       head + first + "\t<Package Name=\"B\x01\" Directory=\"pkg00005\"/>\r\n" + second +
           "</CachedPackages>\r\n",
       both},
      {"bytes that are no UTF-8",
       head + "\t<Package Name=\"\xFF\xFE\" Directory=\"pkg00005\"/>\r\n" + first + second, both},
      {"a stray '<' inside an entry",
       head + first + "\t<Package Name=\"x<y\" Directory=\"pkg00005\"/>\r\n" + second, both},
      {"an entry with content, comments and a declaration's encoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE CachedPackages [ <!-- > --> ]>\n"
       "<CachedPackages><!-- <Package Name=\"comment\" Directory=\"pkg00009\"/> -->"
       "<Package Name=\"\xE9t\xE9\" Directory=\"pkg00003\"><x/></Package>\x01",
       {"\xE9t\xE9|pkg00003||"}},
      {"a damaged declaration leaves the entries as UTF-8",
       "<?xml version=\"1.0\" encoding=\"bogus\x01\"?><CachedPackages>" + second,
       {"Two|pkg00002||"}},
      {"nothing whole", "<CachedPackages><Package", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lod_PkgXmlDocC document;
    // Salvage reports no failure. Each case keeps only whole Package start tags after the root's.
    // The cut-off final tag, and tags the reader refuses (a 0x01 character, a stray '<' in a
    // value, bytes that are not UTF-8), are dropped while their neighbours survive. A tag inside a
    // comment is not taken, and an entry's content is ignored.
    SalvageIndexEntriesFromText(c.text, &document);
    std::vector<std::string> entries = Entries(document);
    // The expected texts are in the system code page (1252), as Entries shows them.
    EXPECT_EQ(entries, c.entries);
  }
}

// A separate suite name reusing the fixture's setup and Read, so the test that needs an external
// program can be filtered on its own.
class PkgIndexOracleTest : public PkgIndexTest {};

// xmllint, which is not our reader, reads what the writer makes of an index with awkward texts.
TEST_F(PkgIndexOracleTest, XmllintReadsTheWrittenIndex) {
  // A missing xmllint makes the test fail rather than skip.
  if (!plat::testing::HaveProgram("xmllint")) FAIL() << "xmllint is not installed";
  lod_PkgXmlDocC document;
  const char* names[] = {"a & b", "<tag>", "\"quoted\" 'single'", "caf\xE9", "tab\there"};
  // Entry i gets names[i] as its Name, directory pkg0000 followed by i+1, and the next name,
  // wrapping round, as its catalog, so the fifth entry's catalog is "a & b".
  for (int i = 0; i < 5; ++i) {
    auto* entry = new lod_XmlPkgC;
    entry->Set(kPkgName, FromSystem8(names[i]));
    entry->Set(kPkgDirectory, PkgDirectoryName(i + 1));
    entry->Set(kPkgCatalogName, FromSystem8(names[(i + 1) % 5]));
    ASSERT_EQ(document.AddChild(entry), 0u);
  }
  const FileNameC out = Path(kIndex);
  ASSERT_EQ(WriteXmlFile(&out, &document), 0u);
  // xmllint runs on the host, so it needs the host path of the layer file.
  const std::string linux_path = files_testing::LinuxPathOf(kIndex);
  auto checked = plat::testing::RunProgram({"xmllint", "--noout", linux_path});
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(checked->exit_code, 0) << checked->err;
  // The XPath counts Package children of a root whose Version is "1.0". A result of 5 means every
  // entry was written and the root attribute is present.
  auto count = plat::testing::RunProgram(
      {"xmllint", "--xpath", "count(/CachedPackages[@Version='1.0']/Package)", linux_path});
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(pkgcache_testing::Trimmed(count->out), "5");
  // Package[4] is 1-based, so it is names[3], which was given in the system code page. Expecting
  // UTF-8 bytes back from xmllint shows that the writer converted it.
  auto name = plat::testing::RunProgram(
      {"xmllint", "--xpath", "string(/CachedPackages/Package[4]/@Name)", linux_path});
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(pkgcache_testing::Trimmed(name->out), "caf\xC3\xA9");
  // And our reader gives back what was written.
  std::unique_ptr<lod_PkgXmlDocC> again = Read(kIndex);
  ASSERT_NE(again, nullptr);
  // Reading back through the handler must give the same flattened entries that were written.
  EXPECT_EQ(Entries(*again), Entries(document));
}

}  // namespace
