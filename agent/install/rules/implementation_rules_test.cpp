/*
 * Tests the package rating rules at two levels. Score and ExpectScore build and check all four
 * score fields. RatePackageMatchTest rates symbol sets directly: LogTestEnvironment supplies
 * preferences through env_.Set, and LogLines reads what the rating logged. ImplementationRulesTest
 * loads XML descriptions through DescriptionsC and sets the OS and OSVERSION preferences that
 * GetPlatformSymbolSet reads. Its Chosen helper maps SelectImplementation's result back to an
 * index. Each fixture's TearDown releases the log manager, so each test starts with an empty log.
 */
#include "agent/install/rules/implementation_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "agent/install/rules/testing/rules_test_util.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_hash.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"

namespace {

using rules_testing::LogLines;

// Sets the differences and count directly, which the constructor cannot do.
PkgMatchScoreC Score(int level, int major, int minor, int count) {
  PkgMatchScoreC score(level);
  score.major_difference = major;
  score.minor_difference = minor;
  score.symbol_count = count;
  return score;
}

void ExpectScore(const PkgMatchScoreC& score, int level, int major, int minor, int count) {
  EXPECT_EQ(score.level, level);
  EXPECT_EQ(score.major_difference, major);
  EXPECT_EQ(score.minor_difference, minor);
  EXPECT_EQ(score.symbol_count, count);
}

TEST(PkgMatchScoreTest, ANewScoreComputedNothingAndAssignCopiesAllFields) {
  ExpectScore(PkgMatchScoreC(), kMatchNone, INT_MAX, INT_MAX, 0);
  ExpectScore(PkgMatchScoreC(kMatchOs), kMatchOs, INT_MAX, INT_MAX, 0);
  PkgMatchScoreC score;
  score.Assign(Score(kMatchOs, 1, -2, 3));
  ExpectScore(score, kMatchOs, 1, -2, 3);
  // Self-assignment leaves every field as it was.
  score.Assign(score);
  ExpectScore(score, kMatchOs, 1, -2, 3);
}

TEST(PkgMatchScoreTest, CompareOrdersByLevelThenNearestVersionThenSymbols) {
  const struct {
    const char* what;
    PkgMatchScoreC a;
    PkgMatchScoreC b;
    int sign;  // of a.Compare(b)
  } cases[] = {
      {"higher level", Score(1, INT_MAX, INT_MAX, 0), Score(0, 0, 0, 5), 1},
      {"lower level", Score(1, 0, 0, 0), Score(2, INT_MAX, INT_MAX, 0), -1},
      {"level 0 ignores the rest", Score(0, 0, 0, 9), Score(0, 5, 5, 0), 0},
      {"level 1 ignores the rest", Score(1, 0, 0, 9), Score(1, 5, 5, 0), 0},
      {"smaller major difference", Score(2, 0, 1, 0), Score(2, 1, 1, 0), 1},
      {"larger major difference", Score(2, 1, 0, 5), Score(2, 0, 9, 0), -1},
      {"smaller minor difference", Score(2, 1, -1, 0), Score(2, 1, 0, 0), 1},
      {"more symbols", Score(2, 0, 1, 2), Score(2, 0, 1, 1), 1},
      {"fewer symbols", Score(2, 0, 1, 0), Score(2, 0, 1, 1), -1},
      {"full tie", Score(2, 0, 1, 1), Score(2, 0, 1, 1), 0},
      {"computed versions beat none", Score(2, 3, 0, 0), Score(2, INT_MAX, INT_MAX, 0), 1},
      // A platform of major version INT_MAX: minor differences INT_MAX and -5 under equal
      // majors, whose difference does not fit an int.
      {"extreme minor differences", Score(2, INT_MAX, -5, 0), Score(2, INT_MAX, INT_MAX, 0), 1},
      {"extreme minor differences reversed", Score(2, INT_MAX, INT_MAX, 0),
       Score(2, INT_MAX, -INT_MAX, 0), -1},
  };
  // Both directions are checked, so each case also proves that Compare is antisymmetric.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int forward = c.a.Compare(c.b);
    const int backward = c.b.Compare(c.a);
    // Only the sign is compared, reduced to -1, 0 or 1, since the header promises no more than
    // that.
    EXPECT_EQ((forward > 0) - (forward < 0), c.sign);
    EXPECT_EQ((backward > 0) - (backward < 0), -c.sign);
  }
}

// Each test has a machine root and a log of its own: the log manager that the rating made goes
// with the test.
class RatePackageMatchTest : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseLogManager(true); }

  log_testing::LogTestEnvironment env_;
};

// The expected symbol count is not a field: these sets hold no symbols, so it is always 0.
struct RateCaseT {
  const char* what;
  const char* platform_os;
  const char* platform_version;
  const char* element_os;
  const char* element_version;
  int level;
  int major;
  int minor;
};

TEST_F(RatePackageMatchTest, TheElementsVersionIsAMinimumOnTheSameOs) {
  // "4" reads with a minor of 0, so 5.1 minus 4 gives 1 and 1. Too many digits for 32 bits do not
  // parse and count as no version. Element OS names match in any letter case.
  const RateCaseT cases[] = {
      {"5.0 on 5.1", "WinNT", "5.1", "winnt", "5.0", kMatchOs, 0, 1},
      {"5.2 on 5.1", "WinNT", "5.1", "WINNT", "5.2", kMatchNone, 0, -1},
      {"4 on 5.1", "WinNT", "5.1", "WinNT", "4", kMatchOs, 1, 1},
      {"5.1 on 5.1", "WinNT", "5.1", "WinNT", "5.1", kMatchOs, 0, 0},
      {"5.1 on 6.0", "WinNT", "6.0", "WinNT", "5.1", kMatchOs, 1, -1},
      {"6.0 on 5.9", "WinNT", "5.9", "WinNT", "6.0", kMatchNone, -1, 9},
      {"only two numbers count", "WinNT", "5.1.2600", "WinNT", "5.1.9999.1", kMatchOs, 0, 0},
      {"no element OS", "WinNT", "5.1", nullptr, "9", kMatchNothingToMatch, INT_MAX, INT_MAX},
      {"empty element OS", "WinNT", "5.1", "", "9", kMatchNothingToMatch, INT_MAX, INT_MAX},
      {"empty element OS, no platform", nullptr, nullptr, "", nullptr, kMatchNothingToMatch,
       INT_MAX, INT_MAX},
      {"no platform OS", nullptr, "5.1", "WinNT", "5.0", kMatchNone, INT_MAX, INT_MAX},
      {"another OS", "Win95", "5.1", "WinNT", "5.0", kMatchNone, INT_MAX, INT_MAX},
      {"platform version empty", "WinNT", "", "WinNT", "5.0", kMatchNone, INT_MAX, INT_MAX},
      {"platform version null", "WinNT", nullptr, "WinNT", nullptr, kMatchNone, INT_MAX, INT_MAX},
      {"platform version unparsable", "WinNT", "5.1 SP2", "WinNT", "5.0", kMatchNone, INT_MAX,
       INT_MAX},
      {"no element version", "WinNT", "5.1", "WinNT", nullptr, kMatchOs, INT_MAX, INT_MAX},
      {"element version unparsable", "WinNT", "5.1", "WinNT", "five", kMatchOs, INT_MAX, INT_MAX},
      {"element version beyond 32 bits", "WinNT", "5.1", "WinNT", "4294967301.0", kMatchOs, INT_MAX,
       INT_MAX},
  };
  for (const RateCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    // The constructor takes null OS or version, as the cases without either show.
    const SymbolSetC platform(c.platform_os, c.platform_version);
    const SymbolSetC element(c.element_os, c.element_version);
    ExpectScore(RatePackageMatch(platform, element), c.level, c.major, c.minor, 0);
  }
  // No symbols means no comparisons, so not even the matching cases log a line.
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(RatePackageMatchTest, EnvironmentSymbolsMustEqualTheirPreferencesExactly) {
  env_.Set("Edition", "Pro");
  // Region refers to Edition, so its expanded value is "Pro-EU".
  env_.Set("Region", "$(Edition)-EU");
  const SymbolSetC platform("WinNT", "5.1");
  const struct {
    const char* what;
    const char* name;
    const char* value;
    int level;
  } cases[] = {
      {"equal", "Edition", "Pro", kMatchOs},
      {"name in another letter case", "EDITION", "Pro", kMatchOs},
      {"value in another letter case", "Edition", "pro", kMatchNone},
      {"expanded preference", "Region", "Pro-EU", kMatchOs},
      {"unexpanded text does not match", "Region", "$(Edition)-EU", kMatchNone},
      {"longer value", "Edition", "Pro ", kMatchNone},
      {"undefined preference and empty value", "Nothing", "", kMatchOs},
      {"undefined preference", "Nothing", "x", kMatchNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SymbolSetC element("WinNT", "5.0");
    element.AddSymbol(c.name, c.value);
    // Every case rates element 5.0 on platform 5.1 with one symbol, so differences 0 and 1 and
    // count 1 hold whether or not the symbol matches. Preference names ignore letter case, values
    // do not.
    ExpectScore(RatePackageMatch(platform, element), c.level, 0, 1, 1);
  }
}

TEST_F(RatePackageMatchTest, EachSymbolComparisonIsLoggedUpToTheFirstMismatch) {
  env_.Set("Edition", "Pro");
  const SymbolSetC platform("WinNT", "5.1");
  SymbolSetC matching("WinNT", "5.0");
  matching.AddSymbol("Edition", "Pro");
  // Each rating appends its comparisons in call order; the expected list below follows these
  // calls.
  EXPECT_EQ(RatePackageMatch(platform, matching).level, kMatchOs);
  SymbolSetC differing("WinNT", "5.0");
  differing.AddSymbol("edition", "Home");
  EXPECT_EQ(RatePackageMatch(platform, differing).level, kMatchNone);
  // Not checked: the OS differs, or the element's version is above the platform's.
  SymbolSetC other_os("Win95", "4.0");
  other_os.AddSymbol("Edition", "x");
  // Neither of the next two elements reaches the symbol check, so they add no line. above still
  // keeps its differences -1 and 1 and its count.
  EXPECT_EQ(RatePackageMatch(platform, other_os).level, kMatchNone);
  SymbolSetC above("WinNT", "6.0");
  above.AddSymbol("Edition", "x");
  ExpectScore(RatePackageMatch(platform, above), kMatchNone, -1, 1, 1);
  // Checked also for an element without version.
  SymbolSetC no_version("WinNT", nullptr);
  no_version.AddSymbol("Edition", "x");
  // Third line: the element without a version is still checked and fails. bad_version matches and
  // writes the fourth.
  ExpectScore(RatePackageMatch(platform, no_version), kMatchNone, INT_MAX, INT_MAX, 1);
  SymbolSetC bad_version("WinNT", "five");
  bad_version.AddSymbol("Edition", "Pro");
  ExpectScore(RatePackageMatch(platform, bad_version), kMatchOs, INT_MAX, INT_MAX, 1);

  // The differing line shows the name as the element wrote it, "edition", and the preference value
  // beside the element's.
  const std::vector<std::string> expected = {
      "(G, 0)] Environment symbol \"Edition\" matches value \"Pro\".",
      "(G, 0)] Environment symbol \"edition\" value \"Pro\" does not match value \"Home\".",
      "(G, 0)] Environment symbol \"Edition\" value \"Pro\" does not match value \"x\".",
      "(G, 0)] Environment symbol \"Edition\" matches value \"Pro\".",
  };
  EXPECT_EQ(LogLines(), expected);
}

// An environment symbol cannot test the saved password: named in any case or with blanks it
// never matches, even when guessed right, and a preference that refers to it reads it as empty.
// No log line holds the password.
TEST_F(RatePackageMatchTest, AnEnvironmentSymbolNeverReadsTheSavedPassword) {
  constexpr char kSecret[] = "pw-7Qx";
  env_.Set("ServerAuthentication", kSecret);
  // Preferences referring to the secret one and two levels deep; both read the reference as empty.
  env_.Set("Linked", "<$(ServerAuthentication)>");
  env_.Set("Deeper", "$(Linked)");
  const SymbolSetC platform("WinNT", "5.1");
  const struct {
    const char* name;
    const char* value;
    int level;
    const char* logged;
  } cases[] = {
      {"ServerAuthentication", kSecret, kMatchNone,
       "Environment symbol \"ServerAuthentication\" value \"(withheld)\" does not match value "
       "\"(withheld)\"."},
      {"serverAUTHENTICATION", "", kMatchNone, nullptr},
      {" ServerAuthentication ", kSecret, kMatchNone, nullptr},
      {"Linked", "guess", kMatchNone,
       "Environment symbol \"Linked\" value \"<>\" does not match value \"guess\"."},
      {"Linked", "<>", kMatchOs, nullptr},
      {"Deeper", "<>", kMatchOs, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SymbolSetC element("WinNT", "5.0");
    element.AddSymbol(c.name, c.value);
    EXPECT_EQ(RatePackageMatch(platform, element).level, c.level);
    const std::vector<std::string> lines = LogLines();
    // Each case's element passes the OS check, so each case writes at least one line.
    ASSERT_FALSE(lines.empty());
    if (c.logged != nullptr) {
      EXPECT_EQ(lines.back(), std::string("(G, 0)] ") + c.logged);
    }
    // All lines logged so far are checked, not only the last, so no earlier case leaked the secret
    // either.
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    }
  }
}

TEST_F(RatePackageMatchTest, AMismatchEndsTheCheck) {
  env_.Set("A", "1");
  env_.Set("B", "2");
  env_.Set("C", "3");
  SymbolSetC element("WinNT", "5.0");
  element.AddSymbol("A", "1");
  element.AddSymbol("B", "wrong");
  element.AddSymbol("C", "3");
  // The count is 3 though the check stopped at B, since the count is set before the check.
  ExpectScore(RatePackageMatch(SymbolSetC("WinNT", "5.1"), element), kMatchNone, 0, 1, 3);
  // Up to the mismatch in map order: then nothing more.
  const std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "(G, 0)] Environment symbol \"B\" value \"2\" does not match value \"wrong\".");
  // Symbols are compared in map order, not insertion order, so A's and C's lines may both precede
  // B's; at most three lines in all.
  EXPECT_LE(lines.size(), 3u);
}

// ---- over loaded descriptions

using rules_testing::ChildrenOf;
using rules_testing::DescriptionsC;
using rules_testing::DocumentT;

// Renders a set as OS, version and sorted name=value pairs, with "-" for a null OS or version.
// Sorting hides the map's order; in bytewise order "B=2" comes before "a=1".
std::string SetText(const SymbolSetC& set) {
  std::string text = std::string(set.GetOs() != nullptr ? set.GetOs() : "-") + " " +
                     (set.GetOsVersion() != nullptr ? set.GetOsVersion() : "-");
  std::vector<std::string> symbols;
  set.ForEachSymbol([&](const StringC& name, const StringC& value) {
    symbols.push_back(std::string(Sys8StringBufC(name).Text()) + "=" +
                      Sys8StringBufC(value).Text());
    return true;
  });
  std::sort(symbols.begin(), symbols.end());
  for (const std::string& symbol : symbols) text += " " + symbol;
  return text;
}

class ImplementationRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every Chosen call reads this platform, WinNT 5.1, through GetPlatformSymbolSet.
    env_.Set("OS", "WinNT");
    env_.Set("OSVERSION", "5.1");
  }
  void TearDown() override { ReleaseLogManager(true); }
  // A description of the implementations (their inner XML each).
  DocumentT Describe(const std::vector<std::string>& implementations) {
    std::string text = "<SOFTPKG NAME='p' VERSION='1'>\n";
    for (const std::string& inner : implementations) {
      text += "<IMPLEMENTATION>" + inner + "</IMPLEMENTATION>\n";
    }
    return descriptions_.Load(text + "</SOFTPKG>\n");
  }
  // The index of the chosen implementation, -1 for none.
  int Chosen(const std::vector<std::string>& implementations, SymbolSetC* symbols = nullptr) {
    DocumentT document = Describe(implementations);
    // -2 marks a description that did not load, apart from -1 for no implementation chosen.
    if (!document) return -2;
    SymbolSetC platform;
    GetPlatformSymbolSet(&platform);
    const osd_ImplementationI* chosen = SelectImplementation(document.get(), platform, symbols);
    const std::vector<osd_ImplementationC*> all = ChildrenOf<osd_ImplementationC>(document.get());
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] == chosen) return static_cast<int>(i);
    }
    // A non-null result that is none of the description's implementations fails the test here.
    EXPECT_EQ(chosen, nullptr);
    return -1;
  }

  log_testing::LogTestEnvironment env_;
  DescriptionsC descriptions_;
};

TEST_F(ImplementationRulesTest, AnOsElementGivesItsValueItsFirstVersionAndItsSymbols) {
  const struct {
    const char* what;
    const char* os;
    const char* set;
  } cases[] = {
      {"everything",
       "<OS VALUE='WinNT'><OSVERSION VALUE='5.0'/><OSVERSION VALUE='6.0'/>"
       "<ENVSYMBOL NAME='a' VALUE='1'/><EnvSymbol name='B' value='2'/></OS>",
       "WinNT 5.0 B=2 a=1"},
      {"a later symbol of the same name replaces",
       "<OS VALUE='x'><ENVSYMBOL NAME='a' VALUE='1'/>"
       "<ENVSYMBOL NAME='A' VALUE='2'/></OS>",
       "x - A=2"},
      {"the first version has no value", "<OS VALUE='x'><OSVERSION/><OSVERSION VALUE='6.0'/></OS>",
       "x -"},
      {"a symbol without name or value", "<OS><ENVSYMBOL/></OS>", "- - ="},
      {"nothing", "<OS/>", "- -"},
  };
  // The cases show names matched without regard to case for both elements and attributes. A later
  // symbol of the same name replaces the earlier one and keeps its own spelling. A first OSVERSION
  // without VALUE hides the second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentT document = Describe({c.os});
    ASSERT_NE(document, nullptr);
    const std::vector<osd_ImplementationC*> implementations =
        ChildrenOf<osd_ImplementationC>(document.get());
    ASSERT_EQ(implementations.size(), 1u);
    const std::vector<osd_OsC*> os = ChildrenOf<osd_OsC>(implementations[0]);
    ASSERT_EQ(os.size(), 1u);
    EXPECT_EQ(SetText(SymbolSetFromOsElement(os[0])), c.set);
  }
  // The null element gives the empty set.
  EXPECT_EQ(SetText(SymbolSetFromOsElement(nullptr)), "- -");
}

TEST_F(ImplementationRulesTest, TheNearestVersionAtOrBelowThePlatformsWins) {
  const std::string v50 = "<OS VALUE='winnt'><OSVERSION VALUE='5.0'/></OS>";
  const std::string v52 = "<OS VALUE='WINNT'><OSVERSION VALUE='5.2'/></OS>";
  const std::string v4 = "<OS VALUE='WinNt'><OSVERSION VALUE='4'/></OS>";
  const std::string no_version = "<OS VALUE='WinNT'/>";
  const std::string no_os = "<CODEBASE HREF='a.cab'/>";
  const std::string other_os = "<OS VALUE='Win95'><OSVERSION VALUE='4.0'/></OS>";
  const struct {
    const char* what;
    std::vector<std::string> implementations;
    int chosen;
  } cases[] = {
      {"5.0 before 4", {v50, v4}, 0},
      {"4 before 5.0", {v4, v50}, 1},
      {"5.2 is above the platform", {v52}, -1},
      {"5.2 and 4", {v52, v4}, 1},
      {"no OS element only when nothing matches the OS", {no_os, v50}, 1},
      {"no OS element beats a version above", {no_os, v52}, 0},
      {"no OS element beats another OS", {other_os, no_os}, 1},
      {"an OS of another name", {other_os}, -1},
      {"without a version after one with it", {v4, no_version}, 0},
      {"without a version before one with it", {no_version, v4}, 1},
      {"without a version beats one above", {v52, no_version}, 1},
      {"without a version beats no OS element", {no_os, no_version}, 1},
      {"the best of one implementation's OS elements", {v4, v52 + v50}, 1},
      {"a full tie: the first", {v50, v50}, 0},
      {"no implementations", {}, -1},
  };
  // no_os rates kMatchNothingToMatch, between another OS or a version above (kMatchNone) and a
  // match. Computed differences 1 and 1 for "4" beat the INT_MAX of no_version in either order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Chosen(c.implementations), c.chosen);
  }
}

TEST_F(ImplementationRulesTest, RatingsOfImplementationsAndOtherElements) {
  // The first implementation has three OS children: 4 with symbol E (1, 1, 1), 5.0 (0, 1, 0) and
  // "5,0" with E (0, 1, 1). E's empty value matches the undefined preference.
  DocumentT document = descriptions_.Load(
      "<SOFTPKG><IMPLEMENTATION>"
      "<OS VALUE='WinNT'><OSVERSION VALUE='4'/><ENVSYMBOL NAME='E' VALUE=''/></OS>"
      "<OS VALUE='WinNT'><OSVERSION VALUE='5.0'/></OS>"
      "<OS VALUE='WinNT'><OSVERSION VALUE='5,0'/><ENVSYMBOL NAME='E' VALUE=''/></OS>"
      "<DEPENDENCY><OS VALUE='Win95'/><OS VALUE='WinNT'><OSVERSION VALUE='3.5'/></OS>"
      "</DEPENDENCY><DEPENDENCY><LANGUAGE VALUE='en'/></DEPENDENCY>"
      "</IMPLEMENTATION><IMPLEMENTATION/></SOFTPKG>");
  ASSERT_NE(document, nullptr);
  const std::vector<osd_ImplementationC*> implementations =
      ChildrenOf<osd_ImplementationC>(document.get());
  ASSERT_EQ(implementations.size(), 2u);
  const SymbolSetC platform("WINNT", "5.1");
  SymbolSetC out("kept", "1");
  // Of two equal versions the one with the symbol wins.
  ExpectScore(RateImplementationOs(implementations[0], platform, &out), kMatchOs, 0, 1, 1);
  EXPECT_EQ(SetText(out), "WinNT 5,0 E=");
  // Only direct children count, so the OS elements inside the DEPENDENCY children play no part.
  ExpectScore(RateElementOs(implementations[0], platform), kMatchOs, 0, 1, 1);
  // Without OS children: level 1, and the set is left alone.
  ExpectScore(RateImplementationOs(implementations[1], platform, &out), kMatchNothingToMatch,
              INT_MAX, INT_MAX, 0);
  EXPECT_EQ(SetText(out), "WinNT 5,0 E=");
  ExpectScore(RateImplementationOs(nullptr, platform, &out), kMatchNothingToMatch, INT_MAX, INT_MAX,
              0);
  const std::vector<osd_DependencyC*> dependencies =
      ChildrenOf<osd_DependencyC>(implementations[0]);
  ASSERT_EQ(dependencies.size(), 2u);
  // Win95 fails against platform WINNT 5.1, and WinNT 3.5 gives 5 - 3 = 2 and 1 - 5 = -4.
  ExpectScore(RateElementOs(dependencies[0], platform), kMatchOs, 2, -4, 0);
  // The dependency holding only a LANGUAGE has no OS child.
  ExpectScore(RateElementOs(dependencies[1], platform), kMatchNothingToMatch, INT_MAX, INT_MAX, 0);
  // Against another platform the other OS element matches, without a version.
  ExpectScore(RateElementOs(dependencies[0], SymbolSetC("Win95", "4.0")), kMatchOs, INT_MAX,
              INT_MAX, 0);
}

TEST_F(ImplementationRulesTest, MoreEnvironmentSymbolsWinAndEachMustMatch) {
  env_.Set("Edition", "Pro");
  env_.Set("Region", "EU");
  const std::string one =
      "<OS VALUE='WinNT'><OSVERSION VALUE='5.0'/>"
      "<ENVSYMBOL NAME='Edition' VALUE='Pro'/></OS>";
  const std::string two =
      "<OS VALUE='WinNT'><OSVERSION VALUE='5.0'/>"
      "<ENVSYMBOL NAME='Edition' VALUE='Pro'/>"
      "<ENVSYMBOL NAME='region' VALUE='EU'/></OS>";
  const std::string other_case =
      "<OS VALUE='WinNT'><OSVERSION VALUE='5.0'/>"
      "<ENVSYMBOL NAME='Edition' VALUE='PRO'/></OS>";
  const std::string nearer = "<OS VALUE='WinNT'><OSVERSION VALUE='5.1'/></OS>";
  const struct {
    const char* what;
    std::vector<std::string> implementations;
    int chosen;
  } cases[] = {
      {"two symbols after one", {one, two}, 1},
      {"two symbols before one", {two, one}, 0},
      {"equal counts: the first", {one, one}, 0},
      {"a value in another letter case does not match", {other_case}, -1},
      {"which an implementation without OS element beats", {other_case, "<CODEBASE HREF='x'/>"}, 1},
      {"a nearer version beats more symbols", {two, nearer}, 1},
      // Without a version the symbols hold as well.
      {"no version and a symbol that differs",
       {"<OS VALUE='WinNT'><ENVSYMBOL NAME='Edition' VALUE='Home'/></OS>", "<CODEBASE HREF='x'/>"},
       1},
      {"no version: a matching symbol wins",
       {"<OS VALUE='WinNT'/>", "<OS VALUE='WinNT'><ENVSYMBOL NAME='Edition' VALUE='Pro'/></OS>"},
       1},
  };
  // A nearer version (0, 0) outranks more symbols at (0, 1). Without a version both differences
  // are INT_MAX, so the symbol count decides.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Chosen(c.implementations), c.chosen);
  }
}

// These implementations have no OS element, so each rates kMatchNothingToMatch, above the starting
// kMatchNone; the value lists alone decide.
TEST_F(ImplementationRulesTest, LanguagesLocalesAndArchitectures) {
  env_.Set("Language", "de");
  env_.Set("Locale", "de-CH");
  env_.Set("Architecture", "Intel");
  const struct {
    const char* what;
    const char* implementation;
    bool chosen;
  } cases[] = {
      {"nothing listed", "", true},
      {"a language that matches apart from case", "<LANGUAGE VALUE='DE'/>", true},
      {"a language that differs", "<LANGUAGE VALUE='en'/>", false},
      {"one language of several", "<LANGUAGE VALUE='en'/><LANGUAGE VALUE='de'/>", true},
      {"a locale excuses the language", "<LANGUAGE VALUE='en'/><LOCALE VALUE='DE-ch'/>", true},
      {"a language excuses the locale", "<LANGUAGE VALUE='de'/><LOCALE VALUE='fr-CH'/>", true},
      {"neither matches", "<LANGUAGE VALUE='en'/><LOCALE VALUE='fr-CH'/>", false},
      {"a locale alone", "<LOCALE VALUE='de-CH'/>", true},
      {"a locale alone that differs", "<LOCALE VALUE='de-DE'/>", false},
      {"a value element without value", "<LANGUAGE/>", false},
      {"the architecture", "<ARCHITECTURE VALUE='intel'/>", true},
      {"another architecture", "<ARCHITECTURE VALUE='alpha'/>", false},
      {"another architecture whatever the languages",
       "<ARCHITECTURE VALUE='alpha'/><LANGUAGE VALUE='de'/><OS VALUE='WinNT'/>", false},
      {"one architecture of several", "<ARCHITECTURE VALUE='alpha'/><ARCHITECTURE VALUE='Intel'/>",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Chosen({c.implementation}), c.chosen ? 0 : -1);
  }
}

TEST_F(ImplementationRulesTest, ValueListsCompareTheRawPreference) {
  env_.Set("Lang", "en");
  // The raw value "$(Lang)" is compared, so only the unexpanded text can match it.
  env_.Set("Language", "$(Lang)");
  DocumentT document = descriptions_.Load(
      "<SOFTPKG><IMPLEMENTATION><LANGUAGE VALUE='en'/><LANGUAGE VALUE='$(LANG)'/>"
      "<LOCALE/></IMPLEMENTATION>"
      "<DEPENDENCY><LANGUAGE VALUE='fr'/><ARCHITECTURE VALUE='x'/></DEPENDENCY></SOFTPKG>");
  ASSERT_NE(document, nullptr);
  const std::vector<osd_ImplementationC*> implementations =
      ChildrenOf<osd_ImplementationC>(document.get());
  const std::vector<osd_DependencyC*> dependencies = ChildrenOf<osd_DependencyC>(document.get());
  ASSERT_EQ(implementations.size(), 1u);
  ASSERT_EQ(dependencies.size(), 1u);
  EnvPreferencesC preferences;
  // Locale must not exist yet; reading it below creates it empty, and the final check proves it.
  ASSERT_FALSE(preferences.ExistsByName(StringC::FromText("Locale", kEncSystem8)));

  const struct {
    const char* what;
    bool implementation;  // else the dependency
    bool element_rule;    // MatchElementValues, else MatchImplementationValues
    int kind;
    bool matches;
    bool listed;
  } cases[] = {
      {"the unexpanded text matches apart from case", true, false, kPlatformValueLanguage, true,
       true},
      {"a locale without value against an empty preference", true, false, kPlatformValueLocale,
       true, true},
      {"no architecture listed", true, false, kPlatformValueArchitecture, true, false},
      {"the element rule knows languages", true, true, kPlatformValueLanguage, true, true},
      {"but no locales", true, true, kPlatformValueLocale, true, false},
      {"a dependency's language", false, true, kPlatformValueLanguage, false, true},
      {"a dependency's architecture", false, true, kPlatformValueArchitecture, false, true},
      {"an unknown kind", false, true, 7, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // listed starts as the opposite of the expected value, so each case proves it was written.
    bool listed = !c.listed;
    bool matches = false;
    if (c.implementation && !c.element_rule) {
      matches = MatchImplementationValues(implementations[0], c.kind, &listed);
    } else {
      const osd_BaseI* element =
          c.implementation ? static_cast<const osd_BaseI*>(implementations[0]) : dependencies[0];
      matches = MatchElementValues(element, c.kind, &listed);
    }
    EXPECT_EQ(matches, c.matches);
    EXPECT_EQ(listed, c.listed);
  }
  // The preference read is made when it did not exist.
  EXPECT_TRUE(preferences.ExistsByName(StringC::FromText("Locale", kEncSystem8)));
}

TEST_F(ImplementationRulesTest, TheChosenImplementationsSymbolsGoOut) {
  env_.Set("Edition", "Pro");
  SymbolSetC symbols("old", "9");
  symbols.AddSymbol("old", "x");
  // The second implementation's WinNT 5.0 with a matching symbol (0, 1, 1) beats the first's 4.0
  // (1, 1, 0). The third's 5.2 is above the platform.
  EXPECT_EQ(Chosen({"<OS VALUE='WinNT'><OSVERSION VALUE='4.0'/></OS>",
                    "<OS VALUE='Win95'/><OS VALUE='WinNT'><OSVERSION VALUE='5.0'/>"
                    "<ENVSYMBOL NAME='Edition' VALUE='Pro'/></OS>",
                    "<OS VALUE='WinNT'><OSVERSION VALUE='5.2'/></OS>"},
                   &symbols),
            1);
  // The old OS, version and symbol are all gone: the chosen set replaces the whole set.
  EXPECT_EQ(SetText(symbols), "WinNT 5.0 Edition=Pro");
  // Chosen without an OS element: the empty set.
  EXPECT_EQ(Chosen({"<LANGUAGE VALUE='xx'/><OS VALUE='WinNT'/>", "<CODEBASE HREF='a'/>"}, &symbols),
            1);
  EXPECT_EQ(SetText(symbols), "- -");
  // None chosen: left alone.
  symbols.SetOs("kept");
  EXPECT_EQ(Chosen({"<OS VALUE='Win95'/>"}, &symbols), -1);
  EXPECT_EQ(SetText(symbols), "kept -");
}

TEST_F(ImplementationRulesTest, ThePlatformComesFromThePreferences) {
  env_.Set("OSVERSION", "4.0");
  // On platform 4.0, version 5.0 lies above, while 3.51 gives 1 and -51 and matches.
  EXPECT_EQ(Chosen({"<OS VALUE='WinNT'><OSVERSION VALUE='5.0'/></OS>",
                    "<OS VALUE='WinNT'><OSVERSION VALUE='3.51'/></OS>"}),
            1);
  // A platform version that does not parse matches no OS element.
  env_.Set("OSVERSION", "");
  // The first implementation rates kMatchNone. The second has no OS, and its empty ARCHITECTURE
  // equals the undefined, empty Architecture preference.
  EXPECT_EQ(Chosen({"<OS VALUE='WinNT'/>", "<ARCHITECTURE VALUE=''/>"}), 1);
}

TEST_F(ImplementationRulesTest, ThePropertyMapKeepsEveryProperty) {
  EXPECT_EQ(BuildPropertyMap(nullptr), nullptr);
  // A PROPERTY element counts under any namespace prefix and with its name attribute in either
  // letter case.
  DocumentT document = descriptions_.Load(
      "<SOFTPKG><Veldrane:Property NAME='Vendor'>Veldrane Corp</Veldrane:Property>"
      "<KORRIMAT::PROPERTY name='vendor'>Other</KORRIMAT::PROPERTY>"
      "<Veldrane:Property NAME='Empty'/><IMPLEMENTATION/></SOFTPKG>");
  ASSERT_NE(document, nullptr);
  const std::unique_ptr<StringMapC> map = BuildPropertyMap(document.get());
  ASSERT_NE(map, nullptr);
  // Both vendor entries stay, as Insert keeps a name given twice.
  EXPECT_EQ(map->Count(), 3u);
  EXPECT_TRUE(map->IgnoresCase());
  const StringC vendor = StringC::FromText("VENDOR", kEncSystem8);
  std::vector<std::string> vendors;
  // Find and FindNext visit every entry under the key, letter case ignored.
  for (HashElemI* element = map->Find(&vendor); element != nullptr;
       element = map->FindNext(element, &vendor)) {
    vendors.push_back(Sys8StringBufC(static_cast<StringMapElementC*>(element)->GetValue()).Text());
  }
  std::sort(vendors.begin(), vendors.end());
  EXPECT_EQ(vendors, (std::vector<std::string>{"Other", "Veldrane Corp"}));
  // A property without text maps to an empty string, not to a missing entry.
  const StringC* empty = map->Get(StringC::FromText("empty", kEncSystem8));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->IsEmpty());
  // An element without properties: an empty map.
  const std::vector<osd_ImplementationC*> implementations =
      ChildrenOf<osd_ImplementationC>(document.get());
  ASSERT_EQ(implementations.size(), 1u);
  const std::unique_ptr<StringMapC> none = BuildPropertyMap(implementations[0]);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->Count(), 0u);
}

}  // namespace
