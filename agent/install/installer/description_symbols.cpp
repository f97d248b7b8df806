// The installer's description symbols: SYMBOL elements that become preferences of the run, and
// whether a package without a code base still has contents to fetch.
#include <string>

#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/install/installer/installed_package.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/records/install_text.h"
#include "common/foundation/string_hash.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/secret_preferences.h"

namespace {

constexpr std::int32_t kLogCategorySymbols = 'Y';
// A symbol of this value (letter case ignored) is not applied.
constexpr char kRemovedSymbolValue[] = "QlnRemove";
// A symbol of this mode (letter case ignored) locks its preference against later layers.
constexpr char kFixedSymbolMode[] = "Fixed";

bool IsTextNoCase(const char* text, const char* expected) {
  return text != nullptr && EqualsAsciiNoCase(text, expected);
}

}  // namespace

void lod_PkgInstallerC::ApplyDescriptionSymbols(const osd_BaseI* element, StringSetC* seen) {
  if (element == nullptr) return;
  env_EnvironmentI* store = env_GetCurrentStore();
  if (store == nullptr) return;
  EnvPreferencesC preferences(store);
  osd_IteratorC it;
  osd_IteratorC end;
  for (element->Begin(&it); it.NotEquals(*element->End(&end)); it.Next()) {
    if (!osd_IsA<osd_SymbolC>(it.Current())) continue;
    const auto* symbol = static_cast<const osd_SymbolC*>(it.Current());
    const char* name_text = nullptr;
    // A symbol without a name would make a preference of the empty name.
    if (!symbol->GetName(&name_text) || name_text == nullptr || name_text[0] == '\0') continue;
    const StringC name = FromSystem8(name_text);
    // A description neither replaces a saved password nor marks it as one of its symbols.
    if (IsSecretPreference(name)) continue;
    if (seen != nullptr) {
      if (seen->Contains(name)) continue;
      seen->Add(name);
    }
    const char* value_text = nullptr;
    symbol->GetValue(&value_text);
    if (IsTextNoCase(value_text, kRemovedSymbolValue)) continue;
    const char* mode = nullptr;
    symbol->GetMode(&mode);

    if (!store->SetUnlessFixed(name, FromSystem8(value_text))) continue;
    preferences.SetOptionFlags(name, kEnvOptUserSymbol);
    GetLogManager()->LogMessage(kLogCategorySymbols, 0, kSymbolRestored, kSymbolRestoredText,
                                name_text, value_text != nullptr ? value_text : "");
    if (IsTextNoCase(mode, kFixedSymbolMode)) {
      (void)store->SetUnlessFixed(name + PreferenceNames::Fixed, FromSystem8("True"));
    }
  }
}

bool lod_PkgInstallerC::ExpectsContents(const osd_DocumentI* description,
                                        const QVTStringC& code_base) const {
  if (!code_base.IsEmpty()) return true;
  const char* type = nullptr;
  std::string package_type;
  if (description != nullptr && description->GetType(&type) && type != nullptr) {
    package_type = type;
  } else {
    EnvPreferencesC preferences;
    package_type = Sys8StringBufC(preferences.GetValueByName(PreferenceNames::PkgType)).Text();
  }
  return !EqualsAsciiNoCase(package_type, "Policy") &&
         !EqualsAsciiNoCase(package_type, "PolicyProfile");
}
