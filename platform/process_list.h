// The running processes of the machine, listed as Windows lists them: psapi's EnumProcesses and
// GetProcessImageFileNameW (GetModuleBaseNameW of another process is in platform/module_list.h),
// and the tool-help snapshot's Process32First/Process32Next (and their W forms). The system binds
// them at run time (psapi.dll and kernel32.dll of platform/linux/module_table.cpp), so
// machine.conf's "absent" can take either set away.
//
// Beneath them is the kernel's process table (/proc): every process of the machine, kernel
// threads included, in ascending order of id. A process's image is its program file
// (/proc/<id>/exe) as a Windows path (platform/fs.h LinuxPathToWindows); a program file whose
// name has no '.' shows with ".exe" added, as GetModuleFileName shows the system's own programs,
// so a copy of a program named "explorer.exe" on drive C shows as "explorer.exe" (the name that
// `pgrep -x` matches) and "/usr/bin/sleep" as "Z:\usr\bin\sleep.exe". The kernel lets a process
// read the program file of its own user's processes, and root read every one: another user's
// process has no image for a caller that is not root, and a kernel thread none for anyone
// (ERROR_ACCESS_DENIED). The tool-help snapshot then names the process by the kernel's short name
// of it (15 characters at most, as `pgrep -x` sees it), so it still lists every process.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/module_list.h"
#include "platform/text.h"

namespace plat {

// EnumProcesses (psapi): the ids of the running processes, as many as bytes / sizeof(DWORD)
// allows; *needed (not null) the bytes written. A full buffer may have left processes out: call
// again with a larger one. FALSE with ERROR_INVALID_PARAMETER for a null array (with bytes) or a
// null needed.
BOOL EnumProcesses(DWORD* ids, DWORD bytes, DWORD* needed);

// GetProcessImageFileNameW (psapi): the Windows path of the process's image (see the top; Windows
// gives the path in its device form, "\Device\HarddiskVolume1\Windows\explorer.exe", here it is
// "C:\Windows\explorer.exe": callers take the file name). The handle is the calling process's
// pseudo handle or one from OpenProcess or CreateProcessW (platform/process.h) with
// PROCESS_QUERY_INFORMATION or PROCESS_QUERY_LIMITED_INFORMATION. Returns the characters written
// without the NUL; 0 with ERROR_INSUFFICIENT_BUFFER when the path and its NUL do not fit in size,
// ERROR_ACCESS_DENIED for a handle without the right or when the caller may not read the image,
// ERROR_INVALID_HANDLE for a handle that is not a process, ERROR_INVALID_PARAMETER for a process
// that has ended.
DWORD GetProcessImageFileNameW(HANDLE process, WCHAR* buffer, DWORD size);

inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

// A process entry of a tool-help snapshot (CreateToolhelp32Snapshot of platform/module_list.h
// with TH32CS_SNAPPROCESS, any process id). The caller sets dwSize to the size of the record
// before Process32First; a smaller one fails with ERROR_BAD_LENGTH.
template <typename Char>
struct BasicProcessEntry32 {
  DWORD dwSize;
  DWORD cntUsage;                    // 0
  DWORD th32ProcessID;               // the process
  std::uintptr_t th32DefaultHeapID;  // 0
  DWORD th32ModuleID;                // 0
  DWORD cntThreads;                  // its threads
  DWORD th32ParentProcessID;         // its parent (0 for the processes the kernel starts itself)
  std::int32_t pcPriClassBase;       // 8: the normal priority class's base
  DWORD dwFlags;                     // 0
  Char szExeFile[MAX_PATH];          // the image's file name (see the top), cut to fit
};
using PROCESSENTRY32 = BasicProcessEntry32<char>;  // the name in the system code page
using PROCESSENTRY32W = BasicProcessEntry32<WCHAR>;

// The first and the following entries of the snapshot. FALSE with ERROR_NO_MORE_FILES after the
// last (and for a snapshot made without TH32CS_SNAPPROCESS), ERROR_BAD_LENGTH for a null entry or
// a dwSize less than the record, ERROR_INVALID_HANDLE for a handle that is not a snapshot. A
// process that ended after the snapshot was taken is still listed, as on Windows.
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry);
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry);
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

}  // namespace plat
