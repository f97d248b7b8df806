// Run-time binding of libraries and their exports: LoadLibrary, GetProcAddress, FreeLibrary,
// GetModuleHandle and GetModuleFileName with the semantics of the Windows calls.
//
// Which file a name loads:
// - The Windows system libraries that the system binds at run time ("kernel32.dll", ...) are
//   built into this layer: each is a table of exported names and our own implementations (see
//   platform/linux/module_table.cpp). A name selects one by its file-name part, without regard
//   to case, with or without ".dll" ("kernel32", "KERNEL32.DLL",
//   "C:\Windows\System32\kernel32.dll"). Their file names are in the Windows system directory.
// - Any other name loads a shared object. A name that ends in ".dll" (or has no suffix: ".dll"
//   is implied, as on Windows) stands for lib<name>.so or <name>.so (the name as given, then in
//   lower case). A name with a directory (a Windows path, or a Linux path with '/') looks only in
//   that directory; the file it names is also tried as it stands. A bare name looks first in the
//   directory of the program, then where the dynamic loader looks (LD_LIBRARY_PATH, the loader's
//   cache, the system's library directories). A name ending in ".so" (or holding ".so.") is
//   handed to the dynamic loader as it is.
// - machine.conf can make modules or single exports absent, for testing the branches that
//   handle their absence: "absent = kernel32.dll!GetNativeSystemInfo, psapi.dll" (a comma- or
//   blank-separated list; a module name with or without ".dll"; names compare without regard to
//   case). An absent module fails to load (and has no handle); an absent export is not found.
// Failures set ERROR_MOD_NOT_FOUND (126) or ERROR_PROC_NOT_FOUND (127).
//
// Module file names are Windows paths (the file-system area's mapping): a program without a
// suffix reports "<directory>\<name>.exe", a shared object lib<name>.so "<directory>\<name>.dll".
//
// Programs bind the common services library "by ordinal"; an ordinal import goes through the
// fixed table below from ordinal to exported name.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/text.h"

namespace plat {

struct OrdinalExport {
  std::uint16_t ordinal;
  const char* name;
};

// The exports of the common services library, by ordinal.
inline constexpr OrdinalExport kKitcoreExports[] = {
    {2, "GetThreadErrorBuffer"}, {3, "GetProcessTracer"},
    {5, "GetStringImplFactory"}, {6, "GetLocale"},
    {7, "GetConfiguration"},
};

// The file name of the common services library.
inline constexpr const char* kKitcoreLibraryName = "libkitcore.so";

// The exported name behind a kitcore ordinal, or null when the ordinal is not in the table.
constexpr const char* KitcoreExportName(std::uint16_t ordinal) {
  for (const OrdinalExport& entry : kKitcoreExports) {
    if (entry.ordinal == ordinal) return entry.name;
  }
  return nullptr;
}

// A loaded module; null is no module. Never a small integer, so the system's test "a handle of
// 32 or less did not load" holds.
struct ModuleRecord;
using HMODULE = ModuleRecord*;
using HINSTANCE = HMODULE;
// An export's address; the caller casts it to the function's real type.
using FARPROC = void (*)();

// A name that GetProcAddress reads as an ordinal (MAKEINTRESOURCE): values below 0x10000.
inline const char* OrdinalName(std::uint16_t ordinal) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(ordinal));
}

// Loads the module (see above) or takes one more reference on it when it is already loaded.
// Null with ERROR_MOD_NOT_FOUND when there is no such module (or it is absent), with
// ERROR_INVALID_PARAMETER for a null or empty name.
HMODULE LoadLibraryW(const WCHAR* name);
HMODULE LoadLibraryA(const char* name);  // name in the system code page

// The export of that name, or by ordinal (OrdinalName) for the common services library; a null
// module means the program itself. Null with ERROR_PROC_NOT_FOUND when there is none (or it is
// absent), ERROR_INVALID_PARAMETER for a null name.
FARPROC GetProcAddress(HMODULE module, const char* name);

// Drops one reference; the last one unloads the module. The program's own module and built-in
// modules stay. FALSE with ERROR_INVALID_HANDLE for null or a handle that is not loaded.
BOOL FreeLibrary(HMODULE module);

// The handle of a module already in the process, without taking a reference: null names the
// program; a built-in module is always there (unless absent); a shared object when it is loaded
// (by LoadLibrary or by the program's own linking). Null with ERROR_MOD_NOT_FOUND otherwise.
HMODULE GetModuleHandleW(const WCHAR* name);
HMODULE GetModuleHandleA(const char* name);

// The module's Windows path into buffer (size in characters with the NUL; a null module means
// the program). Returns the characters written without the NUL; when the buffer is too small, it
// holds the first size - 1 characters and a NUL, the result is size and the last error
// ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_INVALID_HANDLE for a handle that is not loaded.
DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);  // system code page

}  // namespace plat
