// Named shared memory: file mappings backed by the paging file (CreateFileMapping with
// INVALID_HANDLE_VALUE), opened by name in other processes (OpenFileMapping) and mapped into the
// process (MapViewOfFile, UnmapViewOfFile).
//
// A mapping is a named kernel object of platform/sync.h: its name lives in the same namespaces
// ("Global\" names are an administrator's; other names are the creating session's) and the same
// rules hold for it, and a name that belongs to a mutex, a semaphore or an event fails with
// ERROR_INVALID_HANDLE (and the other way round). Its memory is a file beside the object's record
// in the namespace's folder, opened without following links; it lives while a process holds a
// handle to it or a view of it, and a new mapping's memory is zero-filled.
//
// Security. By default only the user who made the mapping opens it. A descriptor with a present
// but null DACL lets every user open it for reading (FILE_MAP_READ) as well: writing stays its
// maker's, so no other user can change what the maker reads. A mapping that another user made
// is never opened for writing, and for reading only when its maker is root or an administrator
// and the descriptor allowed it: anything else gives ERROR_ACCESS_DENIED.
//
// Only memory of the paging file is offered: a file handle gives ERROR_NOT_SUPPORTED. Handles are
// closed with CloseHandle; they are not waitable (the waits answer ERROR_INVALID_HANDLE). Every
// call sets the last error on failure; CreateFileMapping sets ERROR_ALREADY_EXISTS when it opened
// an existing mapping (whose size is then its own) and ERROR_SUCCESS when it made one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace plat {

// Protection of a mapping.
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;

// Access of a view (and of OpenFileMapping).
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Views start at multiples of this many bytes of the mapping.
inline constexpr DWORD kAllocationGranularity = 0x10000;

inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

// CreateFileMapping: a mapping of size_high:size_low bytes (more than 0, else
// ERROR_INVALID_PARAMETER) with PAGE_READONLY or PAGE_READWRITE (others ERROR_INVALID_PARAMETER),
// named or not (an unnamed one is the process's own), or the existing mapping of the name. file
// must be INVALID_HANDLE_VALUE.
HANDLE CreateFileMappingW(HANDLE file, const SECURITY_ATTRIBUTES* security, DWORD protect,
                          DWORD size_high, DWORD size_low, const WCHAR* name);
HANDLE CreateFileMappingA(HANDLE file, const SECURITY_ATTRIBUTES* security, DWORD protect,
                          DWORD size_high, DWORD size_low, const char* name);

// OpenFileMapping: the existing mapping of the name (ERROR_FILE_NOT_FOUND when there is none),
// for the access asked (FILE_MAP_READ alone opens another user's mapping that allows it, see
// Security). inherit must be FALSE (ERROR_INVALID_PARAMETER).
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, const WCHAR* name);
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, const char* name);

// MapViewOfFile: maps bytes (0: the rest of the mapping) from the offset (a multiple of
// kAllocationGranularity, else ERROR_MAPPED_ALIGNMENT); a range past the mapping's end is
// ERROR_INVALID_PARAMETER. FILE_MAP_WRITE needs a PAGE_READWRITE mapping of the caller's own (not
// another user's opened for reading; else ERROR_ACCESS_DENIED). The view keeps the mapping alive after its handle is
// closed. Null on failure.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                    std::size_t bytes);

// UnmapViewOfFile: removes the view that starts at the address (ERROR_INVALID_ADDRESS for any
// other address).
BOOL UnmapViewOfFile(const void* address);

}  // namespace plat
