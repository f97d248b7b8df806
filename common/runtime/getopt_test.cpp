/*
 * Tests GetoptC, which steps through command-line words against an option string, and the
 * lower-level NextOption, which keeps its scan in the process-wide GetoptVariables record. A table
 * of cases runs a fresh parser per case and checks each Next result, its argument and the final
 * index. Other tests check that the parser copies argument text, that two parsers can interleave,
 * and that Next leaves the process-wide variables as it found them. Each test that writes
 * GetoptVariables saves a copy first and assigns it back at the end, so later tests start from the
 * same values.
 */
#include "common/runtime/getopt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A letter with one colon needs an argument and a letter with two colons may take one; 'h' and '?'
// take none.
constexpr char kAgentOptions[] = "a:d:ef:il:o:p:q::ur:c:s:t:x:h?";

// One answer of Next: the result and the argument (null written as kNone).
struct StepT {
  // What Next returned: an option letter, '?' for an error, or -1 when the scan ends.
  int result;
  // GetArgument after that step; it keeps the last option's argument even after -1, as in the
  // "plain" case.
  const char* argument;
};
// Names null so the tables read as "no argument" rather than as an empty text.
constexpr const char* kNone = nullptr;

struct CaseT {
  const char* name;
  std::vector<const char*> arguments;  // the program path first
  std::vector<StepT> steps;            // up to and including the final -1
  // GetIndex after the last step: the first word that was not read as an option or an option's
  // argument.
  int final_index;
};

// Prints null apart from any text, so a null argument never matches an expected empty text and a
// failure shows which side was null.
std::string Show(const char* text) { return text ? "\"" + std::string(text) + "\"" : "null"; }

// The constructor rewrites the doubled ':' after 'q' as ';'; the optional marker that NextOption
// is given is ';'.
TEST(GetoptTest, TranslatesTheDoubledArgumentMarker) {
  const char* arguments[] = {"prog", nullptr};
  GetoptC parser(1, arguments, kAgentOptions);
  EXPECT_STREQ(parser.OptionString(), "a:d:ef:il:o:p:q;ur:c:s:t:x:h?");
}

// Worked case "optional separate": -q takes "val" because that word has no marker, and "x" then
// stops the scan at index 3. In "optional before option", -q leaves "-i" to be read as an option.
// '/' starts an option just like '-'. "--" is stepped over, while a lone "-" stops the scan and
// stays unread.
TEST(GetoptTest, StepsThroughTheAgentsOptions) {
  const std::vector<CaseT> cases = {
      {"plain", {"prog", "-e", "-o", "out", "file"}, {{'e', kNone}, {'o', "out"}, {-1, "out"}}, 4},
      {"cluster", {"prog", "-ef", "name", "rest"}, {{'e', kNone}, {'f', "name"}, {-1, "name"}}, 3},
      {"slash marker", {"prog", "/i", "-u"}, {{'i', kNone}, {'u', kNone}, {-1, kNone}}, 3},
      {"double dash skipped", {"prog", "-i", "--", "-u"}, {{'i', kNone}, {-1, kNone}}, 3},
      {"lone dash kept", {"prog", "-i", "-", "-u"}, {{'i', kNone}, {-1, kNone}}, 2},
      {"optional before option",
       {"prog", "-q", "-i"},
       {{'q', kNone}, {'i', kNone}, {-1, kNone}},
       3},
      {"optional separate", {"prog", "-q", "val", "x"}, {{'q', "val"}, {-1, "val"}}, 3},
      {"optional joined", {"prog", "-qval", "x"}, {{'q', "val"}, {-1, "val"}}, 2},
      {"optional at end", {"prog", "-q"}, {{'q', kNone}, {-1, kNone}}, 2},
      {"unknown letter", {"prog", "-z", "x"}, {{'?', kNone}, {-1, kNone}}, 2},
      {"unknown in cluster", {"prog", "-zi"}, {{'?', kNone}, {'i', kNone}, {-1, kNone}}, 2},
      {"missing argument", {"prog", "-o"}, {{'?', kNone}, {-1, kNone}}, 2},
      {"question mark", {"prog", "-?"}, {{'?', kNone}, {-1, kNone}}, 2},
      {"marker letter", {"prog", "-:"}, {{'?', kNone}, {-1, kNone}}, 2},
      {"joined required",
       {"prog", "-ofile", "-rurl"},
       {{'o', "file"}, {'r', "url"}, {-1, "url"}},
       3},
      {"required takes a dash", {"prog", "-o", "-e"}, {{'o', "-e"}, {-1, "-e"}}, 3},
      {"no options", {"prog", "file", "-e"}, {{-1, kNone}}, 1},
      {"program only", {"prog"}, {{-1, kNone}}, 1},
      {"empty argument", {"prog", "", "-e"}, {{-1, kNone}}, 1},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.name);
    GetoptC parser(static_cast<int>(c.arguments.size()), c.arguments.data(), kAgentOptions);
    parser.SetIndex(0);  // as the agent does: the scan is unchanged
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      // Result and argument are checked at every step, including the final -1.
      EXPECT_EQ(parser.Next(), c.steps[i].result);
      EXPECT_EQ(Show(parser.GetArgument()), Show(c.steps[i].argument));
    }
    // "no options" and "empty argument" stop at index 1, so a first word with no marker, or an
    // empty one, ends the scan at once.
    EXPECT_EQ(parser.GetIndex(), c.final_index);
  }
}

// Drives NextOption directly on the process-wide variables, which are saved in before and restored
// at the end.
TEST(GetoptTest, OptionLetterIsTheLastExamined) {
  const char* arguments[] = {"prog", "-z", "-o"};
  GetoptVariablesT before = GetoptVariables();
  GetoptC parser(3, arguments, kAgentOptions);
  // GetoptC keeps the letter in its own state, so run the scan on the variables directly.
  GetoptVariablesT& v = GetoptVariables();
  GetDefaultOptionState(&v);
  // The parser's option string uses ';' for an optional argument, so the scan must be told that
  // marker.
  v.optional_marker = ';';
  char* copies[] = {const_cast<char*>("prog"), const_cast<char*>("-z"), const_cast<char*>("-o"),
                    nullptr};
  // An unknown letter gives '?' and still records 'z' as the letter examined.
  EXPECT_EQ(NextOption(3, copies, parser.OptionString()), '?');
  EXPECT_EQ(v.option_letter, 'z');
  // "-o" with nothing after it also gives '?', records 'o', and moves the index past the end to 3.
  EXPECT_EQ(NextOption(3, copies, parser.OptionString()), '?');
  EXPECT_EQ(v.option_letter, 'o');
  EXPECT_EQ(v.index, 3);
  EXPECT_EQ(NextOption(3, copies, parser.OptionString()), -1);
  v = before;
}

// Changing the caller's buffer after Next does not change the argument, and the argument's address
// is not the caller's.
TEST(GetoptTest, ArgumentsLiveInTheParsersOwnCopies) {
  std::string out = "out";
  std::vector<char*> arguments = {const_cast<char*>("prog"), const_cast<char*>("-o"), out.data()};
  GetoptC parser(3, arguments.data(), kAgentOptions);
  ASSERT_EQ(parser.Next(), 'o');
  out[0] = 'X';
  EXPECT_STREQ(parser.GetArgument(), "out");
  EXPECT_NE(parser.GetArgument(), out.data());
}

// The parsers alternate calls, so each must keep its own position. b's "-qv" reads "v" as q's
// joined optional argument, not as option v. a stops at "rest" (index 4); b uses up all five words
// (index 5).
TEST(GetoptTest, TwoParsersStepAlternatelyWithoutDisturbingEachOther) {
  const char* first[] = {"prog", "-ef", "name", "-i", "rest"};
  const char* second[] = {"tool", "-qv", "-o", "x", "-u"};
  GetoptC a(5, first, kAgentOptions);
  GetoptC b(5, second, "o:q::uv");
  EXPECT_EQ(a.Next(), 'e');
  EXPECT_EQ(b.Next(), 'q');
  EXPECT_STREQ(b.GetArgument(), "v");
  EXPECT_EQ(a.Next(), 'f');
  EXPECT_STREQ(a.GetArgument(), "name");
  EXPECT_EQ(b.Next(), 'o');
  EXPECT_STREQ(b.GetArgument(), "x");
  EXPECT_EQ(a.Next(), 'i');
  EXPECT_EQ(b.Next(), 'u');
  EXPECT_EQ(a.Next(), -1);
  EXPECT_EQ(b.Next(), -1);
  EXPECT_EQ(a.GetIndex(), 4);
  EXPECT_EQ(b.GetIndex(), 5);
}

// The process-wide variables are set to recognisable values, and every one must be unchanged after
// a parser's Next.
TEST(GetoptTest, NextLeavesTheProcessWideVariablesAsTheyWere) {
  GetoptVariablesT saved = GetoptVariables();
  GetoptVariablesT& v = GetoptVariables();
  GetDefaultOptionState(&v);
  v.index = 7;
  v.flag_word = 3;
  v.option_letter = 'k';
  const char* arguments[] = {"prog", "-ef"};
  GetoptC parser(2, arguments, kAgentOptions);
  EXPECT_EQ(parser.Next(), 'e');
  EXPECT_EQ(v.index, 7);
  EXPECT_EQ(v.flag_word, 3);
  EXPECT_EQ(v.option_letter, 'k');
  // GetDefaultOptionState leaves the optional marker 0; the parser must not leave its ';' behind.
  EXPECT_EQ(v.optional_marker, 0);
  EXPECT_STREQ(v.scan_position, "");
  v = saved;
}

// Reset gives flag word 0, index 1, no letter, no argument and an empty scan position. Restore of
// this state also writes the markers '?', ':', ';' and "-/", while GetDefaultOptionState leaves
// the optional marker 0.
TEST(GetoptStateTest, ResetGivesTheStartValues) {
  PtgLibGetoptStateC state;
  state.Reset();
  EXPECT_EQ(state.FlagWord(), 0);
  EXPECT_EQ(state.Index(), 1);
  EXPECT_EQ(state.OptionLetter(), 0);
  EXPECT_EQ(state.Argument(), nullptr);
  EXPECT_STREQ(state.ScanPosition(), "");

  GetoptVariablesT saved = GetoptVariables();
  state.Restore();
  const GetoptVariablesT& v = GetoptVariables();
  EXPECT_EQ(v.error_result, '?');
  EXPECT_EQ(v.argument_marker, ':');
  EXPECT_EQ(v.optional_marker, ';');
  EXPECT_STREQ(v.marker_set, "-/");
  GetoptVariables() = saved;

  GetoptVariablesT start;
  GetDefaultOptionState(&start);
  EXPECT_EQ(start.optional_marker, 0);
  EXPECT_EQ(start.index, 1);
}

// The state records the process-wide values when it is constructed; Restore writes those back over
// later changes. Reset changes only the state's own values.
TEST(GetoptStateTest, BaseStateSavesAndRestoresItsFourVariables) {
  GetoptVariablesT saved = GetoptVariables();
  GetoptVariablesT& v = GetoptVariables();
  v.flag_word = 1;
  v.index = 2;
  v.option_letter = 'x';
  GetoptStateC state;
  v.flag_word = 9;
  v.index = 9;
  v.option_letter = 'y';
  state.Restore();
  EXPECT_EQ(v.flag_word, 1);
  EXPECT_EQ(v.index, 2);
  EXPECT_EQ(v.option_letter, 'x');
  state.Reset();
  EXPECT_EQ(state.FlagWord(), 0);
  EXPECT_EQ(state.Index(), 1);
  v = saved;
}

// An index below 0 or beyond the count, and a count of 0 with no array, each end the scan with -1.
TEST(GetoptTest, OutOfRangeIndexEndsTheScan) {
  GetoptVariablesT saved = GetoptVariables();
  GetoptVariablesT& v = GetoptVariables();
  GetDefaultOptionState(&v);
  char* arguments[] = {const_cast<char*>("prog"), const_cast<char*>("-e"), nullptr};
  v.index = -1;
  EXPECT_EQ(NextOption(2, arguments, "e"), -1);
  v.index = 5;
  EXPECT_EQ(NextOption(2, arguments, "e"), -1);
  EXPECT_EQ(NextOption(0, nullptr, "e"), -1);
  v = saved;
}

}  // namespace
