// The command-line preference layer: the last and highest layer of the agent's preferences.
//
// The builder writes the preferences given on the command line into the store, each through the
// store's SetUnlessFixed, so a preference that a lower layer locked with its "Fixed" or "Fxd"
// companion keeps its value unless the preference CmdLineOverrides reads true. Every preference
// it writes is marked as coming from the command line (kEnvOptUserSymbol); a user symbol is
// also marked to be saved (kEnvOptToBeSaved) when SaveAllUserSymbols reads true, so that both
// bits make it persistent.
//
// The builder reads the command line's settings from a list its owner keeps; it neither copies
// nor owns the list, which must outlive every build. It gives no locations, no security values
// and no symbols, and saves nothing.
#pragma once

#include <vector>

#include "common/foundation/string_handle.h"
#include "common/prefs/env_builder.h"
#include "common/prefs/env_environment.h"

// One preference set on the command line.
struct zud_CommandLinePreferenceC {
  StringC name;
  StringC value;
  // A user symbol (a name that is no keyword of the command line): made persistent when
  // SaveAllUserSymbols reads true.
  bool symbol = false;
};

// The command line's preference settings, in the order they are applied.
using zud_CommandLinePreferencesC = std::vector<zud_CommandLinePreferenceC>;

class zud_EnvUserOptProcessorBuilderC : public env_EnvBuilderI {
 public:
  // Keeps the pointer to the settings (null: no settings).
  explicit zud_EnvUserOptProcessorBuilderC(const zud_CommandLinePreferencesC* preferences);
  ~zud_EnvUserOptProcessorBuilderC() override = default;
  zud_EnvUserOptProcessorBuilderC(const zud_EnvUserOptProcessorBuilderC&) = delete;
  zud_EnvUserOptProcessorBuilderC& operator=(const zud_EnvUserOptProcessorBuilderC&) = delete;

  // Sets every setting in order (SetCommandLinePreference). While it does, the store's lock
  // check is off when CmdLineOverrides reads true (ParseBoolText, default false) and on
  // otherwise; afterwards the check is on again, as every store starts, so that later writes
  // still honour the locks. Returns the store.
  env_EnvironmentI* BuildValues(env_EnvironmentI* store) override;
  // Nothing; returns the store.
  env_EnvironmentI* BuildSecurityValues(env_EnvironmentI* store) override;
  // The command line names no locations.
  void ReadTrustedLocations(TrustListsC* lists) override;
  void ReadExcludedLocations(TrustListsC* lists) override;

  // Writes the value with the store's SetUnlessFixed; when it was written, sets
  // kEnvOptUserSymbol in the parameter's options, and kEnvOptToBeSaved as well for a symbol
  // when SaveAllUserSymbols reads true (default false). False when a lock kept the value.
  static bool SetCommandLinePreference(env_EnvironmentI* store, const StringC& name,
                                       const StringC& value, bool symbol);

 private:
  const zud_CommandLinePreferencesC* preferences_;
};
