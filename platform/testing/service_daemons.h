// Test helper: the end of every service daemon a test's machine root still runs.
#pragma once

#include <string>

namespace plat::testing {

// Kills (SIGKILL) every daemon whose pid file lies in the machine root's run/services and that
// still runs, and waits (at most two seconds each) until it has ended.
void KillServiceDaemons(const std::string& machine_root);

}  // namespace plat::testing
