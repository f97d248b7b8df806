// The modules loaded in the calling process, listed as Windows lists them: psapi's
// EnumProcessModules and GetModuleBaseName, and the tool-help snapshot's Module32First and
// Module32Next. The system binds them at run time (psapi.dll and kernel32.dll of
// platform/linux/module_table.cpp), so machine.conf can make either absent.
//
// The list holds handles that platform/module.h accepts, in this order: the program, the built-in
// system libraries that are not absent, then every shared object the dynamic loader has mapped
// (libraries linked by the program and those loaded later), in the loader's order.
//
// Only the calling process's modules are listed: its pseudo handle (GetCurrentProcess of
// platform/process.h) and a process id of 0 or its own id; another process fails with
// ERROR_ACCESS_DENIED, except that GetModuleBaseName names another process's program (a null
// module) from its image (platform/process_list.h, which also lists the processes).
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/text.h"

namespace plat {

// EnumProcessModules: up to bytes / sizeof(HMODULE) handles into modules; *needed (not null) the
// bytes the whole list takes, which may exceed bytes (call again with a larger buffer).
BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed);

// GetModuleBaseName: the module's file name as GetModuleFileName gives it, without its directory
// ("kernel32.dll"), into buffer (size characters with the NUL, cut to fit). Returns the characters
// written without the NUL; 0 with ERROR_INVALID_HANDLE for a handle that is not loaded. For a
// handle of another process (OpenProcess, with PROCESS_QUERY_INFORMATION and PROCESS_VM_READ) and
// a null module: its image's file name (GetProcessImageFileNameW's errors).
DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, WCHAR* buffer, DWORD size);
DWORD GetModuleBaseNameA(HANDLE process, HMODULE module, char* buffer, DWORD size);

inline constexpr DWORD TH32CS_SNAPMODULE = 0x00000008;
inline constexpr DWORD ERROR_BAD_LENGTH = 24;

inline constexpr std::size_t MAX_MODULE_NAME32 = 255;

// A module entry of a snapshot, in the system code page. The caller sets dwSize to the size of
// the record before Module32First.
struct MODULEENTRY32 {
  DWORD dwSize;
  DWORD th32ModuleID;         // 1
  DWORD th32ProcessID;        // the process listed
  DWORD GlblcntUsage;         // 0xFFFF, as Windows reports for loaded modules
  DWORD ProccntUsage;         // 0xFFFF
  std::uint8_t* modBaseAddr;  // the handle's value
  DWORD modBaseSize;          // 0: not known here
  HMODULE hModule;
  char szModule[MAX_MODULE_NAME32 + 1];  // base name, cut to fit
  char szExePath[MAX_PATH];              // Windows path, cut to fit
};

// A snapshot of the process's modules (TH32CS_SNAPMODULE; process id 0 or the caller's) and of
// the machine's processes (TH32CS_SNAPPROCESS of platform/process_list.h, any process id), or
// both. INVALID_HANDLE_VALUE on failure: ERROR_INVALID_PARAMETER for flags with neither,
// ERROR_ACCESS_DENIED for the modules of another process. Closed with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
// The first and the following entries. FALSE with ERROR_NO_MORE_FILES after the last, with
// ERROR_BAD_LENGTH when dwSize is less than the record, ERROR_INVALID_HANDLE for a handle that is
// not a snapshot.
BOOL Module32First(HANDLE snapshot, MODULEENTRY32* entry);
BOOL Module32Next(HANDLE snapshot, MODULEENTRY32* entry);

}  // namespace plat
