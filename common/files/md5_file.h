// MD5 digests of files, and the opening of C run-time streams by a path that may stand for a
// standard stream ("-") or carry doubled backslashes.
//
// Md5C::UpdateFromFile (declared with Md5C in common/foundation/md5.h) is defined here, with the
// file service it reads through.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "common/files/md5.h"

// The MD5 digest of the file (a path in the system code page) as 32 lower-case hexadecimal digits
// and a NUL in `out` (at least Md5C::kHexSize bytes): a fresh Md5C, UpdateFromFile, ToHex. 0 on
// success, 1 when the file cannot be read; `out` then holds the digits of the state the reading
// reached, which are no digest. A null `out` receives nothing. Errors of the file layer are
// dropped from the thread's buffer.
[[nodiscard]] int ComputeFileMd5Hex(const char* path, char* out);

// A C stream on the file (a path in the system code page, after CollapseBackslashes) opened with
// the mode text ("r", "rb", "w", ...), closed with std::fclose. Null for a null path or mode and
// for "-", without touching the file system, and when the file cannot be opened (errno set).
std::FILE* OpenFileOrStdStream(const char* path, const char* mode);

// A C run-time descriptor on the file (a path in the system code page, after
// CollapseBackslashes) opened with plat::crt::_open's flags and mode, closed with
// plat::crt::_close. -1 for a null path and for "-", without touching the file system, and when
// the file cannot be opened (errno set).
int OpenFileDescriptor(const char* path, int flags, int mode);

// The path with every run of backslashes after its first character reduced to one; a run at the
// start keeps up to two, so that a "\\server\share" prefix survives.
std::string CollapseBackslashes(std::string_view path);
