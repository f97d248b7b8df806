// "vmachine msi": the Windows Installer's product records from the command line.
//
//   msi record [--user SID] PACKAGE   reads ProductCode, ProductName and ProductVersion from the
//                                     package's Property table and records the product for the
//                                     machine, or with --user for that user only (its SID, as
//                                     HKU names the user's hive); prints one "field: value" line
//                                     each: ProductCode, ProductName, ProductVersion
//
// PACKAGE is a Linux path, or a Windows path of the machine ("C:\..."). The package is only read;
// what is written is the product's record in the registry store (platform/msi.h), with the
// registry's own rules on who may write where: the machine's records and another user's take an
// administrator. The machine is the one VELDRANE_ROOT names.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vmachine {

// Runs the command (args without "msi"); 0 on success, 1 when the package does not read or the
// record cannot be written (a message with the Win32 code goes to err), 2 for a usage error.
int RunMsiCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vmachine
