#include "platform/testing/temp_root.h"

#include <ftw.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/machine.h"

namespace plat::testing {

namespace {

constexpr char kMemoryFolder[] = "/dev/shm";
// What /dev/shm must have free for the tests of a program and those running beside it (a
// container's /dev/shm may have 64 MiB in all).
constexpr unsigned long long kMemoryFolderFreeBytes = 1ULL << 30;

// Whether /dev/shm has room and takes folders of this user with the layer's extended attribute
// on them: a memory file system keeps user attributes only from Linux 6.6 on.
bool MemoryFolderServes() {
  struct statvfs space;
  if (::statvfs(kMemoryFolder, &space) != 0 ||
      static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < kMemoryFolderFreeBytes) {
    return false;
  }
  std::string probe = std::string(kMemoryFolder) + "/veldrane-probe-XXXXXX";
  if (!::mkdtemp(probe.data())) return false;
  const bool kept = ::setxattr(probe.c_str(), "user.veldrane.probe", "1", 1, 0) == 0;
  ::rmdir(probe.c_str());
  return kept;
}

// Where temporary folders go: $TMPDIR, else /tmp. A test whose environment says
// VELDRANE_TEST_ROOTS=memory (the build says so for suites that check nothing of what a power
// loss leaves, whose file work would only wait for the disk) has them in /dev/shm when it can.
std::string TemporaryFolder() {
  const char* roots = std::getenv("VELDRANE_TEST_ROOTS");
  if (roots && std::string_view(roots) == "memory") {
    static const bool memory = MemoryFolderServes();
    if (memory) return kMemoryFolder;
  }
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

std::string MakeTempDirectory(const char* prefix) {
  std::string pattern = TemporaryFolder() + "/" + prefix + "XXXXXX";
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
