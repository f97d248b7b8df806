// The scanner through whole loads: case folding, references, white space, 16-bit input, the
// preferences behind undeclared entities, and the limits on hostile input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/describe/parser/parser.h"
#include "agent/describe/parser/testing/parser_test_util.h"
#include "common/foundation/testing/text.h"
#include "common/prefs/testing/pref_store.h"

namespace {

using namespace descparser;
using parser_testing::Dump;
using parser_testing::ErrorTexts;
using parser_testing::ParserTest;

using ScannerTest = ParserTest;

TEST_F(ScannerTest, TagAndAttributeNamesAreUpperCasedAndValuesKeepTheirCase) {
  Document* document = Load("<softpkg name=\"MixedCase\" Version='1,0'><Title>x</Title></softpkg>");
  EXPECT_EQ(Dump(document->GetRoot()),
            "E SOFTPKG\nA NAME=MixedCase\nA VERSION=1,0\n  E TITLE\n    T x\n");
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(ScannerTest, ReferencesExpandInTextAndAttributeValues) {
  struct CaseT {
    const char* body;  // inside <a v="...">...</a>, the same text in both
    const char* expected;
    const char* error;  // the last error, or ""
  } cases[] = {
      {"x &amp; y", "x & y", ""},  {"&lt;b&gt;", "<b>", ""},
      {"&apos;&quot;", "'\"", ""}, {"&#x0041;", "A", ""},
      {"&#65;", "A", ""},          {"&#X004a;&#74;", "JJ", ""},
      {"&nbsp;", "\xa0", ""},      {"&AMP;", "", "Missing entity AMP"},
  };
  for (const CaseT& c : cases) {
    Document* document = Load(std::string("<a v=\"") + c.body + "\">" + c.body + "</a>");
    Element* root = document->GetRoot();
    ASSERT_NE(root, nullptr) << c.body;
    EXPECT_STREQ(root->GetAttribute("v"), c.expected) << c.body;
    EXPECT_STREQ(root->GetText(), c.expected) << c.body;
    const std::vector<std::string> errors = ErrorTexts();
    EXPECT_EQ(errors.empty() ? "" : errors.back(), c.error) << c.body;
    FreeTrackedAllocations();
  }
}

TEST_F(ScannerTest, AHexadecimalReferenceNeedsFourDigits) {
  Document* document = Load("<a>&#x41;  </a>");
  ASSERT_NE(document->GetRoot(), nullptr);
  EXPECT_EQ(ErrorTexts().front(), "Bad character reference syntax");
}

TEST_F(ScannerTest, WhiteSpaceRunsInTextBecomeOneBlankAndTheEndsAreDropped) {
  Document* document = Load("<a>  x \n\t y  </a>");
  EXPECT_EQ(Dump(document->GetRoot()), "E A\n  T x y\n");
  // Line breaks after ">" never start a text; blanks between elements make no text node.
  document = Load("<a>\r\n<b/>\n  <c/>\n</a>");
  EXPECT_EQ(Dump(document->GetRoot()), "E A\n  E B\n  E C\n");
}

TEST_F(ScannerTest, AByteOrderMarkSelects16BitInputInEitherOrder) {
  const std::string little("\xff\xfe<\0a\0>\0h\0i\0<\0/\0a\0>\0", 20);
  Document* document = Load(little);
  EXPECT_TRUE(document->IsWideInput());
  EXPECT_TRUE(document->IsLittleEndian());
  EXPECT_EQ(Dump(document->GetRoot()), "E A\n  T hi\n");
  const std::string big("\xfe\xff\0<\0a\0/\0>", 10);
  document = Load(big);
  EXPECT_TRUE(document->IsWideInput());
  EXPECT_FALSE(document->IsLittleEndian());
  EXPECT_EQ(Dump(document->GetRoot()), "E A\n");
  document = Load("<a/>");
  EXPECT_FALSE(document->IsWideInput());
}

TEST_F(ScannerTest, AnUndeclaredEntityNamedLikeAPreferenceExpandsToItsValue) {
  env_test::ContextScope scope;
  scope.Store().SetUnlessFixed(foundation_testing::S("InstallDir"),
                               foundation_testing::S("C:\\App"));
  scope.Store().SetUnlessFixed(foundation_testing::S("ServerAuthentication"),
                               foundation_testing::S("secret"));
  Document* document = Load("<a v=\"&InstallDir;\">&InstallDir;|&ServerAuthentication;</a>");
  ASSERT_NE(document->GetRoot(), nullptr);
  EXPECT_STREQ(document->GetRoot()->GetAttribute("V"), "C:\\App");
  // Saved passwords are never taken for an entity.
  EXPECT_STREQ(document->GetRoot()->GetText(), "C:\\App|");
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Missing entity ServerAuthentication"});
  // The preference read is marked in every layer.
  EXPECT_NE(scope.Store().Get(env_test::Opts("InstallDir"))->GetOptions()->GetFlags() & 0x10, 0);
}

TEST_F(ScannerTest, AnUnclassifiedCharacterInATagIsReportedAndPassed) {
  Document* document = Load("<a x=\"1\" @ y=\"2\"/>");
  ASSERT_NE(document->GetRoot(), nullptr);
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Unknown token inside tag <A>"});
  EXPECT_STREQ(document->GetRoot()->GetAttribute("Y"), "2");
}

// Nested declarations that would grow to gigabytes, and entities that refer to themselves, end
// quickly and small: past the nesting depth or the bytes a load may expand, a reference expands
// to nothing after 0xE0770007.
TEST_F(ScannerTest, EntityExpansionStopsAtItsLimits) {
  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 12; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><a v=\"&l12;\">&l12;</a>";
  struct CaseT {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"nested", laughs, "Bad usage for entity l"},
      {"self", "<!DOCTYPE a [<!ENTITY s \"x&s;&s;\">]><a>&s;</a>", "Bad usage for entity s"},
      {"mutual", "<!DOCTYPE a [<!ENTITY p \"&q;\"><!ENTITY q \"-&p;\">]><a v=\"&p;\">&p;</a>",
       "Bad usage for entity "},
  };
  for (const CaseT& c : cases) {
    // What the load did is bounded by what it kept: the text and the allocations below.
    Document* document = Load(c.bytes);
    ASSERT_NE(document->GetRoot(), nullptr) << c.name;
    std::string text = document->GetRoot()->GetText();
    EXPECT_LE(text.size(), kMaxExpansionBytes + kTextTokenBytes) << c.name;
    EXPECT_EQ(GetLastParseError() != nullptr &&
                  std::string(GetLastParseError()->GetMessage()).rfind(c.error, 0) == 0,
              true)
        << c.name << ": " << (GetLastParseError() ? GetLastParseError()->GetMessage() : "none");
    // The registry stays small: the readers are reused.
    EXPECT_LT(TrackedAllocationCount(), 200000u) << c.name;
    FreeTrackedAllocations();
  }
}

TEST_F(ScannerTest, ATenMegabyteAttributeValueIsCutWithAnError) {
  std::string bytes = "<a v=\"";
  bytes.append(10 * 1024 * 1024, 'x');
  bytes += "\" w=\"after\">t</a>";
  Document* document = Load(bytes);
  ASSERT_NE(document->GetRoot(), nullptr);
  EXPECT_EQ(std::string(document->GetRoot()->GetAttribute("V")).size(), kMaxLiteralBytes);
  EXPECT_STREQ(document->GetRoot()->GetAttribute("W"), "after");
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Text too long, cut after 1048576"});
}

TEST_F(ScannerTest, LongNamesAndTextsKeepTheirLimits) {
  const std::string long_name(kMaxNameBytes + 10, 'n');
  Document* document = Load("<" + long_name + "/>");
  ASSERT_NE(document->GetRoot(), nullptr);
  EXPECT_EQ(std::string(document->GetRoot()->GetTagName()).size(), kMaxNameBytes);
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Text too long, cut after 65536"});
  FreeTrackedAllocations();
  // Character data comes in text tokens of 8192 bytes.
  document = Load("<a>" + std::string(kTextTokenBytes * 2 + 5, 't') + "</a>");
  EXPECT_EQ(document->GetRoot()->GetChildCount(), 3);
  EXPECT_TRUE(ErrorTexts().empty());
}

}  // namespace
