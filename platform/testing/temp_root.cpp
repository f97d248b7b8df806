#include "platform/testing/temp_root.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/machine.h"

namespace plat::testing {

std::string MakeTempDirectory(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  ::nftw(
      path.c_str(),
      [](const char* file, const struct stat*, int, struct FTW*) { return ::remove(file); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

TempMachineRoot::TempMachineRoot() : path_(MakeTempDirectory("veldrane-root-")) {
  SetMachineRootOverride(path_);
}

TempMachineRoot::~TempMachineRoot() {
  SetMachineRootOverride(std::string());
  RemoveTree(path_);
}

void TempMachineRoot::WriteMachineConf(std::string_view text) {
  std::ofstream out(path_ + "/machine.conf", std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  ReloadMachineConf();
}

}  // namespace plat::testing
