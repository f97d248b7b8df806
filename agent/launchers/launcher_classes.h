// The agent's own archive launchers as classes of the object model: "QVT.kR.Launcher.osd"
// (osd_launcher.h), "QVT.kR.Launcher.krc" (krc_launcher.h) and the class the agent binds
// "QVT.kR.Launcher.nop" to (nop_launcher.h).
//
// They reach the registry through the component module "krlaunchers" (launchers_module.cpp),
// which the plug-in scan loads from the program's plugins folder. The classes themselves live in
// the program, beside the installer and the kit context they work with: the program exports
// kRegisterLaunchersExport (launchers_host.cpp), and the module binds the names through it. A
// program without that export gets no launchers from the module.
#pragma once

#include "agent/objectmodel/objects/com_registry.h"
#include "platform/com.h"

// The program's export through which the module registers the launchers.
inline constexpr char kRegisterLaunchersExport[] = "VldRegisterArchiveLaunchers";
using RegisterLaunchersF = plat::HRESULT (*)(ComRegistryI* registry);

// Registers the class objects of the three launchers with the registry (once per process) and
// binds the names of the first two (the agent binds the third itself) (each time, since a name may
// have been bound to another class meanwhile). S_OK, or E_FAIL when a registration was refused;
// E_INVALIDARG for a null registry.
plat::HRESULT RegisterArchiveLaunchers(ComRegistryI* registry);
