// The kit's registry helpers: a key's existence, a value's type and text, the names of the sub
// keys, and opening or creating a key path component by component, each by a root name and a
// key path given as texts (system code page).
//
// Root names: "HKCR", "HKCU", "HKLM" and "HKU", compared without regard to case; any other name
// names no root. In a worker run the current user is the requester: once SetRequesterSid has
// stored its SID, a path under "HKCU" is read under HKEY_USERS\<SID>.
//
// Type names: "SZ" (REG_SZ, and any type not listed), "EXPAND_SZ", "BINARY", "DWORD". As a type
// asked for, null or an unknown name stands for REG_SZ.
//
// Results handed out as pointers stay valid until the same thread's next call of the same
// function.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/foundation/string_handle.h"
#include "common/kit/kit_list.h"
#include "platform/registry.h"

// Status reported when ListRegistrySubkeys cannot open its key.
inline constexpr std::uint32_t kRegistryCannotOpenKey = 0xE0690001;
// Logged (category 'P', level 1) when ReadRegistryValueText cannot open its key or read the value.
inline constexpr std::uint32_t kRegistryValueFailed = 0xE0070011;
inline constexpr std::int32_t kRegistryLogCategory = 'P';

// Stores the requester's SID for the process; null or an empty text leaves the stored SID as it
// is.
void SetRequesterSid(const char* sid);
// The stored SID, null when none was set.
const char* GetRequesterSid();

// The root and path to open for a root name and a path: for "HKCU" with a requester SID stored,
// HKEY_USERS and "<SID>\<path>"; otherwise the named root (null when none) and the path as given
// (null counts as empty).
std::string ResolveRegistryPath(const char* path, const char* root_name, plat::HKEY* root);

// Opens root\path one component at a time (components split at '\', empty ones skipped). With
// KEY_SET_VALUE in the access each missing component is created (non-volatile, empty class);
// otherwise every component must exist. Intermediate keys are closed; *key receives the last one
// (a new handle to root itself for an empty path). Returns 0 or the Win32 error of the first step
// that failed; ERROR_INVALID_PARAMETER without a key. *created_path (when not null) is emptied
// and then receives the components down to and including the first one that had to be created,
// joined by '\'; it stays empty when nothing was created.
plat::LONG OpenRegistryKeyPath(plat::HKEY root, const char* path, plat::REGSAM access,
                               plat::HKEY* key, StringC* created_path);

// True when the resolved path is not empty and opens for reading.
bool RegistryKeyExists(const char* root_name, const char* path);

// True when the value exists. Whenever the key opens, *type_name (when not null) receives the
// name of the value's type, "SZ" for a missing value. False when the key does not open.
bool GetRegistryValueType(const char* root_name, const char* path, const char* value_name,
                          const char** type_name);

// The value as text when its stored type is the type asked for, else null: REG_SZ and
// REG_EXPAND_SZ as stored (no expansion), REG_BINARY as two upper-case hexadecimal digits per
// byte, REG_DWORD as eight. *value (when not null) receives the first four bytes of the data
// (little-endian, zeros for missing bytes) whenever it was read. Null when the key does not open
// or the value cannot be read, which is logged (kRegistryValueFailed). The text belongs to the
// calling thread and stays valid until its next call or its end; null also when the thread can no
// longer keep one (the process is ending).
const char* ReadRegistryValueText(const char* root_name, const char* path, const char* value_name,
                                  const char* type_name, std::uint32_t* value);

// A new list (unsorted, without duplicates ignoring case, owning its texts) of the names of the
// key's sub keys in the registry's order. When the key cannot be opened, reports
// kRegistryCannotOpenKey with the path and the system's text of the error as a fatal error (the
// thread's error buffer is reported and emptied) and returns the empty list.
std::unique_ptr<krk_StringListC> ListRegistrySubkeys(const char* root_name, const char* path);

// The installation agent's registry location: "HKLM" and its component key.
void GetAgentRegistryLocation(const char** root_name, const char** path);
