// The registry, with the semantics of the Windows calls the system relies on.
//
// Store: one SQLite database per hive under the machine root: registry/machine/HKLM.db for
// HKEY_LOCAL_MACHINE and registry/users/<SID>/hive.db for each user's hive under HKEY_USERS, each
// in a folder that only the hive's owner (root for the machine hive) can enter. Every write is one
// transaction, so it is atomic, also when its process dies, and durable once a checkpoint or
// RegFlushKey has synced it (the last writes before a power loss may be lost, as with Windows'
// lazy flush; platform/README.md, "The registry", says which). Key and value names compare
// without regard to case (each UTF-16 unit upper-cased) and keep the case they were created with.
// Value data is stored as raw bytes with its type number (REG_SZ text as UTF-16LE with whatever
// terminator the caller passed). Sub-keys enumerate sorted without regard to case, values in the
// order they were first set.
//
// Who opens which database: only processes of a hive's owner, and root acting as that owner. A
// process that may not open the machine hive's database (any process but root's, unless the
// machine root is its user's own) reads HKEY_LOCAL_MACHINE from a copy that the writing processes
// publish, read-only, in registry/public/HKLM.db: a copy at most a quarter of a second plus the
// time to copy behind the database (RegFlushKey of a machine key publishes at once, and a writing
// process publishes before it exits). Until the first copy is published, and after a restart
// until the first root process that opens the machine hive publishes it again (the copy is not
// synced; linux/registry_copy.h), that process sees a new machine hive (its initial keys, nothing
// else). So no user can make another user's calls wait or fail: a user can lock only its own
// hive's files, which no one else's calls wait for (except root's calls on that user's hive).
//
// Roots: HKEY_LOCAL_MACHINE is the HKLM hive; HKEY_CLASSES_ROOT is HKLM\SOFTWARE\Classes and
// HKEY_CURRENT_CONFIG is HKLM\SYSTEM\CurrentControlSet\Hardware Profiles\Current (both made with
// the hive, and made again when a writer finds them missing). Neither those keys nor their parents
// are ever deleted (ERROR_ACCESS_DENIED). HKEY_USERS lists the user hives present;
// HKEY_USERS\<SID> opens that user's hive, which is made on first use when the SID is the token's
// own, LocalSystem's or that of a user of this machine (ERROR_FILE_NOT_FOUND otherwise), complete
// and owned by that user, whichever process makes it. A process of another user than the hive's
// owner or root gets ERROR_ACCESS_DENIED for it, whatever its token. HKEY_CURRENT_USER is
// HKEY_USERS\<SID> of the calling thread's token (platform/security.h), or of the SID set with
// SetCurrentUserHiveSid. HKEY_PERFORMANCE_DATA and the other roots are not kept:
// ERROR_INVALID_HANDLE.
//
// Rights: a token that is no administrator gets read access (KEY_READ) to the HKLM hive and
// HKEY_USERS, full access to its own hive and none to other users' hives; an administrator gets
// full access everywhere (in a process that reads the machine hive's copy, its writes there fail
// with ERROR_ACCESS_DENIED). Opening or creating a key with rights beyond these fails with
// ERROR_ACCESS_DENIED, and so does any operation that the handle's rights do not cover: values
// are read and keys described with KEY_QUERY_VALUE, sub-keys enumerated with
// KEY_ENUMERATE_SUB_KEYS, values set and deleted with KEY_SET_VALUE, a missing sub-key created
// under the handle's own key with KEY_CREATE_SUB_KEY. Deleting a key needs DELETE on that key
// (whatever the parent handle's rights). The predefined root handles carry the token's full
// rights at the time of each call. GENERIC_READ/WRITE/EXECUTE/ALL map to KEY_READ, KEY_WRITE,
// KEY_EXECUTE, KEY_ALL_ACCESS; MAXIMUM_ALLOWED gives the token's full rights; KEY_WOW64_32KEY
// and KEY_WOW64_64KEY are accepted and ignored (there is one view).
//
// Results (LONG) are Win32 codes; the calls leave the last error alone. Besides those of each
// call: ERROR_INVALID_HANDLE for a null, closed or unknown handle; ERROR_KEY_DELETED for a handle
// whose key has been deleted (closing it still succeeds); ERROR_BAD_PATHNAME for a sub-key path
// that starts with a backslash; ERROR_BADKEY for a sub-key path that no key can have (a component
// longer than 255 characters, or an empty one between two backslashes; one trailing backslash is
// allowed) and for RegCreateKeyEx without a place for the result; ERROR_FILENAME_EXCED_RANGE for
// a key that would lie deeper than kMaxKeyDepth; ERROR_BADDB when a hive's database is damaged;
// ERROR_REGISTRY_IO_FAILED when it cannot be read or written (also after the busy time-out of 30
// seconds, which only processes of the hive's owner can make a call wait for).
//
// Sizes: in/out counts of names are in characters (W) or bytes (A), of data in bytes. A name that
// does not fit gives ERROR_MORE_DATA and leaves its count alone; data that does not fit gives
// ERROR_MORE_DATA with the size needed. A null data pointer with a count asks for the size.
//
// "A" calls take and give names in the system code page (CP_ACP). Their REG_SZ, REG_EXPAND_SZ
// and REG_MULTI_SZ data is converted between that page and the stored UTF-16 (sizes in bytes of
// the converted text); other types pass unchanged.
//
// Handles may be used from any thread. A handle stays valid in a child made by fork.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fs.h"  // FILETIME, SECURITY_ATTRIBUTES
#include "platform/text.h"

namespace plat {

using LONG = std::int32_t;
using REGSAM = DWORD;

// An open registry key: a predefined root or a handle from RegOpenKeyEx/RegCreateKeyEx.
struct HKEY__;
using HKEY = HKEY__*;

// The predefined roots, with their Windows values. A root handle is never closed: RegCloseKey
// of one succeeds and changes nothing. The sign-extended 64-bit forms (0xFFFFFFFF80000002) are
// taken for the same roots.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003});
inline HKEY const HKEY_PERFORMANCE_DATA = reinterpret_cast<HKEY>(std::uintptr_t{0x80000004});
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(std::uintptr_t{0x80000005});
inline HKEY const HKEY_DYN_DATA = reinterpret_cast<HKEY>(std::uintptr_t{0x80000006});
inline HKEY const HKEY_PERFORMANCE_TEXT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000050});
inline HKEY const HKEY_PERFORMANCE_NLSTEXT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000060});

// Access rights of a key (REGSAM). The standard rights DELETE (0x10000), READ_CONTROL (0x20000),
// WRITE_DAC (0x40000) and WRITE_OWNER (0x80000) are part of the masks below.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;   // READ_CONTROL, QUERY_VALUE, ENUMERATE, NOTIFY
inline constexpr REGSAM KEY_WRITE = 0x20006;  // READ_CONTROL, SET_VALUE, CREATE_SUB_KEY
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_RESOURCE_LIST = 8;
inline constexpr DWORD REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr DWORD REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr DWORD REG_QWORD = 11;
inline constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// RegCreateKeyEx options. A volatile key is kept like any other (the store has no reboot that
// would forget it); REG_OPTION_CREATE_LINK and REG_OPTION_BACKUP_RESTORE are not supported
// (ERROR_INVALID_PARAMETER). RegOpenKeyEx ignores its options.
inline constexpr DWORD REG_OPTION_RESERVED = 0x0;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x1;
inline constexpr DWORD REG_OPTION_CREATE_LINK = 0x2;
inline constexpr DWORD REG_OPTION_BACKUP_RESTORE = 0x4;
inline constexpr DWORD REG_OPTION_OPEN_LINK = 0x8;

// RegCreateKeyEx dispositions.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Limits of names, in characters: a key name component and a value name.
inline constexpr DWORD kMaxKeyNameLength = 255;
inline constexpr DWORD kMaxValueNameLength = 16383;
// Keys nest at most this many levels below their hive's top key (HKLM\A is level 1, HKCR\A
// level 3, HKCU\A level 1). RegCreateKeyEx of a deeper key makes nothing and fails with
// ERROR_FILENAME_EXCED_RANGE, as Windows fails it with STATUS_NAME_TOO_LONG.
inline constexpr DWORD kMaxKeyDepth = 512;

// Opens hKey\lpSubKey (null or empty: a new handle to hKey itself). Missing key:
// ERROR_FILE_NOT_FOUND; null phkResult: ERROR_INVALID_PARAMETER. *phkResult is null on failure.
LONG RegOpenKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   HKEY* phkResult);
LONG RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   HKEY* phkResult);

// Opens hKey\lpSubKey, creating it and any missing parent (lpSubKey null or empty: a new handle
// to hKey itself). lpClass (may be null) is kept with a key that is created. Reserved and the
// security attributes are ignored (rights follow the token, see above).
// *lpdwDisposition (may be null) receives REG_CREATED_NEW_KEY when the last component was made.
LONG RegCreateKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD Reserved, const WCHAR* lpClass,
                     DWORD dwOptions, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES* lpSecurityAttributes, HKEY* phkResult,
                     DWORD* lpdwDisposition);
LONG RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD Reserved, const char* lpClass,
                     DWORD dwOptions, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES* lpSecurityAttributes, HKEY* phkResult,
                     DWORD* lpdwDisposition);

// Closes a handle. Predefined roots: success, nothing closed.
LONG RegCloseKey(HKEY hKey);

// Deletes hKey\lpSubKey (empty: hKey's own key) and its values. A key with sub-keys is not
// deleted: ERROR_ACCESS_DENIED; so is a hive's top key, a root or a key that stands for one. Null
// lpSubKey: ERROR_INVALID_PARAMETER. Handles still open on the deleted key answer
// ERROR_KEY_DELETED.
LONG RegDeleteKeyW(HKEY hKey, const WCHAR* lpSubKey);
LONG RegDeleteKeyA(HKEY hKey, const char* lpSubKey);

// RegDeleteTree (advapi32 from Windows Vista on): deletes hKey\lpSubKey with every key below it
// and all their values; with a null or empty lpSubKey, everything below hKey and hKey's values,
// keeping hKey. One transaction, all or nothing, in time and memory proportional to the keys of
// the tree, whatever its depth. Needs the token's right to delete keys of the hive. Refused with
// ERROR_ACCESS_DENIED before anything is deleted: a predefined root itself (whatever lpSubKey
// leaves of it), a hive's top key, and any tree that holds a key standing for a root.
// ERROR_FILE_NOT_FOUND for a missing key.
LONG RegDeleteTreeW(HKEY hKey, const WCHAR* lpSubKey);
LONG RegDeleteTreeA(HKEY hKey, const char* lpSubKey);

// Reads a value (null or empty name: the key's unnamed value). lpReserved must be null and a
// data pointer needs a count (else ERROR_INVALID_PARAMETER). Missing value: ERROR_FILE_NOT_FOUND.
// *lpType and *lpcbData are set also when the data does not fit (ERROR_MORE_DATA).
LONG RegQueryValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD* lpReserved, DWORD* lpType,
                      std::uint8_t* lpData, DWORD* lpcbData);
LONG RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType,
                      std::uint8_t* lpData, DWORD* lpcbData);

// Writes a value of any type number, replacing an existing one in its place in the order.
// Null data with a size, or a name longer than kMaxValueNameLength: ERROR_INVALID_PARAMETER.
LONG RegSetValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD Reserved, DWORD dwType,
                    const std::uint8_t* lpData, DWORD cbData);
LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType,
                    const std::uint8_t* lpData, DWORD cbData);

// Deletes a value. Missing value: ERROR_FILE_NOT_FOUND.
LONG RegDeleteValueW(HKEY hKey, const WCHAR* lpValueName);
LONG RegDeleteValueA(HKEY hKey, const char* lpValueName);

// The name (and class, and last write time) of the sub-key at dwIndex in sorted order; past the
// last: ERROR_NO_MORE_ITEMS. A null name or count, or a non-null lpReserved:
// ERROR_INVALID_PARAMETER. On success *lpcchName is the name's length without its NUL.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, WCHAR* lpName, DWORD* lpcchName, DWORD* lpReserved,
                   WCHAR* lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime);
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved,
                   char* lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime);
// RegEnumKeyEx with a buffer of cchName characters (bytes) and no class.
LONG RegEnumKeyW(HKEY hKey, DWORD dwIndex, WCHAR* lpName, DWORD cchName);
LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD cchName);

// The value at dwIndex in the order values were first set; past the last: ERROR_NO_MORE_ITEMS.
// When the name does not fit: ERROR_MORE_DATA, *lpcchValueName unchanged, type and data size
// set. When only the data does not fit: the name is stored and *lpcbData is the size needed.
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, WCHAR* lpValueName, DWORD* lpcchValueName,
                   DWORD* lpReserved, DWORD* lpType, std::uint8_t* lpData, DWORD* lpcbData);
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName,
                   DWORD* lpReserved, DWORD* lpType, std::uint8_t* lpData, DWORD* lpcbData);

// Counts and largest sizes of a key (every pointer may be null): the class (ERROR_MORE_DATA with
// the length needed when it does not fit), sub-keys, the longest sub-key name and class
// (characters, without NUL), values, the longest value name (characters) and value data (bytes),
// the security descriptor's size (0: none is kept) and the last write time. The A form gives
// the same counts.
LONG RegQueryInfoKeyW(HKEY hKey, WCHAR* lpClass, DWORD* lpcchClass, DWORD* lpReserved,
                      DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen,
                      DWORD* lpcValues, DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                      DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);
LONG RegQueryInfoKeyA(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD* lpReserved,
                      DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen,
                      DWORD* lpcValues, DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                      DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);

// Makes every write to the key's hive so far durable on disk; for a machine key in a process that
// writes the machine hive, also publishes its copy at once.
LONG RegFlushKey(HKEY hKey);

// A handle to HKEY_LOCAL_MACHINE or HKEY_USERS of a machine (other roots:
// ERROR_INVALID_HANDLE). Only this machine is reachable: a null or empty name, or this machine's
// host name (without or with its domain, letter case ignored, with or without leading
// backslashes); any other name gives ERROR_BAD_NETPATH. The caller closes the handle.
LONG RegConnectRegistryW(const WCHAR* lpMachineName, HKEY hKey, HKEY* phkResult);
LONG RegConnectRegistryA(const char* lpMachineName, HKEY hKey, HKEY* phkResult);

// Whether the machine hive's published copy leaves out a value of this name: the values that hold
// saved passwords (ServerAuthentication, the agent's list of remembered server credentials), in
// any key, with letter case ignored as the registry ignores it and blanks at either end too. Every
// user can read the copy: such a value is seen only by the processes that open the machine hive
// itself (root's), and a process that reads the copy finds it missing.
bool IsUnpublishedValueName(std::u16string_view name);

// Makes HKEY_CURRENT_USER of the whole process stand for HKEY_USERS\<sid> (a requester's hive);
// an empty text makes it the token's own hive again.
void SetCurrentUserHiveSid(std::string_view sid);
// The SID whose hive HKEY_CURRENT_USER stands for in the calling thread.
std::string CurrentUserHiveSid();

}  // namespace plat
