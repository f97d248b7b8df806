/*
 * Moves a small package-cache tree in a temporary machine root and checks where each file lands,
 * what the source keeps, and how MapPath maps paths. Each file's content is its own original path,
 * so a moved file shows where it came from. RefusingMoveC makes chosen moves fail.
 */
#include "agent/upgrade/suite/tree_move.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files/testing/file_helpers.h"
#include "common/kit/kit_move.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::PathExists;
using files_testing::ReadFileBytes;
using files_testing::WriteFileBytes;

// Moves as the plain mover does, except the files it is told to refuse.
class RefusingMoveC : public krk_MoveC {
 public:
  // Returns -1 for a listed source without touching it; any other source goes through the plain
  // mover.
  int Move(const char* source, const char* target) override {
    for (const std::string& refused : refuse) {
      if (refused == source) return -1;
    }
    return krk_MoveC::Move(source, target);
  }
  std::vector<std::string> refuse;
};

class TreeMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Includes an empty folder, to check that empty directories are made below the destination and
    // removed from the source.
    for (const char16_t* directory : {u"C:\\cache", u"C:\\cache\\pkg00001",
                                      u"C:\\cache\\pkg00001\\files", u"C:\\cache\\pkg00001\\empty"}) {
      ASSERT_TRUE(plat::CreateDirectoryW(directory, nullptr));
    }
    for (const char* file : {"C:\\cache\\pkg00001\\pkg.osd", "C:\\cache\\pkg00001\\files\\a.dll",
                             "C:\\cache\\pkg00001\\files\\b.txt"}) {
      ASSERT_TRUE(WriteFileBytes(file, file));
    }
  }

  plat::testing::TempMachineRoot root_;
};

TEST_F(TreeMoveTest, EveryFileMovesToItsPlaceAndTheEmptiedSourceGoes) {
  // Neither C:\temp nor the folders below it exist yet; the move makes them.
  MoveDirectoryTree("C:\\cache\\pkg00001", "C:\\temp\\aside\\pkg00001", nullptr);
  for (const char* file : {"pkg.osd", "files\\a.dll", "files\\b.txt"}) {
    const std::string moved = std::string("C:\\temp\\aside\\pkg00001\\") + file;
    EXPECT_EQ(ReadFileBytes(moved.c_str()), std::string("C:\\cache\\pkg00001\\") + file);
  }
  // An empty directory is made below the destination and goes from the source.
  EXPECT_TRUE(PathExists("C:\\temp\\aside\\pkg00001\\empty"));
  EXPECT_FALSE(PathExists("C:\\cache\\pkg00001"));
  // Only the walked tree goes; its parent stays.
  EXPECT_TRUE(PathExists("C:\\cache"));
}

TEST_F(TreeMoveTest, AFileThatDidNotMoveKeepsItsDirectories) {
  RefusingMoveC move;
  move.refuse = {"C:\\cache\\pkg00001\\files\\a.dll"};
  MoveDirectoryTree("C:\\cache\\pkg00001", "C:\\aside", &move);
  // The refused file stays at its place, and the folders holding it stay with it.
  EXPECT_EQ(ReadFileBytes("C:\\cache\\pkg00001\\files\\a.dll"), "C:\\cache\\pkg00001\\files\\a.dll");
  EXPECT_TRUE(PathExists("C:\\aside\\files\\b.txt"));
  EXPECT_FALSE(PathExists("C:\\cache\\pkg00001\\files\\b.txt"));
  // The empty folder and the moved pkg.osd are gone from the source.
  EXPECT_FALSE(PathExists("C:\\cache\\pkg00001\\empty"));
  EXPECT_FALSE(PathExists("C:\\cache\\pkg00001\\pkg.osd"));
}

TEST_F(TreeMoveTest, ADestinationInsideTheSourceIsLeftOutOfTheWalk) {
  ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\cache\\pkg00001\\Inner", nullptr));
  ASSERT_TRUE(WriteFileBytes("C:\\cache\\pkg00001\\Inner\\kept", "kept"));
  // The destination differs from the existing Inner only in letter case, so the walk skips it and
  // Inner's file is never moved.
  MoveDirectoryTree("C:\\cache\\pkg00001", "C:\\cache\\pkg00001\\inner", nullptr);
  EXPECT_EQ(ReadFileBytes("C:\\cache\\pkg00001\\inner\\pkg.osd"), "C:\\cache\\pkg00001\\pkg.osd");
  EXPECT_EQ(ReadFileBytes("C:\\cache\\pkg00001\\inner\\files\\b.txt"),
            "C:\\cache\\pkg00001\\files\\b.txt");
  // The file that was already inside is found under the destination's name, unchanged.
  EXPECT_EQ(ReadFileBytes("C:\\cache\\pkg00001\\inner\\kept"), "kept");
  EXPECT_FALSE(PathExists("C:\\cache\\pkg00001\\pkg.osd"));
}

struct MapCase {
  const char* path;
  const char* mapped;  // null: does not map
};

TEST_F(TreeMoveTest, MapPathReplacesTheSourceRootByteForByte) {
  // No mover is needed, since only MapPath is called.
  krk_FileIterMoveVisitorC visitor("C:\\src", "D:\\dst", nullptr);
  const MapCase cases[] = {{"C:\\src\\a\\b", "D:\\dst\\a\\b"},
                           {"C:\\src", "D:\\dst"},
                           {"c:\\src\\a", nullptr},
                           {"C:\\other\\a", nullptr}};
  for (const MapCase& c : cases) {
    const auto mapped = visitor.MapPath(c.path);
    if (c.mapped == nullptr) {
      EXPECT_EQ(mapped, nullptr) << c.path;
    } else {
      ASSERT_NE(mapped, nullptr) << c.path;
      EXPECT_EQ(*mapped, c.mapped);
    }
  }
}

}  // namespace
