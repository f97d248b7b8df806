/*
 * Tests the installer's checks on descriptions built from XML text, on a platform that the fixture
 * sets to WinNT 5.1, language de and architecture Intel, while the log is captured as lines. Each
 * test builds its own lod_PkgInstallerC from the platform symbol set and the recording manager. It
 * then compares return values, raw preferences left in the environment and log lines against
 * expected text. Preferences written by the code under test stay in the environment for the rest
 * of a test, and TheFirstAllowanceOfARunIsKept relies on this to see the answer the installer
 * recorded for the run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/describe/osd/osd_objects.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/rules/testing/rules_test_util.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

using install_testing::RawPreference;
using rules_testing::DescriptionsC;
using rules_testing::DocumentT;

// Met on every machine: no application is called this.
constexpr char kUnmetPrerequisite[] = "<Veldrane:Prereq TYPE='Software' NAME='Missing-%'/>";

class InstallChecksTest : public ::testing::Test {
 protected:
  // These values are what descriptions are matched against: a dependency asking for OSVERSION 6.0
  // fails against 5.1, and LANGUAGE 'DE' still matches de.
  void SetUp() override {
    // Clears thread errors first, so one left by an earlier test cannot change what this test
    // sees.
    foundation_testing::ClearThreadErrors();
    env_.Set("OS", "WinNT");
    env_.Set("OSVERSION", "5.1");
    env_.Set("Language", "de");
    env_.Set("Architecture", "Intel");
  }
  void TearDown() override { ReleaseLogManager(true); }

  // A description named p with one implementation of the given inner XML.
  DocumentT Describe(const std::string& implementation, const char* name = "p") {
    // A null name leaves the NAME attribute out entirely, while an empty name writes NAME=''. The
    // cases "no name" and "an empty name" therefore reach two different branches of the name test.
    const std::string named = name != nullptr ? " NAME='" + std::string(name) + "'" : "";
    return descriptions_.Load("<SOFTPKG" + named + " VERSION='1'><IMPLEMENTATION>" +
                              implementation + "</IMPLEMENTATION></SOFTPKG>");
  }
  // Replaces the single '%' with the given name, so Unmet("First") asks for 'Missing-First', the
  // name the logged message then quotes.
  static std::string Unmet(const char* name) {
    std::string text = kUnmetPrerequisite;
    text.replace(text.find('%'), 1, name);
    return text;
  }
  // The log lines of unmet prerequisites.
  static std::vector<std::string> NotMetLines() {
    // Keeps only the lines of the unmet-prerequisite message, so other log output cannot change
    // the counts and comparisons below.
    std::vector<std::string> lines;
    for (const std::string& line : rules_testing::LogLines()) {
      if (line.find("was not met") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
  DescriptionsC descriptions_;
};

// Only the final prerequisite step logs, so the empty NotMetLines check at the end shows that
// every refusal here came from an earlier step. For example, OS Win95 on this WinNT platform
// leaves no fitting implementation.
TEST_F(InstallChecksTest, PrerequisitesNeedANameAFittingImplementationAndSomethingToInstall) {
  const struct {
    const char* what;
    const char* name;
    std::string implementation;
    bool allowed;
  } cases[] = {
      {"a code base", "p", "<CODEBASE HREF='p.cab'/>", true},
      {"a dependency only", "p", "<DEPENDENCY><CODEBASE HREF='q.osd'/></DEPENDENCY>", true},
      {"neither code base nor dependency", "p", "<OS VALUE='WinNT'/>", false},
      {"no name", nullptr, "<CODEBASE HREF='p.cab'/>", false},
      {"an empty name", "", "<CODEBASE HREF='p.cab'/>", false},
      {"no implementation fits", "p", "<OS VALUE='Win95'/><CODEBASE HREF='p.cab'/>", false},
      {"a met prerequisite", "p",
       "<CODEBASE HREF='p.cab'/><Veldrane:Prereq TYPE='Software' NAME='Missing' "
       "MATCH='notequal'/>",
       true},
  };
  // The symbol set is taken after SetUp has set the environment; SelectImplementation compares
  // against it.
  SymbolSetC platform;
  GetPlatformSymbolSet(&platform);
  lod_PkgInstallerC installer(&manager_, platform);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentT document = Describe(c.implementation, c.name);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(installer.CheckPrerequisites(document.get()), c.allowed);
  }
  EXPECT_TRUE(NotMetLines().empty());
}

// Both unmet prerequisites are logged, in the order the implementation lists them, each naming the
// package 'Editor'.
TEST_F(InstallChecksTest, EveryUnmetPrerequisiteIsLoggedInOrder) {
  SymbolSetC platform;
  GetPlatformSymbolSet(&platform);
  lod_PkgInstallerC installer(&manager_, platform);
  DocumentT document =
      Describe("<CODEBASE HREF='p.cab'/>" + Unmet("First") + Unmet("Second"), "Editor");
  ASSERT_NE(document, nullptr);
  EXPECT_FALSE(installer.CheckPrerequisites(document.get()));
  // The security-patch step runs before the prerequisite step and records False for a description
  // that is not a patch.
  EXPECT_EQ(RawPreference("IsSecurityPatch"), "False");
  EXPECT_EQ(NotMetLines(),
            (std::vector<std::string>{
                "(G, 0)] The following prerequisite for package 'Editor' was not met: "
                "Application 'Missing-First' with any version must be installed, but does not "
                "exist on this computer.",
                "(G, 0)] The following prerequisite for package 'Editor' was not met: "
                "Application 'Missing-Second' with any version must be installed, but does not "
                "exist on this computer."}));
}

// The test first creates an empty policy symbol file that PolicySymbolFile points to. It then
// expects that file to hold the saved SecurityPatchStatus even though CheckPrerequisites returns
// false for the patch.
TEST_F(InstallChecksTest, ASecurityPatchWhoseStatusFailsIsRefusedAfterItsSymbolIsWritten) {
  env_.Set("PolicySymbolFile", "C:\\policy\\policy.sym");
  ASSERT_TRUE(log_testing::WriteFile("C:\\policy\\policy.sym", ""));
  SymbolSetC platform;
  GetPlatformSymbolSet(&platform);
  lod_PkgInstallerC installer(&manager_, platform);
  // The analysis knows no such patch: not applicable to this computer.
  DocumentT document = descriptions_.Load(
      "<SOFTPKG NAME='Patch' VERSION='1'>"
      "<KORRIMAT::PROPERTY NAME='SecurityPatch'>Yes</KORRIMAT::PROPERTY>"
      "<KORRIMAT::PROPERTY NAME='BulletinID'>MS99-999</KORRIMAT::PROPERTY>"
      "<KORRIMAT::PROPERTY NAME='PatchName'>KB0</KORRIMAT::PROPERTY>"
      "<IMPLEMENTATION><CODEBASE HREF='p.exe'/></IMPLEMENTATION></SOFTPKG>");
  ASSERT_NE(document, nullptr);
  EXPECT_FALSE(installer.CheckPrerequisites(document.get()));
  EXPECT_EQ(RawPreference("IsSecurityPatch"), "True");
  EXPECT_EQ(RawPreference("SecurityPatchStatus"), "NotApplicable");
  std::vector<std::string> lines = log_testing::ReadLines("C:\\policy\\policy.sym");
  // Removes blank lines, so the comparison does not depend on how the writer spaces its sections.
  lines.erase(std::remove(lines.begin(), lines.end(), ""), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"[Symbols]", "SecurityPatchStatus=NotApplicable"}));
  const std::vector<std::string> log = rules_testing::LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "(G, 0)] Skipping installation of security patch MS99-999/KB0 because it "
                      "is not applicable to this computer"),
            log.end());
  // The refusal comes from the patch status, before any prerequisite is checked, so no
  // prerequisite line is logged.
  EXPECT_TRUE(NotMetLines().empty());
}

TEST_F(InstallChecksTest, TheFirstAllowanceOfARunIsKept) {
  SymbolSetC platform;
  GetPlatformSymbolSet(&platform);
  lod_PkgInstallerC installer(&manager_, platform);
  DocumentT refused = Describe("<CODEBASE HREF='p.cab'/>" + Unmet("A"));
  DocumentT fine = Describe("<CODEBASE HREF='p.cab'/>");
  ASSERT_NE(refused, nullptr);
  ASSERT_NE(fine, nullptr);

  // The first call runs the full check on the refused package and records both its answer and the
  // marker that an answer exists.
  EXPECT_EQ(installer.CheckInstallAllowed(refused.get()), kInstallNotAllowedAnswer);
  EXPECT_EQ(RawPreference("InstallAllowed"), "False");
  EXPECT_EQ(RawPreference("SetInstallAllowed"), "True");
  // Another package in the same run gets the same answer, without a check.
  EXPECT_EQ(installer.CheckInstallAllowed(fine.get()), kInstallNotAllowedAnswer);
  // Exactly one line is logged: it comes from the first call's check, because the second call
  // never ran a check.
  EXPECT_EQ(NotMetLines().size(), 1u);

  // Judged afresh once the record is gone.
  env_.Set("SetInstallAllowed", "no");
  // Once SetInstallAllowed no longer reads true, the next call checks 'fine' afresh and records
  // True.
  EXPECT_EQ(installer.CheckInstallAllowed(fine.get()), kInstallAllowedAnswer);
  EXPECT_EQ(RawPreference("InstallAllowed"), "True");
  EXPECT_EQ(RawPreference("SetInstallAllowed"), "True");
  // The fresh True is now the recorded answer, so even the package refused earlier is allowed
  // without a check.
  EXPECT_EQ(installer.CheckInstallAllowed(refused.get()), kInstallAllowedAnswer);
  // A recorded allowance is taken as it stands.
  env_.Set("InstallAllowed", "no");
  // SetInstallAllowed still reads True, so the recorded "no" is returned as it stands, without
  // checking 'fine'.
  EXPECT_EQ(installer.CheckInstallAllowed(fine.get()), kInstallNotAllowedAnswer);
}

// Each case wraps its children in a single DEPENDENCY. For example, OS WinNT with ARCHITECTURE
// alpha is refused, because an architecture is listed but none of the listed ones matches Intel.
TEST_F(InstallChecksTest, DependenciesAreMatchedAgainstThePlatform) {
  const struct {
    const char* what;
    const char* dependency;
    std::int32_t answer;
  } cases[] = {
      {"no platform children", "", kInstallAllowedAnswer},
      {"the OS", "<OS VALUE='WinNT'/>", kInstallAllowedAnswer},
      {"another OS", "<OS VALUE='Win95'/>", kInstallNotAllowedAnswer},
      {"a newer OS version", "<OS VALUE='WinNT'><OSVERSION VALUE='6.0'/></OS>",
       kInstallNotAllowedAnswer},
      {"one OS of two", "<OS VALUE='Win95'/><OS VALUE='WinNT'/>", kInstallAllowedAnswer},
      {"languages only, one matching", "<LANGUAGE VALUE='en'/><LANGUAGE VALUE='DE'/>",
       kInstallAllowedAnswer},
      {"languages only, none matching", "<LANGUAGE VALUE='en'/>", kInstallNotAllowedAnswer},
      {"the OS but no architecture", "<OS VALUE='WinNT'/><ARCHITECTURE VALUE='alpha'/>",
       kInstallNotAllowedAnswer},
      {"the OS and the architecture", "<OS VALUE='WinNT'/><ARCHITECTURE VALUE='intel'/>",
       kInstallAllowedAnswer},
      {"a locale is not looked at", "<LOCALE VALUE='fr-FR'/>", kInstallAllowedAnswer},
  };
  SymbolSetC platform;
  GetPlatformSymbolSet(&platform);
  lod_PkgInstallerC installer(&manager_, platform);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentT document = descriptions_.Load(std::string("<SOFTPKG NAME='p'><DEPENDENCY>") +
                                            c.dependency + "</DEPENDENCY></SOFTPKG>");
    ASSERT_NE(document, nullptr);
    // CheckPlatformMatch is given the dependency element, not the document, so the test takes the
    // one DEPENDENCY child.
    const std::vector<osd_DependencyC*> dependencies =
        rules_testing::ChildrenOf<osd_DependencyC>(document.get());
    ASSERT_EQ(dependencies.size(), 1u);
    EXPECT_EQ(installer.CheckPlatformMatch(dependencies.front()), c.answer);
  }
}

// Two contexts are pushed, so that popping one leaves a known context current. The last Pop then
// restores the context that was current before the test.
TEST_F(InstallChecksTest, EndingAPackageScopePopsExactlyOneContext) {
  // An empty symbol set is enough here, because ending a scope matches nothing.
  lod_PkgInstallerC installer(&manager_, SymbolSetC());
  KRContextC* run = GetCurrentContext()->PushCopy();
  KRContextC* package = GetCurrentContext()->PushCopy();
  ASSERT_EQ(GetCurrentContext(), package);
  // Counts logo refreshes relative to the current value, so refreshes made while the installer was
  // built do not count.
  const int refreshes = manager_.progress.logo_refreshes;
  EXPECT_TRUE(installer.EndPackageScope());
  EXPECT_EQ(GetCurrentContext(), run);
  EXPECT_EQ(manager_.progress.logo_refreshes, refreshes + 1);
  GetCurrentContext()->Pop();
}

// The cases show that "Yes", "yes" and "True" read as true, while "no", "maybe", "1" and an unset
// name read as false. Each level reads only its own preference.
TEST_F(InstallChecksTest, TheQuestionBeforeInstallingDependsOnTheLevel) {
  const struct {
    const char* ask_before;
    const char* ask_dependencies;
    bool top_level;
    bool dependency;
  } cases[] = {
      {nullptr, nullptr, false, false}, {"Yes", nullptr, true, false},
      {nullptr, "True", false, true},   {"yes", "no", true, false},
      {"no", "yes", false, true},       {"maybe", "1", false, false},
  };
  lod_PkgInstallerC installer(&manager_, SymbolSetC());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ask_before ? c.ask_before : "-") + " " +
                 (c.ask_dependencies ? c.ask_dependencies : "-"));
    EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
    for (const char* name : {"AskBeforeInstalling", "AskAboutDependencies"}) {
      // Both names are removed before each case, so that one case's values cannot leak into the
      // next.
      preferences.RemoveByName(StringC::FromText(name, kEncSystem8));
    }
    if (c.ask_before != nullptr) env_.Set("AskBeforeInstalling", c.ask_before);
    if (c.ask_dependencies != nullptr) env_.Set("AskAboutDependencies", c.ask_dependencies);
    EXPECT_EQ(installer.ShouldAskBeforeInstall(true), c.top_level);
    EXPECT_EQ(installer.ShouldAskBeforeInstall(false), c.dependency);
  }
}

}  // namespace
