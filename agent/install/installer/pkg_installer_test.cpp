/*
 * Exercises the package installer through gtest cases: what it takes from and returns to its
 * interaction manager, its handled-package list, the current-installer global, and the Execute
 * path. Execute is driven first through early returns on run flags, names and the agent's own
 * update packages, then through catalog failures. Launch fixtures write a pkg.osd description and
 * contents files before each run. Each run is then checked against the launcher module's recorded
 * calls, the preferences left behind, the log and the reports. The last fixture installs a package
 * first, then checks that running it installs missing contents before launching.
 */
#include "agent/install/installer/pkg_installer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/describe/lines/self_update.h"
#include "agent/install/installer/install_package.h"
#include "agent/install/installer/result_messages.h"
#include "agent/install/installer/test_launcher_loader.h"
#include "agent/install/installer/test_launcher_module.h"
#include "agent/install/installer/testing/install_package_fixture.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/interact_api/interaction_manager.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

std::string Preference(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  if (!preferences.ExistsByName(StringC::FromText(name, kEncSystem8))) return "<none>";
  return Sys8StringBufC(preferences.GetValueByName(StringC::FromText(name, kEncSystem8))).Text();
}

// Fixture for tests that construct an installer directly; env_ gives each test its own log
// environment and manager_ records every interaction the installer takes and gives back, and every
// report it informs.
class PkgInstallerTest : public ::testing::Test {
 protected:
  // Errors left on the thread by an earlier test would otherwise show up in this test's checks.
  void SetUp() override { foundation_testing::ClearThreadErrors(); }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
};

TEST_F(PkgInstallerTest, TheInteractionsAreTakenAndGivenBackInOrder) {
  // With run flags 0x1 the installer reports its install flag clear; with 0xFFFFFFCF, set at the
  // end of this test, it does not.
  GetCurrentContext()->SetRunFlags(0x1);
  SymbolSetC symbols("WinNT", "5.1");
  {
    // Construction takes the log, progress and inform interactions plus one string manager from
    // manager_, in that order; leaving the block destroys the installer, which returns them in the
    // same order.
    lod_PkgInstallerC installer(&manager_, symbols);
    // Changing symbols after construction leaves the installer's set unchanged, so the installer
    // holds its own copy.
    symbols.SetOs("changed");
    EXPECT_STREQ(installer.GetSymbolSet().GetOs(), "WinNT");
    EXPECT_TRUE(installer.IsInstallFlagClear());
    EXPECT_FALSE(installer.IsNestedInstall());
    EXPECT_FALSE(installer.GetSourceFromCache());
    installer.SetSourceFromCache(true);
    EXPECT_TRUE(installer.GetSourceFromCache());
    const std::vector<std::int32_t> taken = {InteractionIdLog, InteractionIdProgress,
                                             InteractionIdInform};
    EXPECT_EQ(manager_.taken, taken);
    EXPECT_EQ(manager_.string_manager_taken, 1);
    // Nothing is given back while the installer is alive.
    EXPECT_TRUE(manager_.returned.empty());
  }
  const std::vector<std::int32_t> returned = {InteractionIdLog, InteractionIdProgress,
                                              InteractionIdInform};
  EXPECT_EQ(manager_.returned, returned);
  EXPECT_EQ(manager_.string_manager_returned, 1);

  GetCurrentContext()->SetRunFlags(0xFFFFFFCF);
  // A null manager is accepted by the constructor.
  const lod_PkgInstallerC installing(nullptr, symbols);
  EXPECT_FALSE(installing.IsInstallFlagClear());
}

TEST_F(PkgInstallerTest, TheListHoldsEachNameAndProfileOnce) {
  lod_PkgInstallerC installer(&manager_, SymbolSetC());
  // The new record gets the name, the package type "Policy" and, from the last argument, the
  // self-patch flag; no application directory is set.
  LaunchRequestC* editor =
      installer.AddHandledPackage("Editor", QVTStringC::FromText("Policy"), false, true);
  ASSERT_NE(editor, nullptr);
  EXPECT_STREQ(editor->GetPackageType().CStr(), "Policy");
  EXPECT_TRUE(editor->IsSelfPatch());
  EXPECT_EQ(editor->GetApplicationDirectory(), nullptr);
  // Names match regardless of case, so adding "editor" returns the existing record instead of a
  // second one.
  EXPECT_EQ(installer.AddHandledPackage("editor", QVTStringC(), false, false), editor);
  EXPECT_NE(installer.AddHandledPackage("Another", QVTStringC(), false, false), nullptr);
  // Lookup ignores case but needs the whole name: "EDITOR" finds the record, the prefix "Edit"
  // finds nothing.
  EXPECT_EQ(installer.FindHandledPackage("EDITOR"), editor);
  EXPECT_EQ(installer.FindHandledPackage("Edit"), nullptr);

  // Same name in two profiles: two records.
  lod_PkgListC list;
  LaunchRequestC a = LaunchRequestC::FromRecord("Editor", nullptr, QVTStringC::FromText("Public"),
                                                nullptr, LaunchPolicyT(), false, false);
  LaunchRequestC b = LaunchRequestC::FromRecord("editor", nullptr, QVTStringC::FromText("public"),
                                                nullptr, LaunchPolicyT(), false, false);
  LaunchRequestC c = LaunchRequestC::FromRecord("Editor", nullptr, QVTStringC::FromText("Private"),
                                                nullptr, LaunchPolicyT(), false, false);
  EXPECT_EQ(list.Add(&a)->Value(), &a);
  // b matches a in both name and profile once case is ignored, so Add returns the node already
  // holding a, the one added first.
  EXPECT_EQ(list.Add(&b)->Value(), &a);
  // c shares the name but not the profile, so it becomes a separate record.
  EXPECT_EQ(list.Add(&c)->Value(), &c);
  // Sorted: "Private" before "Public".
  EXPECT_EQ(list.Head()->Value(), &c);

  // Clearing the installer's own list empties it, and lookups then find nothing.
  installer.ClearPackageList(installer.GetPackageList());
  EXPECT_EQ(installer.GetPackageList()->Head(), nullptr);
  EXPECT_EQ(installer.FindHandledPackage("Editor"), nullptr);
}

// The records of a package list as "name/profile" in list order.
std::vector<std::string> ListOrder(const lod_PkgListC& list) {
  std::vector<std::string> order;
  for (krk_ListNodeC* node = list.Head(); node != nullptr; node = node->Next()) {
    const auto* request = static_cast<const LaunchRequestC*>(node->Value());
    // A null name prints as "-" so it can be told apart from an empty name, which prints as
    // nothing before the slash.
    order.push_back(std::string(request->GetName() != nullptr ? request->GetName() : "-") + "/" +
                    request->GetInstallProfile().CStr());
  }
  return order;
}

TEST(PkgListTest, RecordsAreSortedByNameThenProfileIgnoringCase) {
  struct RecordT {
    const char* name;  // null: none
    const char* profile;
  };
  // Twelve records go in and ten come out: "Viewer/PUBLIC" duplicates "viewer/Public" and
  // "editor/PUBLIC" duplicates "Editor/Public", and in both pairs the first added stays.
  const RecordT records[] = {
      {"viewer", "Public"}, {"Editor", "Public"}, {"EDITOR", "Callout"}, {"editor", "private"},
      {"Viewer", "PUBLIC"}, {"Edit", "Public"},   {nullptr, "Public"},   {"Editor2", ""},
      {"editor", "PUBLIC"}, {"Z", "Launcher"},    {"", "Callout"},       {"a", "Public"},
  };
  // The list holds only pointers; owned is declared before list, so the list is destroyed first
  // and never points at a freed record.
  std::vector<std::unique_ptr<LaunchRequestC>> owned;
  lod_PkgListC list;
  // An empty list counts as both sorted and unique.
  EXPECT_TRUE(list.IsSorted());
  EXPECT_TRUE(list.IsUnique());
  for (const RecordT& record : records) {
    owned.push_back(std::make_unique<LaunchRequestC>(
        LaunchRequestC::FromRecord(record.name, nullptr, QVTStringC::FromText(record.profile),
                                   nullptr, LaunchPolicyT(), false, false)));
    list.Add(owned.back().get());
  }
  // A missing name sorts as an empty one, and is the same element; equal records keep the one
  // added first.
  const std::vector<std::string> expected = {
      "/Callout",       "-/Public",      "a/Public", "Edit/Public",   "EDITOR/Callout",
      "editor/private", "Editor/Public", "Editor2/", "viewer/Public", "Z/Launcher"};
  EXPECT_EQ(ListOrder(list), expected);
  // The list owns nothing: every record is still the test's.
  EXPECT_TRUE(list.Remove(owned[0].get()));
  EXPECT_STREQ(owned[0]->GetName(), "viewer");
}

TEST_F(PkgInstallerTest, TheCurrentInstallerIsSetByTheRun) {
  // SetCurrentPkgInstaller returns the installer that was current before, so setting null hands
  // this one back and leaves the global as the test found it.
  lod_PkgInstallerC installer(nullptr, SymbolSetC());
  EXPECT_EQ(SetCurrentPkgInstaller(&installer), nullptr);
  EXPECT_EQ(GetCurrentPkgInstaller(), &installer);
  EXPECT_EQ(SetCurrentPkgInstaller(nullptr), &installer);
  EXPECT_EQ(GetCurrentPkgInstaller(), nullptr);
}

// One row of the early-return table: the run flags to set, the request's name and self-patch flag,
// the expected Execute result, and the PkgName preference expected afterwards.
struct ExecuteCaseT {
  const char* what;
  std::uint32_t flags;
  const char* name;  // null: none
  bool self_patch;
  std::int32_t result;
  const char* pkg_name;  // the preference afterwards
};

TEST_F(PkgInstallerTest, ExecuteReturnsEarlyWhereNothingIsToBeRun) {
  // 0xFFFFFFCB differs from 0xFFFFFFCF only in bit 0x4; every row expects PkgName to stay unset,
  // so none of these paths writes the package preferences.
  const ExecuteCaseT cases[] = {
      {"no run flag", 0xFFFFFFCB, "Editor", false, kInstallDone, "<none>"},
      {"no name", 0xFFFFFFCF, nullptr, false, kInstallFailed, "<none>"},
      {"empty name", 0xFFFFFFCF, "", false, kInstallFailed, "<none>"},
      // The name is looked at before the self-update test.
      {"no name of a self-patch", 0xFFFFFFCF, nullptr, true, kInstallFailed, "<none>"},
      {"self-update", 0xFFFFFFCF, kSelfUpdatePackageId, false, kInstallDone, "<none>"},
      {"self-patch", 0xFFFFFFCF, "Editor", true, kInstallDone, "<none>"},
  };
  // One installer and one summary serve every case, so a preference or report left by one case
  // would show in the checks of the next.
  lod_PkgInstallerC installer(&manager_, SymbolSetC());
  PkgSummaryC summary;
  for (const ExecuteCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    GetCurrentContext()->SetRunFlags(c.flags);
    LaunchRequestC request;
    request.SetName(c.name);
    request.SetSelfPatch(c.self_patch);
    EXPECT_EQ(installer.Execute(request, &summary, 0), c.result);
    EXPECT_EQ(Preference("PkgName"), c.pkg_name);
  }
  // None of the early returns, not even the failing ones, informs the user.
  EXPECT_TRUE(manager_.inform.reports.empty());
}

TEST_F(PkgInstallerTest, DownloadOnlyStopsAfterThePackagePreferences) {
  // With DownloadOnly set and no description, Execute records PkgName, sets title and version to
  // empty strings rather than leaving them absent, and returns done without a report.
  env_.Set("DownloadOnly", "True");
  lod_PkgInstallerC installer(&manager_, SymbolSetC());
  LaunchRequestC request;
  request.SetName("Editor");
  PkgSummaryC summary;
  EXPECT_EQ(installer.Execute(request, &summary, 0), kInstallDone);
  EXPECT_EQ(Preference("PkgName"), "Editor");
  EXPECT_EQ(Preference("PkgTitle"), "");
  EXPECT_EQ(Preference("PkgVersion"), "");
  EXPECT_TRUE(manager_.inform.reports.empty());
}

// Executes Editor, whose application directory holds pkg.osd with the contents.
std::int32_t ExecuteWithDescription(install_testing::RecordingManagerC* manager,
                                    const std::string& contents) {
  // pkg.osd is written into the request's application directory before the installer is built; the
  // tests below pass an empty or an unusable description.
  EXPECT_TRUE(log_testing::WriteFile("C:\\cache\\pkg00001\\pkg.osd", contents));
  lod_PkgInstallerC installer(manager, SymbolSetC());
  LaunchRequestC request;
  request.SetName("Editor");
  request.SetApplicationDirectory("C:\\cache\\pkg00001");
  PkgSummaryC summary;
  return installer.Execute(request, &summary, 0);
}

TEST_F(PkgInstallerTest, APackageWithoutItsCatalogIsReportedAndFails) {
  // An empty description yields kCatalogNotInCache, one report naming the package, and a failure
  // result.
  EXPECT_EQ(ExecuteWithDescription(&manager_, ""), kInstallFailed);
  const std::vector<install_testing::RecordingInformC::ReportT> reports = {
      {kCatalogNotInCache, "The catalog file for \"Editor\" does not exist in the cache"}};
  EXPECT_EQ(manager_.inform.reports, reports);
  // The log is written in the system code page (1252).
  const std::vector<std::string> log = {
      "Software package \x93"
      "Editor\x94 is not on the computer",
      ""};
  // ReadLogTexts yields the logged message followed by an empty text.
  EXPECT_EQ(log_testing::ReadLogTexts(), log);
}

TEST_F(PkgInstallerTest, ACatalogThatCannotBeReadIsReportedAndFails) {
  // A SOFTPKG element with no attributes yields kCannotOpenCatalog, and the report quotes an empty
  // catalog name.
  EXPECT_EQ(ExecuteWithDescription(&manager_, "<SOFTPKG/>"), kInstallFailed);
  const std::vector<install_testing::RecordingInformC::ReportT> reports = {
      {kCannotOpenCatalog, "Cannot open the catalog\n\"\""}};
  EXPECT_EQ(manager_.inform.reports, reports);
}

// Editor installed: its description and contents in C:\pkgs\pkg00001, its application in the
// public application cache C:\apps\Common, launched through the tests' launcher module.
class ExecuteLaunchTest : public test_launchers::LauncherModuleTest {
 protected:
  // Package directory for every request in this fixture; Describe and WriteContents write into it.
  static constexpr char kDirectory[] = "C:\\pkgs\\pkg00001";

  // Prepares a package whose description points at pkg.krc and an application cache that already
  // lists Editor, so each test only adds or replaces files.
  void SetUp() override {
    LauncherModuleTest::SetUp();
    // When the base setup fails fatally nothing else is prepared.
    if (HasFatalFailure()) return;
    foundation_testing::ClearThreadErrors();
    GetCurrentContext()->SetRunFlags(0xFFFFFFCF);
    // Points the public application cache at the directory where contents.krc naming Editor is
    // written next.
    env_.Set("PublicAppCache", "C:\\apps\\Common");
    ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\Common\\Editor\\contents.krc",
                                       "Application: Editor\r\nTitle: The editor\r\n"));
    Describe("<IMPLEMENTATION><CODEBASE HREF='pkg.krc'/></IMPLEMENTATION>");
  }
  // Clears the interaction manager and releases the log manager after the base teardown, so the
  // next test starts without them.
  void TearDown() override {
    LauncherModuleTest::TearDown();
    GetCurrentContext()->SetInteractionManager(nullptr);
    ReleaseLogManager(true);
  }

  // Rewrites pkg.osd with a fixed name, version 2,1,0,0, title and Color symbol, and puts inner
  // inside SOFTPKG; calling it again replaces the implementation written by SetUp.
  void Describe(const std::string& inner) {
    ASSERT_TRUE(
        log_testing::WriteFile((std::string(kDirectory) + "\\pkg.osd").c_str(),
                               "<SOFTPKG NAME='Editor' VERSION='2,1,0,0'><TITLE>The editor</TITLE>"
                               "<SYMBOL NAME='Color' VALUE='blue'/>" +
                                   inner + "</SOFTPKG>"));
  }
  static void WriteContents(const char* file_name, const std::string& bytes) {
    ASSERT_TRUE(
        log_testing::WriteFile((std::string(kDirectory) + "\\" + file_name).c_str(), bytes));
  }

  // Each call builds a fresh installer, so only files, preferences, launcher state and summary_
  // carry over between calls.
  std::int32_t Execute(bool self_update = false, bool self_patch = false) {
    lod_PkgInstallerC installer(&manager_, SymbolSetC());
    LaunchRequestC request =
        LaunchRequestC::FromRecord("Editor", kDirectory, QVTStringC::FromText("Public"), nullptr,
                                   LaunchPolicyT(), self_update, self_patch);
    return installer.Execute(request, &summary_, 0);
  }

  // The launchers' operations as "type:operation".
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    // Each recorded launcher call becomes "type:operation", e.g. "krc:Launch", so whole call
    // sequences compare as vectors.
    for (const test_launchers::LauncherCallT& call : launchers_->calls) {
      calls.push_back(call.type + ":" + call.operation);
    }
    return calls;
  }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
  PkgSummaryC summary_;
};

TEST_F(ExecuteLaunchTest, TheApplicationIsLaunchedThroughItsContentsFile) {
  WriteContents("pkg.krc", "Application: Editor\r\n\r\n");
  const struct {
    const char* what;
    plat::HRESULT status;
    std::int32_t result;
  } cases[] = {
      {"the launch succeeds", plat::S_OK, kInstallDone},
      {"the launch fails", plat::E_FAIL, kInstallFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    launchers_->calls.clear();
    launchers_->status = c.status;
    // summary_'s type is set to "Private" before each run so the check below shows Execute
    // overwrote it with "Public".
    summary_.SetType("Private");
    EXPECT_EQ(Execute(), c.result);
    // The launch goes to contents.krc in the application cache, not to pkg.krc in the package
    // directory, whether or not the launcher then fails.
    ASSERT_EQ(Calls(), std::vector<std::string>{"krc:Launch"});
    EXPECT_EQ(launchers_->calls[0].attributes.at("stageName"),
              "C:\\apps\\Common\\Editor\\contents.krc");
    // The profile of the cache the application was found in.
    EXPECT_STREQ(summary_.GetType().get(), "Public");
  }
  // After the run the description's name, title, version and the Color symbol are all preferences.
  EXPECT_EQ(Preference("PkgName"), "Editor");
  EXPECT_EQ(Preference("PkgTitle"), "The editor");
  EXPECT_EQ(Preference("PkgVersion"), "2,1,0,0");
  EXPECT_EQ(Preference("Color"), "blue");
  EXPECT_TRUE(manager_.inform.reports.empty());
  bool logged = false;
  for (const std::string& line : log_testing::ReadLogTexts()) {
    // The logged line carries the version in parentheses and the last part of the cache path,
    // C:\apps\Common, in brackets as "[Common]".
    logged = logged || line ==
                           "Execute Package \x93"
                           "Editor(2,1,0,0)[Common]\x94";
  }
  EXPECT_TRUE(logged);
}

// No case launches anything; with no runnable application, HasCodeBases "True" gives failure and
// "False" gives done, except that a cabinet gives done with "True" as well.
TEST_F(ExecuteLaunchTest, WithoutARunnableApplicationHasCodeBasesDecides) {
  const struct {
    const char* what;
    const char* krc;  // pkg.krc, null: none
    const char* cab;  // pkg.cab, null: none
    const char* has_code_bases;
    std::int32_t result;
  } cases[] = {
      {"the cache does not list the application", "Application: Other\r\n\r\n", nullptr, "True",
       kInstallFailed},
      {"the same without code bases", "Application: Other\r\n\r\n", nullptr, "False", kInstallDone},
      {"pkg.krc without an Application header", "Title: x\r\n\r\n", nullptr, "True",
       kInstallFailed},
      {"only the description, no code bases", nullptr, nullptr, "False", kInstallDone},
      {"a cabinet is not launched", nullptr, "MSCF", "True", kInstallDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are reset to empty before each case so one case's contents don't carry into the
    // next.
    for (const char* name : {"pkg.krc", "pkg.cab"}) {
      ASSERT_TRUE(log_testing::WriteFile((std::string(kDirectory) + "\\" + name).c_str(), ""));
    }
    if (c.krc != nullptr) WriteContents("pkg.krc", c.krc);
    if (c.cab != nullptr) WriteContents("pkg.cab", c.cab);
    env_.Set("HasCodeBases", c.has_code_bases);
    launchers_->calls.clear();
    EXPECT_EQ(Execute(), c.result);
    EXPECT_TRUE(Calls().empty());
  }
  EXPECT_TRUE(manager_.inform.reports.empty());
}

// A self-update or self-patch request returns done without launching or setting PkgName; the same
// request without either flag launches.
TEST_F(ExecuteLaunchTest, TheAgentsOwnUpdatesAreNotRun) {
  WriteContents("pkg.krc", "Application: Editor\r\n\r\n");
  const struct {
    const char* what;
    bool self_update;
    bool self_patch;
  } cases[] = {
      {"a self-update package", true, false},
      {"a self-patch package", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Execute(c.self_update, c.self_patch), kInstallDone);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Preference("PkgName"), "<none>");
  }
  // The same package, neither of them, is launched.
  EXPECT_EQ(Execute(), kInstallDone);
  EXPECT_EQ(Calls(), std::vector<std::string>{"krc:Launch"});
  EXPECT_TRUE(manager_.inform.reports.empty());
}

TEST_F(ExecuteLaunchTest, WithCodeBasesPresentContentsAreNotInstalledAgain) {
  // Any contents file counts as present; only pkg.krc is launched, and only pkg.cab stands for
  // an application that needs no launch.
  const struct {
    const char* what;
    const char* file_name;
    const char* bytes;
    std::int32_t result;
    std::vector<std::string> calls;
  } cases[] = {
      {"pkg.krc", "pkg.krc", "Application: Editor\r\n\r\n", kInstallDone, {"krc:Launch"}},
      {"pkg.cab", "pkg.cab", "MSCF", kInstallDone, {}},
      {"pkg.zip", "pkg.zip", "PK", kInstallFailed, {}},
      {"pkg.exe", "pkg.exe", "MZ", kInstallFailed, {}},
  };
  env_.Set("HasCodeBases", "True");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All four files are reset to empty, so only the file written for this case holds contents;
    // pkg.zip and pkg.exe give failure.
    for (const char* name : {"pkg.krc", "pkg.cab", "pkg.zip", "pkg.exe"}) {
      ASSERT_TRUE(log_testing::WriteFile((std::string(kDirectory) + "\\" + name).c_str(), ""));
    }
    WriteContents(c.file_name, c.bytes);
    launchers_->calls.clear();
    EXPECT_EQ(Execute(), c.result);
    EXPECT_EQ(Calls(), c.calls);
  }
  EXPECT_TRUE(manager_.inform.reports.empty());
}

// An implementation whose OS matches nothing yields kInstallNotApplicable, no launch and exactly
// one kNoApplicableVersion report.
TEST_F(ExecuteLaunchTest, NoImplementationForThisMachineIsReported) {
  WriteContents("pkg.krc", "Application: Editor\r\n\r\n");
  Describe("<IMPLEMENTATION><OS VALUE='NoSuchSystem'/></IMPLEMENTATION>");
  EXPECT_EQ(Execute(), kInstallNotApplicable);
  EXPECT_TRUE(Calls().empty());
  ASSERT_EQ(manager_.inform.reports.size(), 1u);
  EXPECT_EQ(manager_.inform.reports[0].status, kNoApplicableVersion);
}

// With a description, DownloadOnly still sets title and version from it, but the Color symbol is
// not written and nothing is launched.
TEST_F(ExecuteLaunchTest, DownloadOnlyStopsWithTheDescriptionsTitleAndVersion) {
  WriteContents("pkg.krc", "Application: Editor\r\n\r\n");
  env_.Set("DownloadOnly", "True");
  EXPECT_EQ(Execute(), kInstallDone);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Preference("PkgTitle"), "The editor");
  EXPECT_EQ(Preference("PkgVersion"), "2,1,0,0");
  EXPECT_EQ(Preference("Color"), "<none>");
}

// Tool installed into the package cache by the installer, without its contents file, and its
// application in the public application cache: with code bases, running it installs the
// contents first.
class ExecuteInstallsContentsTest : public install_testing::InstallPackageTest {
 protected:
  // Installs Tool afresh; false when the install did not complete.
  bool InstallTool() {
    // Reinstalls Tool through the base fixture, keeps its package directory for ExecuteTool, and
    // clears launcher calls so only those of the run are compared.
    Reset({});
    GetCurrentContext()->SetRunFlags(0xFFFFFFCF);
    if (Install(Tool()) != kInstallDone) return false;
    directory_ = request_.GetApplicationDirectory();
    launchers_->calls.clear();
    // Tool is listed in the public application cache only after the install, so the run finds the
    // application while pkg.krc is still missing.
    return log_testing::WriteFile("C:\\apps\\public\\Tool\\contents.krc",
                                  "Application: Tool\r\n\r\n");
  }
  // Runs Tool as the driver does.
  std::int32_t ExecuteTool() {
    // Uses the base fixture's installer and summary rather than a fresh installer.
    LaunchRequestC request =
        LaunchRequestC::FromRecord("Tool", directory_.c_str(), QVTStringC::FromText("Public"),
                                   nullptr, LaunchPolicyT(), false, false);
    return installer_->Execute(request, summary_.get(), 0);
  }

  std::string directory_;
};

TEST_F(ExecuteInstallsContentsTest,
       WithCodeBasesMissingContentsAreInstalledFirstAndAFailureIsReturned) {
  const struct {
    const char* what;
    install_testing::PreferencesT preferences;
    plat::HRESULT status;  // of the contents archive
    std::uint32_t flags;
    bool leaves_contents;  // the contents install leaves pkg.krc
    std::int32_t result;
    std::vector<std::string> calls;
  } cases[] = {
      {"installed, then launched",
       {},
       plat::S_OK,
       kPkgSucceeded,
       true,
       kInstallDone,
       {"krc:Install", "krc:Launch"}},
      {"the contents install fails",
       {},
       plat::E_FAIL,
       kPkgFailed,
       false,
       kInstallFailed,
       {"krc:Install"}},
      {"without code bases nothing is installed",
       {{"HasCodeBases", "False"}},
       plat::S_OK,
       kPkgSucceeded,
       false,
       kInstallDone,
       {}},
      {"the contents install is postponed",
       {{"PostponePackage", "True"}},
       plat::S_OK,
       kPkgSucceeded,
       false,
       kInstallPostponed,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Tool is reinstalled for each case, so pkg.krc is absent at the start of every case.
    ASSERT_TRUE(InstallTool());
    ASSERT_FALSE(log_testing::FileExists((directory_ + "\\pkg.krc").c_str()));
    // As the description's code bases leave them for the run.
    env_->Set("HasCodeBases", "True");
    // PkgBaseName names the contents file the run looks for in the package directory.
    env_->Set("PkgBaseName", "pkg.krc");
    env_->Set("InstallProfile", "Public");
    for (const auto& [name, value] : c.preferences) env_->Set(name, value);
    // status and flags are what the launcher reports for the contents install.
    launchers_->status = c.status;
    launchers_->flags = c.flags;
    const std::string contents = directory_ + "\\pkg.krc";
    // Copied so the hook captures a plain bool by value instead of referring to the loop's row.
    const bool leaves_contents = c.leaves_contents;
    // The archive is fetched into its stage file, which the installer keeps as pkg.krc.
    launchers_->hook = [leaves_contents](const test_launchers::LauncherCallT& call) {
      // Only the first row writes the stage file, standing in for a fetched archive.
      if (leaves_contents && call.operation == "Install") {
        EXPECT_TRUE(log_testing::WriteFile(call.attributes.at("stageName").c_str(),
                                           "Application: Tool\r\n\r\n"));
      }
    };
    EXPECT_EQ(ExecuteTool(), c.result);
    EXPECT_EQ(Calls(), c.calls);
    // pkg.krc exists afterwards only where the hook wrote it, so a failed, skipped or postponed
    // install leaves none.
    EXPECT_EQ(log_testing::FileExists(contents.c_str()), c.leaves_contents);
    // The hook is cleared so it does not fire during the next case's InstallTool.
    launchers_->hook = nullptr;
  }
}

}  // namespace
