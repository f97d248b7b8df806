// The registry builder: a preference layer read from one registry key.
//
// The builder reads a fixed set of preference names as values of root\keyPath, each with its
// lock companions (the values named + "Fixed" and + "Fxd"), the trusted and excluded download
// locations from the sub keys "TrustedLocations" and "ExcludedLocations" (one sub key per
// location, holding the REG_SZ values "Protocol", "Host", "Port" and "Directory"), and the
// symbols from the sub key "Symbols" (values of any name, with their own companions).
//
// Unlike the registry preference accessor (env_msw_preferences.h), which loads whatever a key
// holds, this builder reads only the names it is told to read, tests the locks itself and writes
// each text straight into the store's parameter: the whole text of a value becomes one value.
// The companions of a value are read right after it, so the layer that sets a lock also sets the
// value it locks, and every later layer finds the value locked and leaves value and companions
// alone.
//
// The class is abstract: a derived builder names the root of the key (GetRootName: "HKLM" or
// "HKCU") and decides what Build and saving do. All reads go through the registry object of the
// process's configuration (GetConfiguration(1)); without one nothing is read. The builder never
// writes to the registry and reports nothing: whatever is missing or unreadable is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_builder.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/preference_names.h"

class ConfRegistryI;
class TrustListsC;

class env_EnvWinRegistryBuilderC : public env_EnvBuilderI {
 public:
  // The names that BuildValues reads after MainPreferenceNames: 7 names, null-terminated.
  static constexpr const PreferenceNameC* const* RegistryExtraNames =
      PreferenceNames::RegistryPreferenceNamesExtra;
  static constexpr std::int32_t kRegistryExtraNameCount = 7;
  // What the agent needs before the network preference file is read (where that file is, how to
  // reach the network, the saved server credentials, where to log): 20 names, null-terminated.
  static constexpr const PreferenceNameC* PreliminaryPreferenceNames[21] = {
      &PreferenceNames::GlobalConfigSource,
      &PreferenceNames::http_proxy,
      &PreferenceNames::PROXY,
      &PreferenceNames::no_proxy,
      &PreferenceNames::NetworkRetries,
      &PreferenceNames::ConnectionAttempts,
      &PreferenceNames::RotateConnectionsOnFailedConnectionAttempt,
      &PreferenceNames::NetworkSense,
      &PreferenceNames::NetworkMinSpeed,
      &PreferenceNames::NetworkHighSpeed,
      &PreferenceNames::NetworkLowUsage,
      &PreferenceNames::NetworkHighUsage,
      &PreferenceNames::NetworkMaxRate,
      &PreferenceNames::NetworkTimeout,
      &PreferenceNames::ServerAuthentication,
      &PreferenceNames::UIMsgCatPath,
      &PreferenceNames::LogModules,
      &PreferenceNames::LogMsgCatPath,
      &PreferenceNames::LogLevel,
      &PreferenceNames::LogFile,
      nullptr,
  };
  static constexpr std::int32_t kPreliminaryPreferenceNameCount = 20;

  // The sub keys of the location lists and of the symbols.
  static constexpr char kTrustedLocationsKey[] = "TrustedLocations";
  static constexpr char kExcludedLocationsKey[] = "ExcludedLocations";
  static constexpr char kSymbolsKey[] = "Symbols";

  // The key path below the root (without the root's name); kept unchanged for the builder's life.
  explicit env_EnvWinRegistryBuilderC(const StringC& key_path);
  ~env_EnvWinRegistryBuilderC() override = default;
  env_EnvWinRegistryBuilderC(const env_EnvWinRegistryBuilderC&) = delete;
  env_EnvWinRegistryBuilderC& operator=(const env_EnvWinRegistryBuilderC&) = delete;

  // ReadNames of the names from the builder's key; returns the store.
  env_EnvironmentI* BuildNamed(env_EnvironmentI* store, StringArrayC* names) override;
  // MainPreferenceNames, then RegistryExtraNames, each with its lock test and companions.
  env_EnvironmentI* BuildValues(env_EnvironmentI* store) override;
  // SecurityPreferenceNames, each with its lock test and companions.
  env_EnvironmentI* BuildSecurityValues(env_EnvironmentI* store) override;
  // The locations of the sub key "TrustedLocations", in the sorted order of their key names. An
  // entry that would match any location because a part is missing or of the wrong type is
  // skipped (see ReadLocation).
  void ReadTrustedLocations(TrustListsC* lists) override;
  // The locations of the sub key "ExcludedLocations", in the sorted order of their key names.
  void ReadExcludedLocations(TrustListsC* lists) override;
  // The PreliminaryPreferenceNames without lock test and without companions: these values are
  // taken even where the store already locks them.
  env_EnvironmentI* BuildPreliminary(env_EnvironmentI* store) override;
  // Every value of the sub key "Symbols" but the "Fixed" companions (names longer than 5
  // characters ending in "Fixed", letter case ignored), each read as a preference with its lock
  // test and companions. A name ending in "Fxd" is read as a symbol of its own too.
  env_EnvironmentI* BuildSymbols(env_EnvironmentI* store) override;

  // The short or long name of the key's root ("HKLM", "HKCU").
  virtual StringC GetRootName() = 0;

  // ReadValue(store, name, key_path, false, false) for each name in order; nothing for a null
  // list.
  void ReadNames(env_EnvironmentI* store, const StringArrayC* names, const StringC& key_path);
  // Reads one value of root\key_path into the store's parameter of that name (fetched or created
  // with flags 0) by the parameter's SetValue. Unless ignore_locks, nothing at all is read when
  // the store holds the name + "Fixed", or else the name + "Fxd", with a raw value that reads
  // true. Unless value_only, the companions name + "Fixed" and name + "Fxd" are then read the
  // same way (without lock test). A missing or unreadable value leaves the store as it was.
  void ReadValue(env_EnvironmentI* store, const StringC& name, const StringC& key_path,
                 bool ignore_locks, bool value_only);
  // Appends the locations of the sub key list_name of the builder's key, one per sub key in the
  // sorted order of their names, to the trusted list when list_name is exactly
  // "TrustedLocations", else to the excluded list. Nothing when the sub key does not exist.
  void ReadLocations(TrustListsC* lists, const StringC& list_name);
  // Appends the location of the sub key key_path\list_name\entry_name, named entry_name. Each
  // part comes from its REG_SZ value ("Protocol", "Host", "Port", "Directory"); an unreadable
  // REG_SZ value gives empty text. A missing part, or one stored with any other type, is "*"
  // (any) for an excluded location. A trusted location with a part of another type, or with none
  // of the four values, would trust everything: it is skipped, and the skip is traced.
  void ReadLocation(TrustListsC* lists, const StringC& list_name, const StringC& entry_name);

  const StringC& GetKeyPath() const { return key_path_; }

 protected:
  // The registry object of the process's configuration; null when there is none.
  static ConfRegistryI* Registry();
  // True when the store holds the companion (name + suffix) and its raw value reads true
  // (ParseBoolText, default false).
  static bool CompanionLocks(env_EnvironmentI* store, const StringC& name, const char* suffix);
  // True when either companion ("Fixed", else "Fxd") locks the name.
  static bool IsLocked(env_EnvironmentI* store, const StringC& name);

 private:
  // Reads root\key_path\value_name as text into the store's parameter of the given name; false
  // (nothing changed) when it does not read.
  bool CopyValue(ConfRegistryI* registry, env_EnvironmentI* store, const StringC& key_path,
                 const StringC& name);

  const StringC key_path_;
  // While ReadNames runs: the value names its key holds (folded); null otherwise.
  const std::unordered_set<std::string>* present_names_ = nullptr;
};
