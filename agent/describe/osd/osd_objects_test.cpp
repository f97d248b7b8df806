/*
 * Checks the typed object tree built from package-description XML. A table of descriptions is
 * loaded through the fixture and each result's dump is compared whole, covering prefixed and plain
 * element forms, letter case, defaults, integer reading and where children are kept. Further tests
 * check that every class has a distinct type identity, that iterators and the owning collection
 * osd_BaseC behave at their bounds, that the document keeps its own copies of texts, and that
 * nesting beyond kOsdMaxDepth is cut rather than followed. A counting child, CountedC, lets the
 * collection tests tally each deletion.
 */
#include "agent/describe/osd/osd_objects.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "agent/describe/osd/testing/osd_test_util.h"
#include "agent/describe/parser/parser_registry.h"

namespace {

using osd_testing::Dump;
using osd_testing::OsdTest;

// Gives the description tests the fixture's Load, whose result is checked against null before use;
// the collection tests below build objects by hand and need no fixture.
class OsdObjectsTest : public OsdTest {};

// One row of the vocabulary table: a label, a description to load and the exact dump it must
// produce.
struct VocabularyCaseT {
  // Streamed after each failed expectation so the failing row can be told apart, since all rows
  // run inside one test.
  const char* what;
  // Parsed by Load. Element and attribute names vary in case and prefix across rows, one row using
  // a double-colon prefix, so that each row covers one reading rule.
  const char* description;
  // Expected dump, compared as one string: one line per object, two spaces of indent per level,
  // '-' for a value not given. For instance SIZE='12abc' must read 12, ' +7' 7, 'x' 0, '-5' absent
  // and '99999999999' 2147483647.
  const char* dump;
};

// Every element and attribute the objects read, in both extension forms and in any letter case,
// with the defaults, the edge cases of each kind and children in document order.
const VocabularyCaseT kVocabulary[] = {
    {"the prefixed forms, every attribute and child",
     "<?xml version='1.0'?>\n"
     "<SoftPkg Name='hello' Version='1,0,2,0' Type='Application' FORMAT='osd' href='http://h/p'\n"
     "         SelfPatch='no'>\n"
     "  <Abstract>Says <b>hello</b> twice</Abstract>\n"
     "  <TITLE>Hello</TITLE>\n"
     "  <License HREF='http://h/license.txt'/>\n"
     "  <Veldrane:Splash href='splash.bmp'/>\n"
     "  <Veldrane:Property name='Vendor'>Veldrane Corp</Veldrane:Property>\n"
     "  <Implementation>\n"
     "    <DiskSize Value='1024'/><MemSize value='64'/>\n"
     "    <ImplType value='msi'/><VM value='none'/>\n"
     "    <Banner HREF='b.bmp'/><BannerHyperlink href='http://h/b'/>\n"
     "    <Veldrane:Digest algorithm='MD5' value='0123456789abcdef0123456789abcdef'/>\n"
     "    <OS value='winnt'><OSVersion value='5,1,0,0'/>"
     "<EnvSymbol name='e' value='1' mode='set'/></OS>\n"
     "    <Processor value='x86'/><Language value='en'/><Locale value='en-US'/>"
     "<Architecture value='intel'/>\n"
     "    <CodeBase filename='hello.cab' href='http://h/hello.cab' size='2048'/>\n"
     "    <Veldrane:Symbol name='s' value='v' mode='append'/>\n"
     "    <Veldrane:Callout clsid='{1}' class='Cls' type='Post' mandatory='True'>"
     "<codebase href='c1.cab'/><codebase filename='c2'/></Veldrane:Callout>\n"
     "    <Veldrane:Prereq type='software' name='rt' version='2,0' match='atleast' "
     "productcode='{P}'/>\n"
     "    <Veldrane:Prereq type='Hardware' class='Win32_Processor' property='Speed'>"
     "<Veldrane:HardwareValue value='1000' match='greater'/></Veldrane:Prereq>\n"
     "    <Dependency action='Install' type='Uses' pkgname='runtime'>"
     "<SoftPkg name='runtime' version='2'/><codebase href='rt.osd'/></Dependency>\n"
     "  </Implementation>\n"
     "  <Veldrane:UserDomain default='corp' inherit='true' userselect='FALSE'/>\n"
     "  <Veldrane:Symbol name='top' value='1'/>\n"
     "  <Dependency pkgname='other'><OS value='win95'/></Dependency>\n"
     "</SoftPkg>\n",
     "SOFTPKG name=\"hello\" version=\"1,0,2,0\" type=\"Application\" format=\"osd\" "
     "href=\"http://h/p\" abstract=\"Says hello twice\" title=\"Hello\" "
     "license=\"http://h/license.txt\" splash=\"splash.bmp\" selfupdate=0 selfpatch=1\n"
     "  PROPERTY name=\"Vendor\" value=\"Veldrane Corp\"\n"
     "  IMPLEMENTATION disksize=1024 memsize=64 impltype=\"msi\" vm=\"none\" banner=\"b.bmp\" "
     "bannerhyperlink=\"http://h/b\" digest=\"0123456789abcdef0123456789abcdef\" "
     "hasdependency=1\n"
     "    OS value=\"winnt\"\n"
     "      OSVERSION value=\"5,1,0,0\"\n"
     "      SYMBOL name=\"e\" value=\"1\" mode=\"set\"\n"
     "    PROCESSOR value=\"x86\"\n"
     "    LANGUAGE value=\"en\"\n"
     "    LOCALE value=\"en-US\"\n"
     "    ARCHITECTURE value=\"intel\"\n"
     "    CODEBASE filename=\"hello.cab\" href=\"http://h/hello.cab\" size=2048\n"
     "    SYMBOL name=\"s\" value=\"v\" mode=\"append\"\n"
     "    CALLOUT action=\"Install\" type=\"Post\" pkgname=- platform=0 clsid=\"{1}\" "
     "class=\"Cls\" mandatory=true hrefs=[\"c1.cab\" -] attributes=[\"CLASS\"=\"Cls\" "
     "\"CLSID\"=\"{1}\" \"MANDATORY\"=\"True\" \"TYPE\"=\"Post\"]\n"
     "      CODEBASE filename=- href=\"c1.cab\" size=-\n"
     "      CODEBASE filename=\"c2\" href=- size=-\n"
     "    PREREQ type=\"software\" software(\"rt\" \"2,0\" \"atleast\" \"{P}\")\n"
     "    PREREQ type=\"Hardware\" hardware(\"Win32_Processor\" \"Speed\")\n"
     "      HARDWAREVALUE value=\"1000\" match=\"greater\"\n"
     "    DEPENDENCY action=\"Install\" type=\"Uses\" pkgname=\"runtime\" platform=0\n"
     "      SOFTPKG name=\"runtime\" version=\"2\" type=- format=- href=- abstract=- title=- "
     "license=- splash=- selfupdate=0 selfpatch=0\n"
     "      CODEBASE filename=- href=\"rt.osd\" size=-\n"
     "  USERDOMAIN default=\"corp\" inherit=true userselect=false\n"
     "  SYMBOL name=\"top\" value=\"1\" mode=-\n"
     "  DEPENDENCY action=\"Assert\" type=- pkgname=\"other\" platform=1\n"
     "    OS value=\"win95\"\n"},
    {"the older forms",
     "<softpkg name='x'>\n"
     "  <korrimat::splash HREF='s.bmp'/>\n"
     "  <KORRIMAT::PROPERTY NAME='p'>v</KORRIMAT::PROPERTY>\n"
     "  <KORRIMAT::USERDOMAIN DEFAULT='d'/>\n"
     "  <KORRIMAT::SYMBOL NAME='a'/>\n"
     "  <IMPLEMENTATION>\n"
     "    <KORRIMAT::DIGEST ALGORITHM='md5' VALUE='abc'/>\n"
     "    <Korrimat::Symbol name='b'/>\n"
     "    <KORRIMAT::CALLOUT CLASS='c'/>\n"
     "    <KORRIMAT::PREREQ TYPE='Hardware'><KORRIMAT::HARDWAREVALUE VALUE='1'/>"
     "</KORRIMAT::PREREQ>\n"
     "  </IMPLEMENTATION>\n"
     "</softpkg>\n",
     "SOFTPKG name=\"x\" version=- type=- format=- href=- abstract=- title=- license=- "
     "splash=\"s.bmp\" selfupdate=0 selfpatch=0\n"
     "  PROPERTY name=\"p\" value=\"v\"\n"
     "  USERDOMAIN default=\"d\" inherit=- userselect=-\n"
     "  SYMBOL name=\"a\" value=- mode=-\n"
     "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- "
     "digest=\"abc\" hasdependency=0\n"
     "    SYMBOL name=\"b\" value=- mode=-\n"
     "    CALLOUT action=\"Install\" type=- pkgname=- platform=0 clsid=- class=\"c\" mandatory=- "
     "hrefs=[] attributes=[\"CLASS\"=\"c\"]\n"
     "    PREREQ type=\"Hardware\" hardware(- -)\n"
     "      HARDWAREVALUE value=\"1\" match=-\n"},
    {"plain forms: CALLOUT, SYMBOL, USERDOMAIN and DIGEST accepted, PROPERTY and PREREQ not",
     "<SOFTPKG>\n"
     "  <PROPERTY NAME='p'>v</PROPERTY>\n"
     "  <USERDOMAIN INHERIT='yes' USERSELECT='true'/>\n"
     "  <SYMBOL NAME='a'/>\n"
     "  <IMPLEMENTATION>\n"
     "    <PREREQ TYPE='Software' NAME='n'/>\n"
     "    <CALLOUT/>\n"
     "    <DIGEST ALGORITHM='MD5' VALUE='d1'/>\n"
     "    <HARDWAREVALUE VALUE='1'/>\n"
     "  </IMPLEMENTATION>\n"
     "</SOFTPKG>\n",
     "SOFTPKG name=- version=- type=- format=- href=- abstract=- title=- license=- splash=- "
     "selfupdate=0 selfpatch=0\n"
     "  USERDOMAIN default=- inherit=false userselect=true\n"
     "  SYMBOL name=\"a\" value=- mode=-\n"
     "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- "
     "digest=\"d1\" hasdependency=0\n"
     "    CALLOUT action=\"Install\" type=- pkgname=- platform=0 clsid=- class=- mandatory=- "
     "hrefs=[] attributes=[]\n"},
    {"defaults: a dependency asserts, a callout installs and has no package name",
     "<SOFTPKG><IMPLEMENTATION>\n"
     "  <DEPENDENCY TYPE='t'/>\n"
     "  <CALLOUT ACTION='Remove' PKGNAME='p' MANDATORY='yes' Zeta='z' _x='u' alpha='a'/>\n"
     "</IMPLEMENTATION></SOFTPKG>\n",
     "SOFTPKG name=- version=- type=- format=- href=- abstract=- title=- license=- splash=- "
     "selfupdate=0 selfpatch=0\n"
     "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- digest=- "
     "hasdependency=1\n"
     "    DEPENDENCY action=\"Assert\" type=\"t\" pkgname=- platform=0\n"
     "    CALLOUT action=\"Install\" type=- pkgname=- platform=0 clsid=- class=- mandatory=false "
     "hrefs=[] attributes=[\"ACTION\"=\"Remove\" \"ALPHA\"=\"a\" \"MANDATORY\"=\"yes\" "
     "\"PKGNAME\"=\"p\" \"ZETA\"=\"z\" \"_X\"=\"u\"]\n"},
    {"digests: MD5 in any case is used, another algorithm or none is ignored",
     "<SOFTPKG>\n"
     "  <IMPLEMENTATION><DIGEST ALGORITHM='md5' VALUE='lower'/></IMPLEMENTATION>\n"
     "  <IMPLEMENTATION><DIGEST ALGORITHM='SHA1' VALUE='sha'/><DIGEST VALUE='none'/>"
     "</IMPLEMENTATION>\n"
     "  <IMPLEMENTATION><DIGEST ALGORITHM='MD5' VALUE='first'/>"
     "<DIGEST ALGORITHM='SHA1' VALUE='sha'/></IMPLEMENTATION>\n"
     "</SOFTPKG>\n",
     "SOFTPKG name=- version=- type=- format=- href=- abstract=- title=- license=- splash=- "
     "selfupdate=0 selfpatch=0\n"
     "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- "
     "digest=\"lower\" hasdependency=0\n"
     "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- digest=- "
     "hasdependency=0\n"
     "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- "
     "digest=\"first\" hasdependency=0\n"},
    {"integers: signs, blanks, trailing letters, no digits, and values past 32 bits",
     "<SOFTPKG><IMPLEMENTATION>\n"
     "  <CODEBASE SIZE='-5'/><CODEBASE SIZE='12abc'/><CODEBASE SIZE=' +7'/>"
     "<CODEBASE SIZE='x'/><CODEBASE SIZE='99999999999'/><CODEBASE SIZE='-99999999999'/>"
     "<CODEBASE SIZE='2147483647'/><CODEBASE SIZE='2147483648'/><CODEBASE SIZE='-0'/>\n"
     "  <DISKSIZE/><MEMSIZE VALUE='-1'/>\n"
     "</IMPLEMENTATION></SOFTPKG>\n",
     "SOFTPKG name=- version=- type=- format=- href=- abstract=- title=- license=- splash=- "
     "selfupdate=0 selfpatch=0\n"
     "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- digest=- "
     "hasdependency=0\n"
     "    CODEBASE filename=- href=- size=-\n"
     "    CODEBASE filename=- href=- size=12\n"
     "    CODEBASE filename=- href=- size=7\n"
     "    CODEBASE filename=- href=- size=0\n"
     "    CODEBASE filename=- href=- size=2147483647\n"
     "    CODEBASE filename=- href=- size=-\n"
     "    CODEBASE filename=- href=- size=2147483647\n"
     "    CODEBASE filename=- href=- size=2147483647\n"
     "    CODEBASE filename=- href=- size=0\n"},
    {"a text-bearing child read twice: the last one wins",
     "<SOFTPKG><TITLE>one</TITLE><TITLE>two</TITLE><LICENSE HREF='l1'/><LICENSE/>"
     "<IMPLEMENTATION><DISKSIZE VALUE='5'/><DISKSIZE VALUE='6'/><VM VALUE='a'/><VM/>"
     "</IMPLEMENTATION></SOFTPKG>",
     "SOFTPKG name=- version=- type=- format=- href=- abstract=- title=\"two\" license=- "
     "splash=- selfupdate=0 selfpatch=0\n"
     "  IMPLEMENTATION disksize=6 memsize=- impltype=- vm=- banner=- bannerhyperlink=- digest=- "
     "hasdependency=0\n"},
    {"SELFUPDATE present with the value false, after NAME",
     "<SOFTPKG NAME='x' SELFUPDATE='false'/>",
     "SOFTPKG name=\"x\" version=- type=- format=- href=- abstract=- title=- license=- splash=- "
     "selfupdate=1 selfpatch=0\n"},
    {"SELFUPDATE present with the value false, before NAME",
     "<SOFTPKG AAA='1' SELFUPDATE='false' ZNAME='z' NAME='x'/>",
     "SOFTPKG name=\"x\" version=- type=- format=- href=- abstract=- title=- license=- splash=- "
     "selfupdate=1 selfpatch=0\n"},
    {"the self-update package's name in another case",
     "<SOFTPKG NAME='COM.Korrimat.Launcher.AGENT'/>",
     "SOFTPKG name=\"COM.Korrimat.Launcher.AGENT\" version=- type=- format=- href=- abstract=- "
     "title=- license=- splash=- selfupdate=1 selfpatch=0\n"},
    {"children in document order, mixed kinds interleaved, unknown elements skipped whole",
     "<SOFTPKG><SYMBOL NAME='1'/><IMPLEMENTATION><OS VALUE='a'/><LANGUAGE VALUE='l'/>"
     "<OS VALUE='b'/></IMPLEMENTATION><SYMBOL NAME='2'/><UNKNOWN><IMPLEMENTATION/><SYMBOL/>"
     "</UNKNOWN><!-- <SYMBOL NAME='c'/> --><DEPENDENCY/><SYMBOL NAME='3'/></SOFTPKG>",
     "SOFTPKG name=- version=- type=- format=- href=- abstract=- title=- license=- splash=- "
     "selfupdate=0 selfpatch=0\n"
     "  SYMBOL name=\"1\" value=- mode=-\n"
     "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- digest=- "
     "hasdependency=0\n"
     "    OS value=\"a\"\n"
     "    LANGUAGE value=\"l\"\n"
     "    OS value=\"b\"\n"
     "  SYMBOL name=\"2\" value=- mode=-\n"
     "  DEPENDENCY action=\"Assert\" type=- pkgname=- platform=0\n"
     "  SYMBOL name=\"3\" value=- mode=-\n"},
    {"children only where the element's kind has them",
     "<SOFTPKG><OS VALUE='top'/><CODEBASE HREF='top'/><SOFTPKG/><IMPLEMENTATION>"
     "<LANGUAGE VALUE='l'><OS VALUE='in'/></LANGUAGE><SOFTPKG/><USERDOMAIN/>"
     "<DEPENDENCY><LOCALE VALUE='x'/><PROCESSOR VALUE='x'/><IMPLEMENTATION/><ARCHITECTURE/>"
     "<LANGUAGE/></DEPENDENCY></IMPLEMENTATION></SOFTPKG>",
     "SOFTPKG name=- version=- type=- format=- href=- abstract=- title=- license=- splash=- "
     "selfupdate=0 selfpatch=0\n"
     "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- digest=- "
     "hasdependency=1\n"
     "    LANGUAGE value=\"l\"\n"
     "    DEPENDENCY action=\"Assert\" type=- pkgname=- platform=1\n"
     "      ARCHITECTURE value=-\n"
     "      LANGUAGE value=-\n"},
    {"prerequisites of neither type, and a property without name or text",
     "<SOFTPKG><Veldrane:Property/><IMPLEMENTATION><Veldrane:Prereq NAME='n'/>"
     "<Veldrane:Prereq TYPE='Firmware' NAME='n'/></IMPLEMENTATION></SOFTPKG>",
     "SOFTPKG name=- version=- type=- format=- href=- abstract=- title=- license=- splash=- "
     "selfupdate=0 selfpatch=0\n"
     "  PROPERTY name=\"\" value=\"\"\n"
     "  IMPLEMENTATION disksize=- memsize=- impltype=- vm=- banner=- bannerhyperlink=- digest=- "
     "hasdependency=0\n"
     "    PREREQ type=-\n"
     "    PREREQ type=\"Firmware\"\n"},
};

// Some rules show only in the dumps: MANDATORY and INHERIT are true only for the text true in any
// case ('True' yes, 'yes' no), and a callout keeps every attribute upper-cased and sorted
// byte-wise, so '_X' follows 'ZETA', while its action stays Install and its pkgname absent even
// when ACTION or PKGNAME are given.
TEST_F(OsdObjectsTest, TheVocabularyBecomesObjects) {
  // A present SELFUPDATE or SelfPatch sets its flag whatever its value ('false', 'no') and
  // wherever it stands; unprefixed PROPERTY and PREREQ, and a HARDWAREVALUE outside a
  // prerequisite, produce no object.
  for (const VocabularyCaseT& c : kVocabulary) {
    // A fresh document per row; the previous one is released when document leaves scope at the end
    // of the iteration.
    auto document = Load(c.description);
    // ASSERT ends the whole test at the first row that fails to load, while a wrong dump only
    // marks that row and lets the rest run.
    ASSERT_NE(document, nullptr) << c.what;
    // The dump also pins derived flags: hasdependency is 1 on an implementation holding a
    // DEPENDENCY, and a dependency's platform is 1 when it kept an OS, ARCHITECTURE or LANGUAGE
    // child but 0 with only SOFTPKG and CODEBASE children.
    EXPECT_EQ(Dump(document.get()), c.dump) << c.what;
  }
}

// Each class must report an identity of its own, and osd_IsA is tried on objects from a real tree,
// on a near sibling class and on null.
TEST_F(OsdObjectsTest, EveryClassHasATypeIdentityOfItsOwn) {
  const std::set<osd_TypeId> ids = {
      osd_BaseC::TypeId(),       osd_DocumentC::TypeId(),      osd_ImplementationC::TypeId(),
      osd_DependencyC::TypeId(), osd_CodeBaseC::TypeId(),      osd_ArchitectureC::TypeId(),
      osd_LocaleC::TypeId(),     osd_LanguageC::TypeId(),      osd_OsC::TypeId(),
      osd_OsVersionC::TypeId(),  osd_ProcessorC::TypeId(),     osd_SymbolC::TypeId(),
      osd_UserDomainC::TypeId(), osd_HardwareValueC::TypeId(), osd_PrerequisiteC::TypeId(),
      osd_PropertyC::TypeId(),   osd_CalloutC::TypeId(),
  };
  // A set collapses equal ids, so a size of 17 proves the listed identities all differ.
  EXPECT_EQ(ids.size(), 17u);
  // No listed class uses null as its identity; CountedC below returns null as an id none of them
  // has.
  EXPECT_EQ(ids.count(nullptr), 0u);
  osd_BaseC collection;
  // A bare collection reports the base identity, not a derived one.
  EXPECT_EQ(collection.GetTypeId(), osd_BaseC::TypeId());
  auto document = Load("<SOFTPKG><IMPLEMENTATION><OS/></IMPLEMENTATION></SOFTPKG>");
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->GetTypeId(), osd_DocumentC::TypeId());
  osd_IteratorC it;
  document->Begin(&it);
  const osd_BaseI* implementation = it.Current();
  ASSERT_TRUE(osd_IsA<osd_ImplementationC>(implementation));
  // The same iterator is reused: Begin on the implementation repoints it at that object's first
  // child, the OS.
  implementation->Begin(&it);
  EXPECT_TRUE(osd_IsA<osd_OsC>(it.Current()));
  // OSVERSION is a class of its own, so an OS object must not pass as one.
  EXPECT_FALSE(osd_IsA<osd_OsVersionC>(it.Current()));
  // A null object is rejected rather than asked for its type id.
  EXPECT_FALSE(osd_IsA<osd_OsC>(nullptr));
}

// TITLE is read into a field and UNKNOWN is skipped, so the document has no child objects and its
// iteration is empty.
TEST_F(OsdObjectsTest, AnElementWithoutListedChildrenBeginsAtItsEnd) {
  auto document = Load("<SOFTPKG><TITLE>t</TITLE><UNKNOWN/></SOFTPKG>");
  ASSERT_NE(document, nullptr);
  osd_IteratorC begin;
  osd_IteratorC end;
  // Begin and End return the iterator they were given, which lets the comparison chain on their
  // results.
  EXPECT_TRUE(document->Begin(&begin)->Equals(*document->End(&end)));
  // An iterator at the end yields null rather than reading past the children.
  EXPECT_EQ(begin.Current(), nullptr);
}

// A callout's code-base hrefs are indexed from 0 to GetCodeBaseCount() - 1; a negative or too
// large index gives null.
TEST_F(OsdObjectsTest, CodeBaseHrefsOutsideTheCountAreNull) {
  auto document = Load(
      "<SOFTPKG><IMPLEMENTATION><CALLOUT><CODEBASE HREF='a'/><CODEBASE HREF='b'/></CALLOUT>"
      "</IMPLEMENTATION></SOFTPKG>");
  ASSERT_NE(document, nullptr);
  osd_IteratorC it;
  document->Begin(&it);
  // it.Current() is the implementation; Begin on it moves the same iterator to the callout, its
  // first child.
  static_cast<const osd_BaseI*>(it.Current())->Begin(&it);
  ASSERT_TRUE(osd_IsA<osd_CalloutC>(it.Current()));
  // The cast goes through the concrete class to reach the interface that carries the code-base
  // getters.
  auto* callout = static_cast<const osd_CalloutI*>(static_cast<osd_CalloutC*>(it.Current()));
  ASSERT_EQ(callout->GetCodeBaseCount(), 2);
  for (std::int32_t index : {-1, 2, 100}) EXPECT_EQ(callout->GetCodeBaseHref(index), nullptr);
  // Index 1 is the second CODEBASE in document order.
  EXPECT_STREQ(callout->GetCodeBaseHref(1), "b");
}

// The document must hold its own copies of texts, both those read from the description and a
// source path set afterwards.
TEST_F(OsdObjectsTest, TheTextsAreTheObjectsOwnCopies) {
  auto document = Load("<SOFTPKG NAME='n'><TITLE>t</TITLE></SOFTPKG>");
  ASSERT_NE(document, nullptr);
  // The factory has swept the parser's tree; the texts are still readable (ASan checks that no
  // freed memory is read).
  EXPECT_EQ(descparser::TrackedAllocationCount(), 0u);
  const char* name = nullptr;
  ASSERT_TRUE(document->GetName(&name));
  EXPECT_STREQ(name, "n");
  // Setting a null path returns null, and afterwards GetSourcePath reports no path.
  EXPECT_EQ(document->SetSourcePath(nullptr), nullptr);
  const char* source = "x";
  // source starts non-null so that the test proves GetSourcePath writes null when it has no path
  // instead of leaving the old value.
  EXPECT_FALSE(document->GetSourcePath(&source));
  EXPECT_EQ(source, nullptr);
  std::string path = "http://h/a.osd";
  const char* kept = document->SetSourcePath(path.c_str());
  // Changing the caller's string after the call must not change the kept path, which shows
  // SetSourcePath stored a copy.
  path[0] = 'X';
  EXPECT_STREQ(kept, "http://h/a.osd");
  ASSERT_TRUE(document->GetSourcePath(&source));
  // GetSourcePath hands out the same pointer that SetSourcePath returned.
  EXPECT_EQ(source, kept);
}

// A child that counts its destruction.
class CountedC : public osd_BaseI {
 public:
  // The counter must outlive the child; the destructor adds one to it.
  explicit CountedC(int* deleted) : deleted_(deleted) {}
  ~CountedC() override { ++*deleted_; }
  // A null type id, which the identity test shows none of the 17 classes uses.
  osd_TypeId GetTypeId() const override { return nullptr; }
  // Returns the iterator as given without repositioning it; the tests here never iterate over a
  // CountedC.
  osd_IteratorC* Begin(osd_IteratorC* it) const override { return it; }
  osd_IteratorC* End(osd_IteratorC* it) const override { return it; }

 private:
  int* deleted_;
};

// Traces the count of deletions: an index outside [0, count) deletes the offered child at once,
// storing over a place deletes the old child, SetCount deletes every child held and leaves all
// places empty, a negative count becomes 0, and the destructor deletes what remains.
TEST(OsdCollectionTest, TheCollectionOwnsItsChildren) {
  int deleted = 0;
  {
    osd_BaseC collection;
    collection.SetAt(0, new CountedC(&deleted));  // no places yet: deleted at once
    EXPECT_EQ(deleted, 1);
    collection.SetCount(3);
    EXPECT_EQ(collection.GetCount(), 3);
    collection.SetAt(0, new CountedC(&deleted));
    collection.SetAt(2, new CountedC(&deleted));
    // Index 3 equals the count, so it is out of range: deleted becomes 2 here and 3 after the -1
    // below.
    collection.SetAt(3, new CountedC(&deleted));
    collection.SetAt(-1, new CountedC(&deleted));
    EXPECT_EQ(deleted, 3);
    EXPECT_NE(collection.GetAt(0), nullptr);
    EXPECT_EQ(collection.GetAt(1), nullptr);
    for (std::int32_t index : {-1, 3, 4}) EXPECT_EQ(collection.GetAt(index), nullptr);
    collection.SetAt(0, new CountedC(&deleted));  // replaces the first
    EXPECT_EQ(deleted, 4);
    collection.SetCount(1);  // deletes the two children left
    EXPECT_EQ(deleted, 6);
    // SetCount emptied every place, even the one below the new count.
    EXPECT_EQ(collection.GetAt(0), nullptr);
    collection.SetAt(0, new CountedC(&deleted));
    // The negative count deletes the stored child, making 7, and leaves the count at 0.
    collection.SetCount(-2);
    EXPECT_EQ(deleted, 7);
    EXPECT_EQ(collection.GetCount(), 0);
    collection.SetCount(2);
    collection.SetAt(1, new CountedC(&deleted));
  }
  // The destructor deleted the child stored after SetCount(2), making 8: each of the eight
  // CountedC made here was deleted exactly once.
  EXPECT_EQ(deleted, 8);
}

// An iterator pairs a collection with a position; positions at or past the count compare equal, so
// End needs no exact index.
TEST(OsdCollectionTest, IteratorsWalkToTheCountAndComparePastIt) {
  int deleted = 0;
  osd_BaseC collection;
  collection.SetCount(2);
  collection.SetAt(0, new CountedC(&deleted));
  collection.SetAt(1, new CountedC(&deleted));
  osd_IteratorC it;
  osd_IteratorC end;
  collection.Begin(&it);
  collection.End(&end);
  std::vector<osd_BaseI*> seen;
  // PostIncrement visits the two children in order, and the loop stops when the position reaches
  // the count.
  for (; it.NotEquals(end); it.PostIncrement()) seen.push_back(it.Current());
  EXPECT_EQ(seen, (std::vector<osd_BaseI*>{collection.GetAt(0), collection.GetAt(1)}));
  it.Next();  // stays at the count
  EXPECT_TRUE(it.Equals(end));
  EXPECT_EQ(it.Current(), nullptr);

  // Each row gives two iterators and whether they must compare equal: positions 2 and 5 both lie
  // at or past the count of 2 and match, 1 and 5 do not, and iterators over no collection match
  // whatever their positions but never one over a collection.
  struct CaseT {
    osd_IteratorC a;
    osd_IteratorC b;
    bool equal;
  } const cases[] = {
      {osd_IteratorC(&collection, 0), osd_IteratorC(&collection, 0), true},
      {osd_IteratorC(&collection, 0), osd_IteratorC(&collection, 1), false},
      {osd_IteratorC(&collection, 2), osd_IteratorC(&collection, 5), true},
      {osd_IteratorC(&collection, 1), osd_IteratorC(&collection, 5), false},
      {osd_IteratorC(&collection, 0), osd_IteratorC(nullptr, 0), false},
      {osd_IteratorC(nullptr, 0), osd_IteratorC(nullptr, 3), true},
      {osd_IteratorC(), osd_IteratorC(), true},
  };
  // NotEquals is checked as the exact negation of Equals on every row.
  for (const CaseT& c : cases) {
    EXPECT_EQ(c.a.Equals(c.b), c.equal);
    EXPECT_EQ(c.a.NotEquals(c.b), !c.equal);
  }
  // A default iterator has no collection: it yields null, and Next leaves it equal to another
  // default one.
  osd_IteratorC empty;
  EXPECT_EQ(empty.Current(), nullptr);
  empty.Next();
  EXPECT_TRUE(empty.Equals(osd_IteratorC()));
  osd_IteratorC copy;
  // Assign copies collection and position from a temporary, so copy then reads the second child.
  copy.Assign(osd_IteratorC(&collection, 1));
  EXPECT_EQ(copy.Current(), collection.GetAt(1));
}

// The depth of the object tree below (and including) the object, following first children.
int FirstChildDepth(const osd_BaseI* object) {
  // Counts objects, not edges: a document with no children gives 1.
  int depth = 0;
  osd_IteratorC it;
  // Loops instead of recursing, so a very deep chain adds no stack frames here.
  while (object != nullptr) {
    ++depth;
    // One iterator is reused: Begin repoints it at this object's first child, and a childless
    // object leaves Current null, which ends the loop.
    object->Begin(&it);
    object = it.Current();
  }
  return depth;
}

// A description nested far past kOsdMaxDepth must still load, with the tree cut so that its
// first-child chain holds exactly kOsdMaxDepth objects.
TEST_F(OsdObjectsTest, ADescriptionNestedPastTheLimitStopsAtIt) {
  // Far deeper than any stack would take one frame per level.
  constexpr int kLevels = 50000;
  std::string text = "<SOFTPKG>";
  // Each pair adds two objects below the root, a dependency and its package.
  for (int i = 0; i < kLevels; ++i) text += "<DEPENDENCY><SOFTPKG>";
  for (int i = 0; i < kLevels; ++i) text += "</SOFTPKG></DEPENDENCY>";
  text += "</SOFTPKG>";
  auto document = Load(text);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(FirstChildDepth(document.get()), kOsdMaxDepth);
  // A description just within the limit is built whole.
  std::string shallow = "<SOFTPKG>";
  // The root takes one level and each pair two, so 1 + 2 * pairs stays within the limit: a limit
  // of 9 gives 4 pairs and 9 objects, and a limit of 10 also gives 4 pairs and 9.
  const int pairs = (kOsdMaxDepth - 1) / 2;
  for (int i = 0; i < pairs; ++i) shallow += "<DEPENDENCY><SOFTPKG>";
  for (int i = 0; i < pairs; ++i) shallow += "</SOFTPKG></DEPENDENCY>";
  shallow += "</SOFTPKG>";
  document = Load(shallow);
  ASSERT_NE(document, nullptr);
  // Nothing within the limit is cut: the whole chain is present.
  EXPECT_EQ(FirstChildDepth(document.get()), 1 + 2 * pairs);
}

}  // namespace
