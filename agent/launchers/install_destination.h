// Where the launchers may write: only below the machine root, the folder that holds the
// machine's drive C: and its state. A Windows path can lead anywhere on the Linux tree (drive Z:
// is "/", other drives are what machine.conf maps, and a link on the way can point elsewhere), so
// a destination is judged by the Linux path it resolves to.
#pragma once

#include <string>

// The Linux path that the Windows path (system code page) stands for, with "." and ".." and the
// links of its existing part resolved; empty when the path maps to nothing.
std::string ResolvedLinuxPath(const std::string& windows_path);

// Whether the Windows path resolves to a place strictly below the folder, given as resolved
// (ResolvedLinuxPath). False when the path maps to nothing or the folder is empty.
bool IsBelowResolvedFolder(const std::string& windows_path, const std::string& resolved_folder);

// Whether the Windows path resolves to a place strictly below the machine root.
bool IsBelowMachineRoot(const std::string& windows_path);
