#include "common/files/md5_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/error_buffer.h"
#include "platform/fs.h"

namespace {

// Bytes read from a file per Update; the buffer is on the stack, so hashing allocates nothing
// beyond the stream.
constexpr std::uint32_t kFileChunkSize = 16384;

}  // namespace

int Md5C::UpdateFromFile(const char* path) {
  if (path == nullptr) return 1;
  // Whatever the file layer records below is the caller's failure status, not a report.
  ErrBufMarkC mark;
  const FileNameC name(StringC::FromText(path, kEncSystem8));
  std::unique_ptr<IOStreamC> stream = GetFileService()->OpenStream(
      &name, kOpenExisting, kAccessRead, kShareRead | kShareWrite, false);
  if (!stream) return 1;

  std::uint8_t buffer[kFileChunkSize];
  std::int32_t read;
  while ((read = stream->Read(buffer, sizeof buffer)) > 0) {
    Update(buffer, static_cast<std::size_t>(read));
  }
  stream->Close();
  if (read < 0) return 1;
  Final();
  return 0;
}

int ComputeFileMd5Hex(const char* path, char* out) {
  Md5C md5;
  const int result = md5.UpdateFromFile(path);
  if (out != nullptr) md5.ToHex(out);
  return result;
}

std::FILE* OpenFileOrStdStream(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || std::strcmp(path, "-") == 0) return nullptr;
  return plat::crt::fopen(CollapseBackslashes(path).c_str(), mode);
}

int OpenFileDescriptor(const char* path, int flags, int mode) {
  if (path == nullptr || std::strcmp(path, "-") == 0) return -1;
  return plat::crt::_open(CollapseBackslashes(path).c_str(), flags, mode);
}

std::string CollapseBackslashes(std::string_view path) {
  std::string collapsed;
  collapsed.reserve(path.size());
  std::size_t i = 0;
  // The leading run: two backslashes open a UNC name.
  while (i < path.size() && path[i] == '\\') ++i;
  collapsed.append(std::min<std::size_t>(i, 2), '\\');
  for (; i < path.size(); ++i) {
    if (path[i] == '\\' && path[i - 1] == '\\') continue;
    collapsed += path[i];
  }
  return collapsed;
}
