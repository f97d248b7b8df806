// Where the launchers may write: only below the machine root, the folder that holds the
// machine's drive C: and its state. A Windows path can lead anywhere on the Linux tree (drive Z:
// is "/", other drives are what machine.conf maps, and a link on the way can point elsewhere), so
// a destination is judged by the Linux path it resolves to.
#pragma once

#include <string>

#include "common/kit/file_helpers.h"

// Whether the Windows path resolves to a place strictly below the machine root.
bool IsBelowMachineRoot(const std::string& windows_path);
