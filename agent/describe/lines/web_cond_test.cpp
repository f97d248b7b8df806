/*
 * Tests the condition language of directive lines and the stack of "#if" levels that picks the
 * lines in effect. Single conditions are checked by building a WebCondC from "#if " plus the
 * condition, with the platform names msw2000 and msw95, and calling Evaluate. Whole files go
 * through WebAppC::ReadLine, which applies the directives and returns only lines in effect. Each
 * case opens its own Reported scope, so the error texts it compares belong to that case alone. The
 * fixture's environment holds the preferences that "$(...)" reads.
 */
#include "agent/describe/lines/web_cond.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/describe/lines/testing/describe_test_util.h"
#include "agent/describe/lines/web_app.h"
#include "common/foundation/testing/text.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/kit_context.h"

namespace {

using Reported = describe_testing::ReportedErrorsC;

// The text of kWebMalformedCondition as Reported::Texts gives it back.
constexpr char kMalformed[] = "Incorrectly formed conditional expression";

// OS is WinNT at 5,1,0,0 (msw2000, GUI type msw95); Lang is "en", Ver "5.0", and the saved server
// passwords "secret".
class ConditionTest : public ::testing::Test {
 protected:
  // ServerAuthentication is given a value so the cases can show that references to it still read
  // as empty.
  ConditionTest() {
    environment_.Set("OS", "WinNT");
    environment_.Set("OSVERSION", "5,1,0,0");
    environment_.Set("Lang", "en");
    environment_.Set("Ver", "5.0");
    environment_.Set("ServerAuthentication", "secret");
  }

  // Looks the name up in the current context's environment and tells whether its options carry
  // kEnvOptToBeSaved. Only names the fixture set are passed, because the found entry is used
  // without a check.
  static bool ToBeSaved(const char* name) {
    env_EnvironmentC* store = GetCurrentContext()->GetEnvironment();
    return store->Find(env_EnvOptsC(foundation_testing::S(name), 0))
        ->GetOptions()
        ->HasFlags(kEnvOptToBeSaved);
  }

  // The lines in effect of the file, joined by '|', and the errors reported while reading it.
  static std::string Effective(const std::string& text, std::vector<std::string>* errors) {
    // Its scope spans the whole read, so every directive error of the file is collected.
    Reported reported;
    WebAppC description;
    describe_testing::TempFileT file = describe_testing::FileOf(text);
    std::string lines;
    // ReadLine returns null at the end of the file, or at once after a directive error. Excluded
    // lines and directive lines are not returned, so only lines in effect are joined.
    while (std::unique_ptr<WebLineC> line = description.ReadLine(file.get())) {
      lines += (lines.empty() ? "" : "|") + std::string(line->GetText());
    }
    *errors = Reported::Texts();
    return lines;
  }

  log_testing::LogTestEnvironment environment_;
};

// When malformed is set, exactly kMalformed must be reported and value is false.
struct ConditionCaseT {
  const char* condition;
  bool value;
  bool malformed;
};

TEST_F(ConditionTest, TheGrammarComparesCombinesAndReportsMalformedConditions) {
  // A hundred nested parentheses still evaluate. Three hundred, and 100000 negations, must be
  // reported as malformed.
  const std::string deep = std::string(100, '(') + "OS == msw2000" + std::string(100, ')');
  const std::string too_deep = std::string(300, '(') + "OS == msw2000" + std::string(300, ')');
  const std::string negations = std::string(100000, '!') + "OS == mac";
  // Worked precedence: in "OS == msw2000 || OS == mac && GUIType == mac", && binds first (false),
  // so the result is true || false, which is true; parenthesising the || gives true && false,
  // which is false. "!OS == mac" negates the whole comparison: !(false) is true. "Lang == en"
  // compares the word Lang itself, not the preference. A '.' or a single quote is no operand
  // character, so "5.0" and 'a"b' leave the condition malformed.
  const ConditionCaseT cases[] = {
      {"OS == msw2000", true, false},
      {"OS != msw2000", false, false},
      {"os == MSW2000", true, false},
      {"GUIType == msw95", true, false},
      {"guitype != msw95", false, false},
      {"$(Undefined) == \"\"", true, false},
      {"$(Lang) == EN", true, false},
      {"$(\"Lang\") == en", true, false},
      {"\"$(Lang)-x\" == \"EN-X\"", true, false},
      {"Lang == en", false, false},
      {"!(OS == mac) && GUIType == msw95", true, false},
      {"OS == msw2000 || OS == mac && GUIType == mac", true, false},
      {"(OS == msw2000 || OS == mac) && GUIType == mac", false, false},
      {"OS == mac || OS == msw2000 || OS == x", true, false},
      {"!OS == mac", true, false},
      {"!!(OS == mac)", false, false},
      {"\t( OS==msw2000 )&&(GUIType!=mac)\t", true, false},
      {"\"a\\\"b\" == 'a\"b'", false, true},
      {"\"a\\\"b\\x41\" == \"A\\\"BA\"", true, false},
      {"$(Ver) == \"5.0\"", true, false},
      {"$(Ver) == 5.0", false, true},
      {"OS", false, true},
      {"", false, true},
      {"OS == msw2000 extra", false, true},
      {"(OS == msw2000", false, true},
      {"OS == msw2000)", false, true},
      {"$(Lang == en", false, true},
      {"OS = msw2000", false, true},
      {"OS == msw2000 &&", false, true},
      {"\"$(ServerAuthentication)\" == \"\"", true, false},
      {"$(serverauthentication) == \"\"", true, false},
      {deep.c_str(), true, false},
      {too_deep.c_str(), false, true},
      {negations.c_str(), false, true},
  };
  for (const ConditionCaseT& c : cases) {
    SCOPED_TRACE(std::string(c.condition).substr(0, 80));
    Reported reported;
    // OS and GUIType compare against these names, not against the OS preference.
    WebCondC line(("#if " + std::string(c.condition)).c_str(), "msw2000", "msw95");
    EXPECT_EQ(line.Evaluate(), c.value);
    if (c.malformed) {
      EXPECT_EQ(Reported::Texts(), std::vector<std::string>{kMalformed});
    } else {
      EXPECT_TRUE(Reported::Texts().empty());
    }
  }
}

// Without names, the left "OS" reads as the text OS. With "linux", OS == OS compares "linux" with
// "OS" and fails. Naming "os" makes it pass, because case is ignored and the right operand stays
// literal.
TEST_F(ConditionTest, NamesOrTheirOwnTextsStandForOsAndGuiType) {
  WebCondC without("#if OS == OS && GUIType == guitype", nullptr, nullptr);
  EXPECT_TRUE(without.Evaluate());
  WebCondC with("#if OS == OS", "linux", "motif");
  EXPECT_FALSE(with.Evaluate());
  with.SetPlatformNames("os", nullptr);
  EXPECT_TRUE(with.Evaluate());
}

// Reading $(Lang), or comparing the word OS, marks that preference to be saved.
// ServerAuthentication reads as empty, so "secret" does not match, and it is never marked.
TEST_F(ConditionTest, APreferenceReadIsMarkedToBeSaved) {
  EXPECT_FALSE(ToBeSaved("Lang"));
  EXPECT_FALSE(ToBeSaved("OS"));
  WebCondC line("#if $(Lang) == en && OS == msw2000", "msw2000", "msw95");
  EXPECT_TRUE(line.Evaluate());
  EXPECT_TRUE(ToBeSaved("Lang"));
  EXPECT_TRUE(ToBeSaved("OS"));
  EXPECT_FALSE(ToBeSaved("ServerAuthentication"));
  WebCondC withheld("#if $(ServerAuthentication) == secret", "msw2000", "msw95");
  EXPECT_FALSE(withheld.Evaluate());
  EXPECT_FALSE(ToBeSaved("ServerAuthentication"));
}

// Token by token: a_1, ==, b, !=, !, &&, ||, $(, (, ), ), "q\"x". "!=!" splits as "!=" then "!"
// because "!=" is tried first. The '.' yields an empty operand without advancing, so tokens 12 to
// 14 are all empty operands.
TEST_F(ConditionTest, TheTokenizerTriesTheTokensInOrder) {
  WebCondC line("#if a_1==b!=!&&||$(()) \"q\\\"x\" .", nullptr, nullptr);
  std::vector<WebCondTokenE> kinds;
  std::vector<std::string> texts;
  for (int i = 0; i < 14; ++i) {
    const WebCondTokenT token = line.NextToken();
    kinds.push_back(token.kind);
    texts.push_back(token.text);
  }
  using enum WebCondTokenE;
  EXPECT_EQ(kinds, (std::vector<WebCondTokenE>{kOperand, kEqual, kOperand, kNotEqual, kNot, kAnd,
                                               kOr, kPreference, kOpen, kClose, kClose, kOperand,
                                               kOperand, kOperand}));
  EXPECT_EQ(texts[0], "a_1");
  EXPECT_EQ(texts[11], "q\"x");
  EXPECT_EQ(texts[12], "");  // the '.' stays where it is
  line.PushBack({kOperand, "back"});
  EXPECT_EQ(line.NextToken().text, "back");

  // A line with no known directive has no condition to read, so the first token is already kEnd.
  WebCondC unknown("#pragma x == y", nullptr, nullptr);
  EXPECT_EQ(unknown.NextToken().kind, kEnd);
}

struct DirectiveCaseT {
  const char* line;
  std::int32_t directive;
  const char* condition;
  const char* formatted;
};

// The match is by prefix, and one character after the directive is skipped. So "#ifdef X" leaves
// "ef X" and "#elif(x)" leaves "x)". Trailing blanks are dropped, and Format joins the directive
// and the condition with a single blank, even when the condition is empty.
TEST_F(ConditionTest, DirectivesAreFoundByPrefix) {
  const DirectiveCaseT cases[] = {
      {"#if OS == x", kWebDirectiveIf, "OS == x", "#if OS == x"},
      {"#if\tOS == x  ", kWebDirectiveIf, "OS == x", "#if OS == x"},
      {"#elif(x)", kWebDirectiveElif, "x)", "#elif x)"},
      {"#ifdef X", kWebDirectiveIf, "ef X", "#if ef X"},
      {"#if", kWebDirectiveIf, "", "#if "},
      {"#else if", kWebDirectiveElse, "", "#else"},
      {"#endifx", kWebDirectiveEndif, "", "#endif"},
      {"#pragma once", kWebDirectiveNone, "", "#pragma once"},
  };
  for (const DirectiveCaseT& c : cases) {
    SCOPED_TRACE(c.line);
    WebCondC line(c.line, nullptr, nullptr);
    EXPECT_EQ(line.GetKind(), kWebLineDirective);
    EXPECT_EQ(line.GetDirective(), c.directive);
    EXPECT_STREQ(line.GetCondition(), c.condition);
    line.Format();
    EXPECT_STREQ(line.GetText(), c.formatted);
  }
}

struct NestingCaseT {
  const char* text;
  const char* effective;
  std::vector<std::string> errors;
};

TEST_F(ConditionTest, DirectivesDecideTheLinesInEffect) {
  const NestingCaseT cases[] = {
      {"#if OS == msw2000\na: 1\n#else\nb: 2\n#endif\nc: 3\n", "a: 1|c: 3", {}},
      {"#if OS != msw2000\na: 1\n#else\nb: 2\n#endif\nc: 3\n", "b: 2|c: 3", {}},
      // After a branch in effect the later ones are not evaluated (a malformed one is silent).
      {"#if OS != msw2000\na: 1\n#elif GUIType == msw95\nb: 2\n#elif OS\nc: 3\n#else\nd: 4\n"
       "#endif\n",
       "b: 2",
       {}},
      {"#if OS == msw2000\na: 1\n#elif OS\nb: 2\n#endif\n", "a: 1", {}},
      // Inside an excluded branch nothing is evaluated and nothing comes into effect.
      {"#if OS == mac\n#if OS == msw2000\na: 1\n#elif OS\nb: 2\n#else\nc: 3\n#endif\nd: 4\n"
       "#endif\ne: 5\n",
       "e: 5",
       {}},
      {"#if OS\na: 1\n#else\nb: 2\n#endif\n", "b: 2", {kMalformed}},
      {"#if OS == mac\n#elif OS == msw2000\na: 1\n#elif OS == msw2000\nb: 2\n#endif\n", "a: 1", {}},
      {"#if OS == msw2000\n#endif\n#endif\na: 1\n",
       "",
       {"Unexpected #endif conditional directive"}},
      {"a: 1\n#if(OS == msw2000)\nb: 2\n", "a: 1", {"Invalid #if clause"}},
      {"#if OS == mac\n#elif(OS == msw2000)\nb: 2\n", "", {"Invalid #elif clause"}},
      {"#if OS == mac\n#if\n#endif\n#endif\nb: 2\n", "", {"Invalid #if clause"}},
      {"#else\na: 1\n", "", {"Unexpected #else conditional directive"}},
      {"#elif OS == x\na: 1\n", "", {"Unexpected #elif conditional directive"}},
      {"#if OS == mac\n#else\n#else\na: 1\n", "", {"Unexpected #else conditional directive"}},
      {"#if OS == mac\n#else\n#elif OS == x\na: 1\n",
       "",
       {"Unexpected #elif conditional directive"}},
      {"#pragma once\na: 1\n", "", {"Unexpected #pragma once conditional directive"}},
      // Open levels at the end are not reported.
      {"#if OS == msw2000\na: 1\n#if OS == mac\nb: 2\n", "a: 1", {}},
  };
  // Effective overwrites errors on each call, so each case compares only its own reports.
  for (const NestingCaseT& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> errors;
    EXPECT_EQ(Effective(c.text, &errors), c.effective);
    EXPECT_EQ(errors, c.errors);
  }
}

// The depth counts the bottom entry, so kMaxLevels open "#if" levels give a depth of kMaxLevels +
// 1.
TEST_F(ConditionTest, ThirtyLevelsNestAndAThirtyFirstEndsTheFile) {
  std::string nested;
  for (int i = 0; i < WebCondStackC::kMaxLevels; ++i) nested += "#if OS == msw2000\n";
  std::string closed = nested + "a: 1\n";
  for (int i = 0; i < WebCondStackC::kMaxLevels; ++i) closed += "#endif\n";
  std::vector<std::string> errors;
  EXPECT_EQ(Effective(closed + "b: 2\n", &errors), "a: 1|b: 2");
  EXPECT_TRUE(errors.empty());

  // One level more: the reading ends there, and no line of the excluded branch is taken.
  const std::string deeper = nested + "a: 1\n#if OS == mac\nb: 2\n#endif\n#endif\nc: 3\n";
  // The extra "#if" is rejected even though its branch would be excluded, and nothing after it is
  // read.
  EXPECT_EQ(Effective(deeper, &errors), "a: 1");
  EXPECT_EQ(errors, std::vector<std::string>{"Invalid #if clause"});

  WebCondStackC stack;
  for (int i = 0; i < WebCondStackC::kMaxLevels; ++i) {
    WebCondC line("#if a == a", nullptr, nullptr);
    ASSERT_TRUE(stack.Apply(&line));
  }
  EXPECT_EQ(stack.GetDepth(), WebCondStackC::kMaxLevels + 1);
  Reported reported;
  WebCondC line("#if a == a", nullptr, nullptr);
  // A rejected push leaves the depth as it was.
  EXPECT_FALSE(stack.Apply(&line));
  EXPECT_EQ(stack.GetDepth(), WebCondStackC::kMaxLevels + 1);
}

}  // namespace
