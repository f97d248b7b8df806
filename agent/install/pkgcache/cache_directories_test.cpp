#include "agent/install/pkgcache/cache_directories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/install/records/install_text.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/file_helpers.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/runtime/file_queries.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/planted_files.h"

namespace {

// The raw value of the preference in the current kit context's store; "<missing>" when the
// preference does not exist.
std::string RawPreference(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  if (!preferences.ExistsByName(FromSystem8(name))) return "<missing>";
  return Sys8StringBufC(preferences.GetValueByName(FromSystem8(name), false)).Text();
}

constexpr const char* kCategories[] = {"Application", "Policy", "ClientSettings", "Profile",
                                       "Schedule"};

struct AccessCaseT {
  const char* can_modify_public;
  const char* can_modify_private;
  const char* public_access;
  std::vector<std::string> made;      // in every category
  std::vector<std::string> not_made;  // in no category
  const char* private_cache;
};

TEST(CacheDirectoriesTest, PackageCachesAreMadeAsAccessAllows) {
  const AccessCaseT cases[] = {
      {"True", "True", "", {"Common", "jane", "Callout"}, {}, "C:\\pkgs\\Application\\jane"},
      {"True", "False", "", {"Common", "Callout"}, {"jane"}, "C:\\pkgs\\Application\\Common"},
      {"True", "True", "NoAccess", {"jane", "Callout"}, {"Common"}, "C:\\pkgs\\Application\\jane"},
      {"False", "False", "", {"Callout"}, {"Common", "jane"}, "C:\\pkgs\\Application\\Common"},
  };
  for (const AccessCaseT& c : cases) {
    SCOPED_TRACE(std::string(c.can_modify_public) + c.can_modify_private + c.public_access);
    log_testing::LogTestEnvironment env;
    env.Set("PkgCacheDirectory", "C:\\$(Sub)");
    env.Set("Sub", "pkgs");
    env.Set("UserAccountName", "jane");
    env.Set("MultiUserSupport", "True");
    env.Set("CanModifyPublic", c.can_modify_public);
    env.Set("CanModifyPrivate", c.can_modify_private);
    env.Set("PublicAppAccess", c.public_access);
    ASSERT_TRUE(PreparePackageCacheDirectories(true));
    for (const char* category : kCategories) {
      const std::string directory = std::string("C:\\pkgs\\") + category;
      for (const std::string& name : c.made) {
        EXPECT_TRUE(IsDirectoryName((directory + "\\" + name).c_str())) << directory << name;
      }
      for (const std::string& name : c.not_made) {
        EXPECT_FALSE(IsDirectoryName((directory + "\\" + name).c_str())) << directory << name;
      }
    }
    EXPECT_EQ(RawPreference("CalloutPkgCache"), "C:\\pkgs\\Application\\Callout");
    EXPECT_EQ(RawPreference("PublicPkgCache"), "C:\\pkgs\\Application\\Common");
    EXPECT_EQ(RawPreference("PrivatePkgCache"), c.private_cache);
    // A second call finds everything in place.
    EXPECT_TRUE(PreparePackageCacheDirectories(true));
  }
}

TEST(CacheDirectoriesTest, WithoutCreateOnlyThePreferencesAreSet) {
  log_testing::LogTestEnvironment env;
  env.Set("PkgCacheDirectory", "C:\\pkgs");
  env.Set("CanModifyPublic", "True");
  EXPECT_TRUE(PreparePackageCacheDirectories(false));
  EXPECT_FALSE(log_testing::FileExists("C:\\pkgs"));
  EXPECT_EQ(RawPreference("PublicPkgCache"), "C:\\pkgs\\Application\\Common");
  EXPECT_EQ(RawPreference("PrivatePkgCache"), "C:\\pkgs\\Application\\Common");
}

TEST(CacheDirectoriesTest, ADirectoryThatCannotBeMadeLeavesThePreferences) {
  log_testing::LogTestEnvironment env;
  env.Set("PkgCacheDirectory", "C:\\pkgs");
  env.Set("CacheDirectory", "C:\\apps");
  env.Set("PublicPkgCache", "kept");
  env.Set("PublicAppCache", "kept");
  env.Set("CanModifyPublic", "True");
  // A file where the policy category's directory belongs.
  ASSERT_TRUE(log_testing::WriteFile("C:\\pkgs\\Policy", "in the way"));
  ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\Callout", "in the way"));
  EXPECT_FALSE(PreparePackageCacheDirectories(true));
  EXPECT_EQ(RawPreference("PublicPkgCache"), "kept");
  EXPECT_TRUE(IsDirectoryName("C:\\pkgs\\Application\\Common"));
  // Categories after the failing one are not visited.
  EXPECT_FALSE(IsDirectoryName("C:\\pkgs\\ClientSettings"));
  // The other directories of the application caches are still made.
  EXPECT_FALSE(PrepareAppCacheDirectories());
  EXPECT_TRUE(IsDirectoryName("C:\\apps\\Common"));
  EXPECT_EQ(RawPreference("PublicAppCache"), "kept");
}

struct AppCacheCaseT {
  const char* can_modify_public;
  const char* can_modify_private;
  const char* public_access;
  const char* private_access;
  std::vector<std::string> made;
  std::vector<std::string> not_made;
  const char* private_cache;
};

TEST(CacheDirectoriesTest, ApplicationCachesAreMadeAsAccessAllows) {
  const AppCacheCaseT cases[] = {
      {"True", "True", "", "", {"Common", "jane", "Callout"}, {}, "C:\\apps\\jane"},
      {"True", "False", "", "", {"Common", "Callout"}, {"jane"}, "C:\\apps\\Common"},
      {"True", "True", "NoAccess", "", {"jane", "Callout"}, {"Common"}, "C:\\apps\\jane"},
      {"True", "True", "", "NoAccess", {"Common", "Callout"}, {"jane"}, "C:\\apps\\Common"},
      {"False", "False", "", "", {"Callout"}, {"Common", "jane"}, "C:\\apps\\Common"},
  };
  for (const AppCacheCaseT& c : cases) {
    SCOPED_TRACE(std::string(c.can_modify_public) + c.can_modify_private + c.public_access + "/" +
                 c.private_access);
    log_testing::LogTestEnvironment env;
    env.Set("CacheDirectory", "C:\\$(Sub)");
    env.Set("Sub", "apps");
    env.Set("UserAccountName", "jane");
    env.Set("MultiUserSupport", "True");
    env.Set("CanModifyPublic", c.can_modify_public);
    env.Set("CanModifyPrivate", c.can_modify_private);
    env.Set("PublicAppAccess", c.public_access);
    env.Set("PrivateAppAccess", c.private_access);
    env.Set("LauncherAppCache", "C:\\launcher");
    ASSERT_TRUE(PrepareAppCacheDirectories());
    for (const std::string& name : c.made) {
      EXPECT_TRUE(IsDirectoryName(("C:\\apps\\" + name).c_str())) << name;
    }
    for (const std::string& name : c.not_made) {
      EXPECT_FALSE(IsDirectoryName(("C:\\apps\\" + name).c_str())) << name;
    }
    EXPECT_EQ(RawPreference("CalloutAppCache"), "C:\\apps\\Callout");
    EXPECT_EQ(RawPreference("PublicAppCache"), "C:\\apps\\Common");
    EXPECT_EQ(RawPreference("PrivateAppCache"), c.private_cache);
    // The launcher's cache keeps its configured value and is not made.
    EXPECT_EQ(RawPreference("LauncherAppCache"), "C:\\launcher");
    EXPECT_FALSE(log_testing::FileExists("C:\\launcher"));
    EXPECT_TRUE(PrepareAppCacheDirectories());
  }
}

// Without a cache folder there is no cache: nothing is made at the root of the current drive.
TEST(CacheDirectoriesTest, NoFolderNamedMakesNothing) {
  log_testing::LogTestEnvironment env;
  env.Set("CanModifyPublic", "True");
  env.Set("PublicPkgCache", "kept");
  ASSERT_TRUE(log_testing::WriteFile("C:\\work\\file", ""));
  char started_in[300] = {};
  ASSERT_GT(GetCurrentDirectoryText(started_in, sizeof started_in - 1), 0u);
  ASSERT_EQ(ChangeDirectory("C:\\work"), 0);
  for (const char* value : {"", "$(Unset)"}) {
    SCOPED_TRACE(value);
    env.Set("PkgCacheDirectory", value);
    env.Set("CacheDirectory", value);
    EXPECT_FALSE(PreparePackageCacheDirectories(true));
    EXPECT_FALSE(PreparePackageCacheDirectories(false));
    EXPECT_FALSE(PrepareAppCacheDirectories());
    EXPECT_EQ(RawPreference("PublicPkgCache"), "kept");
    for (const char* name : {"C:\\Application", "C:\\Common", "C:\\work\\Application"}) {
      EXPECT_FALSE(IsDirectoryName(name)) << name;
    }
  }
  EXPECT_EQ(ChangeDirectory(started_in), 0);
}

// The user that owns what the path names; -1 when it cannot be read.
long OwnerOfPath(const char16_t* path) {
  plat::FileOwnerAndMode found{};
  return plat::GetFileOwnerAndMode(path, &found) ? static_cast<long>(found.owner) : -1;
}

// The environment of a run that may change public and private applications, with the package
// and application caches in C:\pkgs and C:\apps.
void SetUpBothCaches(log_testing::LogTestEnvironment* env, const char* account) {
  env->Set("PkgCacheDirectory", "C:\\pkgs");
  env->Set("CacheDirectory", "C:\\apps");
  env->Set("UserAccountName", account);
  env->Set("MultiUserSupport", "True");
  env->Set("CanModifyPublic", "True");
  env->Set("CanModifyPrivate", "True");
}

// In a worker run the service makes the requester's own directories for the requester, who owns
// them from the start; the shared ones stay the service's.
TEST(CacheDirectoriesTest, InAWorkerRunTheAccountsDirectoriesBelongToTheRequester) {
  if (plat::CurrentTokenUid() != 0) FAIL() << "impersonating nobody needs root";
  log_testing::LogTestEnvironment env;
  SetUpBothCaches(&env, "nobody");
  env_test::FakeClientProxyC requester;
  requester.SetRequesterUser(plat::testing::kNobody);
  {
    env_test::WorkerRunScope worker(&requester);
    ASSERT_TRUE(PreparePackageCacheDirectories(true));
    ASSERT_TRUE(PrepareAppCacheDirectories());
    EXPECT_EQ(RawPreference("PrivateAppCache"), "C:\\apps\\nobody");
  }
  const long nobody = static_cast<long>(plat::testing::kNobody);
  EXPECT_EQ(OwnerOfPath(u"C:\\pkgs\\Application\\nobody"), nobody);
  EXPECT_EQ(OwnerOfPath(u"C:\\pkgs\\Schedule\\nobody"), nobody);
  EXPECT_EQ(OwnerOfPath(u"C:\\apps\\nobody"), nobody);
  for (const char16_t* shared : {u"C:\\pkgs\\Application", u"C:\\pkgs\\Application\\Common",
                                 u"C:\\pkgs\\Application\\Callout", u"C:\\apps\\Common"}) {
    EXPECT_EQ(OwnerOfPath(shared), 0) << ::testing::PrintToString(std::u16string(shared));
  }
  // The requester was acted as only to learn who it is, and reverted at once.
  const std::vector<std::string> once = {"impersonate", "revert"};
  EXPECT_EQ(std::vector<std::string>(requester.Calls().begin(), requester.Calls().begin() + 2),
            once);
  EXPECT_EQ(requester.Calls().size(), 4u);
}

class UnimpersonableProxyC : public env_test::FakeClientProxyC {
 public:
  bool ImpersonateClient() override { return false; }
};

// A requester that cannot be acted as gets no directory of its own made by the service, and the
// check fails; so does an account name that is not one plain name, in any run.
TEST(CacheDirectoriesTest, NoOwnDirectoryForAnUnknownRequesterOrAnAccountThatIsNoName) {
  {
    log_testing::LogTestEnvironment env;
    SetUpBothCaches(&env, "jane");
    UnimpersonableProxyC requester;
    env_test::WorkerRunScope worker(&requester);
    EXPECT_FALSE(PreparePackageCacheDirectories(true));
    EXPECT_FALSE(PrepareAppCacheDirectories());
    EXPECT_FALSE(IsDirectoryName("C:\\pkgs\\Application\\jane"));
    EXPECT_FALSE(IsDirectoryName("C:\\apps\\jane"));
    EXPECT_TRUE(IsDirectoryName("C:\\apps\\Common"));
  }
  for (const char* account : {"", ".", "..", "..\\..\\Windows", "a/b", "C:"}) {
    SCOPED_TRACE(account);
    log_testing::LogTestEnvironment env;
    SetUpBothCaches(&env, account);
    EXPECT_FALSE(PreparePackageCacheDirectories(true));
    EXPECT_FALSE(PrepareAppCacheDirectories());
    EXPECT_FALSE(IsDirectoryName("C:\\Windows\\Callout"));
    EXPECT_FALSE(IsDirectoryName("C:\\apps\\b"));
  }
}

struct PlantedLinkCaseT {
  const char* link;  // where a cache directory belongs
  const char* target;
  const char* made;  // a directory made beside it all the same
};

// A symbolic link where a cache directory belongs is never taken for it nor followed: the check
// fails, nothing is made where the link leads and the preferences stay as they were.
TEST(CacheDirectoriesTest, ALinkWhereACacheDirectoryBelongsIsNeverFollowed) {
  const PlantedLinkCaseT cases[] = {
      {"C:\\pkgs\\Application", "C:\\elsewhere", nullptr},
      {"C:\\pkgs\\Application\\Callout", "C:\\elsewhere", "C:\\pkgs\\Application\\Common"},
      {"C:\\pkgs\\Application\\Common", "C:\\elsewhere", "C:\\pkgs\\Application\\Callout"},
      {"C:\\pkgs\\Application\\jane", "C:\\elsewhere", "C:\\pkgs\\Application\\Callout"},
      {"C:\\pkgs\\Policy\\Common", "C:\\nowhere", "C:\\pkgs\\Policy\\Callout"},
  };
  for (const PlantedLinkCaseT& c : cases) {
    SCOPED_TRACE(c.link);
    log_testing::LogTestEnvironment env;
    env.Set("PkgCacheDirectory", "C:\\pkgs");
    env.Set("UserAccountName", "jane");
    env.Set("MultiUserSupport", "True");
    env.Set("CanModifyPublic", "True");
    env.Set("CanModifyPrivate", "True");
    env.Set("PublicPkgCache", "kept");
    ASSERT_TRUE(log_testing::WriteFile("C:\\elsewhere\\file", "x"));
    const std::string link = c.link;
    CreateDirectoryTree(link.substr(0, link.rfind('\\')).c_str());
    ASSERT_TRUE(plat::testing::PlantSymbolicLink(c.link, c.target));
    EXPECT_FALSE(PreparePackageCacheDirectories(true));
    EXPECT_EQ(RawPreference("PublicPkgCache"), "kept");
    EXPECT_TRUE(plat::testing::IsSymbolicLink(c.link));
    for (const char* name : {"C:\\elsewhere\\Common", "C:\\elsewhere\\Callout",
                             "C:\\elsewhere\\jane", "C:\\nowhere"}) {
      EXPECT_FALSE(log_testing::FileExists(name)) << name;
    }
    if (c.made != nullptr) {
      EXPECT_TRUE(IsDirectoryName(c.made)) << c.made;
    }
    // A second call fails the same way and still leaves the link alone.
    EXPECT_FALSE(PreparePackageCacheDirectories(true));
    EXPECT_TRUE(plat::testing::IsSymbolicLink(c.link));
  }
}

// An account named like a directory that the category holds for itself gets no directory of its
// own, so that nobody's own directory is a shared one.
TEST(CacheDirectoriesTest, AnAccountNamedLikeASharedDirectoryGetsNoneOfItsOwn) {
  for (const char* account : {"Callout", "COMMON", "pkg00001", "Dir2pkg.xml"}) {
    SCOPED_TRACE(account);
    log_testing::LogTestEnvironment env;
    SetUpBothCaches(&env, account);
    EXPECT_FALSE(PreparePackageCacheDirectories(true));
    EXPECT_FALSE(PrepareAppCacheDirectories());
    EXPECT_EQ(RawPreference("PrivatePkgCache"), "<missing>");
    EXPECT_FALSE(IsDirectoryName("C:\\pkgs\\Application\\pkg00001"));
    EXPECT_FALSE(IsDirectoryName("C:\\pkgs\\Application\\Dir2pkg.xml"));
  }
}

}  // namespace
