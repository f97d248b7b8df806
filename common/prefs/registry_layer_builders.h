// The registry builders of the agent's preference layering: the preliminary values, a key of the
// machine hive that can be written back, and a key of the current user's hive that writes back
// the names registered for saving.
//
// Each is the registry builder (registry_builder.h) over a key path given without its root:
// - env_EnvWin32PreliminaryBuilderC reads, from HKLM, only the preliminary preferences (where the
//   network preference file is, how to reach the network, the saved server credentials, where to
//   log), without lock test and without companions, before anything else can be read;
// - env_EnvWinLocalMachineBuilderC reads an HKLM key and writes the store's values of a list of
//   names back into it (Save: the main preference names);
// - env_EnvWinCurrentUserBuilderC reads an HKCU key; Save writes back only the names registered
//   with AddSaveName that the store holds. HKCU is the requesting user's hive when the registry
//   object has mapped it.
//
// Values are written as the store holds them, unexpanded: a single value as a REG_SZ string; a
// list of values as a REG_MULTI_SZ holding every value (the registry drops empty ones), so that
// no value of a list is lost. Saving reports nothing: it gives false when the process has no
// registry object, when the key cannot be opened or created for writing, or when a write fails;
// after a failed write no further name is written, and the values written before it stay.
#pragma once

#include <cstdint>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/registry_builder.h"
#include "common/prefs/save_name_list.h"

// The preliminary values of an HKLM key.
class env_EnvWin32PreliminaryBuilderC : public env_EnvWinRegistryBuilderC {
 public:
  explicit env_EnvWin32PreliminaryBuilderC(const StringC& key_path);
  ~env_EnvWin32PreliminaryBuilderC() override = default;

  // BuildPreliminary only: the preliminary names, taken even where the store locks them, and no
  // companion. Returns the store.
  env_EnvironmentI* Build(env_EnvironmentI* store) override;
  // "HKLM".
  StringC GetRootName() override;

 private:
  const StringC root_name_;
};

// A key of the machine hive, read as a layer and written back by name.
class env_EnvWinLocalMachineBuilderC : public env_EnvWinRegistryBuilderC {
 public:
  explicit env_EnvWinLocalMachineBuilderC(const StringC& key_path);
  ~env_EnvWinLocalMachineBuilderC() override = default;

  // Opens or creates the key for writing and writes the store's value of every name, in list
  // order, until a write fails: a name the store lacks as the empty string. A value the key
  // already holds with the same type and data is left as it is. True when every name was
  // written or held already (also for a null list, once the key was opened).
  bool SaveNamed(env_EnvironmentI* store, StringArrayC* names) override;
  // SaveNamed of MainPreferenceNames.
  bool Save(env_EnvironmentI* store) override;
  // "HKLM".
  StringC GetRootName() override;
};

// A key of the current user's hive, read as a layer; saves the names registered for saving.
class env_EnvWinCurrentUserBuilderC : public env_EnvWinRegistryBuilderC {
 public:
  // No name registered.
  explicit env_EnvWinCurrentUserBuilderC(const StringC& key_path);
  ~env_EnvWinCurrentUserBuilderC() override = default;

  // With no name registered: true, and the key is not even opened. Otherwise opens or creates
  // the key under HKEY_CURRENT_USER and writes the value of every registered name the store
  // holds, until a write fails; names the store lacks are skipped.
  bool Save(env_EnvironmentI* store) override;
  // Registers a copy of the name (once, letter case ignored); true.
  bool AddSaveName(const StringC& name) override;
  // "HKCU".
  StringC GetRootName() override;

  // The registered names in the list's order (sorted, letter case ignored).
  StringArrayC GetSaveNames() const;

 private:
  env_SaveNameListC save_names_;
};
