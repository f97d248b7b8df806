/*
 * Puts the symbols saved with an installed package back into the current environment, then
 * reapplies the command-line options and the machine preferences and stores the package's install
 * profile. Nothing is changed when no installed package is found under the name. Symbols are read
 * from a ".sym" file in the package's application directory.
 */
#include "agent/install/installer/installed_package.h"

#include <string>
#include <utility>
#include <vector>

#include "agent/driver_base/machine_preferences.h"
#include "agent/driver_base/user_opt_processor_builder.h"
#include "agent/install/installer/find_existing.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/records/install_text.h"
#include "agent/install/records/launch_request.h"
#include "common/appprefs/prefs_file.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"

namespace {

// Category passed with each logged restored-symbol message.
constexpr std::int32_t kLogCategoryRestoredSymbols = 'Y';

// The entries of the section "Symbols" in file order; none when the file cannot be read.
std::vector<std::pair<std::string, std::string>> ReadSymbols(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> symbols;
  PrefsC prefs;
  if (!prefs.ReadFile(path.c_str(), false, false)) return symbols;
  const Sys8StringBufC section_name(PreferenceNames::Symbols);
  const char* const section = section_name.Text();
  // Key names are copied into strings first, so the value lookups below do not depend on the array
  // that GetKeyNames returned.
  std::vector<std::string> keys;
  for (const char* const* key = prefs.GetKeyNames(section); key != nullptr && *key != nullptr;
       ++key) {
    keys.emplace_back(*key);
  }
  for (const std::string& key : keys) {
    const char* value = prefs.GetValue(section, key.c_str(), "");
    // A null value is kept as an empty string, so every key yields an entry.
    symbols.emplace_back(key, value != nullptr ? value : "");
  }
  return symbols;
}

// The installed package's request; its profile is empty when the package is not installed.
LaunchRequestC FindInstalled(const QVTStringC& name) {
  LaunchRequestC request;
  FindInstalledApplication(&request, name);
  return request;
}

}  // namespace

void RestoreInstalledPackageSymbols(const QVTStringC& name,
                                    const zud_UserOptionsProcessorI* processor,
                                    lod_PkgInstallerC* installer) {
  const LaunchRequestC request = FindInstalled(name);
  if (request.GetInstallProfile().IsEmpty()) return;

  env_EnvironmentI* store = GetCurrentContext()->GetEnvironment();
  EnvPreferencesC preferences(store);
  // When the installer reads from the cache, the file is named after the "StagedPrefix" value, and
  // otherwise after "pkg". For example, directory "C:\\apps\\x" with no installer gives
  // "C:\\apps\\x\\pkg.sym".
  const std::string base =
      installer != nullptr && installer->GetSourceFromCache()
          ? Sys8StringBufC(preferences.GetValueByName(FromSystem8("StagedPrefix"))).Text()
          : "pkg";
  const char* directory = request.GetApplicationDirectory();
  const std::string path =
      std::string(directory != nullptr ? directory : "") + "\\" + base + ".sym";

  for (const auto& [key, value] : ReadSymbols(path)) {
    const StringC symbol = FromSystem8(key.c_str());
    // The user-symbol flag is set only when SetUnlessFixed reports that it stored the value. The
    // log message below is written for every symbol, whether it was stored or not.
    if (store != nullptr && store->SetUnlessFixed(symbol, FromSystem8(value.c_str()))) {
      preferences.SetOptionFlags(symbol, kEnvOptUserSymbol);
    }
    GetLogManager()->LogMessage(kLogCategoryRestoredSymbols, 0, kSymbolRestored, kSymbolRestoredText,
                                key.c_str(), value.c_str());
  }

  // The command-line options and the machine preferences are applied after the symbols, and the
  // profile is written last.
  zud_EnvUserOptProcessorBuilderC command_line(processor);
  if (store != nullptr) command_line.Build(store);
  RestoreMachinePreferences(store);
  preferences.SetValueByName(FromSystem8("InstallProfile"),
                             FromSystem8(request.GetInstallProfile().CStr()));
}
