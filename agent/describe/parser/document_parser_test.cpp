// The document parser: prolog, element tree, the errors it records and the report of one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/describe/parser/parser.h"
#include "agent/describe/parser/testing/parser_test_util.h"
#include "agent/ui/quiet_manager.h"
#include "common/files/testing/string_sink.h"
#include "common/prefs/testing/pref_store.h"

namespace {

using namespace descparser;
using parser_testing::Dump;
using parser_testing::ErrorTexts;
using parser_testing::ParserTest;

using DocumentParserTest = ParserTest;

// A description that covers the whole prolog in one input: an XML declaration with an encoding, a
// comment before the DOCTYPE, an internal subset declaring one general entity, a root with two
// attributes, a processing instruction inside content and a comment after the root ends.
constexpr char kDescription[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<!-- a package -->\n"
    "<!DOCTYPE softpkg [\n"
    "  <!ENTITY vendor \"Veldrane\">\n"
    "]>\n"
    "<softpkg name=\"hello\" version=\"1,0,0,0\">\n"
    "  <title>Hello &vendor;</title>\n"
    "  <?note keep this?>\n"
    "  <implementation><codebase href=\"hello.cab\"/></implementation>\n"
    "</softpkg>\n"
    "<!-- trailing -->\n";

TEST_F(DocumentParserTest, ADescriptionWithPrologDoctypeAndCommentsGivesItsTree) {
  // Load parses the bytes through the fixture and returns the document it built.
  Document* document = Load(kDescription);
  ASSERT_NE(document->GetRoot(), nullptr);
  // Element, attribute and instruction names come out upper-cased while values keep their case.
  // The entity reference in the title is replaced by its declared text, and neither comment
  // outside the root is part of the tree. Attributes are listed at their element's indentation,
  // and children two blanks deeper.
  EXPECT_EQ(Dump(document->GetRoot()),
            "E SOFTPKG\n"
            "A NAME=hello\n"
            "A VERSION=1,0,0,0\n"
            "  E TITLE\n"
            "    T Hello Veldrane\n"
            "  P NOTE  keep this\n"
            "  E IMPLEMENTATION\n"
            "    E CODEBASE\n"
            "    A HREF=hello.cab\n");
  // The streamed front() is evaluated only when the expectation fails, that is, only when the list
  // is not empty.
  EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts().front();
  // The DOCTYPE name is upper-cased like element names.
  EXPECT_STREQ(document->GetDocTypeName(), "SOFTPKG");
  // The declaration is kept apart from the tree as a processing-type element named XML, and its
  // pseudo-attributes are asked for here in lower case.
  Element* declaration = document->GetXmlDecl();
  ASSERT_NE(declaration, nullptr);
  EXPECT_STREQ(declaration->GetTagName(), "XML");
  EXPECT_EQ(declaration->GetType(), kProcessingType);
  EXPECT_STREQ(declaration->GetAttribute("version"), "1.0");
  EXPECT_STREQ(declaration->GetAttribute("encoding"), "ISO-8859-1");
  // Without a system identifier there is no DTD node.
  EXPECT_EQ(document->GetDtdNode(), nullptr);
  EXPECT_EQ(document->GetSystemId(), nullptr);
}

TEST_F(DocumentParserTest, NodesAfterTheRootElementDoNotReplaceIt) {
  // Each input has a root A followed, or also preceded, by a comment, an instruction or text, and
  // none of these may take the root's place.
  struct CaseT {
    const char* bytes;
  } cases[] = {{"<a/><!-- c -->"}, {"<a/><?pi x?>"}, {"<a></a>text"}, {"<!--c--><a/><!--d-->"}};
  for (const CaseT& c : cases) {
    Document* document = Load(c.bytes);
    ASSERT_NE(document->GetRoot(), nullptr) << c.bytes;
    EXPECT_STREQ(document->GetRoot()->GetTagName(), "A") << c.bytes;
    // Releases what this load allocated before the next case loads; the loop below does the same.
    FreeTrackedAllocations();
  }
  // Without a start tag there is no root: nothing but a comment, instruction or text.
  for (const char* bytes : {"<!-- only -->", "<?pi x?>", "<?xml version='1.0'?><!--c-->"}) {
    // The last input shows that an XML declaration followed by a comment still gives no root.
    EXPECT_EQ(Load(bytes)->GetRoot(), nullptr) << bytes;
    FreeTrackedAllocations();
  }
}

TEST_F(DocumentParserTest, TheXmlDeclarationsAttributesAreCheckedAgainstItsDeclaration) {
  // Each case lists the leading errors expected, in order, and whether an element root must still
  // be built; errors beyond those listed are not checked. 'all' is accepted, while 'some' is
  // refused with the value upper-cased in the message. standalone is refused before or after
  // version.
  struct CaseT {
    const char* bytes;
    std::vector<std::string> errors;
    bool root;
  } cases[] = {
      {"<?xml version=\"1.0\" rmd='all'?><a/>", {}, true},
      {"<?xml version=\"1.0\" rmd='some'?><a/>", {"Attribute value mismatch SOME"}, true},
      // The value of an unknown attribute is read and dropped, so the rest is read in step.
      {"<?xml version=\"1.0\" standalone=\"yes\"?><a/>",
       {"Illegal attribute name STANDALONE"},
       true},
      {"<?xml standalone='no' version=\"1.0\"?><a/>", {"Illegal attribute name STANDALONE"}, true},
      {"<?anything?><a/>", {}, true},
  };
  for (const CaseT& c : cases) {
    Document* document = Load(c.bytes);
    const std::vector<std::string> errors = ErrorTexts();
    // Checked first so that begin() + size below stays inside the vector.
    ASSERT_GE(errors.size(), c.errors.size()) << c.bytes;
    EXPECT_EQ(std::vector<std::string>(errors.begin(), errors.begin() + c.errors.size()), c.errors)
        << c.bytes;
    // The root has to exist and has to be of element type.
    const bool has_element =
        document->GetRoot() != nullptr && document->GetRoot()->GetType() == kElementType;
    EXPECT_EQ(has_element, c.root) << c.bytes;
    // Every case, even <?anything?>, must leave the document with an XML declaration.
    ASSERT_NE(document->GetXmlDecl(), nullptr) << c.bytes;
    FreeTrackedAllocations();
  }
}

// After PUBLIC, the first literal is the public identifier and the second is the system
// identifier; both are kept as written.
TEST_F(DocumentParserTest, ASystemIdentifierIsKeptAndItsSubsetNeverRead) {
  Document* document =
      Load("<!DOCTYPE softpkg PUBLIC \"-//V//OSD\" \"file:///etc/passwd\"><softpkg/>");
  ASSERT_NE(document->GetRoot(), nullptr);
  EXPECT_STREQ(document->GetSystemId(), "file:///etc/passwd");
  EXPECT_STREQ(document->GetPublicId(), "-//V//OSD");
  // A system identifier yields a DTD node of declaration type whose tag name is empty.
  ASSERT_NE(document->GetDtdNode(), nullptr);
  EXPECT_EQ(document->GetDtdNode()->GetType(), kDeclarationType);
  EXPECT_STREQ(document->GetDtdNode()->GetTagName(), "");
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(DocumentParserTest, MarkupOpeningWithABangAndANameInContentIsATypeFourElement) {
  // A "<!" followed by a name in content is read like a start tag, attribute included, while
  // "<!--" and "<![CDATA[" still give a comment and a CDATA section.
  Document* document = Load("<a><!weird x='1'/><!-- c --><![CDATA[ <raw> ]]></a>");
  EXPECT_EQ(Dump(document->GetRoot()), "E A\n  E WEIRD\n  A X=1\n  C  c \n  D  <raw> \n");
  // Three children: the bang element, the comment and the section.
  EXPECT_EQ(document->GetRoot()->GetChildCount(), 3);
}

TEST_F(DocumentParserTest, CommentsInstructionsAndSectionsComeInChunks) {
  // kTextTokenBytes + 10 bytes is longer than one text token, so the long comment body and the
  // long instruction body are each split into two chunk children.
  const std::string big(kTextTokenBytes + 10, 'c');
  Document* document = Load("<a><!--" + big + "--><!----><?p " + big + "?></a>");
  Element* root = document->GetRoot();
  ASSERT_NE(root, nullptr);
  // Children come out in document order: the long comment, the empty comment, then the
  // instruction.
  Enumeration* children = root->GetChildren();
  auto* comment = static_cast<Element*>(children->NextElement());
  auto* empty = static_cast<Element*>(children->NextElement());
  auto* instruction = static_cast<Element*>(children->NextElement());
  EXPECT_EQ(comment->GetChildCount(), 2);
  // A comment element carries the tag name "--".
  EXPECT_STREQ(comment->GetTagName(), "--");
  EXPECT_EQ(empty->GetChildCount(), 1);  // one empty chunk
  EXPECT_EQ(instruction->GetChildCount(), 2);
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(DocumentParserTest, AnEndTagWithNoElementOpenKeepsTheDocumentContext) {
  // The stray end tag after the root neither replaces nor removes the root, and the comment after
  // it is still read.
  Document* document = Load("<a/></b><!-- after -->");
  ASSERT_NE(document->GetRoot(), nullptr);
  EXPECT_STREQ(document->GetRoot()->GetTagName(), "A");
  // With no element open, the mismatch message ends after "instead of " with an empty name.
  document = Load("</b>");
  EXPECT_EQ(document->GetRoot(), nullptr);
  const std::vector<std::string> errors = ErrorTexts();
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Close tag mismatch: B instead of "),
            errors.end());
}

TEST_F(DocumentParserTest, TwoErrorsLeaveTheSecondRecordedAndTheWholeTree) {
  // The mismatched </c> closes B, so D becomes A's second child, and the undeclared entity leaves
  // an empty text node in D.
  Document* document = Load("<a><b></c><d>&undeclared;</d></a>");
  EXPECT_EQ(ErrorTexts(), (std::vector<std::string>{"Close tag mismatch: C instead of B",
                                                    "Missing entity undeclared"}));
  // Both errors are listed in order, while the last-error slot keeps only the second one.
  EXPECT_STREQ(GetLastParseError()->GetMessage(), "Missing entity undeclared");
  EXPECT_EQ(Dump(document->GetRoot()), "E A\n  E B\n  E D\n    T \n");
}

TEST_F(DocumentParserTest, ErrorsAreRenderedPlainOrThroughTheStringManager) {
  // Each case is loaded twice. The first load has no interaction manager and gives the plain
  // wording; the second uses the quiet manager and gives the catalogue wording, which differs for
  // some messages. In the "<a>" case, the end of input inside element content is reported as token
  // -1.
  struct CaseT {
    const char* bytes;
    const char* plain;
    const char* catalogue;
  } cases[] = {
      {"<a><!- c --></a>", "Bad comment start syntax", "Incorrect comment start syntax"},
      {"<a>&#x00g1;</a>", "Bad character reference syntax", "Incorrect character reference syntax"},
      {"<a></b>", "Close tag mismatch: B instead of A", "Close tag mismatch: B instead of A"},
      {"<a>&nope;</a>", "Missing entity nope", "Missing entity nope"},
      {"<a x='1' @/>", "Unknown token inside tag <A>", "Unknown token inside tag <A>"},
      {"<a><1b/></a>", "Bad character '1' when scanning element tag",
       "Incorrect character '1' when scanning element tag"},
      {"<a>", "Bad token in element content: -1", "Incorrect token in element content: -1"},
      {"<a v='x<y'/>", "Illegal character in string <", "Illegal character in string <"},
      {"<a>&amp x</a>", "Entity reference syntax error amp", "Entity reference syntax error amp"},
      {"<a v='x", "Unterminated string", "Unterminated string"},
      {"<?xml version='1.0'><a/>", "Expected: PI end", "Expected: PI end"},
      {"<!DOCTYPE a [<!ELEMENT a ANY>] x><a/>", "Expected: >", "Expected >"},
      {"<!DOCTYPE a [<!ELEMENT a ANY><!ATTLIST a x CDATA #IMPLIED 'y'>]><a/>", "Expected >",
       "Expected >"},
      {"<!DOCTYPE a [<!ENTITY e 'v' x>]><a/>", "Expected > got \xfc", "Expected > got \xfc"},
      {"<a x='1' ?>", "Expected: tag end got \xf9(-7)", "Expected: tag end got \xf9(-7)"},
      {"<!DOCTYPE a [<!ELEMENT a ANY> ><a/>", "Expected: ]", "Expected: ]"},
  };
  // The scope and the quiet manager are created once and serve every case.
  env_test::ContextScope scope;
  ngq_InteractionManagerC quiet(nullptr);
  for (const CaseT& c : cases) {
    Load(c.bytes);
    ASSERT_NE(GetLastParseError(), nullptr) << c.bytes;
    // Only the first recorded error is compared.
    EXPECT_STREQ(ErrorTexts().front().c_str(), c.plain) << c.bytes;
    FreeTrackedAllocations();
    Load(c.bytes, &quiet);
    ASSERT_NE(GetLastParseError(), nullptr) << c.bytes;
    EXPECT_STREQ(ErrorTexts().front().c_str(), c.catalogue) << c.bytes;
    FreeTrackedAllocations();
  }
}

TEST_F(DocumentParserTest, AForbiddenCharacterInAValueIsDroppedAndAMissingSemicolonReported) {
  // v has a '<' inside its value, and w has an entity reference with no semicolon.
  Document* document = Load("<a v='x<y' w='&amp z'/>");
  ASSERT_NE(document->GetRoot(), nullptr);
  // The forbidden '<' is left out of the stored value, so "x<y" becomes "xy".
  EXPECT_STREQ(document->GetRoot()->GetAttribute("v"), "xy");
  EXPECT_EQ(ErrorTexts(), (std::vector<std::string>{"Illegal character in string <",
                                                    "Entity reference syntax error amp"}));
}

TEST_F(DocumentParserTest, TheReportNamesThePositionAndTheOpenElementsInnermostFirst) {
  // The error is raised at the '@' on the third line, inside C's start tag.
  Document* document = Load("<a>\n <b>\n  <c x='1' @/>\n </b>\n</a>");
  // The error is reported while C is open; the report reads the parser's contexts as they are
  // at the end of the parse, so it is written from a parse stopped inside C.
  const ParseException* error = GetLastParseError();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetLine(), 3);
  EXPECT_EQ(error->GetColumn(), 12);  // the reader's column less one: "@" is the 12th
  FreeTrackedAllocations();
  // This input ends inside C's start tag, so the parse stops with C and the elements around it
  // still open.
  document = Load("<a>\n <b>\n  <c x='1' @>");
  error = GetLastParseError();
  ASSERT_NE(error, nullptr);
  files_testing::StringSinkC sink;
  // The report has three lines: "Error: Parsing(line,column)", then "Context:" followed by each
  // context after " - ", then the message.
  document->ReportError(*GetLastParseError(), &sink);
  EXPECT_EQ(sink.bytes,
            "Error: Parsing(3,13)\n"
            "Context:  - <B> - <A> - <> - <C>\n"
            "Bad token in element content: -1\n");
  // A document without a parser writes nothing.
  files_testing::StringSinkC none;
  // A document that was created but never loaded has no parser, so it writes nothing.
  CreateDocument()->ReportError(*error, &none);
  EXPECT_EQ(none.bytes, "");
}

TEST_F(DocumentParserTest, AnEmptyInputGivesNoRoot) {
  // Empty input and input of blanks only both give no root.
  EXPECT_EQ(Load("")->GetRoot(), nullptr);
  EXPECT_EQ(Load("   \n")->GetRoot(), nullptr);
  Document* document = CreateDocument();
  // LoadBlank on a fresh document also leaves the root null.
  document->LoadBlank(7, nullptr);
  EXPECT_EQ(document->GetRoot(), nullptr);
}

TEST_F(DocumentParserTest, APlainTextLongerThanItsBufferIsCut) {
  // A 2000-byte entity name makes "Missing entity " plus the name longer than the plain error
  // buffer.
  const std::string name(2000, 'n');
  Load("<a>&" + name + ";</a>");
  ASSERT_NE(GetLastParseError(), nullptr);
  const std::string text = GetLastParseError()->GetMessage();
  // The message is cut to kPlainErrorBufferSize - 1 characters, and its beginning is kept.
  EXPECT_EQ(text.size(), static_cast<std::size_t>(kPlainErrorBufferSize - 1));
  EXPECT_EQ(text, ("Missing entity " + name).substr(0, kPlainErrorBufferSize - 1));
}

}  // namespace
