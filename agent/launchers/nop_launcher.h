// The launcher of files the agent only brings in ("QVT.kR.Launcher.nop"): a dependent package's
// description, or a package file that another handler runs. Its work is the fetch into the stage
// name that every launcher does when it is initialised; installing then only reports success.
#pragma once

#include "agent/launchers/launcher_base.h"

// {30F5BBA4-4DFD-42F4-9FC5-A06E582399FA}, the class the agent binds the name to.
inline constexpr plat::CLSID CLSID_KrlNopLauncher = {
    0x30F5BBA4, 0x4DFD, 0x42F4, {0x9F, 0xC5, 0xA0, 0x6E, 0x58, 0x23, 0x99, 0xFA}};

class KrlNopLauncherC final : public KrlLauncherBaseC {
 public:
  KrlNopLauncherC() : KrlLauncherBaseC("nop") {}

 private:
  ~KrlNopLauncherC() override = default;

  plat::HRESULT Prepare() override { return plat::S_OK; }
  // The file is in its stage name: S_OK, the summary marked succeeded.
  plat::HRESULT InstallFile() override {
    MarkSucceeded();
    return plat::S_OK;
  }
};
