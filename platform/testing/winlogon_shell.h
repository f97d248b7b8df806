// Test helper: a running shell of the name that the machine's Winlogon "shell" value gives (a copy
// of /bin/sleep under a name of the test's own), so that a workstation whose input desktop is not
// the caller's counts as locked; ended and removed with the object.
#pragma once

#include <memory>
#include <string>

#include "platform/testing/spawned_program.h"

namespace plat::testing {

class WinlogonShell {
 public:
  // prefix: two letters, so that the name (prefix, the process id, ".exe") stays within the 15
  // characters the kernel keeps. started() tells whether the shell runs.
  explicit WinlogonShell(const std::string& prefix);
  ~WinlogonShell();
  WinlogonShell(const WinlogonShell&) = delete;
  WinlogonShell& operator=(const WinlogonShell&) = delete;

  bool started() const { return started_; }
  const std::string& name() const { return name_; }

 private:
  std::string folder_;
  std::string name_;
  std::unique_ptr<SpawnedProgram> program_;
  bool started_ = false;
};

// Names a shell that no process runs as the machine's Winlogon "shell" (the test process's own
// name for it): the desktop state looks for the shell among every process of the machine, where
// other tests run programs of the default name ("explorer.exe"), and a workstation whose shell
// runs and whose input desktop is not the caller's counts as locked. False when the value could
// not be written.
bool NameAShellNobodyRuns();

}  // namespace plat::testing
