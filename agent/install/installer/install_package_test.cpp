/*
 * Exercises the installer's InstallPackage path end to end against a test fixture that records
 * launcher calls, the package summary, the caller's preferences, the log and the package cache
 * files. Each test first calls Reset with a list of preferences, then runs Install on a
 * description from Tool() or Description(attributes, inner, implementation). It then checks the
 * result code, the summary flags, which launchers ran, the public index and the policy symbol
 * file. Table-driven tests call Reset inside the loop so no case inherits the previous one's
 * state. Tests that change the context's run flags or the base URL failover put them back, because
 * those outlive a single case.
 */
#include "agent/install/installer/install_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/install/installer/install_results.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_package_fixture.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/records/install_text.h"
#include "common/interact_api/interactions.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace install_package_test {
namespace {

using install_testing::InstallPackageTest;
using install_testing::kDigest;
using install_testing::kPublicIndex;
using install_testing::PreferencesT;
using install_testing::RawPreference;

TEST_F(InstallPackageTest, AFirstInstallFetchesTheContentsAndCommitsTheEntry) {
  Reset({{"Install", "1"}});
  // The assertions below show that Tool() carries the name Tool, the title "The tool", the version
  // 1,2,0,0 and a krc code base.
  EXPECT_EQ(Install(Tool()), kInstallDone);

  ASSERT_EQ(Calls(), (std::vector<std::string>{"krc:Install"}));
  const auto& attributes = launchers_->calls[0].attributes;
  EXPECT_EQ(attributes.at("href"), "pkg.krc");
  EXPECT_EQ(attributes.at("MD5"), kDigest);
  const std::string directory = request_.GetApplicationDirectory();
  // The archive is staged inside the application directory that the committed entry will own, not
  // in a separate temporary location.
  EXPECT_EQ(attributes.at("stageName"), directory + "\\tmp.krc");
  // No preference chooses a profile here, yet the request ends on Public, the same value the
  // summary's type reports below.
  EXPECT_EQ(request_.GetInstallProfile().CStr(), std::string("Public"));

  // The package's identity went to the summary and to the caller's preferences.
  EXPECT_EQ(std::string(summary_->GetName().get()), "Tool");
  EXPECT_EQ(std::string(summary_->GetTitle().get()), "The tool");
  EXPECT_EQ(std::string(summary_->GetVersion().get()), "1,2,0,0");
  // ExtraB of the summary carries the application directory, the same value the request and the
  // handled-package record hold.
  EXPECT_EQ(std::string(summary_->GetExtraB().get()), directory);
  EXPECT_EQ(std::string(summary_->GetType().get()), "Public");
  // An exact comparison, so a successful first install must set neither the failed nor the
  // cancelled bit.
  EXPECT_EQ(summary_->GetFlags(), kPkgSucceeded);
  EXPECT_EQ(RawPreference("PkgName"), "Tool");
  EXPECT_EQ(RawPreference("PkgTitle"), "The tool");
  EXPECT_EQ(RawPreference("PkgVersion"), "1,2,0,0");

  // The entry is committed: the index names it and its directory holds the description and the
  // symbol file; the run's record holds the final request.
  const std::string index = log_testing::ReadFile(kPublicIndex);
  EXPECT_NE(index.find("Name=\"Tool\""), std::string::npos) << index;
  EXPECT_TRUE(log_testing::FileExists((directory + "\\pkg.osd").c_str()));
  EXPECT_TRUE(log_testing::FileExists((directory + "\\pkg.sym").c_str()));
  // The run remembers each handled package under its name, and that record is what a second
  // request in the same run is answered from.
  const LaunchRequestC* record = installer_->FindHandledPackage("Tool");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::string(record->GetApplicationDirectory()), directory);

  // A successful install writes both the allowance and the installed mark to the policy symbol
  // file.
  const std::string policy = log_testing::ReadFile("C:\\policy.sym");
  EXPECT_NE(policy.find("InstallAllowed=True"), std::string::npos) << policy;
  EXPECT_NE(policy.find("PolicyInstalled=True"), std::string::npos) << policy;

  const std::vector<std::string> log = log_testing::ReadLogTexts();
  EXPECT_TRUE(LogHas(log, "The package \"The tool\" will be installed"));
  EXPECT_TRUE(LogHas(log, "Install OK \x93Tool[Common](1,2,0,0)\x94"))
      << ::testing::PrintToString(log);
}

// Each case is refused while the description is checked, so no launcher may run and no public
// index file may appear.
TEST_F(InstallPackageTest, PackagesThatCannotBeInstalledEndBeforeAnythingIsFetched) {
  const struct {
    const char* what;
    const char* attributes;
    std::string implementation;
    PreferencesT preferences;
    std::int32_t result;
    std::uint32_t flags;
    const char* logged;  // a line the log must hold ("" for none)
    const char* policy;  // the policy symbol InstallAllowed ("" when not written)
  } cases[] = {
      {"no NAME",
       " VERSION='1'",
       "<CODEBASE HREF='pkg.krc'/>",
       {},
       kInstallFailed,
       kPkgFailed,
       "The application does not have a name",
       ""},
      {"an adoption package",
       " NAME='Tool' VERSION='1'",
       "<CODEBASE HREF='pkg.krc'/>",
       {{"AdoptionPackage", "True"}, {"InstallProfile", "Public"}},
       kInstallNotApplicable,
       kPkgSucceeded,
       "InstallProfile = Public, PackageName = Tool, PackageVersion = 1",
       "False"},
      {"not for this machine",
       " NAME='Tool' VERSION='1'",
       "<OS VALUE='Solaris'/><CODEBASE HREF='pkg.krc'/>",
       {},
       kInstallNotApplicable,
       kPkgSucceeded,
       "Installation NOT APPLICABLE",
       "False"},
      {"no code base and no dependency",
       " NAME='Tool' VERSION='1'",
       "",
       {},
       kInstallNotApplicable,
       kPkgSucceeded,
       "Installation NOT APPLICABLE",
       "False"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset(c.preferences);
    // The implementation string goes inside the description's implementation, so an empty one
    // means no code base and no dependency.
    EXPECT_EQ(Install(Description(c.attributes, "", c.implementation)), c.result);
    EXPECT_TRUE(launchers_->calls.empty());
    // Both bits are masked but only the expected failed bit is compared, so not-applicable cases
    // must clear both bits, while a missing NAME must set failed and not cancelled.
    EXPECT_EQ(summary_->GetFlags() & (kPkgFailed | kPkgCancelled), c.flags & kPkgFailed);
    const std::vector<std::string> log = log_testing::ReadLogTexts();
    EXPECT_TRUE(LogHas(log, c.logged)) << ::testing::PrintToString(log);
    const std::string policy = log_testing::ReadFile("C:\\policy.sym");
    // The no-NAME case writes no allowance at all, so it is skipped here; the refused and
    // not-applicable cases must write False.
    if (c.policy[0] != '\0') {
      EXPECT_NE(policy.find(std::string("InstallAllowed=") + c.policy), std::string::npos)
          << policy;
    }
    // The index file must not exist at all, not merely lack an entry for Tool.
    EXPECT_FALSE(log_testing::FileExists(kPublicIndex));
  }
}

TEST_F(InstallPackageTest, AnEmptyTypeComesFromPkgTypeAndAPolicyNameIsKept) {
  // An empty PolicyName stays empty when PkgType is policyprofile.
  Reset({{"Install", "1"}, {"PkgType", "policyprofile"}, {"PolicyName", ""}});
  Install(Tool());
  EXPECT_EQ(RawPreference("PkgType"), "policyprofile");
  EXPECT_EQ(RawPreference("PolicyName"), "");

  // With PkgType set to Policy, PolicyName is filled with the package's name.
  Reset({{"Install", "1"}, {"PkgType", "Policy"}});
  Install(Tool());
  EXPECT_EQ(RawPreference("PolicyName"), "Tool");
}

// Handled packages are keyed per run, so a second request for the same description is answered
// from the first one's record.
TEST_F(InstallPackageTest, APackageHandledInTheRunIsNotInstalledTwice) {
  Reset({{"Install", "1"}});
  osd_DocumentI* tool = Tool();
  EXPECT_EQ(installer_->InstallPackage(tool, &request_, summary_.get(), true), kInstallDone);
  launchers_->calls.clear();
  LaunchRequestC again;
  // The second call reports Done without any launcher call and copies the first record's
  // application directory into the fresh request.
  EXPECT_EQ(installer_->InstallPackage(tool, &again, summary_.get(), false), kInstallDone);
  EXPECT_TRUE(launchers_->calls.empty());
  EXPECT_EQ(std::string(again.GetApplicationDirectory()), request_.GetApplicationDirectory());

  // In a base-package run the key is "Tool:base", which the run has not handled yet.
  GetCurrentContext()->SetRunFlags(GetCurrentContext()->GetRunFlags() |
                                   KRContextC::kRunFlagBasePackage);
  LaunchRequestC base;
  installer_->InstallPackage(tool, &base, summary_.get(), false);
  EXPECT_NE(installer_->FindHandledPackage("Tool:base"), nullptr);
  // The base-package flag is cleared again so the following tests do not run as base-package runs.
  GetCurrentContext()->SetRunFlags(GetCurrentContext()->GetRunFlags() &
                                   ~KRContextC::kRunFlagBasePackage);
}

// In a peer cache run the installer only passes the archive on, choosing the launcher from the
// archive type: krc goes as a Sync request, the cab as nop with an Async one.
TEST_F(InstallPackageTest, APeerCacheRunOnlyHandsTheArchiveToTheDescriptionLauncher) {
  const struct {
    const char* href;
    const char* archive_type;
    const char* request;
    std::uint32_t flags;
    std::int32_t result;
  } cases[] = {
      {"pkg.krc", "krc", "Sync", kPkgSucceeded | kSummaryDoneOther, kInstallDone},
      {"pkg.cab", "nop", "Async", kPkgSucceeded | kPkgFailed, kInstallFailed},
      {"pkg.cab", "nop", "Async", kPkgSucceeded | kPkgCancelled | kPkgFailed, kInstallCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive_type);
    Reset({{"UpdatePeerCache", "True"}, {"Install", "1"}});
    // The launcher's reported flags decide the result: succeeded plus kSummaryDoneOther gives
    // Done, added failed gives Failed, and failed with cancelled gives Cancelled, so cancelled
    // outranks failed.
    launchers_->flags = c.flags;
    EXPECT_EQ(Install(Description(" NAME='Tool' VERSION='1'", "",
                                  std::string("<CODEBASE HREF='") + c.href +
                                      "'/><DIGEST ALGORITHM='MD5' VALUE='abc'/>")),
              c.result);
    // The archive chooses its launcher by the archive type.
    ASSERT_EQ(Calls(), (std::vector<std::string>{std::string(c.archive_type) + ":Install"}));
    const auto& attributes = launchers_->calls[0].attributes;
    EXPECT_EQ(attributes.at("href"), c.href);
    EXPECT_EQ(attributes.at("archiveType"), c.archive_type);
    EXPECT_EQ(attributes.at("P2PRequest"), c.request);
    EXPECT_EQ(attributes.at("MD5"), "abc");
    // kSummaryDoneOther is stripped before it reaches the summary, and every other reported bit
    // passes through unchanged.
    EXPECT_EQ(summary_->GetFlags(), c.flags & ~kSummaryDoneOther);
    // Even a successful peer cache run logs no "Install OK" line, because nothing is installed
    // here.
    EXPECT_FALSE(LogHas(log_testing::ReadLogTexts(), "Install OK"));
  }
}

TEST_F(InstallPackageTest, APeerCacheRunRefusesALocalDependencyOfANetworkPackageBeforeFetching) {
  const struct {
    const char* what;
    const char* inner;           // of the description
    const char* implementation;  // beside the package's own code base
  } cases[] = {
      {"the description's dependency by a file URL",
       "<DEPENDENCY><CODEBASE HREF='file:///C:/Windows/System32/netlocal.osd'/></DEPENDENCY>",
       "<CALLOUT NAME='C'><CODEBASE HREF='callouts/c.osd'/></CALLOUT>"},
      {"the implementation's dependency on a drive", "",
       "<DEPENDENCY><CODEBASE HREF='deps/good.osd'/></DEPENDENCY>"
       "<DEPENDENCY><CODEBASE HREF='x/C:netlocal.osd'/></DEPENDENCY>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset({{"UpdatePeerCache", "True"}, {"Install", "1"}});
    // Clearing the failover first makes the network URL the only base, and it is cleared again at
    // the end of the case so later cases and tests do not inherit it.
    zud_BaseUrlC().ClearFailover();
    // A base over http makes the package count as described from the network, which is what
    // forbids code bases that name local files.
    zud_BaseUrlC().AddBase("http://main/root/packages/tool/tool.osd");
    EXPECT_EQ(Install(Description(" NAME='Tool' VERSION='1'", c.inner,
                                  std::string("<CODEBASE HREF='pkg.krc'/>") + c.implementation)),
              kInstallFailed);
    // Neither a description nor the archive was fetched.
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    const std::vector<std::string> lines = log_testing::ReadLogTexts();
    EXPECT_TRUE(LogHas(lines,
                       "of the package \x93Tool\x94 is refused: a package described from "
                       "the network may not name"));
    EXPECT_FALSE(LogHas(lines, "Install OK"));
    // A refused dependency must leave the succeeded bit clear in the summary.
    EXPECT_EQ(summary_->GetFlags() & kPkgSucceeded, 0u);
    zud_BaseUrlC().ClearFailover();
  }
}

// The progress steps on list 1 depend on the archive type, a LICENSE element and the
// VerifyCatalogSigned preference: krc gives 10 and 13, a cab with a license gives 10, 11 and 13,
// an exe gives only 13 even when signing is checked, and krc with signing gives 10, 13 and 14.
TEST_F(InstallPackageTest, TheStepsShownFollowTheSourceTheLicenseAndTheSignatureCheck) {
  const struct {
    const char* href;
    const char* inner;
    PreferencesT preferences;
    std::vector<std::int32_t> keys;  // the steps of list 1, in order
  } cases[] = {
      {"pkg.krc", "", {}, {10, 13}},
      {"pkg.cab", "<LICENSE HREF='license.txt'/>", {}, {10, 11, 13}},
      {"pkg.exe", "", {}, {13}},
      {"pkg.exe", "", {{"VerifyCatalogSigned", "True"}}, {13}},
      {"pkg.krc", "", {{"VerifyCatalogSigned", "True"}}, {10, 13, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    PreferencesT preferences = c.preferences;
    preferences.push_back({"Install", "1"});
    // A quiet run asks no questions, but the steps are still recorded in the manager's shown
    // progress.
    preferences.push_back({"UserInteractionLevel", "Quiet"});
    Reset(preferences);
    Install(Description(" NAME='Tool' VERSION='1'", c.inner,
                        std::string("<CODEBASE HREF='") + c.href + "'/>"));
    std::vector<std::int32_t> keys;
    ngi_ProgressInteractionI& progress = manager_->shown;
    // Steps are read by index in list order, so the comparison below also checks their order.
    for (std::int32_t i = 0; i < progress.GetStepCount(1); ++i) {
      keys.push_back(progress.GetStepKey(1, i));
    }
    EXPECT_EQ(keys, c.keys);
    // The search for a prior installation was ticked by the profile choice.
    if (c.keys.front() == kStepPriorInstallation) {
      EXPECT_EQ(progress.GetStepState(1, 0), 1);
    }
  }
}

// Each case declines or forbids the install before anything is fetched; a top-level package ends
// as cancelled or failed, while a dependency ends as NothingDone with neither bit set.
TEST_F(InstallPackageTest, DeclinedQuestionsInstallNothingAndCommitNoEntry) {
  const struct {
    const char* what;
    PreferencesT preferences;
    std::int32_t install_answer, radio_answer;
    bool top_level;
    std::int32_t result;
    std::uint32_t flags;
    const char* logged;
  } cases[] = {
      {"Cancel",
       {{"AskBeforeInstalling", "True"}},
       1,
       QueryAnswerOk,
       true,
       kInstallCancelled,
       kPkgCancelled,
       "Install CANCELLED"},
      {"No",
       {{"AskBeforeInstalling", "True"}},
       2,
       QueryAnswerOk,
       true,
       kInstallCancelled,
       kPkgCancelled,
       "Install CANCELLED"},
      {"No to a dependency",
       {{"AskAboutDependencies", "True"}},
       2,
       QueryAnswerOk,
       false,
       kInstallNothingDone,
       kPkgSucceeded,
       "Install FAILED"},
      {"the profile question declined",
       {{"CanModifyPrivate", "True"}},
       4,
       2,
       true,
       kInstallCancelled,
       kPkgCancelled,
       "Install CANCELLED"},
      {"no right to install anywhere",
       {{"CanModifyPublic", "False"}},
       4,
       QueryAnswerOk,
       true,
       kInstallFailed,
       kPkgFailed,
       "Install FAILED"},
      {"no right, a dependency",
       {{"CanModifyPublic", "False"}},
       4,
       QueryAnswerOk,
       false,
       kInstallNothingDone,
       kPkgSucceeded,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PreferencesT preferences = c.preferences;
    preferences.push_back({"UserInteractionLevel", "Full"});
    Reset(preferences);
    manager_->level = 0x1010;
    manager_->query.install_answer = c.install_answer;
    // A radio answer of 2 declines the profile question that CanModifyPrivate brings up, even
    // though the install question itself is accepted with 4.
    manager_->query.radio_answer = c.radio_answer;
    EXPECT_EQ(Install(Tool(), c.top_level), c.result);
    EXPECT_TRUE(launchers_->calls.empty());
    EXPECT_EQ(log_testing::ReadFile(kPublicIndex).find("Name=\"Tool\""), std::string::npos);
    // Removing kPkgSucceeded from the expectation leaves zero for both dependency cases, so a
    // refused dependency marks the summary neither failed nor cancelled.
    EXPECT_EQ(summary_->GetFlags() & (kPkgFailed | kPkgCancelled), c.flags & ~kPkgSucceeded);
    const std::vector<std::string> log = log_testing::ReadLogTexts();
    // An empty expected line means the refusal must stay silent, logging neither a failure nor a
    // success.
    if (c.logged[0] != '\0') {
      EXPECT_TRUE(LogHas(log, c.logged)) << ::testing::PrintToString(log);
    } else {
      EXPECT_FALSE(LogHas(log, "Install FAILED") || LogHas(log, "Install OK"));
    }
  }
}

// A postponed package always returns Postponed without fetching, but the postpone period reaches
// the public index only when the Install preference is set.
TEST_F(InstallPackageTest, APostponedPackageFetchesNothingAndRecordsThePeriodOnlyWithInstall) {
  const PreferencesT period = {{"PostponePackage", "True"},
                               {"PostponePeriodStart", "20261201T000000"},
                               {"PostponeNoLaterThan", "20261231T000000"}};
  // Without Install the entry is prepared but not updated with the period.
  Reset(period);
  EXPECT_EQ(Install(Tool()), kInstallPostponed);
  EXPECT_TRUE(launchers_->calls.empty());
  // An exact comparison: postponing marks the summary cancelled and nothing else.
  EXPECT_EQ(summary_->GetFlags(), kPkgCancelled);
  EXPECT_TRUE(LogHas(log_testing::ReadLogTexts(), "Installation POSTPONED"));
  EXPECT_EQ(log_testing::ReadFile(kPublicIndex).find("PostponePeriodStart"), std::string::npos);

  PreferencesT with_install = period;
  with_install.push_back({"Install", "1"});
  Reset(with_install);
  EXPECT_EQ(Install(Tool()), kInstallPostponed);
  EXPECT_TRUE(launchers_->calls.empty());
  const std::string index = log_testing::ReadFile(kPublicIndex);
  EXPECT_NE(index.find("PostponePeriodStart=\"20261201T000000\""), std::string::npos) << index;
  // PostponeNoLaterThan is stored in the index as PostponePeriodEnd, beside the postponed version.
  EXPECT_NE(index.find("PostponePeriodEnd=\"20261231T000000\""), std::string::npos) << index;
  EXPECT_NE(index.find("PostponedVersion=\"1,2,0,0\""), std::string::npos) << index;
}

TEST_F(InstallPackageTest, TheDiskSpaceQuestionNamesTheMissingKilobytesIn64Bits) {
  const std::string implementation = "<CODEBASE HREF='pkg.krc'/><DISKSIZE VALUE='3000000'/>";
  // 3000000 KB is 3,072,000,000 bytes, more than 2^31, so the shortfall must be computed in 64
  // bits to come out right.
  const std::int64_t needed = std::int64_t{3000000} * 1024;  // above 2 GiB
  const struct {
    std::int64_t free_bytes;
    std::int32_t answer;
    std::int32_t result;
    const char* question;  // "" when nothing is asked
  } cases[] = {
      {needed, QueryAnswerOk, kInstallDone, ""},
      {needed - 1, 2, kInstallCancelled, "You need to free 1KB"},
      {needed - std::int64_t{2} * 1024 * 1024 * 1024, 2, kInstallCancelled,
       "You need to free 2097153KB"},
      {0, 6, kInstallDone, "You need to free 3000001KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free_bytes);
    Reset({{"Install", "1"}});
    files_.free_bytes = c.free_bytes;
    // An answer of 2 cancels the install; 6 goes on despite the shortfall and reaches Done.
    manager_->query.message_answer = c.answer;
    EXPECT_EQ(Install(Description(" NAME='Tool' VERSION='1'", "", implementation)), c.result);
    if (c.question[0] == '\0') {
      EXPECT_TRUE(manager_->query.asked.empty());
    } else {
      ASSERT_EQ(manager_->query.asked.size(), 1u);
      EXPECT_NE(manager_->query.asked[0].find(c.question), std::string::npos)
          << manager_->query.asked[0];
      EXPECT_NE(manager_->query.asked[0].find("Insufficient disk space"), std::string::npos);
      EXPECT_EQ(manager_->query.offered, kDiskSpaceButtons);
      EXPECT_EQ(manager_->query.default_answer, kDiskSpaceDefaultAnswer);
    }
    // The archive launcher runs once only when the install goes on; a cancelled install fetches
    // nothing.
    EXPECT_EQ(launchers_->calls.size(), c.result == kInstallDone ? 1u : 0u);
  }
}

// The dependency walk runs before the package's own archive is fetched, so a dependency that
// cannot be fetched ends the install with no launcher call at all.
TEST_F(InstallPackageTest, ADependentPackageThatCannotBeFetchedEndsTheInstall) {
  Reset({{"Install", "1"}});
  EXPECT_EQ(Install(Description(" NAME='Tool' VERSION='1'", "",
                                "<CODEBASE HREF='pkg.krc'/>"
                                "<DEPENDENCY><CODEBASE HREF='other.osd'/></DEPENDENCY>")),
            kInstallFailed);
  EXPECT_TRUE(launchers_->calls.empty());
  const std::vector<std::string> log = log_testing::ReadLogTexts();
  EXPECT_TRUE(LogHas(log, "Processing dependent package")) << ::testing::PrintToString(log);
  EXPECT_TRUE(LogHas(log, "because a prerequisite package failed"));
  EXPECT_TRUE(LogHas(log, "Install FAILED"));
}

// Only a run flagged to stage without installing gets the stage question and the staged-only log
// line; any run that also installs gets the install question.
TEST_F(InstallPackageTest, AStagedOnlyRunAsksToStageAndSaysSo) {
  const struct {
    const char* what;
    std::uint32_t run_flags;
    const char* question;
    bool staged_line;  // "Performing a staged only install" is logged
  } cases[] = {
      {"staged only", KRContextC::kRunFlagStage,
       "Do you wish to stage this application for later installation?", true},
      {"staged and installed", KRContextC::kRunFlagStage | KRContextC::kRunFlagInstall,
       "Do you wish to install this application?", false},
      {"installed", KRContextC::kRunFlagInstall, "Do you wish to install this application?", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset({{"AskBeforeInstalling", "True"}, {"UserInteractionLevel", "Full"}});
    manager_->query.install_answer = 4;
    KRContextC* context = GetCurrentContext();
    const std::uint32_t flags = context->GetRunFlags();
    // The caller's run flags are saved and restored so this case's flags do not reach later cases
    // or tests.
    context->SetRunFlags(c.run_flags);
    (void)Install(Tool());
    context->SetRunFlags(flags);
    ASSERT_EQ(manager_->query.asked.size(), 1u);
    EXPECT_NE(manager_->query.asked[0].find(c.question), std::string::npos)
        << manager_->query.asked[0];
    const std::vector<std::string> log = log_testing::ReadLogTexts();
    EXPECT_EQ(LogHas(log, "Performing a staged only install"), c.staged_line)
        << ::testing::PrintToString(log);
  }
}

// The entries of the public package cache's directory: its index files and application
// directories.
std::vector<std::string> PublicCacheEntries(const log_testing::LogTestEnvironment& env) {
  std::vector<std::string> names;
  // The folder lies under the test environment's root, so this reads the same cache that the
  // installer writes during the test.
  const std::string folder = env.RootPath() + "/drive_c/pkgs/Application/Common";
  // A missing folder counts as an empty cache.
  if (!std::filesystem::is_directory(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 only matches at the start, so it acts as a prefix test: names
    // beginning with "dir2pkg." are left out and every other entry is counted.
    if (name.rfind("dir2pkg.", 0) != 0) names.push_back(name);
  }
  return names;
}

// A first install that fails, through its contents or a dependency, must leave neither an index
// entry nor any directory in the public cache.
TEST_F(InstallPackageTest, AFailedFirstInstallLeavesNoCacheEntryBehind) {
  const struct {
    const char* what;
    PreferencesT preferences;
    const char* dependency;  // a DEPENDENCY of the implementation, when there is one
    std::uint32_t flags;     // what the contents' handler reports
  } cases[] = {
      {"the contents fail", {{"Install", "1"}}, "", kPkgFailed},
      {"the contents fail, no Install preference", {}, "", kPkgFailed},
      {"a dependency cannot be fetched",
       {{"Install", "1"}},
       "<DEPENDENCY><CODEBASE HREF='other.osd'/></DEPENDENCY>",
       kPkgSucceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset(c.preferences);
    // For the dependency case the contents would succeed; the failure comes only from the walk
    // over dependencies.
    launchers_->flags = c.flags;
    EXPECT_EQ(Install(Description(" NAME='Tool' VERSION='1'", "",
                                  std::string("<CODEBASE HREF='pkg.krc'/>") + c.dependency)),
              kInstallFailed);
    EXPECT_EQ(log_testing::ReadFile(kPublicIndex).find("Name=\"Tool\""), std::string::npos);
    EXPECT_EQ(PublicCacheEntries(*env_), std::vector<std::string>{});
    EXPECT_TRUE(LogHas(log_testing::ReadLogTexts(), "Install FAILED"));

    // The next run finds no package to update.
    installer_ = std::make_unique<lod_PkgInstallerC>(manager_.get(), SymbolSetC());
    summary_ = std::make_unique<PkgSummaryC>();
    request_ = LaunchRequestC();
    // The launchers now succeed, so the second run must end as a plain first install.
    launchers_->flags = kPkgSucceeded;
    EXPECT_EQ(Install(Tool()), kInstallDone);
    const std::vector<std::string> log = log_testing::ReadLogTexts();
    EXPECT_FALSE(LogHas(log, "Existing package found")) << ::testing::PrintToString(log);
    EXPECT_TRUE(LogHas(log, "Install OK")) << ::testing::PrintToString(log);
  }
}

TEST_F(InstallPackageTest, WithoutCodeBasesNothingIsFetchedAndTheEntryIsCommitted) {
  Reset({{"Install", "1"}});
  // A policy description with an empty HREF has a usable code base but nothing to fetch.
  EXPECT_EQ(Install(Description(" NAME='Tool' VERSION='1'", "", "<CODEBASE HREF=''/>")),
            kInstallDone);
  EXPECT_TRUE(launchers_->calls.empty());
  const std::string index = log_testing::ReadFile(kPublicIndex);
  EXPECT_NE(index.find("Name=\"Tool\""), std::string::npos);
}

}  // namespace
}  // namespace install_package_test
