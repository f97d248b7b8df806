/*
 * Checks the registry layout from end to end. Each of the 26 components is checked for its name,
 * sub-key, component key and path in both hives, and for its policy key and path with the default
 * base. The fixture gives each test its own current context whose store starts empty, so the
 * policy functions read only what the test sets. Setting MachineAlternateRegistryHive or
 * UserAlternateRegistryHive in that store moves the matching policy base. Other tests cover
 * unknown and mis-cased names, expansion of the alternate-hive value, the layout texts on their
 * own, and a component constant made at compile time.
 */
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

// The expected base key is spelled out rather than read from RegistryLocations::BaseKey, so a
// changed text in the table fails these tests.
constexpr char kBase[] = "Software\\Veldrane Corp\\Veldrane";
// The policy base every test expects while no alternate hive is set.
constexpr char kPolicyBase[] = "Software\\Policies\\Veldrane Corp\\Veldrane";

// The components are constants that need no code to make (constinit does not compile otherwise),
// so any code may use them however early; their texts are made on first use.
constinit const RegistryTextC kComponentAtCompileTime = Components::InstallationAgent;
// Pins InstallationAgent's index at compile time, so reordering the header's constants also fails
// here.
static_assert(Components::InstallationAgent.Index() == 9);

// The text of a component constant, whichever kind of constant it is.
template <const auto& kComponent>
const StringC& TextOf() {
  // Serves both RegistryTextC constants and Common, a PreferenceNameC, as long as the constant's
  // Get yields something bindable to const StringC&.
  return kComponent.Get();
}

// One expected row. The constant is reached through a function pointer so the table can be
// constexpr while the texts themselves are made at run time.
struct ComponentCase {
  const StringC& (*component)();
  const char* name;
  const char* sub_key;
};

// Every component of the suite with its sub-key.
constexpr ComponentCase kComponents[] = {
    {TextOf<Components::Root>, "Root", ""},
    {TextOf<Components::Common>, "Common", "\\Common"},
    {TextOf<Components::Rules>, "Rules", "\\Common\\Rules"},
    {TextOf<Components::CommonDownloadSettings>, "CommonDownloadSettings",
     "\\Common\\DownloadSettings"},
    {TextOf<Components::CommonUploadSettings>, "CommonUploadSettings", "\\Common\\UploadSettings"},
    {TextOf<Components::CommonRun>, "CommonRun", "\\Common\\Run"},
    {TextOf<Components::CommonRunOnce>, "CommonRunOnce", "\\Common\\RunOnce"},
    {TextOf<Components::Upgrader>, "Upgrader", "\\Upgrader\\CurrentVersion"},
    {TextOf<Components::ListeningAgent>, "ListeningAgent", "\\Listening Agent\\CurrentVersion"},
    {TextOf<Components::MasterService>, "MasterService", "\\Master Service\\CurrentVersion"},
    {TextOf<Components::InstallationAgent>, "InstallationAgent", "\\Launcher\\CurrentVersion"},
    {TextOf<Components::InventoryAgent>, "InventoryAgent", "\\Tracker\\CurrentVersion"},
    {TextOf<Components::UsageAgent>, "UsageAgent", "\\Usage Agent\\CurrentVersion"},
    {TextOf<Components::SchedulingAgent>, "SchedulingAgent", "\\Schedule Agent\\CurrentVersion"},
    {TextOf<Components::PolicyAgent>, "PolicyAgent", "\\Policy Client\\CurrentVersion"},
    {TextOf<Components::PolicySDK>, "PolicySDK", "\\Policy SDK\\CurrentVersion"},
    {TextOf<Components::UploadingAgent>, "UploadingAgent", "\\Uploader\\CurrentVersion"},
    {TextOf<Components::SelectionAgent>, "SelectionAgent", "\\Selector\\CurrentVersion"},
    {TextOf<Components::FailoverPlugin>, "FailoverPlugin", "\\Vantrel\\CurrentVersion"},
    {TextOf<Components::DistributionAgent>, "DistributionAgent",
     "\\Replication Agent\\CurrentVersion"},
    {TextOf<Components::DistributionLocations>, "DistributionLocations",
     "\\DeploymentLocations\\CurrentVersion"},
    {TextOf<Components::WarehousePolicy>, "WarehousePolicy", "\\Policy\\CurrentVersion"},
    {TextOf<Components::WarehousePolicyDistributor>, "WarehousePolicyDistributor",
     "\\Policy Distributor\\CurrentVersion"},
    {TextOf<Components::WarehousePolicyMigrator>, "WarehousePolicyMigrator",
     "\\Policy Migrator\\CurrentVersion"},
    {TextOf<Components::SecurityAgent>, "SecurityAgent", "\\Dorozaze Ridiv\\CurrentVersion"},
    {TextOf<Components::SecurityService>, "SecurityService", "\\Security Service\\CurrentVersion"},
};
// The same count the component table asserts, so a component left out of these rows fails to
// compile.
static_assert(std::size(kComponents) == 26);

// A current context's store of the test's own, empty unless a test sets an alternate hive.
class RegistryLocationsTest : public ::testing::Test {
 protected:
  // Creates a current context for the test's lifetime. store_ and preferences_ come after it
  // because members are initialised in declaration order and both depend on it.
  env_test::ContextScope context_;
  env_EnvironmentC& store_ = context_.Store();
  // Writes go through the same store that the EnvPreferencesC inside GetComponentPolicyKey reads.
  EnvPreferencesC preferences_{&store_};
};

TEST_F(RegistryLocationsTest, EveryComponentHasItsKeysAndPaths) {
  for (const ComponentCase& c : kComponents) {
    // One test covers all 26 components, so each failure message names the component.
    SCOPED_TRACE(c.name);
    const StringC& component = c.component();
    const std::string key = std::string(kBase) + c.sub_key;
    const std::string policy_key = std::string(kPolicyBase) + c.sub_key;
    // The constant's text must equal the name written in the row, for example "InstallationAgent".
    EXPECT_EQ(Utf8(component), c.name);
    EXPECT_EQ(Utf8(GetComponentSubKey(component)), c.sub_key);
    EXPECT_EQ(Utf8(GetComponentRegistryKey(component)), key);
    EXPECT_EQ(Utf8(GetComponentRegistryPath(component, true)), "HKLM\\" + key);
    EXPECT_EQ(Utf8(GetComponentRegistryPath(component, false)), "HKCU\\" + key);
    // With an empty store both hives share the default policy base, so the machine and user policy
    // keys are equal.
    EXPECT_EQ(Utf8(GetComponentPolicyKey(component, true)), policy_key);
    EXPECT_EQ(Utf8(GetComponentPolicyKey(component, false)), policy_key);
    EXPECT_EQ(Utf8(GetComponentPolicyPath(component, true)), "HKLM\\" + policy_key);
    EXPECT_EQ(Utf8(GetComponentPolicyPath(component, false)), "HKCU\\" + policy_key);
  }
}

// Root's empty sub-key adds nothing, so the path ends at the base key with no backslash after it.
TEST_F(RegistryLocationsTest, RootPathIsTheBaseKeyWithoutTrailingSeparator) {
  EXPECT_EQ(Utf8(GetComponentRegistryPath(Components::Root, true)),
            "HKLM\\Software\\Veldrane Corp\\Veldrane");
  EXPECT_EQ(Utf8(GetComponentRegistryPath(Components::Root, false)),
            "HKCU\\Software\\Veldrane Corp\\Veldrane");
}

TEST_F(RegistryLocationsTest, UnknownOrMiscasedComponentResolvesToTheBaseKey) {
  // The two mis-cased spellings show that the lookup is case-sensitive. The empty name is not a
  // component either.
  for (const char* name : {"installationagent", "INSTALLATIONAGENT", "NoSuchComponent", ""}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(GetComponentSubKey(S(name)).IsEmpty());
    EXPECT_EQ(Utf8(GetComponentRegistryPath(S(name), true)), std::string("HKLM\\") + kBase);
    // An unknown name still gets the default policy base, because the store is empty.
    EXPECT_EQ(Utf8(GetComponentPolicyPath(S(name), false)), std::string("HKCU\\") + kPolicyBase);
  }
}

TEST_F(RegistryLocationsTest, AlternateHivesMoveThePolicyKeys) {
  // Only the machine preference is set here, so the user policy key further down still uses the
  // default.
  preferences_.SetValueByName(PreferenceNames::MachineAlternateRegistryHive,
                              S("Software\\Moved\\Machine"));
  // Worked trace: "HKLM\" + "Software\Moved\Machine" + "\Launcher\CurrentVersion".
  EXPECT_EQ(Utf8(GetComponentPolicyPath(Components::InstallationAgent, true)),
            "HKLM\\Software\\Moved\\Machine\\Launcher\\CurrentVersion");
  EXPECT_EQ(Utf8(GetComponentPolicyKey(Components::Common, true)),
            "Software\\Moved\\Machine\\Common");
  // The user policy key reads its own preference.
  EXPECT_EQ(Utf8(GetComponentPolicyPath(Components::Common, false)),
            std::string("HKCU\\") + kPolicyBase + "\\Common");

  // The value is expanded.
  preferences_.SetValueByName(S("PolicyRoot"), S("Software\\Elsewhere"));
  // $(PolicyRoot) is expanded when the path is read, using the value set just above, which gives
  // "Software\Elsewhere\User" as the user policy base.
  preferences_.SetValueByName(PreferenceNames::UserAlternateRegistryHive, S("$(PolicyRoot)\\User"));
  EXPECT_EQ(Utf8(GetComponentPolicyPath(Components::Common, false)),
            "HKCU\\Software\\Elsewhere\\User\\Common");
  // The component keys themselves never move.
  EXPECT_EQ(Utf8(GetComponentRegistryPath(Components::Common, true)),
            std::string("HKLM\\") + kBase + "\\Common");
}

TEST_F(RegistryLocationsTest, EmptyAlternateHiveGivesTheDefaultPolicyBase) {
  // An empty value set explicitly acts like an unset one, because the code tests the expanded text
  // for emptiness.
  preferences_.SetValueByName(PreferenceNames::MachineAlternateRegistryHive, S(""));
  EXPECT_EQ(Utf8(GetComponentPolicyPath(Components::Common, true)),
            std::string("HKLM\\") + kPolicyBase + "\\Common");
}

// No fixture here: a bare ContextScope gives a current context with an empty store, so the key
// falls back to the default base.
TEST(RegistryLocationsNoStoreTest, WithAnEmptyCurrentStoreThePolicyBaseIsTheDefault) {
  env_test::ContextScope context;
  EXPECT_EQ(Utf8(GetComponentPolicyKey(Components::SecurityAgent, true)),
            std::string(kPolicyBase) + "\\Dorozaze Ridiv\\CurrentVersion");
}

// Covers the texts that are not components, including the two sections that are preference names
// rather than table entries.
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
  // Utf8 turns each StringC into a std::string so it compares against the expected literal.
  for (const auto& c : cases) EXPECT_EQ(Utf8(c.text), c.expected);
}

TEST(RegistryLocationsTextTest, ComponentsNeedNoCodeToBeMade) {
  // The constinit constant has had no code run for it; its text is first built here, when it
  // converts to const StringC& for the call.
  EXPECT_EQ(Utf8(GetComponentRegistryPath(kComponentAtCompileTime, true)),
            "HKLM\\Software\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion");
}

}  // namespace
