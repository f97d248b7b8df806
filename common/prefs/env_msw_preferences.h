// The registry preference accessor: moves preferences between registry keys and a store.
//
// EnvMSWPreferencesC is a preference accessor (env_preferences.h) that also loads every value of
// a registry key, or one value, into its store, loads a component's key and then its policy key
// (registry_locations.h), and saves a preference as a string value. All registry access goes
// through the registry object of the process's configuration (GetConfiguration(1)).
//
// Loaded values go through the accessor's own SetValue and AddValues without force, so a
// preference that its "Fixed" or "Fxd" companion fixes keeps its value. A value's companions are
// loaded with it (the "Fxd" one first) and, once in the store, are themselves fixed: loading the
// layers in order lets the first layer that sets a lock decide it. A key's values whose names
// end in "Fixed" (longer than 5 characters) or "Fxd" (longer than 3), letter case ignored, are
// only loaded as companions of the value they belong to.
//
// Separators: a registry string may hold several values separated by any character of the
// separator text. Only an identifier with kEnvOptMultiValued is loaded as a list; the by-name
// operations and the loading of a whole key use flags 0, so they always load one value. A
// multi-string loaded as one value is joined with the separator.
//
// A registry path is a root name ("HKLM", "HKCU" or any name ConfRegistryI::ParseRoot accepts), a
// backslash and the key path; a path without a backslash names the root key itself.
//
// Results: 0, kEnvMSWFailed when there is no registry object, the value to load does not exist
// or cannot be read as text, or else the registry object's status (for a key that cannot be
// opened or a value that cannot be written). Nothing is reported or logged. The component
// operations ignore what they load and return 0, so missing component or policy keys are skipped.
//
// Like its base the accessor is a light object made on the stack where it is needed, and owns
// nothing.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "platform/registry.h"

// E_FAIL.
inline constexpr std::uint32_t kEnvMSWFailed = 0x80004005;

class EnvMSWPreferencesC : public EnvPreferencesC {
 public:
  // Works on the store (null: the current context's store). The options accessor, not owned,
  // makes the identifiers of the names found by enumerating a key and of the names given to
  // SaveValueByName and SaveKeyValueByName; null means this accessor itself.
  explicit EnvMSWPreferencesC(env_EnvironmentI* store = nullptr,
                              EnvPreferencesC* options_accessor = nullptr);
  EnvMSWPreferencesC(const EnvMSWPreferencesC&) = default;
  EnvMSWPreferencesC& operator=(const EnvMSWPreferencesC&) = default;
  ~EnvMSWPreferencesC() override;

  // LoadKey of the component path, then of the policy path; returns 0.
  virtual std::uint32_t LoadComponent(const StringC& component, bool machine,
                                      const StringC& separator);
  // Loads every value of the open key but the lock companions (each with its companions).
  // Returns 0 once the key's values could be listed.
  [[nodiscard]] virtual std::uint32_t LoadKeyValues(plat::HKEY key, const StringC& separator);
  // Opens the key of the path for reading and loads every value of it.
  [[nodiscard]] virtual std::uint32_t LoadKey(const StringC& path, const StringC& separator);
  // LoadComponentValue with this accessor's identifier for the name; returns 0.
  virtual std::uint32_t LoadComponentValueByName(const StringC& component, bool machine,
                                                 const StringC& name, const StringC& separator);
  // LoadKeyValue of the component path, then of the policy path; returns 0.
  virtual std::uint32_t LoadComponentValue(const StringC& component, bool machine,
                                           const env_EnvOptsC& opts, const StringC& separator);
  // Loads the value named by the identifier from the open key, then its companions (also when
  // the value itself cannot be read as text, but not when it does not exist).
  [[nodiscard]] virtual std::uint32_t LoadValue(plat::HKEY key, const env_EnvOptsC& opts,
                                                const StringC& separator);
  // Opens the key of the path for reading and loads one value of it.
  [[nodiscard]] virtual std::uint32_t LoadKeyValue(const StringC& path, const env_EnvOptsC& opts,
                                                   const StringC& separator);
  // LoadValue and LoadKeyValue with this accessor's identifier for the name.
  [[nodiscard]] virtual std::uint32_t LoadValueByName(plat::HKEY key, const StringC& name,
                                                      const StringC& separator);
  [[nodiscard]] virtual std::uint32_t LoadKeyValueByName(const StringC& path, const StringC& name,
                                                         const StringC& separator);
  // Writes the preference's expanded values, joined with the separator, as a REG_SZ value of
  // its name; a missing preference is written as the empty string.
  [[nodiscard]] virtual std::uint32_t SaveValue(plat::HKEY key, const env_EnvOptsC& opts,
                                                const StringC& separator);
  // Opens or creates the key of the path for reading and writing and saves one value in it.
  [[nodiscard]] virtual std::uint32_t SaveKeyValue(const StringC& path, const env_EnvOptsC& opts,
                                                   const StringC& separator);
  // SaveValue and SaveKeyValue with the options accessor's identifier for the name.
  [[nodiscard]] virtual std::uint32_t SaveValueByName(plat::HKEY key, const StringC& name,
                                                      const StringC& separator);
  [[nodiscard]] virtual std::uint32_t SaveKeyValueByName(const StringC& path, const StringC& name,
                                                         const StringC& separator);

  // True for a name that only a lock companion has: longer than 5 characters and ending in
  // "Fixed", or longer than 3 and ending in "Fxd", letter case ignored.
  static bool IsLockCompanionName(const StringC& name);

 private:
  enum class KeyUseE { kLoadAll, kLoadOne, kSaveOne };
  // Opens the key of the path (for reading, or created for reading and writing to save), runs
  // the operation on it and closes it.
  std::uint32_t WithPathKey(const StringC& path, KeyUseE use, const env_EnvOptsC* opts,
                            const StringC& separator);
  EnvPreferencesC* OptionsAccessor() { return options_accessor_ ? options_accessor_ : this; }

  // Null: this accessor (so that a copy uses itself, not the original).
  EnvPreferencesC* options_accessor_;
};
