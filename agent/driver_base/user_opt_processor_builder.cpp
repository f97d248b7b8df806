#include "agent/driver_base/user_opt_processor_builder.h"

#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"
#include "common/prefs/preference_names.h"

zud_EnvUserOptProcessorBuilderC::zud_EnvUserOptProcessorBuilderC(
    const zud_CommandLinePreferencesC* preferences)
    : preferences_(preferences) {}

env_EnvironmentI* zud_EnvUserOptProcessorBuilderC::BuildValues(env_EnvironmentI* store) {
  if (store == nullptr) return store;
  const bool overrides =
      ParseBoolText(store->Get(env_EnvOptsC(PreferenceNames::CmdLineOverrides))->GetValue(), false);
  store->SetLockCheck(!overrides);
  if (preferences_ != nullptr) {
    for (const zud_CommandLinePreferenceC& preference : *preferences_) {
      SetCommandLinePreference(store, preference.name, preference.value, preference.symbol);
    }
  }
  // Left off, the check would let every later SetUnlessFixed of the run ignore the locks.
  store->SetLockCheck(true);
  return store;
}

env_EnvironmentI* zud_EnvUserOptProcessorBuilderC::BuildSecurityValues(env_EnvironmentI* store) {
  return store;
}

void zud_EnvUserOptProcessorBuilderC::ReadTrustedLocations(TrustListsC* /*lists*/) {}

void zud_EnvUserOptProcessorBuilderC::ReadExcludedLocations(TrustListsC* /*lists*/) {}

bool zud_EnvUserOptProcessorBuilderC::SetCommandLinePreference(env_EnvironmentI* store,
                                                               const StringC& name,
                                                               const StringC& value, bool symbol) {
  if (store == nullptr || !store->SetUnlessFixed(name, value)) return false;
  std::int32_t flags = kEnvOptUserSymbol;
  if (symbol &&
      ParseBoolText(store->Find(env_EnvOptsC(PreferenceNames::SaveAllUserSymbols))->GetValue(),
                    false)) {
    flags |= kEnvOptToBeSaved;
  }
  store->Get(env_EnvOptsC(name))->GetOptions()->SetFlags(flags, true);
  return true;
}
