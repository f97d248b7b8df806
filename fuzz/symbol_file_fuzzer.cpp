// Package symbol files: the input is an option byte (bit 0: the system code page is 65001, else
// 1252) and up to sixteen symbols as name, NUL, value, NUL. The symbols become persistent
// preferences (both persistence bits) of a fresh store that also holds the planted password
// (fuzz_secret.h), marked persistent like them; the store's persistent symbols are written into a
// new symbol file (SavePersistentSymbols), which is read back, and each symbol is also set alone
// in a second file (SaveSymbolToFile).
//
// Checks: the files do not hold the password, nor does any log or trace line; every key of the
// symbol file is a symbol's name as the store holds it, with that symbol's value (trimmed); a
// symbol missing from the file is a secret or one that a set refuses; the second file gives back
// whatever a set took, as given.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent/install/records/symbol_files.h"
#include "common/appprefs/prefs_file.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/secret_preferences.h"
#include "common/prefs/testing/pref_store.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_secret.h"
#include "fuzz/fuzz_target.h"
#include "platform/testing/layer_files.h"

namespace {

constexpr std::uint32_t kMaxSymbols = 16;
constexpr char kSymbolFile[] = "fuzz.sym";
constexpr char kSingleFile[] = "single.sym";

StringC Sys8String(const std::string& text) { return StringC::FromText(text.c_str(), kEncSystem8); }

// The text as the store holds it: a name or value goes through the system code page into the
// store, which may already replace bytes that the page does not hold.
std::string AsStored(const std::string& text) {
  const Sys8StringBufC buffer(Sys8String(text));
  return std::string(buffer.Text(), buffer.Length());
}

// The value as a set stores it: what a trimmed key line gives back.
std::string StoredValue(const std::string& value) {
  PrefsC prefs;
  if (!prefs.SetValue("S", "k", value.c_str(), true)) return value;
  return prefs.GetValue("S", "k", "");
}

bool SetTakes(const std::string& name, const std::string& value) {
  PrefsC prefs;
  return prefs.SetValue(kSymbolsSection, name.c_str(), value.c_str(), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool prepared = fuzz::EnterFuzzFolder();
  FUZZ_CHECK(prepared);
  // Serves every input of the run; never destroyed.
  static fuzz::SecretWatchC& watch = *new fuzz::SecretWatchC;
  FuzzInputC input(data, size);
  const std::uint8_t options = input.Byte();
  fuzz::UseSystemCodePage((options & 1) != 0 ? 65001 : 1252);
  // The last symbol of a name (letter case ignored, as the store compares) is the one stored.
  std::vector<std::pair<std::string, std::string>> symbols;
  for (const auto& [name, value] : input.TextPairs(input.Below(kMaxSymbols + 1))) {
    if (name.empty()) continue;
    bool replaced = false;
    for (auto& symbol : symbols) {
      if (StringEqualsIgnoreCase(Sys8String(symbol.first), Sys8String(name))) {
        symbol.second = value;
        replaced = true;
      }
    }
    if (!replaced) symbols.emplace_back(name, value);
  }

  env_test::ContextScope scope;
  env_EnvironmentC& store = scope.Store();
  watch.Plant(&store);
  store.Get(env_EnvOptsC(PreferenceNames::ServerAuthentication, 0))
      ->GetOptions()
      ->SetFlags(kEnvOptPersistent, true);
  for (const auto& [name, value] : symbols) {
    KrlEnvParamI* parameter = store.Get(env_EnvOptsC(Sys8String(name), 0));
    parameter->SetValue(Sys8String(value));
    parameter->GetOptions()->SetFlags(kEnvOptPersistent, true);
  }

  const std::string path = fuzz::WriteInputFile(kSymbolFile, "");
  const std::string directory = path.substr(0, path.rfind('\\'));
  SavePersistentSymbols(kSymbolFile, directory.c_str(), true);
  const std::string bytes = plat::testing::ReadLayerFile(path);
  watch.CheckText("the symbol file", bytes);

  PrefsC back;
  FUZZ_CHECK(back.ReadFile(path.c_str(), false, false));
  PrefsEntryListC* entries = back.FindSection(kSymbolsSection);
  std::vector<bool> found(symbols.size(), false);
  for (PrefsEntryC* entry = entries != nullptr ? entries->First() : nullptr; entry != nullptr;
       entry = entry->next.get()) {
    bool known = false;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (entry->key != AsStored(symbols[i].first)) continue;
      FUZZ_CHECK(entry->value == StoredValue(AsStored(symbols[i].second)));
      known = found[i] = true;
    }
    // A key that is no symbol's name as given: the file changed what it stored.
    FUZZ_CHECK(known);
  }
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const auto& [name, value] = symbols[i];
    if (!found[i]) {
      FUZZ_CHECK(IsSecretPreference(name) || !SetTakes(AsStored(name), AsStored(value)));
    }
  }

  const std::string single = fuzz::WriteInputFile(kSingleFile, "");
  for (const auto& [name, value] : symbols) {
    SaveSymbolToFile(single.c_str(), name.c_str(), value.c_str());
    PrefsC alone;
    FUZZ_CHECK(alone.ReadFile(single.c_str(), false, false));
    const char* read = alone.GetValue(kSymbolsSection, name.c_str(), nullptr);
    if (SetTakes(name, value)) {
      FUZZ_CHECK(read != nullptr && read == StoredValue(value));
      const char* const* keys = alone.GetKeyNames(kSymbolsSection);
      bool as_given = false;
      for (; keys != nullptr && *keys != nullptr; ++keys) as_given = as_given || name == *keys;
      FUZZ_CHECK(as_given);
    }
  }
  watch.CheckText("the single symbol file", plat::testing::ReadLayerFile(single));
  watch.CheckOutput();
  return 0;
}
