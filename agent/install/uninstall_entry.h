// The package's entry in the Add/Remove Programs list: a registry key below the machine's (and,
// for a private package, the user's) uninstall root, named after the package, the agent's brand
// word and, on machines that keep packages per user, the user's account.
#pragma once

#include "common/foundation/string_handle.h"

// "Software\Microsoft\Windows\CurrentVersion\Uninstall".
StringC GetUninstallRootKey();
// The preference UninstallKey when it exists; else "<name> [<user>] (Veldrane)" with
// MultiUserSupport, <user> being UserAccountName for InstallProfile "Private" (letter case
// ignored) and "Common" otherwise; else "<name> (Veldrane)".
StringC GetUninstallEntryName(const StringC& name);
// The uninstall root, "\" and the entry name.
StringC GetUninstallKeyPath(const StringC& name);
// Deletes the entry's key with everything below it under HKEY_LOCAL_MACHINE and, for a private
// package (InstallProfile "Private") on NT 5 or later, under HKEY_CURRENT_USER as well. A
// missing key or a refused deletion is silent.
void DeleteUninstallEntry(const StringC& name);
