/*
 * Runs the pending renames through the platform layer and reports each failed entry with its paths
 * escaped, so control characters cannot break the report's lines. Then it prints how many of the
 * entries succeeded.
 */
#include "programs/vmachine/boot_command.h"

#include "platform/fs.h"
#include "programs/vmachine/reg_command.h"

namespace vmachine {

int RunBootCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) {
    err << "usage: vmachine boot\n";
    return 2;
  }
  std::vector<plat::PendingRenameOutcome> outcomes;
  if (plat::DWORD error = plat::RunPendingFileRenames(&outcomes)) {
    err << "vmachine boot: PendingFileRenameOperations: error " << error << "\n";
    return 1;
  }
  int failed = 0;
  for (const plat::PendingRenameOutcome& outcome : outcomes) {
    if (outcome.error == 0) continue;
    ++failed;
    const plat::PendingFileRename& entry = outcome.entry;
    err << "vmachine boot: " << Escaped(entry.source) << " -> "
        << (entry.target.empty() ? std::string("(delete)") : Escaped(entry.target)) << ": error "
        << outcome.error << "\n";
  }
  // With two entries of which one failed, this prints "1 of 2".
  out << "vmachine boot: " << outcomes.size() - failed << " of " << outcomes.size()
      << " scheduled moves carried out\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace vmachine
