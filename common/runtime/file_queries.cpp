/*
 * Answers file-system questions about 8-bit paths in the system code page. Each path is converted
 * to UTF-16 by WidePath and passed to the platform's wide stat, attribute, remove and
 * current-directory calls. A null, unconvertible or empty path makes each path query return its
 * failure value before the file system is touched.
 */
#include "common/runtime/file_queries.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/paths.h"
#include "platform/fs.h"

namespace {

// The path in wide text; false for null or text the system code page cannot convert.
bool WidePath(const char* path, std::u16string* wide) {
  if (!path) return false;
  // With length -1 the count includes the terminating NUL, so "C:\a" gives 5 units; 0 means the
  // conversion failed.
  const int units = plat::MultiByteToWideChar(plat::CP_ACP, 0, path, -1, nullptr, 0);
  if (units <= 0) return false;
  wide->assign(static_cast<std::size_t>(units), u'\0');
  plat::MultiByteToWideChar(plat::CP_ACP, 0, path, -1, wide->data(), units);
  // Drops the converted NUL. An empty path therefore yields an empty string yet returns true,
  // which is why every caller also checks empty().
  wide->pop_back();
  return true;
}

bool Stat(const char* path, plat::crt::Stat64* result) {
  std::u16string wide;
  return WidePath(path, &wide) && !wide.empty() && plat::crt::_wstat64(wide.c_str(), result) == 0;
}

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

bool RemoveFileForced(const char* path, bool force) {
  std::u16string wide;
  if (!WidePath(path, &wide) || wide.empty()) return false;
  if (plat::crt::_wremove(wide.c_str()) == 0) return true;
  if (!force) return false;
  const plat::DWORD attributes = plat::GetFileAttributesW(wide.c_str());
  if (attributes == plat::INVALID_FILE_ATTRIBUTES) return false;
  // Only the read-only bit is cleared and other attributes are kept. The result of this call is
  // not checked; the second remove decides the outcome.
  plat::SetFileAttributesW(wide.c_str(), attributes & ~plat::FILE_ATTRIBUTE_READONLY);
  return plat::crt::_wremove(wide.c_str()) == 0;
}

bool GetRegularFileSize(const char* path, std::uint64_t* size) {
  plat::crt::Stat64 result{};
  if (Stat(path, &result) && (result.mode & plat::crt::_S_IFREG) != 0 && result.size >= 0) {
    if (size) *size = static_cast<std::uint64_t>(result.size);
    return true;
  }
  if (size) *size = 0;
  return false;
}

bool IsExistingFile(const char* path) {
  std::u16string wide;
  if (!WidePath(path, &wide) || wide.empty()) return false;
  const plat::DWORD attributes = plat::GetFileAttributesW(wide.c_str());
  return attributes != plat::INVALID_FILE_ATTRIBUTES &&
         (attributes & (plat::FILE_ATTRIBUTE_DIRECTORY | plat::FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool IsExistingDirectory(const char* path) {
  plat::crt::Stat64 result{};
  return Stat(path, &result) && (result.mode & plat::crt::_S_IFREG) == 0;
}

bool IsExistingRegularFile(const char* path) {
  plat::crt::Stat64 result{};
  return Stat(path, &result) && (result.mode & plat::crt::_S_IFREG) != 0;
}

bool PathExists(const char* path) {
  // The two mode tests are complementary, so this is true exactly when stat succeeds, at the cost
  // of up to two stat calls.
  return IsExistingRegularFile(path) || IsExistingDirectory(path);
}

int ChangeDirectory(const char* path) {
  if (!path) return -1;
  const std::unique_ptr<char[]> normalized = NormalizeDirectoryPath(path);
  std::u16string wide;
  if (!WidePath(normalized.get(), &wide) || wide.empty()) return -1;
  return plat::SetCurrentDirectoryW(wide.c_str()) ? 0 : -1;
}

std::size_t GetCurrentDirectoryText(char* buffer, std::size_t capacity) {
  char current[plat::MAX_PATH];
  const plat::DWORD read = plat::GetCurrentDirectoryA(plat::MAX_PATH, current);
  // 0 means the call failed. A value of MAX_PATH or more means the text did not fit in current.
  if (read == 0 || read >= plat::MAX_PATH) {
    if (buffer) buffer[0] = '\0';
    return 0;
  }
  const std::size_t length = std::strlen(current);
  // Capacity excludes the NUL. With a null or too small buffer nothing is written and only the
  // length is reported.
  if (!buffer || length > capacity) return length;
  std::memcpy(buffer, current, length + 1);
  // Trimming happens after the length was measured, so the returned value does not change. "C:\"
  // has length 3 and keeps its separator.
  if (length > 3 && IsSeparator(buffer[length - 1])) buffer[length - 1] = '\0';
  return length;
}

std::string GetCurrentDirectoryString() {
  const std::size_t length = GetCurrentDirectoryText(nullptr, 0);
  if (length == 0) return std::string();
  std::vector<char> buffer(length + 1, '\0');
  // A buffer of length + 1 bytes with capacity length fits the whole text. A different length
  // means the directory changed between the two calls, and an empty string is returned.
  if (GetCurrentDirectoryText(buffer.data(), length) != length) return std::string();
  return buffer.data();
}
