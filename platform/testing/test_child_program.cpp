// A program of the system's kind that the process tests start through the layer:
//   platform_test_child exit <code>      ends with the 32-bit code (decimal or 0x...)
//   platform_test_child command-line     prints its command line (UTF-8) and a newline
//   platform_test_child descriptors      prints the numbers of its open descriptors, one a line
//   platform_test_child echo             copies its standard input to its standard output
//   platform_test_child environment NAME prints the variable's value and a newline, or "<unset>"
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process.h"

namespace {

std::string Utf8(const char16_t* wide) {
  std::string out;
  for (const char16_t* p = wide; *p; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

int ListDescriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return 2;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    if (std::atoi(entry->d_name) == ::dirfd(folder)) continue;
    std::printf("%s\n", entry->d_name);
  }
  ::closedir(folder);
  return 0;
}

int Echo() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) return n == 0 ? 0 : 2;
    if (::write(1, buffer, static_cast<std::size_t>(n)) != n) return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) {
    plat::ExitProcess(static_cast<plat::UINT>(std::strtoul(argv[2], nullptr, 0)));
  }
  if (argc >= 2 && std::strcmp(argv[1], "command-line") == 0) {
    std::printf("%s\n", Utf8(plat::GetCommandLineW()).c_str());
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "descriptors") == 0) return ListDescriptors();
  if (argc >= 2 && std::strcmp(argv[1], "echo") == 0) return Echo();
  if (argc >= 3 && std::strcmp(argv[1], "environment") == 0) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s\n", value != nullptr ? value : "<unset>");
    return 0;
  }
  std::fprintf(stderr,
               "usage: platform_test_child exit CODE | command-line | descriptors | echo | "
               "environment NAME\n");
  return 2;
}
