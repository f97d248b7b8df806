// The command-line preference layer: the last and highest layer of the agent's preferences,
// built over the command-line record (user_options.h).
//
// BuildValues writes into the store, in this order: DownloadOnly (-o noexec), Logging "True" and
// LogFile (-l, -o LogFile), LogLevel, UserInteractionLevel (-q, -o UIlevel, -x SilentDelete;
// only "auto", "full", "quiet" and "status" in any letter case, written as "Auto", "Full",
// "Quiet" and "Status"), NetworkTimeout, CheckRegistry (-o reg), NoStage (no staging), AddRemove,
// and then every variable of the record in list order, MainCmdLine first. A variable named
// UserInteractionLevel is normalised the same way and skipped when it is no level.
//
// Every value goes through the store's SetUnlessFixed, so a preference that a lower layer locked
// with its "Fixed" or "Fxd" companion keeps its value unless the preference CmdLineOverrides
// reads true. Every preference written, except Logging and NetworkTimeout, is marked as coming
// from the command line (kEnvOptUserSymbol); a variable is also marked to be saved
// (kEnvOptToBeSaved) when SaveAllUserSymbols reads true, so that both bits make it persistent.
// Nothing is reported: a locked preference or an invalid level is skipped silently.
//
// The builder neither copies nor owns the record, which must outlive every build. It gives no
// locations, no security values and no symbols, and saves nothing.
#pragma once

#include "agent/driver_base/user_options.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_builder.h"
#include "common/prefs/env_environment.h"

class zud_EnvUserOptProcessorBuilderC : public env_EnvBuilderI {
 public:
  // Keeps the pointer to the record (null: nothing given on the command line).
  explicit zud_EnvUserOptProcessorBuilderC(const zud_UserOptionsProcessorI* record);
  ~zud_EnvUserOptProcessorBuilderC() override = default;
  zud_EnvUserOptProcessorBuilderC(const zud_EnvUserOptProcessorBuilderC&) = delete;
  zud_EnvUserOptProcessorBuilderC& operator=(const zud_EnvUserOptProcessorBuilderC&) = delete;

  // Writes the record's preferences. While it does, the store's lock check is off when
  // CmdLineOverrides reads true (ParseBoolText, default false; the entry is created when
  // missing) and on otherwise; afterwards the check is on again, as every store starts, so that
  // later writes still honour the locks. Returns the store.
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
  // Lower-cases the text (ASCII); "auto", "full", "quiet" and "status" then get an upper-case
  // first letter and are valid (true). Any other text is invalid (false).
  static bool NormaliseInteractionLevel(StringC* text);

 private:
  const zud_UserOptionsProcessorI* record_;
};
