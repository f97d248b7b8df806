/*
 * Tests krk_MoveC against files in a temporary machine root. Each case rewrites the source and the
 * target, runs Move or Remove, then checks the result code, what the target holds and which files
 * remain. The read-only file and the directory with its inner file must survive every case.
 */
#include "common/kit/kit_move.h"

#include <gtest/gtest.h>

#include <string>

#include "common/files/testing/file_helpers.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::PathExists;
using files_testing::ReadFileBytes;
using files_testing::SetReadOnlyAttribute;
using files_testing::WriteFileBytes;

class KitMoveTest : public ::testing::Test {
 protected:
  // Creates a plain source and target, a read-only file and a directory that holds a file.
  void SetUp() override {
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\m", nullptr));
    ASSERT_TRUE(WriteFileBytes("C:\\m\\source", "new"));
    ASSERT_TRUE(WriteFileBytes("C:\\m\\target", "old"));
    ASSERT_TRUE(WriteFileBytes("C:\\m\\readonly", "kept"));
    ASSERT_TRUE(SetReadOnlyAttribute("C:\\m\\readonly", true));
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\m\\dir", nullptr));
    ASSERT_TRUE(WriteFileBytes("C:\\m\\dir\\inside", "in"));
  }

  plat::testing::TempMachineRoot root_;
  krk_MoveC move_;
};

TEST_F(KitMoveTest, MoveReplacesOnlyWhatItMay) {
  const struct {
    const char* source;
    const char* target;
    int result;
    const char* target_bytes;  // what the target holds afterwards
    bool source_left;          // whether C:\m\source is still there
  } cases[] = {
      {"C:\\m\\source", "C:\\m\\fresh", 0, "new", false},
      {"C:\\m\\source", "C:\\m\\target", 0, "new", false},
      // A read-only target refuses; both files stay as they were.
      {"C:\\m\\source", "C:\\m\\readonly", -1, "kept", true},
      // A directory is never deleted for the move.
      {"C:\\m\\source", "C:\\m\\dir", -1, nullptr, true},
      // A source that is missing must not cost the target.
      {"C:\\m\\missing", "C:\\m\\target", -1, "old", true},
      // A target whose folder is missing.
      {"C:\\m\\source", "C:\\m\\nofolder\\x", -1, "<missing>", true},
      {nullptr, "C:\\m\\target", -1, "old", true},
      {"C:\\m\\source", nullptr, -1, nullptr, true},
      {"", "C:\\m\\target", -1, "old", true},
      {"C:\\m\\source", "", -1, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source ? c.source : "(null)") + " -> " +
                 (c.target ? c.target : "(null)"));
    // Rewritten before each case, because a successful move uses up the source and replaces the
    // target.
    ASSERT_TRUE(WriteFileBytes("C:\\m\\source", "new"));
    ASSERT_TRUE(WriteFileBytes("C:\\m\\target", "old"));
    EXPECT_EQ(move_.Move(c.source, c.target), c.result);
    // A null target_bytes skips the content check, for a directory target or a target with no
    // path.
    if (c.target_bytes) {
      EXPECT_EQ(ReadFileBytes(c.target), c.target_bytes);
    }
    EXPECT_EQ(PathExists("C:\\m\\source"), c.source_left);
    // The directory's file and the read-only file must be untouched after every case.
    EXPECT_EQ(ReadFileBytes("C:\\m\\dir\\inside"), "in");
    EXPECT_EQ(ReadFileBytes("C:\\m\\readonly"), "kept");
  }
}

TEST_F(KitMoveTest, RemoveDeletesOnlyAPlainFile) {
  const struct {
    const char* path;
    int result;
    const char* still_there;  // null: the path is gone
  } cases[] = {
      {"C:\\m\\target", 0, nullptr},
      {"C:\\m\\readonly", -1, "C:\\m\\readonly"},
      {"C:\\m\\dir", -1, "C:\\m\\dir\\inside"},
      {nullptr, -1, "C:\\m\\source"},
      {"", -1, "C:\\m\\source"},
  };
  // The cases share one fixture, so the target removed by the first case stays gone; the later
  // cases check that C:\m\source remains.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    EXPECT_EQ(move_.Remove(c.path), c.result);
    if (c.still_there) {
      EXPECT_TRUE(PathExists(c.still_there));
    } else {
      EXPECT_FALSE(PathExists(c.path));
    }
  }
}

}  // namespace
