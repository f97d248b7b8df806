/*
 * Tests the line classes on texts in the description syntax: header parsing into key, value, kind
 * and attributes, the parser's warnings, attribute editing and merging, and formatting with the
 * round trip of formatted text. It also covers Write's protection of '$' and '%', expansion by
 * line kind and attribute name, localizing, and command-line expansion. Reported collects the
 * warnings raised while it lives, and LogTestEnvironment supplies the variables that expansion
 * reads. Helpers render attributes as [name=value], so a whole list compares as one string.
 */
#include "agent/describe/lines/web_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/describe/lines/testing/describe_test_util.h"
#include "agent/describe/lines/web_app.h"
#include "common/log/testing/log_test_util.h"

namespace {

using Reported = describe_testing::ReportedErrorsC;

// Renders each attribute as [name] or [name=value], so an empty value shows as [name=] and can be
// told from an absent one.
std::string Attributes(const WebHdrC& line) {
  std::string out;
  for (const WebAttributeT& attribute : line.GetAttributes()) {
    out += "[" + attribute.name + (attribute.value ? "=" + *attribute.value : "") + "]";
  }
  return out;
}

// The attributes with an empty value written as none: writing a line does not tell them apart.
std::string AttributesWithoutEmpty(const WebHdrC& line) {
  std::string out;
  for (const WebAttributeT& attribute : line.GetAttributes()) {
    const bool valued = attribute.value && !attribute.value->empty();
    out += "[" + attribute.name + (valued ? "=" + *attribute.value : "") + "]";
  }
  return out;
}

// Null becomes "<null>", so that results which may be null can be compared as strings.
std::string Text(const char* text) { return text != nullptr ? text : "<null>"; }

// What Write puts into a file.
std::string Written(WebLineC* line, char terminator) {
  // Writes to a temporary file and reads every byte back, so a '\0' terminator is checked too,
  // through a string with an explicit length.
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return "";
  EXPECT_TRUE(line->Write(file, terminator));
  std::rewind(file);
  std::string bytes;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    bytes.push_back(static_cast<char>(c));
  std::fclose(file);
  return bytes;
}

struct HeaderCaseT {
  const char* line;
  const char* key;    // null: none
  const char* value;  // null: none
  std::int32_t kind;
  const char* attributes;
};

TEST(WebHdrCTest, ParsesKeysValuesAndAttributes) {
  // The cases cover: the kind taken from a lowercase key, empty or blank values giving null, a
  // line without a colon, key spacing kept, and a quoted value with an escaped quote and a ';'
  // whose trailing text is dropped. They also cover a flag without a value, a repeated name taking
  // the later spelling and value, "a=" giving no value against "a= " giving an empty one, a quoted
  // name with escapes, an unterminated quote, and an empty value before attributes.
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
  // The name "bad" ends at the blank and "name" follows it, so "bad" is reported and everything up
  // to the next ';' is dropped; "good=2" still parses.
  const WebHdrC line("K: v; bad name=1; good=2");
  EXPECT_EQ(Attributes(line), "[good=2]");
  ASSERT_EQ(Reported::Texts().size(), 1u);
  EXPECT_EQ(Reported::Texts()[0], "Cannot parse tag \"bad\"");
}

TEST(WebHdrCTest, TheLengthAttributeIsReadOrReported) {
  {
    Reported warnings;
    // A numeric length is read with no warning; an empty one below is reported with the attribute
    // name and the key, and the length stays 0.
    const WebHdrC line("Data: x; length=42");
    EXPECT_EQ(line.GetLength(), 42u);
    EXPECT_TRUE(Reported::Texts().empty());
  }
  Reported warnings;
  const WebHdrC line("Data: x; length=");
  EXPECT_EQ(line.GetLength(), 0u);
  ASSERT_EQ(Reported::Texts().size(), 1u);
  EXPECT_EQ(Reported::Texts()[0], "Cannot read length of item \"Data\"");
}

TEST(WebHdrCTest, AttributesAreSetReplacedAndRemovedInOrder) {
  WebHdrC line("K: v; a=1; b=2; c=3");
  // Setting "B" replaces b in place under the new spelling, and "d" with null appends an attribute
  // without a value. Removal and lookup ignore case, and removing a missing name does nothing.
  EXPECT_STREQ(line.SetAttribute("B", "two"), "two");
  EXPECT_EQ(Attributes(line), "[a=1][B=two][c=3]");
  EXPECT_EQ(line.SetAttribute("d", nullptr), nullptr);
  line.RemoveAttribute("A");
  EXPECT_EQ(Attributes(line), "[B=two][c=3][d]");
  line.RemoveAttribute("missing");
  ASSERT_NE(line.FindAttribute("C"), nullptr);
  EXPECT_EQ(line.FindAttribute("C")->value, "3");
  EXPECT_EQ(line.FindAttribute("x"), nullptr);
}

struct RoundTripCaseT {
  const char* line;
  const char* formatted;
  const char* warning;  // "" for none
};

// Each line is parsed and formatted; the formatted text, parsed again, gives the same key, value
// and attributes, and formats to itself.
TEST(WebHdrCTest, FormattedLinesReadBackTheSame) {
  // A value with a blank gets quoted, a repeated name keeps only the later one, and "a= " writes
  // as a bare "a". A trailing backslash in an unterminated quote is lost. "=x" and a lone ';' both
  // give the empty name, the later with no value, written as "". Bytes of 128 and above and
  // backslashes force quoting, with backslashes doubled. Lines that raise a warning format without
  // the dropped or unreadable parts.
  const RoundTripCaseT cases[] = {
      {"Title: My App", "Title: \"My App\"", ""},
      {"File: a.exe; size=10; MD5=abc", "File: a.exe; size = 10; MD5 = abc", ""},
      {"K: \"a\\\"b;c\" trailing; x=1", "K: \"a\\\"b;c\"; x = 1", ""},
      {"K: v; flag; x=1", "K: v; flag; x = 1", ""},
      {"K: v; a=1; A=2", "K: v; A = 2", ""},
      {"K: v; a= ; b", "K: v; a; b", ""},
      {"K: v; \"odd name\"=\"q\\tv\"", "K: v; \"odd name\" = \"q\\tv\"", ""},
      {"K: \"unterminated", "K: unterminated", ""},
      {"K: \"ends in a backslash\\", "K: \"ends in a backslash\"", ""},
      {"K: ; a=1", "K: ; a = 1", ""},
      {"Title:", "Title: ", ""},
      {" Key : v 1 ;a=x y", " Key : \"v 1\"; a = \"x y\"", ""},
      {"K: v; =x; ;", "K: v; \"\"", ""},
      {"K: \"semi;colon\"; \"x;y\"=\"1;2\"", "K: \"semi;colon\"; \"x;y\" = \"1;2\"", ""},
      {"K: caf\xe9; v=\"\\001\\177\"", "K: \"caf\xe9\"; v = \"\\001\\177\"", ""},
      {"K: 1.2; path=C:\\dir\\x", "K: 1.2; path = \"C:\\\\dir\\\\x\"", ""},
      {"K: v; bad name=1; good=2", "K: v; good = 2", "Cannot parse tag \"bad\""},
      {"Data: x; length=", "Data: x; length", "Cannot read length of item \"Data\""},
      {"Data: x; length=12; length", "Data: x; length", "Cannot read length of item \"Data\""},
  };
  for (const RoundTripCaseT& c : cases) {
    SCOPED_TRACE(c.line);
    Reported warnings;
    WebHdrC line(c.line);
    // An empty warning text means the parse must report nothing.
    if (c.warning[0] == '\0') {
      EXPECT_TRUE(Reported::Texts().empty());
    } else {
      ASSERT_EQ(Reported::Texts().size(), 1u);
      EXPECT_EQ(Reported::Texts()[0], c.warning);
    }
    line.Format();
    EXPECT_STREQ(line.GetText(), c.formatted);
    // Reading the formatted text again must give the same key, value and attributes, with empty
    // and absent values treated alike, and must format to the identical text.
    WebHdrC again(line.GetText());
    EXPECT_EQ(Text(again.GetKey()), Text(line.GetKey()));
    EXPECT_EQ(Text(again.GetValue()), Text(line.GetValue()));
    EXPECT_EQ(AttributesWithoutEmpty(again), AttributesWithoutEmpty(line));
    again.Format();
    EXPECT_STREQ(again.GetText(), line.GetText());
  }
}

TEST(WebHdrCTest, AHeaderWithoutKeyKeepsItsTextAndFromKeyValueHasNoneUntilFormatted) {
  // Trailing blanks are cut when the line is built, and Format leaves the text of a keyless line
  // alone.
  WebHdrC keyless("no colon here  ");
  keyless.Format();
  EXPECT_STREQ(keyless.GetText(), "no colon here");

  // The kind comes from the key, but no text exists until Format, which quotes the value because
  // of its blank.
  const std::unique_ptr<WebHdrC> made = WebHdrC::FromKeyValue("registry", "a b");
  EXPECT_EQ(made->GetKind(), kWebLineRegistry);
  EXPECT_STREQ(made->GetText(), "");
  EXPECT_TRUE(made->GetAttributes().empty());
  made->Format();
  EXPECT_STREQ(made->GetText(), "registry: \"a b\"");
  EXPECT_EQ(WebHdrC::FromKeyValue("Title", nullptr)->GetValue(), nullptr);
}

TEST(WebHdrCTest, MergeAddsOnlyTheAttributesThisLineLacks) {
  WebHdrC line("K: v; a=1; b=2");
  // other parses to B=x, C=4 (in c's place) and d. B is skipped because b exists, while C and d
  // are appended; a null other changes nothing.
  const WebHdrC other("K: w; B=x; c=3; d; C=4");
  line.MergeAttributes(&other);
  line.MergeAttributes(nullptr);
  EXPECT_EQ(Attributes(line), "[a=1][b=2][C=4][d]");
}

TEST(WebLineCTest, WriteProtectsDollarAndPercentOnlyOfExpandedLines) {
  log_testing::LogTestEnvironment environment;
  // Before expansion the text is written as read. After it the flag is set and '%' and '$' are
  // protected, so reading the text back and expanding it reproduces the value.
  WebHdrC line("Title: \"50% of $x\"");
  EXPECT_EQ(Written(&line, '\n'), "Title: \"50% of $x\"\n");
  line.ExpandVariables(false);
  EXPECT_STREQ(line.GetValue(), "50% of $x");
  EXPECT_EQ(line.GetFlags(), kWebLineExpanded);
  EXPECT_EQ(Written(&line, '\n'), "Title: \"50$% of $$x\"\n");
  // Read back and expanded again, the text is the same.
  WebHdrC again("Title: \"50$% of $$x\"");
  again.ExpandVariables(false);
  EXPECT_STREQ(again.GetValue(), line.GetValue());

  // A comment is rebuilt as "; word" and written with a NUL terminator; a plain line is written
  // trimmed, and a null file fails.
  WebLineC comment(";   word ", kWebLineComment);
  EXPECT_EQ(Written(&comment, '\0'), std::string("; word\0", 7));
  WebLineC plain("as it is ", kWebLineHeader);
  EXPECT_EQ(Written(&plain, '\n'), "as it is\n");
  EXPECT_FALSE(plain.Write(nullptr, '\n'));
}

struct ExpansionCaseT {
  const char* line;
  bool normalise;
  const char* value;
  const char* attributes;
};

// Dir is "C:\d"; references read preferences; ServerAuthentication is withheld.
TEST(WebHdrCTest, ReferencesExpandByLineKindAndAttributeName) {
  log_testing::LogTestEnvironment environment;
  environment.Set("Dir", "C:\\d");
  environment.Set("ServerAuthentication", "secret");
  // Title values expand only references in parentheses, and normalise only when asked. Execute
  // values expand word by word with bare names, and an undefined plain reference becomes "".
  // InstExecute has no bare names, while File and Directory values have them. Attribute rules
  // depend on the kind: Icon's command takes bare names but Group's does not, and installCommand
  // is plain text while repairCommand is a command. ServerAuthentication expands to empty in every
  // form.
  const ExpansionCaseT cases[] = {
      {"Title: $(Dir)/x $Dir; other=$Dir", false, "C:\\d/x $Dir", "[other=$Dir]"},
      {"Title: $(Dir)/x", true, "C:\\d\\x", ""},
      {"Execute: $(Dir)/run.exe $Dir \"a b\" $(!Dir); directory=$Dir", false,
       "C:\\d\\run.exe C:\\d \"a b\" C:\\d", "[directory=C:\\d]"},
      {"Execute: run $(!NoSuchName) $(NoSuchName)", false, "run \"\"", ""},
      {"InstExecute: $Dir x", false, "$Dir x", ""},
      {"File: $Dir\\f; href=$Dir/x", false, "C:\\d\\f", "[href=$Dir/x]"},
      {"Directory: $Dir", false, "C:\\d", ""},
      {"Icon: i; directory=$Dir; image=$Dir; command=$Dir/x y", false, "i",
       "[directory=C:\\d][image=C:\\d][command=C:\\d\\x y]"},
      {"Group: g; command=$Dir $(Dir)", false, "g", "[command=$Dir C:\\d]"},
      {"Registry: r; key=$Dir; name=$Dir; value=$Dir; other=$Dir", false, "r",
       "[key=C:\\d][name=C:\\d][value=C:\\d][other=$Dir]"},
      {"Preference: p; file=$Dir; section=$Dir; original=$Dir; originalValue=$Dir; x=$Dir", false,
       "p", "[file=C:\\d][section=C:\\d][original=C:\\d][originalValue=C:\\d][x=$Dir]"},
      {"Installer: i; repairCommand=$(Dir)/r a; uninstallCommand=$Dir; installCommand=$(Dir)/i",
       false, "i", "[repairCommand=C:\\d\\r a][uninstallCommand=$Dir][installCommand=C:\\d/i]"},
      {"Title: [$(ServerAuthentication)]; a=$(serverauthentication)", false, "[]", "[a=]"},
      {"Execute: run $ServerAuthentication $(!ServerAuthentication); "
       "command=$(~ServerAuthentication)",
       false, "run \"\"", "[command=\"\"]"},
      {"Directory: $ServerAuthentication", false, "", ""},
  };
  // File and icon lines have kinds of their own, which the description's line factory gives.
  WebAppC description;
  for (const ExpansionCaseT& c : cases) {
    SCOPED_TRACE(c.line);
    // The line comes from WebAppC's CreateLine and must be a WebHdrC for the cast to succeed.
    const std::unique_ptr<WebLineC> made = description.CreateLine(c.line);
    auto* line = dynamic_cast<WebHdrC*>(made.get());
    ASSERT_NE(line, nullptr);
    line->ExpandVariables(c.normalise);
    EXPECT_EQ(Text(line->GetValue()), c.value);
    EXPECT_EQ(Attributes(*line), c.attributes);
    EXPECT_EQ(line->GetFlags(), kWebLineExpanded);
  }
  // Expanded values are final.
  WebHdrC line("Title: $(Dir)");
  // After the first expansion the value is fixed: changing Dir, then expanding or localizing
  // again, still leaves C:\d.
  line.ExpandVariables(false);
  environment.Set("Dir", "C:\\other");
  line.ExpandVariables(false);
  line.LocalizeValue(true);
  EXPECT_STREQ(line.GetValue(), "C:\\d");
}

TEST(WebHdrCTest, LocalizeTurnsSlashesIntoBackslashes) {
  log_testing::LogTestEnvironment environment;
  environment.Set("Dir", "C:/d");
  WebHdrC plain("Directory: a/b/$(Dir)");
  // Without expand the reference is kept, only the slashes change, and the flag stays clear.
  plain.LocalizeValue(false);
  EXPECT_STREQ(plain.GetValue(), "a\\b\\$(Dir)");
  EXPECT_EQ(plain.GetFlags(), 0u);
  WebHdrC expanded("Title: a/$(Dir)");
  // With expand the value is first expanded without normalising; then every slash of the result,
  // including those from Dir, becomes a backslash.
  expanded.LocalizeValue(true);
  EXPECT_STREQ(expanded.GetValue(), "a\\C:\\d");
  EXPECT_EQ(expanded.GetFlags(), kWebLineExpanded);
  WebHdrC empty("Title:");
  // An empty value is skipped before any expansion, so the flag stays 0.
  empty.LocalizeValue(true);
  EXPECT_EQ(empty.GetValue(), nullptr);
  EXPECT_EQ(empty.GetFlags(), 0u);
}

TEST(ExpandCommandLineTest, WordsAreExpandedQuotedOrDropped) {
  log_testing::LogTestEnvironment environment;
  environment.Set("Spaced", "C:/Program Files/x");
  const struct {
    const char* text;
    bool bare;
    const char* expected;
  } cases[] = {
      {"run.exe $(!Undefined) x", false, "run.exe x"},
      {"run.exe $(Undefined) x", false, "run.exe \"\" x"},
      {"$(!Undefined) run.exe", false, "run.exe"},
      {"$(Spaced)/run.exe /x $(Spaced)", false,
       "\"C:/Program Files/x\\run.exe\" /x \"C:/Program Files/x\""},
      {"$(!Spaced) $Spaced", true, "C:/Program Files/x \"C:/Program Files/x\""},
      {"  a\t\"b c\"  d ", false, "a \"b c\" d"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::unique_ptr<char[]> result = ExpandCommandLine(c.text, c.bare);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result.get(), c.expected);
  }
  // Null gives null; every other input gives a non-null text, even an empty one.
  EXPECT_EQ(ExpandCommandLine(nullptr, false), nullptr);
}

TEST(WebLineCTest, TrailingWhiteSpaceIsCutAndCommentsKeepTheirText) {
  // All six white-space characters are cut, a line of another kind has no comment, and a null text
  // becomes empty.
  const WebLineC plain("text \t\r\n\v\f", kWebLineHeader);
  EXPECT_STREQ(plain.GetText(), "text");
  EXPECT_EQ(plain.GetComment(), nullptr);
  const WebLineC comment(";   word ", kWebLineComment);
  EXPECT_STREQ(comment.GetComment(), "word");
  const WebLineC empty(nullptr, kWebLineEmpty);
  EXPECT_STREQ(empty.GetText(), "");
}

TEST(EqualsAsciiNoCaseTest, ComparesLengthAndAsciiLettersOnly) {
  EXPECT_TRUE(EqualsAsciiNoCase("Public", "PUBLIC"));
  EXPECT_FALSE(EqualsAsciiNoCase("Public", "Publics"));
  // Bytes of 128 and above are compared as they are, so \xC4 and \xE4 differ.
  EXPECT_FALSE(EqualsAsciiNoCase("\xC4", "\xE4"));
}

}  // namespace
