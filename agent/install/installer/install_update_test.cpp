// The update of a package already in its cache: the decision by versions, digests, package type
// and the user's answer, and the agent's own package against its installed Windows Installer
// product.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/describe/lines/self_update.h"
#include "agent/download/client/network_library.h"
#include "agent/install/installer/install_package.h"
#include "agent/install/installer/package_file_kind.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_package_fixture.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/installer/testing/object_model.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/kit/file_helpers.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/library.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/file_queries.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/msi.h"
#include "platform/testing/installed_products.h"
#include "platform/testing/msi_packages.h"
#include "platform/testing/temp_root.h"

namespace install_update_test {
namespace {

using install_testing::InstallPackageTest;
using install_testing::Md5Of;
using install_testing::PreferencesT;
using install_testing::RawPreference;
using StringsT = std::vector<std::string>;

// Archives of a header section alone: read whole by the check of new contents, and by nothing
// else here (the archive handlers are the test's own).
constexpr char kArchiveBytes[] = "Title: the installed archive\r\n\r\n";
constexpr char kOtherArchiveBytes[] = "Title: other contents\r\n\r\n";
constexpr std::int32_t kDeclinedDependency = 9;

// The lines of the update phase that a case may or may not log, by a short name.
struct PhaseLineT {
  const char* name;
  const char* text;
  bool at_end;  // the line ends with the text (else contains it)
};
constexpr PhaseLineT kPhaseLines[] = {
    {"digests same", "MD5 checksums are the SAME", true},
    {"digests differ", "  MD5 checksums are DIFFERENT", true},
    {"digests not compared", "MD5 checksums COULD NOT be compared", true},
    {"applicable digest",
     "Package versions are the SAME but MD5 checksums are DIFFERENT so it is necessary to check "
     "whether the changes apply to this system. MD5 checksum of installed package contents "
     "applicable to this system is ",
     false},
    {"updated", "The package \"The tool\" will be updated", false},
    {"upgraded", "The package \"The tool\" will be upgraded", false},
    {"downgraded", "The package \"The tool\" will be downgraded", false},
    {"user installs", "User selected to install the package", false},
    {"user cancels", "User selected to cancel installation", false},
};

// The names of the phase lines the log holds, in the table's order.
StringsT PhaseLinesOf(const StringsT& log) {
  StringsT found;
  for (const PhaseLineT& line : kPhaseLines) {
    const std::string text = line.text;
    const bool logged = std::any_of(log.begin(), log.end(), [&](const std::string& entry) {
      if (!line.at_end) return entry.find(text) != std::string::npos;
      return entry.size() >= text.size() &&
             entry.compare(entry.size() - text.size(), text.size(), text) == 0;
    });
    if (logged) found.push_back(line.name);
  }
  return found;
}

// The titles of the update's own steps among those shown. The walk over the dependencies puts
// back the title it found, so a title repeated at once counts once.
StringsT UpdateTitles(const StringsT& titles) {
  StringsT found;
  for (const std::string& title : titles) {
    if (!found.empty() && found.back() == title) continue;
    for (const char* word : {"Revise ", "Upgrade ", "Upgrading ", "Downgrade ", "Downgrading "}) {
      if (title.rfind(word, 0) == 0) found.push_back(title);
    }
  }
  return found;
}

// A package installed first, its implementation archive kept in its cache entry as pkg.krc
// (unless the case says otherwise), and then a second description of it installed over it in a
// run of its own on the same machine.
class InstallUpdateTest : public InstallPackageTest {
 protected:
  void InstallFirst(const PreferencesT& preferences, bool keep_archive = true,
                    const std::string& first_version = "1,2,0,0",
                    const std::string& name = "Tool") {
    PreferencesT with_install = preferences;
    with_install.push_back({"Install", "1"});
    Reset(with_install);
    RecordProducts();
    ASSERT_EQ(Install(Version(first_version, std::string(32, '0'), name)), kInstallDone);
    entry_ = request_.GetApplicationDirectory();
    if (keep_archive) {
      ASSERT_TRUE(log_testing::WriteFile(
          (std::string(request_.GetApplicationDirectory()) + "\\pkg.krc").c_str(), kArchiveBytes));
    }
    // What an archive handler leaves in the application cache, through which an uninstall finds
    // the application; and the object model an uninstall works in.
    ASSERT_TRUE(log_testing::WriteFile(
        ("C:\\apps\\public\\" + name + "\\contents.krc").c_str(),
        "Application: " + name + "\r\nTitle: The tool\r\nVersion: " + first_version + "\r\n\r\n"));
    // The old one goes first: it would take the names the new one serves with it.
    object_model_.reset();
    object_model_ = std::make_unique<install_testing::ObjectModelC<>>();
    installer_ = std::make_unique<lod_PkgInstallerC>(manager_.get(), SymbolSetC());
    summary_ = std::make_unique<PkgSummaryC>();
    request_ = LaunchRequestC();
    launchers_->calls.clear();
    manager_->shown.titles.clear();
    manager_->shown.headings.clear();
    ReleaseLogManager(true);
    RemoveFileForced(log_testing::kLogFile, true);
  }
  // The second run asks before installing: no Install preference, and the questions enabled.
  void AskInSecondRun() { GetCurrentContext()->GetEnvironment()->Remove(FromSystem8("Install")); }
  osd_DocumentI* Version(const std::string& version, const std::string& digest,
                         const std::string& name = "Tool") {
    return Description(
        " NAME='" + name + "' VERSION='" + version + "'", "<TITLE>The tool</TITLE>",
        "<CODEBASE HREF='pkg.krc'/><DIGEST ALGORITHM='MD5' VALUE='" + digest + "'/>");
  }
  // Installed products to record in each fresh machine.
  virtual void RecordProducts() {}
  void TearDown() override {
    object_model_.reset();
    if (network_started_) {
      StopNetworkLibrary();
      SetEventLoopDone(false);
    }
    InstallPackageTest::TearDown();
  }

  // The new version's archive (by default an older version's) where the second run's base URL
  // finds it, with the bytes given; their digest.
  std::string OfferArchive(const std::string& bytes = "Title: the older archive\r\n\r\n") {
    if (!network_started_) {
      // Without the second a start waits after an earlier case's stop.
      netlib_testing::ForgetLastLibraryStop();
      network_started_ = StartNetworkLibrary();
    }
    EXPECT_TRUE(network_started_);
    env_->Set("BaseURL-Root", "file:///C:/srv/");
    env_->Set("TempDirectory", "C:\\temp");
    CreateDirectoryTree("C:\\temp");
    CreateDirectoryTree("C:\\srv");
    EXPECT_TRUE(log_testing::WriteFile("C:\\srv\\pkg.krc", bytes));
    return Md5Of(bytes);
  }
  // The file of the installed package's cache entry, as the test's machine spells it.
  std::string EntryFile(const char* name) const { return entry_ + "\\" + name; }
  // The installed package's cache entry, as the store finds it.
  LaunchRequestC InstalledEntry() const {
    LaunchRequestC found;
    EXPECT_TRUE(GetAppStoreSet(QVTStringC::FromText("Application"))
                    ->GetCurrentStore()
                    ->Find(&found, QVTStringC::FromText("Tool"), QVTStringC::FromText("Public")));
    return found;
  }

  std::unique_ptr<install_testing::ObjectModelC<>> object_model_;
  std::string entry_;  // the first install's cache entry
  bool network_started_ = false;
};

PreferencesT Asking() {
  return {{"AskBeforeInstalling", "True"},
          {"AskAboutDependencies", "True"},
          {"UserInteractionLevel", "Full"}};
}

PreferencesT With(PreferencesT preferences, const PreferencesT& more) {
  preferences.insert(preferences.end(), more.begin(), more.end());
  return preferences;
}

struct UpdateCaseT {
  const char* what;
  const char* version;  // the new VERSION; the installed one is 1,2,0,0
  bool same_digest;     // the new implementation's digest is that of the installed archive
  PreferencesT preferences = {};
  // Set for the second run only, which finds the install allowed by the first and so keeps them.
  PreferencesT second_run = {};
  bool keep_archive = true;
  bool ask = false;  // the second run asks, and the user answers:
  std::int32_t answer = QueryAnswerYes;
  bool top_level = true;

  std::int32_t result = kInstallDone;
  StringsT calls = {"krc:Install"};
  const char* fetched = "pkg.krc";  // the href of the archive run: "" for a repair from the cache
  StringsT titles = {};             // the update's titles shown, in order
  StringsT question = {};           // heading and lines of the question asked, when one is
  StringsT lines = {};              // the phase lines logged
  const char* outcome = nullptr;    // the outcome line, when the install reports one
  bool unchanged = false;           // PkgChanged becomes "False"
};

TEST_F(InstallUpdateTest, TheDecisionFollowsVersionsDigestsTypeAndAnswer) {
  const std::string upgrade = "Upgrade \"The tool\"";
  const std::string upgrading = "Upgrading \"The tool\"";
  const std::string revise = "Revise \"The tool\"";
  const std::string downgrade = "Downgrade \"The tool\"";
  const std::string downgrading = "Downgrading \"The tool\"";
  const StringsT revision_question = {"A revision for this application is available",
                                      "Do you wish to install the revision?"};
  const StringsT upgrade_question = {
      "An upgrade for this application is available",
      "You currently have version 1,2,0,0 installed on your computer.",
      "Do you wish to install the new version?"};
  const StringsT downgrade_question = {
      "A newer version of this application is already installed.",
      "You currently have version 1,2,0,0 installed on your computer.",
      "Do you really wish to install the older version?"};
  const UpdateCaseT cases[] = {
      // Same version.
      {.what = "same version and digest: repaired from the cache",
       .version = "1,2,0,0",
       .same_digest = true,
       .fetched = "",
       .lines = {"digests same"},
       .outcome = "Self Heal OK",
       .unchanged = true},
      {.what = "same version, no archive in the cache: the contents installed again",
       .version = "1,2,0,0",
       .same_digest = true,
       .keep_archive = false,
       .lines = {"digests not compared"},
       .outcome = "Self Heal OK"},
      {.what = "same version, other digest, an application: a revision",
       .version = "1,2,0,0",
       .same_digest = false,
       .titles = {revise, upgrading},
       .lines = {"digests differ", "applicable digest", "upgraded", "user installs"},
       .outcome = "Upgrade OK"},
      {.what = "a revision of a plain package, asked and accepted",
       .version = "1,2,0,0",
       .same_digest = false,
       .preferences = {{"PkgType", "Package"}},
       .ask = true,
       .titles = {revise, upgrading},
       .question = revision_question,
       .lines = {"digests differ", "applicable digest", "upgraded", "user installs"},
       .outcome = "Upgrade OK"},
      {.what = "a revision declined at top level",
       .version = "1,2,0,0",
       .same_digest = false,
       .ask = true,
       .answer = QueryAnswerNo,
       .result = kInstallCancelled,
       .calls = {},
       .titles = {revise},
       .question = revision_question,
       .lines = {"digests differ", "applicable digest", "user cancels"},
       .outcome = "Install CANCELLED"},
      {.what = "a revision cancelled in a dependency",
       .version = "1,2,0,0",
       .same_digest = false,
       .ask = true,
       .answer = QueryAnswerCancel,
       .top_level = false,
       .result = kDeclinedDependency,
       .calls = {},
       .titles = {revise},
       .question = revision_question,
       .lines = {"digests differ", "applicable digest", "user cancels"}},
      {.what = "same version, other digest, a policy: updated without a revision",
       .version = "1,2,0,0",
       .same_digest = false,
       .preferences = {{"PkgType", "Policy"}},
       .ask = true,
       .lines = {"digests differ", "updated"},
       .outcome = "Self Heal OK"},
      {.what = "same version, other digest, a version change required: updated, not asked",
       .version = "1,2,0,0",
       .same_digest = false,
       .preferences = {{"ReInstallRequiresVersionChange", "True"}},
       .ask = true,
       .lines = {"digests differ", "applicable digest", "updated"},
       .outcome = "Self Heal OK"},
      {.what = "same version, other digest, a security patch: updated without a revision",
       .version = "1,2,0,0",
       .same_digest = false,
       .second_run = {{"IsSecurityPatch", "True"}},
       .ask = true,
       .lines = {"digests differ", "updated"},
       .outcome = "Self Heal OK"},
      // A newer version.
      {.what = "a newer version with other contents",
       .version = "1,3,0,0",
       .same_digest = false,
       .titles = {upgrade, upgrading},
       .lines = {"digests differ", "upgraded", "user installs"},
       .outcome = "Upgrade OK"},
      {.what = "a newer version with the same contents: re-installed from the cache",
       .version = "1,3,0,0",
       .same_digest = true,
       .fetched = "",
       .titles = {upgrade, upgrading},
       .lines = {"digests same", "upgraded", "user installs"},
       .outcome = "Upgrade OK"},
      {.what = "a newer version, asked and accepted",
       .version = "1,3,0,0",
       .same_digest = false,
       .ask = true,
       .titles = {upgrade, upgrading},
       .question = upgrade_question,
       .lines = {"digests differ", "upgraded", "user installs"},
       .outcome = "Upgrade OK"},
      {.what = "a newer version cancelled at top level",
       .version = "1,3,0,0",
       .same_digest = false,
       .ask = true,
       .answer = QueryAnswerCancel,
       .result = kInstallCancelled,
       .calls = {},
       .titles = {upgrade},
       .question = upgrade_question,
       .lines = {"digests differ", "user cancels"},
       .outcome = "Install CANCELLED"},
      {.what = "a newer version cancelled in a dependency",
       .version = "1,3,0,0",
       .same_digest = false,
       .ask = true,
       .answer = QueryAnswerCancel,
       .top_level = false,
       .result = kDeclinedDependency,
       .calls = {},
       .titles = {upgrade},
       .question = upgrade_question,
       .lines = {"digests differ", "user cancels"}},
      {.what = "a newer version asked at level Auto: installed without a question",
       .version = "1,3,0,0",
       .same_digest = false,
       .preferences = {{"UserInteractionLevel", "Auto"}},
       .ask = true,
       .titles = {upgrade, upgrading},
       .lines = {"digests differ", "upgraded", "user installs"},
       .outcome = "Upgrade OK"},
      {.what = "versions that cannot be compared: an upgrade",
       .version = "1,2,x",
       .same_digest = false,
       .ask = true,
       .titles = {upgrade, upgrading},
       .question = upgrade_question,
       .lines = {"digests differ", "upgraded", "user installs"},
       .outcome = "Install OK"},
      // An older version.
      {.what = "an older version with the same contents: re-installed from the cache",
       .version = "1,1,0,0",
       .same_digest = true,
       .fetched = "",
       .titles = {downgrade, downgrading},
       .lines = {"digests same", "downgraded"},
       .outcome = "Downgrade OK"},
      {.what = "an older version declined at top level: no log line of the answer",
       .version = "1,1,0,0",
       .same_digest = false,
       .ask = true,
       .answer = QueryAnswerNo,
       .result = kInstallCancelled,
       .calls = {},
       .titles = {downgrade},
       .question = downgrade_question,
       .lines = {"digests differ"},
       .outcome = "Install CANCELLED"},
      {.what = "an older version cancelled in a dependency",
       .version = "1,1,0,0",
       .same_digest = true,
       .ask = true,
       .answer = QueryAnswerCancel,
       .top_level = false,
       .result = kDeclinedDependency,
       .calls = {},
       .titles = {downgrade},
       .question = downgrade_question,
       .lines = {"digests same"}},
  };
  const std::string same = Md5Of(kArchiveBytes);
  for (const UpdateCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFirst(c.ask ? With(Asking(), c.preferences) : c.preferences, c.keep_archive);
    if (c.ask) AskInSecondRun();
    for (const auto& [name, value] : c.second_run) env_->Set(name, value);
    manager_->query.install_answer = c.answer;
    const std::string before = RawPreference("PkgChanged");
    std::optional<std::string> seen;
    launchers_->hook = [&](const test_launchers::LauncherCallT&) {
      if (!seen) seen = RawPreference("PkgChanged");
    };

    EXPECT_EQ(Install(Version(c.version,
                              OfferArchive(c.same_digest ? kArchiveBytes : kOtherArchiveBytes)),
                      c.top_level),
              c.result);

    EXPECT_EQ(Calls(), c.calls);
    if (!launchers_->calls.empty()) {
      const auto& attributes = launchers_->calls[0].attributes;
      const auto href = attributes.find("href");
      EXPECT_EQ(href == attributes.end() ? std::string() : href->second, c.fetched);
    }
    EXPECT_EQ(UpdateTitles(manager_->shown.titles), c.titles)
        << ::testing::PrintToString(manager_->shown.titles);
    // Every branch that shows a title shows the new version under it, the same version's too.
    if (!c.titles.empty() || std::string(c.version) == "1,2,0,0") {
      EXPECT_NE(std::find(manager_->shown.headings.begin(), manager_->shown.headings.end(),
                          std::string("Version ") + c.version),
                manager_->shown.headings.end());
    }
    if (c.question.empty()) {
      EXPECT_EQ(manager_->query.asked, StringsT{});
    } else {
      ASSERT_EQ(manager_->query.asked.size(), 1u);
      for (const std::string& part : c.question) {
        EXPECT_NE(manager_->query.asked[0].find(part), std::string::npos)
            << manager_->query.asked[0];
      }
    }
    const StringsT log = log_testing::ReadLogTexts();
    EXPECT_EQ(PhaseLinesOf(log), c.lines) << ::testing::PrintToString(log);
    if (c.outcome != nullptr) {
      EXPECT_TRUE(LogHas(log, c.outcome)) << ::testing::PrintToString(log);
    }
    if (c.result == kInstallCancelled) {
      EXPECT_EQ(summary_->GetFlags(), kPkgCancelled);
    }
    // The package's own scope sees "False" while its archive runs; the caller's does not.
    if (seen) {
      EXPECT_EQ(*seen, c.unchanged ? "False" : before);
    }
    EXPECT_EQ(RawPreference("PkgDowngrade"), "<missing>");
  }
}

TEST_F(InstallUpdateTest, PkgChangedIsFalseOnlyForTheSameVersionAndDigest) {
  const std::string same = Md5Of(kArchiveBytes);
  const struct {
    const char* what;
    const char* version;
    bool same_digest;
    PreferencesT preferences;
    PreferencesT second_run;  // set for the second run only
    const char* seen;         // PkgChanged while the archive runs
  } cases[] = {
      {"same version and digest", "1,2,0,0", true, {{"PkgChanged", "True"}}, {}, "False"},
      {"same version, other digest", "1,2,0,0", false, {{"PkgChanged", "True"}}, {}, "True"},
      {"a newer version, same digest", "1,3,0,0", true, {{"PkgChanged", "True"}}, {}, "True"},
      {"a security patch, same version and digest",
       "1,2,0,0",
       true,
       {{"PkgChanged", "True"}},
       {{"IsSecurityPatch", "True"}},
       "False"},
      // The security patch installer's run keeps the package marked as changed.
      {"a security patch for its installer, same version and digest",
       "1,2,0,0",
       true,
       {{"PkgChanged", "True"}},
       {{"IsSecurityPatch", "True"}, {"RunSecurityPatchInstaller", "True"}},
       "True"},
      // Propagation reads the caller's store, which still holds "True", and sets it everywhere.
      {"same version and digest, propagated",
       "1,2,0,0",
       true,
       {{"PkgChanged", "True"}, {"PropagatePkgChanged", "True"}},
       {},
       "True"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFirst(c.preferences);
    for (const auto& [name, value] : c.second_run) env_->Set(name, value);
    std::optional<std::string> seen;
    launchers_->hook = [&](const test_launchers::LauncherCallT&) {
      if (!seen) seen = RawPreference("PkgChanged");
    };
    EXPECT_EQ(Install(Version(c.version,
                              OfferArchive(c.same_digest ? kArchiveBytes : kOtherArchiveBytes))),
              kInstallDone);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, c.seen);
  }
}

TEST_F(InstallUpdateTest, ARepairWhoseCopyIntoTheCacheFailsIsAFailureAndChangesNothing) {
  const std::string same = Md5Of(kArchiveBytes);
  InstallFirst({});
  const std::string description = log_testing::ReadFile(EntryFile("pkg.osd").c_str());
  // A folder where the copy of the archive would go: the copy into the cache fails.
  CreateDirectoryTree(EntryFile("tmp.krc").c_str());

  EXPECT_EQ(Install(Version("1,2,0,0", same)), kInstallFailed);
  EXPECT_EQ(Calls(), StringsT{});
  const StringsT log = log_testing::ReadLogTexts();
  EXPECT_FALSE(LogHas(log, "Self Heal OK")) << ::testing::PrintToString(log);
  EXPECT_TRUE(LogHas(log, "FAILED")) << ::testing::PrintToString(log);
  // The committed copy stays; the description copied beside it is gone again.
  EXPECT_EQ(log_testing::ReadFile(EntryFile("pkg.osd").c_str()), description);
  EXPECT_EQ(log_testing::ReadFile(EntryFile("pkg.krc").c_str()), kArchiveBytes);
  EXPECT_FALSE(log_testing::FileExists(EntryFile("tmp.osd").c_str()));
}

// The disk fails while the committed copy is taken into the cache entry's temporary names (the
// archive copied, the new description written): the run fails and the entry stays whole.
TEST_F(InstallUpdateTest, ADiskFailingWhileTheCacheCopyIsTakenChangesNothing) {
  using plat::fault::KindE;
  using plat::fault::SiteE;
  const std::string same = Md5Of(kArchiveBytes);
  const struct {
    const char* what;
    plat::fault::FaultT fault;
  } faults[] = {
      {"the archive's copy finds the disk full", {SiteE::kFileCopy, KindE::kNoSpace, "/tmp.krc"}},
      {"the archive's copy fails to write", {SiteE::kFileCopy, KindE::kIoError, "/tmp.krc", 8}},
      {"the description finds the disk full", {SiteE::kFileWrite, KindE::kNoSpace, "/tmp.osd"}},
      {"the description fails to write", {SiteE::kFileWrite, KindE::kIoError, "/tmp.osd", 16}},
  };
  for (const char* version : {"1,2,0,0", "1,3,0,0"}) {
    for (const auto& c : faults) {
      SCOPED_TRACE(std::string(version) + ": " + c.what);
      InstallFirst({});
      const std::string description = log_testing::ReadFile(EntryFile("pkg.osd").c_str());
      const std::string index = log_testing::ReadFile(install_testing::kPublicIndex);
      std::int32_t result = kInstallDone;
      {
        plat::fault::ScopedFaultC fault(c.fault);
        result = Install(Version(version, same));
        EXPECT_GT(fault.Hits(), 0);
      }
      EXPECT_EQ(result, kInstallFailed);
      EXPECT_EQ(Calls(), StringsT{});
      const StringsT log = log_testing::ReadLogTexts();
      EXPECT_FALSE(LogHas(log, " OK ")) << ::testing::PrintToString(log);
      EXPECT_TRUE(LogHas(log, "FAILED")) << ::testing::PrintToString(log);
      EXPECT_EQ(log_testing::ReadFile(EntryFile("pkg.osd").c_str()), description);
      EXPECT_EQ(log_testing::ReadFile(EntryFile("pkg.krc").c_str()), kArchiveBytes);
      EXPECT_EQ(log_testing::ReadFile(install_testing::kPublicIndex), index);
      for (const char* left : {"tmp.osd", "tmp.krc"}) {
        EXPECT_FALSE(log_testing::FileExists(EntryFile(left).c_str())) << left;
      }
    }
  }
}

TEST_F(InstallUpdateTest, AFailedRepairOrUpgradeLeavesTheCacheEntryAsItWas) {
  const struct {
    const char* what;
    const char* version;
    const char* archive;  // the new version's
  } cases[] = {
      {"a repair from the cache", "1,2,0,0", kArchiveBytes},
      {"a newer version re-installed from the cache", "1,3,0,0", kArchiveBytes},
      {"a newer version with other contents", "1,3,0,0", kOtherArchiveBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFirst({});
    const std::string description = log_testing::ReadFile(EntryFile("pkg.osd").c_str());
    const std::string index = log_testing::ReadFile(install_testing::kPublicIndex);
    launchers_->flags = kPkgFailed;

    EXPECT_EQ(Install(Version(c.version, OfferArchive(c.archive))), kInstallFailed);
    EXPECT_EQ(Calls(), StringsT{"krc:Install"});
    EXPECT_EQ(log_testing::ReadFile(EntryFile("pkg.osd").c_str()), description);
    EXPECT_EQ(log_testing::ReadFile(EntryFile("pkg.krc").c_str()), kArchiveBytes);
    EXPECT_EQ(log_testing::ReadFile(install_testing::kPublicIndex), index);
    for (const char* left : {"tmp.osd", "tmp.krc"}) {
      EXPECT_FALSE(log_testing::FileExists(EntryFile(left).c_str())) << left;
    }
  }
}

TEST_F(InstallUpdateTest, ARepairFromACabinetRunsNothingAndCommitsTheNewDescription) {
  InstallFirst({}, false);
  LaunchRequestC entry = InstalledEntry();
  EXPECT_EQ(installer_->ReinstallFromCache(Version("1,3,0,0", std::string(32, 'a')), &entry,
                                           summary_.get(), kPackageKindCabinet),
            kInstallDone);
  EXPECT_EQ(Calls(), StringsT{});
  EXPECT_NE(log_testing::ReadFile(EntryFile("pkg.osd").c_str()).find("1,3,0,0"), std::string::npos);
  EXPECT_FALSE(log_testing::FileExists(EntryFile("tmp.osd").c_str()));
}

TEST_F(InstallUpdateTest, ADowngradeWithOtherContentsUninstallsTheNewerVersionFirst) {
  InstallFirst({});
  EXPECT_EQ(Install(Version("1,1,0,0", OfferArchive())), kInstallDone);
  EXPECT_EQ(Calls(), (StringsT{"krc:Uninstall", "krc:Install"}));
  // The uninstall asks its own question (answered Yes); the downgrade itself asks nothing more.
  ASSERT_EQ(manager_->query.asked.size(), 1u);
  EXPECT_EQ(manager_->query.asked[0].rfind("Uninstall \"The tool\"?: ", 0), 0u);
  const StringsT log = log_testing::ReadLogTexts();
  EXPECT_EQ(PhaseLinesOf(log), (StringsT{"digests differ", "downgraded"}));
  EXPECT_TRUE(LogHas(log, "Downgrade OK")) << ::testing::PrintToString(log);
  EXPECT_EQ(RawPreference("PkgDowngrade"), "<missing>");
}

TEST_F(InstallUpdateTest, NewContentsThatFailTheCheckReplaceOrRemoveNothing) {
  // A file of the archive whose bytes are not those of its digest.
  const std::string bad_file = std::string("Title: the new archive\r\n\r\nFile: x.txt; MD5=") +
                               Md5Of("abc") + "; length=3\r\nabd";
  const std::string too_long = std::string("Title: the new archive\r\n\r\nFile: ") +
                               std::string(300, 'n') + "; MD5=" + Md5Of("abc") +
                               "; length=3\r\nabc";
  const struct {
    const char* what;
    const char* version;  // 1,1: a downgrade; 1,2: the same version; 1,3: an upgrade
    std::string archive;  // the new version's, where the base URL leads ("": none there)
    bool other_digest;    // the description names a digest the archive does not have
    const char* reason;   // the log line that says why
  } cases[] = {
      {"a downgrade whose archive cannot be fetched", "1,1,0,0", "", false,
       "could not be fetched from"},
      {"a downgrade whose archive has another digest", "1,1,0,0", kOtherArchiveBytes, true,
       "do not have the MD5 digest"},
      {"a downgrade whose archive holds a file with another digest", "1,1,0,0", bad_file, false,
       "(\"file:///C:/srv/pkg.krc\") has a file whose bytes do not match its MD5 digest "
       "(\"x.txt\"); it is not installed"},
      {"an upgrade whose archive holds a file with another digest", "1,3,0,0", bad_file, false,
       "has a file whose bytes do not match its MD5 digest (\"x.txt\")"},
      {"an upgrade whose archive has another digest", "1,3,0,0", kOtherArchiveBytes, true,
       "do not have the MD5 digest"},
      {"an upgrade whose archive names a file by too long a name", "1,3,0,0", too_long, false,
       "names a file by a name longer than 259 characters"},
      {"new contents of the same version, truncated", "1,2,0,0",
       bad_file.substr(0, bad_file.size() - 2), false, "is truncated (\"x.txt\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFirst({});
    const std::string description = log_testing::ReadFile(EntryFile("pkg.osd").c_str());
    const std::string index = log_testing::ReadFile(install_testing::kPublicIndex);
    std::string digest = OfferArchive(c.archive);
    if (c.archive.empty()) RemoveFileForced("C:\\srv\\pkg.krc", true);
    if (c.other_digest) digest = std::string(32, 'c');

    EXPECT_EQ(Install(Version(c.version, digest)), kInstallFailed);
    // Neither the installed version's handler nor the new one's ran.
    EXPECT_EQ(Calls(), StringsT{});
    const StringsT log = log_testing::ReadLogTexts();
    EXPECT_TRUE(LogHas(log, c.reason)) << ::testing::PrintToString(log);
    EXPECT_TRUE(LogHas(log, "the installed version is kept")) << ::testing::PrintToString(log);
    EXPECT_FALSE(LogHas(log, "Uninstall")) << ::testing::PrintToString(log);
    EXPECT_EQ(log_testing::ReadFile(EntryFile("pkg.osd").c_str()), description);
    EXPECT_EQ(log_testing::ReadFile(EntryFile("pkg.krc").c_str()), kArchiveBytes);
    EXPECT_EQ(log_testing::ReadFile(install_testing::kPublicIndex), index);
    EXPECT_TRUE(log_testing::FileExists("C:\\apps\\public\\Tool\\contents.krc"));
    // The checked copy is gone.
    EXPECT_TRUE(std::filesystem::is_empty(env_->RootPath() + "/drive_c/temp"));
    EXPECT_EQ(RawPreference("PkgDowngrade"), "<missing>");
  }
}

TEST_F(InstallUpdateTest, AnOlderVersionThatFailsAfterTheRemovalPutsTheInstalledOneBack) {
  InstallFirst({});
  const std::string description = log_testing::ReadFile(EntryFile("pkg.osd").c_str());
  const std::string index = log_testing::ReadFile(install_testing::kPublicIndex);
  const std::string digest = OfferArchive();
  // The older version's handler fails; the installed version's, run again, does not.
  int installs = 0;
  launchers_->hook = [this, &installs](const test_launchers::LauncherCallT& call) {
    if (call.operation == "Install") ++installs;
    launchers_->flags = call.operation == "Install" && installs == 1 ? kPkgFailed : kPkgSucceeded;
  };

  EXPECT_EQ(Install(Version("1,1,0,0", digest)), kInstallFailed);
  EXPECT_EQ(Calls(), (StringsT{"krc:Uninstall", "krc:Install", "krc:Install"}));
  // The installed version's archive ran from the package cache's copy.
  ASSERT_EQ(launchers_->calls.size(), 3u);
  EXPECT_EQ(launchers_->calls[2].attributes.at("stageName"), EntryFile("tmp.krc"));
  const StringsT log = log_testing::ReadLogTexts();
  EXPECT_TRUE(LogHas(log, "The installed version of \"Tool\" is put back from the package cache"))
      << ::testing::PrintToString(log);
  EXPECT_FALSE(LogHas(log, "Downgrade OK")) << ::testing::PrintToString(log);
  EXPECT_EQ(log_testing::ReadFile(EntryFile("pkg.osd").c_str()), description);
  EXPECT_EQ(log_testing::ReadFile(EntryFile("pkg.krc").c_str()), kArchiveBytes);
  EXPECT_EQ(log_testing::ReadFile(install_testing::kPublicIndex), index);
  EXPECT_FALSE(log_testing::FileExists(EntryFile("tmp.osd").c_str()));
  // The copy kept meanwhile is gone.
  EXPECT_TRUE(std::filesystem::is_empty(env_->RootPath() + "/drive_c/temp"));
}

TEST_F(InstallUpdateTest, ADowngradeAsksWhenTheInstalledVersionStaysAndNoStops) {
  InstallFirst({});
  // The installed version's archive fails to uninstall, so the downgrade asks; No stops it.
  launchers_->hook = [this](const test_launchers::LauncherCallT& call) {
    launchers_->flags = call.operation == "Uninstall" ? kPkgFailed : kPkgSucceeded;
  };
  manager_->query.message_answer = QueryAnswerNo;
  EXPECT_EQ(Install(Version("1,1,0,0", OfferArchive())), kInstallCancelled);
  const StringsT calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "krc:Install"), 0);
  ASSERT_FALSE(manager_->query.asked.empty());
  EXPECT_NE(manager_->query.asked.back().find("cannot be uninstalled"), std::string::npos);
  EXPECT_EQ(RawPreference("PkgDowngrade"), "<missing>");

  // With FORMAT and AutoRedundancy the installed version is not removed and nothing is asked.
  InstallFirst({{"AutoRedundancy", "True"}});
  manager_->query.asked.clear();
  EXPECT_EQ(Install(Description(" NAME='Tool' VERSION='1,1,0,0' FORMAT='2'",
                                "<TITLE>The tool</TITLE>", "<CODEBASE HREF='pkg.krc'/>")),
            kInstallDone);
  EXPECT_EQ(Calls(), StringsT{"krc:Install"});
  EXPECT_TRUE(manager_->query.asked.empty());
  EXPECT_TRUE(LogHas(log_testing::ReadLogTexts(), "Downgrade OK"));
}

TEST_F(InstallUpdateTest, TheDowngradeRemovesTheNewerVersionUnlessToldNotTo) {
  const struct {
    const char* what;
    PreferencesT preferences;
    bool format;                    // the older description has a FORMAT attribute
    std::uint32_t uninstall_flags;  // what the installed version's handler reports
    std::uint32_t install_flags;    // what the older version's handler reports
    std::int32_t uninstall_answer;  // the answer to the uninstall's own question
    std::int32_t answer;            // the answer to "cannot be uninstalled"
    std::int32_t result;
    StringsT calls;
    bool cannot_uninstall_asked;
  } cases[] = {
      {"AutoRedundancy with FORMAT: installed over, nothing removed",
       {{"AutoRedundancy", "True"}},
       true,
       kPkgSucceeded,
       kPkgSucceeded,
       QueryAnswerYes,
       QueryAnswerYes,
       kInstallDone,
       {"krc:Install"},
       false},
      {"AutoRedundancy without FORMAT: removed first",
       {{"AutoRedundancy", "True"}},
       false,
       kPkgSucceeded,
       kPkgSucceeded,
       QueryAnswerYes,
       QueryAnswerYes,
       kInstallDone,
       {"krc:Uninstall", "krc:Install"},
       false},
      {"FORMAT without AutoRedundancy: removed first",
       {},
       true,
       kPkgSucceeded,
       kPkgSucceeded,
       QueryAnswerYes,
       QueryAnswerYes,
       kInstallDone,
       {"krc:Uninstall", "krc:Install"},
       false},
      {"removal failed, installed anyway",
       {},
       false,
       kPkgSucceeded | kPkgFailed,
       kPkgSucceeded,
       QueryAnswerYes,
       QueryAnswerYes,
       kInstallDone,
       {"krc:Uninstall", "krc:Install"},
       true},
      {"removal declined, then No",
       {},
       false,
       kPkgSucceeded,
       kPkgSucceeded,
       QueryAnswerNo,
       QueryAnswerNo,
       kInstallCancelled,
       {},
       true},
      // The installed version is then run again from the package cache (and fails as well).
      {"removed, the older version fails",
       {},
       false,
       kPkgSucceeded,
       kPkgFailed,
       QueryAnswerYes,
       QueryAnswerYes,
       kInstallFailed,
       {"krc:Uninstall", "krc:Install", "krc:Install"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFirst(c.preferences);
    launchers_->hook = [this, &c](const test_launchers::LauncherCallT& call) {
      launchers_->flags = call.operation == "Uninstall" ? c.uninstall_flags : c.install_flags;
    };
    // The uninstall's own question, and "cannot be uninstalled" after a removal that failed.
    manager_->query.asked.clear();
    manager_->query.answer_for = [&c](const std::string& question) {
      return question.rfind("Uninstall \"", 0) == 0 ? c.uninstall_answer : c.answer;
    };
    const std::string format = c.format ? " FORMAT='2'" : "";
    const std::string digest = OfferArchive();
    EXPECT_EQ(Install(Description(
                  " NAME='Tool' VERSION='1,1,0,0'" + format, "<TITLE>The tool</TITLE>",
                  "<CODEBASE HREF='pkg.krc'/><DIGEST ALGORITHM='MD5' VALUE='" + digest + "'/>")),
              c.result);
    EXPECT_EQ(Calls(), c.calls);
    const bool cannot_uninstall = std::any_of(
        manager_->query.asked.begin(), manager_->query.asked.end(), [](const std::string& text) {
          return text.find("cannot be uninstalled") != std::string::npos;
        });
    EXPECT_EQ(cannot_uninstall, c.cannot_uninstall_asked)
        << ::testing::PrintToString(manager_->query.asked);
    EXPECT_EQ(RawPreference("PkgDowngrade"), "<missing>");
    manager_->query.answer_for = nullptr;
  }
}

// ---- The agent's own package against its installed Windows Installer product

constexpr char kProductName[] = "The tool";

// The agent's own package, titled as a product built by wixl with ProductVersion 5.1.3 and
// recorded in each fresh machine as an install records it.
class SelfUpdateMsiTest : public InstallUpdateTest {
 protected:
  void SetUp() override {
    InstallUpdateTest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = plat::testing::MakeTempDirectory("self-update-msi-");
    std::string error;
    const std::optional<std::string> package = plat::testing::BuildPackageWithWixl(
        folder_, "agent.msi", {"{7A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}", kProductName, "5.1.3"},
        &error);
    ASSERT_TRUE(package.has_value()) << error;
    package_ = *package;
    ASSERT_EQ(plat::testing::MsiinfoProperty(package_, "ProductVersion"), "5.1.3");
  }
  void TearDown() override {
    plat::testing::RemoveTree(folder_);
    InstallUpdateTest::TearDown();
  }
  void RecordProducts() override {
    if (products_ >= 1) {
      std::u16string windows_path;
      ASSERT_TRUE(plat::LinuxPathToWindows(package_, &windows_path));
      plat::MsiProductFacts facts;
      ASSERT_EQ(plat::ReadPackageProduct(windows_path.c_str(), &facts), plat::ERROR_SUCCESS);
      ASSERT_EQ(plat::RecordProduct(facts), plat::ERROR_SUCCESS);
    }
    if (products_ >= 2) {
      ASSERT_EQ(plat::testing::RecordInstalledProduct(
                    {"{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}", kProductName, "5.1.3"}),
                0);
    }
  }

  std::string folder_;
  std::string package_;
  int products_ = 1;  // how many products of the package's title are recorded
};

TEST_F(SelfUpdateMsiTest, TheInstalledProductDecidesTheVersionsFirstNumbers) {
  const std::string same = Md5Of(kArchiveBytes);
  const struct {
    const char* what;
    int products;
    const char* installed;  // the installed description's VERSION
    const char* version;    // the new one
    bool same_digest;
    const char* level;  // UserInteractionLevel
    std::int32_t result;
    StringsT calls;
    StringsT titles;
    const char* question;  // the installed version the question names, or none
    const char* outcome;
    bool notice;  // the latest-version notice is shown
  } cases[] = {
      {"5.1.3 against 5,1,3,7, equal descriptions: the latest version already",
       1,
       "5,1,3,7",
       "5,1,3,7",
       true,
       "Full",
       kInstallDone,
       {},
       {},
       nullptr,
       "Self Heal OK",
       true},
      {"the same at level Auto: no notice",
       1,
       "5,1,3,7",
       "5,1,3,7",
       true,
       "Auto",
       kInstallDone,
       {},
       {},
       nullptr,
       "Self Heal OK",
       false},
      {"5.1.3 against 5,1,3,7, the installed description older: the descriptions decide",
       1,
       "5,1,3,0",
       "5,1,3,7",
       false,
       "Full",
       kInstallDone,
       {"krc:Install"},
       {"Upgrade \"The tool\"", "Upgrading \"The tool\""},
       "5,1,3,0",
       "Upgrade OK",
       false},
      {"5.1.3 against 5,1,4,0: an upgrade, whatever the descriptions say",
       1,
       "5,1,4,0",
       "5,1,4,0",
       false,
       "Full",
       kInstallDone,
       {"krc:Install"},
       {"Upgrade \"The tool\"", "Upgrading \"The tool\""},
       "5,1,3,0",
       "Upgrade OK",
       false},
      {"5.1.3 against 5,1,2,0: a downgrade, whatever the descriptions say",
       1,
       "5,1,2,0",
       "5,1,2,0",
       false,
       "Full",
       kInstallCancelled,
       {},
       {"Downgrade \"The tool\""},
       "5,1,3,0",
       "Install CANCELLED",
       false},
      {"no product recorded: not comparable, an upgrade",
       0,
       "5,1,3,7",
       "5,1,3,7",
       true,
       "Full",
       kInstallDone,
       {"krc:Install"},
       {"Upgrade \"The tool\"", "Upgrading \"The tool\""},
       "",
       "Install OK",
       false},
      {"two products of the title: not comparable, an upgrade",
       2,
       "5,1,3,7",
       "5,1,3,7",
       true,
       "Full",
       kInstallDone,
       {"krc:Install"},
       {"Upgrade \"The tool\"", "Upgrading \"The tool\""},
       "",
       "Install OK",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    products_ = c.products;
    InstallFirst(With(Asking(), {{"UserInteractionLevel", c.level}}), true, c.installed,
                 kSelfUpdatePackageId);
    AskInSecondRun();
    // Upgrades are accepted and downgrades declined.
    manager_->query.install_answer =
        std::string(c.what).find("downgrade") != std::string::npos ? QueryAnswerNo : QueryAnswerYes;
    manager_->inform.reports.clear();

    EXPECT_EQ(
        Install(Version(c.version, OfferArchive(c.same_digest ? kArchiveBytes : kOtherArchiveBytes),
                        kSelfUpdatePackageId)),
        c.result);

    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(UpdateTitles(manager_->shown.titles), c.titles)
        << ::testing::PrintToString(manager_->shown.titles);
    if (c.question == nullptr || std::string(c.level) == "Auto") {
      EXPECT_EQ(manager_->query.asked, StringsT{});
    } else {
      ASSERT_EQ(manager_->query.asked.size(), 1u);
      EXPECT_NE(manager_->query.asked[0].find(std::string("You currently have version ") +
                                              c.question + " installed on your computer."),
                std::string::npos)
          << manager_->query.asked[0];
    }
    const StringsT log = log_testing::ReadLogTexts();
    EXPECT_TRUE(LogHas(log, c.outcome)) << ::testing::PrintToString(log);
    const bool noticed = std::any_of(
        manager_->inform.reports.begin(), manager_->inform.reports.end(),
        [](const install_testing::RecordingInformC::ReportT& report) {
          return report.text.find("You already have the latest version of Parcel Steward") !=
                 std::string::npos;
        });
    EXPECT_EQ(noticed, c.notice) << ::testing::PrintToString(manager_->inform.reports.size());
  }
}

}  // namespace
}  // namespace install_update_test
