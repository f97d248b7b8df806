/*
 * Reads preferences from the machine's settings alone and decides whether a security library may
 * be loaded. Each refusal is logged through the log manager under the security category.
 */
#include "agent/security/secan/security_machine_settings.h"

#include "agent/objectmodel/objects/plugin_loader.h"
#include "agent/security/secan/security_patch_information.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_msw_preferences.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/registry_locations.h"

StringC MachineSecurityPreference(const StringC& name, const StringC& fallback) {
  // A fresh store of its own, so only the machine keys loaded below can hold the name, whatever
  // the user's layers set.
  env_EnvironmentC machine_store;
  EnvMSWPreferencesC machine(&machine_store);
  const StringC components[] = {Components::Root, Components::Common, Components::SecurityAgent,
                                Components::InstallationAgent};
  for (const StringC& component : components) {
    (void)machine.LoadComponentValueByName(component, true, name, StringC());
  }
  const StringC value =
      machine.ExistsByName(name) ? machine.GetValueByName(name) : fallback;
  // The current store's value is compared only to log the refusal; the machine's value is returned
  // either way.
  if (!(EnvPreferencesC().GetValueByName(name) == value)) {
    const Sys8StringBufC text(name);
    GetLogManager()->LogMessage(kLogCategorySecurity, 0, kSecurityUserValueRefused,
                                kSecurityUserValueRefusedText, text.Text());
  }
  return value;
}

bool IsTrustedSecurityLibrary(const StringC& path) {
  // The plug-in loader's rule decides; this adds only the log line that names the path.
  if (PluginLoaderC::IsTrustedPluginFile(path)) return true;
  GetLogManager()->LogMessage(kLogCategorySecurity, 0, kSecurityLibraryRefused,
                              kSecurityLibraryRefusedText, &path);
  return false;
}
