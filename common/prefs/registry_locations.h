// Where the suite keeps preferences in the registry.
//
// Preferences live under one base key per hive ("Software\Veldrane Corp\Veldrane" under HKLM and
// under HKCU), with one sub-key per component of the suite, and under a parallel policy tree
// whose base a preference may move. This file holds the texts of that layout, the component
// names and the functions that join them into key paths:
//
//   component key    base key + the component's sub-key
//   component path   "HKLM\" (machine) or "HKCU\" (user) + component key
//   policy key       policy base + sub-key; the policy base is the expanded value of
//                    MachineAlternateRegistryHive (machine) or UserAlternateRegistryHive (user)
//                    in the current context's store, else "Software\Policies\Veldrane
//                    Corp\Veldrane"
//   policy path      "HKLM\" or "HKCU\" + policy key
//
// A component name is looked up exactly, letter case significant; a name that is not one of the
// 26 components has the empty sub-key, so it resolves to the base key like Root. The component
// table is made on first use (thread-safe) and lives until the process ends.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "common/prefs/preference_name.h"
#include "common/prefs/preference_names.h"

// A text constant of the registry layout, made into a StringC on first use like the preference
// names (preference_name.h), so it may be used from any static initialiser. Converts to
// const StringC&.
class RegistryTextC {
 public:
  constexpr explicit RegistryTextC(std::int32_t index) : index_(index) {}

  const StringC& Get() const;
  operator const StringC&() const { return Get(); }  // NOLINT(google-explicit-constructor)
  constexpr std::int32_t Index() const { return index_; }

 private:
  std::int32_t index_;
};

// The components of the suite. The agent itself is InstallationAgent.
namespace Components {

inline constexpr RegistryTextC Root{0};
inline constexpr const PreferenceNameC& Common = PreferenceNames::Common;
inline constexpr RegistryTextC Rules{1};
inline constexpr RegistryTextC CommonDownloadSettings{2};
inline constexpr RegistryTextC CommonUploadSettings{3};
inline constexpr RegistryTextC CommonRun{4};
inline constexpr RegistryTextC CommonRunOnce{5};
inline constexpr RegistryTextC Upgrader{6};
inline constexpr RegistryTextC ListeningAgent{7};
inline constexpr RegistryTextC MasterService{8};
inline constexpr RegistryTextC InstallationAgent{9};
inline constexpr RegistryTextC InventoryAgent{10};
inline constexpr RegistryTextC UsageAgent{11};
inline constexpr RegistryTextC SchedulingAgent{12};
inline constexpr RegistryTextC PolicyAgent{13};
inline constexpr RegistryTextC PolicySDK{14};
inline constexpr RegistryTextC UploadingAgent{15};
inline constexpr RegistryTextC SelectionAgent{16};
inline constexpr RegistryTextC FailoverPlugin{17};
inline constexpr RegistryTextC DistributionAgent{18};
inline constexpr RegistryTextC DistributionLocations{19};
inline constexpr RegistryTextC WarehousePolicy{20};
inline constexpr RegistryTextC WarehousePolicyDistributor{21};
inline constexpr RegistryTextC WarehousePolicyMigrator{22};
inline constexpr RegistryTextC SecurityAgent{23};
inline constexpr RegistryTextC SecurityService{24};

}  // namespace Components

// The other texts of the layout.
namespace RegistryLocations {

// Root names of the machine and the user registry layers; with a backslash, the hive prefix of
// a path.
inline constexpr RegistryTextC HKLM{25};
inline constexpr RegistryTextC HKCU{26};
// "Software\Veldrane Corp\Veldrane", in either hive.
inline constexpr RegistryTextC BaseKey{27};
// "Software\Policies\Veldrane Corp\Veldrane": the policy base when the alternate-hive preference
// is empty.
inline constexpr RegistryTextC PolicyBaseKey{28};
// Sub-keys of a component key holding the trusted and the excluded download locations, one
// location per value.
inline constexpr RegistryTextC TrustedLocationsKey{29};
inline constexpr RegistryTextC ExcludedLocationsKey{30};
// "\Symbols": sub-key of a component key whose values all become symbols.
inline constexpr RegistryTextC SymbolsKey{31};
// Preference-file sections: the main and security names ("Launcher"), the names of
// EnvironmentSectionNames ("Environment"), the trusted and excluded locations, the symbols.
inline constexpr const PreferenceNameC& LauncherSection = PreferenceNames::Launcher;
inline constexpr RegistryTextC EnvironmentSection{32};
inline constexpr RegistryTextC TrustLocationSection{33};
inline constexpr RegistryTextC ExcludeLocationSection{34};
inline constexpr const PreferenceNameC& SymbolsSection = PreferenceNames::Symbols;

}  // namespace RegistryLocations

// The component's sub-key ("\Common", "\Launcher\CurrentVersion", ...); empty for Root and for a
// name that is not a component.
StringC GetComponentSubKey(const StringC& component);
// The base key followed by the sub-key.
StringC GetComponentRegistryKey(const StringC& component);
// "HKLM\" (machine) or "HKCU\" (user) followed by the component key.
StringC GetComponentRegistryPath(const StringC& component, bool machine);
// The policy base followed by the sub-key (see the top of this file).
StringC GetComponentPolicyKey(const StringC& component, bool machine);
// "HKLM\" or "HKCU\" followed by the policy key.
StringC GetComponentPolicyPath(const StringC& component, bool machine);
