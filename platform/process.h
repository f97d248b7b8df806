// Processes, with the semantics of the Windows calls the system relies on. So far: the calling
// process's own pseudo handle and its times.
#pragma once

#include "platform/error.h"
#include "platform/fs.h"

namespace plat {

// The pseudo handle that stands for the calling process wherever a process handle is taken; it
// has the value of INVALID_HANDLE_VALUE, as on Windows, and needs no closing.
HANDLE GetCurrentProcess();

// GetProcessTimes: the process's creation time (FILETIME, since 1601 UTC), its exit time (zero
// while it runs) and the CPU time it has spent in the kernel and in user mode (counts of 100
// nanoseconds). Only the calling process's pseudo handle is accepted so far: another handle
// fails with ERROR_INVALID_HANDLE, a null output with ERROR_INVALID_PARAMETER.
BOOL GetProcessTimes(HANDLE process, FILETIME* creation_time, FILETIME* exit_time,
                     FILETIME* kernel_time, FILETIME* user_time);

}  // namespace plat
