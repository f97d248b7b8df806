// msiexec: Windows Installer's program (see msiexec_command.h).
#include "platform/process.h"
#include "programs/msiexec/msiexec_command.h"

int main() { plat::ExitProcess(msiexec::RunMsiexec()); }
