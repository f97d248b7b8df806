// Links that another user plants: in a folder that others can write (or that another user owns),
// a link the caller does not own is never followed, wherever on the path it stands, for private
// files and CreateFileW alike. The links are planted by a real second user (nobody).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/crt.h"
#include "platform/fs_test_util.h"
#include "platform/testing/child_process.h"

namespace plat::fs_test {
namespace {

class FsLinkTest : public FsTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    // A private folder of root's outside the shared one, with a file root cares about.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\secret", nullptr));
    ASSERT_EQ(::chmod(OnDriveC("secret").c_str(), 0700), 0);
    MakeFile(u"C:\\secret\\victim.trc", "precious");
    MakeFile(u"C:\\secret\\victim.ini", "precious");
    temp_ = OnDriveC("Windows/Temp");
    struct stat st;
    ASSERT_EQ(::stat(temp_.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 01777u);
  }

  // nobody plants each link (Linux path -> target) and reports whether it could.
  void PlantAsNobody(const std::vector<std::pair<std::string, std::string>>& links) {
    testing::ChildProcess planter([links](const testing::ChildChannel&) {
      if (!testing::BecomeUser()) return 10;
      for (const auto& [link, target] : links) {
        if (::symlink(target.c_str(), link.c_str()) != 0) return 11;
      }
      return 0;
    });
    ASSERT_EQ(planter.Wait(), 0);
  }

  static std::string ReadLinux(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  void ExpectVictimsUntouched() {
    EXPECT_EQ(ReadLinux(OnDriveC("secret/victim.trc")), "precious");
    EXPECT_EQ(ReadLinux(OnDriveC("secret/victim.ini")), "precious");
  }

  std::string temp_;
};

TEST_F(FsLinkTest, APrivateFileIsNotRedirectedByALinkHigherUpThePath) {
  PlantAsNobody({{temp_ + "/logs", OnDriveC("secret")}});
  HANDLE file = CreatePrivateFileW(u"C:\\Windows\\Temp\\logs\\victim.trc");
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreatePrivateFileExW(u"C:\\Windows\\Temp\\logs\\victim.trc", OPEN_ALWAYS),
            INVALID_HANDLE_VALUE);
  // The trace file's way in.
  std::FILE* stream = crt::OpenPrivateFile("C:\\Windows\\Temp\\logs\\victim.trc", "wt");
  EXPECT_EQ(stream, nullptr);
  if (stream != nullptr) std::fclose(stream);
  ExpectVictimsUntouched();
}

TEST_F(FsLinkTest, APrivateFileIsNotRedirectedByALinkInAFolderAnotherUserOwns) {
  // nobody's own folder (not writable by others) in the shared one, with a link inside.
  testing::ChildProcess planter([this](const testing::ChildChannel&) {
    if (!testing::BecomeUser()) return 10;
    const std::string mine = temp_ + "/mine";
    if (::mkdir(mine.c_str(), 0755) != 0) return 11;
    return ::symlink(OnDriveC("secret").c_str(), (mine + "/logs").c_str()) == 0 ? 0 : 12;
  });
  ASSERT_EQ(planter.Wait(), 0);
  EXPECT_EQ(CreatePrivateFileW(u"C:\\Windows\\Temp\\mine\\logs\\victim.trc"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ExpectVictimsUntouched();
}

TEST_F(FsLinkTest, CreateFileFollowsNoLinkOfAnotherUserInASharedFolder) {
  PlantAsNobody({
      {temp_ + "/logs", OnDriveC("secret")},
      {temp_ + "/app.ini", OnDriveC("secret/victim.ini")},
      {temp_ + "/new.ini", OnDriveC("secret/absent.ini")},
  });
  for (const char16_t* path : {u"C:\\Windows\\Temp\\logs\\victim.ini",
                               u"C:\\Windows\\Temp\\app.ini", u"C:\\Windows\\Temp\\new.ini"}) {
    SCOPED_TRACE(std::string(path, path + std::char_traits<char16_t>::length(path)));
    for (DWORD disposition : {CREATE_ALWAYS, OPEN_ALWAYS, OPEN_EXISTING, TRUNCATE_EXISTING}) {
      HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
      EXPECT_EQ(file, INVALID_HANDLE_VALUE);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    EXPECT_FALSE(SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY));
  }
  // The C run time's ways in go through the same call.
  std::FILE* stream = crt::_wfopen(u"C:\\Windows\\Temp\\logs\\victim.ini", u"w");
  EXPECT_EQ(stream, nullptr);
  if (stream != nullptr) std::fclose(stream);
  EXPECT_EQ(crt::_open("C:\\Windows\\Temp\\app.ini", crt::_O_WRONLY | crt::_O_TRUNC, 0), -1);
  // Nothing is made or moved through the link in the middle of a path.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Windows\\Temp\\logs\\sub", nullptr));
  EXPECT_FALSE(DeleteFileW(u"C:\\Windows\\Temp\\logs\\victim.ini"));
  EXPECT_FALSE(
      MoveFileExW(u"C:\\Windows\\Temp\\logs\\victim.ini", u"C:\\Windows\\Temp\\got.ini", 0));
  ExpectVictimsUntouched();
  EXPECT_NE(::access(OnDriveC("secret/absent.ini").c_str(), F_OK), 0);
  struct stat st;
  EXPECT_NE(::stat(OnDriveC("secret/victim.ini").c_str(), &st), -1);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // no attribute was set through the link

  // Such a link shows as a reparse point; deleting it removes the link itself.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\Temp\\app.ini"), FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_TRUE(DeleteFileW(u"C:\\Windows\\Temp\\app.ini")) << GetLastError();
  ExpectVictimsUntouched();
}

TEST_F(FsLinkTest, LinksOfTheCallerOrOfRootAreFollowedAndNobodyFollowsItsOwn) {
  // Root's own link in the shared folder is root's: followed.
  ASSERT_EQ(::symlink(OnDriveC("secret").c_str(), (temp_ + "/roots").c_str()), 0);
  MakeFile(u"C:\\Windows\\Temp\\roots\\through.txt", "through root's link");
  EXPECT_EQ(ReadLinux(OnDriveC("secret/through.txt")), "through root's link");
  // A link in a folder only root can change is followed whoever owns it.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\roots", nullptr));
  ASSERT_EQ(::symlink(OnDriveC("secret").c_str(), OnDriveC("roots/away").c_str()), 0);
  ASSERT_EQ(::lchown(OnDriveC("roots/away").c_str(), testing::kNobody, testing::kNobody), 0);
  EXPECT_EQ(ReadWhole(u"C:\\roots\\away\\through.txt"), "through root's link");

  // nobody follows its own link in the shared folder to its own file.
  testing::ChildProcess follower([this](const testing::ChildChannel&) {
    if (!testing::BecomeUser()) return 10;
    const std::string own = temp_ + "/own";
    if (::mkdir(own.c_str(), 0700) != 0) return 11;
    if (::symlink(own.c_str(), (temp_ + "/to-own").c_str()) != 0) return 12;
    HANDLE file = CreateFileW(u"C:\\Windows\\Temp\\to-own\\note.txt", GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 13;
    CloseHandle(file);
    return ::access((own + "/note.txt").c_str(), F_OK) == 0 ? 0 : 14;
  });
  EXPECT_EQ(follower.Wait(), 0);
}

}  // namespace
}  // namespace plat::fs_test
