/*
 * Reads, writes and inspects files by Windows path through the layer's CreateFileW, ReadFile,
 * WriteFile and attribute calls. UTF-8 paths are turned into wide ones first.
 */
#include "platform/testing/layer_files.h"

#include "platform/fs.h"
#include "platform/text.h"

namespace plat::testing {
namespace {

std::u16string Wide(std::string_view path) {
  // UTF-8 never needs more UTF-16 units than it has bytes, so path.size() units suffice. A failed
  // conversion returns 0 and leaves an empty path.
  std::u16string wide(path.size(), u'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                   wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return wide;
}

}  // namespace

std::string ReadLayerFile(std::string_view path) {
  std::string content;
  return ReadLayerFile(Wide(path), &content) ? content : "<missing>";
}

bool ReadLayerFile(const std::u16string& path, std::string* content) {
  content->clear();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  // The loop stops at a zero-byte read or a failed read. Either way the answer is true with
  // whatever was read.
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content->append(buffer, got);
  }
  CloseHandle(file);
  return true;
}

bool WriteLayerFile(std::string_view path, std::string_view bytes) {
  HANDLE file =
      CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // Empty content skips WriteFile, since CREATE_ALWAYS has already left the file empty.
  const bool ok = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                              &written, nullptr) &&
                                    written == bytes.size());
  // The handle is closed even when the write failed, and a failed close also makes the answer
  // false.
  return CloseHandle(file) && ok;
}

bool LayerPathExists(std::string_view path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SetLayerReadOnly(std::string_view path, bool read_only) {
  const std::u16string wide = Wide(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // Only the read-only bit changes. The other attributes are written back as they were read.
  attributes =
      read_only ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
  return SetFileAttributesW(wide.c_str(), attributes) != 0;
}

}  // namespace plat::testing
