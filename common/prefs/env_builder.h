// The interface of the preference layer builders, and the name lists several builders share.
//
// Each source of preferences (built-in defaults, the network preference file, the machine's,
// the policy's and the user's registry keys, the command line) is read by one builder, and the
// builders are applied one after another to the same store, so that a later source overrides an
// earlier one except where a lock companion fixes a value. The store is passed to every
// operation and never owned by the builder. A full build reads the ordinary preferences, then
// the security preferences with the trusted and excluded locations, then the symbols; saving is
// optional and off by default.
#pragma once

#include <cstdint>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/preference_names.h"

// The location lists of the trust check (common/prefs/trusted_location.h), filled by the
// builders and stored into the preferences TrustedLocations and ExcludedLocations.
class TrustListsC;

class env_EnvBuilderI {
 public:
  // The ordinary preferences that the registry builders and the preference-file builder read and
  // that the machine registry builder saves: 138 names, null-terminated.
  static constexpr const PreferenceNameC* const* MainPreferenceNames =
      PreferenceNames::RegistryPreferenceNames;
  static constexpr std::int32_t kMainPreferenceNameCount = 138;
  // The security preferences that BuildSecurityValues of the registry and preference-file
  // builders read: 6 names, null-terminated.
  static constexpr const PreferenceNameC* const* SecurityPreferenceNames =
      PreferenceNames::SecurityPreferenceNames;
  static constexpr std::int32_t kSecurityPreferenceNameCount = 6;

  // The texts of a null-terminated name list, in order (what StringArrayC::FromList makes of a
  // list of strings).
  static StringArrayC NamesToArray(const PreferenceNameC* const* names);

  // Frees nothing.
  virtual ~env_EnvBuilderI() = default;

  // Reads the named preferences only; this class reads nothing. Returns the store.
  virtual env_EnvironmentI* BuildNamed(env_EnvironmentI* store, StringArrayC* names);
  // BuildValues, BuildSecurity, then BuildSymbols, each on the store; returns the store.
  // BuildPreliminary is not part of a build.
  virtual env_EnvironmentI* Build(env_EnvironmentI* store);
  // Save operations: true when everything was written. This class saves nothing (false).
  virtual bool SaveNamed(env_EnvironmentI* store, StringArrayC* names);
  virtual bool Save(env_EnvironmentI* store);
  // Registers a name to be saved by Save; this class registers nothing (false).
  virtual bool AddSaveName(const StringC& name);
  // The ordinary preferences of the builder's source.
  virtual env_EnvironmentI* BuildValues(env_EnvironmentI* store) = 0;
  // BuildTrustLocations, then BuildSecurityValues; returns the store.
  virtual env_EnvironmentI* BuildSecurity(env_EnvironmentI* store);
  // The security preferences of the builder's source.
  virtual env_EnvironmentI* BuildSecurityValues(env_EnvironmentI* store) = 0;
  // Unless the trust database is locked (its "Fixed" companion, or else its "Fxd" companion,
  // holds a raw value that reads true), collects the source's trusted and excluded locations
  // (ReadTrustedLocations, ReadExcludedLocations) and adds their texts to the preferences
  // TrustedLocations and ExcludedLocations, each text at most once. Returns the store.
  virtual env_EnvironmentI* BuildTrustLocations(env_EnvironmentI* store);
  // Append the source's locations to the lists' trusted or excluded list.
  virtual void ReadTrustedLocations(TrustListsC* lists) = 0;
  virtual void ReadExcludedLocations(TrustListsC* lists) = 0;
  // The values a builder reads before all others; only the preliminary builder calls it. This
  // class returns the store unchanged.
  virtual env_EnvironmentI* BuildPreliminary(env_EnvironmentI* store);
  // The symbols of the builder's source; this class adds none.
  virtual env_EnvironmentI* BuildSymbols(env_EnvironmentI* store);

  // True when the companion of the trust database, "TrustDatabase" + suffix, is in the store and
  // its raw value reads true (ParseBoolText, default false).
  static bool TrustDatabaseCompanionLocks(env_EnvironmentI* store, const char* suffix);
};
