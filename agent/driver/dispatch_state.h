// The state of one dispatch of a request: what the package runs found and what the closing steps
// act on.
#pragma once

#include "agent/install/records/launch_request.h"

class zud_LauncherAppC;

struct DispatchStateC {
  // The exit status: 0 success, 1 failure; the dispatcher's result and the process's exit code.
  int exit_status = 0;
  // The outcome of the last package run, 0 when it failed.
  int package_outcome = 1;
  // A package run (-r, -a or a file) succeeded.
  bool handled = false;
  // The installed package is to be run through the installer at the end.
  bool launch_wanted = false;
  // No package run has succeeded yet; handed to the installer's execute operation.
  bool first_run = true;
  // The installed package the package runs and the run phase found, and its cache entry (null
  // when none was found).
  LaunchRequestC request;
  zud_LauncherAppC* entry = nullptr;
};
