// Links that another user plants: in a folder that others can write (or that another user owns),
// a link the caller does not own is never followed, wherever on the path it stands, for private
// files and CreateFileW alike. The links are planted by a real second user (nobody).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/crt.h"
#include "platform/machine.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fs_test_util.h"

namespace plat::fs_test {
namespace {

class FsLinkTest : public FsTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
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

// What links look like and what removing them removes, for the caller's own links (no second
// user needed): a link is a reparse point, a directory too when it leads to one, and removing it
// never reaches what it leads to.
TEST_F(FsLinkTest, AFindReportsLinksItDoesNotFollowAsGetFileAttributesExDoes) {
  // The links are younger than what they lead to, so that mixing up their times shows.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  PlantAsNobody({{temp_ + "/refused", OnDriveC("secret/victim.ini")},
                 {temp_ + "/dangling", OnDriveC("secret/absent")}});
  for (const char16_t* name : {u"refused", u"dangling"}) {
    const std::u16string path = std::u16string(u"C:\\Windows\\Temp\\") + name;
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClose(search));
    WIN32_FILE_ATTRIBUTE_DATA info;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info));
    EXPECT_EQ(found.dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(FileTimeToUInt64(found.ftCreationTime), FileTimeToUInt64(info.ftCreationTime));
    EXPECT_EQ(FileTimeToUInt64(found.ftLastWriteTime), FileTimeToUInt64(info.ftLastWriteTime));
    EXPECT_EQ(found.nFileSizeLow, info.nFileSizeLow);
  }
  ExpectVictimsUntouched();
}

// A file of nobody's, listed by root's names search in the shared folder, becomes nobody's link
// to root's file before root copies and deletes the entry: neither call goes where it leads.
TEST_F(FsLinkTest, CallsWithinOpenFoldersFollowNoLinkAnotherUserPutInAFilesPlace) {
  const std::string entry = temp_ + "/swapped.ini";
  const std::string victim = OnDriveC("secret/victim.ini");
  testing::ChildProcess swapper([&](const testing::ChildChannel& c) {
    if (!testing::BecomeUser()) return 10;
    const int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return 11;
    ::close(fd);
    c.Send('r');
    if (!c.Expect('g', 10000)) return 12;
    if (::unlink(entry.c_str()) != 0 || ::symlink(victim.c_str(), entry.c_str()) != 0) return 13;
    c.Send('d');
    return 0;
  });
  ASSERT_TRUE(swapper.channel().Expect('r'));
  crt::_wfinddata64_t data;
  std::intptr_t search = crt::_wfindfirstnames(u"C:\\Windows\\Temp\\swapped.*", &data);
  ASSERT_NE(search, -1);
  EXPECT_EQ(data.attrib & FILE_ATTRIBUTE_REPARSE_POINT, 0u);  // listed as a file
  swapper.channel().Send('g');
  ASSERT_TRUE(swapper.channel().Expect('d'));
  ASSERT_EQ(swapper.Wait(), 0);

  HANDLE folder = CreateFolderW(nullptr, u"C:\\out");
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CopyFoundFileW(search, folder, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFileAttributesW(u"C:\\out\\swapped.ini"), INVALID_FILE_ATTRIBUTES);
  CloseHandle(folder);
  // The link goes itself.
  EXPECT_TRUE(DeleteFoundFileW(search));
  struct stat st;
  EXPECT_NE(::lstat(entry.c_str(), &st), 0);
  crt::_findclose(search);
  ExpectVictimsUntouched();
}

class FsLinkKindsTest : public FsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\t", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\t\\dir", nullptr));
    MakeFile(u"C:\\t\\dir\\inner.txt", "inner");
    MakeFile(u"C:\\t\\file.txt", "file");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\t\\file.txt", FILE_ATTRIBUTE_READONLY));
    for (const auto& [link, target] : kLinks) {
      ASSERT_EQ(::symlink(target, OnDriveC(std::string("t/") + link).c_str()), 0) << link;
    }
  }

  static constexpr std::pair<const char*, const char*> kLinks[] = {
      {"to-file", "file.txt"}, {"to-dir", "dir"}, {"dangling", "absent"}, {"to-ancestor", ".."}};

  static bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
};

TEST_F(FsLinkKindsTest, LinksAreReparsePointsAndDirectoriesWhenTheyLeadToOne) {
  const struct {
    const char16_t* name;
    DWORD attributes;
  } expected[] = {
      {u"dangling", FILE_ATTRIBUTE_REPARSE_POINT},
      {u"dir", FILE_ATTRIBUTE_DIRECTORY},
      {u"file.txt", FILE_ATTRIBUTE_READONLY},
      {u"to-ancestor", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
      {u"to-dir", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
      {u"to-file", FILE_ATTRIBUTE_REPARSE_POINT},
  };
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(u"C:\\t\\*", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  std::vector<std::pair<std::u16string, DWORD>> found;
  do {
    found.emplace_back(data.cFileName, data.dwFileAttributes);
  } while (FindNextFileW(search, &data));
  EXPECT_TRUE(FindClose(search));
  ASSERT_EQ(found.size(), std::size(expected) + 2);  // with "." and ".."
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::u16string path = std::u16string(u"C:\\t\\") + expected[i].name;
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    EXPECT_EQ(found[i + 2].first, expected[i].name);
    EXPECT_EQ(found[i + 2].second, expected[i].attributes);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), expected[i].attributes);
    WIN32_FILE_ATTRIBUTE_DATA info;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info));
    EXPECT_EQ(info.dwFileAttributes, expected[i].attributes);
  }
}

TEST_F(FsLinkKindsTest, RemovingALinkRemovesTheLinkAndNothingItLeadsTo) {
  // DeleteFileW takes links to files and dangling links, not links to directories.
  EXPECT_FALSE(DeleteFileW(u"C:\\t\\to-dir"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\t\\to-file"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_TRUE(DeleteFileW(u"C:\\t\\to-file")) << GetLastError();  // its target is read-only
  EXPECT_TRUE(DeleteFileW(u"C:\\t\\dangling")) << GetLastError();
  // RemoveDirectoryW takes links to directories, full ones and the parent of the link itself.
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\t\\to-dir")) << GetLastError();
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\t\\to-ancestor")) << GetLastError();
  for (const auto& [link, target] : kLinks) {
    EXPECT_FALSE(Exists(OnDriveC(std::string("t/") + link))) << link;
  }
  EXPECT_EQ(ReadWhole(u"C:\\t\\file.txt"), "file");
  EXPECT_EQ(ReadWhole(u"C:\\t\\dir\\inner.txt"), "inner");
}

TEST_F(FsLinkKindsTest, MovingALinkOntoWhatItLeadsToNeverDestroysTheFile) {
  MakeFile(u"C:\\t\\plain.txt", "plain");
  ASSERT_EQ(::symlink("plain.txt", OnDriveC("t/to-plain").c_str()), 0);
  EXPECT_FALSE(MoveFileExW(u"C:\\t\\to-plain", u"C:\\t\\plain.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadWhole(u"C:\\t\\plain.txt"), "plain");
  // A link is moved itself, dangling too.
  EXPECT_TRUE(MoveFileExW(u"C:\\t\\dangling", u"C:\\t\\moved", 0)) << GetLastError();
  EXPECT_TRUE(Exists(OnDriveC("t/moved")));
  EXPECT_FALSE(Exists(OnDriveC("t/dangling")));
}

TEST_F(FsLinkKindsTest, ALinkToAnAncestorEndsAWalkThroughItWithAnError) {
  // A lister that walks into every directory meets the loop; the kernel's limit on links in one
  // lookup ends it.
  std::u16string path = u"C:\\t";
  int depth = 0;
  for (; depth < 100; ++depth) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((path + u"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) break;
    FindClose(search);
    path += u"\\to-ancestor\\t";
  }
  EXPECT_GT(depth, 1);
  EXPECT_LT(depth, 100);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FsLinkKindsTest, AMachineRootReachedThroughALinkChangesNoAnswer) {
  // Paths below a root whose own path holds a link (of root's, so followed) take the walk one
  // folder at a time; the answers must be those given below the folder itself.
  const auto observe = [] {
    std::ostringstream seen;
    for (const char16_t* path :
         {u"C:\\t\\file.txt", u"C:\\T\\FILE.TXT", u"C:\\t\\to-dir", u"C:\\t\\dangling",
          u"C:\\t\\to-dir\\inner.txt", u"C:\\t\\absent", u"C:\\t\\absent\\x"}) {
      DWORD attributes = GetFileAttributesW(path);
      seen << std::hex << attributes << "/"
           << (attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0) << " ";
    }
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(u"C:\\T\\*", &data);
    if (search == INVALID_HANDLE_VALUE) return seen.str() + "no search";
    do {
      seen << std::string(data.cFileName,
                          data.cFileName + std::char_traits<char16_t>::length(data.cFileName))
           << "=" << data.dwFileAttributes << "," << data.nFileSizeLow << " ";
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return seen.str();
  };
  const auto change = [this] {
    std::ostringstream done;
    MakeFile(u"C:\\t\\Made.txt", "made");
    done << CopyFileW(u"C:\\T\\MADE.TXT", u"C:\\t\\copy.txt", 1)
         << CopyFileW(u"C:\\t\\made.txt", u"C:\\t\\COPY.txt", 1) << GetLastError()
         << ReadWhole(u"C:\\t\\Copy.TXT") << DeleteFileW(u"C:\\t\\file.txt") << GetLastError()
         << CreateDirectoryW(u"C:\\t\\Sub", nullptr) << RemoveDirectoryW(u"C:\\T\\sub")
         << DeleteFileW(u"C:\\t\\COPY.TXT") << DeleteFileW(u"C:\\t\\made.TXT")
         << Exists(OnDriveC("t/Made.txt")) << Exists(OnDriveC("t/copy.txt"))
         << Exists(OnDriveC("t/Sub"));
    return done.str();
  };
  const std::string direct_seen = observe();
  const std::string direct_done = change();
  EXPECT_EQ(direct_done, "10" + std::to_string(ERROR_FILE_EXISTS) + "made0" +
                             std::to_string(ERROR_ACCESS_DENIED) + "1111000");

  const std::string via_folder = plat::testing::MakeTempDirectory("veldrane-via-");
  const std::string via = via_folder + "/root";
  ASSERT_EQ(::symlink(root_.path().c_str(), via.c_str()), 0);
  SetMachineRootOverride(via);
  const std::string via_seen = observe();
  const std::string via_done = change();
  SetMachineRootOverride(root_.path());
  plat::testing::RemoveTree(via_folder);
  EXPECT_EQ(via_seen, direct_seen);
  EXPECT_EQ(via_done, direct_done);
  EXPECT_TRUE(Exists(root_.path()));
}

}  // namespace
}  // namespace plat::fs_test
