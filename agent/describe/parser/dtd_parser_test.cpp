// The declarations of the internal subset, the DTD model they build and its writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/describe/parser/parser.h"
#include "agent/describe/parser/testing/parser_test_util.h"
#include "common/files/testing/string_sink.h"

namespace {

using namespace descparser;
using parser_testing::Dump;
using parser_testing::ErrorTexts;
using parser_testing::ParserTest;

using DtdParserTest = ParserTest;

// Wraps the declarations in the internal subset of a DOCTYPE for root "a" and appends the body, so
// Subset("<!ELEMENT b ANY>") gives "<!DOCTYPE a [<!ELEMENT b ANY>]><a/>".
std::string Subset(const std::string& declarations, const std::string& body = "<a/>") {
  return "<!DOCTYPE a [" + declarations + "]>" + body;
}

// Runs the document's DTD writer into a string sink and returns what it wrote. With indentation 2,
// each declaration begins with two blanks and each attribute definition with six, as the expected
// text further down shows.
std::string WrittenDtd(Document* document, int indentation) {
  files_testing::StringSinkC sink;
  document->WriteDtd(&sink, indentation);
  return sink.bytes;
}

// Unlike elements and notations, where the first declaration stays, a second entity of the same
// name replaces the text and is reported.
TEST_F(DtdParserTest, ARedeclaredEntityTakesTheNewTextWithAnError) {
  Document* document = Load(Subset("<!ENTITY e 'first'><!ENTITY e 'second'>", "<a>&e;</a>"));
  EXPECT_STREQ(document->GetRoot()->GetText(), "second");
  EXPECT_EQ(ErrorTexts(),
            std::vector<std::string>{"Entity <e> already defined, using new definition."});
}

// The predefined "amp" still expands to "&", although the same redeclaration message is recorded.
TEST_F(DtdParserTest, DeclaringAPredefinedEntityChangesNothing) {
  Document* document = Load(Subset("<!ENTITY amp 'and'>", "<a>&amp;</a>"));
  EXPECT_STREQ(document->GetRoot()->GetText(), "&");
  EXPECT_EQ(ErrorTexts(),
            std::vector<std::string>{"Entity <amp> already defined, using new definition."});
}

TEST_F(DtdParserTest, GeneralReferencesInAValueAreExpandedWhereTheEntityIsUsed) {
  // "outer" names "inner" before "inner" is declared: general references inside a value are
  // resolved only when the entity is used. The parameter and character references in "both" were
  // resolved when it was read.
  Document* document =
      Load(Subset("<!ENTITY outer 'x&inner;y'><!ENTITY inner 'I'>"
                  "<!ENTITY % p 'P'><!ENTITY both '%p;&#65;'>",
                  "<a v='&outer;'>&outer;&both;</a>"));
  // Attribute names are stored upper-cased, so the "v" of the body is found as "V".
  EXPECT_STREQ(document->GetRoot()->GetAttribute("V"), "xIy");
  // The two references give "xIy" and "PA" with no blank between them, so the element holds them
  // as one text.
  EXPECT_STREQ(document->GetRoot()->GetText(), "xIyPA");
  // The message after "<<" is built only when the expectation fails, so front() is never taken of
  // an empty list.
  EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts().front();
  // The written value keeps the reference; parameter references and character references were
  // expanded when it was read.
  EXPECT_EQ(WrittenDtd(document, 0),
            "<!ENTITY both 'PA'>\n"
            "<!ENTITY inner 'I'>\n"
            "<!ENTITY outer 'x&inner;y'>\n"
            "<!ENTITY % p 'P'>\n");
}

TEST_F(DtdParserTest, ParameterEntitiesBetweenDeclarationsAreParsedAsDeclarations) {
  // The inner declaration is quoted with double quotes inside the single-quoted value. "%decls;"
  // stands between declarations, so its text is read as a declaration and defines "inside".
  Document* document =
      Load(Subset("<!ENTITY % decls '<!ENTITY inside \"from p\">'>%decls;", "<a>&inside;</a>"));
  EXPECT_STREQ(document->GetRoot()->GetText(), "from p");
}

TEST_F(DtdParserTest, DeclarationsAreUpperCasedAndTheFirstOfARedeclarationKept) {
  // "softpkg" and "SOFTPKG" become the same name once upper-cased, so the second ELEMENT is a
  // redeclaration. The ATTLIST also declares NAME twice and names the notation gif before its
  // NOTATION declaration.
  Document* document = Load(
      Subset("<!ELEMENT softpkg ANY><!ELEMENT SOFTPKG EMPTY>"
             "<!ATTLIST softpkg name CDATA #REQUIRED name ID #IMPLIED version CDATA '1'"
             " kind (app|Policy|2x) 'app' style NOTATION (gif) #IMPLIED fixed CDATA #FIXED 'f'>"
             "<!NOTATION gif SYSTEM 'image/gif'><!NOTATION gif PUBLIC 'other'>",
             "<softpkg/>"));
  // The errors come in the order of the declarations: the second element, then the NOTATION
  // attribute type naming an undeclared GIF, then the second NOTATION.
  EXPECT_EQ(ErrorTexts(), (std::vector<std::string>{"Element already declared SOFTPKG",
                                                    "Notation not declared GIF",
                                                    "Notation already declared GIF"}));
  ElementDecl* decl = document->FindElementDecl(Name("SOFTPKG"));
  ASSERT_NE(decl, nullptr);
  EXPECT_EQ(decl->GetContentModel()->GetKind(), kAnyContent);
  const AttDef* name = decl->FindAttDef(Name("NAME"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->GetType(), kCdataAtt);  // the first of two
  const AttDef* version = decl->FindAttDef(Name("VERSION"));
  // A quoted default without a keyword is kept as the value, with the kind kNoDefault.
  EXPECT_EQ(version->GetDefaultKind(), kNoDefault);
  EXPECT_STREQ(version->GetDefaultValue(), "1");
  const AttDef* kind = decl->FindAttDef(Name("KIND"));
  ASSERT_EQ(kind->GetValueCount(), 3);
  // Enumerated values are upper-cased too, so "2x" is held as "2X".
  EXPECT_STREQ(kind->GetValues()[2].GetText(), "2X");
  EXPECT_EQ(Notation(Name("X"), 0, nullptr).GetKind(), 0);
  ASSERT_NE(document->FindNotation(Name("GIF")), nullptr);
  // The first NOTATION is the one kept: SYSTEM with "image/gif", not the later PUBLIC one.
  EXPECT_EQ(document->FindNotation(Name("GIF"))->GetKind(), kSystemKeyword);
  EXPECT_STREQ(document->FindNotation(Name("GIF"))->GetId(), "image/gif");
  EXPECT_EQ(WrittenDtd(document, 2),
            "  <!ELEMENT SOFTPKG ANY>\n"
            "  <!ATTLIST SOFTPKG \n"
            "      NAME #REQUIRED\n"
            "      NAME ID #IMPLIED\n"
            "      VERSION\n"
            "      KIND ( )\n"
            "      STYLE NOTATION ( ) #IMPLIED\n"
            "      FIXED #FIXED 'f'>\n");
}

TEST_F(DtdParserTest, TheWriterPrintsEntitiesThenElementsInNameOrder) {
  Document* document =
      Load(Subset("<!ENTITY z 'zed'><!ENTITY ext SYSTEM 'http://x/e' NDATA gif><!ENTITY % pe 'p'>"
                  "<!ELEMENT b EMPTY><!ELEMENT a (b|c)*><!ELEMENT c ANY><!ELEMENT d>"));
  // Entities come out in name order, general and parameter alike ("% pe" falls between "ext" and
  // "z"). Elements follow in name order, with their names and content models upper-cased. D,
  // declared without a content model, is written with nothing after its name.
  EXPECT_EQ(WrittenDtd(document, 0),
            "<!ENTITY ext SYSTEM http://x/e>\n"
            "<!ENTITY % pe 'p'>\n"
            "<!ENTITY z 'zed'>\n"
            "<!ELEMENT A (B|C)*>\n"
            "<!ELEMENT B EMPTY>\n"
            "<!ELEMENT C ANY>\n"
            "<!ELEMENT D >\n");
  // Entity names keep their case ("ext" is found as written), but the notation named by NDATA is
  // upper-cased.
  EXPECT_STREQ(document->FindEntity(Name("ext"))->GetNotation().GetText(), "GIF");
  // No error is expected, even for the unparsed entity whose notation gif has no declaration in
  // this subset.
  EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts().front();
}

// Declarations the parser cannot use are read past up to their ">", and the ones after them
// still count.
TEST_F(DtdParserTest, BrokenDeclarationsAreReadPastToTheirEnd) {
  // Each case is followed by a good entity declaration, and its use in the body must give "ok",
  // which shows that reading resumed after the broken declaration. The first two cases put a ">"
  // inside a quoted literal before the declaration's real end.
  struct CaseT {
    const char* declaration;
    const char* error;
  } cases[] = {
      {"<!ATTLIST undeclared x CDATA '>' y (a|b) #IMPLIED>", "Element not declared yet UNDECLARED"},
      {"<!ELEMENT e ANY><!ATTLIST e x BOGUS 'a>b' y CDATA #IMPLIED>",
       "Unknown token in attlist declaration -4"},
      {"<!ELEMENT e ANY = x>", "Unknown token in element decl 61="},
      {"<!ELEMENT e 'q' ANY>", "Unknown token in element decl 39'"},
      {"<!ELEMENT e ANY><!ATTLIST e x CDATA>", "Expected default for attdef X"},
  };
  for (const CaseT& c : cases) {
    Document* document =
        Load(Subset(std::string(c.declaration) + "<!ENTITY after 'ok'>", "<a>&after;</a>"));
    const std::vector<std::string> errors = ErrorTexts();
    ASSERT_FALSE(errors.empty()) << c.declaration;
    // Only the first error is checked; later parts of the declaration may add more.
    EXPECT_EQ(errors.front(), c.error) << c.declaration;
    ASSERT_NE(document->GetRoot(), nullptr) << c.declaration;
    EXPECT_STREQ(document->GetRoot()->GetText(), "ok") << c.declaration;
    // Frees what this case built before the next Load; the document pointer is not used after it.
    FreeTrackedAllocations();
  }
}

TEST_F(DtdParserTest, UnknownKeywordsAndMissingNamesAreReported) {
  struct CaseT {
    const char* subset;
    const char* error;
  } cases[] = {
      {"<!BOGUS x>", "Unknown DTD keyword BOGUS"},
      {"<!ENTITY 'x'>", "Expected: Entity name"},
      {"<!ENTITY x y>", "Expected String or SYSTEM"},
      {"<!NOTATION n OTHER 'x'>", "SYSTEM or PUBLIC"},
      {"<!ELEMENT 'x'>", "Expected element name"},
      {"<!ATTLIST 'x'>", "Expected element name"},
      // The declaration's tag ends before its content: the text after it is not taken for the
      // content (a fuzzing finding: the parser stayed on that text).
      {"<!ELEMENT\x01> a (b|c)*>", "Unknown token inside tag <>"},
  };
  for (const CaseT& c : cases) {
    // Only the recorded errors matter, so the loaded document is not kept.
    Load(Subset(c.subset));
    const std::vector<std::string> errors = ErrorTexts();
    ASSERT_FALSE(errors.empty()) << c.subset;
    EXPECT_EQ(errors.front(), c.error) << c.subset;
    FreeTrackedAllocations();
  }
}

TEST_F(DtdParserTest, AnErrorInsideAReplacementTextIsPlacedWhereTheEntityWasDeclared) {
  Load(
      "<!DOCTYPE a [\n"
      "  <!ENTITY bad \"x &undeclared; y\">\n"
      "]>\n"
      "<a>\n"
      "  &bad;\n"
      "</a>\n");
  // The error is the one recorded last. Its line is that of the ENTITY declaration, not the body
  // line where "&bad;" is used.
  const ParseException* error = GetLastParseError();
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->GetMessage(), "Missing entity undeclared");
  EXPECT_EQ(error->GetLine(), 2);
  // The reader of the value counts its columns on from where the value began, 14 characters to
  // the ";" of the reference.
  EXPECT_EQ(error->GetColumn(), 17 + 14);
}

}  // namespace
