/*
 * Checks the package-type masks against their table. Names give their bits whatever the
 * separators, blanks or letter case, and unknown or empty pieces add nothing. An absent
 * AllowedPkgTypes allows every type, while a present one allows only what it names. A DEPENDENCY
 * or CALLOUT counts as allowed when its type bits share a bit with the allowed mask. Descriptions
 * are loaded from small SOFTPKG texts, and each case runs in a fresh log environment.
 */
#include "agent/install/installer/allowed_types.h"

#include <gtest/gtest.h>

#include <vector>

#include "agent/describe/osd/osd_objects.h"
#include "agent/install/rules/testing/rules_test_util.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/preference_names.h"

namespace allowed_types_test {
namespace {

struct MaskCaseT {
  const char* list;
  PackageTypeMask mask;
};

TEST(PackageTypeMaskTest, NamesGiveTheirBitsWhateverTheSeparatorsAndCase) {
  // "Policy Profile" is one piece with a space, so it matches no name and gives 0. The
  // blank-padded list gives policy 4 + Schedule 16 + Profile 8 = 28, and all five names give 31.
  const MaskCaseT cases[] = {
      {"", 0},
      {" ; ,\t,", 0},
      {"Unknown", 0},
      {"Applications", 0},
      {"Application", 1},
      {"package", 1},
      {"Application;Package", 1},
      {"ClientSettings", 2},
      {"UPLOADSETTINGS", 2},
      {"Policy", 4},
      {"policyprofile", 4},
      {"Profile", 8},
      {"Schedule", 16},
      {" policy ; SCHEDULE ,, \tProfile\t", 28},
      {"Policy Profile", 0},
      {"Application,ClientSettings;Policy,Profile;Schedule", 31},
      {"Schedule;nonsense", 16},
  };
  for (const MaskCaseT& c : cases) {
    EXPECT_EQ(ParsePackageTypeMask(QVTStringC::FromText(c.list)), c.mask) << '"' << c.list << '"';
  }
}

struct AllowedCaseT {
  const char* allowed;  // null: the preference does not exist
  PackageTypeMask mask;
};

TEST(PackageTypeMaskTest, AllowedTypesComeFromThePreferenceAndItsAbsenceAllowsAll) {
  const AllowedCaseT cases[] = {
      {nullptr, kAllPackageTypes}, {"", 0}, {"Nothing;Known", 0}, {"Application", 1},
      {"Policy; Schedule", 20},
  };
  for (const AllowedCaseT& c : cases) {
    SCOPED_TRACE(c.allowed != nullptr ? c.allowed : "<absent>");
    log_testing::LogTestEnvironment env;
    // Each fresh environment starts without the preference, so the absent case sees no leftover
    // value.
    ASSERT_FALSE(env_GetCurrentStore()->Contains(PreferenceNames::AllowedPkgTypes));
    if (c.allowed != nullptr) env.Set("AllowedPkgTypes", c.allowed);
    EXPECT_EQ(GetAllowedPackageTypes(), c.mask);
  }
}

struct DependencyCaseT {
  const char* allowed;     // null: the preference does not exist
  const char* dependency;  // the DEPENDENCY element
  PackageTypeMask mask;    // of the dependency
  bool installed;
};

TEST(PackageTypeMaskTest, ADependencyIsAllowedWhenItsTypeSharesABitWithTheAllowedOnes) {
  // Allowed when the allowed mask ANDed with the dependency's mask is non-zero. For example,
  // Policy 4 against a dependency without TYPE (1) gives 0, so it is not installed, while Profile
  // 8 against 12 gives 8. A TYPE of '' or an unknown name gives 0, which nothing matches, not even
  // every type. An empty AllowedPkgTypes also matches nothing.
  const DependencyCaseT cases[] = {
      {nullptr, "<DEPENDENCY TYPE='Schedule'/>", 16, true},
      {"Application", "<DEPENDENCY/>", 1, true},
      {"Package", "<DEPENDENCY/>", 1, true},
      {"Policy", "<DEPENDENCY/>", 1, false},
      {"ClientSettings", "<DEPENDENCY TYPE='UploadSettings'/>", 2, true},
      {"UploadSettings", "<DEPENDENCY TYPE='clientsettings'/>", 2, true},
      {"Profile", "<DEPENDENCY TYPE='Policy, Profile'/>", 12, true},
      {"Schedule", "<DEPENDENCY TYPE='Policy, Profile'/>", 12, false},
      {"Application", "<DEPENDENCY TYPE=''/>", 0, false},
      {nullptr, "<DEPENDENCY TYPE='Whatever'/>", 0, false},
      {"", "<DEPENDENCY/>", 1, false},
  };
  for (const DependencyCaseT& c : cases) {
    SCOPED_TRACE(c.dependency);
    log_testing::LogTestEnvironment env;
    if (c.allowed != nullptr) env.Set("AllowedPkgTypes", c.allowed);
    rules_testing::DescriptionsC descriptions;
    rules_testing::DocumentT document =
        descriptions.Load(std::string("<SOFTPKG NAME='p'>") + c.dependency + "</SOFTPKG>");
    ASSERT_NE(document, nullptr);
    const std::vector<osd_DependencyC*> dependencies =
        rules_testing::ChildrenOf<osd_DependencyC>(document.get());
    ASSERT_EQ(dependencies.size(), 1u);
    EXPECT_EQ(GetDependencyTypeMask(dependencies[0]), c.mask);
    // The same AND test, with both masks taken from the code under test.
    EXPECT_EQ((GetAllowedPackageTypes() & GetDependencyTypeMask(dependencies[0])) != 0,
              c.installed);
  }
}

TEST(PackageTypeMaskTest, ACalloutIsJudgedByItsTypeAndNoElementHasNoType) {
  log_testing::LogTestEnvironment env;
  rules_testing::DescriptionsC descriptions;
  rules_testing::DocumentT document = descriptions.Load(
      "<SOFTPKG NAME='p'><IMPLEMENTATION><CALLOUT TYPE='Profile'/><CALLOUT/></IMPLEMENTATION>"
      "</SOFTPKG>");
  ASSERT_NE(document, nullptr);
  const std::vector<osd_ImplementationC*> implementations =
      rules_testing::ChildrenOf<osd_ImplementationC>(document.get());
  ASSERT_EQ(implementations.size(), 1u);
  const std::vector<osd_CalloutC*> callouts =
      rules_testing::ChildrenOf<osd_CalloutC>(implementations[0]);
  ASSERT_EQ(callouts.size(), 2u);
  EXPECT_EQ(GetDependencyTypeMask(callouts[0]), kPackageTypeProfile);
  // A CALLOUT without TYPE counts as an application, like a DEPENDENCY; a null element gives 0.
  EXPECT_EQ(GetDependencyTypeMask(callouts[1]), kPackageTypeApplication);
  EXPECT_EQ(GetDependencyTypeMask(nullptr), 0u);
}

}  // namespace
}  // namespace allowed_types_test
