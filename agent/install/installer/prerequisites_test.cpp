/*
 * Tests the prerequisite checks and rule comparisons against a simulated machine. The machine has
 * registry uninstall entries, application caches, recorded Windows Installer products, WMI
 * instances from a machine configuration, and host facts such as processor count, memory and drive
 * size. PrerequisiteTest gives each test a fresh log environment and cache preferences. Helpers
 * seed entries, run host commands and pick the matched-prerequisite lines out of the log. Rule
 * tests feed tables of wanted, found and match texts to the comparison functions; the other tests
 * compare exact failure texts and log lines, so any change to the wording or order of the checks'
 * output shows up here.
 */
#include "agent/install/installer/prerequisites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/describe/osd/osd_objects.h"
#include "agent/install/rules/testing/rules_test_util.h"
#include "common/files/file_name.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "platform/fs.h"
#include "platform/msi.h"
#include "platform/registry.h"
#include "platform/testing/installed_products.h"
#include "platform/testing/msi_packages.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

// Named, so that its helpers cannot meet those of other tests compiled in the same unit.
namespace prerequisites_test {
namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// The same path as the header's kUninstallKeyPath, spelled out so the tests seed entries where the
// code reads them.
constexpr char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Recorded as installed in the software test; kAbsentCode is never recorded.
constexpr char kEditorCode[] = "{0E1D2C3B-4A59-4867-9584-A3B2C1D0E9F8}";
constexpr char kAbsentCode[] = "{99999999-8888-7777-6666-555555555555}";

// UTF-8 copies, so that gtest compares and prints failure lists as vectors of std::string.
std::vector<std::string> Texts(const StringArrayC& array) {
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < array.Count(); ++i) texts.push_back(Utf8(*array.At(i)));
  return texts;
}

// Assumes configuration 1 exists; there is no null check here.
ConfRegistryI* Registry() { return GetConfiguration(1)->GetRegistry(); }

// An Add/Remove Programs entry of the machine; a null name or version is left unset.
void SeedUninstallEntry(const std::string& key, const char* name, const char* version) {
  // The sub-key name is free and need not match the display name.
  const StringC path = S(std::string(kUninstall) + "\\" + key);
  ASSERT_EQ(Registry()->CreateKey(plat::HKEY_LOCAL_MACHINE, path, nullptr), 0u) << key;
  // Leaving the name unset gives an entry without DisplayName, which the check must skip.
  if (name != nullptr) {
    ASSERT_EQ(Registry()->WriteString(plat::HKEY_LOCAL_MACHINE, path, S("DisplayName"), S(name)),
              0u);
  }
  // Without a version the entry is still found, with the empty version.
  if (version != nullptr) {
    ASSERT_EQ(
        Registry()->WriteString(plat::HKEY_LOCAL_MACHINE, path, S("DisplayVersion"), S(version)),
        0u);
  }
}

// An application of a cache: <cache>\<name>\contents.krc with its header lines.
void SeedCachedApp(const std::string& cache, const std::string& name, const char* version) {
  // The Title header gives the application's name and the Version header its version; a null
  // version leaves the application with the empty version, as the Bare case shows.
  std::string headers = "Title: " + name + "\n";
  if (version != nullptr) headers += std::string("Version: ") + version + "\n";
  const std::string path = cache + "\\" + name + "\\contents.krc";
  // As an ASSERT inside a helper, a failure ends only this helper; the test continues.
  ASSERT_TRUE(log_testing::WriteFile(path.c_str(), headers)) << path;
}

// The standard output of a command without its line ends; fails the test when it fails.
std::string CommandOutput(const std::vector<std::string>& command) {
  const std::optional<plat::testing::ProgramResult> result = plat::testing::RunProgram(command);
  EXPECT_TRUE(result.has_value()) << command.front();
  // The EXPECT above has already failed, and the empty text makes later comparisons fail too.
  if (!result) return std::string();
  EXPECT_EQ(result->exit_code, 0) << command.front() << ": " << result->err;
  // Trailing line ends and blanks are removed below, so the last line is the text's real last
  // line.
  std::string out = result->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The blank-separated fields of the last line of a text.
std::vector<std::string> LastLineFields(const std::string& text) {
  // Example: "Size\n1000" gives the line "1000" and one field; "MemTotal:   16 kB" with no line
  // end gives three fields.
  const std::size_t start = text.rfind('\n');
  const std::string line = text.substr(start == std::string::npos ? 0 : start + 1);
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) break;
    // find returns npos for the last field; min turns that into the line's end.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// The log's texts that the prerequisites wrote (the matched lines).
std::vector<std::string> MatchedLines() {
  std::vector<std::string> lines;
  for (const std::string& text : log_testing::ReadLogTexts()) {
    // Matched messages are the only log texts here that contain "prerequisite"; failure texts are
    // never logged.
    if (text.find("prerequisite") != std::string::npos) lines.push_back(text);
  }
  return lines;
}

class PrerequisiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process's log manager is made with the preferences of its first use: a new one writes
    // to this test's log.
    ReleaseLogManager(true);
    // Two caches for the cache lookup to scan; the cache test adds a third.
    env_.Set("LauncherAppCache", "C:\\apps\\launcher");
    env_.Set("CalloutAppCache", "C:\\apps\\callout");
  }
  // Released again so that the next test's manager is not bound to this test's log.
  void TearDown() override { ReleaseLogManager(true); }

  // Holds the test's preferences, log and machine root, including drive_c.
  log_testing::LogTestEnvironment env_;
};

// ---- rule operators --------------------------------------------------------------------------

TEST(RuleOperatorTest, WordsParseIgnoringCaseAndAnythingElseIsEqual) {
  // Only the six words are operators, in any letter case; blanks, prefixes, longer words and
  // symbols all read as equal.
  const struct {
    const char* match;
    RuleOperator op;
  } cases[] = {
      {"equal", kRuleEqual},
      {"notequal", kRuleNotEqual},
      {"greater", kRuleGreater},
      {"greaterorequal", kRuleGreaterOrEqual},
      {"less", kRuleLess},
      {"lessorequal", kRuleLessOrEqual},
      {"GreaterOrEqual", kRuleGreaterOrEqual},
      {"LESS", kRuleLess},
      {"NotEqual", kRuleNotEqual},
      {"", kRuleEqual},
      {"great", kRuleEqual},
      {"greater ", kRuleEqual},
      {" less", kRuleEqual},
      {"lessorequalx", kRuleEqual},
      {"unknown", kRuleEqual},
      {">=", kRuleEqual},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRuleOperator(S(c.match)), c.op) << "'" << c.match << "'";
  }
}

// holds is the expected result of EvaluateRule(wanted, found, match).
struct RuleCaseT {
  const char* wanted;
  const char* found;
  const char* match;
  bool holds;
};

TEST(EvaluateRuleTest, IntegersCompareAsSigned64BitNumbers) {
  // Integer mode: both texts parse as 64-bit decimals, and found is compared with wanted, so 9
  // greater 10 holds because 10 > 9. The last two rows show an unknown match acting as equal.
  const RuleCaseT cases[] = {
      {"9", "10", "greater", true},
      {"10", "9", "greater", false},
      {"10", "10", "greater", false},
      {"10", "10", "greaterorequal", true},
      {"10", "9", "less", true},
      {"9", "9", "lessorequal", true},
      {"10", "9", "lessorequal", true},
      {"9", "10", "lessorequal", false},
      {"007", "7", "equal", true},
      {"7", "8", "notequal", true},
      {"7", "7", "notequal", false},
      {"-5", "3", "greater", true},
      {"3", "-5", "less", true},
      {"+4", "4", "equal", true},
      {" 4", "4", "equal", true},
      {"9223372036854775807", "-9223372036854775808", "less", true},
      {"4294967296", "4294967295", "less", true},
      {"17179869184", "17179869184", "equal", true},
      {"5", "6", "bogus", false},
      {"6", "6", "bogus", true},
  };
  for (const RuleCaseT& c : cases) {
    EXPECT_EQ(EvaluateRule(S(c.wanted), S(c.found), S(c.match)), c.holds)
        << c.wanted << " " << c.match << " " << c.found;
  }
}

TEST(EvaluateRuleTest, DottedNumbersCompareAsVersions) {
  // Version mode: the texts become numbers once ',' and '.' are removed. Pieces are compared in
  // order after zero padding, so 1.2.0 and 1.2 are equal and only equal and the inclusive rules
  // hold for them; "1..3" has an empty piece that reads as 0, like "00".
  const RuleCaseT cases[] = {
      {"1.9", "1.10", "greater", true},
      {"1.10", "1.9", "greater", false},
      {"1.0", "1.0.0.0", "equal", true},
      {"2.0", "2", "equal", true},
      {"1,2", "1.2", "equal", true},
      {"1.2", "1.2.1", "greater", true},
      {"1.2.1", "1.2", "less", true},
      {"1.2.0", "1.2", "lessorequal", true},
      {"1.2.0", "1.2", "greaterorequal", true},
      {"1.2.0", "1.2", "greater", false},
      {"1.2.0", "1.2", "less", false},
      {"1.2.0", "1.2", "notequal", false},
      {"1.02", "1.2", "equal", true},
      {"1.00.3", "1..3", "equal", true},
      {"2.0", "2.1", "greaterorequal", true},
      {"2.0", "1.5", "greaterorequal", false},
      {"2.0", "1.99.99", "less", true},
      {"10.0.19041", "10.0.19045", "greaterorequal", true},
      {"10.0.19041", "10.0.19045", "equal", false},
      {"1. 5", "1.5", "equal", false},  // "1 5" is no number: compared as text
      {" 1.5", "1.5 ", "equal", true},  // blanks around the pieces are trimmed
      {"3.1", "3.1", "whatever", true},
  };
  for (const RuleCaseT& c : cases) {
    EXPECT_EQ(EvaluateRule(S(c.wanted), S(c.found), S(c.match)), c.holds)
        << c.wanted << " " << c.match << " " << c.found;
  }
}

TEST(EvaluateRuleTest, OtherTextsCompareIgnoringCase) {
  // Text mode: the lower-case forms are compared by bytes, then by length; "abc" sorts below
  // "abcd", so found "abcd" is greater.
  const RuleCaseT cases[] = {
      {"beta", "Alpha", "greater", false},
      {"Alpha", "beta", "greater", true},
      {"Intel", "INTEL", "equal", true},
      {"Intel", "INTEL", "notequal", false},
      {"Intel", "AMD", "notequal", true},
      {"abc", "abcd", "greater", true},
      {"abcd", "abc", "less", true},
      {"abc", "ABC", "greaterorequal", true},
      {"abc", "ABC", "lessorequal", true},
      {"abc", "ABC", "greater", false},
      {"", "", "equal", true},
      {"", "x", "greater", true},
      {"x", "", "equal", false},
      {"1.2a", "1.2A", "equal", true},
      {"v2", "v10", "greater", false},  // text order, not numbers
      {"\xc3\x84pfel", "\xc3\xa4PFEL", "equal", true},
      {"Zulu", "\xc3\xa4", "greater", true},  // UTF-8 bytes: 'z' < 0xC3
  };
  for (const RuleCaseT& c : cases) {
    EXPECT_EQ(EvaluateRule(S(c.wanted), S(c.found), S(c.match)), c.holds)
        << c.wanted << " " << c.match << " " << c.found;
  }
}

TEST(CompareRuleTest, TheModesTakeEmptyAndUnreadableTextsAsTheirRulesSay) {
  // Integers: empty is 0, a text that does not read holds nothing (not even notequal).
  EXPECT_TRUE(CompareIntegerRule(S(""), S("0"), kRuleEqual));
  // An empty found value is 0, and 0 > -1.
  EXPECT_TRUE(CompareIntegerRule(S("-1"), S(""), kRuleGreater));
  EXPECT_FALSE(CompareIntegerRule(S("x"), S("1"), kRuleNotEqual));
  EXPECT_FALSE(CompareIntegerRule(S("1"), S("1x"), kRuleNotEqual));
  // Twenty nines overflow 64 bits, so the text does not parse and even less fails.
  EXPECT_FALSE(CompareIntegerRule(S("1"), S("99999999999999999999"), kRuleLess));
  // Versions: equal ones hold no strict rule, and their negations hold.
  EXPECT_FALSE(CompareVersionRule(S("1.0"), S("1"), kRuleNotEqual));
  EXPECT_TRUE(CompareVersionRule(S("1.0"), S("1"), kRuleLessOrEqual));
  // Missing pieces are padded with 0, so an empty version equals 0.0.
  EXPECT_TRUE(CompareVersionRule(S(""), S("0.0"), kRuleEqual));
  EXPECT_TRUE(CompareVersionRule(S("1.2"), S("1.3"), kRuleGreater));
  // The integer parse accepts blanks around each piece.
  EXPECT_TRUE(CompareVersionRule(S(" 1 , 2 "), S("1.2"), kRuleEqual));
  // Texts: byte order, then length.
  EXPECT_TRUE(CompareTextRule(S("ab"), S("AB"), kRuleEqual));
  EXPECT_TRUE(CompareTextRule(S("ab"), S("abc"), kRuleGreater));
  EXPECT_TRUE(CompareTextRule(S("b"), S("abc"), kRuleLess));
}

// ---- software prerequisites -------------------------------------------------------------------

struct SoftwareCaseT {
  // Labels the row in failure messages.
  const char* what;
  const char* name;
  const char* version;
  const char* product_code;
  const char* match;
  bool met;
  const char* failure;  // null: none
};

// One machine for every software case: Editor 2.1 (Windows Installer, code kEditorCode) and 1.5
// (an uninstall entry); Viewer 3.0 in the launcher cache; Tool without a version; nothing called
// Missing.
TEST_F(PrerequisiteTest, SoftwareFailureTextsAreExactInEveryMode) {
  // Windows Installer knows Editor 2.1 under kEditorCode, so the by-code cases use it and it is
  // the first Editor version the search finds.
  ASSERT_EQ(plat::testing::RecordInstalledProduct({kEditorCode, "Editor", "2.1"}), 0);
  // A lower-case display name and a blank-padded version exercise the case-blind name match and
  // the trimming.
  SeedUninstallEntry("Editor 1", "editor", " 1.5 ");
  SeedCachedApp("C:\\apps\\launcher", "Viewer", "3.0");
  // Tool's entry has no DisplayVersion.
  SeedUninstallEntry("Tool", "Tool", nullptr);
  // Rows with kEditorCode and equal or notequal take the product-code path and ignore the version.
  // Greater with a code goes by name, and Missing then passes because an absent application meets
  // every rule except equal.
  const SoftwareCaseT cases[] = {
      {"code equal, not installed", "Missing", "", kAbsentCode, "equal", false,
       "Application 'Missing' with any version must be installed, but does not exist on this "
       "computer"},
      {"code equal, installed", "Editor", "9.9", kEditorCode, "equal", true, nullptr},
      {"code in lower case", "Editor", "", "{0e1d2c3b-4a59-4867-9584-a3b2c1d0e9f8}", "equal", true,
       nullptr},
      {"code notequal, installed", "Editor", "", kEditorCode, "notequal", false,
       "Application 'Editor' with any version must not be installed, but it exists on this "
       "computer"},
      {"code notequal, not installed", "Editor", "", kAbsentCode, "NOTEQUAL", true, nullptr},
      {"code with greater: by name", "Missing", "1.0", kEditorCode, "greater", true, nullptr},
      {"code with greater: by name, found", "Editor", "1.0", kAbsentCode, "greater", true, nullptr},
      {"any version, notequal, installed", "Editor", "", "", "notequal", false,
       "Application 'Editor' with any version must not be installed, but it exists on this "
       "computer"},
      {"any version, notequal, not installed", "Missing", "", "", "notequal", true, nullptr},
      {"any version, equal, installed", "viewer", "", "", "equal", true, nullptr},
      {"any version, equal, not installed", "Missing", "", "", "equal", false,
       "Application 'Missing' with any version must be installed, but does not exist on this "
       "computer"},
      {"every copy must satisfy the rule", "Editor", "2.0", "", "greaterorequal", false,
       "Application 'Editor' must have a version greaterorequal '2.0', but the version on this "
       "computer is '1.5'"},
      {"the match as written", "Editor", "2.0", "", "GreaterOrEqual", false,
       "Application 'Editor' must have a version GreaterOrEqual '2.0', but the version on this "
       "computer is '1.5'"},
      {"the first copy fails", "Editor", "1.0", "", "less", false,
       "Application 'Editor' must have a version less '1.0', but the version on this computer "
       "is '2.1'"},
      {"all copies satisfy", "Editor", "1.5", "", "greaterorequal", true, nullptr},
      {"version present, notequal", "Editor", "1.5", "", "notequal", false,
       "Application 'Editor' with version '1.5' must not be installed, but it exists on this "
       "computer"},
      {"unknown match is equal", "Viewer", "3.0", "", "about", true, nullptr},
      {"unknown match is equal, differs", "Viewer", "3.1", "", "about", false,
       "Application 'Viewer' must have a version about '3.1', but the version on this computer "
       "is '3.0'"},
      {"version missing, equal", "Missing", "4.0", "", "", false,
       "Application 'Missing' with version '4.0' must be installed, but does not exist on this "
       "computer"},
      {"not installed, greater", "Missing", "4.0", "", "greater", true, nullptr},
      {"not installed, less", "Missing", "4.0", "", "less", true, nullptr},
      {"entry without a version", "Tool", "1.0", "", "equal", false,
       "Application 'Tool' must have a version equal '1.0', but the version on this computer is "
       "''"},
      {"entry without a version, any", "tool", "", "", "", true, nullptr},
  };
  // A fresh failure list for each row, so each row expects at most its own single text.
  for (const SoftwareCaseT& c : cases) {
    StringArrayC failures;
    EXPECT_EQ(CheckSoftwarePrerequisite(S(c.name), S(c.version), S(c.product_code), S(c.match),
                                        &failures),
              c.met)
        << c.what;
    const std::vector<std::string> expected =
        c.failure != nullptr ? std::vector<std::string>{c.failure} : std::vector<std::string>{};
    EXPECT_EQ(Texts(failures), expected) << c.what;
  }
}

TEST_F(PrerequisiteTest, AMetSoftwarePrerequisiteIsLogged) {
  // Tool 1.0 meets greater 0.9 but not greater 2.
  SeedUninstallEntry("Tool", "Tool", "1.0");
  StringArrayC failures;
  EXPECT_TRUE(CheckSoftwarePrerequisite(S("Missing"), S(""), S(""), S("notequal"), &failures));
  EXPECT_TRUE(CheckSoftwarePrerequisite(S("Tool"), S("0.9"), S(""), S("greater"), &failures));
  // The unmet check adds one text and no log line.
  EXPECT_FALSE(CheckSoftwarePrerequisite(S("Tool"), S("2"), S(""), S("greater"), &failures));
  EXPECT_EQ(failures.Count(), 1u);
  // The log text puts the match before the version, and an empty version shows as ''.
  EXPECT_EQ(MatchedLines(),
            (std::vector<std::string>{
                "The software prerequisite application 'Missing', version notequal '' was matched "
                "on this computer",
                "The software prerequisite application 'Tool', version greater '0.9' was matched "
                "on this computer"}));
}

TEST_F(PrerequisiteTest, UninstallEntriesAreFoundByDisplayNameAndBracedKeysAreSkipped) {
  // Two entries share the name in different letter case, so both versions are checked: equal 4.3
  // fails on 4.2, while greaterorequal 4.2 holds for both.
  SeedUninstallEntry("Plain", "Report Writer", "  4.2  ");
  SeedUninstallEntry("Other", "report writer", "4.3");
  // Windows Installer's own entries are asked of it, not read here.
  SeedUninstallEntry("{12345678-1234-1234-1234-123456789012}", "Report Writer", "1.0");
  SeedUninstallEntry("{Hidden}", "Hidden Tool", "1.0");
  // An entry without a display name names no application, not one called "".
  SeedUninstallEntry("Nameless", nullptr, "1.0");
  // Values as the registry object reads them whatever their length and type.
  const std::string long_name(300, 'L');
  // 300 characters overflow the 260-unit buffer of ReadEntryText, so this name is read through
  // ReadString.
  SeedUninstallEntry("Long", long_name.c_str(), "5.0");
  SeedUninstallEntry("Numbered", "Counter", nullptr);
  // A DWORD version has no string type and goes through ReadString; the checks below expect it to
  // read as "7".
  ASSERT_EQ(
      Registry()->WriteDWord(plat::HKEY_LOCAL_MACHINE, S(std::string(kUninstall) + "\\Numbered"),
                             S("DisplayVersion"), 7),
      0u);
  StringArrayC failures;
  EXPECT_TRUE(CheckSoftwarePrerequisite(S(long_name), S("5.0"), S(""), S("equal"), &failures));
  EXPECT_TRUE(CheckSoftwarePrerequisite(S("counter"), S("7"), S(""), S("equal"), &failures));
  EXPECT_FALSE(CheckSoftwarePrerequisite(S("counter"), S("8"), S(""), S("equal"), &failures));
  // This would fail if the braced entry's 1.0 were taken as a Report Writer version.
  EXPECT_TRUE(CheckSoftwarePrerequisite(S("REPORT WRITER"), S("4.2"), S(""), S("greaterorequal"),
                                        &failures));
  EXPECT_FALSE(
      CheckSoftwarePrerequisite(S("Report Writer"), S("4.3"), S(""), S("equal"), &failures));
  // Hidden Tool exists only under a braced key, so it counts as missing.
  EXPECT_FALSE(CheckSoftwarePrerequisite(S("Hidden Tool"), S(""), S(""), S("equal"), &failures));
  // The nameless entry must not count as an application called "", so notequal holds.
  EXPECT_TRUE(CheckSoftwarePrerequisite(S(""), S(""), S(""), S("notequal"), &failures));
  EXPECT_EQ(Texts(failures),
            (std::vector<std::string>{
                "Application 'counter' must have a version equal '8', but the version on this "
                "computer is '7'",
                "Application 'Report Writer' must have a version equal '4.3', but the version "
                "on this computer is '4.2'",
                "Application 'Hidden Tool' with any version must be installed, but does not "
                "exist on this computer"}));
}

TEST_F(PrerequisiteTest, ApplicationsInTheCachesAreFoundAfterARescan) {
  // A third cache whose path ends in a separator.
  env_.Set("PublicAppCache", "C:\\apps\\public\\");
  StringArrayC failures;
  // This first check makes the caches scan before the applications below exist.
  EXPECT_FALSE(CheckSoftwarePrerequisite(S("Mapper"), S(""), S(""), S(""), &failures));
  // Installed after the caches were first scanned.
  SeedCachedApp("C:\\apps\\public", "Mapper", "7.1");
  SeedCachedApp("C:\\apps\\callout", "Mapper", "7.3");
  // Mapperx is a different application; the name must match whole.
  SeedCachedApp("C:\\apps\\launcher", "Mapperx", "1.0");
  // A folder without contents.krc is not an application.
  ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\launcher\\NoApp\\readme.txt", "x"));
  // Both Mapper copies, 7.1 and 7.3, are above 7.0.
  EXPECT_TRUE(CheckSoftwarePrerequisite(S("mapper"), S("7.0"), S(""), S("greater"), &failures));
  EXPECT_FALSE(CheckSoftwarePrerequisite(S("Mapper"), S("7.2"), S(""), S("less"), &failures));
  EXPECT_FALSE(CheckSoftwarePrerequisite(S("NoApp"), S(""), S(""), S(""), &failures));
  // An application without a Version line has the empty version.
  SeedCachedApp("C:\\apps\\launcher", "Bare", nullptr);
  // The empty match prints as nothing, leaving two blanks after "version" in the text.
  EXPECT_FALSE(CheckSoftwarePrerequisite(S("Bare"), S("1"), S(""), S(""), &failures));
  EXPECT_EQ(Texts(failures),
            (std::vector<std::string>{
                "Application 'Mapper' with any version must be installed, but does not exist on "
                "this computer",
                // The list is sorted by cache name: Callout 7.3 before Public 7.1.
                "Application 'Mapper' must have a version less '7.2', but the version on this "
                "computer is '7.3'",
                "Application 'NoApp' with any version must be installed, but does not exist on "
                "this computer",
                "Application 'Bare' must have a version  '1', but the version on this computer "
                "is ''"}));
}

// A product built by wixl and recorded from its package as an install records it.
class PrerequisiteMsiTest : public PrerequisiteTest {
 protected:
  void SetUp() override {
    // Before each test a package is built in a fresh temporary folder, its product facts are read
    // and recorded, and TearDown removes the folder.
    PrerequisiteTest::SetUp();
    folder_ = plat::testing::MakeTempDirectory("prereq-msi-");
    std::string error;
    const std::optional<std::string> package = plat::testing::BuildPackageWithWixl(
        folder_, "atlas.msi", {"{5D4C3B2A-1F0E-4D9C-8B7A-695847362514}", "Atlas Studio", "6.2.40"},
        &error);
    ASSERT_TRUE(package.has_value()) << error;
    package_ = *package;
    std::u16string windows_path;
    // ReadPackageProduct takes a Windows path, so the package's Linux path is converted first.
    ASSERT_TRUE(plat::LinuxPathToWindows(package_, &windows_path));
    plat::MsiProductFacts facts;
    ASSERT_EQ(plat::ReadPackageProduct(windows_path.c_str(), &facts), plat::ERROR_SUCCESS);
    ASSERT_EQ(plat::RecordProduct(facts), plat::ERROR_SUCCESS);
  }
  void TearDown() override { plat::testing::RemoveTree(folder_); }

  std::string folder_;
  std::string package_;
};

TEST_F(PrerequisiteMsiTest, ARecordedPackageIsFoundByNameWithItsVersionAndByCode) {
  // Name, version and code are read back from the package with msiinfo, then checked against the
  // values given to wixl.
  const std::string name = plat::testing::MsiinfoProperty(package_, "ProductName").value_or("");
  const std::string version =
      plat::testing::MsiinfoProperty(package_, "ProductVersion").value_or("");
  const std::string code = plat::testing::MsiinfoProperty(package_, "ProductCode").value_or("");
  ASSERT_EQ(name, "Atlas Studio");
  ASSERT_EQ(version, "6.2.40");
  StringArrayC failures;
  EXPECT_TRUE(CheckSoftwarePrerequisite(S(name), S(version), S(""), S("equal"), &failures));
  EXPECT_TRUE(CheckSoftwarePrerequisite(S(name), S("6.2.39"), S(""), S("greater"), &failures));
  // By code the name does not matter: "Whatever" meets equal.
  EXPECT_TRUE(CheckSoftwarePrerequisite(S("Whatever"), S(""), S(code), S("equal"), &failures));
  // 6.2.40 is below 6.3, so greaterorequal fails.
  EXPECT_FALSE(CheckSoftwarePrerequisite(S(name), S("6.3"), S(""), S("greaterorequal"), &failures));
  // Windows Installer compares product names exactly.
  EXPECT_FALSE(CheckSoftwarePrerequisite(S("atlas studio"), S(""), S(""), S("equal"), &failures));
  // The product is recorded, so its code with notequal fails.
  EXPECT_FALSE(CheckSoftwarePrerequisite(S(name), S(""), S(code), S("notequal"), &failures));
  EXPECT_EQ(Texts(failures),
            (std::vector<std::string>{
                "Application 'Atlas Studio' must have a version greaterorequal '6.3', but the "
                "version on this computer is '" +
                    version + "'",
                "Application 'atlas studio' with any version must be installed, but does not "
                "exist on this computer",
                "Application 'Atlas Studio' with any version must not be installed, but it "
                "exists on this computer"}));
}

// ---- hardware prerequisites -------------------------------------------------------------------

StringArrayC Array(const std::vector<std::string>& texts) {
  // Converts test vectors to the StringArrayC the hardware check takes.
  return foundation_testing::Strings(texts);
}

using PrerequisiteMachineTest = PrerequisiteTest;

TEST_F(PrerequisiteMachineTest, LogicalProcessorCountAgreesWithNproc) {
  // nproc --all counts every processor, the figure the WMI property is expected to report.
  const std::string nproc = CommandOutput({"nproc", "--all"});
  StringArrayC failures;
  EXPECT_TRUE(CheckHardwarePrerequisite(S("Win32_ComputerSystem"), S("NumberOfLogicalProcessors"),
                                        Array({nproc}), Array({"equal"}), &failures));
  // Greater fails because the count equals itself; the text shows the blank before the found-value
  // part.
  EXPECT_FALSE(CheckHardwarePrerequisite(S("Win32_ComputerSystem"), S("NumberOfLogicalProcessors"),
                                         Array({nproc}), Array({"greater"}), &failures));
  EXPECT_EQ(Texts(failures), std::vector<std::string>{
                                 "Hardware class 'Win32_ComputerSystem' and property "
                                 "'NumberOfLogicalProcessors' must greater '" +
                                 nproc + "' , but the value on this computer is '" + nproc + "'"});
  // Only the met call logs; its line lists the single rule as "equal N".
  EXPECT_EQ(MatchedLines(),
            std::vector<std::string>{
                "The hardware prerequisite Class=Win32_ComputerSystem, "
                "Property=NumberOfLogicalProcessors, Value equal " +
                nproc +
                " was matched by the following settings on this computer: "
                "Class=Win32_ComputerSystem, Property=NumberOfLogicalProcessors, Value=" +
                nproc});
}

TEST_F(PrerequisiteMachineTest, PhysicalMemoryAgreesWithMeminfo) {
  const std::vector<std::string> fields =
      LastLineFields(CommandOutput({"grep", "^MemTotal:", "/proc/meminfo"}));
  ASSERT_EQ(fields.size(), 3u);
  // /proc/meminfo gives kB and times 1024 gives bytes, e.g. 16303412 kB is 16694693888 bytes.
  const std::uint64_t bytes = std::stoull(fields[1]) * 1024;
  const std::string exact = std::to_string(bytes);
  StringArrayC failures;
  // At least 1 GiB less, or exactly: either rule of the two does.
  EXPECT_TRUE(CheckHardwarePrerequisite(S("Win32_ComputerSystem"), S("TotalPhysicalMemory"),
                                        Array({"1", exact}), Array({"less", "equal"}), &failures));
  // One byte below the total, so found is greater.
  EXPECT_TRUE(CheckHardwarePrerequisite(S("Win32_ComputerSystem"), S("TotalPhysicalMemory"),
                                        Array({std::to_string(bytes - 1)}), Array({"greater"}),
                                        &failures));
  // One byte above the total: greaterorequal fails and adds the only text.
  EXPECT_FALSE(CheckHardwarePrerequisite(S("Win32_ComputerSystem"), S("TotalPhysicalMemory"),
                                         Array({std::to_string(bytes + 1)}),
                                         Array({"greaterorequal"}), &failures));
  EXPECT_EQ(Texts(failures),
            std::vector<std::string>{"Hardware class 'Win32_ComputerSystem' and property "
                                     "'TotalPhysicalMemory' must greaterorequal '" +
                                     std::to_string(bytes + 1) +
                                     "' , but the value on this computer is '" + exact + "'"});
  const std::vector<std::string> lines = MatchedLines();
  // Two met calls give two lines; the first lists both rules joined by " / " although only equal
  // held.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "The hardware prerequisite Class=Win32_ComputerSystem, Property=TotalPhysicalMemory, "
            "Value less 1 / equal " +
                exact +
                " was matched by the following settings on this computer: "
                "Class=Win32_ComputerSystem, Property=TotalPhysicalMemory, Value=" +
                exact);
}

TEST_F(PrerequisiteMachineTest, DriveCSizeAgreesWithDf) {
  StringArrayC failures;
  // Run first: the drive's folder is made on first use.
  EXPECT_FALSE(CheckHardwarePrerequisite(S("Win32_LogicalDisk"), S("Size"), Array({"0"}),
                                         Array({"less"}), &failures));
  // -B1 makes df report bytes, and --output=size prints a header line then the size, which
  // LastLineFields keeps.
  const std::string drive_c = env_.RootPath() + "/drive_c";
  const std::vector<std::string> df =
      LastLineFields(CommandOutput({"df", "-B1", "--output=size", drive_c}));
  ASSERT_EQ(df.size(), 1u);
  const std::string size = df[0];
  // One text per drive; drive C's among them.
  const std::string c_text =
      "Hardware class 'Win32_LogicalDisk' and property 'Size' must less '0' , but the value on "
      "this computer is '" +
      size + "'";
  const std::vector<std::string> texts = Texts(failures);
  // No drive is smaller than 0 bytes, so every drive adds a text.
  EXPECT_GE(texts.size(), 2u);  // C: and Z: at least
  EXPECT_NE(std::find(texts.begin(), texts.end(), c_text), texts.end()) << texts.front();
  StringArrayC none;
  // Drive C meets equal its own size, so the other drives' texts are dropped and none stays empty.
  EXPECT_TRUE(CheckHardwarePrerequisite(S("Win32_LogicalDisk"), S("Size"), Array({size}),
                                        Array({"equal"}), &none));
  EXPECT_TRUE(Texts(none).empty());
  const std::vector<std::string> lines = MatchedLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "The hardware prerequisite Class=Win32_LogicalDisk, Property=Size, Value "
                      "equal " +
                          size +
                          " was matched by the following settings on this computer: "
                          "Class=Win32_LogicalDisk, Property=Size, Value=" +
                          size),
            lines.end());
}

TEST_F(PrerequisiteTest, HardwareMismatchesNameEveryInstanceAndEveryRule) {
  // Two Test_Gadget instances with Speed 3 and 7, each with a Vendor, plus Test_Empty, which the
  // last checks treat as a class without instances.
  env_.WriteMachineConf(
      "wmi.a = Test_Gadget.Name=\"a\"; Speed:uint32=3; Vendor:string=Acme\n"
      "wmi.b = Test_Gadget.Name=\"b\"; Speed:uint32=7; Vendor:string=\"Zeta Works\"\n"
      "wmi.e = Test_Empty\n");
  StringArrayC failures;
  // Neither 1 nor 2 equals 3 or 7: one text per instance, each naming both rules.
  EXPECT_FALSE(CheckHardwarePrerequisite(S("Test_Gadget"), S("Speed"), Array({"1", "2"}),
                                         Array({"equal", "equal"}), &failures));
  EXPECT_EQ(Texts(failures),
            (std::vector<std::string>{
                "Hardware class 'Test_Gadget' and property 'Speed' must equal '1' or equal 2 , "
                "but the value on this computer is '3'",
                "Hardware class 'Test_Gadget' and property 'Speed' must equal '1' or equal 2 , "
                "but the value on this computer is '7'"}));

  // Each row runs against both gadgets; a met row adds no text, and an unmet row adds one text per
  // instance.
  const struct {
    const char* what;
    std::vector<std::string> values;
    std::vector<std::string> matches;
    const char* property;
    bool met;
  } cases[] = {
      {"one instance is enough", {"5"}, {"greater"}, "Speed", true},
      {"any rule is enough", {"9", "3"}, {"equal", "lessorequal"}, "Speed", true},
      {"text ignoring case", {"ZETA WORKS"}, {"equal"}, "Vendor", true},
      {"a missing match is equal", {"3"}, {}, "Speed", true},
      {"a missing match is equal, differs", {"4"}, {}, "Speed", false},
      {"an unreadable property is empty", {"x"}, {"equal"}, "Colour", false},
      {"an unreadable property, less", {"x"}, {"less"}, "Colour", true},
  };
  for (const auto& c : cases) {
    StringArrayC case_failures;
    EXPECT_EQ(CheckHardwarePrerequisite(S("Test_Gadget"), S(c.property), Array(c.values),
                                        Array(c.matches), &case_failures),
              c.met)
        << c.what;
    EXPECT_EQ(case_failures.Count(), c.met ? 0u : 2u) << c.what;
  }

  // A class without instances, or unknown, fails without a text.
  StringArrayC silent;
  EXPECT_FALSE(CheckHardwarePrerequisite(S("Test_Empty"), S("Speed"), Array({"1"}),
                                         Array({"equal"}), &silent));
  // Even notequal, which any value would meet, fails when there is no instance to read.
  EXPECT_FALSE(CheckHardwarePrerequisite(S("No_Such_Class"), S("Speed"), Array({"1"}),
                                         Array({"notequal"}), &silent));
  EXPECT_EQ(silent.Count(), 0u);
}

// ---- prerequisites of an implementation --------------------------------------------------------

class CheckPrerequisitesTest : public PrerequisiteTest {
 protected:
  // The implementation of a description with the given prerequisite elements.
  const osd_ImplementationI* Implementation(const std::string& prerequisites) {
    // Wraps the elements in a minimal package description; the returned pointer refers into
    // document_.
    document_ = descriptions_.Load("<SOFTPKG NAME='p' VERSION='1'><IMPLEMENTATION>" +
                                   prerequisites + "</IMPLEMENTATION></SOFTPKG>");
    if (document_ == nullptr) return nullptr;
    const std::vector<osd_ImplementationC*> implementations =
        rules_testing::ChildrenOf<osd_ImplementationC>(document_.get());
    // The document's first implementation, or null when there is none.
    return implementations.empty() ? nullptr : implementations.front();
  }

  rules_testing::DescriptionsC descriptions_;
  rules_testing::DocumentT document_{nullptr, {nullptr}};
};

TEST_F(CheckPrerequisitesTest, EveryPrerequisiteIsCheckedAndEveryFailureNamed) {
  SeedUninstallEntry("Editor", "Editor", "2.1");
  env_.WriteMachineConf("wmi.a = Test_Gadget.Name=\"a\"; Speed:uint32=3\n");
  // In order: software Missing with a lower-case type fails; Editor greaterorequal 2.0 is met by
  // 2.1; the untyped and Firmware elements are skipped; the hardware rules, a matchless 1 and less
  // 2 against Speed 3, fail; Editor notequal fails.
  const osd_ImplementationI* implementation = Implementation(
      "<Veldrane:Prereq TYPE='software' NAME='Missing'/>"
      "<Veldrane:Prereq TYPE='SOFTWARE' NAME='Editor' VERSION='2.0' MATCH='greaterorequal'/>"
      "<Veldrane:Prereq NAME='Missing'/>"
      "<Veldrane:Prereq TYPE='Firmware' NAME='Missing'/>"
      "<Veldrane:Prereq TYPE='Hardware' CLASS='Test_Gadget' PROPERTY='Speed'>"
      "<Veldrane:HardwareValue VALUE='1'/>"
      "<Veldrane:HardwareValue VALUE='2' MATCH='less'/></Veldrane:Prereq>"
      "<Veldrane:Prereq TYPE='Software' NAME='Editor' MATCH='notequal'/>");
  ASSERT_NE(implementation, nullptr);
  StringArrayC failures;
  EXPECT_FALSE(CheckPrerequisites(implementation, &failures));
  // Three texts in document order; the skipped Missing elements add none, and the matchless rule
  // shows as two blanks after "must".
  EXPECT_EQ(Texts(failures),
            (std::vector<std::string>{
                "Application 'Missing' with any version must be installed, but does not exist on "
                "this computer",
                "Hardware class 'Test_Gadget' and property 'Speed' must  '1' or less 2 , but the "
                "value on this computer is '3'",
                "Application 'Editor' with any version must not be installed, but it exists on "
                "this computer"}));
}

TEST_F(CheckPrerequisitesTest, MetOrSkippedPrerequisitesPass) {
  SeedUninstallEntry("Editor", "Editor", "2.1");
  env_.WriteMachineConf("wmi.a = Test_Gadget.Name=\"a\"; Speed:uint32=3\n");
  // Editor 2.1 meets GREATER 2.0, the untyped element is skipped, and Speed 3 meets the matchless
  // 3.
  const osd_ImplementationI* implementation = Implementation(
      "<Veldrane:Prereq TYPE='Software' NAME='Editor' VERSION='2.0' MATCH='GREATER'/>"
      "<Veldrane:Prereq NAME='Missing'/>"
      "<Veldrane:Prereq TYPE='Hardware' CLASS='Test_Gadget' PROPERTY='Speed'>"
      "<Veldrane:HardwareValue VALUE='3'/></Veldrane:Prereq>");
  ASSERT_NE(implementation, nullptr);
  StringArrayC failures;
  EXPECT_TRUE(CheckPrerequisites(implementation, &failures));
  EXPECT_EQ(failures.Count(), 0u);
  // Without a failure list nothing is checked.
  EXPECT_FALSE(CheckPrerequisites(implementation, nullptr));
  // Both lines come from the first call, since the call with a null list checks nothing.
  EXPECT_EQ(MatchedLines().size(), 2u);
  // A null implementation passes.
  EXPECT_TRUE(CheckPrerequisites(nullptr, &failures));
}

// ---- the policy symbol file -------------------------------------------------------------------

// Every path below the machine's drive C.
std::set<std::string> DriveCFiles(const std::string& root) {
  // Every path under root/drive_c, or an empty set when drive C does not exist yet.
  std::set<std::string> files;
  const std::filesystem::path drive = root + "/drive_c";
  if (!std::filesystem::exists(drive)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive)) {
    files.insert(entry.path().string());
  }
  return files;
}

TEST_F(PrerequisiteTest, PolicySymbolsGoToTheSymbolsSectionOfTheNamedFile) {
  // PolicySymbolFile refers to PolicyDir, so the file name is expanded before use.
  env_.Set("PolicyDir", "C:\\policy");
  env_.Set("PolicySymbolFile", "$(PolicyDir)\\policy.sym");
  // An existing section that must survive the rewrite.
  ASSERT_TRUE(log_testing::WriteFile("C:\\policy\\policy.sym", "[Other]\nKeep=1\n"));
  SavePolicySymbolFile(S("InstallAllowed"), S("True"));
  SavePolicySymbolFile(S("SecurityPatchStatus"), S("NotApplied"));
  // Saving the same name again replaces its value instead of adding a line.
  SavePolicySymbolFile(S("InstallAllowed"), S("False"));
  std::vector<std::string> lines = log_testing::ReadLines("C:\\policy\\policy.sym");
  // Blank lines are dropped, so only the sections, lines and their order are compared.
  lines.erase(std::remove(lines.begin(), lines.end(), ""), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[Other]", "Keep=1", "[Symbols]", "InstallAllowed=False",
                                      "SecurityPatchStatus=NotApplied"}));

  // Called directly on a new file, only the Symbols section appears.
  SavePolicySymbol(FileNameC(S("C:\\policy\\direct.sym")), S("PolicyInstalled"), S("True"));
  lines = log_testing::ReadLines("C:\\policy\\direct.sym");
  lines.erase(std::remove(lines.begin(), lines.end(), ""), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"[Symbols]", "PolicyInstalled=True"}));
}

TEST_F(PrerequisiteTest, NoPolicySymbolFileWritesNothing) {
  // Makes drive C exist, so the snapshot before the calls lists it.
  ASSERT_TRUE(log_testing::WriteFile("C:\\marker.txt", "x"));
  const std::set<std::string> before = DriveCFiles(env_.RootPath());
  // The preference is not set at this point.
  SavePolicySymbolFile(S("InstallAllowed"), S("True"));
  env_.Set("PolicySymbolFile", "");
  SavePolicySymbolFile(S("InstallAllowed"), S("True"));
  // A reference to an undefined preference writes nothing either, and no file named by the raw
  // text appears.
  env_.Set("PolicySymbolFile", "$(Undefined)");
  SavePolicySymbolFile(S("InstallAllowed"), S("True"));
  // Unchanged file set: none of the three calls wrote anything.
  EXPECT_EQ(DriveCFiles(env_.RootPath()), before);
  EXPECT_FALSE(log_testing::FileExists("$(Undefined)"));
}

}  // namespace
}  // namespace prerequisites_test
