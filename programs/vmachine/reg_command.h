// "vmachine reg": a look at the registry store, and changes to it, from the command line.
//
//   reg list KEY                    one line per sub-key ("name\"), then one per value:
//                                   name, tab, type, tab, data ("(Default)" names the unnamed one)
//   reg query KEY [NAME]            the value's data (the unnamed value without NAME); a
//                                   REG_MULTI_SZ value gives one line per string
//   reg set KEY NAME TYPE [DATA...] writes a value, making the key and its parents as needed.
//                                   TYPE: SZ, EXPAND_SZ (several DATA joined with spaces),
//                                   MULTI_SZ (one DATA per string), DWORD, QWORD (decimal or 0x
//                                   hexadecimal), BINARY (hexadecimal digits, spaces allowed);
//                                   "REG_" in front is allowed
//   reg delete KEY [NAME]           deletes the value, or without NAME the key and all below it
//                                   in one transaction (RegDeleteTree): all or nothing. A root
//                                   ("HKLM", "HKLM\", "HKCR", ...) is refused before anything is
//                                   touched, and so is a tree that holds a key standing for one
//
// KEY is a root (HKLM, HKCU, HKU, HKCR, HKCC or the long HKEY_ names, any letter case), then "\"
// and the path, e.g. "HKLM\Software\Veldrane Corp". Arguments and output are UTF-8. Data is
// shown as text: strings as they are (up to their NUL), DWORD and QWORD in decimal, anything else
// as hexadecimal digits. In names and strings, the characters that could start a line or a field
// (C0 and C1 controls, U+007F, U+2028, U+2029) are written as "\u" and four hexadecimal digits,
// so that a name holding a tab and a line feed cannot forge a line. The machine is the one
// VELDRANE_ROOT names.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vmachine {

// The text in UTF-8, with every character that could start a line or a field of its own (C0 and C1
// controls, U+007F, U+2028, U+2029) written as "\u" and four hexadecimal digits.
std::string Escaped(std::u16string_view text);

// Runs the command (args without "reg"); 0 on success, 1 when the registry refused (a message
// with the Win32 code goes to err), 2 for a usage error.
int RunRegCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vmachine
