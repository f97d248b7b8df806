/*
 * Tests the flag-word table of PackageOutcomeFromFlags. It also drives RunPackage through
 * registered test launchers, which script the summary's flags and name and record the archive
 * attributes they saw. The fixture sets a recording interaction manager, a process-wide installer
 * and a run context, all undone in TearDown, and clears the process-wide summary around each test.
 * The run tests check the attributes passed, the unrecognised-format report, which application
 * directories are cleaned, and that bad names or paths neither fail the run nor touch files
 * outside it.
 */
#include "agent/driver/package_run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/pkgcache/launcher_app.h"
#include "agent/install/records/launch_request.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/test_launcher.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/kit/pkg_summary.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace {

using log_testing::FileExists;
using log_testing::WriteFile;
using objects_testing::kAbsent;
using objects_testing::LauncherScriptT;
using objects_testing::TestLauncherRegistrationC;

// Rows follow the override order. 0x1|0x10|0x20 gives 3 because restart is checked after updated.
// 0x1|0x20|0x100 gives 8 because the reboot branch runs after restart. 0x80 without 0x1 gives 7
// because the dependent bit counts only on success.
TEST(PackageOutcomeTest, FlagWordsGiveTheirOutcomes) {
  const struct {
    std::uint32_t flags;
    int outcome;
  } cases[] = {
      {0x1, 1},
      {0x1 | 0x10, 2},
      {0x1 | 0x20, 3},
      {0x1 | 0x10 | 0x20, 3},
      {0x1 | 0x40, 4},
      {0x1 | 0x200, 10},
      {0x1 | 0x40 | 0x200, 9},
      {0x1 | 0x100, 8},
      {0x1 | 0x40 | 0x80, 5},
      {0x1 | 0x20 | 0x100, 8},
      {0x1 | 0x2, 7},
      {0x2 | 0x4, 0},
      {0x1 | 0x4, 0},
      {0, 7},
      {0x8, 7},
      {0x80, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackageOutcomeFromFlags(c.flags), c.outcome) << std::hex << c.flags;
  }
}

// A run of its own: a machine root, an interaction manager of recording interactions, the
// process-wide installer and object-model context, and a folder for staged files.
class PackageRunTest : public ::testing::Test {
 protected:
  // Thread errors and the process-wide summary are cleared so no test starts with another's flags.
  // The temporary and package-cache directories are pointed at C:\tmp and C:\pkgs.
  void SetUp() override {
    foundation_testing::ClearThreadErrors();
    GetProcessPackageSummary().Clear();
    env_.Set("TempDirectory", "C:\\tmp");
    env_.Set("PkgCacheDirectory", "C:\\pkgs");
    ASSERT_TRUE(WriteFile("C:\\tmp\\placeholder", ""));
    // The recording manager is set on the current context before the installer is built on it. The
    // run context the archive receives is set last.
    GetCurrentContext()->SetInteractionManager(&manager_);
    installer_ = std::make_unique<lod_PkgInstallerC>(&manager_, SymbolSetC());
    SetCurrentPkgInstaller(installer_.get());
    context_ = new KrlContextC;
    SetRunContext(context_);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the process-wide pointers are cleared before the installer they
    // point to is destroyed. The app-store set is destroyed so cache edits do not reach the next
    // test.
    SetRunContext(nullptr);
    SetCurrentPkgInstaller(nullptr);
    installer_.reset();
    DestroyAppStoreSet();
    GetCurrentContext()->SetInteractionManager(nullptr);
    GetProcessPackageSummary().Clear();
  }

  int Run(const char* href, const char* stage = nullptr, bool peer = false) {
    // A non-null sentinel, so the check below fails unless RunPackage clears the entry and nothing
    // fills it again.
    zud_LauncherAppC* entry = reinterpret_cast<zud_LauncherAppC*>(this);  // must be cleared
    const int outcome = RunPackage(href, stage, &entry, &request_, nullptr, peer);
    EXPECT_EQ(entry, nullptr);
    return outcome;
  }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
  std::unique_ptr<lod_PkgInstallerC> installer_;
  KrlContextC* context_ = nullptr;
  LaunchRequestC request_;
};

TEST_F(PackageRunTest, TheArchiveGetsTheHrefAndTheRunsSwitches) {
  // The launcher answers 0x1|0x40, an upgrade, so the outcome is 4. Without a stage name, both
  // href and fullName get the URL.
  TestLauncherRegistrationC osd("osd", LauncherScriptT{.flags = 0x1 | 0x40});
  EXPECT_EQ(Run("http://h/pkg.osd"), 4);
  const objects_testing::LauncherRecordT& seen = osd.Record();
  EXPECT_EQ(seen.href, "http://h/pkg.osd");
  EXPECT_EQ(seen.full_name, "http://h/pkg.osd");
  EXPECT_NE(seen.stage_name, kAbsent);  // a temporary file reserved for the download
  EXPECT_EQ(seen.source_from_cache, "False");
  EXPECT_EQ(seen.p2p_request, kAbsent);
  EXPECT_EQ(seen.context, context_);

  // The second run turns on source-from-cache and the peer flag. The summary is cleared so its
  // outcome comes from this run's flags alone.
  installer_->SetSourceFromCache(true);
  GetProcessPackageSummary().Clear();
  EXPECT_EQ(Run("http://h/pkg.osd", nullptr, true), 4);
  EXPECT_EQ(osd.Record().source_from_cache, "True");
  EXPECT_EQ(osd.Record().p2p_request, "None");
  EXPECT_TRUE(manager_.inform.reports.empty());
}

TEST_F(PackageRunTest, AStageNameReplacesTheHrefButNotTheFullName) {
  ASSERT_TRUE(WriteFile("C:\\pkgs\\local.osd", "<SOFTPKG NAME=\"x\"/>"));
  TestLauncherRegistrationC osd("osd", LauncherScriptT{.flags = 0x1});
  // Success alone (0x1) gives 1. Only stageName gets the local path, while fullName keeps the URL.
  EXPECT_EQ(Run("http://h/pkg.osd", "C:\\pkgs\\local.osd"), 1);
  EXPECT_EQ(osd.Record().stage_name, "C:\\pkgs\\local.osd");
  EXPECT_EQ(osd.Record().href, kAbsent);
  EXPECT_EQ(osd.Record().full_name, "http://h/pkg.osd");
  EXPECT_TRUE(FileExists("C:\\pkgs\\local.osd"));  // a local file is never deleted
}

TEST_F(PackageRunTest, AFormatNotRecognisedIsShownOnlyWithAnHref) {
  // No launcher for the type: whatever the flags say, the run is cancelled.
  GetProcessPackageSummary().SetFlags(0x1 | 0x40);
  EXPECT_EQ(Run("http://h/pkg.zip"), kOutcomeCancelled);
  ASSERT_EQ(manager_.inform.reports.size(), 1u);
  EXPECT_EQ(manager_.inform.reports[0].status, kCannotInstallFile);
  EXPECT_EQ(manager_.inform.reports[0].text,
            "Parcel Steward cannot install the file \"http://h/pkg.zip\".\n\n"
            "Its format is not recognized.");

  manager_.inform.reports.clear();
  // An empty and a null href are both unrecognised and cancelled, and neither produces a report.
  EXPECT_EQ(Run(""), kOutcomeCancelled);
  EXPECT_EQ(Run(nullptr), kOutcomeCancelled);
  EXPECT_TRUE(manager_.inform.reports.empty());
}

TEST_F(PackageRunTest, TheRunsApplicationDirectoriesAreCleaned) {
  // One keeps its description and loses only its temporary files, in sub-folders too; the other
  // has none and goes, with its entry in the package cache.
  for (const char* file : {"pkg.osd", "tmp.1", "TMP.2", "tmpx", "keep.txt", "sub\\Tmp.3",
                           "sub\\keep.tmp", "sub\\deeper\\tmp.4"}) {
    ASSERT_TRUE(WriteFile((std::string("C:\\apps\\kept\\") + file).c_str(), "x"));
  }
  // The cache index lists Gone in pkg00001, and Other. Only Gone's entry and folder must go.
  ASSERT_TRUE(WriteFile("C:\\pkgs\\Application\\Common\\dir2pkg.xml",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE CachedPackages>\n\n"
                        "<CachedPackages Version=\"2.0\">\n"
                        "<Package Name=\"Gone\" Directory=\"pkg00001\"/>\n"
                        "<Package Name=\"Other\" Directory=\"pkg00002\"/>\n"
                        "</CachedPackages>\n"));
  ASSERT_TRUE(WriteFile("C:\\pkgs\\Application\\Common\\pkg00001\\pkg.osd", "x"));
  ASSERT_TRUE(WriteFile("C:\\apps\\gone\\file.dll", "x"));
  ASSERT_TRUE(WriteFile("C:\\apps\\gone\\sub\\tmp.5", "x"));
  const QVTStringC type = QVTStringC::FromText("Application");
  LaunchRequestC* kept = installer_->AddHandledPackage("Kept", type, false, false);
  kept->SetApplicationDirectory("C:\\apps\\kept");
  LaunchRequestC* gone = installer_->AddHandledPackage("Gone", type, false, false);
  gone->SetApplicationDirectory("C:\\apps\\gone");
  gone->SetInstallProfile(QVTStringC::FromText("Public"));
  // A request without a directory, and one naming no directory, are passed over.
  installer_->AddHandledPackage("NoDirectory", type, false, false);
  installer_->AddHandledPackage("Missing", type, false, false)
      ->SetApplicationDirectory("C:\\apps\\missing");

  TestLauncherRegistrationC osd("osd", LauncherScriptT{.flags = 0x1});
  EXPECT_EQ(Run("http://h/pkg.osd"), 1);

  // Kept has pkg.osd, so only names starting with tmp. go, in any case and at any depth. tmpx and
  // keep.tmp stay.
  for (const char* file : {"pkg.osd", "tmpx", "keep.txt", "sub\\keep.tmp"}) {
    EXPECT_TRUE(FileExists((std::string("C:\\apps\\kept\\") + file).c_str())) << file;
  }
  for (const char* file : {"tmp.1", "TMP.2", "sub\\Tmp.3", "sub\\deeper\\tmp.4"}) {
    EXPECT_FALSE(FileExists((std::string("C:\\apps\\kept\\") + file).c_str())) << file;
  }
  // Gone had no pkg.osd, so its whole tree, its cache folder and its index entry go, while Other's
  // entry stays.
  EXPECT_FALSE(FileExists("C:\\apps\\gone"));
  EXPECT_FALSE(FileExists("C:\\pkgs\\Application\\Common\\pkg00001"));
  const std::string index = log_testing::ReadFile("C:\\pkgs\\Application\\Common\\dir2pkg.xml");
  EXPECT_EQ(index.find("Gone"), std::string::npos) << index;
  EXPECT_NE(index.find("Other"), std::string::npos) << index;
}

TEST_F(PackageRunTest, AnUnrecognisedPackageCleansNothing) {
  ASSERT_TRUE(WriteFile("C:\\apps\\gone\\file.dll", "x"));
  installer_->AddHandledPackage("Gone", QVTStringC::FromText("Application"), false, false)
      ->SetApplicationDirectory("C:\\apps\\gone");
  // An empty href is unrecognised, so the cleaning loop never runs and Gone's file stays.
  EXPECT_EQ(Run(""), kOutcomeCancelled);
  EXPECT_TRUE(FileExists("C:\\apps\\gone\\file.dll"));
}

TEST_F(PackageRunTest, BadInputNeitherCrashesNorCleansOutsideTheRun) {
  // A summary without a name, a name of forbidden characters, a directory that is a file.
  ASSERT_TRUE(WriteFile("C:\\apps\\file", "x"));
  ASSERT_TRUE(WriteFile("C:\\apps\\tmp.outside", "x"));
  installer_->AddHandledPackage("AFile", QVTStringC::FromText("Application"), false, false)
      ->SetApplicationDirectory("C:\\apps\\file");
  // Each name is scripted into the summary. The empty one skips the lookup; the others reach
  // FindExistingPackage, and every run still gives outcome 1.
  for (const char* name : {"", "a<b>|c:*?\"", "..\\..\\x"}) {
    TestLauncherRegistrationC osd("osd", LauncherScriptT{.flags = 0x1, .name = name});
    EXPECT_EQ(Run("http://h/pkg.osd"), 1) << name;
  }
  // The file named as a directory fails IsDirectoryName, and C:\apps\tmp.outside lies in no
  // application directory of the run, so both stay.
  EXPECT_TRUE(FileExists("C:\\apps\\file"));
  EXPECT_TRUE(FileExists("C:\\apps\\tmp.outside"));
}

}  // namespace
