/*
 * Tests WalkDirectory, krk_DirIteratorC and RemoveDirectoryTree on a temporary machine root whose
 * drive C lies in a Linux folder. SetUp builds a small tree under C:\t plus C:\outside, which must
 * survive every removal. Tests compare the visits, or what is left, with `find` run on the Linux
 * side, so both views must name the same entries. A recording visitor logs each call and refuses
 * chosen paths. A strategy that only records paths stands for removal at restart.
 */
#include "common/kit/dir_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files/file_lister.h"
#include "common/files/file_service.h"
#include "common/files/testing/file_helpers.h"
#include "common/kit/dir_iterator.h"
#include "common/kit/kit_move.h"
#include "platform/fs.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::P;
using files_testing::PathExists;
using files_testing::SetReadOnlyAttribute;
using files_testing::WriteFileBytes;

// Records what it is shown; answers false for the paths it is told to.
class RecordingVisitorC : public krk_FileIterVisitorC {
 public:
  bool VisitFile(const char* path) override {
    visits.push_back(std::string("F ") + path);
    // stop_at is empty unless set and no visited path is empty, so by default the walk never
    // stops.
    return path != stop_at;
  }
  bool VisitDirectory(const char* path) override {
    visits.push_back(std::string("D ") + path);
    // Likewise, with skip empty no directory is refused.
    return path != skip;
  }

  std::vector<std::string> visits;
  std::string skip;
  std::string stop_at;
};

// Removes nothing now: as a strategy that only schedules removals for the next restart.
class LaterMoveC : public krk_MoveC {
 public:
  int Move(const char*, const char*) override { return 0; }
  int Remove(const char* path) override {
    scheduled.push_back(path);
    return 0;
  }
  std::vector<std::string> scheduled;
};

class DirWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char16_t* directory :
         {u"C:\\t", u"C:\\t\\a", u"C:\\t\\a\\deep", u"C:\\t\\b", u"C:\\t\\empty", u"C:\\outside"}) {
      ASSERT_TRUE(plat::CreateDirectoryW(directory, nullptr));
    }
    for (const char* file : {"C:\\t\\top.txt", "C:\\t\\a\\one", "C:\\t\\a\\deep\\two",
                             "C:\\t\\b\\three", "C:\\outside\\keep"}) {
      ASSERT_TRUE(WriteFileBytes(file, file));
    }
  }

  std::string LinuxPath(const std::string& below_c) const {
    // Drive C of the machine root lies under drive_c in its folder.
    return root_.path() + "/drive_c/" + below_c;
  }

  // What `find` lists below the Linux folder (itself included), sorted.
  std::vector<std::string> Find(const std::string& below_c) const {
    auto found = plat::testing::RunProgram({"find", LinuxPath(below_c)});
    EXPECT_TRUE(found && found->exit_code == 0);
    std::vector<std::string> lines;
    if (!found) return lines;
    std::string line;
    for (char c : found->out) {
      if (c == '\n') {
        // Strips the root's drive_c prefix, so lines read "t" or "t/a", the form AsFindLines
        // produces.
        lines.push_back(line.substr(LinuxPath("").size()));
        line.clear();
      } else {
        line += c;
      }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  plat::testing::TempMachineRoot root_;
};

// The visits as `find` names the same entries: '\' as '/', "C:\" off.
std::vector<std::string> AsFindLines(const std::vector<std::string>& visits) {
  std::vector<std::string> lines;
  for (std::string visit : visits) {
    // Drops the two-character kind tag and the three of "C:\": "D C:\t\a" becomes "t\a", then
    // "t/a".
    visit = visit.substr(5);
    std::replace(visit.begin(), visit.end(), '\\', '/');
    lines.push_back(visit);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(DirWalkTest, WalkVisitsWhatFindListsEachDirectoryBeforeItsContents) {
  RecordingVisitorC visitor;
  WalkDirectory("C:\\t", &visitor);
  ASSERT_FALSE(visitor.visits.empty());
  EXPECT_EQ(visitor.visits.front(), "D C:\\t");
  // Same entries as find, no more and no fewer, once order and separators are set aside.
  EXPECT_EQ(AsFindLines(visitor.visits), Find("t"));
  for (std::size_t i = 0; i < visitor.visits.size(); ++i) {
    const std::string path = visitor.visits[i].substr(2);
    // For "C:\t\a\one" the parent is "C:\t\a", which must have been visited as a directory
    // earlier.
    const std::string parent = path.substr(0, path.rfind('\\'));
    if (path == "C:\\t") continue;
    auto parent_at = std::find(visitor.visits.begin(), visitor.visits.end(), "D " + parent);
    ASSERT_NE(parent_at, visitor.visits.end()) << path;
    EXPECT_LT(static_cast<std::size_t>(parent_at - visitor.visits.begin()), i) << path;
  }
}

TEST_F(DirWalkTest, FalseFromADirectorySkipsItAndFalseFromAFileStops) {
  RecordingVisitorC skipping;
  skipping.skip = "C:\\t\\a";
  WalkDirectory("C:\\t", &skipping);
  for (const std::string& visit : skipping.visits) {
    // Nothing below the refused directory shows up.
    EXPECT_EQ(visit.find("C:\\t\\a\\"), std::string::npos) << visit;
  }
  // The sibling directory's file is still visited.
  EXPECT_NE(std::find(skipping.visits.begin(), skipping.visits.end(), "F C:\\t\\b\\three"),
            skipping.visits.end());

  RecordingVisitorC stopping;
  stopping.stop_at = "C:\\t\\a\\one";
  WalkDirectory("C:\\t", &stopping);
  ASSERT_FALSE(stopping.visits.empty());
  // The refusing file is the last visit: nothing follows it.
  EXPECT_EQ(stopping.visits.back(), "F C:\\t\\a\\one");

  RecordingVisitorC root_refused;
  root_refused.skip = "C:\\t";
  WalkDirectory("C:\\t", &root_refused);
  // Refusing the root ends the walk after that one visit.
  EXPECT_EQ(root_refused.visits, std::vector<std::string>{"D C:\\t"});
}

TEST_F(DirWalkTest, IteratorStartsOnAtEndAndEndsAtOnceOnAnEmptyDirectory) {
  krk_DirIteratorC empty("C:\\t\\empty", true, false);
  EXPECT_EQ(empty.GetState(), krk_DirIteratorC::kNotStarted);
  // Only ".." entries, if any.
  while (!empty.AtEnd()) {
    EXPECT_EQ(empty.GetState(), krk_DirIteratorC::kDirectory);
    const std::string path = empty.GetPath();
    EXPECT_EQ(path, "C:\\t\\empty\\..");
    empty.Fetch();
  }
  EXPECT_EQ(empty.GetState(), krk_DirIteratorC::kAtEnd);

  krk_DirIteratorC flat("C:\\t\\b", false, false);
  bool found = false;
  for (; !flat.AtEnd(); flat.Fetch()) {
    if (flat.GetState() != krk_DirIteratorC::kFile) continue;
    EXPECT_STREQ(flat.GetFileName(), "three");
    // Without recursion the one file of C:\t\b is listed, with its folder as its path.
    EXPECT_STREQ(flat.GetPath(), "C:\\t\\b");
    found = true;
  }
  EXPECT_TRUE(found);
  krk_DirIteratorC missing("C:\\t\\missing", true, false);
  // A directory that does not exist is at the end at once.
  EXPECT_TRUE(missing.AtEnd());
}

TEST_F(DirWalkTest, RemoveDirectoryTreeLeavesNothingBehind) {
  ASSERT_TRUE(WriteFileBytes("C:\\t\\b\\readonly", "r"));
  ASSERT_TRUE(SetReadOnlyAttribute("C:\\t\\b\\readonly", true));
  // The plain strategy does not remove a read-only file: that file and its folders stay.
  RemoveDirectoryTree("C:\\t", nullptr, false);
  // The read-only file keeps t/b and t; every other entry is gone.
  EXPECT_EQ(Find("t"), (std::vector<std::string>{"t", "t/b", "t/b/readonly"}));
  ASSERT_TRUE(SetReadOnlyAttribute("C:\\t\\b\\readonly", false));
  RemoveDirectoryTree("C:\\t", nullptr, false);
  // Once the file is writable, a second call removes the rest, and the folder outside the tree is
  // untouched.
  EXPECT_FALSE(PathExists("C:\\t"));
  EXPECT_TRUE(PathExists("C:\\outside\\keep"));
}

TEST_F(DirWalkTest, ALinkInTheTreeIsRemovedButNotFollowed) {
  // Links made on the Linux side, one to a directory and one to a file, both leading outside the
  // tree.
  std::filesystem::create_directory_symlink(LinuxPath("outside"), LinuxPath("t/a/link"));
  std::filesystem::create_symlink(LinuxPath("outside/keep"), LinuxPath("t/b/filelink"));
  const std::vector<std::string> outside = Find("outside");
  RemoveDirectoryTree("C:\\t", nullptr, false);
  // symlink_status looks at the link itself, so a dangling link left behind would still count as
  // existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(LinuxPath("t"))));
  // Every entry the links led to is still there.
  EXPECT_EQ(Find("outside"), outside);
  EXPECT_TRUE(PathExists("C:\\outside\\keep"));
}

TEST_F(DirWalkTest, ATreeThatIsALinkLosesOnlyTheLink) {
  std::filesystem::create_directory_symlink(LinuxPath("outside"), LinuxPath("rootlink"));
  const std::vector<std::string> outside = Find("outside");
  RemoveDirectoryTree("C:\\rootlink", nullptr, false);
  // The link is gone while its target folder keeps all its entries.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(LinuxPath("rootlink"))));
  EXPECT_EQ(Find("outside"), outside);
}

TEST_F(DirWalkTest, LaterStrategyLeavesFilesAndTheirFoldersButRemovesEmptyOnes) {
  ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\t\\b\\ro", nullptr));
  ASSERT_TRUE(SetReadOnlyAttribute("C:\\t\\b\\ro", true));
  LaterMoveC later;
  RemoveDirectoryTree("C:\\t", &later, false);
  // The four files of the tree, top.txt, one, two and three, each go to the strategy and stay on
  // disk.
  EXPECT_EQ(later.scheduled.size(), 4u);
  // Folders that still hold a file stay; t/empty and the read-only but empty t/b/ro are gone.
  EXPECT_EQ(Find("t"), (std::vector<std::string>{"t", "t/a", "t/a/deep", "t/a/deep/two", "t/a/one",
                                                 "t/b", "t/b/three", "t/top.txt"}));
}

TEST_F(DirWalkTest, GuardAndBadInputDeleteNothing) {
  // The machine root may hold them already.
  plat::CreateDirectoryW(u"C:\\WINDOWS", nullptr);
  plat::CreateDirectoryW(u"C:\\WINDOWS\\Temp", nullptr);
  ASSERT_TRUE(WriteFileBytes("C:\\WINDOWS\\Temp\\x", "x"));
  // A snapshot of the whole drive that each call below must leave unchanged.
  const std::vector<std::string> before = Find("");
  for (const char* path :
       {"C:\\WINDOWS", "C:\\WINDOWS\\Temp", "c:/windows/temp", "\\\\?\\C:\\WINDOWS\\Temp",
        "C:\\t\\..\\WINDOWS", "C:\\", "", "C:\\t\\top.txt", "C:\\t\\missing", "C:\\t\\a*",
        "C:\\missing\\deeper", static_cast<const char*>(nullptr)}) {
    // Covers the Windows folder in several spellings, the drive root, an empty text, a file,
    // missing paths, a wildcard and null.
    RemoveDirectoryTree(path, nullptr, false);
    EXPECT_EQ(Find(""), before) << (path ? path : "(null)");
  }
  // Forced, the guard is not asked.
  RemoveDirectoryTree("C:\\WINDOWS\\Temp", nullptr, true);
  // With force the same folder is removed.
  EXPECT_FALSE(PathExists("C:\\WINDOWS\\Temp"));
}

}  // namespace
