// msiexec: Windows Installer's program over the platform layer's installs and removals. It reads
// its own command line and answers with Windows Installer's exit codes.
//
//   msiexec /i <package> [/q...] [/l*v <log>] [/norestart] [NAME=value ...]
//   msiexec /x <product code | package> [/q...] [/l*v <log>]
//   msiexec /p <patch package> [/q...] [/l*v <log>] [NAME=value ...]
//
// The user-interface switches (/q, /qn, /qb, /qr, /qf and their variants) are accepted; the layer
// shows no interface. An install that asks for a restart (REBOOT=Force, 3010) restarts the machine
// itself when there is no interface to ask with (/q or /qn) and /norestart was not given, as
// Windows Installer does: the restart request goes to the platform layer (InitiateSystemShutdown)
// and the answer is 1641 (ERROR_SUCCESS_REBOOT_INITIATED); when the request is refused it stays
// 3010. A command line of any other form gives 1639 (ERROR_INVALID_COMMAND_LINE).
#pragma once

#include <cstdint>
#include <string>

namespace msiexec {

struct CommandS {
  enum class ActionE { kNone, kInstall, kRemove, kPatch };
  ActionE action = ActionE::kNone;
  std::string target;      // the package or patch, or the product code to remove (system code page)
  std::string log_file;    // empty: no log
  std::string properties;  // "NAME=value" words as a property text, each value quoted
  bool no_interface = false;  // /q or /qn (with + or -)
  bool no_restart = false;    // /norestart
};

// Parses the arguments (the program name removed); false for a command line msiexec refuses.
bool ParseCommandLine(const std::u16string& command_line, CommandS* command);

// Carries the command out; Windows Installer's exit code.
std::uint32_t Run(const CommandS& command);

// The whole program: the process's own command line, parsed and run.
std::uint32_t RunMsiexec();

}  // namespace msiexec
