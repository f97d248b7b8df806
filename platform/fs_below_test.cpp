// Entries below a folder held open: files made, moved, linked and made executable only below the
// folder the handle holds, never through a link, whoever planted it and whenever.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/testing/fs_test_util.h"

namespace plat::fs_test {
namespace {

class FsBelowTest : public FsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\app", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\app\\Docs", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\outside", nullptr));
    app_ = OpenFolder(u"C:\\app");
    ASSERT_NE(app_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (app_ != INVALID_HANDLE_VALUE) CloseHandle(app_);
  }

  static HANDLE OpenFolder(const std::u16string& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  static void WriteLinux(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  HANDLE app_ = INVALID_HANDLE_VALUE;
};

TEST_F(FsBelowTest, OpensFoldersBelowInAnyCaseAndWritesMovesAndLinksThere) {
  HANDLE docs = OpenFolderBelow(app_, "docs");
  ASSERT_NE(docs, INVALID_HANDLE_VALUE) << GetLastError();
  std::FILE* file = crt::OpenNewLinuxFileBelow(docs, "new.txt");
  ASSERT_NE(file, nullptr);
  ASSERT_GE(std::fputs("bytes", file), 0);
  ASSERT_EQ(std::fclose(file), 0);
  EXPECT_EQ(ReadWhole(u"C:\\app\\Docs\\new.txt"), "bytes");
  // A name that is taken is not made again.
  EXPECT_EQ(crt::OpenNewLinuxFileBelow(docs, "new.txt"), nullptr);

  EXPECT_TRUE(LinkEntryBelow(docs, "new.txt", app_, "second"));
  EXPECT_EQ(ReadWhole(u"C:\\app\\second"), "bytes");
  EXPECT_FALSE(LinkEntryBelow(docs, "new.txt", app_, "second"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  EXPECT_TRUE(MoveEntryBelow(app_, "second", docs, "moved.txt"));
  EXPECT_EQ(ReadWhole(u"C:\\app\\Docs\\moved.txt"), "bytes");
  EXPECT_FALSE(MoveEntryBelow(app_, "second", docs, "again.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(::chmod(OnDriveC("app/Docs/moved.txt").c_str(), 0640), 0);
  EXPECT_TRUE(AddExecuteModeBelow(docs, "moved.txt"));
  struct stat st {};
  ASSERT_EQ(::stat(OnDriveC("app/Docs/moved.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_TRUE(CloseHandle(docs));

  // The folder itself, and what is no folder or not there.
  HANDLE same = OpenFolderBelow(app_, "");
  ASSERT_NE(same, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(same));
  EXPECT_EQ(OpenFolderBelow(app_, "Docs\\moved.txt"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_EQ(OpenFolderBelow(app_, "Docs\\missing"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  for (const char* bad : {"..", "Docs\\..\\..", ".", "Docs\\\\x", "Docs\\"}) {
    EXPECT_EQ(OpenFolderBelow(app_, bad), INVALID_HANDLE_VALUE) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << bad;
  }
  EXPECT_FALSE(MoveEntryBelow(app_, "Docs", app_, "..\\x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(FsBelowTest, ALinkOnTheWayStopsEveryCallWhoeverPlantedIt) {
  if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const std::string outside = OnDriveC("outside");
  WriteLinux(outside + "/target.txt", "outside");
  ASSERT_EQ(::chmod((outside + "/target.txt").c_str(), 0644), 0);
  // The folder is nobody's, as a user's own application folder is; nobody puts a link to the
  // outside folder in the place of a folder of it, and one in the place of a file.
  ASSERT_EQ(::chown(OnDriveC("app").c_str(), testing::kNobody, testing::kNobody), 0);
  const std::string app = OnDriveC("app");
  testing::ChildProcess planter([&](const testing::ChildChannel&) {
    if (!testing::BecomeUser()) return 10;
    if (::rename((app + "/Docs").c_str(), (app + "/Docs.old").c_str()) != 0) return 11;
    if (::symlink(outside.c_str(), (app + "/Docs").c_str()) != 0) return 12;
    if (::symlink((outside + "/target.txt").c_str(), (app + "/file").c_str()) != 0) return 13;
    return 0;
  });
  ASSERT_EQ(planter.Wait(), 0);
  // Root's own link is not followed either.
  ASSERT_EQ(::symlink(outside.c_str(), (app + "/rootlink").c_str()), 0);

  for (const char* relative : {"Docs", "docs", "rootlink", "Docs\\deeper"}) {
    EXPECT_EQ(OpenFolderBelow(app_, relative), INVALID_HANDLE_VALUE) << relative;
    EXPECT_EQ(GetLastError(), ERROR_STOPPED_ON_SYMLINK) << relative;
  }
  EXPECT_FALSE(AddExecuteModeBelow(app_, "file"));
  EXPECT_EQ(GetLastError(), ERROR_STOPPED_ON_SYMLINK);
  EXPECT_EQ(crt::OpenNewLinuxFileBelow(app_, "file"), nullptr);
  // A link in a moved entry's place is replaced, never followed.
  std::FILE* file = crt::OpenNewLinuxFileBelow(app_, "made");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fclose(file), 0);
  EXPECT_TRUE(MoveEntryBelow(app_, "made", app_, "file"));
  EXPECT_FALSE(std::filesystem::is_symlink(app + "/file"));

  struct stat st {};
  ASSERT_EQ(::stat((outside + "/target.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(ReadWhole(u"C:\\outside\\target.txt"), "outside");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside),
                          std::filesystem::directory_iterator()),
            1);

  // A handle taken before the swap keeps to the folder it holds, wherever that folder went.
  HANDLE held = OpenFolderBelow(app_, "Docs.old");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  testing::ChildProcess mover([&](const testing::ChildChannel&) {
    if (!testing::BecomeUser()) return 10;
    return ::rename((app + "/Docs.old").c_str(), (app + "/Docs.moved").c_str()) == 0 ? 0 : 11;
  });
  ASSERT_EQ(mover.Wait(), 0);
  file = crt::OpenNewLinuxFileBelow(held, "late.txt");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fclose(file), 0);
  EXPECT_TRUE(std::filesystem::exists(app + "/Docs.moved/late.txt"));
  EXPECT_TRUE(CloseHandle(held));
}

}  // namespace
}  // namespace plat::fs_test
