#include "platform/testing/temp_root.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.h"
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

std::string TempMachineRoot::InstallSystemLibrary(const std::string& linux_file,
                                                  const std::string& file_name) {
  std::string system;
  if (!WindowsPathToLinux(u"C:\\Windows\\System32", &system)) {
    std::fprintf(stderr, "no system directory under %s\n", path_.c_str());
    std::abort();
  }
  std::filesystem::create_directories(system);
  const std::string name =
      file_name.empty() ? linux_file.substr(linux_file.rfind('/') + 1) : file_name;
  const std::string copy = system + "/" + name;
  std::ifstream in(linux_file, std::ios::binary);
  std::ofstream out(copy, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  if (!in || !out) {
    std::fprintf(stderr, "cannot copy %s to %s\n", linux_file.c_str(), copy.c_str());
    std::abort();
  }
  return copy;
}

void TempMachineRoot::WriteMachineConf(std::string_view text) {
  std::ofstream out(path_ + "/machine.conf", std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  ReloadMachineConf();
}

}  // namespace plat::testing
