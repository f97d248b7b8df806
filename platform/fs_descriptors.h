// More of the C run time's low-level descriptors (fs.h has _open, _read, _write and _close):
// 64-bit seeking and committing to disk, the sequential hint, and what a failure of any of them
// leaves behind.
//
// The path of _open may separate its parts with '/' as well as '\'. Every failure of these
// functions sets errno as the Windows run time does and keeps the Win32 error as _doserrno
// (GetDosErrno): a missing file ERROR_FILE_NOT_FOUND (2, ENOENT), a refusal ERROR_ACCESS_DENIED
// (5, EACCES), a full disk ERROR_DISK_FULL (112, ENOSPC), a descriptor that is not open
// ERROR_INVALID_HANDLE (6, EBADF).
#pragma once

#include <cstdint>

#include "platform/fs.h"

namespace plat::crt {

// A hint that the file is read or written from start to end; accepted by _open, changes nothing.
inline constexpr int _O_SEQUENTIAL = 0x0020;

// _lseeki64: moves the file pointer to offset from the start (origin 0), the current position
// (1) or the end (2) with 64 bits; the new position, or -1 with errno EINVAL (a position before
// the start, another origin) or EBADF.
std::int64_t _lseeki64(int fd, std::int64_t offset, int origin);
// _commit: writes the descriptor's data through to the disk; 0, or -1 with errno set.
int _commit(int fd);

}  // namespace plat::crt
