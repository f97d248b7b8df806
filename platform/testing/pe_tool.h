// Test helper: resource-only PE files (DLLs) made by the MinGW tools, windres and ld, from a
// resource script: the reference the version-resource readers are checked against.
#pragma once

#include <string>

namespace plat::testing {

// Writes <directory>/<name>.rc with the script and makes <directory>/<name>.dll for the
// architecture ("x86_64", "i686"): the DLL's path, or empty when the tools are missing or fail
// (*message says why; Debian has them in binutils-mingw-w64).
std::string MakePeDll(const std::string& arch, const std::string& script,
                      const std::string& directory, const std::string& name, std::string* message);

}  // namespace plat::testing
