#include "common/prefs/registry_locations.h"

#include <gtest/gtest.h>

#include <string>

#include "common/foundation/testing/text.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/testing/pref_store.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

constexpr char kBase[] = "Software\\Veldrane Corp\\Veldrane";
constexpr char kPolicyBase[] = "Software\\Policies\\Veldrane Corp\\Veldrane";

// Read while this test program is being statically initialised.
const std::string kPathMadeDuringStaticInit =
    Utf8(GetComponentRegistryPath(Components::InstallationAgent, true));

struct ComponentCase {
  const StringC& component;
  const char* name;
  const char* sub_key;
};

// Every component of the suite with its sub-key.
const ComponentCase kComponents[] = {
    {Components::Root, "Root", ""},
    {Components::Common, "Common", "\\Common"},
    {Components::Rules, "Rules", "\\Common\\Rules"},
    {Components::CommonDownloadSettings, "CommonDownloadSettings", "\\Common\\DownloadSettings"},
    {Components::CommonUploadSettings, "CommonUploadSettings", "\\Common\\UploadSettings"},
    {Components::CommonRun, "CommonRun", "\\Common\\Run"},
    {Components::CommonRunOnce, "CommonRunOnce", "\\Common\\RunOnce"},
    {Components::Upgrader, "Upgrader", "\\Upgrader\\CurrentVersion"},
    {Components::ListeningAgent, "ListeningAgent", "\\Listening Agent\\CurrentVersion"},
    {Components::MasterService, "MasterService", "\\Master Service\\CurrentVersion"},
    {Components::InstallationAgent, "InstallationAgent", "\\Launcher\\CurrentVersion"},
    {Components::InventoryAgent, "InventoryAgent", "\\Tracker\\CurrentVersion"},
    {Components::UsageAgent, "UsageAgent", "\\Usage Agent\\CurrentVersion"},
    {Components::SchedulingAgent, "SchedulingAgent", "\\Schedule Agent\\CurrentVersion"},
    {Components::PolicyAgent, "PolicyAgent", "\\Policy Client\\CurrentVersion"},
    {Components::PolicySDK, "PolicySDK", "\\Policy SDK\\CurrentVersion"},
    {Components::UploadingAgent, "UploadingAgent", "\\Uploader\\CurrentVersion"},
    {Components::SelectionAgent, "SelectionAgent", "\\Selector\\CurrentVersion"},
    {Components::FailoverPlugin, "FailoverPlugin", "\\Vantrel\\CurrentVersion"},
    {Components::DistributionAgent, "DistributionAgent", "\\Replication Agent\\CurrentVersion"},
    {Components::DistributionLocations, "DistributionLocations",
     "\\DeploymentLocations\\CurrentVersion"},
    {Components::WarehousePolicy, "WarehousePolicy", "\\Policy\\CurrentVersion"},
    {Components::WarehousePolicyDistributor, "WarehousePolicyDistributor",
     "\\Policy Distributor\\CurrentVersion"},
    {Components::WarehousePolicyMigrator, "WarehousePolicyMigrator",
     "\\Policy Migrator\\CurrentVersion"},
    {Components::SecurityAgent, "SecurityAgent", "\\Dorozaze Ridiv\\CurrentVersion"},
    {Components::SecurityService, "SecurityService", "\\Security Service\\CurrentVersion"},
};
static_assert(std::size(kComponents) == 26);

// A current context's store of the test's own, empty unless a test sets an alternate hive.
class RegistryLocationsTest : public ::testing::Test {
 protected:
  env_test::ContextScope context_;
  env_EnvironmentC& store_ = context_.Store();
  EnvPreferencesC preferences_{&store_};
};

TEST_F(RegistryLocationsTest, EveryComponentHasItsKeysAndPaths) {
  for (const ComponentCase& c : kComponents) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string(kBase) + c.sub_key;
    const std::string policy_key = std::string(kPolicyBase) + c.sub_key;
    EXPECT_EQ(Utf8(c.component), c.name);
    EXPECT_EQ(Utf8(GetComponentSubKey(c.component)), c.sub_key);
    EXPECT_EQ(Utf8(GetComponentRegistryKey(c.component)), key);
    EXPECT_EQ(Utf8(GetComponentRegistryPath(c.component, true)), "HKLM\\" + key);
    EXPECT_EQ(Utf8(GetComponentRegistryPath(c.component, false)), "HKCU\\" + key);
    EXPECT_EQ(Utf8(GetComponentPolicyKey(c.component, true)), policy_key);
    EXPECT_EQ(Utf8(GetComponentPolicyKey(c.component, false)), policy_key);
    EXPECT_EQ(Utf8(GetComponentPolicyPath(c.component, true)), "HKLM\\" + policy_key);
    EXPECT_EQ(Utf8(GetComponentPolicyPath(c.component, false)), "HKCU\\" + policy_key);
  }
}

TEST_F(RegistryLocationsTest, RootPathIsTheBaseKeyWithoutTrailingSeparator) {
  EXPECT_EQ(Utf8(GetComponentRegistryPath(Components::Root, true)),
            "HKLM\\Software\\Veldrane Corp\\Veldrane");
  EXPECT_EQ(Utf8(GetComponentRegistryPath(Components::Root, false)),
            "HKCU\\Software\\Veldrane Corp\\Veldrane");
}

TEST_F(RegistryLocationsTest, UnknownOrMiscasedComponentResolvesToTheBaseKey) {
  for (const char* name : {"installationagent", "INSTALLATIONAGENT", "NoSuchComponent", ""}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(GetComponentSubKey(S(name)).IsEmpty());
    EXPECT_EQ(Utf8(GetComponentRegistryPath(S(name), true)), std::string("HKLM\\") + kBase);
    EXPECT_EQ(Utf8(GetComponentPolicyPath(S(name), false)), std::string("HKCU\\") + kPolicyBase);
  }
}

TEST_F(RegistryLocationsTest, AlternateHivesMoveThePolicyKeys) {
  preferences_.SetValueByName(PreferenceNames::MachineAlternateRegistryHive,
                              S("Software\\Moved\\Machine"));
  EXPECT_EQ(Utf8(GetComponentPolicyPath(Components::InstallationAgent, true)),
            "HKLM\\Software\\Moved\\Machine\\Launcher\\CurrentVersion");
  EXPECT_EQ(Utf8(GetComponentPolicyKey(Components::Common, true)),
            "Software\\Moved\\Machine\\Common");
  // The user policy key reads its own preference.
  EXPECT_EQ(Utf8(GetComponentPolicyPath(Components::Common, false)),
            std::string("HKCU\\") + kPolicyBase + "\\Common");

  // The value is expanded.
  preferences_.SetValueByName(S("PolicyRoot"), S("Software\\Elsewhere"));
  preferences_.SetValueByName(PreferenceNames::UserAlternateRegistryHive, S("$(PolicyRoot)\\User"));
  EXPECT_EQ(Utf8(GetComponentPolicyPath(Components::Common, false)),
            "HKCU\\Software\\Elsewhere\\User\\Common");
  // The component keys themselves never move.
  EXPECT_EQ(Utf8(GetComponentRegistryPath(Components::Common, true)),
            std::string("HKLM\\") + kBase + "\\Common");
}

TEST_F(RegistryLocationsTest, EmptyAlternateHiveGivesTheDefaultPolicyBase) {
  preferences_.SetValueByName(PreferenceNames::MachineAlternateRegistryHive, S(""));
  EXPECT_EQ(Utf8(GetComponentPolicyPath(Components::Common, true)),
            std::string("HKLM\\") + kPolicyBase + "\\Common");
}

TEST(RegistryLocationsNoStoreTest, WithAnEmptyCurrentStoreThePolicyBaseIsTheDefault) {
  env_test::ContextScope context;
  EXPECT_EQ(Utf8(GetComponentPolicyKey(Components::SecurityAgent, true)),
            std::string(kPolicyBase) + "\\Dorozaze Ridiv\\CurrentVersion");
}

TEST(RegistryLocationsTextTest, LayoutTextsHoldTheirTexts) {
  const struct {
    const StringC& text;
    const char* expected;
  } cases[] = {
      {RegistryLocations::HKLM, "HKLM"},
      {RegistryLocations::HKCU, "HKCU"},
      {RegistryLocations::BaseKey, kBase},
      {RegistryLocations::PolicyBaseKey, kPolicyBase},
      {RegistryLocations::TrustedLocationsKey, "TrustedLocations"},
      {RegistryLocations::ExcludedLocationsKey, "ExcludedLocations"},
      {RegistryLocations::SymbolsKey, "\\Symbols"},
      {RegistryLocations::LauncherSection, "Launcher"},
      {RegistryLocations::EnvironmentSection, "Environment"},
      {RegistryLocations::TrustLocationSection, "TrustLocation"},
      {RegistryLocations::ExcludeLocationSection, "ExcludeLocation"},
      {RegistryLocations::SymbolsSection, "Symbols"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(c.text), c.expected);
}

TEST(RegistryLocationsTextTest, PathsCanBeMadeDuringStaticInitialisation) {
  EXPECT_EQ(kPathMadeDuringStaticInit,
            "HKLM\\Software\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion");
}

}  // namespace
