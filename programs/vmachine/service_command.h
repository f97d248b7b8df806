// "vmachine service": the machine's services from the command line, as the Services console and
// "sc" show and drive them on Windows.
//
//   service list                    one line per recorded service: name, tab, state
//   service query NAME              the service's status, one "field: value" line each (state,
//                                   check point, wait hint, exit code, controls accepted)
//   service history NAME            the reports of its last run, oldest first, one line each:
//                                   state, exit code, check point, wait hint
//   service start NAME [ARGS...]    starts it with the arguments; returns once it is started
//   service stop NAME               sends the stop control and waits until it has stopped (at
//                                   most 30 seconds)
//   service interrogate NAME        has its handler report again, then shows its status
//   service shutdown                the machine's shutdown control to every running service
//
// States are written as Windows names them (STOPPED, START_PENDING, RUNNING, ...). Names are
// UTF-8, written with the registry command's escapes. The machine is the one VELDRANE_ROOT names.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vmachine {

// Runs the command (args without "service"); 0 on success, 1 when the service manager refused
// (a message with the Win32 code goes to err), 2 for a usage error.
int RunServiceCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vmachine
