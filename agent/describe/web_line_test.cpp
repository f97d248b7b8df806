/*
 * Tests how WebHdrC splits a "key: value; name=value" line into a key, a value, a kind and ordered
 * attributes, how it reports bad tags and lengths, and how attributes are set, replaced and
 * removed. It also tests how WebLineC trims text and how EqualsAsciiNoCase compares. A Reported
 * object in scope collects the warnings the parser reports, for Reported::Texts().
 */
#include "agent/describe/web_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/describe/describe_test_util.h"

namespace {

using Reported = describe_testing::ReportedErrorsC;

// Renders each attribute in order as "[name]" when it has no value, or "[name=value]" when it has
// one, so a single string compare checks names, values, order and the absent/empty difference:
// "a=" at the end gives "[a]", but "a= " followed by ";" gives "[a=]".
std::string Attributes(const WebHdrC& line) {
  std::string out;
  for (const WebAttributeT& attribute : line.GetAttributes()) {
    out += "[" + attribute.name + (attribute.value ? "=" + *attribute.value : "") + "]";
  }
  return out;
}

struct HeaderCaseT {
  const char* line;
  // EXPECT_STREQ treats two null pointers as equal, so a null here expects GetKey or GetValue to
  // return null.
  const char* key;    // null: none
  const char* value;  // null: none
  std::int32_t kind;
  const char* attributes;
};

TEST(WebHdrCTest, ParsesKeysValuesAndAttributes) {
  // The key keeps its spaces (" Key ") while the value is trimmed. A quoted value takes backslash
  // escapes and may hold ";", and text after its closing quote is dropped. Of names equal but for
  // case, only the later one stays, spelled as it is ("[A=2]"). An unterminated quote keeps its
  // text.
  const HeaderCaseT cases[] = {
      {"Title: My App", "Title", "My App", kWebLineHeader, ""},
      {"File: a.exe; size=10; MD5=abc", "File", "a.exe", kWebLineHeader, "[size=10][MD5=abc]"},
      {"Execute: run.exe", "Execute", "run.exe", kWebLineExecute, ""},
      {"registry: x", "registry", "x", kWebLineRegistry, ""},
      {"Title:", "Title", nullptr, kWebLineHeader, ""},
      {"Title:   \t", "Title", nullptr, kWebLineHeader, ""},
      {"no colon here", nullptr, nullptr, kWebLineHeader, ""},
      {" Key :v", " Key ", "v", kWebLineHeader, ""},
      {"K: \"a\\\"b;c\" trailing; x=1", "K", "a\"b;c", kWebLineHeader, "[x=1]"},
      {"K: v; flag; x=1", "K", "v", kWebLineHeader, "[flag][x=1]"},
      {"K: v; a=1; A=2", "K", "v", kWebLineHeader, "[A=2]"},
      {"K: v; a=", "K", "v", kWebLineHeader, "[a]"},
      {"K: v; a= ; b", "K", "v", kWebLineHeader, "[a=][b]"},
      {"K: v; \"odd name\"=\"q\\tv\"", "K", "v", kWebLineHeader, "[odd name=q\tv]"},
      {"K: \"unterminated", "K", "unterminated", kWebLineHeader, ""},
      {"K: ; a=1", "K", nullptr, kWebLineHeader, "[a=1]"},
  };
  for (const HeaderCaseT& c : cases) {
    SCOPED_TRACE(c.line);
    const WebHdrC line(c.line);
    EXPECT_STREQ(line.GetKey(), c.key);
    EXPECT_STREQ(line.GetValue(), c.value);
    EXPECT_EQ(line.GetKind(), c.kind);
    EXPECT_EQ(Attributes(line), c.attributes);
  }
}

TEST(WebHdrCTest, ABadTagIsReportedAndSkippedToTheNextSemicolon) {
  Reported warnings;
  // "bad name=1" has an unquoted space in its name, so the warning names the text before the
  // space, and parsing resumes after the next ";", which keeps good=2.
  const WebHdrC line("K: v; bad name=1; good=2");
  EXPECT_EQ(Attributes(line), "[good=2]");
  ASSERT_EQ(Reported::Texts().size(), 1u);
  EXPECT_EQ(Reported::Texts()[0], "Cannot parse tag \"bad\"");
}

TEST(WebHdrCTest, TheLengthAttributeIsReadOrReported) {
  {
    Reported warnings;
    const WebHdrC line("Data: x; length=42");
    EXPECT_EQ(line.GetLength(), 42u);
    EXPECT_TRUE(Reported::Texts().empty());
  }
  Reported warnings;
  // An empty length reads as 0 and reports a warning that names the line's key.
  const WebHdrC line("Data: x; length=");
  EXPECT_EQ(line.GetLength(), 0u);
  ASSERT_EQ(Reported::Texts().size(), 1u);
  EXPECT_EQ(Reported::Texts()[0], "Cannot read length of item \"Data\"");
}

TEST(WebHdrCTest, AttributesAreSetReplacedAndRemovedInOrder) {
  WebHdrC line("K: v; a=1; b=2; c=3");
  // "B" matches "b" in place, so the attribute keeps its position but takes the new spelling. The
  // call returns the stored value, or null when none is set, as for "d", which is appended.
  EXPECT_STREQ(line.SetAttribute("B", "two"), "two");
  EXPECT_EQ(Attributes(line), "[a=1][B=two][c=3]");
  EXPECT_EQ(line.SetAttribute("d", nullptr), nullptr);
  line.RemoveAttribute("A");
  EXPECT_EQ(Attributes(line), "[B=two][c=3][d]");
  // Removing a name that is not there changes nothing.
  line.RemoveAttribute("missing");
  ASSERT_NE(line.FindAttribute("C"), nullptr);
  EXPECT_EQ(line.FindAttribute("C")->value, "3");
  EXPECT_EQ(line.FindAttribute("x"), nullptr);
}

TEST(WebLineCTest, TrailingWhiteSpaceIsCutAndCommentsKeepTheirText) {
  // Every trailing blank, tab, CR, LF, VT and FF is cut.
  const WebLineC plain("text \t\r\n\v\f", kWebLineHeader);
  EXPECT_STREQ(plain.GetText(), "text");
  EXPECT_EQ(plain.GetComment(), nullptr);
  // A comment line's text is what follows ";", with surrounding blanks trimmed.
  const WebLineC comment(";   word ", kWebLineComment);
  EXPECT_STREQ(comment.GetComment(), "word");
  // A null text reads back as an empty string.
  const WebLineC empty(nullptr, kWebLineEmpty);
  EXPECT_STREQ(empty.GetText(), "");
}

TEST(EqualsAsciiNoCaseTest, ComparesLengthAndAsciiLettersOnly) {
  EXPECT_TRUE(EqualsAsciiNoCase("Public", "PUBLIC"));
  EXPECT_FALSE(EqualsAsciiNoCase("Public", "Publics"));
  // Bytes above 0x7F are not case-folded, so these two differ.
  EXPECT_FALSE(EqualsAsciiNoCase("\xC4", "\xE4"));
}

}  // namespace
