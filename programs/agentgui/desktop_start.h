// Steps of the desktop build's entry that the service build does otherwise.
#pragma once

#include <string>

// The trace settings file "tolv.trace" in the suite's installation directory (TOLVInstallDir);
// empty when the suite names no directory.
std::string DesktopTraceSettingsFile();
// Starts the process tracer with the title "Harbor Rollout Suite <version>" and that file.
void StartDesktopTracing();
// With the preference LowProfile true, the calling thread alone runs at the lowest priority: the
// process's priority class stays as it is.
void ApplyLowProfile();
