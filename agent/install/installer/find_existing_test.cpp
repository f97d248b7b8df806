/*
 * Tests the existing-package lookup against package indexes and application folders that the test
 * writes to disk itself. The fixture provides a log test environment and installs a recording
 * interaction manager in the current context. After each test it destroys the app store set, so
 * stores built from one test's preferences never serve the next. The table test rebuilds the
 * environment and files per case. It then checks the result, the profile, the request and the
 * application record, plus the InstallProfile preference afterwards and the single outcome line
 * logged.
 */
#include "agent/install/installer/find_existing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent/describe/lines/web_line.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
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
  // Store state built from this test's preferences must not carry over to the next test.
  void TearDown() override { DestroyAppStoreSet(); }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
};

TEST_F(FindExistingTest, NoExistingPackageIsFoundWithoutPackageCaches) {
  env_.Set("PkgType", "Application");
  QVTStringC profile = Q("stale");
  LaunchRequestC request;
  // A non-null pointer that is never dereferenced, so the check below proves the lookup resets it
  // to null.
  zud_LauncherAppC* application = reinterpret_cast<zud_LauncherAppC*>(&manager_);
  EXPECT_FALSE(FindExistingPackage(Q("Editor"), &profile, &request, &application));
  EXPECT_TRUE(profile.IsEmpty());
  EXPECT_EQ(application, nullptr);
  EXPECT_EQ(request.GetName(), nullptr);

  // Restricting the search to one profile still finds nothing without caches, and the profile
  // comes back empty.
  env_.Set("InstallerSetUserDomain", "Yes");
  env_.Set("InstallProfile", "Callout");
  EXPECT_FALSE(FindExistingPackage(Q("Viewer"), &profile, &request, &application));
  EXPECT_TRUE(profile.IsEmpty());

  LaunchRequestC installed;
  // A preset name shows that FindInstalledApplication replaces the request wholesale with the
  // default one it found.
  installed.SetName("stale");
  FindInstalledApplication(&installed, Q("Editor"));
  EXPECT_EQ(installed.GetName(), nullptr);
  EXPECT_TRUE(installed.GetInstallProfile().IsEmpty());
  EXPECT_TRUE(installed.GetPackageType().IsEmpty());

  const std::vector<std::string> expected = {"No existing package found: Editor",
                                             "No existing package found: Viewer"};
  // FindInstalledApplication logs nothing, so only the two FindExistingPackage outcomes appear.
  EXPECT_EQ(log_testing::ReadLogTexts(), expected);
}

constexpr char kPackageIndexStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE CachedPackages>\n\n"
    "<CachedPackages Version=\"2.0\">\n";

// Writes the index of a package cache of the application category listing the packages.
void WritePackageIndex(const char* cache, const std::vector<const char*>& packages) {
  // Directory names count up from pkg00001 in list order, one per package.
  std::string text = kPackageIndexStart;
  int directory = 1;
  for (const char* name : packages) {
    text += std::string("<Package Name=\"") + name + "\" Directory=\"pkg0000" +
            std::to_string(directory++) + "\"/>\n";
  }
  text += "</CachedPackages>\n";
  // The index goes under PkgCacheDirectory, in its Application folder and then the named cache's
  // folder.
  ASSERT_TRUE(log_testing::WriteFile(
      (std::string("C:\\pkgs\\Application\\") + cache + "\\dir2pkg.xml").c_str(), text));
}

void WriteApp(const char* cache, const char* name) {
  // Each application is one folder named after it, holding a contents.krc file.
  ASSERT_TRUE(log_testing::WriteFile((std::string(cache) + "\\" + name + "\\contents.krc").c_str(),
                                     "Title: app\n"));
}

struct ExistingCaseT {
  const char* name;
  std::vector<std::pair<const char*, const char*>> preferences;
  bool found;
  const char* profile;
  // The one log line expected to contain "package found".
  const char* logged;
  const char* request_name;     // null: a default request
  const char* app_cache;        // null: no application found
  const char* install_profile;  // the preference afterwards
};

// The package caches hold Tool and Helper (private), Editor (public) and Editor (callout); the
// application caches Viewer (public), Notes (private), Helper (callout) and Viewer and Launchy
// (launcher).
TEST_F(FindExistingTest, ExistingPackagesAreFoundInThePackageAndApplicationCaches) {
  // The request name "Editor" for the query "editor" shows that the stored spelling comes back
  // while the log keeps the queried one. Helper is in both the private package cache and the
  // callout application cache, so Private wins unless PrivateAppAccess is NoAccess. Launchy sits
  // only in the launcher cache, which no searched profile reaches. "Yes" and "True" both read
  // true, while "No" falls back to the full search.
  const ExistingCaseT cases[] = {
      {"Tool",
       {},
       true,
       "Private",
       "Existing package found: PkgCache\\Private\\Tool",
       "Tool",
       nullptr,
       "Private"},
      {"Editor",
       {},
       true,
       "Public",
       "Existing package found: PkgCache\\Public\\Editor",
       "Editor",
       nullptr,
       "Public"},
      {"editor",
       {{"PkgType", "package"}},
       true,
       "Public",
       "Existing package found: PkgCache\\Public\\editor",
       "Editor",
       nullptr,
       "Public"},
      {"Viewer",
       {},
       true,
       "Public",
       "Existing package found: Cache\\Public\\Viewer",
       nullptr,
       "Public",
       "Public"},
      {"VIEWER",
       {{"PkgType", ""}},
       true,
       "Public",
       "Existing package found: Cache\\Public\\VIEWER",
       nullptr,
       "Public",
       "Public"},
      {"Viewer",
       {{"PkgType", "package"}},
       true,
       "Public",
       "Existing package found: Cache\\Public\\Viewer",
       nullptr,
       "Public",
       "Public"},
      {"Viewer",
       {{"PkgType", "Policy"}},
       false,
       "",
       "No existing package found: Viewer",
       nullptr,
       nullptr,
       "Before"},
      {"Viewer",
       {{"PublicAppAccess", "NoAccess"}},
       false,
       "",
       "No existing package found: Viewer",
       nullptr,
       nullptr,
       "Before"},
      {"Notes",
       {},
       true,
       "Private",
       "Existing package found: Cache\\Private\\Notes",
       nullptr,
       "Private",
       "Private"},
      {"Launchy", {}, false, "", "No existing package found: Launchy", nullptr, nullptr, "Before"},
      // The private profile is not searched without access to it.
      {"Tool",
       {{"PrivateAppAccess", "NoAccess"}},
       false,
       "",
       "No existing package found: Tool",
       nullptr,
       nullptr,
       "Before"},
      {"Helper",
       {{"PrivateAppAccess", "NoAccess"}},
       true,
       "Callout",
       "Existing package found: Cache\\Callout\\Helper",
       nullptr,
       "Callout",
       "Callout"},
      {"Helper",
       {},
       true,
       "Private",
       "Existing package found: PkgCache\\Private\\Helper",
       "Helper",
       nullptr,
       "Private"},
      // A profile given by InstallerSetUserDomain is the only one searched.
      {"Editor",
       {{"InstallerSetUserDomain", "Yes"}, {"InstallProfile", "Callout"}},
       true,
       "Callout",
       "Existing package found: PkgCache\\Callout\\Editor",
       "Editor",
       nullptr,
       "Callout"},
      {"Tool",
       {{"InstallerSetUserDomain", "Yes"}, {"InstallProfile", "Callout"}},
       false,
       "",
       "No existing package found: Tool",
       nullptr,
       nullptr,
       "Callout"},
      {"Helper",
       {{"InstallerSetUserDomain", "True"}, {"InstallProfile", "Callout"}},
       true,
       "Callout",
       "Existing package found: Cache\\Callout\\Helper",
       nullptr,
       "Callout",
       "Callout"},
      {"Viewer",
       {{"InstallerSetUserDomain", "Yes"}, {"InstallProfile", "Public"}, {"PkgType", "Policy"}},
       false,
       "",
       "No existing package found: Viewer",
       nullptr,
       nullptr,
       "Public"},
      // InstallerSetUserDomain that does not read true searches every profile.
      {"Editor",
       {{"InstallerSetUserDomain", "No"}, {"InstallProfile", "Callout"}},
       true,
       "Public",
       "Existing package found: PkgCache\\Public\\Editor",
       "Editor",
       nullptr,
       "Public"},
  };
  for (const ExistingCaseT& c : cases) {
    std::string trace = c.name;
    for (const auto& [name, value] : c.preferences) trace += std::string(" ") + name + "=" + value;
    SCOPED_TRACE(trace);
    log_testing::LogTestEnvironment env;
    install_testing::RecordingManagerC manager;
    GetCurrentContext()->SetInteractionManager(&manager);
    env.Set("PkgCacheDirectory", "C:\\pkgs");
    env.Set("UserAccountName", "jane");
    env.Set("MultiUserSupport", "True");
    env.Set("PkgType", "Application");
    // "Before" lets each case show whether a hit overwrote the preference or a miss left it alone.
    env.Set("InstallProfile", "Before");
    env.Set("PublicAppCache", "C:\\apps\\Common");
    env.Set("PrivateAppCache", "C:\\apps\\jane");
    env.Set("CalloutAppCache", "C:\\apps\\Callout");
    env.Set("LauncherAppCache", "C:\\launcher");
    // Applied after the defaults so that a case can override PkgType or add access and domain
    // preferences.
    for (const auto& [name, value] : c.preferences) env.Set(name, value);
    WritePackageIndex("jane", {"Tool", "Helper"});
    WritePackageIndex("Common", {"Editor"});
    WritePackageIndex("Callout", {"Editor"});
    WriteApp("C:\\apps\\Common", "Viewer");
    WriteApp("C:\\apps\\jane", "Notes");
    WriteApp("C:\\apps\\Callout", "Helper");
    WriteApp("C:\\launcher", "Viewer");
    WriteApp("C:\\launcher", "Launchy");

    QVTStringC profile = Q("stale");
    LaunchRequestC request;
    zud_LauncherAppC* application = reinterpret_cast<zud_LauncherAppC*>(&manager);
    EXPECT_EQ(FindExistingPackage(Q(c.name), &profile, &request, &application), c.found);
    EXPECT_STREQ(profile.CStr(), c.profile);
    if (c.request_name == nullptr) {
      EXPECT_EQ(request.GetName(), nullptr);
      EXPECT_TRUE(request.GetInstallProfile().IsEmpty());
    } else {
      // A package-cache hit fills the request, whose install profile must equal the profile
      // reported.
      EXPECT_STREQ(request.GetName(), c.request_name);
      EXPECT_STREQ(request.GetInstallProfile().CStr(), c.profile);
    }
    if (c.app_cache == nullptr) {
      EXPECT_EQ(application, nullptr);
    } else {
      ASSERT_NE(application, nullptr);
      EXPECT_EQ(std::string(application->GetCacheName().CStr()), c.app_cache);
      EXPECT_TRUE(EqualsAsciiNoCase(application->GetName(), c.name)) << application->GetName();
    }
    EXPECT_EQ(install_testing::RawPreference("InstallProfile"), c.install_profile);
    std::vector<std::string> outcome;
    for (const std::string& line : log_testing::ReadLogTexts()) {
      // Only the outcome lines are compared, since the cache reads may log other lines.
      if (line.find("package found") != std::string::npos) outcome.push_back(line);
    }
    EXPECT_EQ(outcome, std::vector<std::string>{c.logged});
    // The manager is a local of this iteration, so it is removed from the context before the loop
    // moves on.
    GetCurrentContext()->SetInteractionManager(nullptr);
    DestroyAppStoreSet();
  }
}

// The application caches are read afresh for every lookup.
TEST_F(FindExistingTest, TheApplicationCachesAreRescannedForEveryLookup) {
  env_.Set("PkgType", "Application");
  env_.Set("PublicAppCache", "C:\\apps\\Common");
  env_.Set("CalloutAppCache", "C:\\apps\\Callout");
  // Nothing is found before the folders exist.
  EXPECT_EQ(FindAppInAppCaches(Q("Viewer"), Q("Public")), nullptr);
  WriteApp("C:\\apps\\Common", "Viewer");
  WriteApp("C:\\apps\\Callout", "Viewer");
  // A lower-case name and profile still match, and the returned record keeps the folder's own
  // spelling.
  zud_LauncherAppC* app = FindAppInAppCaches(Q("viewer"), Q("callout"));
  ASSERT_NE(app, nullptr);
  EXPECT_STREQ(app->GetName(), "Viewer");
  EXPECT_STREQ(app->GetCacheName().CStr(), "Callout");
  // PrivateAppCache is not set in this test, so the private profile finds nothing.
  EXPECT_EQ(FindAppInAppCaches(Q("Viewer"), Q("Private")), nullptr);
  // An empty profile matches no cache.
  EXPECT_EQ(FindAppInAppCaches(Q("Viewer"), Q("")), nullptr);
}

}  // namespace
