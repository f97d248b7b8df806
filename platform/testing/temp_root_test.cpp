// The machine roots that the build puts in memory for some tests.
#include "platform/testing/temp_root.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/fs.h"

namespace plat::testing {
namespace {

// Whether /dev/shm can hold machine roots: a gibibyte free, and the user attribute that keeps a
// file's Windows attributes taken on a folder of its own.
bool DevShmServes() {
  struct statvfs space;
  if (::statvfs("/dev/shm", &space) != 0 ||
      static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < (1ULL << 30)) {
    return false;
  }
  std::string folder = "/dev/shm/veldrane-attribute-XXXXXX";
  if (!::mkdtemp(folder.data())) return false;
  const bool kept = ::setxattr(folder.c_str(), "user.veldrane.check", "1", 1, 0) == 0;
  ::rmdir(folder.c_str());
  return kept;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Roots asked for in memory lie in /dev/shm where it serves, else in the temporary folder, and
// keep the layer's attributes in either; roots not asked for so lie in the temporary folder.
TEST(TempMachineRootTest, RootsInMemoryLieInDevShmWhereItServesAndKeepAttributes) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string temporary = tmpdir && *tmpdir ? tmpdir : "/tmp";
  ASSERT_EQ(::setenv("VELDRANE_TEST_ROOTS", "memory", 1), 0);
  {
    TempMachineRoot root;
    ::unsetenv("VELDRANE_TEST_ROOTS");
    EXPECT_EQ(FolderOf(root.path()), DevShmServes() ? "/dev/shm" : temporary);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\kept", nullptr));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\kept", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(u"C:\\kept"),
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  }
  TempMachineRoot plain;
  EXPECT_EQ(FolderOf(plain.path()), temporary);
}

}  // namespace
}  // namespace plat::testing
