/*
 * Tests the category stores and their caches against index and description files that the test
 * helpers write under "C:\pkgs". The checks cover: unique profiles and directories, search order
 * and letter case, iteration across empty caches, package operations reaching only their profile's
 * cache, category selection, and which caches a store built from preferences holds.
 */
#include "agent/install/pkgcache/app_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/install/pkgcache/testing/pkg_cache_test_util.h"
#include "agent/ui/testing/ui_test_util.h"
#include "common/kit/file_helpers.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"
#include "platform/testing/planted_files.h"

namespace {

using pkgcache_testing::IndexText;
using pkgcache_testing::Osd;

// Short builder for QVTStringC arguments.
QVTStringC Q(const char* text) { return QVTStringC::FromText(text); }

// These are the directories CreateCurrentStore makes for the Application category with the cache
// folder "C:\pkgs" and the account "jane".
constexpr char kPublic[] = "C:\\pkgs\\Application\\Common";
constexpr char kPrivate[] = "C:\\pkgs\\Application\\jane";
constexpr char kLauncher[] = "C:\\pkgs\\Application";
constexpr char kCallout[] = "C:\\pkgs\\Application\\Callout";

// One cached package: its name, application directory and catalog name (its alias; none when
// empty).
struct CachedT {
  const char* name;
  const char* directory;
  const char* catalog = "";
};

// An index in the cache directory listing the packages, each with its description.
void WriteCache(const std::string& cache, const std::vector<CachedT>& packages) {
  // Writes one Package element per entry into the cache's dir2pkg.xml and a pkg.osd with that NAME
  // into each application directory. An ASSERT here returns only from this helper.
  std::string elements;
  for (const CachedT& package : packages) {
    elements += std::string("<Package Name=\"") + package.name + "\" Directory=\"" +
                package.directory + "\"";
    // The catalog name becomes the entry's alias, as the alias searches below show.
    if (*package.catalog != '\0')
      elements += std::string(" CatalogName=\"") + package.catalog + "\"";
    elements += "/>\r\n";
    ASSERT_TRUE(log_testing::WriteFile((cache + "\\" + package.directory + "\\pkg.osd").c_str(),
                                       Osd(package.name)));
  }
  ASSERT_TRUE(log_testing::WriteFile((cache + "\\dir2pkg.xml").c_str(), IndexText(elements)));
}

// "profile|application directory's last component|name", or "-" for a request without name.
std::string Shown(const LaunchRequestC& request) {
  if (request.GetName() == nullptr) return "-";
  std::string directory =
      request.GetApplicationDirectory() != nullptr ? request.GetApplicationDirectory() : "";
  // With no backslash, rfind gives npos and npos + 1 wraps to 0, so the whole text is kept.
  directory = directory.substr(directory.rfind('\\') + 1);
  return std::string(request.GetInstallProfile().CStr()) + "|" + directory + "|" +
         request.GetName();
}

class MultiAppInfoStoreTest : public pkgcache_testing::PkgCacheFixture {
 protected:
  // Public, Private, Launcher and Callout, in this order.
  void AddFourCaches() {
    ASSERT_TRUE(store_.AddCache(Q("Public"), Q(kPublic), &inform_, nullptr));
    ASSERT_TRUE(store_.AddCache(Q("Private"), Q(kPrivate), &inform_, nullptr));
    ASSERT_TRUE(store_.AddCache(Q("Launcher"), Q(kLauncher), &inform_, nullptr));
    ASSERT_TRUE(store_.AddCache(Q("Callout"), Q(kCallout), &inform_, nullptr));
  }

  // Every entry of one iteration of the store, as Shown.
  std::vector<std::string> Iterated() {
    std::vector<std::string> shown;
    // A marker entry makes a failed OpenAll show up as a mismatch instead of an empty list.
    if (!store_.OpenAll()) return {"<not open>"};
    for (store_.Rewind(); !store_.AtEnd(); store_.Next()) {
      LaunchRequestC request;
      store_.Current(&request);
      shown.push_back(Shown(request));
    }
    store_.CloseAll();
    return shown;
  }

  lod_MultiAppInfoStoreC store_;
};

TEST_F(MultiAppInfoStoreTest, ProfilesAndDirectoriesAreUnique) {
  // Duplicate profile rejected; the next line rejects a directory that differs only in case;
  // "public" is accepted because profiles compare exactly.
  EXPECT_TRUE(store_.AddCache(Q("Public"), Q("C:\\c\\Common"), nullptr, nullptr));
  EXPECT_FALSE(store_.AddCache(Q("Public"), Q("C:\\c\\Other"), nullptr, nullptr));
  EXPECT_FALSE(store_.AddCache(Q("Private"), Q("c:\\C\\COMMON"), nullptr, nullptr));
  EXPECT_TRUE(store_.AddCache(Q("public"), Q("C:\\c\\lower"), nullptr, nullptr));
  EXPECT_TRUE(store_.AddCache(Q("Callout"), Q("C:\\c\\Callout"), nullptr, nullptr));
  // Directories compare whole: a prefix or a longer text is another directory.
  EXPECT_TRUE(store_.AddCache(Q("Launcher"), Q("C:\\c"), nullptr, nullptr));
  EXPECT_TRUE(store_.HasDirectory(Q("c:\\C")));
  EXPECT_FALSE(store_.HasDirectory(Q("C:\\c\\")));
  EXPECT_FALSE(store_.HasProfile(Q("launcher")));
  EXPECT_STREQ(store_.JoinProfiles(Q(", ")).CStr(), "Public, public, Callout, Launcher");
  EXPECT_STREQ(store_.GetProfileOfDirectory(Q("C:\\C\\CALLOUT")).CStr(), "Callout");
  EXPECT_STREQ(store_.GetProfileOfDirectory(Q("C:\\c\\Callou")).CStr(), "");
  EXPECT_STREQ(store_.GetDirectoryOfProfile(Q("public")).CStr(), "C:\\c\\lower");
  EXPECT_STREQ(store_.GetDirectoryOfProfile(Q("Private")).CStr(), "");
  // The second removal fails because the profile is already gone.
  EXPECT_TRUE(store_.RemoveCache(Q("public")));
  EXPECT_FALSE(store_.RemoveCache(Q("public")));
  EXPECT_STREQ(store_.JoinProfiles(Q("")).CStr(), "PublicCalloutLauncher");
  EXPECT_TRUE(store_.RemoveCache(Q("Launcher")));
  EXPECT_STREQ(store_.JoinProfiles(Q(", ")).CStr(), "Public, Callout");
  EXPECT_STREQ(lod_MultiAppInfoStoreC().JoinProfiles(Q(", ")).CStr(), "");
  // Nothing is made on disk by adding caches.
  EXPECT_FALSE(log_testing::FileExists("C:\\c"));
}

TEST_F(MultiAppInfoStoreTest, RemovingFromAProfileWithoutCacheFails) {
  ASSERT_TRUE(store_.AddCache(Q("Public"), Q(kPublic), &inform_, nullptr));
  WriteCache(kPublic, {{"Editor", "pkg00001"}});
  EXPECT_FALSE(store_.RemovePackageByName(Q("Editor"), Q("Private")));
  // Package operations need the exact profile: "public" reaches no cache, while the name matches
  // ignoring case ("EDITOR").
  EXPECT_FALSE(store_.RemovePackageByName(Q("Editor"), Q("public")));
  EXPECT_FALSE(store_.RemovePackageByName(Q("Viewer"), Q("Public")));
  EXPECT_TRUE(log_testing::FileExists("C:\\pkgs\\Application\\Common\\pkg00001\\pkg.osd"));
  EXPECT_TRUE(store_.RemovePackageByName(Q("EDITOR"), Q("Public")));
  EXPECT_FALSE(log_testing::FileExists("C:\\pkgs\\Application\\Common\\pkg00001"));
  EXPECT_EQ(Iterated(), std::vector<std::string>());
}

enum class FindByT { kName, kAliasOrName, kDocument };

struct SearchCaseT {
  FindByT by;
  const char* name;  // for kDocument the NAME of the description (null: none)
  const char* profile;
  const char* found;  // Shown, or "kept" when nothing matched
};

// Public's Editor carries the alias "Ed", so an alias search for "Editor" skips it and finds
// Private's Editor. A name search ignores aliases, so "Post" is not found. The Launcher cache has
// no index, so its profile finds nothing.
TEST_F(MultiAppInfoStoreTest, SearchesFollowTheOrderOfTheCachesAndIgnoreLetterCase) {
  AddFourCaches();
  WriteCache(kPublic, {{"Editor", "pkg00001", "Ed"}, {"Viewer", "pkg00002"}});
  WriteCache(kPrivate, {{"Mailer", "pkg00001", "Post"}, {"Editor", "pkg00002"}});
  // The launcher cache has no index at all.
  WriteCache(kCallout, {{"Editor", "pkg00001"}, {"Hook", "pkg00003"}});
  const SearchCaseT cases[] = {
      {FindByT::kName, "Editor", "", "Public|pkg00001|Editor"},
      {FindByT::kName, "EDITOR", "Private", "Private|pkg00002|Editor"},
      {FindByT::kName, "editor", "Callout", "Callout|pkg00001|Editor"},
      {FindByT::kName, "Editor", "callout", "kept"},
      {FindByT::kName, "Editor", "Launcher", "kept"},
      {FindByT::kName, "Editor", "Nobody", "kept"},
      {FindByT::kName, "hook", "", "Callout|pkg00003|Hook"},
      {FindByT::kName, "Edito", "", "kept"},
      {FindByT::kName, "Editors", "", "kept"},
      {FindByT::kName, "Post", "", "kept"},
      {FindByT::kName, "", "", "kept"},
      {FindByT::kAliasOrName, "post", "", "Private|pkg00001|Mailer"},
      {FindByT::kAliasOrName, "Mailer", "", "kept"},
      {FindByT::kAliasOrName, "Editor", "", "Private|pkg00002|Editor"},
      {FindByT::kAliasOrName, "ED", "Public", "Public|pkg00001|Editor"},
      {FindByT::kAliasOrName, "viewer", "", "Public|pkg00002|Viewer"},
      {FindByT::kDocument, "HOOK", "", "Callout|pkg00003|Hook"},
      {FindByT::kDocument, "Editor", "Private", "Private|pkg00002|Editor"},
      {FindByT::kDocument, nullptr, "", "kept"},
  };
  osd_DocumentFactoryC factory;
  for (const SearchCaseT& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.by)) + " " + (c.name ? c.name : "-") + " in " +
                 c.profile);
    // The request starts as "Kept||kept", so a search that leaves it alone is visible in Shown.
    LaunchRequestC request = LaunchRequestC::FromRecord("kept", nullptr, Q("Kept"), nullptr,
                                                        LaunchPolicyT(), false, false);
    bool found = false;
    switch (c.by) {
      case FindByT::kName:
        found = store_.Find(&request, Q(c.name), Q(c.profile));
        break;
      case FindByT::kAliasOrName:
        found = store_.FindByAliasOrName(&request, Q(c.name), Q(c.profile));
        break;
      case FindByT::kDocument: {
        // With no name, the description has no NAME element, which FindByDocument treats as
        // matching nothing.
        const std::string text =
            c.name != nullptr
                ? Osd(c.name)
                : "<?xml version=\"1.0\"?>\r\n<SOFTPKG VERSION=\"1,0,0,0\"><TITLE>t</TITLE>"
                  "</SOFTPKG>\r\n";
        ASSERT_TRUE(log_testing::WriteFile("C:\\work\\wanted.osd", text));
        osd_DocumentI* document = factory.LoadDocument("C:\\work\\wanted.osd", nullptr);
        ASSERT_NE(document, nullptr);
        found = store_.FindByDocument(&request, document, Q(c.profile));
        factory.ReleaseDocument(document);
        break;
      }
    }
    const std::string expected = c.found;
    EXPECT_EQ(found, expected != "kept");
    EXPECT_EQ(Shown(request), expected == "kept" ? "Kept||kept" : expected);
  }
  // A null description fails before the null request could be touched.
  EXPECT_FALSE(store_.FindByDocument(nullptr, nullptr, Q("")));
  // Every search closed what it opened: the whole store iterates.
  EXPECT_EQ(Iterated().size(), 6u);
  EXPECT_TRUE(inform_.reports.empty());
}

struct IterationCaseT {
  const char* what;
  std::vector<std::vector<CachedT>> caches;  // Public, Private, Launcher, Callout; {} no index
  std::vector<std::string> entries;
};

TEST_F(MultiAppInfoStoreTest, IterationPassesOverEmptyCaches) {
  const IterationCaseT cases[] = {
      {"all empty", {{}, {}, {}, {}}, {}},
      {"first two empty",
       {{}, {}, {{"A", "pkg00001"}, {"B", "pkg00002"}}, {{"C", "pkg00001"}}},
       {"Launcher|pkg00001|A", "Launcher|pkg00002|B", "Callout|pkg00001|C"}},
      {"gaps",
       {{{"A", "pkg00001"}}, {}, {{"B", "pkg00001"}}, {}},
       {"Public|pkg00001|A", "Launcher|pkg00001|B"}},
      {"last only", {{}, {}, {}, {{"C", "pkg00004"}}}, {"Callout|pkg00004|C"}},
  };
  for (const IterationCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    log_testing::LogTestEnvironment env;
    lod_MultiAppInfoStoreC store;
    const char* directories[] = {kPublic, kPrivate, kLauncher, kCallout};
    const char* profiles[] = {"Public", "Private", "Launcher", "Callout"};
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(store.AddCache(Q(profiles[i]), Q(directories[i]), &inform_, nullptr));
      if (!c.caches[i].empty()) WriteCache(directories[i], c.caches[i]);
    }
    ASSERT_TRUE(store.OpenAll());
    std::vector<std::string> shown;
    // The size cap stops an iteration that would otherwise never reach AtEnd.
    for (store.Rewind(); !store.AtEnd() && shown.size() < 10; store.Next()) {
      LaunchRequestC request;
      store.Current(&request);
      shown.push_back(Shown(request));
    }
    EXPECT_EQ(shown, c.entries);
    // At the end: a default request, and Next stays there.
    LaunchRequestC request;
    request.SetName("kept");
    request.SetPackageType(Q("Policy"));
    store.Current(&request);
    EXPECT_EQ(request.GetName(), nullptr);
    EXPECT_STREQ(request.GetPackageType().CStr(), "Application");
    store.Next();
    EXPECT_TRUE(store.AtEnd());
    // A second pass gives the same.
    store.Rewind();
    if (!c.entries.empty()) {
      store.Current(&request);
      EXPECT_EQ(Shown(request), c.entries.front());
    }
    store.CloseAll();
  }
}

TEST_F(MultiAppInfoStoreTest, OpenAllFailsWholeWhenOneIndexDoesNotOpen) {
  AddFourCaches();
  WriteCache(kPublic, {{"Editor", "pkg00001"}});
  // A folder where the callout cache's index belongs: the index cannot be read.
  CreateDirectoryTree("C:\\pkgs\\Application\\Callout\\dir2pkg.xml");
  EXPECT_FALSE(store_.OpenAll());
  // Every index was closed again: the searches open them anew, skipping the broken cache.
  LaunchRequestC request;
  // Search opens each cache itself and skips the broken one, so lookups still work after the
  // failed OpenAll.
  EXPECT_TRUE(store_.Find(&request, Q("Editor"), Q("")));
  EXPECT_EQ(Shown(request), "Public|pkg00001|Editor");
  EXPECT_FALSE(store_.Find(&request, Q("Hook"), Q("Callout")));
}

TEST_F(MultiAppInfoStoreTest, RemovingACacheKeepsTheIteration) {
  AddFourCaches();
  WriteCache(kPublic, {{"A", "pkg00001"}});
  WriteCache(kCallout, {{"C", "pkg00001"}});
  ASSERT_TRUE(store_.OpenAll());
  store_.Rewind();
  // The Private cache moves under the cursor unpositioned and has no index, so Current gives the
  // default request; Rewind then skips ahead to Callout.
  EXPECT_TRUE(store_.RemoveCache(Q("Public")));
  LaunchRequestC request;
  store_.Current(&request);
  EXPECT_EQ(Shown(request), "-");
  store_.Rewind();
  store_.Current(&request);
  EXPECT_EQ(Shown(request), "Callout|pkg00001|C");
  store_.CloseAll();
  EXPECT_STREQ(store_.JoinProfiles(Q(",")).CStr(), "Private,Launcher,Callout");
}

// Loads a description with the NAME from a file of the test machine; the factory releases it.
osd_DocumentI* LoadOsd(osd_DocumentFactoryC* factory, const char* name) {
  if (!log_testing::WriteFile("C:\\work\\loaded.osd", Osd(name))) return nullptr;
  return factory->LoadDocument("C:\\work\\loaded.osd", nullptr);
}

TEST_F(MultiAppInfoStoreTest, PackageOperationsReachOnlyTheCacheOfTheirProfile) {
  AddFourCaches();
  osd_DocumentFactoryC factory;
  osd_DocumentI* editor = LoadOsd(&factory, "Editor");
  ASSERT_NE(editor, nullptr);
  LaunchRequestC request;
  request.SetName("Editor");
  // No cache of these profiles: nothing happens anywhere.
  for (const char* profile : {"", "public", "Nobody"}) {
    SCOPED_TRACE(profile);
    EXPECT_FALSE(store_.PreparePackage(editor, Q(profile)));
    EXPECT_FALSE(store_.RemovePackageOfDocument(editor, Q(profile)));
    request = LaunchRequestC::FromRecord("Editor", "C:\\pkgs\\Application\\Common\\pkg00001",
                                         Q(profile), nullptr, LaunchPolicyT(), false, false);
    EXPECT_FALSE(store_.CopyInPackage(editor, &request));
    EXPECT_FALSE(store_.CommitPackage(&request));
    EXPECT_FALSE(store_.UpdatePackageEntry(&request));
  }
  EXPECT_FALSE(store_.CommitPackage(nullptr));
  EXPECT_FALSE(log_testing::FileExists("C:\\pkgs"));

  // The private cache gets the package; the others stay without it.
  EXPECT_TRUE(store_.PreparePackage(editor, Q("Private")));
  EXPECT_EQ(Iterated(), std::vector<std::string>({"Private|pkg00001|Editor"}));
  ASSERT_TRUE(store_.Find(&request, Q("editor"), Q("")));
  EXPECT_EQ(Shown(request), "Private|pkg00001|Editor");
  EXPECT_TRUE(store_.CommitPackage(&request));
  EXPECT_TRUE(log_testing::FileExists("C:\\pkgs\\Application\\jane\\pkg00001\\pkg.osd"));
  EXPECT_TRUE(store_.UpdatePackageEntry(&request));
  EXPECT_FALSE(store_.RemovePackageOfDocument(editor, Q("Public")));
  // Removal from a profile that lacks the package fails; from its own profile it empties the
  // store.
  EXPECT_TRUE(store_.RemovePackageOfDocument(editor, Q("Private")));
  EXPECT_EQ(Iterated(), std::vector<std::string>());
  factory.ReleaseDocument(editor);
}

struct CategoryCaseT {
  const char* name;
  std::int32_t index;
};

// Only whole names count, ignoring case: a trailing space or a plural falls back to 0.
TEST(AppStoreSetTest, CategoriesAndAliasesSelectTheirIndex) {
  const CategoryCaseT cases[] = {
      {"package", 0},      {"PACKAGE", 0},       {"Application", 0},    {"application", 0},
      {"Policy", 1},       {"policyprofile", 1}, {"UploadSettings", 2}, {"clientsettings", 2},
      {"Profile", 3},      {"SCHEDULE", 4},      {"Unknown", 0},        {"", 0},
      {"Applications", 0}, {"Polic", 0},         {"Profiles", 0},       {"Schedule ", 0},
  };
  for (const CategoryCaseT& c : cases) {
    EXPECT_EQ(GetAppStoreSet(Q(c.name))->GetIndex(), c.index) << c.name;
  }
  // One set for the process until it is destroyed.
  AppStoreSetC* set = GetAppStoreSet(Q("Policy"));
  EXPECT_EQ(GetAppStoreSet(Q("Schedule")), set);
  // Destroying twice succeeds both times.
  EXPECT_TRUE(DestroyAppStoreSet());
  EXPECT_TRUE(DestroyAppStoreSet());
}

// Hands out a recording inform and counts what is taken and given back.
class CountingManagerC : public ui_testing::FakeWindowedManagerC {
 public:
  CountingManagerC() : FakeWindowedManagerC(&deletions_) {}
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    ++taken;
    return FakeWindowedManagerC::GetInteraction(id);
  }
  int taken = 0;

 private:
  int deletions_ = 0;
};

class AppStoreSetPrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache folder goes through a variable, showing that the root preference is expanded.
    env_.Set("PkgCacheDirectory", "C:\\$(Sub)");
    env_.Set("Sub", "pkgs");
    env_.Set("UserAccountName", "jane");
    GetCurrentContext()->SetInteractionManager(&manager_);
  }
  void TearDown() override {
    // Destroying the set makes the next test build its stores from scratch.
    DestroyAppStoreSet();
    GetCurrentContext()->SetInteractionManager(nullptr);
  }

  log_testing::LogTestEnvironment env_;
  CountingManagerC manager_;
};

struct StoreProfilesCaseT {
  const char* public_access;
  const char* private_access;
  const char* multi_user;
  const char* account;
  const char* profiles;
};

TEST_F(AppStoreSetPrefsTest, TheStoreHoldsTheCachesTheAccessAllows) {
  // Access values deny only when they are exactly "NoAccess". "Yes" counts as multi-user support,
  // "False" does not. Account names that collide with the category's own entries or climb out of
  // it give no private cache.
  const StoreProfilesCaseT cases[] = {
      {"", "", "True", "jane", "Public, Private, Launcher, Callout"},
      {"NoAccess", "", "True", "jane", "Private, Launcher, Callout"},
      {"noaccess", "NoAccess", "True", "jane", "Public, Launcher, Callout"},
      {"NoAccess ", "NOACCESS", "Yes", "jane", "Public, Private, Launcher, Callout"},
      {"", "", "False", "jane", "Public, Launcher, Callout"},
      // An account name that names a directory shared with others gives no private cache.
      {"", "", "True", "Callout", "Public, Launcher, Callout"},
      {"", "", "True", "COMMON", "Public, Launcher, Callout"},
      {"NoAccess", "", "True", "common", "Launcher, Callout"},
      {"", "", "True", "PKG00001", "Public, Launcher, Callout"},
      {"", "", "True", "dir2pkg.xml", "Public, Launcher, Callout"},
      {"", "", "True", "pkgjane", "Public, Private, Launcher, Callout"},
      // No private cache outside the category, nor in the category's own directory.
      {"", "", "True", "..\\..\\Windows", "Public, Launcher, Callout"},
      {"", "", "True", "", "Public, Launcher, Callout"},
      {"", "", "True", "..", "Public, Launcher, Callout"},
  };
  for (const StoreProfilesCaseT& c : cases) {
    SCOPED_TRACE(std::string(c.profiles) + " for " + c.account);
    env_.Set("PublicAppAccess", c.public_access);
    env_.Set("PrivateAppAccess", c.private_access);
    env_.Set("MultiUserSupport", c.multi_user);
    env_.Set("UserAccountName", c.account);
    AppStoreSetC* set = GetAppStoreSet(Q("Policy"));
    // Deleting first makes each case build a store from its own preferences; the second
    // GetCurrentStore must return the same one.
    set->DeleteCurrentStore();
    lod_MultiAppInfoStoreC* store = set->GetCurrentStore();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(set->GetCurrentStore(), store);
    EXPECT_STREQ(store->JoinProfiles(Q(", ")).CStr(), c.profiles);
  }
  env_.Set("UserAccountName", "jane");
  env_.Set("PublicAppAccess", "");
  AppStoreSetC* set = GetAppStoreSet(Q("Policy"));
  set->DeleteCurrentStore();
  lod_MultiAppInfoStoreC* store = set->GetCurrentStore();
  EXPECT_STREQ(store->GetDirectoryOfProfile(Q("Launcher")).CStr(), "C:\\pkgs\\Policy");
  EXPECT_STREQ(store->GetDirectoryOfProfile(Q("Callout")).CStr(), "C:\\pkgs\\Policy\\Callout");
  EXPECT_STREQ(store->GetDirectoryOfProfile(Q("Public")).CStr(), "C:\\pkgs\\Policy\\Common");
  EXPECT_STREQ(store->GetDirectoryOfProfile(Q("Private")).CStr(), "C:\\pkgs\\Policy\\jane");
  // Every inform taken for a store was given back.
  EXPECT_GT(manager_.taken, 0);
  // Each store build released the inform it took.
  EXPECT_EQ(manager_.released, manager_.taken);
  // Nothing was created on disk.
  EXPECT_FALSE(log_testing::FileExists("C:\\pkgs"));
  // Indices outside 0 to 4 give no store.
  set->SetIndex(5);
  EXPECT_TRUE(set->IsIndexOutOfRange());
  EXPECT_EQ(set->GetCurrentStore(), nullptr);
  set->SetIndex(-1);
  EXPECT_TRUE(set->IsIndexOutOfRange());
  EXPECT_EQ(set->GetCurrentStore(), nullptr);
}

TEST_F(AppStoreSetPrefsTest, AStoreIsKeptUntilDeletedAndEachCategoryHasItsOwn) {
  env_.Set("MultiUserSupport", "True");
  AppStoreSetC* set = GetAppStoreSet(Q("Package"));
  lod_MultiAppInfoStoreC* applications = set->GetCurrentStore();
  EXPECT_STREQ(applications->GetDirectoryOfProfile(Q("Launcher")).CStr(), "C:\\pkgs\\Application");
  // Later changes of the preferences do not change a store already built.
  env_.Set("PublicAppAccess", "NoAccess");
  env_.Set("UserAccountName", "john");
  EXPECT_EQ(GetAppStoreSet(Q("application"))->GetCurrentStore(), applications);
  EXPECT_STREQ(applications->JoinProfiles(Q(",")).CStr(), "Public,Private,Launcher,Callout");
  EXPECT_STREQ(applications->GetDirectoryOfProfile(Q("Private")).CStr(),
               "C:\\pkgs\\Application\\jane");
  lod_MultiAppInfoStoreC* schedules = GetAppStoreSet(Q("Schedule"))->GetCurrentStore();
  EXPECT_NE(schedules, applications);
  EXPECT_STREQ(schedules->JoinProfiles(Q(",")).CStr(), "Private,Launcher,Callout");
  EXPECT_STREQ(schedules->GetDirectoryOfProfile(Q("Private")).CStr(), "C:\\pkgs\\Schedule\\john");
  // Deleted, the store is built anew from the preferences of the time.
  GetAppStoreSet(Q("Package"))->DeleteCurrentStore();
  lod_MultiAppInfoStoreC* rebuilt = GetAppStoreSet(Q("Package"))->GetCurrentStore();
  EXPECT_STREQ(rebuilt->JoinProfiles(Q(",")).CStr(), "Private,Launcher,Callout");
}

TEST_F(AppStoreSetPrefsTest, PreparingGoesToTheStoreOfTheCurrentCategory) {
  osd_DocumentFactoryC factory;
  osd_DocumentI* editor = LoadOsd(&factory, "Editor");
  ASSERT_NE(editor, nullptr);
  // "PolicyProfile" selects the Policy slot, so the index appears under C:\pkgs\Policy\Callout and
  // nothing is made for Application.
  AppStoreSetC* set = GetAppStoreSet(Q("PolicyProfile"));
  EXPECT_TRUE(set->PrepareInCurrentStore(editor, Q("Callout")));
  EXPECT_FALSE(set->PrepareInCurrentStore(editor, Q("Nobody")));
  EXPECT_TRUE(log_testing::FileExists("C:\\pkgs\\Policy\\Callout\\dir2pkg.xml"));
  EXPECT_FALSE(log_testing::FileExists("C:\\pkgs\\Application"));
  // An out-of-range index makes PrepareInCurrentStore fail without a store.
  set->SetIndex(7);
  EXPECT_FALSE(set->PrepareInCurrentStore(editor, Q("Callout")));
  factory.ReleaseDocument(editor);
}

TEST_F(AppStoreSetPrefsTest, WithoutACacheFolderTheStoreHasNoCaches) {
  // An empty folder and one expanding to nothing both leave the store without caches, so nothing
  // is created at a drive root.
  for (const char* folder : {"", "$(Unset)"}) {
    SCOPED_TRACE(folder);
    env_.Set("PkgCacheDirectory", folder);
    AppStoreSetC* set = GetAppStoreSet(Q("Application"));
    set->DeleteCurrentStore();
    lod_MultiAppInfoStoreC* store = set->GetCurrentStore();
    ASSERT_NE(store, nullptr);
    EXPECT_STREQ(store->JoinProfiles(Q(",")).CStr(), "");
    LaunchRequestC request;
    EXPECT_FALSE(store->Find(&request, Q("Editor"), Q("")));
    EXPECT_FALSE(log_testing::FileExists("C:\\Application"));
  }
  EXPECT_EQ(manager_.released, manager_.taken);
}

TEST_F(AppStoreSetPrefsTest, AStoreWithoutInteractionManagerStillWorks) {
  // With no manager, the store is still built with every cache, and no interaction is taken.
  GetCurrentContext()->SetInteractionManager(nullptr);
  lod_MultiAppInfoStoreC* store = GetAppStoreSet(Q("Profile"))->GetCurrentStore();
  ASSERT_NE(store, nullptr);
  EXPECT_STREQ(store->GetDirectoryOfProfile(Q("Callout")).CStr(), "C:\\pkgs\\Profile\\Callout");
  EXPECT_EQ(manager_.taken, 0);
}

}  // namespace
