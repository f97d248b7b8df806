// The working state of one package's install, which the phases of InstallPackage share
// (install_package.cpp, install_update.cpp). Only those files include it.
#pragma once

#include <cstdint>
#include <string>

#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/result_messages.h"
#include "agent/install/rules/platform_symbols.h"
#include "common/prefs/env_preferences.h"

class osd_ImplementationI;

// The working state of one install, shared by its phases.
struct lod_PkgInstallerC::InstallStateT {
  osd_DocumentI* description = nullptr;
  LaunchRequestC* request = nullptr;
  PkgSummaryC* summary = nullptr;
  bool top_level = false;
  // The install's own preference accessor: bound to the caller's store for the whole install.
  EnvPreferencesC* preferences = nullptr;

  std::int32_t result = kInstallFailed;
  std::int32_t comparison = kVersionNotComparable;
  bool peer_cache = false;
  std::string name, type, title, version;
  osd_ImplementationI* implementation = nullptr;
  SymbolSetC implementation_symbols;
  std::string run_key;
  std::string install_value;  // Install, as the second phase read it
  bool found = false, keep = false, launcher = false, ask = false;
  std::int32_t source_kind = 0;
  // The outcome line was logged by the phase itself (the completion does not log it again).
  bool outcome_reported = false;
};
