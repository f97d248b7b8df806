// The program's side of the launcher module (launcher_classes.h): the one export through which
// the module, once the plug-in scan has loaded it, registers the program's launcher classes. A
// program links this (the object library launchers_host) and is built with its exports on.
#include "agent/launchers/launcher_classes.h"

extern "C" __attribute__((visibility("default"))) plat::HRESULT VldRegisterArchiveLaunchers(
    ComRegistryI* registry) {
  return RegisterArchiveLaunchers(registry);
}
