// The process environment with the semantics of the Windows calls: names compare without regard
// to letter case, values are wide text (the "A" calls convert them to the system code page).
//
// On Linux the environment is the process's own environ, whose bytes are taken as UTF-8. A name
// that has no entry in its exact spelling is looked up ignoring ASCII letter case.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/text.h"

namespace plat {

// The value of the variable into buffer (size in units, NUL included). Returns the value's length
// without the NUL when it fits; the size needed with the NUL (buffer untouched) when it does not;
// 0 with ERROR_ENVVAR_NOT_FOUND when the variable is not set (an empty value returns 0 with
// ERROR_SUCCESS). A null or empty name counts as not set.
DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size);
// The same with name and value in the system code page; the lengths are in bytes.
DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);

// Sets the variable (replacing every entry of the same name in any letter case) or, with a null
// value, removes it. FALSE with ERROR_INVALID_PARAMETER for a null or empty name or one that
// holds '='. Removing a variable that is not set succeeds.
BOOL SetEnvironmentVariableW(const WCHAR* name, const WCHAR* value);
BOOL SetEnvironmentVariableA(const char* name, const char* value);

// The whole environment as one block: "NAME=value" strings, each ended by a NUL, the block ended
// by one more NUL (an empty environment is two NULs). The "A" form holds the entries in the
// system code page, converted as GetEnvironmentVariableA converts a value. The caller frees the
// block with the matching FreeEnvironmentStrings call (TRUE; FALSE with ERROR_INVALID_PARAMETER for
// null).
WCHAR* GetEnvironmentStringsW();
char* GetEnvironmentStringsA();
BOOL FreeEnvironmentStringsW(WCHAR* block);
BOOL FreeEnvironmentStringsA(char* block);

}  // namespace plat
