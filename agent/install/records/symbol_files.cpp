#include "agent/install/records/symbol_files.h"

#include <cstdint>

#include "agent/install/records/install_text.h"
#include "common/appprefs/prefs_file.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/env_variable_collectors.h"
#include "common/kit/kit_list.h"
#include "common/kit/variables.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

// The preference that names the type of the policy that brought the package.
constexpr char kPolicyType[] = "PolicyType";

bool IsEmptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

// The file at the path read into the set; a missing file leaves it empty. False when the file
// exists but cannot be read: writing the set then would lose what the file holds.
bool ReadExistingFile(const char* path, PrefsC* prefs) {
  const FileNameC file(FromSystem8(path));
  if (!GetFileService()->Exists(&file)) return true;
  return prefs->ReadFile(path, false, false);
}

// A staging run: staging requested, installing not.
bool IsStagingRun() {
  const std::uint32_t flags = GetCurrentContext()->GetRunFlags();
  return (flags & (KRContextC::kRunFlagStage | KRContextC::kRunFlagInstall)) ==
         KRContextC::kRunFlagStage;
}

}  // namespace

void SavePersistentSymbols(const char* file_name, const char* directory, bool committed) {
  if (IsEmptyText(directory)) return;
  env_EnvironmentC* store = GetCurrentContext()->GetEnvironment();
  krk_VariableListC symbols;
  env_OptSavePersistent collect(&symbols);
  store->ForEach(&collect);

  const char* name = file_name;
  if (name == nullptr) name = !committed ? "tmp.sym" : IsStagingRun() ? "stg.sym" : "pkg.sym";
  const FileNameC path_name = FileNameC::FromTwoTexts(FromSystem8(directory), FromSystem8(name));
  const Sys8StringBufC path(path_name.GetText());

  PrefsC prefs;
  if (!ReadExistingFile(path.Text(), &prefs)) return;
  for (krk_ListIteratorC it(symbols); !it.AtEnd(); it.Next()) {
    const auto* symbol = static_cast<const krk_VariableC*>(it.Current());
    // A value a file cannot hold on one line is refused by the set and not written.
    (void)prefs.SetValue(kSymbolsSection, symbol->GetName(), symbol->GetValue(), true);
  }
  EnvPreferencesC preferences(store);
  const StringC policy_type = preferences.GetValueByName(FromSystem8(kPolicyType), false);
  if (!policy_type.IsEmpty()) {
    const Sys8StringBufC value(policy_type);
    (void)prefs.SetValue(kSymbolsSection, kPolicyType, value.Text(), true);
  }
  // A file that cannot be written keeps its old content (the set writes a new file and renames).
  (void)prefs.Save(path.Text(), false, nullptr);
}

void SaveSymbolToFile(const char* path, const char* name, const char* value) {
  if (IsEmptyText(path) || IsEmptyText(name)) return;
  PrefsC prefs;
  if (!ReadExistingFile(path, &prefs)) return;
  if (!prefs.SetValue(kSymbolsSection, name, value, true)) return;
  (void)prefs.Save(path, false, nullptr);
}
