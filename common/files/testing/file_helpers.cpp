/*
 * Test helpers that pass paths and bytes through to the platform's layer-file calls. They also
 * read a handle from offset 0, start a child process that checks what a file reads under another
 * user, and give MD5 hex digests. The child process reports each failed step by its own exit code,
 * from 10 upward.
 */
#include "common/files/testing/file_helpers.h"

#include "common/files/md5.h"
#include "common/foundation/testing/text.h"
#include "platform/fs.h"
#include "platform/testing/layer_files.h"

namespace files_testing {

FileNameC P(const char* path) { return FileNameC(foundation_testing::S(path)); }

bool WriteFileBytes(const char* path, const std::string& bytes) {
  return plat::testing::WriteLayerFile(path, bytes);
}

std::string ReadFileBytes(const char* path) { return plat::testing::ReadLayerFile(path); }

bool PathExists(const char* path) { return plat::testing::LayerPathExists(path); }

bool SetReadOnlyAttribute(const char* path, bool read_only) {
  return plat::testing::SetLayerReadOnly(path, read_only);
}

std::string ReadFromStart(plat::HANDLE file) {
  // Seeking to 0 first makes the result independent of where earlier reads on the same handle
  // stopped.
  if (!plat::SetFilePointerEx(file, 0, nullptr, plat::FILE_BEGIN)) return "<seek failed>";
  char buffer[64];
  plat::DWORD read = 0;
  // A single read of at most 64 bytes, so longer files come back cut at 64 bytes.
  if (!plat::ReadFile(file, buffer, sizeof buffer, &read, nullptr)) return "<read failed>";
  return std::string(buffer, read);
}

std::unique_ptr<plat::testing::ChildProcess> StartNobodyReader(const std::u16string& path,
                                                               const std::string& held,
                                                               const std::string& fresh) {
  return std::make_unique<plat::testing::ChildProcess>(
      [path, held, fresh](const plat::testing::ChildChannel& channel) {
        // Each failing step has its own exit code, 10 to 15 in step order, so the parent can tell
        // which one failed.
        if (!plat::testing::BecomeUser()) return 10;
        plat::HANDLE reading =
            plat::CreateFileW(path.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ, nullptr,
                              plat::OPEN_EXISTING, 0, nullptr);
        if (reading == plat::INVALID_HANDLE_VALUE) return 11;
        // 'r' tells the parent that the reading handle is open; the child then waits for 'c'
        // before it checks what the handle and a fresh open read.
        channel.Send('r');
        if (!channel.Expect('c')) return 12;
        if (ReadFromStart(reading) != held) return 13;
        // The second open shares writing and deleting too, so it can succeed while other handles
        // hold the file for writing.
        plat::HANDLE again = plat::CreateFileW(
            path.c_str(), plat::GENERIC_READ,
            plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE, nullptr,
            plat::OPEN_EXISTING, 0, nullptr);
        if (again == plat::INVALID_HANDLE_VALUE) return 14;
        if (ReadFromStart(again) != fresh) return 15;
        plat::CloseHandle(again);
        plat::CloseHandle(reading);
        return 0;
      });
}

std::string Md5Of(const std::string& bytes) {
  Md5C md5;
  md5.Update(bytes.data(), bytes.size());
  md5.Final();
  char hex[Md5C::kHexSize];
  md5.ToHex(hex);
  return hex;
}

}  // namespace files_testing
