// The package's entry in the Add/Remove Programs list: a registry key below the machine's (and,
// for a private package, the user's) uninstall root, named after the package, the agent's brand
// word and, on machines that keep packages per user, the user's account.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"

class OsVersionC;

// Logged (category 'G') when an entry is not deleted because its name is not one key's name.
inline constexpr std::uint32_t kUninstallEntryRefused = 0xE0750050;
inline constexpr char kUninstallEntryRefusedText[] =
    "\1\1w\1The Add/Remove Programs entry \u201c%1$s\u201d of package \u201c%2$s\u201d is not "
    "deleted: an entry name must be one key's name, not empty and without \"\\\"";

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
//
// An entry name that is empty (UninstallKey set to nothing) would name the uninstall root
// itself, and one holding "\" a key below another program's entry: such a name deletes nothing
// and is logged (kUninstallEntryRefused).
void DeleteUninstallEntry(const StringC& name);
// The same on the given operating-system version.
void DeleteUninstallEntryOn(const OsVersionC& version, const StringC& name);
