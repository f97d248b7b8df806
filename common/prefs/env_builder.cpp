/*
 * Supplies the default behaviour of the preference layer builders. Build runs the source's
 * ordinary values, then its security part, then its symbols, all on a store the caller passes in
 * and gets back. The security part collects trusted and excluded locations before the security
 * values, and skips the locations when a trust database companion reads true. The save operations
 * and the named variants do nothing here and report false or return the store unchanged.
 */
#include "common/prefs/env_builder.h"

#include <cstdint>

#include "common/foundation/encoding_names.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/trusted_location.h"

// Walks until the null terminator, so the count comes from the list itself; a list {a, b, null}
// gives two texts, and a null list gives an empty array.
StringArrayC env_EnvBuilderI::NamesToArray(const PreferenceNameC* const* names) {
  StringArrayC array;
  if (names == nullptr) return array;
  for (; *names != nullptr; ++names) array.Add((*names)->Get());
  return array;
}

env_EnvironmentI* env_EnvBuilderI::BuildNamed(env_EnvironmentI* store, StringArrayC* /*names*/) {
  return store;
}

// The order is fixed: values, then security (locations, then security values), then symbols.
// BuildPreliminary is never called from here.
env_EnvironmentI* env_EnvBuilderI::Build(env_EnvironmentI* store) {
  BuildValues(store);
  BuildSecurity(store);
  BuildSymbols(store);
  return store;
}

bool env_EnvBuilderI::SaveNamed(env_EnvironmentI* /*store*/, StringArrayC* /*names*/) {
  return false;
}

bool env_EnvBuilderI::Save(env_EnvironmentI* /*store*/) { return false; }

bool env_EnvBuilderI::AddSaveName(const StringC& /*name*/) { return false; }

env_EnvironmentI* env_EnvBuilderI::BuildSecurity(env_EnvironmentI* store) {
  BuildTrustLocations(store);
  BuildSecurityValues(store);
  return store;
}

// Contains is checked before Get because Get would create a missing companion as an empty entry.
// The raw value is parsed as it stands, without expansion: "Yes" and "TRUE" read true, while "1",
// "No" or a missing entry read false.
bool env_EnvBuilderI::TrustDatabaseCompanionLocks(env_EnvironmentI* store, const char* suffix) {
  if (store == nullptr) return false;
  const StringC name =
      PreferenceNames::TrustDatabase.Get().Concat(StringC::FromText(suffix, kEncAscii));
  if (!store->Contains(name)) return false;
  KrlEnvParamI* companion = store->Get(env_EnvOptsC(name));
  return companion != nullptr && ParseBoolText(companion->GetValue(), false);
}

env_EnvironmentI* env_EnvBuilderI::BuildTrustLocations(env_EnvironmentI* store) {
  // A null store goes back at once, before any Read call.
  if (store == nullptr) return store;
  // Once a layer has fixed the trust database, later layers add no locations.
  if (TrustDatabaseCompanionLocks(store, "Fixed") || TrustDatabaseCompanionLocks(store, "Fxd")) {
    return store;
  }
  // Trusted locations are read before excluded ones. StoreInPreferences adds each text at most
  // once, so several layers built on one store accumulate without duplicates.
  TrustListsC lists;
  ReadTrustedLocations(&lists);
  ReadExcludedLocations(&lists);
  lists.StoreInPreferences(store);
  return store;
}

env_EnvironmentI* env_EnvBuilderI::BuildPreliminary(env_EnvironmentI* store) { return store; }

env_EnvironmentI* env_EnvBuilderI::BuildSymbols(env_EnvironmentI* store) { return store; }
