// The calling thread's last Win32 error as a status of the process code.
#pragma once

#include <cstdint>

#include "common/files/file_stream.h"
#include "platform/error.h"

// The folded last error; a general failure when a call failed without leaving one, so that no
// caller takes a failed step for a success.
inline std::uint32_t LastErrorStatus() {
  const plat::DWORD error = plat::GetLastError();
  return error != 0 ? FoldWin32Error(error) : 0x80004005u;
}
