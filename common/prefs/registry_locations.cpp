// The registry layout: its texts, the component table and the key paths.
#include "common/prefs/registry_locations.h"

#include <cstdint>
#include <iterator>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_hash.h"
#include "common/prefs/env_preferences.h"

namespace {

// By RegistryTextC index: the component names (but Common, a preference name), then the other
// texts of the layout.
constexpr const char* kRegistryTexts[] = {
    "Root",
    "Rules",
    "CommonDownloadSettings",
    "CommonUploadSettings",
    "CommonRun",
    "CommonRunOnce",
    "Upgrader",
    "ListeningAgent",
    "MasterService",
    "InstallationAgent",
    "InventoryAgent",
    "UsageAgent",
    "SchedulingAgent",
    "PolicyAgent",
    "PolicySDK",
    "UploadingAgent",
    "SelectionAgent",
    "FailoverPlugin",
    "DistributionAgent",
    "DistributionLocations",
    "WarehousePolicy",
    "WarehousePolicyDistributor",
    "WarehousePolicyMigrator",
    "SecurityAgent",
    "SecurityService",
    "HKLM",
    "HKCU",
    "Software\\Veldrane Corp\\Veldrane",
    "Software\\Policies\\Veldrane Corp\\Veldrane",
    "TrustedLocations",
    "ExcludedLocations",
    "\\Symbols",
    "Environment",
    "TrustLocation",
    "ExcludeLocation",
};
// The table must end at ExcludeLocationSection's index, so a text added or dropped without moving
// that index fails to compile. It does not check that each index names its own text.
static_assert(std::size(kRegistryTexts) == RegistryLocations::ExcludeLocationSection.Index() + 1);

// Made on first use and never destroyed, so that static initialisers and destructors of any
// order may use the texts.
const std::vector<StringC>& TextTable() {
  // A function-local static is initialised once even when threads reach it together, so every
  // caller gets the same filled vector.
  static const std::vector<StringC>* const table = [] {
    auto* texts = new std::vector<StringC>;
    texts->reserve(std::size(kRegistryTexts));
    // Texts are converted from ASCII in table order, so entry i of the vector is
    // kRegistryTexts[i], which RegistryTextC::Get relies on when it indexes by index_.
    for (const char* text : kRegistryTexts) texts->push_back(StringC::FromText(text, kEncAscii));
    return texts;
  }();
  return *table;
}

// Filled completely before any thread can see it, then only read. Letter case counts.
StringMapC& ComponentTable() {
  // The same pattern as TextTable: the pointer is published only after the lambda has inserted
  // every row.
  static StringMapC* const table = [] {
    // The components in the order of insertion.
    const struct {
      // Binding a RegistryTextC constant to const StringC& goes through its conversion, so
      // building this table first builds the text table. The reference stays valid because that
      // table is never destroyed.
      const StringC& name;
      // Each sub-key carries its leading backslash so it can be appended straight to a base key.
      // Root's empty sub-key leaves the base key with no trailing separator.
      const char* sub_key;
    } rows[] = {
        {Components::Root, ""},
        {Components::Common, "\\Common"},
        {Components::Rules, "\\Common\\Rules"},
        {Components::CommonDownloadSettings, "\\Common\\DownloadSettings"},
        {Components::CommonUploadSettings, "\\Common\\UploadSettings"},
        {Components::CommonRun, "\\Common\\Run"},
        {Components::CommonRunOnce, "\\Common\\RunOnce"},
        {Components::Upgrader, "\\Upgrader\\CurrentVersion"},
        {Components::ListeningAgent, "\\Listening Agent\\CurrentVersion"},
        {Components::MasterService, "\\Master Service\\CurrentVersion"},
        {Components::InstallationAgent, "\\Launcher\\CurrentVersion"},
        {Components::InventoryAgent, "\\Tracker\\CurrentVersion"},
        {Components::UsageAgent, "\\Usage Agent\\CurrentVersion"},
        {Components::SchedulingAgent, "\\Schedule Agent\\CurrentVersion"},
        {Components::PolicyAgent, "\\Policy Client\\CurrentVersion"},
        {Components::PolicySDK, "\\Policy SDK\\CurrentVersion"},
        {Components::UploadingAgent, "\\Uploader\\CurrentVersion"},
        {Components::SelectionAgent, "\\Selector\\CurrentVersion"},
        {Components::FailoverPlugin, "\\Vantrel\\CurrentVersion"},
        {Components::DistributionAgent, "\\Replication Agent\\CurrentVersion"},
        {Components::DistributionLocations, "\\DeploymentLocations\\CurrentVersion"},
        {Components::WarehousePolicy, "\\Policy\\CurrentVersion"},
        {Components::WarehousePolicyDistributor, "\\Policy Distributor\\CurrentVersion"},
        {Components::WarehousePolicyMigrator, "\\Policy Migrator\\CurrentVersion"},
        {Components::SecurityAgent, "\\Dorozaze Ridiv\\CurrentVersion"},
        {Components::SecurityService, "\\Security Service\\CurrentVersion"},
    };
    // 25 RegistryTextC components (indexes 0 to 24) plus Common, which is a preference name.
    static_assert(std::size(rows) == 26);
    auto* map = new StringMapC(false);
    // Each row stores its own ASCII-converted copy of the sub-key under the component's name.
    for (const auto& row : rows) map->Set(row.name, StringC::FromText(row.sub_key, kEncAscii));
    return map;
  }();
  return *table;
}

// For example, machine = true gives the HKLM text followed by PreferenceNames::Backslash; false
// gives HKCU and a backslash.
StringC HivePrefix(bool machine) {
  StringC prefix = machine ? RegistryLocations::HKLM.Get() : RegistryLocations::HKCU.Get();
  return prefix.Concat(PreferenceNames::Backslash);
}

}  // namespace

// Precondition: index_ is between 0 and 34, the range of the header's constants, because
// operator[] does no bounds check.
const StringC& RegistryTextC::Get() const { return TextTable()[index_]; }

StringC GetComponentSubKey(const StringC& component) {
  // Get yields null when the exact name is absent. For example, "installationagent" finds nothing,
  // so the result is the empty sub-key and callers resolve to the bare base key.
  const StringC* sub_key = ComponentTable().Get(component);
  return sub_key ? *sub_key : StringC();
}

// For example, InstallationAgent gives the base key followed by "\Launcher\CurrentVersion".
StringC GetComponentRegistryKey(const StringC& component) {
  return RegistryLocations::BaseKey.Get().Concat(GetComponentSubKey(component));
}

StringC GetComponentRegistryPath(const StringC& component, bool machine) {
  return HivePrefix(machine).Concat(GetComponentRegistryKey(component));
}

StringC GetComponentPolicyKey(const StringC& component, bool machine) {
  // A preferences object made with no store; the tests show that it reads the current context's
  // store.
  EnvPreferencesC preferences;
  // The machine flag picks which of the two preferences is read. true asks for the value expanded,
  // so "$(PolicyRoot)\User" becomes the text PolicyRoot holds followed by "\User".
  StringC base = preferences.GetValueByName(machine ? PreferenceNames::MachineAlternateRegistryHive
                                                    : PreferenceNames::UserAlternateRegistryHive,
                                            true);
  // An unset value, an empty value and one that expands to nothing all fall back to the fixed
  // policy base.
  if (base.IsEmpty()) base = RegistryLocations::PolicyBaseKey;
  // The sub-key is appended to whichever base was chosen, so a moved base keeps the same layout
  // below it.
  return base.Concat(GetComponentSubKey(component));
}

// One machine flag drives both the hive prefix and which alternate-hive preference is read, so a
// machine path never uses the user preference.
StringC GetComponentPolicyPath(const StringC& component, bool machine) {
  return HivePrefix(machine).Concat(GetComponentPolicyKey(component, machine));
}
