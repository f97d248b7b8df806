/*
 * Checks how install results are ranked, combined and reported, and how
 * lod_PkgInstallerC::RunContentsArchive stages a package file and hands it to a launcher. The
 * first tests drive the static ranking helpers and the flag-word translation with tables of cases.
 * The ResultLinesTest cases capture the log through log_testing::LogTestEnvironment and compare
 * its lines, with and without a message catalogue. ContentsArchiveTest builds one installer,
 * request, description and summary on top of the test launcher module. Each test sets that
 * module's shared state (flags, hook, initialize and status results) before Run, then inspects the
 * recorded calls and created launchers afterwards.
 */
#include "agent/install/installer/install_results.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/result_messages.h"
#include "agent/install/installer/test_launcher_loader.h"
#include "agent/install/installer/test_launcher_module.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/records/install_text.h"
#include "agent/install/records/launch_request.h"
#include "agent/install/rules/testing/rules_test_util.h"
#include "agent/objectmodel/objects/com_module.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/dyn_load.h"

namespace install_results_test {
namespace {

using test_launchers::LauncherCallT;
using test_launchers::LauncherStateT;
using Lines = std::vector<std::string>;
using Attributes = std::map<std::string, std::string>;

// ---- Combining results, ranks, predicates, flag words

TEST(InstallResultsTest, CombiningKeepsTheHigherRankedContinuingResult) {
  // Each row gives the earlier result, the next one, the flag passed to CombineResults and the
  // expected outcome. The rows follow one rule against the rank table below: a next result that is
  // not continuing replaces the earlier one; otherwise the higher rank wins and a tie keeps the
  // earlier. For example, 2 then 11 gives 11 (rank 3 over 2), but with the flag the ranks become 3
  // and 2, so 2 stays; 0 then 8 keeps 0 because both rank 0.
  const struct {
    std::int32_t previous, next;
    bool flag;
    std::int32_t combined;
  } cases[] = {
      {2, 0, false, 0},   {2, 11, false, 11}, {2, 11, true, 2},   {9, 2, false, 2},
      {12, 4, false, 4},  {4, 4, false, 4},   {2, 7, false, 7},   {4, 2, false, 4},
      {4, 12, true, 4},   {11, 2, false, 11}, {11, 2, true, 2},   {2, 9, false, 2},
      {0, 9, false, 9},   {0, 8, false, 0},   {8, 9, false, 9},   {7, 2, false, 2},
      {12, 3, false, 3},  {4, 10, true, 10},  {9, 12, true, 12},  {3, 11, false, 11},
      {11, 11, true, 11}, {6, 8, false, 6},   {2, 12, false, 12}, {12, 2, true, 12},
  };
  for (const auto& c : cases) {
    // The trace names the pair, e.g. "2 then 11 (flag)", so a failing row can be found.
    SCOPED_TRACE(std::to_string(c.previous) + " then " + std::to_string(c.next) +
                 (c.flag ? " (flag)" : ""));
    EXPECT_EQ(lod_PkgInstallerC::CombineResults(c.previous, c.next, c.flag), c.combined);
  }
}

// Only 2, 4, 9, 11 and 12 rank above zero, and the flag changes only 2 and 11, swapping their
// order (2 goes from 2 to 3, 11 from 3 to 2). Every continuing result in the table is also
// completed, while 7 is completed without continuing and 8 continues with rank 0.
TEST(InstallResultsTest, RanksAndPredicatesOfEveryResult) {
  const struct {
    std::int32_t result;
    std::int32_t rank, rank_with_flag;
    bool continuing, completed;
  } cases[] = {
      {0, 0, 0, false, false}, {1, 0, 0, false, false},  {2, 2, 3, true, true},
      {3, 0, 0, false, false}, {4, 5, 5, true, true},    {5, 0, 0, false, false},
      {6, 0, 0, false, false}, {7, 0, 0, false, true},   {8, 0, 0, true, true},
      {9, 1, 1, true, true},   {10, 0, 0, false, false}, {11, 3, 2, true, true},
      {12, 4, 4, true, true},  {13, 0, 0, false, false}, {-1, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(lod_PkgInstallerC::ResultRank(c.result, false), c.rank);
    EXPECT_EQ(lod_PkgInstallerC::ResultRank(c.result, true), c.rank_with_flag);
    EXPECT_EQ(lod_PkgInstallerC::IsContinuingResult(c.result), c.continuing);
    EXPECT_EQ(lod_PkgInstallerC::IsCompletedResult(c.result), c.completed);
  }
}

// Rows give the summary flag word, the starting outcome, the outcome TranslateSummaryFlags should
// give and the result that outcome maps to. The rows put 0x4 first (outcome 0), then 0x2 (outcome
// 7, as 0x403 shows). Only with 0x1 do the other bits count: 0x400 gives 11, 0x80 gives 5, 0x40
// gives 4, 0x20 gives 3, 0x10 gives 2, 0x100 gives 8, and 0x1 alone gives 1. In the tested
// combinations the earlier bit in this list wins. Without 0x1, 0x2 or 0x4 the start comes back
// unchanged, as 0x140 from 1 gives 1.
TEST(InstallResultsTest, FlagWordsTranslateIntoOutcomesAndResults) {
  const struct {
    std::uint32_t flags;
    std::int32_t start;
    std::int32_t outcome, result;
  } cases[] = {
      {0x1, 0, 1, 2},     {0x11, 0, 2, 4},    {0x21, 0, 3, 6}, {0x31, 0, 3, 6},  {0x41, 0, 4, 7},
      {0x141, 0, 4, 7},   {0x101, 0, 8, 12},  {0x81, 0, 5, 8}, {0xC1, 0, 5, 8},  {0x181, 0, 5, 8},
      {0x401, 0, 11, 11}, {0x4C1, 0, 11, 11}, {0x3, 0, 7, 0},  {0x5, 0, 0, 0},   {0x7, 1, 0, 0},
      {0x2, 1, 7, 0},     {0x4, 1, 0, 0},     {0x0, 0, 0, 0},  {0x0, 1, 1, 2},   {0x40, 0, 0, 0},
      {0x140, 1, 1, 2},   {0x400, 0, 0, 0},   {0x8, 1, 1, 2},  {0x200, 0, 0, 0}, {0x403, 0, 7, 0},
      {0x105, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << c.flags << " from " << c.start);
    EXPECT_EQ(TranslateSummaryFlags(c.flags, c.start), c.outcome);
    EXPECT_EQ(InstallResultOfOutcome(c.outcome), c.result);
  }
  // InstallResultOfOutcome for every outcome from 0 to 12, indexed by outcome: outcome 8 maps to
  // result 12, and outcomes 1, 6, 9, 10 and 12 all map to 2.
  const std::int32_t results[] = {0, 2, 4, 6, 7, 8, 2, 0, 12, 2, 2, 11, 2};
  for (std::int32_t outcome = 0; outcome <= 12; ++outcome) {
    EXPECT_EQ(InstallResultOfOutcome(outcome), results[outcome]) << outcome;
  }
}

// ---- Banner and outcome lines

LaunchRequestC Request(const char* name, const char* directory, const char* profile) {
  // Builds a request for the named package record with the given directory and install profile, a
  // default LaunchPolicyT and both trailing options false.
  return LaunchRequestC::FromRecord(name, directory, QVTStringC::FromText(profile), nullptr,
                                    LaunchPolicyT(), false, false);
}

// A catalogue whose text for the outcome id shows the id and the three arguments, and for the
// source line the id and its one argument, so that a line shows which message was logged.
void WriteMarkingCatalog(std::uint32_t outcome_id) {
  char text[64];
  // The format adds eight hex digits to a short fixed text, so 64 bytes suffice; 0xE0020097 gives
  // "{i}#E0020097 %1$s|%2$s|%3$s", the doubled percent signs surviving snprintf as single ones.
  std::snprintf(text, sizeof text, "{i}#%08X %%1$s|%%2$s|%%3$s", outcome_id);
  // ASSERT_TRUE leaves only this helper on failure; the caller carries on, so a failed write shows
  // up as mismatched log lines.
  ASSERT_TRUE(log_testing::WriteCatalog(
      log_testing::kCatalogPath, {{outcome_id, text}, {kPackageSource, "{i}#E002009B %1$s"}}));
}

// With the Private profile and an application directory inside the PrivateAppCache folder, the
// banner shows that folder's last name, UserCache, as the location. The banner is three lines: an
// empty level-0 line, a level-0 rule of 60 dashes and the level-6 Installing line.
TEST(ResultLinesTest, TheInstallBannerNamesPackageCacheAndVersion) {
  log_testing::LogTestEnvironment env;
  env.Set("PrivateAppCache", "C:\\Data\\UserCache");
  LogInstallBanner(Request("Editor", "C:\\Data\\UserCache\\Editor", "Private"),
                   QVTStringC::FromText("2.1"));
  // The log is written in the system code page (1252): the marks are 0x93 and 0x94.
  EXPECT_EQ(rules_testing::LogLines(), (Lines{"(G, 0)] ", std::string(60, '-'),
                                              "(G, 6)] Installing \x93"
                                              "Editor[UserCache](2.1)\x94"}));
}

// One row of kOutcomes: the result passed to ReportInstallResult, the version comparison that
// picks the wording, and the message id the marking catalogue is keyed by.
struct OutcomeCaseT {
  std::int32_t result;
  std::int32_t comparison;
  std::uint32_t id;
  const char* line;  // the default text's line, without the package fields
  char severity;
  std::uint32_t flags_after;  // the summary held 0x41 before
};

// For the OK results the comparison picks the wording: 0 is self heal, 1 upgrade, 2 downgrade, and
// 3 as well as other values (-1, 7) a plain install. Results 2 and 7 share the plain texts and 4
// and 12 the on-reboot texts, while 3, 10 and 11 have their own; the other listed results, 1 and
// -2 among them, report failure. Only cancellation and postponement (0x4) and result 0 (0x2)
// change the flag word from 0x41.
constexpr OutcomeCaseT kOutcomes[] = {
    {2, 0, 0xE00200AD, "Self Heal OK ", 'i', 0x41},
    {2, 1, 0xE00200AB, "Upgrade OK ", 'i', 0x41},
    {2, 2, 0xE00200AC, "Downgrade OK ", 'i', 0x41},
    {2, 3, 0xE0020097, "Install OK ", 'i', 0x41},
    {2, -1, 0xE0020097, "Install OK ", 'i', 0x41},
    {7, 0, 0xE00200AD, "Self Heal OK ", 'i', 0x41},
    {7, 1, 0xE00200AB, "Upgrade OK ", 'i', 0x41},
    {7, 2, 0xE00200AC, "Downgrade OK ", 'i', 0x41},
    {7, 3, 0xE0020097, "Install OK ", 'i', 0x41},
    {4, 0, 0xE00200B0, "Self Heal OK (on reboot) ", 'i', 0x41},
    {4, 1, 0xE00200AE, "Upgrade OK (on reboot) ", 'i', 0x41},
    {4, 2, 0xE00200AF, "Downgrade OK (on reboot) ", 'i', 0x41},
    {4, 3, 0xE002009E, "Installation OK (on reboot) ", 'i', 0x41},
    {12, 0, 0xE00200B0, "Self Heal OK (on reboot) ", 'i', 0x41},
    {12, 1, 0xE00200AE, "Upgrade OK (on reboot) ", 'i', 0x41},
    {12, 2, 0xE00200AF, "Downgrade OK (on reboot) ", 'i', 0x41},
    {12, 7, 0xE002009E, "Installation OK (on reboot) ", 'i', 0x41},
    {3, 1, 0xE0020098, "Install CANCELLED ", 'w', 0x4},
    {10, 0, 0xE002009D, "Installation POSTPONED ", 'i', 0x4},
    {11, 2, 0xE002009F, "Installation NOT APPLICABLE ", 'i', 0x41},
    {0, 0, 0xE0020099, "Install FAILED ", 'e', 0x2},
    {1, 1, 0xE0020099, "Install FAILED ", 'e', 0x41},
    {5, 3, 0xE0020099, "Install FAILED ", 'e', 0x41},
    {6, 0, 0xE0020099, "Install FAILED ", 'e', 0x41},
    {8, 1, 0xE0020099, "Install FAILED ", 'e', 0x41},
    {9, 2, 0xE0020099, "Install FAILED ", 'e', 0x41},
    {13, 3, 0xE0020099, "Install FAILED ", 'e', 0x41},
    {-2, 0, 0xE0020099, "Install FAILED ", 'e', 0x41},
};

TEST(ResultLinesTest, EachResultHasItsOutcomeLineAndFlagWord) {
  for (const OutcomeCaseT& c : kOutcomes) {
    SCOPED_TRACE(testing::Message() << "result " << c.result << ", comparison " << c.comparison);
    // Each row runs twice, once with the built-in texts and once with a catalogue that marks the
    // id, so both the chosen id and the default line are checked. The profile Public gives the
    // location Common, and the package source line, read from BaseURL-Root, comes first.
    for (const bool catalogue : {false, true}) {
      log_testing::LogTestEnvironment env;
      env.Set("BaseURL-Root", "http://srv/pkgs/");
      env.Set("InstallProfile", "Public");
      if (catalogue) {
        env.Set("LogMsgCatPath", log_testing::kCatalogPath);
        WriteMarkingCatalog(c.id);
      }
      PkgSummaryC summary;
      summary.SetName("Editor");
      summary.SetVersion("2.1");
      summary.SetFlags(0x41);
      // ReportInstallResult returns the result it was given, after logging it and rewriting the
      // summary's flags.
      EXPECT_EQ(ReportInstallResult(c.result, c.comparison, &summary), c.result);
      EXPECT_EQ(summary.GetFlags(), c.flags_after);
      char id[16];
      // The catalogue line starts with the same "#XXXXXXXX " prefix that WriteMarkingCatalog
      // wrote, followed by name, location and version joined by '|'.
      std::snprintf(id, sizeof id, "#%08X ", c.id);
      const Lines expected =
          catalogue ? Lines{"(G, 6)] #E002009B http://srv/pkgs/",
                            "(G, 6)] " + std::string(id) + "Editor|Common|2.1"}
                    : Lines{"(G, 6)] Installation package source is \x93http://srv/pkgs/\x94",
                            "(G, 6)] " + std::string(c.line) + "\x93" + "Editor[Common](2.1)\x94"};
      EXPECT_EQ(rules_testing::LogLines(), expected);
    }
  }
}

// Each default text starts with a four-byte prefix: two 0x01 bytes, the severity letter, then
// another 0x01. The trace shows the text after it.
TEST(ResultLinesTest, DefaultTextsCarryTheirSeverity) {
  const struct {
    const char* text;
    char severity;
  } texts[] = {
      {kSelfHealOkText, 'i'},           {kUpgradeOkText, 'i'},
      {kDowngradeOkText, 'i'},          {kInstallOkText, 'i'},
      {kSelfHealOkOnRebootText, 'i'},   {kUpgradeOkOnRebootText, 'i'},
      {kDowngradeOkOnRebootText, 'i'},  {kInstallOkOnRebootText, 'i'},
      {kInstallCancelledText, 'w'},     {kInstallPostponedText, 'i'},
      {kInstallNotApplicableText, 'i'}, {kInstallFailedText, 'e'},
      {kPackageSourceText, 'i'},        {kInstallingText, 'i'},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.text + 4);
    EXPECT_EQ(std::string(t.text, 4), std::string("\1\1") + t.severity + "\1");
  }
}

// The location comes from an exact comparison of the profile. Only "Private" gives the
// UserAccountName value and only "Callout" gives Callout; a different case, a trailing space, and
// an empty or unset profile all give Common.
TEST(ResultLinesTest, TheLocationFollowsTheInstallProfileExactly) {
  const struct {
    const char* profile;  // null: not set
    const char* location;
  } cases[] = {
      {"Private", "jdoe"},   {"private", "Common"}, {"Private ", "Common"}, {"Callout", "Callout"},
      {"CALLOUT", "Common"}, {"Public", "Common"},  {"", "Common"},         {nullptr, "Common"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile != nullptr ? c.profile : "(unset)");
    log_testing::LogTestEnvironment env;
    env.Set("UserAccountName", "jdoe");
    if (c.profile != nullptr) env.Set("InstallProfile", c.profile);
    PkgSummaryC summary;  // no name or version: both shown empty
    // Result 3 is a cancellation, which sets the flag word to 0x4. With no name or version the
    // package fields read "[location]()", and with no BaseURL-Root the source shows as empty
    // marks.
    EXPECT_EQ(ReportInstallResult(3, 3, &summary), 3);
    EXPECT_EQ(summary.GetFlags(), 0x4u);
    EXPECT_EQ(rules_testing::LogLines(),
              (Lines{"(G, 6)] Installation package source is \x93\x94",
                     std::string("(G, 6)] Install CANCELLED \x93[") + c.location + "]()\x94"}));
  }
}

// ---- Contents archive runs

constexpr char kAppDirectory[] = "C:\\Apps\\Editor";

// Reads the named preference from the current context's environment and returns it as
// system-code-page text. An unset name reads as empty, as OtherKindsLeaveThePlatformAlone expects.
std::string Preference(const char* name) {
  return Sys8StringBufC(EnvPreferencesC(GetCurrentContext()->GetEnvironment())
                            .GetValueByName(FromSystem8(name)))
      .Text();
}

// A machine root with the application directory, the installer of the run with a recording
// interaction manager, the request of the package "Editor", its description and the launcher
// module's state emptied.
class ContentsArchiveTest : public test_launchers::LauncherModuleTest {
 protected:
  void SetUp() override {
    LauncherModuleTest::SetUp();
    // A failed base setup leaves the fixture unusable, so the rest is skipped.
    if (HasFatalFailure()) return;
    // contents.krc gives the application directory a package file; Describe("") then loads a
    // description with no PROPERTY elements.
    ASSERT_TRUE(log_testing::WriteFile("C:\\Apps\\Editor\\contents.krc", "Name: Editor\r\n"));
    Describe("");
  }
  void TearDown() override {
    LauncherModuleTest::TearDown();
    // The next case's log goes to its own machine root.
    ReleaseLogManager(true);
  }

  // The description with the given PROPERTY elements.
  void Describe(const std::string& properties) {
    // The description names Editor at version 2,1,0,0, the same text Run passes as the version,
    // with one implementation whose CODEBASE is pkg.cab. The properties go before the
    // IMPLEMENTATION element.
    document_ = descriptions_.Load("<SOFTPKG NAME='Editor' VERSION='2,1,0,0'>" + properties +
                                   "<IMPLEMENTATION><CODEBASE HREF='pkg.cab'/></IMPLEMENTATION>"
                                   "</SOFTPKG>");
  }

  std::int32_t Run(std::int32_t kind, const char* base_name, const char* digest = nullptr,
                   const char* installed_digest = "") {
    // A null digest leaves out the MD5 attribute, while an empty one adds it empty. An empty
    // installed digest adds no PlatformMD5.
    return installer_.RunContentsArchive(&request_, document_.get(), kind,
                                         QVTStringC::FromText(base_name), &summary_, "2,1,0,0",
                                         &symbols_, digest, FromSystem8(installed_digest));
  }

  // The launchers' operations as "type:operation".
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const LauncherCallT& call : launchers_->calls) {
      calls.push_back(call.type + ":" + call.operation);
    }
    return calls;
  }

  // Declared first, so the test environment is constructed before the other members and destroyed
  // after them.
  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
  // Passed by pointer on every run, so a test can assign a platform before calling Run.
  SymbolSetC symbols_;
  // installer_ takes manager_'s address, so manager_ must stay declared above it to be constructed
  // first.
  lod_PkgInstallerC installer_{&manager_, SymbolSetC()};
  LaunchRequestC request_ = Request("Editor", kAppDirectory, "Public");
  rules_testing::DescriptionsC descriptions_;
  // Null until Describe loads a description during SetUp.
  rules_testing::DocumentT document_{nullptr, {nullptr}};
  PkgSummaryC summary_;
};

// Cabinet and setup runs give the same result wherever 0x1, 0x2 or 0x4 is set; with none of them a
// cabinet gives 0 and a setup program 2. The values match the flag-word table read from start 0
// for a cabinet and from start 1 for a setup program: 0x40 gives outcome 0 (result 0) or outcome 1
// (result 2).
TEST_F(ContentsArchiveTest, EveryFlagWordOfTheLaunchersGivesItsResult) {
  const struct {
    std::uint32_t flags;
    std::int32_t cabinet, setup;  // the results for a cabinet file and a setup program
  } cases[] = {
      {0x1, 2, 2},  {0x11, 4, 4}, {0x21, 6, 6},    {0x41, 7, 7},  {0x141, 7, 7}, {0x101, 12, 12},
      {0x81, 8, 8}, {0xC1, 8, 8}, {0x401, 11, 11}, {0x3, 0, 0},   {0x5, 0, 0},   {0x2, 0, 0},
      {0x4, 0, 0},  {0x0, 0, 2},  {0x40, 0, 2},    {0x100, 0, 2}, {0x400, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << c.flags);
    for (const std::int32_t kind : {3, 5}) {
      launchers_->calls.clear();
      launchers_->flags = c.flags;
      // Resetting to kPkgSucceeded before every run shows that the summary ends with exactly the
      // launcher's flag word.
      summary_.SetFlags(kPkgSucceeded);
      EXPECT_EQ(Run(kind, kind == 3 ? "pkg.cab" : "setup.exe"), kind == 3 ? c.cabinet : c.setup)
          << "kind " << kind;
      EXPECT_EQ(summary_.GetFlags(), c.flags);
      EXPECT_EQ(Calls(), (std::vector<std::string>{kind == 3 ? "cab:Install" : "exe:Install"}));
    }
  }
}

// Kinds 3 and 5 stage as .cab and .exe whatever the name. Kinds 0 and 9 keep the base name's
// extension with its case ("tmp.MSI"), while the launcher type is lower case. A trailing .gz on a
// cabinet adds encoding gzip but still stages as .cab. Only cabinet stages are removed after the
// run.
TEST_F(ContentsArchiveTest, EachFileKindStagesUnderItsNameAndRunsItsLauncher) {
  const struct {
    std::int32_t kind;
    const char* directory;
    const char* base_name;
    const char* stage;  // in the application directory
    const char* launcher;
    const char* encoding;  // null: none
    bool stage_kept;
  } cases[] = {
      {1, kAppDirectory, "Editor.osd", "tmp.osd", "osd", nullptr, true},
      {2, kAppDirectory, "impl.krc", "tmp.krc", "krc", nullptr, true},
      {3, kAppDirectory, "pkg.cab", "tmp.cab", "cab", nullptr, false},
      {3, kAppDirectory, "pkg.cab.gz", "tmp.cab", "cab", "gzip", false},
      {3, kAppDirectory, "pkg.CAB.GZ", "tmp.cab", "cab", "gzip", false},
      {3, kAppDirectory, "data", "tmp.cab", "cab", nullptr, false},
      {3, "C:\\Apps\\Editor\\", "pkg.cab", "tmp.cab", "cab", nullptr, false},
      {5, kAppDirectory, "setup.exe", "tmp.exe", "exe", nullptr, true},
      {5, kAppDirectory, "setup.zip", "tmp.exe", "exe", nullptr, true},
      {7, kAppDirectory, "plan.krs", "tmp.krs", "krs", nullptr, true},
      {8, kAppDirectory, "rules.npl", "tmp.npl", "npl", nullptr, true},
      {0, kAppDirectory, "product.msi", "tmp.msi", "msi", nullptr, true},
      {0, kAppDirectory, "product.MSI", "tmp.MSI", "msi", nullptr, true},
      {0, kAppDirectory, "data", "tmp", "", nullptr, true},
      {0, kAppDirectory, "data.bin.gz", "tmp.gz", "gz", "gzip", true},
      {9, kAppDirectory, "file.msi", "tmp.msi", "msi", nullptr, true},
      // A '.' in a folder of the base name gives no extension: the stage stays in the directory.
      {0, kAppDirectory, "http://srv/v1.2/data", "tmp", "", nullptr, true},
      {0, kAppDirectory, "x.\\..\\..\\evil", "tmp", "", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.base_name);
    launchers_->calls.clear();
    launchers_->created.clear();
    request_.SetApplicationDirectory(c.directory);
    // The stage is expected in kAppDirectory even for the row whose directory ends in a backslash,
    // so no doubled separator may appear.
    const std::string stage = std::string(kAppDirectory) + "\\" + c.stage;
    bool stage_existed = false;
    // The launcher fetches the file into the stage path.
    launchers_->hook = [&](const LauncherCallT&) {
      stage_existed = log_testing::FileExists(stage.c_str());
      EXPECT_TRUE(log_testing::WriteFile(stage.c_str(), "fetched"));
    };
    // A stale file at the stage path lets the test see whether it was removed before the launcher
    // ran.
    ASSERT_TRUE(log_testing::WriteFile(stage.c_str(), "an older copy"));
    EXPECT_EQ(Run(c.kind, c.base_name), 2);
    ASSERT_EQ(launchers_->calls.size(), 1u);
    const LauncherCallT& call = launchers_->calls[0];
    EXPECT_EQ(call.type, c.launcher);
    EXPECT_EQ(call.operation, "Install");
    EXPECT_TRUE(call.had_summary);
    // href is the base name as given; stageName and fullName both hold the full stage path.
    Attributes expected = {{"href", c.base_name}, {"stageName", stage}, {"fullName", stage}};
    if (c.encoding != nullptr) expected["encoding"] = c.encoding;
    EXPECT_EQ(call.attributes, expected);
    // The archive gives up a copy of an earlier run before fetching.
    EXPECT_FALSE(stage_existed);
    EXPECT_EQ(log_testing::FileExists(stage.c_str()), c.stage_kept);
    // The description launcher was made first, as the archive's parent.
    EXPECT_EQ(launchers_->created, (std::vector<std::string>{"osd", c.launcher}));
    log_testing::WriteFile(stage.c_str(), "");
  }
}

// Kind 4 creates no launcher and reports 2 with the flag word untouched, yet SelfHeal is still
// settled. With no SelfHeal preference and no matching property it becomes False, and the
// not-found line is logged.
TEST_F(ContentsArchiveTest, ACompressedArchiveRunsNothingButSelfHealIsSettled) {
  summary_.SetFlags(0x4);
  EXPECT_EQ(Run(4, "pkg.zip"), 2);
  EXPECT_TRUE(launchers_->calls.empty());
  EXPECT_TRUE(launchers_->created.empty());
  EXPECT_EQ(summary_.GetFlags(), 0x4u);
  EXPECT_EQ(Preference("SelfHeal"), "False");
  EXPECT_EQ(rules_testing::LogLines(),
            (Lines{"(G, 0)] Self heal target property \"\" not found in this package, self heal "
                   "will not occur"}));
}

// A digest is passed on as MD5 whenever it is not null, even when empty. The installed digest
// becomes PlatformMD5 only when it is non-empty.
TEST_F(ContentsArchiveTest, DigestsBecomeAttributesWhenGiven) {
  const struct {
    const char* digest;
    const char* installed;
    Attributes extra;
  } cases[] = {
      {nullptr, "", {}},
      {"0123456789abcdef0123456789abcdef", "", {{"MD5", "0123456789abcdef0123456789abcdef"}}},
      {"", "", {{"MD5", ""}}},
      {nullptr, "fedcba98", {{"PlatformMD5", "fedcba98"}}},
      {"aa", "bb", {{"MD5", "aa"}, {"PlatformMD5", "bb"}}},
  };
  for (const auto& c : cases) {
    launchers_->calls.clear();
    EXPECT_EQ(Run(5, "setup.exe", c.digest, c.installed), 2);
    ASSERT_EQ(launchers_->calls.size(), 1u);
    Attributes expected = {{"href", "setup.exe"},
                           {"stageName", "C:\\Apps\\Editor\\tmp.exe"},
                           {"fullName", "C:\\Apps\\Editor\\tmp.exe"}};
    // The extra attributes are merged with the three path attributes every run has.
    expected.insert(c.extra.begin(), c.extra.end());
    EXPECT_EQ(launchers_->calls[0].attributes, expected);
  }
}

// With the base-package run flag the stage is named basetmp instead of tmp, keeping the extension.
TEST_F(ContentsArchiveTest, ABasePackageRunStagesAsBasetmp) {
  GetCurrentContext()->SetRunFlags(KRContextC::kRunFlagInstall | KRContextC::kRunFlagBasePackage);
  EXPECT_EQ(Run(3, "pkg.cab"), 2);
  ASSERT_EQ(launchers_->calls.size(), 1u);
  EXPECT_EQ(launchers_->calls[0].attributes.at("stageName"), "C:\\Apps\\Editor\\basetmp.cab");
}

// A null or empty application directory makes RunContentsArchive return 0 before any work: no
// launcher is created, SelfHeal stays unset, the summary keeps kPkgSucceeded and nothing is
// logged.
TEST_F(ContentsArchiveTest, WithoutApplicationDirectoryNothingHappens) {
  for (const char* directory : {static_cast<const char*>(nullptr), ""}) {
    LaunchRequestC request = Request("Editor", directory, "Public");
    EXPECT_EQ(installer_.RunContentsArchive(&request, document_.get(), 5,
                                            QVTStringC::FromText("setup.exe"), &summary_, nullptr,
                                            &symbols_, nullptr, StringC()),
              0);
  }
  EXPECT_TRUE(launchers_->created.empty());
  EXPECT_EQ(install_testing::RawPreference("SelfHeal"), "<missing>");
  EXPECT_EQ(summary_.GetFlags(), kPkgSucceeded);
  EXPECT_TRUE(rules_testing::LogLines().empty());
}

// With the source taken from the cache, the file named by StagedPrefix plus the stage's extension
// is copied to the usual tmp stage instead of being fetched. The launcher's attributes then have
// no href. The cached source stays in place, and as in a fetched run only the cabinet stage is
// removed afterwards.
TEST_F(ContentsArchiveTest, TheCachedCopyIsStagedInsteadOfFetched) {
  installer_.SetSourceFromCache(true);
  env_.Set("StagedPrefix", "stg");
  ASSERT_TRUE(log_testing::WriteFile("C:\\Apps\\Editor\\stg.cab", "cabinet bytes"));
  ASSERT_TRUE(log_testing::WriteFile("C:\\Apps\\Editor\\stg.exe", "setup bytes"));
  const struct {
    std::int32_t kind;
    const char* base_name;
    const char* stage;
    const char* source;
    const char* bytes;
    bool stage_kept;
  } cases[] = {
      {3, "http://srv/pkg.cab", "C:\\Apps\\Editor\\tmp.cab", "C:\\Apps\\Editor\\stg.cab",
       "cabinet bytes", false},
      {5, "setup.exe", "C:\\Apps\\Editor\\tmp.exe", "C:\\Apps\\Editor\\stg.exe", "setup bytes",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    launchers_->calls.clear();
    std::string staged;
    launchers_->hook = [&](const LauncherCallT&) { staged = log_testing::ReadFile(c.stage); };
    // The digest reaches the launcher unchanged as the MD5 attribute.
    EXPECT_EQ(Run(c.kind, c.base_name, "d41d8cd98f00b204e9800998ecf8427e"), 2);
    ASSERT_EQ(launchers_->calls.size(), 1u);
    EXPECT_EQ(launchers_->calls[0].attributes,
              (Attributes{{"stageName", c.stage},
                          {"fullName", c.stage},
                          {"MD5", "d41d8cd98f00b204e9800998ecf8427e"}}));
    EXPECT_EQ(staged, c.bytes);
    EXPECT_EQ(log_testing::FileExists(c.stage), c.stage_kept);
    EXPECT_EQ(log_testing::ReadFile(c.source), c.bytes);
  }
  // SelfHeal is settled by the first run.
  EXPECT_EQ(rules_testing::LogLines(),
            (Lines{"(G, 0)] Self heal target property \"\" not found in this package, self heal "
                   "will not occur",
                   "(G, 5)] Reading cached file \"C:\\Apps\\Editor\\stg.cab\"",
                   "(G, 5)] Reading cached file \"C:\\Apps\\Editor\\stg.exe\""}));
}

// Here the cached copy's name differs from the stage path only in case (TMP.cab against tmp.cab),
// and the launcher reads the cached bytes through the stage path. Unlike other cabinet runs, the
// file is still there afterwards.
TEST_F(ContentsArchiveTest, ACachedCopyAtTheStagePathIsInstalledWhereItLiesAndKept) {
  installer_.SetSourceFromCache(true);
  env_.Set("StagedPrefix", "TMP");
  ASSERT_TRUE(log_testing::WriteFile("C:\\Apps\\Editor\\TMP.cab", "cabinet bytes"));
  std::string staged;
  launchers_->hook = [&](const LauncherCallT&) {
    staged = log_testing::ReadFile("C:\\Apps\\Editor\\tmp.cab");
  };
  EXPECT_EQ(Run(3, "pkg.cab"), 2);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"cab:Install"}));
  EXPECT_EQ(staged, "cabinet bytes");
  EXPECT_EQ(log_testing::ReadFile("C:\\Apps\\Editor\\TMP.cab"), "cabinet bytes");
}

// No stg file exists for either kind, so the copy from the cache fails. RunContentsArchive returns
// 0, no launcher runs and the summary keeps kPkgSucceeded.
TEST_F(ContentsArchiveTest, AFailedCopyFromTheCacheInstallsNothing) {
  installer_.SetSourceFromCache(true);
  env_.Set("StagedPrefix", "stg");
  for (const std::int32_t kind : {3, 5}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Run(kind, "pkg"), 0);
    EXPECT_TRUE(launchers_->calls.empty());
    EXPECT_EQ(summary_.GetFlags(), kPkgSucceeded);
  }
}

// SelfHeal is settled before the launcher runs. A value that reads as a boolean in any case
// ("TRUE", "false") is left alone and logs nothing. Anything else names a property: the unset case
// looks for "", and "True " keeps its trailing space. SelfHeal becomes True when the description
// has a property of that name, matched without regard to case (LicenseKey finds LICENSEKEY), and
// False otherwise.
TEST_F(ContentsArchiveTest, SelfHealNamesAPropertyOrIsLeftAlone) {
  const struct {
    const char* value;  // null: not set
    const char* properties;
    const char* after;
    const char* line;  // null: none
  } cases[] = {
      {nullptr, "", "False",
       "Self heal target property \"\" not found in this package, self heal will not occur"},
      {"", "<Veldrane:Property NAME=''>x</Veldrane:Property>", "True",
       "Self heal target property \"\" found in this package, self heal will occur"},
      {"TRUE", "", "TRUE", nullptr},
      {"false", "", "false", nullptr},
      {"True ", "", "False",
       "Self heal target property \"True \" not found in this package, self heal will not occur"},
      {"LicenseKey",
       "<Veldrane:Property NAME='Vendor'>Veldrane</Veldrane:Property>"
       "<Veldrane:Property NAME='LICENSEKEY'>1</Veldrane:Property>",
       "True",
       "Self heal target property \"LicenseKey\" found in this package, self heal will occur"},
      {"LicenseKey", "<Veldrane:Property NAME='Vendor'>Veldrane</Veldrane:Property>", "False",
       "Self heal target property \"LicenseKey\" not found in this package, self heal will not "
       "occur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    ReleaseLogManager(true);  // this case logs into its own machine root
    log_testing::LogTestEnvironment env;
    if (c.value != nullptr) env.Set("SelfHeal", c.value);
    Describe(c.properties);
    launchers_->calls.clear();
    std::string during;
    // Read inside the launcher to show the value is already settled when it runs.
    launchers_->hook = [&](const LauncherCallT&) { during = Preference("SelfHeal"); };
    EXPECT_EQ(Run(5, "setup.exe"), 2);
    EXPECT_EQ(during, c.after);
    EXPECT_EQ(Preference("SelfHeal"), c.after);
    EXPECT_EQ(rules_testing::LogLines(),
              c.line != nullptr ? Lines{std::string("(G, 0)] ") + c.line} : Lines{});
  }
}

// For an implementation archive (kind 2) the symbol set's OS and version are in force while the
// launcher runs. A null version runs with an empty OSVERSION; an empty or null OS keeps the
// environment's OS and an empty OSVERSION even when a version is given. Afterwards OS keeps the
// value used in the run, OSVERSION returns to 4.0 and InstallerSetUserDomain is True. SelfHeal is
// preset to a boolean so no self-heal line joins the single user-category line.
TEST_F(ContentsArchiveTest, AnImplementationArchiveRunsWithTheChosenPlatform) {
  const struct {
    const char* os;
    const char* os_version;
    const char* os_during;
    const char* version_during;
  } cases[] = {
      {"WinNT", "5.1", "WinNT", "5.1"},
      {"Win95", nullptr, "Win95", ""},
      {"", "6.0", "Linux", ""},
      {nullptr, "6.0", "Linux", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os != nullptr ? c.os : "(no OS)");
    ReleaseLogManager(true);  // this case logs into its own machine root
    log_testing::LogTestEnvironment env;
    env.Set("OS", "Linux");
    env.Set("OSVERSION", "4.0");
    env.Set("SelfHeal", "False");
    symbols_ = SymbolSetC(c.os, c.os_version);
    launchers_->calls.clear();
    std::string os_during, version_during;
    launchers_->hook = [&](const LauncherCallT&) {
      os_during = Preference("OS");
      version_during = Preference("OSVERSION");
    };
    EXPECT_EQ(Run(2, "impl.krc"), 2);
    EXPECT_EQ(os_during, c.os_during);
    EXPECT_EQ(version_during, c.version_during);
    EXPECT_EQ(Preference("OS"), c.os_during);
    EXPECT_EQ(Preference("OSVERSION"), "4.0");
    EXPECT_EQ(Preference("InstallerSetUserDomain"), "True");
    EXPECT_EQ(rules_testing::LogLines(),
              (Lines{"(U, 0)] This package is a Parcel Steward implementation archive"}));
  }
}

// A cabinet run with a platform in symbols_ leaves the platform alone: OSVERSION stays 4.0, and
// neither OS nor InstallerSetUserDomain gets a value.
TEST_F(ContentsArchiveTest, OtherKindsLeaveThePlatformAlone) {
  env_.Set("OSVERSION", "4.0");
  symbols_ = SymbolSetC("WinNT", "5.1");
  EXPECT_EQ(Run(3, "pkg.cab"), 2);
  EXPECT_EQ(Preference("OSVERSION"), "4.0");
  EXPECT_EQ(Preference("OS"), "");
  EXPECT_EQ(Preference("InstallerSetUserDomain"), "");
}

TEST_F(ContentsArchiveTest, AFileNoLauncherTakesIsNotInstalled) {
  // No launcher serves "xyz"; one that refuses the archive is the same.
  EXPECT_EQ(Run(0, "pkg.xyz"), 0);
  EXPECT_TRUE(launchers_->calls.empty());
  // A failing launcher initialization stops the cabinet before its Install call, and the summary
  // keeps kPkgSucceeded.
  launchers_->initialize = plat::E_FAIL;
  EXPECT_EQ(Run(3, "pkg.cab"), 0);
  EXPECT_TRUE(launchers_->calls.empty());
  EXPECT_EQ(summary_.GetFlags(), kPkgSucceeded);
}

// With the description launcher's name unregistered only the cab launcher is created, and flag
// word 0x101 still gives result 12, as in the flag-word table.
TEST_F(ContentsArchiveTest, WithoutTheDescriptionLauncherTheArchiveStillRuns) {
  ComRegistryC* registry = GetComRegistry();
  registry->UnregisterName(FromSystem8("QVT.kR.Launcher.osd"));
  launchers_->flags = 0x101;
  EXPECT_EQ(Run(3, "pkg.cab"), 12);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"cab:Install"}));
  EXPECT_EQ(launchers_->created, (std::vector<std::string>{"cab"}));
}

// The launcher's call carries the run context set through SetRunContext. The current context
// during the call is a different one, pushed for the run and popped afterwards, so a preference
// the launcher sets there does not reach the outer environment.
TEST_F(ContentsArchiveTest, TheLauncherRunsInAPushedContextWithTheRunsObjectContext) {
  auto* run_context = new KrlContextC();
  SetRunContext(run_context);
  KRContextC* outer = GetCurrentContext();
  KRContextC* during = nullptr;
  launchers_->hook = [&](const LauncherCallT&) {
    during = GetCurrentContext();
    EnvPreferencesC(during->GetEnvironment())
        .SetValueByName(FromSystem8("PkgSize"), FromSystem8("9"));
  };
  EXPECT_EQ(Run(5, "setup.exe"), 2);
  ASSERT_EQ(launchers_->calls.size(), 1u);
  EXPECT_EQ(launchers_->calls[0].context, static_cast<QVTKRContextI*>(run_context));
  EXPECT_NE(during, outer);
  EXPECT_EQ(GetCurrentContext(), outer);
  // What the launcher sets in its copy stays there.
  EXPECT_EQ(install_testing::RawPreference("PkgSize"), "<missing>");
  // Clearing the run context keeps it out of later cases.
  SetRunContext(nullptr);
}

// The launcher's status return does not change the result: E_FAIL still gives 2, while flag word
// 0x4 gives 0 with S_OK.
TEST_F(ContentsArchiveTest, TheLaunchersStatusDoesNotDecide) {
  launchers_->status = plat::E_FAIL;
  EXPECT_EQ(Run(5, "setup.exe"), 2);
  launchers_->status = plat::S_OK;
  launchers_->flags = 0x4;
  EXPECT_EQ(Run(5, "setup.exe"), 0);
}

}  // namespace
}  // namespace install_results_test
