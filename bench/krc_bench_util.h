// What the benchmarks of the krc launcher share: the Linux path of a path on drive C: of the
// machine root, a file's bytes and their MD5 digest.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "common/files/testing/file_helpers.h"

namespace krc_bench {

inline std::string OnDriveC(const std::string& root, const std::string& windows_path) {
  std::string relative = windows_path.substr(3);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return root + "/drive_c/" + relative;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

using files_testing::Md5Of;

}  // namespace krc_bench
