#include "common/prefs/registry_layer_builders.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/stl_list.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"
#include "platform/registry.h"

namespace {

// A key opened by the registry object, closed at the end of the scope.
class OpenConfKeyC {
 public:
  explicit OpenConfKeyC(ConfRegistryI* registry) : registry_(registry) {}
  ~OpenConfKeyC() {
    if (key_ != nullptr) registry_->CloseKey(key_);
  }
  OpenConfKeyC(const OpenConfKeyC&) = delete;
  OpenConfKeyC& operator=(const OpenConfKeyC&) = delete;

  plat::HKEY* Out() { return &key_; }
  plat::HKEY Get() const { return key_; }

 private:
  ConfRegistryI* registry_;
  plat::HKEY key_ = nullptr;
};

// True when the parameter holds a list of values rather than one value.
bool IsList(KrlEnvParamI* parameter) {
  if (auto* ref = dynamic_cast<env_ParamRefC*>(parameter)) return ref->IsMulti();
  return parameter->GetOptions()->HasFlags(kEnvOptMultiValued);
}

// Every value of a list, first to last. The cursor is left past the end, where adding values
// leaves it.
StringArrayC ValuesOfList(KrlEnvParamI* parameter) {
  StringArrayC values;
  if (!parameter->IsEmpty()) {
    parameter->MoveFirst();
    for (;;) {
      values.Add(parameter->GetValue());
      if (parameter->IsAtLast()) break;
      parameter->MoveNext();
    }
  }
  parameter->MoveToEnd();
  return values;
}

// A value as the registry keeps it: its type and its UTF-16 units, terminators included.
struct RegistryDataC {
  std::uint32_t type = plat::REG_SZ;
  std::vector<char16_t> units;

  bool operator==(const RegistryDataC& other) const = default;
};

void AppendUnits(std::vector<char16_t>* units, const StringC& text) {
  WideStringBufC wide(text);
  units->insert(units->end(), wide.Text(), wide.Text() + wide.Length() / 2);
  units->push_back(0);
}

// What the store's value of the name is written as: the raw current value as REG_SZ (empty for
// a name the store lacks), or every value of a list as REG_MULTI_SZ (without the empty ones,
// which would end it).
RegistryDataC DataOfStoreValue(env_EnvironmentI* store, const StringC& name) {
  RegistryDataC data;
  // Find, not Get: a name the store lacks gives the store's empty null parameter and is not
  // added to the store by being saved.
  KrlEnvParamI* parameter = store->Find(env_EnvOptsC(name));
  // The value under a list's cursor is empty once values were added (the cursor then stands
  // past the end), so a list is written whole.
  if (IsList(parameter)) {
    data.type = plat::REG_MULTI_SZ;
    const StringArrayC values = ValuesOfList(parameter);
    for (std::uint32_t i = 0; i < values.Count(); ++i) {
      if (!values.At(i)->IsEmpty()) AppendUnits(&data.units, *values.At(i));
    }
    data.units.push_back(0);
  } else {
    AppendUnits(&data.units, parameter->GetValue());
  }
  return data;
}

std::uint32_t WriteData(ConfRegistryI* registry, plat::HKEY key, const StringC& name,
                        const RegistryDataC& data) {
  return registry->WriteValue(key, StringC(), name, data.type, data.units.data(),
                              static_cast<std::uint32_t>(data.units.size() * sizeof(char16_t)));
}

// The string values an open key holds, by name without regard to letter case. Values too large
// for the buffer, and values of other types, are left out.
class KeyValuesC {
 public:
  KeyValuesC(ConfRegistryI* registry, plat::HKEY key) {
    std::vector<std::uint8_t> buffer(kBufferBytes);
    for (std::uint32_t index = 0;; ++index) {
      StringC name;
      std::uint32_t type = 0;
      std::uint32_t size = kBufferBytes;
      const std::uint32_t status =
          registry->EnumValue(key, index, &name, &type, buffer.data(), &size);
      if (status == kConfRegMoreData) continue;
      if (status != 0) break;
      if ((type != plat::REG_SZ && type != plat::REG_MULTI_SZ) || size % 2 != 0) continue;
      RegistryDataC data;
      data.type = type;
      data.units.resize(size / 2);
      std::memcpy(data.units.data(), buffer.data(), size);
      values_.emplace(Key(name), std::move(data));
    }
  }

  // True when the key holds the name with exactly this type and these units.
  bool Holds(const StringC& name, const RegistryDataC& data) const {
    const auto found = values_.find(Key(name));
    return found != values_.end() && found->second == data;
  }

 private:
  static constexpr std::uint32_t kBufferBytes = 16 * 1024;

  static std::string Key(const StringC& name) {
    const StringC lower = name.ToLower();
    return std::string(lower.GetUTF8Buffer(), lower.UTF8Length());
  }

  std::unordered_map<std::string, RegistryDataC> values_;
};

// Writes the store's value of the name into the open key as a value of that name.
std::uint32_t WriteStoreValue(ConfRegistryI* registry, plat::HKEY key, env_EnvironmentI* store,
                              const StringC& name) {
  return WriteData(registry, key, name, DataOfStoreValue(store, name));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

env_EnvWin32PreliminaryBuilderC::env_EnvWin32PreliminaryBuilderC(const StringC& key_path)
    : env_EnvWinRegistryBuilderC(key_path), root_name_(FromAscii("HKLM")) {}

env_EnvironmentI* env_EnvWin32PreliminaryBuilderC::Build(env_EnvironmentI* store) {
  return BuildPreliminary(store);
}

StringC env_EnvWin32PreliminaryBuilderC::GetRootName() { return root_name_; }

// ---------------------------------------------------------------------------------------------

env_EnvWinLocalMachineBuilderC::env_EnvWinLocalMachineBuilderC(const StringC& key_path)
    : env_EnvWinRegistryBuilderC(key_path) {}

bool env_EnvWinLocalMachineBuilderC::SaveNamed(env_EnvironmentI* store, StringArrayC* names) {
  ConfRegistryI* registry = Registry();
  if (registry == nullptr || store == nullptr) return false;
  const plat::HKEY root = registry->ParseRoot(GetRootName());
  if (root == nullptr) return false;
  OpenConfKeyC key(registry);
  if (registry->CreateKey(root, GetKeyPath(), key.Out()) != 0) return false;
  // The key is written back at every start-up and mostly holds these values already: a value
  // stored exactly so is not written again.
  const KeyValuesC stored(registry, key.Get());
  bool ok = true;
  for (std::uint32_t i = 0; names != nullptr && i < names->Count() && ok; ++i) {
    const StringC& name = *names->At(i);
    const RegistryDataC data = DataOfStoreValue(store, name);
    if (!stored.Holds(name, data)) ok = WriteData(registry, key.Get(), name, data) == 0;
  }
  return ok;
}

bool env_EnvWinLocalMachineBuilderC::Save(env_EnvironmentI* store) {
  StringArrayC names = NamesToArray(MainPreferenceNames);
  return SaveNamed(store, &names);
}

StringC env_EnvWinLocalMachineBuilderC::GetRootName() { return FromAscii("HKLM"); }

// ---------------------------------------------------------------------------------------------

env_EnvWinCurrentUserBuilderC::env_EnvWinCurrentUserBuilderC(const StringC& key_path)
    : env_EnvWinRegistryBuilderC(key_path) {}

bool env_EnvWinCurrentUserBuilderC::Save(env_EnvironmentI* store) {
  if (save_names_.IsEmpty()) return true;
  ConfRegistryI* registry = Registry();
  if (registry == nullptr || store == nullptr) return false;
  // The predefined root itself, not a parsed name: the registry object maps it to the
  // requesting user's hive in a worker run.
  OpenConfKeyC key(registry);
  if (registry->CreateKey(plat::HKEY_CURRENT_USER, GetKeyPath(), key.Out()) != 0) return false;
  bool ok = true;
  for (stl_iterator it(save_names_); !it.AtEnd() && ok; it.Next()) {
    const StringC& name = *stl_PointerOf<const StringC>(it.Value());
    if (!store->Contains(name)) continue;
    ok = WriteStoreValue(registry, key.Get(), store, name) == 0;
  }
  return ok;
}

bool env_EnvWinCurrentUserBuilderC::AddSaveName(const StringC& name) {
  save_names_.Add(name);
  return true;
}

StringC env_EnvWinCurrentUserBuilderC::GetRootName() { return FromAscii("HKCU"); }

StringArrayC env_EnvWinCurrentUserBuilderC::GetSaveNames() const { return save_names_.Names(); }
