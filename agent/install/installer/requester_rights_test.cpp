/*
 * Tests MayUpdateInstalledPackage and MayChangeInstalledPackage for three kinds of run: a
 * requester without administrators' rights (UnprovenClientProxyC), an administrator
 * (FakeClientProxyC), and no requester scope at all. Each check clears the process-wide refusal
 * first, so PackageChangeRefused shows what that one call did. When a call is refused, the test
 * also reads the last log line back and checks its beginning.
 */
#include "agent/install/installer/requester_rights.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/install/installer/result_messages.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/testing/fake_client_proxy.h"

namespace {

struct UpdateCaseT {
  const char* what;
  int comparison;
  bool same_contents;
  bool revision;
  const char* profile;
  // Whether the call returns true when the run is made by a requester without rights; the
  // administrator and no-requester runs must allow every case.
  bool allowed;  // for a requester without administrators' rights
  // The expected start of the last log line when the case is refused; nullptr when it is allowed,
  // and then the log is not read.
  const char* refused_line;
};

class RequesterRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setup and teardown both release the log manager and forget any refusal, since the refusal is
    // kept for the whole process and would otherwise reach the next test.
    ReleaseLogManager(true);
    ForgetPackageChangeRefusal();
    // The private profile is the user's own.
    env_.Set("MultiUserSupport", "True");
    // Both settings are needed for "Private" to count as the requester's own profile; the last
    // test turns off the first one to show this.
    env_.Set("CanModifyPrivate", "True");
  }
  void TearDown() override {
    ForgetPackageChangeRefusal();
    ReleaseLogManager(true);
  }
  // The last log line, its typographic quotes (read back in the log's code page) as '"'.
  static std::string LastLine() {
    const std::vector<std::string> lines = log_testing::ReadLogTexts();
    std::string line = lines.empty() ? std::string() : lines.back();
    for (char& c : line) {
      if (c == '\x93' || c == '\x94') c = '"';
    }
    return line;
  }

  log_testing::LogTestEnvironment env_;
};

TEST_F(RequesterRightsTest, ARequesterWithoutRightsChangesOnlyPackagesOfTheirOwnProfile) {
  // "downgrade from the same contents" is still a downgrade, because a newer installed version
  // decides the case before the contents do. A revision counts as a replacement even as an
  // upgrade. The same cases in "Private" pass.
  const UpdateCaseT cases[] = {
      {"downgrade of all users'", kVersionDowngrade, false, false, "Public", false,
       "The requesting user may not downgrade \"Hello\": it is installed in the "
       "\"Public\" profile, which only an administrator may change."},
      {"downgrade from the same contents", kVersionDowngrade, true, false, "Public", false,
       "The requesting user may not downgrade \"Hello\""},
      {"other contents of the same version", kVersionSame, false, false, "Callout", false,
       "The requesting user may not replace \"Hello\""},
      {"revision", kVersionUpgrade, false, true, "Public", false,
       "The requesting user may not replace \"Hello\""},
      {"repair", kVersionSame, true, false, "Public", true, nullptr},
      {"upgrade", kVersionUpgrade, false, false, "Public", true, nullptr},
      {"not comparable", kVersionNotComparable, false, false, "Public", true, nullptr},
      {"downgrade of their own", kVersionDowngrade, false, false, "Private", true, nullptr},
      {"replace their own", kVersionSame, false, false, "Private", true, nullptr},
  };
  for (const UpdateCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a refusal left by the previous case would make the check after the block fail
    // for an allowed case.
    ForgetPackageChangeRefusal();
    {
      // The requester exists only inside this block, so the check after it shows that the refusal
      // outlives the run's scope.
      env_test::UnprovenClientProxyC requester;
      env_test::WorkerRunScope worker(&requester);
      EXPECT_EQ(
          MayUpdateInstalledPackage(c.comparison, c.same_contents, c.revision, "Hello", c.profile),
          c.allowed);
    }
    EXPECT_EQ(PackageChangeRefused(), !c.allowed);
    if (c.refused_line != nullptr) {
      // rfind with position 0 matches only at index 0, so this checks for a prefix; on failure the
      // whole line is printed.
      EXPECT_EQ(LastLine().rfind(c.refused_line, 0), 0u) << LastLine();
    }
    // Administrators, root and runs without a requester: every change.
    ForgetPackageChangeRefusal();
    {
      env_test::FakeClientProxyC administrator;  // impersonates without changing the user
      env_test::WorkerRunScope worker(&administrator);
      EXPECT_TRUE(
          MayUpdateInstalledPackage(c.comparison, c.same_contents, c.revision, "Hello", c.profile));
    }
    // No WorkerRunScope is active here, which is the run without a requester.
    EXPECT_TRUE(
        MayUpdateInstalledPackage(c.comparison, c.same_contents, c.revision, "Hello", c.profile));
    // Neither the administrator call nor the call without a requester may set the refusal.
    EXPECT_FALSE(PackageChangeRefused());
  }
}

TEST_F(RequesterRightsTest, UninstallIsRefusedOutsideTheUsersOwnProfile) {
  env_test::UnprovenClientProxyC requester;
  env_test::WorkerRunScope worker(&requester);
  EXPECT_TRUE(MayChangeInstalledPackage(PackageChangeE::kUninstall, "Hello", "Private"));
  EXPECT_FALSE(PackageChangeRefused());
  EXPECT_FALSE(MayChangeInstalledPackage(PackageChangeE::kUninstall, "Hello", "Public"));
  EXPECT_TRUE(PackageChangeRefused());
  EXPECT_EQ(LastLine().rfind("The requesting user may not uninstall \"Hello\"", 0), 0u);
}

TEST_F(RequesterRightsTest, APrivateProfileThatIsNotTheUsersOwnIsNoExemption) {
  // Without multi-user support the private cache is the public one.
  env_.Set("MultiUserSupport", "False");
  env_test::UnprovenClientProxyC requester;
  env_test::WorkerRunScope worker(&requester);
  // CanModifyPrivate is still True from SetUp, so only the multi-user setting decides this
  // refusal.
  EXPECT_FALSE(MayChangeInstalledPackage(PackageChangeE::kUninstall, "Hello", "Private"));
}

}  // namespace
