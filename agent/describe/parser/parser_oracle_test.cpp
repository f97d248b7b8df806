// The parser checked against real programs on the same bytes: the tree against Python's
// xml.dom.minidom (after the parser's own folding rules, testdata/minidom_dump.py), in 8-bit form
// and as UTF-16 with a byte-order mark made by iconv; and the errors of malformed descriptions
// against the position xmlwf reports.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/describe/parser/testing/parser_test_util.h"
#include "agent/ui/quiet_manager.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/testing/iconv_tool.h"
#include "platform/testing/run_program.h"

namespace {

using namespace descparser;
using parser_testing::Dump;
using parser_testing::ParserTest;

std::string Fixture(const std::string& name) {
  std::ifstream file(std::string(DESCPARSER_TESTDATA) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class ParserOracleTest : public ParserTest {
 protected:
  std::string OurDump(const std::string& bytes) {
    Document* document = Load(bytes);
    std::string dump;
    if (document->GetDocTypeName() != nullptr) {
      dump = std::string("DOCTYPE ") + document->GetDocTypeName() + "\n";
    }
    return dump + Dump(document->GetRoot());
  }
};

TEST_F(ParserOracleTest, WellFormedDescriptionsGiveMinidomsTree) {
  struct FormT {
    const char* name;
    const char* encoding;  // iconv's target; null for the file's own bytes
    const char* mark;
  } const kForms[] = {
      {"8-bit", nullptr, ""},
      {"UTF-16LE", "UTF-16LE", "\xff\xfe"},
      {"UTF-16BE", "UTF-16BE", "\xfe\xff"},
  };
  struct CaseT {
    const char* fixture;
    bool ascii;  // without a declared encoding, so that every form is the same document
    std::vector<std::string> errors;
  } const kCases[] = {
      // nbsp is predefined here, and declared for minidom.
      {"softpkg.xml", true, {"Entity <nbsp> already defined, using new definition."}},
      {"plain.xml", true, {}},
      {"latin1.xml", false, {}},
  };
  for (const CaseT& c : kCases) {
    const std::string original = Fixture(c.fixture);
    ASSERT_FALSE(original.empty()) << c.fixture;
    for (const FormT& form : kForms) {
      if (form.encoding != nullptr && !c.ascii) continue;
      SCOPED_TRACE(std::string(c.fixture) + " " + form.name);
      std::string bytes = original;
      if (form.encoding != nullptr) {
        const auto converted = plat::testing::RunIconv("ISO-8859-1", form.encoding, original);
        ASSERT_TRUE(converted.has_value());
        bytes = form.mark + *converted;
      }
      const auto minidom = plat::testing::RunProgram(
          {"python3", std::string(DESCPARSER_TESTDATA) + "/minidom_dump.py"}, bytes);
      ASSERT_TRUE(minidom.has_value());
      ASSERT_EQ(minidom->exit_code, 0) << minidom->err;
      ASSERT_FALSE(minidom->out.empty());
      EXPECT_EQ(OurDump(bytes), minidom->out);
      EXPECT_EQ(parser_testing::ErrorTexts(), c.errors);
      FreeTrackedAllocations();
    }
  }
}

// Each holds one error. The first error recorded is the table's text, in both renderings; its
// line is xmlwf's, and its column (less one, as xmlwf counts from 0) falls inside the token that
// xmlwf's column points at. What was built before the error is there.
TEST_F(ParserOracleTest, MalformedDescriptionsAreReportedWhereXmlwfSays) {
  struct CaseT {
    const char* fixture;
    const char* token;  // the malformed token, which covers xmlwf's column
    const char* plain;
    const char* catalogue;
  } const kCases[] = {
      {"stray_char.xml", ";", "Unknown token inside tag <IMPLEMENTATION>",
       "Unknown token inside tag <IMPLEMENTATION>"},
      {"bad_charref.xml", "&#x00g1;", "Bad character reference syntax",
       "Incorrect character reference syntax"},
      {"close_mismatch.xml", "</abstrakt>", "Close tag mismatch: ABSTRAKT instead of ABSTRACT",
       "Close tag mismatch: ABSTRAKT instead of ABSTRACT"},
      {"undeclared_entity.xml", "&undeclared;", "Missing entity undeclared",
       "Missing entity undeclared"},
      {"comment_hyphen.xml", "<!- ", "Bad comment start syntax", "Incorrect comment start syntax"},
  };
  env_test::ContextScope scope;
  ngq_InteractionManagerC quiet(nullptr);
  for (const CaseT& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::string bytes = Fixture(c.fixture);
    const auto xmlwf = plat::testing::RunProgram({"xmlwf"}, bytes);
    ASSERT_TRUE(xmlwf.has_value());
    int line = 0;
    int column = 0;
    ASSERT_EQ(std::sscanf(xmlwf->out.c_str(), "STDIN:%d:%d:", &line, &column), 2) << xmlwf->out;
    // The token's place on xmlwf's line.
    std::istringstream lines(bytes);
    std::string text;
    for (int i = 0; i < line; ++i) std::getline(lines, text);
    std::size_t start = std::string::npos;
    for (std::size_t at = text.find(c.token); at != std::string::npos;
         at = text.find(c.token, at + 1)) {
      if (static_cast<int>(at) <= column &&
          column < static_cast<int>(at + std::string(c.token).size())) {
        start = at;
      }
    }
    ASSERT_NE(start, std::string::npos) << text << " / " << column;
    const int end = static_cast<int>(start + std::string(c.token).size());

    for (ngi_InteractionManagerI* manager : {static_cast<ngi_InteractionManagerI*>(nullptr),
                                             static_cast<ngi_InteractionManagerI*>(&quiet)}) {
      Document* document = Load(bytes, manager);
      const ParseException* first = GetLastParseError();
      ASSERT_NE(first, nullptr);
      while (first->Previous() != nullptr) first = first->Previous();
      EXPECT_STREQ(first->GetMessage(), manager ? c.catalogue : c.plain);
      EXPECT_EQ(first->GetLine(), line);
      const int ours = first->GetColumn() - 1;
      EXPECT_GE(ours, static_cast<int>(start));
      EXPECT_LE(ours, end);
      ASSERT_NE(document->GetRoot(), nullptr);
      EXPECT_STREQ(document->GetRoot()->GetTagName(), "SOFTPKG");
      EXPECT_STREQ(document->GetRoot()->GetAttribute("name"), "x");
      Enumeration* children = document->GetRoot()->GetChildren();
      ASSERT_TRUE(children->HasMoreElements());
      EXPECT_EQ(Dump(static_cast<Element*>(children->NextElement())), "E TITLE\n  T ok\n");
      FreeTrackedAllocations();
    }
  }
}

}  // namespace
