/*
 * Tests the dependency walk of lod_PkgInstallerC by recording archive installs through a launcher
 * hook. The hook set in Reset sees every launcher call. Calls of type "nop" are description
 * fetches, staged from fetched_ by href. All other calls are contents archives: Installed() lists
 * them, and they fail when their href is in failing_. Each case starts from Reset, then runs
 * ProcessDependencies, InstallDependencies or InstallPackage. It checks the result, the contents
 * installed, the log texts, the preferences left in the current context, and that the temporary
 * directory is empty again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/install/installer/app_database.h"
#include "agent/install/installer/install_package.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/test_launcher_loader.h"
#include "agent/install/installer/testing/install_package_fixture.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/installer/testing/object_model.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "agent/install/rules/testing/rules_test_util.h"
#include "agent/objectmodel/objects/callout_manager_api.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/class_factory.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/kit/file_helpers.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace install_dependencies_test {
namespace {

using install_testing::Callouts;
using install_testing::RawPreference;
using test_launchers::LauncherCallT;
using PreferencesT = std::vector<std::pair<const char*, const char*>>;

// The TempDirectory preference. Staged and callout file names are checked to start with it.
constexpr char kTempDirectory[] = "C:\\temp";

using ObjectModelC = install_testing::ObjectModelC<>;

// inner goes before IMPLEMENTATION, so DEPENDENCY and SYMBOL text passed in becomes children of
// the SOFTPKG itself. That SOFTPKG is the element Element hands to ProcessDependencies.
std::string Softpkg(const std::string& name, const std::string& href,
                    const std::string& inner = "") {
  return "<SOFTPKG NAME='" + name + "' VERSION='1'>" + inner + "<IMPLEMENTATION><CODEBASE HREF='" +
         href + "'/></IMPLEMENTATION></SOFTPKG>";
}

class InstallDependenciesTest : public test_launchers::LauncherModuleTest {
 protected:
  void SetUp() override {
    LauncherModuleTest::SetUp();
    // Reset is skipped when the base setup already failed fatally.
    if (HasFatalFailure()) return;
    Reset({});
  }
  void TearDown() override {
    // The installer and object model are released before the app store set and log manager are
    // torn down, in the same order as in Reset.
    installer_.reset();
    object_model_.reset();
    GetCurrentContext()->SetInteractionManager(nullptr);
    DestroyAppStoreSet();
    ReleaseLogManager(true);
    // What the dependent installs recorded and did not show stays with this test.
    foundation_testing::ClearThreadErrors();
    LauncherModuleTest::TearDown();
  }

  // A fresh machine where the user may write the public caches only, with the preferences
  // given. The description launcher's fetches take their description from fetched_ (by href);
  // a contents archive whose href is in failing_ fails.
  void Reset(const PreferencesT& preferences) {
    // Tears down the previous case's state, in the same order as TearDown, before anything is
    // built again.
    installer_.reset();
    object_model_.reset();
    DestroyAppStoreSet();
    ReleaseLogManager(true);
    GetCurrentContext()->SetInteractionManager(nullptr);
    documents_.clear();
    manager_ = std::make_unique<install_testing::RecordingManagerC>();
    env_.reset();
    env_ = std::make_unique<log_testing::LogTestEnvironment>();
    foundation_testing::ClearThreadErrors();
    GetCurrentContext()->SetInteractionManager(manager_.get());
    install_testing::SetMachinePreferences(env_.get(),
                                           {{"PublicPkgCache", "C:\\pkgs\\Application\\Common"},
                                            {"TempDirectory", kTempDirectory},
                                            {"Install", "1"}});
    // A case's preferences are set after the machine preferences, e.g. PkgType or AllowedPkgTypes.
    for (const auto& [name, value] : preferences) env_->Set(name, value);
    CreateDirectoryTree(kTempDirectory);
    object_model_ = std::make_unique<ObjectModelC>();
    installer_ = std::make_unique<lod_PkgInstallerC>(manager_.get(), SymbolSetC());
    summary_ = std::make_unique<PkgSummaryC>();
    // The outer request names "Tool" in C:\apps\tool with profile Public. The transforms test
    // writes base.osd into that directory.
    request_ = LaunchRequestC::FromRecord("Tool", "C:\\apps\\tool", QVTStringC::FromText("Public"),
                                          nullptr, LaunchPolicyT{}, false, false);
    fetched_.clear();
    failing_.clear();
    stage_names_.clear();
    launchers_->calls.clear();
    launchers_->flags = kPkgSucceeded;
    // The outcome is set from failing_ on every call, fetches included, and only then do "nop"
    // calls stage. A fetch whose href is not in fetched_ stages no file, which the "nothing
    // delivered" case relies on.
    launchers_->hook = [this](const LauncherCallT& call) {
      const auto href = call.attributes.find("href");
      const std::string reference = href != call.attributes.end() ? href->second : "";
      launchers_->flags = std::find(failing_.begin(), failing_.end(), reference) != failing_.end()
                              ? kPkgFailed
                              : kPkgSucceeded;
      if (call.type != "nop") return;
      const std::string stage = call.attributes.at("stageName");
      stage_names_.push_back(stage);
      const auto text = fetched_.find(reference);
      if (text != fetched_.end()) log_testing::WriteFile(stage.c_str(), text->second);
    };
  }

  osd_DocumentI* Element(const std::string& inner) {
    // Each loaded document is kept in documents_, so the returned pointer stays valid until the
    // next Reset.
    documents_.push_back(descriptions_.Load(Softpkg("Tool", "pkg.krc", inner)));
    return documents_.back().get();
  }
  std::int32_t Process(osd_DocumentI* element) {
    return installer_->ProcessDependencies(summary_.get(), element, &request_);
  }

  // The contents archives installed, by href.
  std::vector<std::string> Installed() const {
    std::vector<std::string> hrefs;
    for (const LauncherCallT& call : launchers_->calls) {
      if (call.type != "nop") hrefs.push_back(call.attributes.at("href"));
    }
    return hrefs;
  }
  // The test environment keeps kTempDirectory under its root as drive_c/temp, so this lists what
  // the installs left there.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(env_->RootPath() + "/drive_c/temp")) {
      files.push_back(entry.path().filename().string());
    }
    return files;
  }
  // A match is the text appearing anywhere in any log line.
  static bool LogHas(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

  std::unique_ptr<log_testing::LogTestEnvironment> env_;
  std::unique_ptr<ObjectModelC> object_model_;
  rules_testing::DescriptionsC descriptions_;
  std::vector<rules_testing::DocumentT> documents_;
  std::unique_ptr<install_testing::RecordingManagerC> manager_;
  std::unique_ptr<lod_PkgInstallerC> installer_;
  std::unique_ptr<PkgSummaryC> summary_;
  LaunchRequestC request_;
  std::map<std::string, std::string> fetched_;  // href -> the description the fetch delivers
  std::vector<std::string> failing_;            // hrefs of contents archives that fail
  std::vector<std::string> stage_names_;        // where the description fetches staged
};

TEST_F(InstallDependenciesTest, AnElementWithoutDependenciesChangesNothing) {
  // With no DEPENDENCY child, the walk returns kInstallNothingDone. InstallDependencies passes the
  // previous kInstallDone through and reports no failure, and nothing is launched.
  osd_DocumentI* element = Element("");
  EXPECT_EQ(Process(element), kInstallNothingDone);
  bool failed = true;
  EXPECT_EQ(
      installer_->InstallDependencies(summary_.get(), element, kInstallDone, &failed, &request_),
      kInstallDone);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(launchers_->calls.empty());
}

TEST_F(InstallDependenciesTest, OnlyApplicationsStopAtTheFirstFailedDependency) {
  // The first dependency's contents fail; the second's would succeed.
  const std::string dependencies = "<DEPENDENCY>" + Softpkg("First", "bad.krc") +
                                   "</DEPENDENCY><DEPENDENCY>" + Softpkg("Second", "good.krc") +
                                   "</DEPENDENCY>";
  // Application, "package" in lower case and an empty type all stop after bad.krc with
  // kInstallFailed. Policy and Schedule go on to good.krc and keep kInstallNothingDone, because
  // their results are not counted.
  const struct {
    const char* type;
    std::int32_t result;
    std::vector<std::string> installed;
  } cases[] = {
      {"Application", kInstallFailed, {"bad.krc"}},
      {"package", kInstallFailed, {"bad.krc"}},
      {"", kInstallFailed, {"bad.krc"}},
      {"Policy", kInstallNothingDone, {"bad.krc", "good.krc"}},
      {"Schedule", kInstallNothingDone, {"bad.krc", "good.krc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Sets the outer package's PkgType, which ProcessDependencies reads after each Pop.
    Reset({{"PkgType", c.type}});
    failing_ = {"bad.krc"};
    osd_DocumentI* element = Element(dependencies);
    EXPECT_EQ(Process(element), c.result);
    EXPECT_EQ(Installed(), c.installed);
    // The outcome of each dependent install went to the log.
    const std::vector<std::string> log = log_testing::ReadLogTexts();
    EXPECT_TRUE(LogHas(log, "Install failed for dependent package \"First\""))
        << ::testing::PrintToString(log);
    // Second's success is logged only when the walk reached it.
    EXPECT_EQ(LogHas(log, "Install succeeded for dependent package \"Second\""),
              c.installed.size() == 2);
    // The dependent installs' preferences ended with them.
    EXPECT_EQ(RawPreference("IsDependent"), "<missing>");
    // The outer PkgType is back after the walk, not the "Application" each dependent install was
    // given.
    EXPECT_EQ(RawPreference("PkgType"), c.type);
  }

  // The failure of an application's walk is logged and reported with the package's title.
  Reset({});
  failing_ = {"bad.krc"};
  // This title is what InstallDependencies puts in its log line and its report.
  summary_->SetTitle("The tool");
  bool failed = false;
  EXPECT_EQ(installer_->InstallDependencies(summary_.get(), Element(dependencies), kInstallDone,
                                            &failed, &request_),
            kInstallFailed);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(LogHas(log_testing::ReadLogTexts(),
                     "Cannot install package \"The tool\" because a prerequisite package failed"));
  // The failed contents' own errors come first in what is shown.
  ASSERT_FALSE(manager_->inform.reports.empty());
  const std::string shown = manager_->inform.reports.back().text;
  const std::string reported = "Cannot install prerequisite package for \"The tool\"";
  // Compares only the end of the last report with the prerequisite text, so other errors may come
  // before it.
  EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), reported.size())), reported)
      << shown;
}

TEST_F(InstallDependenciesTest, AllowedTypesAndPlatformFiltersDecideWhatIsInstalled) {
  // A DEPENDENCY without TYPE is checked as an application. With only Policy and Schedule allowed,
  // it is passed over yet counts as done. An OS or LANGUAGE child that does not match skips the
  // dependency and leaves kInstallNothingDone.
  const struct {
    const char* what;
    PreferencesT preferences;
    std::string dependency;  // the DEPENDENCY's attributes and leading children
    std::int32_t result;
    bool installed;
    const char* logged;  // "" for no filter line
  } cases[] = {
      {"no TYPE, applications allowed",
       {{"AllowedPkgTypes", "Application"}},
       "",
       kInstallDone,
       true,
       ""},
      {"no TYPE counts as an application",
       {{"AllowedPkgTypes", "Policy; Schedule"}},
       "",
       kInstallDone,
       false,
       ""},
      {"a policy, policies allowed",
       {{"AllowedPkgTypes", "policy"}},
       " TYPE='Policy'",
       kInstallDone,
       true,
       ""},
      {"none allowed", {{"AllowedPkgTypes", ""}}, " TYPE='Application'", kInstallDone, false, ""},
      {"another operating system",
       {},
       " PKGNAME='Dep'><OS VALUE='Solaris'/",
       kInstallNothingDone,
       false,
       "Dependent package \"Dep\" is not applicable"},
      {"another language, no name",
       {},
       "><LANGUAGE VALUE='xx'/",
       kInstallNothingDone,
       false,
       "Dependent package \"Unknown\" is not applicable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset(c.preferences);
    osd_DocumentI* element =
        Element("<DEPENDENCY" + c.dependency + ">" + Softpkg("Dep", "dep.krc") + "</DEPENDENCY>");
    EXPECT_EQ(Process(element), c.result);
    EXPECT_EQ(Installed(),
              c.installed ? std::vector<std::string>{"dep.krc"} : std::vector<std::string>{});
    const std::vector<std::string> log = log_testing::ReadLogTexts();
    // The filter line appears only with a platform child, and a skipped dependency has no
    // "Finished" line.
    if (c.logged[0] != '\0') {
      EXPECT_TRUE(LogHas(log, c.logged)) << ::testing::PrintToString(log);
      EXPECT_TRUE(LogHas(log, "has filtering information specified"));
      EXPECT_FALSE(LogHas(log, "Finished processing dependent package"));
    } else {
      EXPECT_FALSE(LogHas(log, "has filtering information specified"));
      EXPECT_TRUE(LogHas(log, "Finished processing dependent package"));
    }
  }
}

TEST_F(InstallDependenciesTest, OnlyTheFirstCodeBaseOrNestedPackageIsInstalled) {
  // Nested first installs nested.krc. A code base first installs the fetched description's
  // fetched.krc. A SYMBOL alone fails.
  const struct {
    const char* what;
    std::string children;
    std::int32_t result;
    std::vector<std::string> installed;
  } cases[] = {
      {"nested first",
       Softpkg("Nested", "nested.krc") + "<CODEBASE HREF='deps/dep.osd'/>",
       kInstallDone,
       {"nested.krc"}},
      {"code base first",
       "<CODEBASE HREF='deps/dep.osd'/>" + Softpkg("Nested", "nested.krc"),
       kInstallDone,
       {"fetched.krc"}},
      {"neither", "<SYMBOL NAME='A' VALUE='1'/>", kInstallFailed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset({});
    // Reset clears fetched_, so the fetched description is set again for each case.
    fetched_["deps/dep.osd"] = Softpkg("Fetched", "fetched.krc");
    EXPECT_EQ(Process(Element("<DEPENDENCY>" + c.children + "</DEPENDENCY>")), c.result);
    EXPECT_EQ(Installed(), c.installed);
  }
}

TEST_F(InstallDependenciesTest, ACodeBaseDependencyIsFetchedIntoATemporaryFileAndRecorded) {
  // The href's mixed case is kept for the fetch and for the recorded location.
  fetched_["deps/Dep.OSD"] = Softpkg("Dep", "dep.krc");
  EXPECT_EQ(Process(Element("<DEPENDENCY><CODEBASE HREF='deps/Dep.OSD'/></DEPENDENCY>")),
            kInstallDone);
  EXPECT_EQ(Installed(), std::vector<std::string>{"dep.krc"});
  // The description launcher staged the description as "DEP..." in the temporary directory.
  ASSERT_EQ(stage_names_.size(), 1u);
  // Only the start of the staged name is checked: the temporary directory followed by "DEP".
  EXPECT_EQ(stage_names_[0].rfind(std::string(kTempDirectory) + "\\DEP", 0), 0u) << stage_names_[0];
  EXPECT_EQ(launchers_->calls[0].attributes.at("archiveType"), "nop");
  // The staged description was removed once the install ended.
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
  // The caller's summary has the dependent install's profile; the database records where the
  // description came from.
  EXPECT_EQ(std::string(summary_->GetType().get()), "Public");
  // Reads back the record that InstallCodeBaseDependency wrote for the fetched package under the
  // Public profile.
  const AppDbEntryC entry("Dep", "Application", nullptr, "Public");
  ASSERT_NE(entry.GetLocation(), nullptr);
  EXPECT_EQ(std::string(entry.GetLocation()), "http://srv/pkgs/deps/Dep.OSD");
}

TEST_F(InstallDependenciesTest, FailedFetchesAndUnreadableDescriptionsLeaveNoTemporaryFile) {
  const struct {
    const char* what;
    const char* description;  // null: the fetch delivers nothing
    std::uint32_t fetch_flags;
    std::int32_t result;
  } cases[] = {
      {"fetch failed", "<SOFTPKG NAME='Dep'/>", kPkgFailed, kInstallFailed},
      {"fetch cancelled", "<SOFTPKG NAME='Dep'/>", kPkgCancelled, kInstallCancelled},
      {"nothing delivered", nullptr, kPkgSucceeded, kInstallFailed},
      {"not a description", "<SOFTPKG", kPkgSucceeded, kInstallFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset({});
    if (c.description != nullptr) fetched_["dep.osd"] = c.description;
    const std::uint32_t fetch_flags = c.fetch_flags;
    // Wraps the fixture hook so that every call, fetch or contents, ends with fetch_flags.
    // kPkgCancelled on the fetch thus yields kInstallCancelled.
    auto fetch = launchers_->hook;
    launchers_->hook = [this, fetch, fetch_flags](const LauncherCallT& call) {
      fetch(call);
      launchers_->flags = fetch_flags;
    };
    EXPECT_EQ(Process(Element("<DEPENDENCY><CODEBASE HREF='dep.osd'/></DEPENDENCY>")), c.result);
    EXPECT_TRUE(Installed().empty());
    // Each case made exactly one fetch, even when nothing was staged.
    EXPECT_EQ(stage_names_.size(), 1u);
    EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
  }
}

TEST_F(InstallDependenciesTest, ATransformsDependencyIsStagedAsTheBasePackage) {
  // The base description in the package's application directory.
  ASSERT_TRUE(log_testing::WriteFile(
      "C:\\apps\\tool\\base.osd",
      Softpkg("Base", "base.krc",
              "<SYMBOL NAME='Shared' VALUE='from base'/><SYMBOL NAME='BaseOnly' VALUE='b'/>")));
  // The fetched base description carries no symbols; only the copy on disk does. The symbol checks
  // below therefore show that the disk copy was applied.
  fetched_["bases/base.osd"] = Softpkg("Base", "base.krc");
  // Kept so it can be compared and restored, since the run flags belong to the shared current
  // context.
  const std::uint32_t flags_before = GetCurrentContext()->GetRunFlags();
  osd_DocumentI* element = Element(
      "<SYMBOL NAME='Shared' VALUE='from package'/>"
      "<DEPENDENCY ACTION='transforms'><CODEBASE HREF='bases/base.osd'/></DEPENDENCY>");
  EXPECT_EQ(Process(element), kInstallDone);

  // The base package's contents were staged as the base package's ("basetmp").
  ASSERT_EQ(Installed(), std::vector<std::string>{"base.krc"});
  // The last launcher call is the base package's contents archive.
  const LauncherCallT& contents = launchers_->calls.back();
  EXPECT_NE(contents.attributes.at("stageName").find("\\basetmp."), std::string::npos)
      << contents.attributes.at("stageName");
  // Only the transforms flag and the base package's location reach the package's context.
  EXPECT_EQ(GetCurrentContext()->GetRunFlags(), flags_before | KRContextC::kRunFlagTransformMet);
  EXPECT_EQ(RawPreference("MsiCustomRelativeURLToBasePkg"), "bases/base.osd");
  // The package's own symbols win over the base package's.
  EXPECT_EQ(RawPreference("Shared"), "from package");
  EXPECT_EQ(RawPreference("BaseOnly"), "b");
  // Restores the shared context's flags, so the transform flag does not reach later tests.
  GetCurrentContext()->SetRunFlags(flags_before);
}

TEST_F(InstallDependenciesTest, APlainDependencyIsNotABasePackageRunAndClearsThePolicyNames) {
  // Outer values that the dependent install must not see, or must see changed.
  Reset({{"PolicyName", "Outer"}, {"InstallAllowed", "True"}, {"VerifyTrustOrSign", "True"}});
  std::map<std::string, std::string> seen;
  auto fetch = launchers_->hook;
  // Captures the preferences while the contents install runs, inside the dependent's pushed
  // context.
  launchers_->hook = [&seen, fetch](const LauncherCallT& call) {
    fetch(call);
    if (call.type == "nop") return;
    for (const char* name :
         {"IsDependent", "PolicyName", "InstallAllowed", "UseTrustDatabase", "PkgChanged"}) {
      seen[name] = RawPreference(name);
    }
  };
  const std::uint32_t flags_before = GetCurrentContext()->GetRunFlags();
  EXPECT_EQ(Process(Element("<DEPENDENCY>" + Softpkg("Dep", "dep.krc") + "</DEPENDENCY>")),
            kInstallDone);
  EXPECT_EQ(seen["IsDependent"], "True");
  EXPECT_EQ(seen["PkgChanged"], "True");
  EXPECT_EQ(seen["UseTrustDatabase"], "True");
  EXPECT_EQ(seen["PolicyName"], "");
  // A plain dependency's contents are not staged as the base package.
  EXPECT_EQ(launchers_->calls.back().attributes.at("stageName").find("basetmp"), std::string::npos);
  // After the walk, the run flags and the outer preferences are as they were.
  EXPECT_EQ(GetCurrentContext()->GetRunFlags(), flags_before);
  EXPECT_EQ(RawPreference("PolicyName"), "Outer");
  EXPECT_EQ(RawPreference("InstallAllowed"), "True");
}

TEST_F(InstallDependenciesTest, ANameWithParentStepsWritesNothingOutsideTheTemporaryDirectory) {
  const std::string name = "..\\..\\escape";
  // The dependent description has a callout package, so that its callout check reads the file.
  fetched_["dep.osd"] =
      "<SOFTPKG NAME='" + name +
      "' VERSION='1'><IMPLEMENTATION><CODEBASE HREF='dep.krc'/>"
      "<Veldrane:Callout><CODEBASE HREF='c.osd'/></Veldrane:Callout></IMPLEMENTATION></SOFTPKG>";
  // The callout package's refusal stops the install before any contents archive is launched.
  Callouts().answer = plat::E_FAIL;  // the callout package refuses: nothing is installed
  EXPECT_EQ(Process(Element("<DEPENDENCY><CODEBASE HREF='dep.osd'/></DEPENDENCY>")),
            kInstallFailed);
  EXPECT_TRUE(Installed().empty());

  // The callout check read a file of its own in the temporary directory, which is gone now.
  ASSERT_EQ(Callouts().files.size(), 1u);
  EXPECT_EQ(Callouts().files[0].first.rfind(std::string(kTempDirectory) + "\\DEP", 0), 0u)
      << Callouts().files[0].first;
  EXPECT_TRUE(Callouts().files[0].second);
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
  // No file of the name, neither where the working directory would put it nor anywhere in the
  // machine.
  EXPECT_FALSE(log_testing::FileExists((name + ".tmp").c_str()));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "../../escape.tmp"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(env_->RootPath())) {
    EXPECT_EQ(entry.path().filename().string().find("escape"), std::string::npos) << entry.path();
  }
}

TEST_F(InstallDependenciesTest, APackageThatNeedsItselfIsStoppedAndNotInstalled) {
  const std::string needs_tool = "<DEPENDENCY><CODEBASE HREF='tool.osd'/></DEPENDENCY>";
  // Each case closes a loop back to Tool: a nested Tool, a code base fetching tool.osd, or
  // other.osd, which itself needs tool.osd.
  const struct {
    const char* what;
    std::string dependency;
  } cases[] = {
      {"itself, nested", Softpkg("Tool", "other.krc")},
      {"itself, by a code base", "<CODEBASE HREF='tool.osd'/>"},
      {"through another package", "<CODEBASE HREF='other.osd'/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset({});
    // Both fetched descriptions need tool.osd again, which closes the loop.
    fetched_["tool.osd"] = Softpkg("Tool", "tool.krc", needs_tool);
    fetched_["other.osd"] = Softpkg("Other", "other.krc", needs_tool);
    documents_.push_back(descriptions_.Load(
        "<SOFTPKG NAME='Tool' VERSION='1'><IMPLEMENTATION><CODEBASE HREF='pkg.krc'/>"
        "<DEPENDENCY>" +
        c.dependency + "</DEPENDENCY></IMPLEMENTATION></SOFTPKG>"));
    LaunchRequestC request;
    EXPECT_EQ(installer_->InstallPackage(documents_.back().get(), &request, summary_.get(), true),
              kInstallFailed);
    // No package of the loop has its contents installed, and none is in the cache.
    EXPECT_EQ(Installed(), std::vector<std::string>{});
    // After a failed loop, the public cache index holds no named package.
    const std::string index = log_testing::ReadFile("C:\\pkgs\\Application\\Common\\dir2pkg.xml");
    EXPECT_EQ(index.find("Name=\""), std::string::npos) << index;
    const std::vector<std::string> log = log_testing::ReadLogTexts();
    EXPECT_TRUE(LogHas(log, "The package \"Tool\" depends on itself through its dependencies"))
        << ::testing::PrintToString(log);
    // Nothing claims that the package being installed was installed.
    EXPECT_FALSE(LogHas(log, "Install succeeded for dependent package \"Tool\""))
        << ::testing::PrintToString(log);
    EXPECT_FALSE(LogHas(log, "Install OK")) << ::testing::PrintToString(log);
    EXPECT_TRUE(LogHas(log, "Install FAILED")) << ::testing::PrintToString(log);
    EXPECT_TRUE(TempFiles().empty());
  }

  // A package needed twice, but not by itself, is installed once and counts as done the second
  // time.
  Reset({});
  fetched_["other.osd"] = Softpkg("Other", "other.krc");
  documents_.push_back(descriptions_.Load(
      "<SOFTPKG NAME='Tool' VERSION='1'><IMPLEMENTATION><CODEBASE HREF='pkg.krc'/>"
      "<DEPENDENCY><CODEBASE HREF='other.osd'/></DEPENDENCY>"
      "<DEPENDENCY><CODEBASE HREF='other.osd'/></DEPENDENCY></IMPLEMENTATION></SOFTPKG>"));
  LaunchRequestC request;
  EXPECT_EQ(installer_->InstallPackage(documents_.back().get(), &request, summary_.get(), true),
            kInstallDone);
  // Other's contents are installed once, before Tool's own.
  EXPECT_EQ(Installed(), (std::vector<std::string>{"other.krc", "pkg.krc"}));
  EXPECT_FALSE(LogHas(log_testing::ReadLogTexts(), "depends on itself"));
}

}  // namespace
}  // namespace install_dependencies_test
