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
//
// The database functions (MsiOpenDatabaseA and the handles they give) read and write .msi files
// with msitools' libmsi. A file is first read through in a child process (every table, the
// summary information): libmsi is not hardened against hostile files, and one that crashes or
// holds up that reading (30 seconds at most) is refused as ERROR_INSTALL_PACKAGE_INVALID without
// harm to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com.h"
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
inline constexpr DWORD ERROR_OPEN_FAILED = 110;
inline constexpr DWORD ERROR_FUNCTION_FAILED = 1627;
inline constexpr DWORD ERROR_BAD_QUERY_SYNTAX = 1615;
inline constexpr DWORD ERROR_INVALID_TABLE = 1628;
inline constexpr DWORD ERROR_INSTALL_TRANSFORM_FAILURE = 1624;
inline constexpr DWORD ERROR_INSTALL_FAILURE = 1603;
inline constexpr DWORD ERROR_INSTALL_USEREXIT = 1602;
inline constexpr DWORD ERROR_INVALID_COMMAND_LINE = 1639;
inline constexpr DWORD ERROR_INSTALL_SOURCE_ABSENT = 1612;
inline constexpr DWORD ERROR_SUCCESS_REBOOT_INITIATED = 1641;
inline constexpr DWORD ERROR_SUCCESS_REBOOT_REQUIRED = 3010;
inline constexpr DWORD ERROR_PATCH_PACKAGE_OPEN_FAILED = 1635;
inline constexpr DWORD ERROR_PATCH_PACKAGE_INVALID = 1636;
inline constexpr DWORD ERROR_PATCH_TARGET_NOT_FOUND = 1642;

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

// ---- Databases (msi.dll's database functions) ------------------------------------------------

// A Windows Installer handle: a database, a view, a record or summary information; 0 is none.
using MSIHANDLE = std::uint32_t;

// The predefined persist modes of MsiOpenDatabaseA, and the bit of a patch package.
inline constexpr std::uintptr_t MSIDBOPEN_READONLY = 0;
inline constexpr std::uintptr_t MSIDBOPEN_TRANSACT = 1;
inline constexpr std::uintptr_t MSIDBOPEN_PATCHFILE = 0x20;

// Summary-information property types: the VARIANT types of com.h (VT_EMPTY, VT_I2, VT_I4) and
// these two.
inline constexpr VARTYPE VT_LPSTR = 30;
inline constexpr VARTYPE VT_FILETIME = 64;

// Summary-information property ids the system reads.
inline constexpr UINT PID_TEMPLATE = 7;
inline constexpr UINT PID_REVNUMBER = 9;
inline constexpr UINT PID_CHARCOUNT = 16;

// The validation bits of a transform (the high word of its PID_CHARCOUNT): the product code of
// the database must be the one the transform was made for.
inline constexpr UINT MSITRANSFORM_VALIDATE_PRODUCT = 0x0001;

// The error conditions of applying a transform that may be suppressed (the low word of its
// PID_CHARCOUNT): a row to add that is there, a row to delete or to update that is not.
inline constexpr int MSITRANSFORM_ERROR_ADDEXISTINGROW = 0x0001;
inline constexpr int MSITRANSFORM_ERROR_DELMISSINGROW = 0x0002;
inline constexpr int MSITRANSFORM_ERROR_UPDATEMISSINGROW = 0x0010;

// Texts cross these calls in the system code page; paths are Windows paths in it.

// Opens the database at the path: persist MSIDBOPEN_READONLY or MSIDBOPEN_TRANSACT (changes are
// written to the file by MsiDatabaseCommit), either with MSIDBOPEN_PATCHFILE added. ERROR_SUCCESS
// with *database; ERROR_OPEN_FAILED when the path leads to no regular file that can be read, or
// the file is no database; ERROR_INSTALL_PACKAGE_INVALID for a file libmsi cannot read through;
// ERROR_INVALID_PARAMETER for a null argument or another mode.
UINT MsiOpenDatabaseA(const char* path, std::uintptr_t persist, MSIHANDLE* database);
// Closes any handle; ERROR_INVALID_HANDLE for one that is not open; 0 is accepted.
UINT MsiCloseHandle(MSIHANDLE handle);
// Writes a transacted database's changes to its file; nothing to do for a read-only one.
UINT MsiDatabaseCommit(MSIHANDLE database);
// Prepares the SQL query; ERROR_BAD_QUERY_SYNTAX when it does not parse or names no table.
UINT MsiDatabaseOpenViewA(MSIHANDLE database, const char* query, MSIHANDLE* view);
// Runs the view's query (record: the parameters, 0 for none).
UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE record);
// The next row as a new record; ERROR_NO_MORE_ITEMS after the last.
UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record);
// A new record of the fields 1..count, and field 0 (its template).
MSIHANDLE MsiCreateRecord(UINT count);
// The number of fields of the record (-1 for no record).
UINT MsiRecordGetFieldCount(MSIHANDLE record);
// Field i as text: *size is in characters, out the characters of the value without the NUL; a
// value that does not fit gives ERROR_MORE_DATA. An integer field reads as its decimal text.
UINT MsiRecordGetStringA(MSIHANDLE record, UINT field, char* value, DWORD* size);
// Field i as an integer; MSI_NULL_INTEGER when it holds none.
inline constexpr int MSI_NULL_INTEGER = static_cast<int>(0x80000000u);
int MsiRecordGetInteger(MSIHANDLE record, UINT field);
UINT MsiRecordSetStringA(MSIHANDLE record, UINT field, const char* value);
UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int value);
// The record's template (field 0) with every [n] replaced by field n's text; without an
// installation no property is known, so any other bracket stays as it is. *size as above.
UINT MsiFormatRecordA(MSIHANDLE install, MSIHANDLE record, char* result, DWORD* size);
// The summary information of the open database, or (database 0) of the file at the path.
UINT MsiGetSummaryInformationA(MSIHANDLE database, const char* path, UINT update_count,
                               MSIHANDLE* summary);
// One summary property: its type, its integer (VT_I2, VT_I4) or its text (VT_LPSTR, *size as
// above); a property the file lacks is VT_EMPTY. The time is not read (pass null).
UINT MsiSummaryInfoGetPropertyA(MSIHANDLE summary, UINT property, UINT* type, int* value,
                                void* file_time, char* text, DWORD* size);
// Applies the transform file to the database. The transform's validation (the high word of its
// PID_CHARCOUNT) is checked first: with MSITRANSFORM_VALIDATE_PRODUCT, a database whose
// ProductCode is not the one the transform was made from (the first code of its PID_REVNUMBER)
// is refused with ERROR_INSTALL_TRANSFORM_FAILURE, as is a file that is no transform. Then the
// rows of each table of the transform are inserted, updated and deleted, in the file's order (a
// transform that adds or removes tables or columns, or carries binary fields, is not applied:
// ERROR_INSTALL_TRANSFORM_FAILURE). A row to add that is there, or to delete or update that is
// not, fails the transform (ERROR_INSTALL_TRANSFORM_FAILURE, the rows before it changed) unless
// error_conditions suppresses it (MSITRANSFORM_ERROR_*): the row is then left out.
UINT MsiDatabaseApplyTransformA(MSIHANDLE database, const char* transform, int error_conditions);
// The record of the thread's last failed database call (field 1 its error code, field 2 the
// file or query concerned; a transform refused for another product gives 2746 with the
// transform, the database, the product expected and the one found; a file that holds no
// transform 2246 with the database; a row to add that is there 2250, to delete that is not 2251,
// to update that is not 2254, each with the database and the table; any other transform that
// cannot be applied 2226 with the database), taken from the thread: a second call gives 0.
MSIHANDLE MsiGetLastErrorRecord();

// ---- Installing and removing products (msiexec's work) ----------------------------------------

// The state of MsiConfigureProductA that removes a product.
inline constexpr int INSTALLSTATE_ABSENT = 2;

// The log of the thread's installs and removals (a Windows path; null or empty: none). Lines are
// appended: what was installed or removed, and each error with its Windows Installer code.
UINT MsiEnableLogA(DWORD mode, const char* path, DWORD attributes);

// Installs the package (a Windows path) with the properties of the command line ("NAME=value",
// a value in double quotes where it holds blanks). The package's Directory, Component, File and
// Media tables say where each file goes: directories named by a property (INSTALLDIR=...) go
// there (a product recorded before keeps its InstallLocation as INSTALLDIR unless the command
// line names one), TARGETDIR is ROOTDRIVE or C:\, and the standard folders are C:\Program Files
// and the like. Every cabinet (an embedded stream "#name", or a file beside the package) is read into a
// staging folder first; only when every file was found are they put in place (a package that
// fails leaves what is installed as it was). Every target must lie below the machine root. Then
// the product is recorded for the machine (RecordProduct, with LocalPackage, a copy of the
// package in C:\Windows\Installer, and InstallLocation), with the list of its files beside the
// copy. ERROR_SUCCESS, or ERROR_SUCCESS_REBOOT_REQUIRED when the property REBOOT is "Force";
// ERROR_INSTALL_PACKAGE_OPEN_FAILED, ERROR_INSTALL_PACKAGE_INVALID, ERROR_INVALID_COMMAND_LINE,
// or ERROR_INSTALL_FAILURE (a missing cabinet or file, a target outside the root, a failed
// write) with the reason in the log.
UINT MsiInstallProductA(const char* package_path, const char* command_line);

// Removes the machine's product by its record: its files (only below the machine root), the
// folders they leave empty, the cached package and the record. Only INSTALLSTATE_ABSENT is
// known. ERROR_UNKNOWN_PRODUCT for a product without a record.
UINT MsiConfigureProductA(const char* product_code, int install_level, int install_state);

// Applies a patch package to the machine's product it targets. A patch here is a database whose
// summary information names its target products (PID_TEMPLATE, ";"-separated) and its patch code
// (the first code in braces of PID_REVNUMBER, the codes it makes obsolete after it), and which
// carries its files as a package does (Directory, Component, File and Media tables, cabinets);
// its ProductCode is its target's and its ProductVersion the version the product has afterwards.
// The first target with a machine record is patched: the patch's files are staged and put in
// place below the record's InstallLocation as MsiInstallProductA puts a package's (a patch that
// fails leaves what is installed as it was), the record takes the patch's ProductName and
// ProductVersion, the list of the product's files grows by the patch's, and the patch code is
// recorded under the record's "Patches" key. ERROR_SUCCESS (or ERROR_SUCCESS_REBOOT_REQUIRED as
// MsiInstallProductA gives it); ERROR_PATCH_PACKAGE_OPEN_FAILED for a file that does not open as
// a database, ERROR_PATCH_PACKAGE_INVALID for one without a patch code, target or ProductCode,
// ERROR_PATCH_TARGET_NOT_FOUND when no target is installed or the patch's ProductCode is not the
// installed target's; MsiInstallProductA's failures. install_package must be null and
// install_type 0 (the installed product is patched).
UINT MsiApplyPatchA(const char* patch_path, const char* install_package, int install_type,
                    const char* command_line);

// MsiEnumPatchesA: the index-th patch code (braced, upper case, 38 characters and a NUL) recorded
// for the machine's product, in the registry's order; *transforms_size is in the transforms
// buffer's characters and out the characters of the patch's transform list (always empty here).
// ERROR_NO_MORE_ITEMS past the last, ERROR_UNKNOWN_PRODUCT for a product without a machine
// record, ERROR_INVALID_PARAMETER for a null argument or a code that is not a product code.
UINT MsiEnumPatchesA(const char* product_code, DWORD index, char* patch_code, char* transforms,
                     DWORD* transforms_size);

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
