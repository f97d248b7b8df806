/*
 * Judges a Windows path by whether it resolves strictly below the machine root's resolved Linux
 * folder.
 */
#include "agent/launchers/install_destination.h"

#include "common/kit/file_helpers.h"
#include "platform/machine.h"

bool IsBelowMachineRoot(const std::string& windows_path) {
  return IsBelowResolvedFolder(windows_path, ResolvedLinuxFolder(plat::MachineRoot()));
}
