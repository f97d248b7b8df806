// vmachine: the machine's own tool, standing in for what Windows does outside the system. Tests
// and users drive and inspect the machine (VELDRANE_ROOT) through it.
#include <iostream>
#include <string>
#include <vector>

#include "programs/vmachine/boot_command.h"
#include "programs/vmachine/msi_command.h"
#include "programs/vmachine/reg_command.h"
#include "programs/vmachine/service_command.h"

namespace {

constexpr char kUsage[] =
    "usage: vmachine COMMAND [ARGUMENTS]\n"
    "commands:\n"
    "  reg    list, query, set and delete registry keys and values (vmachine reg for more)\n"
    "  boot   carry out the moves and deletions scheduled for the restart\n"
    "         (PendingFileRenameOperations), then clear the list\n"
    "  service list, query, start, stop and interrogate services (vmachine service for more)\n"
    "  msi    record the product of a Windows Installer package (vmachine msi for more)\n";

}  // namespace

int main(int argc, char** argv) {
  // Drops the program name. Each subcommand then gets its arguments without the command word, so
  // "vmachine service query Tool" passes {"query", "Tool"} to RunServiceCommand.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "reg") return vmachine::RunRegCommand(args, std::cout, std::cerr);
  if (command == "boot") return vmachine::RunBootCommand(args, std::cout, std::cerr);
  if (command == "service") return vmachine::RunServiceCommand(args, std::cout, std::cerr);
  if (command == "msi") return vmachine::RunMsiCommand(args, std::cout, std::cerr);
  // An unknown command ends the same way as an empty argument list: the usage text and exit status
  // 2. The only difference is that a line naming the command comes first.
  std::cerr << "vmachine: unknown command " << command << "\n" << kUsage;
  return 2;
}
