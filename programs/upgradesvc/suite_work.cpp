// The suite install of the run: the upgrade agent's utilities handed to the install, which runs
// in the privileged instance, whose preferences hold the machine and policy layers only.
#include "agent/install/records/install_text.h"
#include "agent/upgrade/legacy/legacy_removal.h"
#include "agent/upgrade/suite/suite_install.h"
#include "common/foundation/text_conversions.h"
#include "programs/upgradesvc/run_upgrade.h"
#include "programs/upgradesvc/system_state.h"
#include "programs/upgradesvc/upgrade_utilities.h"

SuiteInstallServicesS UpgradeSuiteServices() {
  SuiteInstallServicesS services;
  services.unregister_old_service = &UnregisterOldService;
  // The exit code of the programs that are ended is WaitForProgramsToEnd's own (23).
  services.wait_for_programs_to_end = [](const char* program, int passes, std::uint32_t) {
    (void)WaitForProgramsToEnd({program}, static_cast<std::uint32_t>(passes));
  };
  services.release_shared_dll = [](const char* path) {
    while (ReleaseSharedDll(path) != 0) {
    }
  };
  // BuildUpgradePreferences left the user's hive out of the privileged instance's preferences.
  services.privileged_preference = [](const char* name) { return PreferenceValue(name); };
  return services;
}

std::uint32_t UpgradeWorkC::InstallSuite(const SuiteInstallC& install) {
  StringArrayC transforms;
  for (const std::string& name : install.transforms) transforms.Add(FromSystem8(name));
  SuiteInstallServicesS services = UpgradeSuiteServices();
  // The older products are removed with the suite's programs told that the system is busy.
  SystemStateC* state = system_state;
  services.remove_legacy_products = [state](const std::string& ui_switch) {
    LegacyServicesS legacy = UpgradeLegacyServices();
    if (state != nullptr) {
      legacy.broadcast_system_state = [state](int busy) {
        (void)state->Broadcast(static_cast<std::uint32_t>(busy));
      };
    }
    RemoveLegacyProducts(ui_switch, legacy);
  };
  return InstallSuitePackage(install.package_folder, install.package_name,
                             install.interaction_level, transforms, install.application_folder,
                             services);
}
