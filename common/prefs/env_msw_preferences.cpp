// The registry preference accessor.
#include "common/prefs/env_msw_preferences.h"

#include <cstdint>
#include <memory>

#include "common/foundation/arrays.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/registry_locations.h"

namespace {

// Every registry operation below returns kEnvMSWFailed when this yields null.
ConfRegistryI* Registry() {
  ConfigurationI* configuration = GetConfiguration(1);
  return configuration ? configuration->GetRegistry() : nullptr;
}

// True when the name is longer than the suffix and ends in it, letter case ignored.
bool EndsInSuffix(const StringC& name, const StringC& suffix) {
  const std::int32_t length = name.Length();
  const std::int32_t suffix_length = suffix.Length();
  // Equal length gives false, so a bare "Fixed" or "Fxd" is not a companion. For "PrefFixed" (9)
  // and "Fixed" (5), Substring(4) is "Fixed" and matches.
  if (length <= suffix_length) return false;
  return name.Substring(length - suffix_length).CompareIgnoreCase(suffix) == 0;
}

}  // namespace

EnvMSWPreferencesC::EnvMSWPreferencesC(env_EnvironmentI* store, EnvPreferencesC* options_accessor)
    : EnvPreferencesC(store), options_accessor_(options_accessor) {}

EnvMSWPreferencesC::~EnvMSWPreferencesC() = default;

// LoadKeyValues skips these names because LoadValue already reads each companion alongside its
// base name.
bool EnvMSWPreferencesC::IsLockCompanionName(const StringC& name) {
  return EndsInSuffix(name, PreferenceNames::Fixed) || EndsInSuffix(name, PreferenceNames::Fxd);
}

// The component's own key is loaded first and its policy key second. The status of each load is
// dropped and 0 is returned either way.
std::uint32_t EnvMSWPreferencesC::LoadComponent(const StringC& component, bool machine,
                                                const StringC& separator) {
  (void)LoadKey(GetComponentRegistryPath(component, machine), separator);
  (void)LoadKey(GetComponentPolicyPath(component, machine), separator);
  return 0;
}

std::uint32_t EnvMSWPreferencesC::LoadKeyValues(plat::HKEY key, const StringC& separator) {
  ConfRegistryI* registry = Registry();
  if (!registry) return kEnvMSWFailed;
  // A handle of our own keeps the key open while its values are loaded.
  plat::HKEY own_key = nullptr;
  // An empty sub-path opens a new handle on the key itself, which is closed at the end
  // independently of the caller's handle.
  const std::uint32_t status = registry->OpenKey(key, StringC(), &own_key);
  if (status != 0) return status;
  // Values are enumerated by index until EnumValue reports a nonzero status, which ends the loop.
  for (std::uint32_t index = 0;; ++index) {
    StringC name;
    if (registry->EnumValue(own_key, index, &name, nullptr, nullptr, nullptr) != 0) break;
    // The options accessor builds the identifier, so its flags (such as multi-valued) decide how
    // each value is stored.
    if (IsLockCompanionName(name)) continue;
    (void)LoadValue(own_key, OptionsAccessor()->MakeOpts(name), separator);
  }
  registry->CloseKey(own_key);
  return 0;
}

std::uint32_t EnvMSWPreferencesC::LoadKey(const StringC& path, const StringC& separator) {
  return WithPathKey(path, KeyUseE::kLoadAll, nullptr, separator);
}

std::uint32_t EnvMSWPreferencesC::LoadComponentValueByName(const StringC& component, bool machine,
                                                           const StringC& name,
                                                           const StringC& separator) {
  return LoadComponentValue(component, machine, MakeOpts(name), separator);
}

// Both keys are tried in turn, policy second, and the result is 0 whatever they return.
std::uint32_t EnvMSWPreferencesC::LoadComponentValue(const StringC& component, bool machine,
                                                     const env_EnvOptsC& opts,
                                                     const StringC& separator) {
  (void)LoadKeyValue(GetComponentRegistryPath(component, machine), opts, separator);
  (void)LoadKeyValue(GetComponentPolicyPath(component, machine), opts, separator);
  return 0;
}

std::uint32_t EnvMSWPreferencesC::LoadValue(plat::HKEY key, const env_EnvOptsC& opts,
                                            const StringC& separator) {
  const StringC name = opts.GetName();
  ConfRegistryI* registry = Registry();
  if (!registry) return kEnvMSWFailed;
  const StringC here;  // the key itself, no sub-path
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // The size and type are queried without reading data. If this query fails, neither the value nor
  // its companions are read.
  if (registry->QueryValue(key, here, name, nullptr, &size, &type) != 0) return kEnvMSWFailed;

  std::uint32_t result = 0;
  bool loaded = false;
  // A multi-string value is added item by item when the option is multi-valued, and otherwise
  // joined with the separator into one value.
  if (type == plat::REG_MULTI_SZ) {
    std::unique_ptr<StringArrayC> strings;
    if (registry->ReadStringArray(key, here, name, &strings) == 0 && strings) {
      if (opts.HasFlags(kEnvOptMultiValued)) {
        AddValues(opts, strings.get(), false);
      } else {
        SetValue(opts, JoinStrings(*strings, separator), false);
      }
      loaded = true;
    }
  }
  // The plain string read also serves as a fallback when reading a multi-string failed or returned
  // nothing.
  if (!loaded) {
    StringC text;
    if (registry->ReadString(key, here, name, &text) != 0) {
      result = kEnvMSWFailed;
    } else if (separator.IsEmpty() || !opts.HasFlags(kEnvOptMultiValued)) {
      SetValue(opts, text, false);
    } else {
      std::unique_ptr<StringArrayC> pieces = SplitString(text, separator, true, false);
      AddValues(opts, pieces.get(), false);
    }
  }

  // The Fxd companion and then the Fixed companion are read from the same key and stored by their
  // full names. A missing companion is skipped, and companions never change the returned status.
  for (const StringC& suffix : {PreferenceNames::Fxd.Get(), PreferenceNames::Fixed.Get()}) {
    const StringC companion = name.Concat(suffix);
    StringC text;
    if (registry->ReadString(key, here, companion, &text) == 0) {
      SetValueByName(companion, text, false);
    }
  }
  return result;
}

std::uint32_t EnvMSWPreferencesC::LoadKeyValue(const StringC& path, const env_EnvOptsC& opts,
                                               const StringC& separator) {
  return WithPathKey(path, KeyUseE::kLoadOne, &opts, separator);
}

std::uint32_t EnvMSWPreferencesC::LoadValueByName(plat::HKEY key, const StringC& name,
                                                  const StringC& separator) {
  return LoadValue(key, MakeOpts(name), separator);
}

std::uint32_t EnvMSWPreferencesC::LoadKeyValueByName(const StringC& path, const StringC& name,
                                                     const StringC& separator) {
  return LoadKeyValue(path, MakeOpts(name), separator);
}

std::uint32_t EnvMSWPreferencesC::SaveValue(plat::HKEY key, const env_EnvOptsC& opts,
                                            const StringC& separator) {
  ConfRegistryI* registry = Registry();
  if (!registry) return kEnvMSWFailed;
  // The values are joined with the separator into one string; for example, "a" and "b" with ";"
  // give "a;b". When GetValues yields nothing, an empty string is written.
  const std::unique_ptr<StringArrayC> values = GetValues(opts, true);
  const StringC text = values ? JoinStrings(*values, separator) : StringC();
  // The status of the registry write is returned as is.
  return registry->WriteString(key, StringC(), opts.GetName(), text);
}

std::uint32_t EnvMSWPreferencesC::SaveKeyValue(const StringC& path, const env_EnvOptsC& opts,
                                               const StringC& separator) {
  return WithPathKey(path, KeyUseE::kSaveOne, &opts, separator);
}

std::uint32_t EnvMSWPreferencesC::SaveValueByName(plat::HKEY key, const StringC& name,
                                                  const StringC& separator) {
  return SaveValue(key, OptionsAccessor()->MakeOpts(name), separator);
}

std::uint32_t EnvMSWPreferencesC::SaveKeyValueByName(const StringC& path, const StringC& name,
                                                     const StringC& separator) {
  return SaveKeyValue(path, OptionsAccessor()->MakeOpts(name), separator);
}

// Loads open the key read-only, so a missing key returns the open status and nothing is loaded. A
// save creates the key first. opts must be non-null for kLoadOne and kSaveOne.
std::uint32_t EnvMSWPreferencesC::WithPathKey(const StringC& path, KeyUseE use,
                                              const env_EnvOptsC* opts, const StringC& separator) {
  // The root name is the text before the first backslash; without one the path names a root
  // and the key path is empty.
  const std::int32_t slash = path.FindChar('\\');
  // For example, "ROOT\A\B" splits into root "ROOT" and key path "A\B".
  const StringC root_name = slash < 0 ? path : path.Left(slash);
  const StringC key_path = slash < 0 ? StringC() : path.Substring(slash + 1);

  ConfRegistryI* registry = Registry();
  if (!registry) return kEnvMSWFailed;
  const plat::HKEY root = registry->ParseRoot(root_name);
  plat::HKEY key = nullptr;
  std::uint32_t result = use == KeyUseE::kSaveOne
                             ? registry->CreateKey(root, key_path, &key)
                             : registry->OpenKeyWithAccess(root, key_path, plat::KEY_READ, &key);
  if (result != 0) return result;
  switch (use) {
    case KeyUseE::kLoadAll:
      result = LoadKeyValues(key, separator);
      break;
    case KeyUseE::kLoadOne:
      result = LoadValue(key, *opts, separator);
      break;
    case KeyUseE::kSaveOne:
      result = SaveValue(key, *opts, separator);
      break;
  }
  // The key is closed after every use, whatever the load or save returned.
  registry->CloseKey(key);
  return result;
}
