/*
 * Tests the file queries against a throwaway machine root, in which the fixture builds a drive_c
 * tree with a work directory, a sub directory, a five-byte file and an empty file. The tests name
 * these through C: paths, and the removal test checks the result under drive_, so those paths are
 * expected to resolve into that tree. Because ChangeDirectory moves the process-wide current
 * directory, the fixture records it before each test and restores it afterwards.
 */
#include "common/runtime/file_queries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

class FileQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = fs::path(root_.path()) / "drive_c";
    fs::create_directories(drive_ / "work" / "sub");
    std::ofstream(drive_ / "work" / "five.txt") << "12345";
    std::ofstream(drive_ / "work" / "empty.txt");
    char16_t current[1024];
    const plat::DWORD length = plat::GetCurrentDirectoryW(1024, current);
    saved_directory_.assign(current, length);
  }
  void TearDown() override { plat::SetCurrentDirectoryW(saved_directory_.c_str()); }

  plat::testing::TempMachineRoot root_;
  fs::path drive_;
  std::u16string saved_directory_;
};

TEST_F(FileQueriesTest, ExistenceQueriesTellFilesFromDirectories) {
  struct Case {
    const char* path;
    bool file, directory, regular, exists;
  };
  // Each row gives the expected answer of all four queries. The rows cover a case-changed name, a
  // directory with a trailing separator, a missing leaf, a missing parent, an empty path and a
  // null one.
  const Case cases[] = {
      {"C:\\work\\five.txt", true, false, true, true},
      {"c:\\WORK\\Five.TXT", true, false, true, true},
      {"C:\\work", false, true, false, true},
      {"C:\\work\\sub\\", false, true, false, true},
      {"C:\\work\\missing.txt", false, false, false, false},
      {"C:\\nowhere\\x", false, false, false, false},
      {"", false, false, false, false},
      {nullptr, false, false, false, false},
  };
  for (const Case& c : cases) {
    // A null path is labelled "null" because streaming a null char pointer is undefined.
    const char* name = c.path ? c.path : "null";
    EXPECT_EQ(IsExistingFile(c.path), c.file) << name;
    EXPECT_EQ(IsExistingDirectory(c.path), c.directory) << name;
    EXPECT_EQ(IsExistingRegularFile(c.path), c.regular) << name;
    EXPECT_EQ(PathExists(c.path), c.exists) << name;
  }
}

TEST_F(FileQueriesTest, RegularFileSizeIsReportedOnlyForFiles) {
  // Starts at 99 so that a stale value would show; each failing call must overwrite it with 0.
  std::uint64_t size = 99;
  EXPECT_TRUE(GetRegularFileSize("C:\\work\\five.txt", &size));
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(GetRegularFileSize("C:\\work\\empty.txt", &size));
  EXPECT_EQ(size, 0u);
  size = 99;
  EXPECT_FALSE(GetRegularFileSize("C:\\work", &size));
  EXPECT_EQ(size, 0u);
  size = 99;
  EXPECT_FALSE(GetRegularFileSize("C:\\work\\missing", &size));
  EXPECT_EQ(size, 0u);
}

TEST_F(FileQueriesTest, ForcedRemovalClearsReadOnly) {
  ASSERT_TRUE(plat::SetFileAttributesW(u"C:\\work\\five.txt", plat::FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(RemoveFileForced("C:\\work\\five.txt", false));
  EXPECT_TRUE(fs::exists(drive_ / "work" / "five.txt"));
  EXPECT_TRUE(RemoveFileForced("C:\\work\\five.txt", true));
  EXPECT_FALSE(fs::exists(drive_ / "work" / "five.txt"));
  EXPECT_TRUE(RemoveFileForced("C:\\work\\empty.txt", false));
  // Once the file is gone, force does not help: its attributes cannot be read, so the call returns
  // false.
  EXPECT_FALSE(RemoveFileForced("C:\\work\\empty.txt", true));
  EXPECT_FALSE(RemoveFileForced(nullptr, true));
}

TEST_F(FileQueriesTest, ChangeDirectoryNormalisesThePath) {
  // The doubled and trailing separators are expected to be normalised away before the directory is
  // set.
  EXPECT_EQ(ChangeDirectory("C:\\work\\\\sub\\\\"), 0);
  char buffer[300];
  const std::size_t length = GetCurrentDirectoryText(buffer, sizeof(buffer) - 1);
  EXPECT_STREQ(buffer, "C:\\work\\sub");
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(ChangeDirectory("C:\\missing"), -1);
  EXPECT_EQ(ChangeDirectory(nullptr), -1);
  // The failed calls must leave the current directory where the first call put it.
  GetCurrentDirectoryText(buffer, sizeof(buffer) - 1);
  EXPECT_STREQ(buffer, "C:\\work\\sub");
}

TEST_F(FileQueriesTest, CurrentDirectoryTextTellsTheLengthFirst) {
  ASSERT_EQ(ChangeDirectory("C:\\work"), 0);
  EXPECT_EQ(GetCurrentDirectoryText(nullptr, 0), 7u);
  char small[8] = "xxxxxxx";
  // Capacity 6 is one short of the length 7, so the buffer stays unchanged while the length is
  // still reported.
  EXPECT_EQ(GetCurrentDirectoryText(small, 6), 7u);
  EXPECT_STREQ(small, "xxxxxxx");  // untouched
  EXPECT_EQ(GetCurrentDirectoryText(small, 7), 7u);
  EXPECT_STREQ(small, "C:\\work");

  ASSERT_EQ(ChangeDirectory("C:\\"), 0);
  char root[8];
  // The root is 3 characters, so its backslash is not trimmed.
  EXPECT_EQ(GetCurrentDirectoryText(root, 7), 3u);
  EXPECT_STREQ(root, "C:\\");
  EXPECT_EQ(GetCurrentDirectoryString(), "C:\\");
  ASSERT_EQ(ChangeDirectory("C:\\work"), 0);
  EXPECT_EQ(GetCurrentDirectoryString(), "C:\\work");
}

}  // namespace
