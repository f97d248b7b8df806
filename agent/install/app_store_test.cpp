/*
 * Tests of the store that holds one package cache per profile, and of the per-category set of such
 * stores. Stores built by hand with AddCache show the rules: profile names are compared with
 * letter case, directories without it, lookups of unknown names give empty text, and a store
 * without entries finds and lists nothing. The fixture tests build stores from preferences
 * instead. They check which caches the access preferences allow, the directories beneath the cache
 * root, and that FindExistingPackage fails and clears its outputs when no cache holds packages.
 */
#include "agent/install/app_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/install/find_existing.h"
#include "agent/install/testing/install_test_util.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace {

// Wraps a C string as QVTStringC so the calls below stay short.
QVTStringC Q(const char* text) { return QVTStringC::FromText(text); }

TEST(MultiAppInfoStoreTest, ProfilesAndDirectoriesAreUnique) {
  lod_MultiAppInfoStoreC store;
  EXPECT_TRUE(store.AddCache(Q("Public"), Q("C:\\c\\Common"), nullptr, nullptr));
  // "Public" already holds a cache, so a second directory under that profile is refused.
  EXPECT_FALSE(store.AddCache(Q("Public"), Q("C:\\c\\Other"), nullptr, nullptr));
  // "c:\C\COMMON" equals "C:\c\Common" when letter case is ignored, so it is refused even under a
  // new profile.
  EXPECT_FALSE(store.AddCache(Q("Private"), Q("c:\\C\\COMMON"), nullptr, nullptr));
  // "public" differs from "Public" by case only, which counts as a new profile, and its directory
  // is new too.
  EXPECT_TRUE(store.AddCache(Q("public"), Q("C:\\c\\lower"), nullptr, nullptr));
  EXPECT_TRUE(store.AddCache(Q("Callout"), Q("C:\\c\\Callout"), nullptr, nullptr));
  // Profiles are joined in the order they were added, with the given separator between them.
  EXPECT_STREQ(store.JoinProfiles(Q(", ")).CStr(), "Public, public, Callout");
  EXPECT_STREQ(store.GetProfileOfDirectory(Q("C:\\C\\CALLOUT")).CStr(), "Callout");
  // Only a whole directory matches: the prefix "Callou" finds no profile and gives empty text.
  EXPECT_STREQ(store.GetProfileOfDirectory(Q("C:\\c\\Callou")).CStr(), "");
  EXPECT_STREQ(store.GetDirectoryOfProfile(Q("public")).CStr(), "C:\\c\\lower");
  EXPECT_STREQ(store.GetDirectoryOfProfile(Q("Launcher")).CStr(), "");
  EXPECT_TRUE(store.RemoveCache(Q("public")));
  // The cache was removed just before, so a second removal finds nothing to remove.
  EXPECT_FALSE(store.RemoveCache(Q("public")));
  EXPECT_STREQ(store.JoinProfiles(Q(", ")).CStr(), "Public, Callout");
  EXPECT_STREQ(lod_MultiAppInfoStoreC().JoinProfiles(Q(", ")).CStr(), "");
}

TEST(MultiAppInfoStoreTest, RemovingFromAProfileWithoutCacheFails) {
  log_testing::LogTestEnvironment env;
  lod_MultiAppInfoStoreC store;
  EXPECT_TRUE(store.AddCache(Q("Public"), Q("C:\\c\\Common"), nullptr, nullptr));
  // "Private" has no cache, and "public" does not match "Public" because profile names keep their
  // case.
  EXPECT_FALSE(store.RemovePackageByName(Q("Editor"), Q("Private")));
  EXPECT_FALSE(store.RemovePackageByName(Q("Editor"), Q("public")));
  // A cache that does not list the package removes nothing and says nothing.
  EXPECT_FALSE(store.RemovePackageByName(Q("Editor"), Q("Public")));
  // None of the three failures writes a log line.
  EXPECT_TRUE(log_testing::ReadLogTexts().empty());
}

TEST(MultiAppInfoStoreTest, AStoreWithoutEntriesFindsAndListsNothing) {
  lod_MultiAppInfoStoreC store;
  // Neither cache gets its last two arguments, and the test expects nothing to be found in it.
  store.AddCache(Q("Public"), Q("C:\\c\\Common"), nullptr, nullptr);
  store.AddCache(Q("Callout"), Q("C:\\c\\Callout"), nullptr, nullptr);
  LaunchRequestC request;
  request.SetName("kept");
  // A failed search leaves the request as it was, so the name "kept" survives both calls.
  EXPECT_FALSE(store.Find(&request, Q("Editor"), Q("")));
  EXPECT_FALSE(store.FindByAliasOrName(&request, Q("Editor"), Q("Public")));
  EXPECT_STREQ(request.GetName(), "kept");
  ASSERT_TRUE(store.OpenAll());
  store.Rewind();
  // Right after Rewind the walk is at its end, because there is no entry to visit.
  EXPECT_TRUE(store.AtEnd());
  request.SetPackageType(Q("Policy"));
  // At the end, Current clears the request: it has no name, and its package type is back to
  // "Application" although "Policy" was set.
  store.Current(&request);
  EXPECT_EQ(request.GetName(), nullptr);
  EXPECT_STREQ(request.GetPackageType().CStr(), "Application");
  // Next does not move past the end.
  store.Next();
  EXPECT_TRUE(store.AtEnd());
  store.CloseAll();
}

struct CategoryCaseT {
  const char* name;
  std::int32_t index;
};

TEST(AppStoreSetTest, CategoriesAndAliasesSelectTheirIndex) {
  // Names are compared without letter case. Unknown and empty names fall to index 0, the same as
  // "package" and "Application".
  const CategoryCaseT cases[] = {
      {"package", 0},
      {"PACKAGE", 0},
      {"Application", 0},
      {"Policy", 1},
      {"policyprofile", 1},
      {"UploadSettings", 2},
      {"clientsettings", 2},
      {"Profile", 3},
      {"SCHEDULE", 4},
      {"Unknown", 0},
      {"", 0},
  };
  for (const CategoryCaseT& c : cases) {
    EXPECT_EQ(GetAppStoreSet(Q(c.name))->GetIndex(), c.index) << c.name;
  }
  EXPECT_TRUE(DestroyAppStoreSet());
}

// Each test gets a cache root and an account name, and a recording interaction manager in the
// current context; TearDown destroys the store set so the next test builds it again.
class AppStoreSetPrefsTest : public ::testing::Test {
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

// One row: the PublicAppAccess, PrivateAppAccess and MultiUserSupport values, and the profiles the
// store should join to.
struct StoreProfilesCaseT {
  const char* public_access;
  const char* private_access;
  const char* multi_user;
  const char* profiles;
};

TEST_F(AppStoreSetPrefsTest, TheStoreHoldsTheCachesTheAccessAllows) {
  // "NoAccess" is matched without case, so "noaccess" also drops Public. MultiUserSupport "False"
  // drops Private even when access allows it. Launcher and Callout are present in every row.
  const StoreProfilesCaseT cases[] = {
      {"", "", "True", "Public, Private, Launcher, Callout"},
      {"NoAccess", "", "True", "Private, Launcher, Callout"},
      {"noaccess", "NoAccess", "True", "Public, Launcher, Callout"},
      {"", "", "False", "Public, Launcher, Callout"},
  };
  for (const StoreProfilesCaseT& c : cases) {
    SCOPED_TRACE(c.profiles);
    env_.Set("PublicAppAccess", c.public_access);
    env_.Set("PrivateAppAccess", c.private_access);
    env_.Set("MultiUserSupport", c.multi_user);
    AppStoreSetC* set = GetAppStoreSet(Q("Policy"));
    // The old store is deleted so that the next GetCurrentStore builds a new one from the
    // preferences just set.
    set->DeleteCurrentStore();
    lod_MultiAppInfoStoreC* store = set->GetCurrentStore();
    ASSERT_NE(store, nullptr);
    // A second call returns the same store instead of building another.
    EXPECT_EQ(set->GetCurrentStore(), store);
    EXPECT_STREQ(store->JoinProfiles(Q(", ")).CStr(), c.profiles);
  }
  lod_MultiAppInfoStoreC* store = GetAppStoreSet(Q("Policy"))->GetCurrentStore();
  // The Policy directory is "C:\pkgs\Policy": Launcher uses it as is, while Callout and Public
  // ("Common") are subdirectories of it.
  EXPECT_STREQ(store->GetDirectoryOfProfile(Q("Launcher")).CStr(), "C:\\pkgs\\Policy");
  EXPECT_STREQ(store->GetDirectoryOfProfile(Q("Callout")).CStr(), "C:\\pkgs\\Policy\\Callout");
  EXPECT_STREQ(store->GetDirectoryOfProfile(Q("Public")).CStr(), "C:\\pkgs\\Policy\\Common");
  // Every inform taken for a store was given back.
  EXPECT_EQ(manager_.returned.size(), manager_.taken.size());
  // Nothing was created on disk.
  EXPECT_FALSE(log_testing::FileExists("C:\\pkgs"));
  // Index 5 lies past the five category indexes 0 to 4, so the set is out of range and has no
  // current store.
  AppStoreSetC* set = GetAppStoreSet(Q("Policy"));
  set->SetIndex(5);
  EXPECT_TRUE(set->IsIndexOutOfRange());
  EXPECT_EQ(set->GetCurrentStore(), nullptr);
}

TEST_F(AppStoreSetPrefsTest, NoExistingPackageIsFoundWithoutPackageCaches) {
  env_.Set("PkgType", "Application");
  QVTStringC profile = Q("stale");
  LaunchRequestC request;
  // Any non-null address will do here; it only makes it visible that the call sets the pointer to
  // null.
  zud_LauncherAppC* application = reinterpret_cast<zud_LauncherAppC*>(&manager_);
  EXPECT_FALSE(FindExistingPackage(Q("Editor"), &profile, &request, &application));
  EXPECT_TRUE(profile.IsEmpty());
  EXPECT_EQ(application, nullptr);
  EXPECT_EQ(request.GetName(), nullptr);

  // A second search with a user domain and an install profile set still finds nothing and clears
  // the profile again.
  env_.Set("InstallerSetUserDomain", "Yes");
  env_.Set("InstallProfile", "Callout");
  EXPECT_FALSE(FindExistingPackage(Q("Viewer"), &profile, &request, &application));
  EXPECT_TRUE(profile.IsEmpty());

  LaunchRequestC installed;
  installed.SetName("stale");
  // When nothing is found, the request loses the name it had, and its install profile and package
  // type are empty.
  FindInstalledApplication(&installed, Q("Editor"));
  EXPECT_EQ(installed.GetName(), nullptr);
  EXPECT_TRUE(installed.GetInstallProfile().IsEmpty());
  EXPECT_TRUE(installed.GetPackageType().IsEmpty());

  // Each failed FindExistingPackage writes exactly one line, and FindInstalledApplication writes
  // none.
  const std::vector<std::string> expected = {"No existing package found: Editor",
                                             "No existing package found: Viewer"};
  EXPECT_EQ(log_testing::ReadLogTexts(), expected);
}

}  // namespace
