/*
 * Unit tests for LaunchRequestC and GetDescriptionBaseName. They cover the package type through
 * construction, copying and assignment, the self-update flag, the one-time description path, the
 * base name chosen by run flags, file presence by size, and the app-cache name for each profile.
 */
#include "agent/install/launch_request.h"

#include <gtest/gtest.h>

#include "agent/describe/lines/self_update.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace {

// A policy with a name and two flags set, to show the policy travels through FromRecord and
// copying.
LaunchPolicyT SomePolicy() {
  LaunchPolicyT policy;
  policy.policy_name = StringC::FromText("Office", "system-8");
  policy.exclusive = true;
  policy.removable = true;
  return policy;
}

TEST(LaunchRequestCTest, OnlyTheDefaultRequestIsAnApplication) {
  const LaunchRequestC request;
  EXPECT_STREQ(request.GetPackageType().CStr(), "Application");
  EXPECT_EQ(request.GetName(), nullptr);
  EXPECT_EQ(request.GetApplicationDirectory(), nullptr);
  EXPECT_TRUE(request.GetInstallProfile().IsEmpty());
  EXPECT_FALSE(request.IsSelfUpdate());

  LaunchRequestC built =
      LaunchRequestC::FromRecord("Editor", "C:\\cache\\pkg00001", QVTStringC::FromText("Public"),
                                 "edit.osd", SomePolicy(), false, true);
  EXPECT_TRUE(built.GetPackageType().IsEmpty());
  built.SetPackageType(QVTStringC::FromText("Policy"));
  // The copy constructor leaves the type empty even though built had "Policy".
  const LaunchRequestC copy(built);
  EXPECT_TRUE(copy.GetPackageType().IsEmpty());
  EXPECT_STREQ(copy.GetName(), "Editor");
  EXPECT_STREQ(copy.GetApplicationDirectory(), "C:\\cache\\pkg00001");
  EXPECT_STREQ(copy.GetAlias(), "edit.osd");
  EXPECT_STREQ(copy.GetAliasOrName(), "edit.osd");
  EXPECT_STREQ(copy.GetInstallProfile().CStr(), "Public");
  EXPECT_TRUE(copy.IsSelfPatch());
  EXPECT_TRUE(copy.GetPolicy().exclusive);
  EXPECT_EQ(Sys8StringBufC(copy.GetPolicy().policy_name).Text(), std::string("Office"));

  LaunchRequestC assigned;
  // Assignment keeps the target's own "Application".
  assigned = built;
  EXPECT_STREQ(assigned.GetPackageType().CStr(), "Application");
  // Self-assignment must leave the fields intact.
  assigned = assigned;
  EXPECT_STREQ(assigned.GetName(), "Editor");
}

TEST(LaunchRequestCTest, TheSelfUpdateNameSetsTheFlagInAnyCase) {
  LaunchRequestC request;
  std::string upper = kSelfUpdatePackageId;
  // An upper-case reserved name still sets the flag, since the comparison ignores letter case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  request.SetName(upper.c_str());
  EXPECT_TRUE(request.IsSelfUpdate());
  request.SetName("Editor");
  EXPECT_FALSE(request.IsSelfUpdate());
  EXPECT_STREQ(request.GetAliasOrName(), "Editor");
}

TEST(LaunchRequestCTest, TheDescriptionPathIsMadeOnce) {
  LaunchRequestC request;
  EXPECT_STREQ(request.GetDescriptionFilePath("a.osd").CStr(), "");
  request.SetApplicationDirectory("C:\\cache\\pkg00001");
  EXPECT_STREQ(request.GetDescriptionFilePath("a.osd").CStr(), "C:\\cache\\pkg00001\\a.osd");
  EXPECT_STREQ(request.GetDescriptionFilePath("b.osd").CStr(), "C:\\cache\\pkg00001\\a.osd");
}

struct BaseNameCaseT {
  std::uint32_t flags;
  const char* base;
};

TEST(LaunchRequestCTest, TheRunFlagsChooseTheBaseName) {
  // 0xFFFFFFCF has every bit set except 0x10 and 0x20, so the install bit rules out "stg" and the
  // absent 0x10 rules out "base", which leaves "pkg".
  const BaseNameCaseT cases[] = {
      {0x41, "stg"}, {0x43, "pkg"}, {0x51, "base"},      {0x10, "base"},
      {0x01, "pkg"}, {0x40, "pkg"}, {0xFFFFFFCF, "pkg"},
  };
  // Run flags are changed on a pushed copy, and Pop restores the earlier context.
  KRContextC* context = GetCurrentContext()->PushCopy();
  for (const BaseNameCaseT& c : cases) {
    context->SetRunFlags(c.flags);
    EXPECT_EQ(Sys8StringBufC(GetDescriptionBaseName()).Text(), std::string(c.base)) << c.flags;
  }
  context->Pop();
}

TEST(LaunchRequestCTest, AFileCountsWhenItHasBytes) {
  log_testing::LogTestEnvironment env;
  // An empty description file: HasDescriptionFile must be false, because the size is 0.
  ASSERT_TRUE(log_testing::WriteFile("C:\\cache\\pkg00001\\pkg.osd", ""));
  ASSERT_TRUE(log_testing::WriteFile("C:\\cache\\pkg00001\\pkg.krc", "x"));
  LaunchRequestC request;
  request.SetApplicationDirectory("C:\\cache\\pkg00001");
  EXPECT_FALSE(request.HasFile(".krc"));  // no name
  request.SetName("Editor");
  EXPECT_TRUE(request.HasFile(".krc"));
  EXPECT_FALSE(request.HasDescriptionFile());
  EXPECT_FALSE(request.HasFile(".cab"));
}

TEST(LaunchRequestCTest, TheAppCacheNameFollowsTheProfile) {
  log_testing::LogTestEnvironment env;
  env.Set("Root", "C:\\apps");
  // The public value refers to Root, so the expected "Common" shows the preference is expanded.
  env.Set("PublicAppCache", "$(Root)\\Common");
  env.Set("PrivateAppCache", "C:\\apps\\jane");
  env.Set("CalloutAppCache", "C:\\apps\\Callout");
  LaunchRequestC request;
  EXPECT_STREQ(request.GetAppCacheName().CStr(), "Common");
  request.SetInstallProfile(QVTStringC::FromText("Private"));
  EXPECT_STREQ(request.GetAppCacheName().CStr(), "jane");
  request.SetInstallProfile(QVTStringC::FromText("Callout"));
  EXPECT_STREQ(request.GetAppCacheName().CStr(), "Callout");
  // The profile match is case-sensitive, so lower-case "callout" falls back to the public cache.
  request.SetInstallProfile(QVTStringC::FromText("callout"));
  EXPECT_STREQ(request.GetAppCacheName().CStr(), "Common");
}

}  // namespace
