// vmachine boot: the machine's start, as far as the system sees it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vmachine {

// Carries out the moves and deletions scheduled for the restart (PendingFileRenameOperations,
// plat::RunPendingFileRenames) and clears the list. Each failing entry is reported on err and
// the others go on. 0 when every entry was carried out, 1 when one failed or the list could not
// be read or cleared, 2 for a wrong command line.
int RunBootCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vmachine
