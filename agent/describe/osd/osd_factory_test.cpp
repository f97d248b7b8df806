/*
 * Exercises osd_DocumentFactoryC on description files: each test loads text or a path through the
 * fixture's factory_, then checks the document it gives, the last error code and text, the parse
 * report and the raw text kept from the file. A path that is no regular file must give error 2
 * with its message. A load, release or clear must leave error 0, and a parse without a root or a
 * file held open for writing must give null with error 0. Other tests check that the parser tables
 * are built once and each load sweeps the tracked allocations, that validity errors stay out of
 * the parse report, and that the raw text is read in text mode within the size taken before the
 * read.
 */
#include "agent/describe/osd/osd_factory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/describe/osd/testing/osd_test_util.h"
#include "agent/describe/parser/element_tree.h"
#include "agent/describe/parser/parse_error.h"
#include "agent/describe/parser/parser.h"
#include "agent/describe/parser/parser_registry.h"
#include "agent/describe/parser/parser_tables.h"
#include "agent/ui/quiet_manager.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/testing/run_program.h"

namespace {

using osd_testing::Dump;
using osd_testing::OsdTest;

class OsdFactoryTest : public OsdTest {
 protected:
  // The factory's last error text, with "<null>" standing in for a null pointer so a failed
  // expectation still prints something readable.
  std::string LastErrorText() {
    const char* text = nullptr;
    factory_.GetLastError(&text);
    return text != nullptr ? text : "<null>";
  }
};

class OsdRawTextOracleTest : public OsdFactoryTest {};

// Every line ends in CR LF, so a text-mode read, which yields LF, differs from the bytes on disk;
// the round trip below depends on that difference.
const char kCrLfDescription[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<!-- a description written on Windows -->\r\n"
    "<SOFTPKG NAME=\"hello\" VERSION=\"1,0,0,0\">\r\n"
    "  <TITLE>Hello</TITLE>\r\n"
    "  <IMPLEMENTATION>\r\n"
    "    <CODEBASE HREF=\"hello.cab\"/>\r\n"
    "  </IMPLEMENTATION>\r\n"
    "</SOFTPKG>\r\n";

TEST_F(OsdRawTextOracleTest, ARawTextSavedIsTheFileItWasLoadedFrom) {
  // Both texts have more than one chunk of the raw-text read.
  std::string large = kCrLfDescription;
  // About 3000 bytes of comment go in before the close tag, so ReadRawText's loop reads many
  // 512-byte pieces before it reaches the end.
  large.insert(large.find("</SOFTPKG>"), "<!--" + std::string(3000, 'x') + "\r\n-->\r\n");
  for (const std::string& bytes : {std::string(kCrLfDescription), large}) {
    const std::string path = Write("crlf.osd", bytes);
    auto document = LoadPath(path);
    ASSERT_NE(document, nullptr);
    const char* raw = static_cast<osd_DocumentC*>(document.get())->GetRawText();
    ASSERT_NE(raw, nullptr);
    std::string lf = bytes;
    // Drops the CR of each CR LF pair, giving the text that a text-mode read yields.
    for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    EXPECT_EQ(raw, lf);  // read in text mode
    // SaveRawText returning 0 is success here; cmp exiting 0 then holds the saved file to the
    // original's bytes, CR LF included, although the raw text holds only LF.
    ASSERT_EQ(document->SaveRawText("C:\\osd\\saved.osd"), 0);
    const auto result =
        plat::testing::RunProgram({"cmp", LinuxPath("crlf.osd"), LinuxPath("saved.osd")});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 0) << result->out << result->err;
  }
}

TEST_F(OsdFactoryTest, SavingIntoAFolderThatDoesNotExistWritesNothing) {
  auto document = Load(kCrLfDescription);
  ASSERT_NE(document, nullptr);
  // Code 1 is expected when the target folder is missing, and the folder must not be created for
  // the write.
  EXPECT_EQ(document->SaveRawText("C:\\osd\\missing\\saved.osd"), 1);
  EXPECT_FALSE(plat::testing::LayerPathExists("C:\\osd\\missing"));
  EXPECT_EQ(document->SaveRawText("C:\\osd"), 2);  // a folder is no file to write
  EXPECT_EQ(document->SaveRawText(nullptr), 2);
  // A replaced file ends where the text ends.
  Write("old.osd", std::string(5000, 'o'));
  // The old file has 5000 bytes, more than the text, so an equal read shows the old tail was cut
  // off.
  EXPECT_EQ(document->SaveRawText("C:\\osd\\old.osd"), 0);
  std::string expected = kCrLfDescription;
  EXPECT_EQ(plat::testing::ReadLayerFile("C:\\osd\\old.osd"), expected);
}

// A folder and a missing file both fail GetRegularFileSize, and each is tried with and without a
// manager, so the message is checked through both paths of MissingFileText: the string manager's
// and the catalogue's.
TEST_F(OsdFactoryTest, APathThatIsNoRegularFileGivesErrorTwoWithItsMessage) {
  env_test::ContextScope scope;
  ngq_InteractionManagerC quiet(nullptr);
  struct CaseT {
    const char* path;
    ngi_InteractionManagerI* manager;
  } const cases[] = {
      {"C:\\osd", nullptr},
      {"C:\\osd", &quiet},
      {"C:\\osd\\none.osd", nullptr},
      {"C:\\osd\\none.osd", &quiet},
  };
  for (const CaseT& c : cases) {
    auto document = LoadPath(c.path, c.manager);
    EXPECT_EQ(document, nullptr) << c.path;
    const char* text = nullptr;
    EXPECT_EQ(factory_.GetLastError(&text), 2) << c.path;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "The file \"" + std::string(c.path) + "\" does not exist");
  }
  // A null path takes the missing-file branch; MissingFileText formats it as the empty string,
  // hence the empty quotes in the text.
  EXPECT_EQ(factory_.LoadDocument(nullptr, nullptr), nullptr);
  EXPECT_EQ(factory_.GetLastError(nullptr), 2);
  EXPECT_EQ(LastErrorText(), "The file \"\" does not exist");
}

TEST_F(OsdFactoryTest, ASuccessReleaseOrClearLeavesNoError) {
  const char* const kWhat[] = {"a load", "a release of null", "a clear", "a load without a root",
                               "an empty file"};
  // Each round first sets error 2 through a missing file, then checks that one of five steps
  // resets it; a load starts with ClearError, so even one that gives no document resets it.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(LoadPath("C:\\osd\\none.osd"), nullptr);
    ASSERT_EQ(factory_.GetLastError(nullptr), 2);
    switch (i) {
      case 0:
        EXPECT_NE(Load("<SOFTPKG/>"), nullptr);
        break;
      case 1:
        factory_.ReleaseDocument(nullptr);
        break;
      case 2:
        factory_.ClearError();
        break;
      case 3:
        // A declaration alone parses with no root element: null comes back, yet the error stays 0.
        EXPECT_EQ(Load("<?xml version='1.0'?>"), nullptr);
        break;
      case 4:
        EXPECT_EQ(Load(""), nullptr);
        break;
    }
    EXPECT_EQ(factory_.GetLastError(nullptr), 0) << kWhat[i];
    EXPECT_EQ(LastErrorText(), "") << kWhat[i];
  }
}

TEST_F(OsdFactoryTest, ACopyKeepsTheErrorOfItsOwn) {
  EXPECT_EQ(LoadPath("C:\\osd\\none.osd"), nullptr);
  // The copy constructor copies the error text into a buffer of its own, so clearing the original
  // leaves the copy's text and code intact.
  osd_DocumentFactoryC copy(factory_);
  factory_.ClearError();
  const char* text = nullptr;
  EXPECT_EQ(copy.GetLastError(&text), 2);
  EXPECT_STREQ(text, "The file \"C:\\osd\\none.osd\" does not exist");
  EXPECT_EQ(copy.GetTypeId(), nullptr);
}

TEST_F(OsdFactoryTest, FactoriesBuildTheParserTablesOnceAndSweepEveryLoad) {
  // The fixture's factory_ already exists, so the tables are built and tracking is on before this
  // test makes any further factory.
  EXPECT_TRUE(osd_DocumentFactoryC::ParserTablesBuilt());
  EXPECT_TRUE(descparser::IsAllocationTracking());
  descparser::ElementDecl* xml = descparser::XmlDeclDeclaration();
  osd_DocumentFactoryC second;
  osd_DocumentFactoryC third(second);
  // Neither the default nor the copy constructor rebuilt the tables: the declaration keeps its
  // address.
  EXPECT_EQ(descparser::XmlDeclDeclaration(), xml);
  const std::string path = Write("a.osd", "<?xml version='1.0'?><SOFTPKG NAME='&amp;'/>");
  for (osd_DocumentFactoryC* factory : {&factory_, &second, &third}) {
    osd_DocumentI* document = factory->LoadDocument(path.c_str(), nullptr);
    ASSERT_NE(document, nullptr);
    // The tables outlive the sweeps: the predefined entity and the declaration still serve.
    EXPECT_EQ(descparser::TrackedAllocationCount(), 0u);
    EXPECT_EQ(descparser::GetLastParseError(), nullptr);
    const char* name = nullptr;
    EXPECT_TRUE(document->GetName(&name));
    // The returned document still reads its name after the sweep freed the parser's tree, and
    // '&amp;' arrives decoded as '&'.
    EXPECT_STREQ(name, "&");
    factory->ReleaseDocument(document);
  }
  EXPECT_EQ(descparser::XmlDeclDeclaration(), xml);
}

TEST_F(OsdFactoryTest, AnEntityThatNestsItsTextThousandsDeepIsGatheredInLinearWork) {
  // Each expansion of s opens an ABSTRACT that is never closed, so the elements nest as deep as
  // the expansion limit lets them, every level with text of its own; the document's abstract is
  // the text of the whole nest.
  const std::string description =
      "<!DOCTYPE SOFTPKG [<!ENTITY s \"&s;&s;<ABSTRACT>nested text \">]>"
      "<SOFTPKG NAME='p'>&s;</SOFTPKG>";
  // GatheredTextBytes is a running total, so the difference counts only this load.
  const std::size_t before = descparser::GatheredTextBytes();
  auto document = Load(description);
  const std::size_t gathered = descparser::GatheredTextBytes() - before;
  ASSERT_NE(document, nullptr);
  const char* abstract = nullptr;
  ASSERT_TRUE(document->GetAbstract(&abstract));
  EXPECT_EQ(std::string(abstract).substr(0, 25), "nested text  nested text ");
  // More than a quarter of the expansion limit in abstract text shows that the nest went deep
  // rather than a few levels.
  EXPECT_GT(std::strlen(abstract), descparser::kMaxExpansionBytes / 4);
  // The bound is linear in the input plus the expansion limit; gathering each level's text again
  // at every enclosing level would grow with depth times length and exceed it.
  EXPECT_LE(gathered, 2 * (description.size() + descparser::kMaxExpansionBytes));
}

TEST_F(OsdFactoryTest, AnyRootElementGivesADocument) {
  auto document = Load(
      "<Package Name='p' SelfPatch=''><Implementation><OS VALUE='w'/>"
      "</Implementation></Package>");
  ASSERT_NE(document, nullptr);
  // The root named Package, in mixed case, is dumped as SOFTPKG, and an empty SelfPatch attribute
  // counts as set, giving selfpatch=1.
  EXPECT_EQ(Dump(document.get()),
            "SOFTPKG name=\"p\" version=- type=- format=- href=- abstract=- title=- license=- "
            "splash=- selfupdate=0 selfpatch=1\n"
            "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- "
            "digest=- hasdependency=0\n"
            "    OS value=\"w\"\n");
}

TEST_F(OsdFactoryTest, ADescriptionWithAnInternalSubsetIsValidatedAndLoaded) {
  const char kValid[] =
      "<?xml version='1.0'?>\n"
      "<!DOCTYPE SOFTPKG [\n"
      "  <!ENTITY base 'http://packages.example.test/hello'>\n"
      "  <!ELEMENT SOFTPKG (TITLE, IMPLEMENTATION+)>\n"
      "  <!ATTLIST SOFTPKG NAME CDATA #REQUIRED VERSION CDATA #IMPLIED>\n"
      "  <!ELEMENT TITLE (#PCDATA)>\n"
      "  <!ELEMENT IMPLEMENTATION (OS*, CODEBASE)>\n"
      "  <!ATTLIST IMPLEMENTATION ID ID #REQUIRED REF IDREF #IMPLIED>\n"
      "  <!ELEMENT OS EMPTY>\n"
      "  <!ATTLIST OS VALUE (winnt|win95) 'winnt'>\n"
      "  <!ELEMENT CODEBASE EMPTY>\n"
      "  <!ATTLIST CODEBASE HREF CDATA #REQUIRED SIZE CDATA #IMPLIED>\n"
      "]>\n"
      "<SOFTPKG NAME='hello' VERSION='1,0'>\n"
      "  <TITLE>Hello &amp; goodbye</TITLE>\n"
      "  <IMPLEMENTATION ID='I1' REF='I2'><OS VALUE='winnt'/><OS VALUE='win95'/>"
      "<CODEBASE HREF='&base;/nt.cab' SIZE='10'/></IMPLEMENTATION>\n"
      "  <IMPLEMENTATION ID='I2'><CODEBASE HREF='&base;/any.cab'/></IMPLEMENTATION>\n"
      "</SOFTPKG>\n";
  const char kExpected[] =
      "SOFTPKG name=\"hello\" version=\"1,0\" type=- format=- href=- abstract=- "
      "title=\"Hello & goodbye\" license=- splash=- selfupdate=0 selfpatch=0\n"
      "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- "
      "digest=- hasdependency=0\n"
      // Values of an enumerated type are read in upper case.
      "    OS value=\"WINNT\"\n"
      "    OS value=\"WIN95\"\n"
      "    CODEBASE filename=- href=\"http://packages.example.test/hello/nt.cab\" size=10\n"
      "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- "
      "digest=- hasdependency=0\n"
      "    CODEBASE filename=- href=\"http://packages.example.test/hello/any.cab\" size=-\n";
  // The internal subset declares the base entity, which the dump shows expanded into both HREF
  // values.
  auto document = Load(kValid);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Dump(document.get()), kExpected);
  // Content the declarations do not allow is reported by the parser and loaded all the same.
  std::string invalid = kValid;
  // Nineteen is the length of the OS tag being replaced; a TITLE inside IMPLEMENTATION breaks the
  // content model (OS*, CODEBASE) but not well-formedness, and the dump must still equal
  // kExpected.
  invalid.replace(invalid.find("<OS VALUE='win95'/>"), 19, "<OS VALUE='win95'/><TITLE>x</TITLE>");
  document = Load(invalid);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Dump(document.get()), kExpected);
}

TEST_F(OsdFactoryTest, TheParseReportNamesTheLastErrorThatIsNotAValidityError) {
  const struct {
    const char* what;
    const char* text;
    bool root;
    const char* report;
  } cases[] = {
      {"well-formed", kCrLfDescription, true, ""},
      {"a close tag that is not the open element's",
       "<SOFTPKG NAME='p'>\n  <TITLE>t</TITEL>\n</SOFTPKG>\n", true,
       "Error: Parsing(2,18)\nContext:  - <>\nClose tag mismatch: TITEL instead of TITLE"},
      // Of two errors the later one is reported, as the parser keeps it.
      {"two mismatches", "<SOFTPKG NAME='p'>\n<A></B>\n<C></D></SOFTPKG>", true,
       "Error: Parsing(3,7)\nContext:  - <>\nClose tag mismatch: D instead of C"},
      {"no element at all", "<?xml version='1.0'?>\n<!-- -->\n&", false,
       "Error: Parsing(3,1)\nContext:  - <>\nBad token in element content: -1"},
      // Well-formed, but the declarations do not allow the content: read as written.
      {"content the declarations do not allow",
       "<!DOCTYPE SOFTPKG [<!ELEMENT SOFTPKG (TITLE)>]>\n<SOFTPKG NAME='p'><OS/></SOFTPKG>", true,
       ""},
      // A validity error after a syntax error leaves the syntax error reported.
      {"a syntax error before a validity error",
       "<!DOCTYPE SOFTPKG [<!ELEMENT SOFTPKG (TITLE)>]>\n<SOFTPKG NAME='p'><OS>"
       "</SO></SOFTPKG>",
       true, "Error: Parsing(2,27)\nContext:  - <>\nClose tag mismatch: SO instead of OS"},
  };
  // Every case expects error 0 whether a document comes back or not: trouble in the text shows
  // only in the parse report.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto document = Load(c.text);
    EXPECT_EQ(document != nullptr, c.root);
    EXPECT_STREQ(factory_.GetParseReport(), c.report);
    EXPECT_EQ(factory_.GetLastError(nullptr), 0);
  }
  // The next load has a report of its own.
  ASSERT_NE(Load(kCrLfDescription), nullptr);
  EXPECT_STREQ(factory_.GetParseReport(), "");
}

TEST_F(OsdFactoryTest, AFileOpenForWritingElsewhereIsNotLoaded) {
  const std::string path = Write("busy.osd", "<SOFTPKG NAME='busy'/>");
  // This writer shares the file with everyone (_SH_DENYNO), while OpenDescription asks _SH_DENYWR,
  // which cannot be granted while a writer holds the file.
  std::FILE* writer = plat::crt::_wfsopen(u"C:\\osd\\busy.osd", u"a", plat::crt::_SH_DENYNO);
  ASSERT_NE(writer, nullptr);
  // GetRegularFileSize passes and only the open fails, so null comes back with error 0 rather than
  // 2.
  EXPECT_EQ(LoadPath(path), nullptr);
  EXPECT_EQ(factory_.GetLastError(nullptr), 0);
  std::fclose(writer);
  // Once the writer is closed, the same path loads.
  EXPECT_NE(LoadPath(path), nullptr);
}

TEST_F(OsdFactoryTest, TheRawTextNeverOutgrowsTheSizeTakenBeforeTheRead) {
  // A file of the proc file system reports the size 0 and reads as more.
  auto document = Load("<SOFTPKG/>");
  ASSERT_NE(document, nullptr);
  // The size taken is 0, so the capacity is 0 + 5 and the loop stops once used reaches 4, leaving
  // the last byte for the NUL.
  factory_.ReadRawText(document.get(), "Z:\\proc\\self\\status");
  const char* raw = static_cast<osd_DocumentC*>(document.get())->GetRawText();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(std::strlen(raw), 4u);  // the size and four bytes of room, less the NUL
  EXPECT_EQ(std::string(raw), "Name");
  // A path that is not a regular file leaves the text as it was.
  factory_.ReadRawText(document.get(), "C:\\osd");
  // ReadRawText returns before SetRawText, so the document still holds the very same pointer.
  EXPECT_EQ(static_cast<osd_DocumentC*>(document.get())->GetRawText(), raw);
  // A null document makes ReadRawText return at once; finishing without a crash is the check.
  factory_.ReadRawText(nullptr, "C:\\osd\\case1.osd");
}

}  // namespace
