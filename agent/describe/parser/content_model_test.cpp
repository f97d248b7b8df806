// Content models and validation of declared elements: the automata, the attribute types, the ID
// bookkeeping and the writer; checked against xmllint where they agree with XML, and case by
// case where they validate less.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/describe/parser/parser.h"
#include "agent/describe/parser/testing/parser_test_util.h"
#include "agent/ui/quiet_manager.h"
#include "common/files/testing/string_sink.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/testing/run_program.h"

namespace {

using namespace descparser;
using parser_testing::ErrorTexts;
using parser_testing::ParserTest;

using ContentModelTest = ParserTest;
using ContentModelOracleTest = ParserTest;

// The declarations go into an internal subset of a DOCTYPE named r, followed by the body.
std::string Doc(const std::string& declarations, const std::string& body) {
  return "<!DOCTYPE r [" + declarations + "]>" + body;
}

// Names of models shared by the tables below.
constexpr char kLeaves[] = "<!ELEMENT a EMPTY><!ELEMENT b EMPTY>";
// r holds any number of i, and i carries one attribute of each ID kind.
constexpr char kIds[] =
    "<!ELEMENT r (i)*><!ELEMENT i EMPTY>"
    "<!ATTLIST i id ID #IMPLIED ref IDREF #IMPLIED refs IDREFS #IMPLIED>";

// r's model, followed by the EMPTY declarations of a and b that the models name.
std::string Leaves(const char* model) {
  return std::string("<!ELEMENT r ") + model + ">" + kLeaves;
}

struct OracleCaseT {
  std::string declarations;
  const char* body;
  // The expected verdict, the same for xmllint and for the parser.
  bool valid;
};

std::vector<OracleCaseT> OracleCases() {
  const std::string notations =
      "<!NOTATION gif SYSTEM 'image/gif'><!NOTATION png SYSTEM 'image/png'>"
      "<!ENTITY PIC SYSTEM 'p.gif' NDATA gif>";
  // Covers every typed value the oracle compares: an enumeration, notations, name tokens, an
  // unparsed entity and CDATA.
  const std::string typed = "<!ELEMENT r ANY>" + notations +
                            "<!ATTLIST r k (x|y) #IMPLIED f NOTATION (gif|png) #IMPLIED"
                            " n NMTOKEN #IMPLIED ns NMTOKENS #IMPLIED e ENTITY #IMPLIED"
                            " c CDATA #IMPLIED>";
  return {
      {Leaves("(a,b)"), "<r><a/><b/></r>", true},
      {Leaves("(a,b)"), "<r><b/><a/></r>", false},
      {Leaves("(a,b)"), "<r><a/></r>", false},
      {Leaves("(a|b)"), "<r><b/></r>", true},
      {Leaves("(a|b)"), "<r><a/><b/></r>", false},
      {Leaves("(a|b)"), "<r></r>", false},
      {Leaves("(a,b)*"), "<r></r>", true},
      {Leaves("(a,b)*"), "<r><a/><b/><a/><b/></r>", true},
      {Leaves("(a,b)*"), "<r><a/><a/></r>", false},
      {Leaves("(a,b)*"), "<r><a/></r>", false},
      {Leaves("(a?,b+)"), "<r><b/></r>", true},
      {Leaves("(a?,b+)"), "<r><a/><b/></r>", true},
      {Leaves("(a?,b+)"), "<r><b/><b/></r>", true},
      {Leaves("(a?,b+)"), "<r><a/></r>", false},
      {Leaves("(a?,b+)"), "<r><b/><a/></r>", false},
      {Leaves("((a|b),(a,b)?)"), "<r><b/><a/><b/></r>", true},
      {Leaves("((a|b),(a,b)?)"), "<r><b/><a/></r>", false},
      {Leaves("(#PCDATA|b)*"), "<r>x<b/>y<b/>z</r>", true},
      {Leaves("(#PCDATA|b)*"), "<r>x<a/></r>", false},
      {Leaves("(#PCDATA)"), "<r>only text</r>", true},
      {Leaves("(#PCDATA)"), "<r>text<b/></r>", false},
      {Leaves("EMPTY"), "<r/>", true},
      {Leaves("EMPTY"), "<r></r>", true},
      {Leaves("EMPTY"), "<r><a/></r>", false},
      {Leaves("EMPTY"), "<r>text</r>", false},
      {Leaves("ANY"), "<r>text<a/><b/>more</r>", true},
      {Leaves("(a)"), "<r><r/></r>", false},
      {typed, "<r k='y' f='png' n='12ab' ns='a b 3' e='PIC' c='&lt;any'/>", true},
      {typed, "<r k='z'/>", false},
      {typed, "<r f='jpg'/>", false},
      {typed, "<r e='NOPE'/>", false},
      {typed, "<r zz='1' k='x'/>", false},
      {kIds, "<r><i id='A1'/><i ref='A1'/></r>", true},
      {kIds, "<r><i ref='B2'/><i id='B2'/></r>", true},
      {kIds, "<r><i id='A1'/><i id='B2'/><i refs='A1 B2'/></r>", true},
      {kIds, "<r><i ref='C3'/></r>", false},
      {kIds, "<r><i id='A1'/><i refs='A1 Z9'/></r>", false},
      {kIds, "<r><i id='A1'/><i id='A1'/></r>", false},
  };
}

TEST_F(ContentModelOracleTest, ValidationAgreesWithXmllint) {
  // Every case depends on xmllint being found.
  ASSERT_TRUE(plat::testing::HaveProgram("xmllint"));
  for (const OracleCaseT& c : OracleCases()) {
    const std::string bytes = Doc(c.declarations, c.body);
    SCOPED_TRACE(bytes);
    // "-" makes xmllint read the document from standard input, --valid checks it against the DTD,
    // and --noout drops the output; exit code 0 means valid.
    const auto xmllint = plat::testing::RunProgram({"xmllint", "--valid", "--noout", "-"}, bytes);
    ASSERT_TRUE(xmllint.has_value());
    EXPECT_EQ(xmllint->exit_code == 0, c.valid) << xmllint->err;
    Document* document = Load(bytes);
    const std::vector<std::string> errors = ErrorTexts();
    // The parser's verdict is whether any error was recorded; on a mismatch the first error is
    // shown.
    EXPECT_EQ(errors.empty(), c.valid) << (errors.empty() ? "" : errors.front());
    // Errors never stop the parse: the root is there with all its children.
    ASSERT_NE(document->GetRoot(), nullptr);
    // Tag names are read in upper case, so "r" becomes "R".
    EXPECT_STREQ(document->GetRoot()->GetTagName(), "R");
    // Releases this case's allocations before the next case loads.
    FreeTrackedAllocations();
  }
}

// Where the parser validates less than XML: xmllint refuses these, the parser does not (or, for
// IDs in lower case, the other way round).
TEST_F(ContentModelOracleTest, TheDifferencesFromXmlAreThoseIntended) {
  ASSERT_TRUE(plat::testing::HaveProgram("xmllint"));
  struct CaseT {
    const char* what;
    std::string bytes;
    bool ours_valid;
  } const cases[] = {
      {"#REQUIRED unchecked", "<!DOCTYPE r [<!ELEMENT r EMPTY><!ATTLIST r k CDATA #REQUIRED>]><r/>",
       true},
      {"#FIXED unchecked",
       "<!DOCTYPE r [<!ELEMENT r EMPTY><!ATTLIST r k CDATA #FIXED 'one'>]><r k='two'/>", true},
      {"DOCTYPE name not compared", "<!DOCTYPE other [<!ELEMENT r EMPTY>]><r/>", true},
      {"IDs keep their case, IDREFs are upper case",
       "<!DOCTYPE r [" + std::string(kIds) + "]><r><i id='low'/><i ref='low'/></r>", false},
      // Names of an attribute list are read in upper case, values of an enumeration too.
      {"enumerations compared in upper case",
       "<!DOCTYPE r [<!ELEMENT r EMPTY><!ATTLIST r k (x|y) #IMPLIED>]><r k='X'/>", true},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.what);
    const auto xmllint = plat::testing::RunProgram({"xmllint", "--valid", "--noout", "-"}, c.bytes);
    ASSERT_TRUE(xmllint.has_value());
    // Here the two verdicts are expected to be opposite.
    EXPECT_EQ(xmllint->exit_code == 0, !c.ours_valid) << xmllint->err;
    Load(c.bytes);
    EXPECT_EQ(ErrorTexts().empty(), c.ours_valid);
    FreeTrackedAllocations();
  }
  // Defaults are not added to the elements.
  Document* document =
      Load("<!DOCTYPE r [<!ELEMENT r EMPTY><!ATTLIST r k CDATA 'dflt' f CDATA #FIXED 'x'>]><r/>");
  // Attribute names are looked up in upper case.
  EXPECT_EQ(document->GetRoot()->GetAttribute("K"), nullptr);
  EXPECT_EQ(document->GetRoot()->GetAttribute("F"), nullptr);
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(ContentModelTest, ChildrenTheAutomatonRefusesAreReportedAndStillAdded) {
  struct CaseT {
    std::string bytes;
    std::vector<std::string> errors;
    int children;
  } const cases[] = {
      {Doc(Leaves("(a,b)*"), "<r><a/><a/></r>"),
       {"Pattern mismatch: A at state 1", "Content mismatch, stopped at state 1"},
       2},
      {Doc(Leaves("(a,b)*"), "<r><a/></r>"), {"Content mismatch, stopped at state 1"}, 1},
      {Doc(Leaves("(a?,b+)"), "<r><a/></r>"), {"Content mismatch, stopped at state 1"}, 1},
      {Doc(Leaves("EMPTY"), "<r><a/>t</r>"),
       {"Unknown element <A> in content <R>", "Unknown element <PCDATA> in content <R>"},
       2},
      // A declaration without a usable model checks nothing of its own.
      {Doc("<!ELEMENT r><!ELEMENT a EMPTY>", "<r><a/></r>"),
       {"Unknown element <A> in content <R>"},
       1},
      // The attribute is refused and not stored; its value is read, so the next one is kept.
      {Doc(Leaves("EMPTY") + "<!ATTLIST r k CDATA #IMPLIED>", "<r zz='1' k='2'/>"),
       {"Illegal attribute name ZZ"},
       0},
      {Doc(kIds, "<r><i ref='C3'/></r>"), {"Couldn't find element with ID "}, 1},
      {Doc(kIds, "<r><i id='A1'/><i id='A1'/></r>"), {"ID A1 is already used on element I"}, 2},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Each refused child is still kept under the root, so the child count matches the body.
    Document* document = Load(c.bytes);
    EXPECT_EQ(ErrorTexts(), c.errors);
    ASSERT_NE(document->GetRoot(), nullptr);
    EXPECT_EQ(document->GetRoot()->GetChildCount(), c.children);
    FreeTrackedAllocations();
  }
  // Loaded again to see which of the two attributes was stored.
  Document* document =
      Load(Doc(Leaves("EMPTY") + "<!ATTLIST r k CDATA #IMPLIED>", "<r zz='1' k='2'/>"));
  EXPECT_EQ(document->GetRoot()->GetAttribute("ZZ"), nullptr);
  EXPECT_STREQ(document->GetRoot()->GetAttribute("K"), "2");
}

TEST_F(ContentModelTest, AMismatchTakesTheCatalogueTextWithAManager) {
  env_test::ContextScope scope;
  // With a manager, Check takes the catalogue text instead of the plain one with its state number.
  ngq_InteractionManagerC quiet(nullptr);
  Load(Doc(Leaves("(a,b)*"), "<r><a/><a/><b/></r>"), &quiet);
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Invalid element in content REVISIT"});
}

TEST_F(ContentModelTest, IdsAreResolvedAtTheEndNewestFirst) {
  // The reference precedes its ID and is resolved at the end, so no error is raised.
  Document* document = Load(Doc(kIds, "<r><i ref='LATER'/><i id='LATER'/><i id='low'/></r>"));
  EXPECT_TRUE(ErrorTexts().empty());
  EXPECT_NE(document->FindId(Name("LATER")), nullptr);
  // The ID keeps its case; the reference is upper case and never finds it.
  EXPECT_NE(document->FindId(Name("low")), nullptr);
  EXPECT_EQ(document->FindId(Name("LOW")), nullptr);
  FreeTrackedAllocations();

  const std::string bytes = Doc(kIds, "<r><i refs='X Y'/>\n<i refs='Z'/></r>");
  // Loaded through Document::Load directly, to see its false result and where the last error was
  // recorded.
  MemoryInputStreamC stream(bytes.data(), bytes.size());
  document = CreateDocument();
  EXPECT_FALSE(document->Load(&stream, nullptr));
  // Only the newest unresolved reference is recorded, where it was read.
  ASSERT_EQ(ErrorTexts(), std::vector<std::string>{"Couldn't find element with ID "});
  EXPECT_EQ(GetLastParseError()->GetLine(), 2);
}

TEST_F(ContentModelTest, AttributeValuesAreReadByTheirTypes) {
  const std::string declarations =
      "<!ELEMENT r EMPTY><!ENTITY PIC SYSTEM 'p' NDATA gif><!NOTATION gif SYSTEM 'g'>"
      "<!ATTLIST r id ID #IMPLIED refs IDREFS #IMPLIED ns NMTOKENS #IMPLIED es ENTITIES #IMPLIED"
      " k (x|y) #IMPLIED c CDATA #IMPLIED>";
  Document* document =
      Load(Doc(declarations,
               "<r id='Mixed' refs=' Mixed  mixed ' ns='1a  b' es='PIC' k='x' c='a &amp; b'/>"));
  Element* root = document->GetRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->GetAttribute("ID"), "Mixed");
  // IDREFS values have their whitespace collapsed and are upper-cased, while the ID keeps "Mixed";
  // neither reference then matches it, hence the single error below.
  EXPECT_STREQ(root->GetAttribute("REFS"), "MIXED MIXED");
  EXPECT_STREQ(root->GetAttribute("NS"), "1A B");
  EXPECT_STREQ(root->GetAttribute("ES"), "PIC");
  EXPECT_STREQ(root->GetAttribute("K"), "X");
  EXPECT_STREQ(root->GetAttribute("C"), "a & b");
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Couldn't find element with ID "});
}

TEST_F(ContentModelTest, ModelsAreWrittenAsTheirExpressions) {
  struct CaseT {
    const char* model;
    const char* written;
  } const cases[] = {
      {"(a,b)*", "(A,B)*"}, {"(a,b,c)", "((A,B),C)"},        {"(a?,b+)", "(A?,(B,B*))"},
      {"(a|b*)", "(A|B*)"}, {"(#PCDATA|b)*", "(PCDATA|B)*"}, {"(a,(b|c)?)", "(A,(B|C)?)"},
  };
  for (const CaseT& c : cases) {
    Document* document = Load("<!DOCTYPE r [<!ELEMENT r " + std::string(c.model) + ">]><r/>");
    files_testing::StringSinkC sink;
    document->WriteDtd(&sink, 0);
    EXPECT_EQ(sink.bytes, "<!ELEMENT R " + std::string(c.written) + ">\n") << c.model;
    FreeTrackedAllocations();
  }
}

// Names(3, ",") gives "a,a,a".
std::string Names(int count, const char* separator) {
  std::string names;
  for (int i = 0; i < count; ++i) names += (i > 0 ? separator : "") + std::string("a");
  return names;
}

TEST_F(ContentModelTest, ModelsPastTheAutomatonsLimitsAreLeftUnchecked) {
  // (a|b)*,a followed by nine more (a|b) needs a state for each combination of the last ten
  // symbols, 2^10 = 1024, which is over kMaxStates, while its 22 positions fit. The fitting case
  // with two tails needs only 2^3 = 8 states.
  const std::string exponential = "((a|b)*,a" + [] {
    std::string tail;
    for (int i = 0; i < 9; ++i) tail += ",(a|b)";
    return tail;
  }() + ")";
  struct CaseT {
    std::string model;
    bool fits;
  } const cases[] = {
      {"(" + Names(31, ",") + ")", true},
      {"(" + Names(32, ",") + ")", false},
      {"(" + Names(15, ",") + ")+", true},
      {"(" + Names(16, ",") + ")+", false},
      {"((a|b)*,a,(a|b),(a|b))", true},
      {exponential, false},
      {std::string(30, '(') + "a" + std::string(30, ')'), true},
      {std::string(5000, '(') + "a" + std::string(5000, ')'), false},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.model.substr(0, 80));
    // b is never allowed where it is put, so only an unchecked model accepts it.
    Document* document = Load(Doc("<!ELEMENT r " + c.model + ">" + kLeaves,
                                  "<r><b/><b/><b/></r>"
                                  "<!-- after -->"));
    const std::vector<std::string> errors = ErrorTexts();
    ASSERT_FALSE(errors.empty());
    const bool too_large = errors.front() == "Content model too large, not checked";
    EXPECT_EQ(too_large, !c.fits);
    if (!c.fits) {
      // An unchecked model raises nothing for the b children, so the size error stands alone.
      EXPECT_EQ(errors.size(), 1u) << errors.back();
    }
    ASSERT_NE(document->GetRoot(), nullptr);
    EXPECT_EQ(document->GetRoot()->GetChildCount(), 3);
    // The declarations after it are read.
    EXPECT_NE(document->FindElementDecl(Name("B")), nullptr);
    FreeTrackedAllocations();
  }
}

TEST_F(ContentModelTest, AnIllegalTokenInAGroupIsReportedAndPassed) {
  struct CaseT {
    const char* model;
    std::vector<std::string> errors;
    const char* written;
  } const cases[] = {
      {"(a,b=)", {"Illegal token in content model 61="}, "(A,B)"},
      {"(a,=,b)", {"Expected name or ("}, "(A,B)"},
      {"(a,b", {"Expected )"}, "(A,B)"},
      {"()", {"Expected name or ("}, ""},
      // A second specification in one declaration is a stray token (a name's code, -4, shows
      // as the byte 0xFC), and the first one stands.
      {"(a|b) (b,a,b)",
       {"Unknown token in element decl 40(", "Unknown token in element decl -4\xFC",
        "Unknown token in element decl 44,", "Unknown token in element decl -4\xFC",
        "Unknown token in element decl 44,", "Unknown token in element decl -4\xFC",
        "Unknown token in element decl 41)"},
       "(A|B)"},
      {"EMPTY ANY", {"Unknown token in element decl -4\xFC"}, "EMPTY"},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.model);
    Document* document =
        Load("<!DOCTYPE r [<!ELEMENT r " + std::string(c.model) + "><!ELEMENT z EMPTY>]><r/>");
    EXPECT_EQ(ErrorTexts(), c.errors);
    files_testing::StringSinkC sink;
    document->FindElementDecl(Name("R"))->WriteDecl(&sink, 0);
    EXPECT_EQ(sink.bytes, "<!ELEMENT R " + std::string(c.written) + ">\n");
    EXPECT_NE(document->FindElementDecl(Name("Z")), nullptr);
    FreeTrackedAllocations();
  }
}

}  // namespace
