// The component module "krlaunchers", which the plug-in scan loads from the program's plugins
// folder. Its initialise export binds the archive launchers' names in the registry it is given,
// through the program that loaded it (launcher_classes.h): the launchers work with the
// program's installer, kit context and services, which a copy of their code inside the module
// would not share.
#include "agent/launchers/launcher_classes.h"
#include "platform/module.h"

extern "C" __attribute__((visibility("default"))) plat::HRESULT QVTComModuleInitialize(
    ComRegistryI* registry) {
  if (registry == nullptr) return plat::E_INVALIDARG;
  // A null module is the program itself.
  const auto registration =
      reinterpret_cast<RegisterLaunchersF>(plat::GetProcAddress(nullptr, kRegisterLaunchersExport));
  if (registration == nullptr) return plat::E_FAIL;
  return registration(registry);
}
