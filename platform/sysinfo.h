// System and process information with the semantics of the Windows calls the system relies on:
// the operating-system version to report, processors and architecture, the computer and user
// names, process and thread ids, sleeping and the tick count.
//
// Linux cannot say which Windows version to be; machine.conf does (see platform/machine.h for
// the keys), by default Windows NT 5.1 build 2600 without a service pack, a workstation.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/text.h"

namespace plat {

using WORD = std::uint16_t;
using BYTE = std::uint8_t;

// Platform ids of OSVERSIONINFO.
inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// Product types of OSVERSIONINFOEX.
inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr BYTE VER_NT_SERVER = 3;

// The basic record is 148 bytes (A) or 276 bytes (W), the extended one 156 or 284; the caller
// states which one it passes in dwOSVersionInfoSize.
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];  // "Service Pack 3", empty without one
};

struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

// GetVersionExA/W: fills the record as far as dwOSVersionInfoSize says: the basic size fills
// the basic fields, the extended size (only through the extended record) all of them. Any other
// size fails with ERROR_INSUFFICIENT_BUFFER, and so does the extended size when machine.conf
// says this version has no extended record (os_version_info_ex = 0).
BOOL GetVersionExA(OSVERSIONINFOA* info);
BOOL GetVersionExA(OSVERSIONINFOEXA* info);
BOOL GetVersionExW(OSVERSIONINFOW* info);
BOOL GetVersionExW(OSVERSIONINFOEXW* info);

// Processor architectures of SYSTEM_INFO.
inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  std::uintptr_t dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;  // processors online, at least 1
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

// GetSystemInfo: the machine as this process sees it (the architecture the program was built
// for). GetNativeSystemInfo: the machine's own architecture (from the kernel). The two differ
// only for a 32-bit program on a 64-bit machine.
void GetSystemInfo(SYSTEM_INFO* info);
void GetNativeSystemInfo(SYSTEM_INFO* info);

// The longest computer name Windows reports (its NetBIOS name).
inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// GetComputerNameA/W: the host name as Windows reports it: its first label, in upper case, cut
// to MAX_COMPUTERNAME_LENGTH characters. *size: in, the buffer's characters; out, the characters
// written without the NUL, or, failing with ERROR_BUFFER_OVERFLOW, the characters needed with
// the NUL. A null size fails with ERROR_INVALID_PARAMETER.
BOOL GetComputerNameA(char* buffer, DWORD* size);
BOOL GetComputerNameW(WCHAR* buffer, DWORD* size);

// GetUserNameA/W: the Linux name of the process's effective user (the name the file-system area
// uses for the user's folders), or the uid in decimal when it has none.
// *size: in, the buffer's characters; out, the characters written with the NUL, or, failing with
// ERROR_INSUFFICIENT_BUFFER, the characters needed with the NUL.
BOOL GetUserNameA(char* buffer, DWORD* size);
BOOL GetUserNameW(WCHAR* buffer, DWORD* size);

// The kernel's ids of the calling process and thread; never 0.
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

// Suspends the calling thread for at least the milliseconds given; 0 gives up the rest of the
// time slice.
void Sleep(DWORD milliseconds);

// Milliseconds since the machine started, wrapping after 49.7 days.
DWORD GetTickCount();

// The high-resolution performance counter: a monotonic count of ticks (unrelated to the time of
// day, never going back, the same in every thread and process), and its frequency in ticks per
// second, which is fixed (10 MHz here). FALSE with ERROR_INVALID_PARAMETER for a null output.
BOOL QueryPerformanceCounter(std::int64_t* count);
BOOL QueryPerformanceFrequency(std::int64_t* frequency);

}  // namespace plat
