// Helpers of the files tests: paths from literals and real files in the test's machine root.
#pragma once

#include <memory>
#include <string>

#include "common/files/file_name.h"
#include "platform/fs.h"
#include "platform/testing/child_process.h"

namespace files_testing {

FileNameC P(const char* path);

// Writes the bytes to the file (created or replaced); false on failure.
bool WriteFileBytes(const char* path, const std::string& bytes);
// The file's bytes, or "<missing>" when it cannot be read.
std::string ReadFileBytes(const char* path);
bool PathExists(const char* path);
bool SetReadOnlyAttribute(const char* path, bool read_only);
// What the handle reads from the start of its file (up to 64 bytes), or "<seek failed>" or
// "<read failed>".
std::string ReadFromStart(plat::HANDLE file);

// Another user's reader of a file, in a child process that becomes nobody: it opens the file for
// reading, sharing reading only (denying others writing and deleting, as any reader may), sends
// 'r' and waits for 'c'; then its handle must still read `held` and a new open must read `fresh`.
// It ends with 0 when both hold (10 and up: the step that failed).
std::unique_ptr<plat::testing::ChildProcess> StartNobodyReader(const std::u16string& path,
                                                               const std::string& held,
                                                               const std::string& fresh);

// The MD5 digest of the bytes in lower-case hexadecimal, as package descriptions and archives
// give it.
std::string Md5Of(const std::string& bytes);

}  // namespace files_testing
