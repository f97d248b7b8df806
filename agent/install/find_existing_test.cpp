/*
 * Checks that FindExistingPackage and FindInstalledApplication report nothing found when no
 * package cache holds entries. It also checks that they clear their outputs instead of leaving
 * earlier values, and that each failed package search logs exactly one line. The fixture sets a
 * cache root and an account, installs a recording manager, and destroys the store set after each
 * test.
 */
#include "agent/install/find_existing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/install/pkgcache/app_store.h"
#include "agent/install/testing/install_test_util.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace {

QVTStringC Q(const char* text) { return QVTStringC::FromText(text); }

class FindExistingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("PkgCacheDirectory", "C:\\pkgs");
    env_.Set("UserAccountName", "jane");
    GetCurrentContext()->SetInteractionManager(&manager_);
  }
  void TearDown() override { DestroyAppStoreSet(); }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
};

TEST_F(FindExistingTest, NoExistingPackageIsFoundWithoutPackageCaches) {
  env_.Set("PkgType", "Application");
  QVTStringC profile = Q("stale");
  LaunchRequestC request;
  // Starts non-null only so that resetting it to null can be seen.
  zud_LauncherAppC* application = reinterpret_cast<zud_LauncherAppC*>(&manager_);
  EXPECT_FALSE(FindExistingPackage(Q("Editor"), &profile, &request, &application));
  EXPECT_TRUE(profile.IsEmpty());
  EXPECT_EQ(application, nullptr);
  EXPECT_EQ(request.GetName(), nullptr);

  // A user domain and a Callout install profile still lead to no match, and the profile is cleared
  // once more.
  env_.Set("InstallerSetUserDomain", "Yes");
  env_.Set("InstallProfile", "Callout");
  EXPECT_FALSE(FindExistingPackage(Q("Viewer"), &profile, &request, &application));
  EXPECT_TRUE(profile.IsEmpty());

  LaunchRequestC installed;
  installed.SetName("stale");
  // Clears the stale name, and leaves the install profile and package type empty.
  FindInstalledApplication(&installed, Q("Editor"));
  EXPECT_EQ(installed.GetName(), nullptr);
  EXPECT_TRUE(installed.GetInstallProfile().IsEmpty());
  EXPECT_TRUE(installed.GetPackageType().IsEmpty());

  // One line for each failed FindExistingPackage; FindInstalledApplication adds none.
  const std::vector<std::string> expected = {"No existing package found: Editor",
                                             "No existing package found: Viewer"};
  EXPECT_EQ(log_testing::ReadLogTexts(), expected);
}

}  // namespace
