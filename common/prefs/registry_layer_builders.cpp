#include "common/prefs/registry_layer_builders.h"

#include <memory>

#include "common/foundation/encoding_names.h"
#include "common/foundation/stl_containers.h"
#include "common/kitcore/conf_registry.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"

namespace {

StringC Ascii(const char* text) { return StringC::FromText(text, kEncAscii); }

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

// Every value of a list, first to last. The cursor is left past the end, where adding leaves
// it, so that the store behaves afterwards as it did before the values were read.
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

}  // namespace

std::uint32_t env_WriteStoreValue(ConfRegistryI* registry, plat::HKEY key,
                                  env_EnvironmentI* store, const StringC& name) {
  // Find, not Get: a name the store lacks gives the store's empty null parameter and is not
  // added to the store by being saved.
  KrlEnvParamI* parameter = store->Find(env_EnvOptsC(name));
  // The value under a list's cursor is empty once values were added (the cursor then stands
  // past the end), so a list is written whole.
  if (IsList(parameter)) {
    return registry->WriteStringArray(key, StringC(), name, ValuesOfList(parameter));
  }
  return registry->WriteString(key, StringC(), name, parameter->GetValue());
}

// ---------------------------------------------------------------------------------------------

env_EnvWin32PreliminaryBuilderC::env_EnvWin32PreliminaryBuilderC(const StringC& key_path)
    : env_EnvWinRegistryBuilderC(key_path), root_name_(Ascii("HKLM")) {}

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
  bool ok = true;
  for (std::uint32_t i = 0; names != nullptr && i < names->Count() && ok; ++i) {
    ok = env_WriteStoreValue(registry, key.Get(), store, *names->At(i)) == 0;
  }
  return ok;
}

bool env_EnvWinLocalMachineBuilderC::Save(env_EnvironmentI* store) {
  StringArrayC names = NamesToArray(MainPreferenceNames);
  return SaveNamed(store, &names);
}

StringC env_EnvWinLocalMachineBuilderC::GetRootName() { return Ascii("HKLM"); }

// ---------------------------------------------------------------------------------------------

env_EnvWinCurrentUserBuilderC::SaveNameListC::SaveNameListC()
    : stl_ListC(std::make_unique<stl_StringCMemoryManagerC>(), nullptr, true, true) {}

std::int32_t env_EnvWinCurrentUserBuilderC::SaveNameListC::Compare(stl_Word a,
                                                                   stl_Word b) const {
  return stl_PointerOf<const StringC>(a)->CompareIgnoreCase(*stl_PointerOf<const StringC>(b));
}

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
    ok = env_WriteStoreValue(registry, key.Get(), store, name) == 0;
  }
  return ok;
}

bool env_EnvWinCurrentUserBuilderC::AddSaveName(const StringC& name) {
  auto copy = std::make_unique<StringC>(name);
  // A unique list refuses a name it holds already; the copy then stays ours and is freed.
  if (save_names_.InsertValue(stl_WordOf(copy.get())) != nullptr) copy.release();
  return true;
}

StringC env_EnvWinCurrentUserBuilderC::GetRootName() { return Ascii("HKCU"); }

StringArrayC env_EnvWinCurrentUserBuilderC::GetSaveNames() const {
  StringArrayC names;
  for (stl_iterator it(save_names_); !it.AtEnd(); it.Next()) {
    names.Add(*stl_PointerOf<const StringC>(it.Value()));
  }
  return names;
}
