// The seal of the machine hive's published copy: a copy sealed in this boot is read, and so is
// one stamped zero; another boot's copy, a header cut short and a file that is no database are not.
#include "platform/linux/registry_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/temp_root.h"

namespace {

using plat::registry_internal::BootStamp;
using plat::registry_internal::CopyTrusted;
using plat::registry_internal::SealCopy;

// A database header as the hive's file has it: a write-ahead log's format versions (2) and no
// stamp; a page of 4096 bytes.
std::vector<unsigned char> HiveFileBytes() {
  std::vector<unsigned char> bytes(4096, 0);
  const char magic[] = "SQLite format 3";
  std::copy(magic, magic + sizeof magic, bytes.begin());
  bytes[16] = 0x10;  // page size 4096
  bytes[18] = 2;
  bytes[19] = 2;
  return bytes;
}

TEST(RegistryCopyTest, TheBootStampIsKnownAndStays) {
  // Linux has the boot's identifier; zero would make every copy synced.
  EXPECT_NE(BootStamp(), 0u);
  EXPECT_EQ(BootStamp(), BootStamp());
}

TEST(RegistryCopyTest, OnlyACopyOfThisBootOrASyncedOneIsRead) {
  plat::testing::TempMachineRoot folder;
  const std::string path = folder.path() + "/copy.db";
  const std::uint64_t now = BootStamp();
  const struct {
    const char* what;
    std::uint64_t stamp;
    off_t length;      // what is left of the file; -1: all of it
    bool no_database;  // the magic text changed
    bool read;
  } cases[] = {
      {"sealed in this boot", now, -1, false, true},
      {"synced, stamped zero", 0, -1, false, true},
      {"another boot's, high half", now ^ (std::uint64_t{1} << 40), -1, false, false},
      {"another boot's, low half", now ^ 1, -1, false, false},
      {"this boot's, header cut short", now, 99, false, false},
      {"empty", now, 0, false, false},
      {"no database", now, -1, true, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    std::vector<unsigned char> bytes = HiveFileBytes();
    if (each.no_database) bytes[0] = 'X';
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(SealCopy(fd, each.stamp));
    // The seal marks a database without a write-ahead log.
    unsigned char versions[2] = {0, 0};
    ASSERT_EQ(::pread(fd, versions, 2, 18), 2);
    EXPECT_EQ(versions[0], 1);
    EXPECT_EQ(versions[1], 1);
    if (each.length >= 0) ASSERT_EQ(::ftruncate(fd, each.length), 0);
    EXPECT_EQ(CopyTrusted(fd), each.read);
    ::close(fd);
  }
}

}  // namespace
