/*
 * Small text and path helpers for the platform tests. UTF-8 conversion goes through
 * WideCharToMultiByte, the program path comes from /proc/self/exe, and the layer maps Linux paths
 * to Windows ones.
 */
#include "platform/testing/test_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/text.h"

namespace plat::testing {

std::string Utf8(std::u16string_view wide) {
  if (wide.empty()) return std::string();
  // Each UTF-16 unit yields at most three UTF-8 bytes, and a surrogate pair yields four from two
  // units, so this buffer is always big enough; a conversion failure gives an empty string.
  std::string out(wide.size() * 3, '\0');
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
  return out;
}

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Narrow(std::u16string_view ascii) { return std::string(ascii.begin(), ascii.end()); }

bool IsDirectory(const std::string& linux_path) {
  struct stat st;
  return ::stat(linux_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramPath() {
  char path[4096];
  // readlink does not add a terminator, so only the returned length is used; a failure gives an
  // empty path.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  return std::string(path, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string ProgramDirectory() {
  const std::string program = ProgramPath();
  return program.substr(0, program.rfind('/'));
}

std::u16string WindowsPathOf(const std::string& linux_path) {
  std::u16string windows;
  // A non-fatal expectation: the test goes on and gets whatever windows holds.
  EXPECT_TRUE(LinuxPathToWindows(linux_path, &windows)) << linux_path;
  return windows;
}

}  // namespace plat::testing
