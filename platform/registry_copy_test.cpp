// The seal of the machine hive's published copy: a copy sealed in this boot is read, and so is
// one stamped zero; another boot's copy, a header cut short and a file that is no database are not.
// The locks of readers and of the publisher on a copy keep each other out, never SQLite's own, and
// a change SQLite makes to a copy shows in its header.
#include "platform/linux/registry_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/temp_root.h"

namespace {

using plat::registry_internal::BootStamp;
using plat::registry_internal::CopyTrusted;
using plat::registry_internal::LockCopy;
using plat::registry_internal::ReadCopyHeader;
using plat::registry_internal::SealCopy;
using plat::registry_internal::UnlockCopy;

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
    if (each.length >= 0) {
      ASSERT_EQ(::ftruncate(fd, each.length), 0);
    }
    EXPECT_EQ(CopyTrusted(fd), each.read);
    EXPECT_EQ(ReadCopyHeader(fd).trusted, each.read);
    EXPECT_EQ(ReadCopyHeader(fd).this_boot, each.read && each.stamp != 0);
    ::close(fd);
  }
}

// Each open of the file stands for another process: the locks belong to the open file.
TEST(RegistryCopyTest, ReadersAndThePublisherKeepEachOtherOutWithoutWaiting) {
  plat::testing::TempMachineRoot folder;
  const std::string path = folder.path() + "/copy.db";
  const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(made, 0);
  ::close(made);
  const auto open_copy = [&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); };
  const int reader = open_copy();
  const int other_reader = open_copy();
  const int publisher = open_copy();
  ASSERT_TRUE(reader >= 0 && other_reader >= 0 && publisher >= 0);

  ASSERT_TRUE(LockCopy(reader, false));
  EXPECT_TRUE(LockCopy(other_reader, false)) << "readers share";
  EXPECT_FALSE(LockCopy(publisher, true)) << "a copy being read is not changed";
  UnlockCopy(reader);
  EXPECT_FALSE(LockCopy(publisher, true)) << "while any reader holds it";
  UnlockCopy(other_reader);
  ASSERT_TRUE(LockCopy(publisher, true));
  EXPECT_FALSE(LockCopy(reader, false)) << "a copy being changed is not read";
  UnlockCopy(publisher);
  EXPECT_TRUE(LockCopy(reader, false));
  UnlockCopy(reader);
  for (const int fd : {reader, other_reader, publisher}) ::close(fd);
}

// The publisher changes a copy through SQLite while it holds the copy's lock: SQLite's locks,
// of a connection in this process or of another, never meet it. Each change SQLite commits moves
// the header's count, which tells a reader that the file it holds open is not what it read.
TEST(RegistryCopyTest, SqliteWritesACopyUnderItsLockAndItsHeaderCountsTheChange) {
  plat::testing::TempMachineRoot folder;
  const std::string path = folder.path() + "/copy.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SealCopy(fd, BootStamp()));
  // The seal stays through SQLite's changes to the first page.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::uint32_t before = ReadCopyHeader(fd).changes;
  ASSERT_TRUE(LockCopy(fd, true));
  // An exclusive transaction takes every lock SQLite has on the file.
  EXPECT_EQ(
      sqlite3_exec(db, "BEGIN EXCLUSIVE; UPDATE t SET x = 2; COMMIT", nullptr, nullptr, nullptr),
      SQLITE_OK);
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(LockCopy(reader, false));
  UnlockCopy(fd);
  ASSERT_TRUE(LockCopy(reader, false));
  const auto header = ReadCopyHeader(reader);
  EXPECT_TRUE(header.this_boot);
  EXPECT_NE(header.changes, before);
  UnlockCopy(reader);
  ::close(reader);
  ::close(fd);
  sqlite3_close(db);
}

}  // namespace
