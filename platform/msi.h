// Windows Installer (msi.dll): the installed products, as far as the system asks about them.
//
// The built-in module "msi.dll" (see module.h; machine.conf's absent list can remove it) offers
// MsiEnumProductsA and MsiGetProductInfoA over product records in the registry store:
//
//   per machine: HKLM\<kMachineProductsKey>\<packed code>\InstallProperties
//   per user:    HKEY_USERS\<SID>\<kUserProductsKey>\<packed code>\InstallProperties
//
// where the packed code is the product code without braces and dashes, each of its first three
// groups reversed and every pair of digits of the last two swapped, as Windows Installer names
// its keys. InstallProperties holds REG_SZ values: DisplayName, DisplayVersion, Publisher and
// InstallLocation. The calls see the products of the machine and those of the calling thread's
// token user (CurrentTokenSidText): a user's products are seen only by that user, and by a
// service's thread while it impersonates the user. Nothing installs or removes products yet; a
// record can be made from a real package (.msi), whose Property table libmsi reads (the layer's
// own calls at the end; "vmachine msi record" on the command line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/security.h"
#include "platform/text.h"

namespace plat {

inline constexpr const char* kMachineProductsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products";
inline constexpr const char* kUserProductsKey = "Software\\Microsoft\\Installer\\Products";

inline constexpr DWORD ERROR_UNKNOWN_PRODUCT = 1605;
inline constexpr DWORD ERROR_UNKNOWN_PROPERTY = 1608;
inline constexpr DWORD ERROR_INSTALL_PACKAGE_OPEN_FAILED = 1619;
inline constexpr DWORD ERROR_INSTALL_PACKAGE_INVALID = 1620;

// Properties of MsiGetProductInfoA and the values they are read from.
inline constexpr const char* INSTALLPROPERTY_INSTALLEDPRODUCTNAME = "InstalledProductName";
inline constexpr const char* INSTALLPROPERTY_VERSIONSTRING = "VersionString";
inline constexpr const char* INSTALLPROPERTY_PUBLISHER = "Publisher";
inline constexpr const char* INSTALLPROPERTY_INSTALLLOCATION = "InstallLocation";

// The packed form of a product code in its braced form ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// hexadecimal digits of either case), in upper case; nothing for any other text.
std::optional<std::string> PackProductCode(std::string_view product_code);

// MsiEnumProductsA: the product code (braced, upper case, 38 characters and a NUL) of the
// index-th product: the machine's first, then the user's (a code in both counts once), each in
// the registry's order of their keys. ERROR_NO_MORE_ITEMS past the last,
// ERROR_INVALID_PARAMETER for a null buffer.
UINT MsiEnumProductsA(DWORD index, char* product_code);

// MsiGetProductInfoA: a property of a product (above) as text: *size is in the buffer's
// characters and out the characters of the value without the NUL; a value that does not fit
// gives ERROR_MORE_DATA (and what fits of it, with a NUL); a null buffer asks for the size only.
// A property the record lacks is empty. ERROR_UNKNOWN_PRODUCT for a product of neither the
// machine nor the user, ERROR_UNKNOWN_PROPERTY for another property, ERROR_INVALID_PARAMETER
// for a code that is not a product code or a null argument.
UINT MsiGetProductInfoA(const char* product_code, const char* property, char* value, DWORD* size);

// ---- Products of packages (the layer's own calls) ---------------------------------------------

// What a package says of its product, and what its record holds (UTF-8).
struct MsiProductFacts {
  std::string code;     // ProductCode, braced, upper case
  std::string name;     // ProductName: the record's DisplayName
  std::string version;  // ProductVersion: the record's DisplayVersion
};

// The longest ProductName and ProductVersion a package may give, in bytes of UTF-8.
inline constexpr std::size_t kMaxProductTextBytes = 1024;

// Reads ProductCode, ProductName and ProductVersion from the Property table of the package at
// the path (a Windows path, resolved as the file-system area resolves it), read-only: the file
// is opened once, must be a regular file, and is never written. libmsi reads it in a child
// process of its own, which a hostile file may crash or hold up (30 seconds at most) without
// harm to the caller; the package then counts as invalid. ERROR_SUCCESS with *facts filled;
// ERROR_INSTALL_PACKAGE_OPEN_FAILED when the path does not lead to a regular file that can be
// read; ERROR_INSTALL_PACKAGE_INVALID when it is no package, has no Property table, or one of
// the three is missing or does not read: a ProductCode that is not a product code, an empty
// ProductName or one holding a control character (C0, C1, U+007F) or a line or paragraph
// separator, a ProductVersion other than decimal fields separated by dots, or either text
// longer than kMaxProductTextBytes. ERROR_INVALID_PARAMETER for a null argument.
UINT ReadPackageProduct(const WCHAR* package_path, MsiProductFacts* facts);

// Records the product (DisplayName and DisplayVersion of its record, see above) for the machine,
// or for the user only; a record there before keeps its other values. ERROR_SUCCESS, or the
// registry's error (writing for the machine, or for another user, takes an administrator);
// ERROR_INVALID_PARAMETER for a code that is not a product code.
LONG RecordProduct(const MsiProductFacts& facts, std::optional<UserId> user = std::nullopt);

}  // namespace plat
