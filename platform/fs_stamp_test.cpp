// File stamps: what a file is now, for callers that keep what they read from it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/fs.h"
#include "platform/testing/fs_test_util.h"

namespace plat {
namespace {

using fs_test::FsTest;

class FsStampTest : public FsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\stamps", nullptr));
    MakeFile(u"C:\\stamps\\file.txt", "content");
  }

  static FileStamp Stamp(const char* path) {
    FileStamp stamp;
    EXPECT_TRUE(GetFileStampA(path, &stamp)) << path << ": error " << GetLastError();
    return stamp;
  }
};

// stat(1) reads the same file: device, inode, size and both times to the nanosecond.
TEST_F(FsStampTest, TheStampIsTheFilesIdentitySizeAndTimes) {
  const FileStamp stamp = Stamp("C:\\stamps\\file.txt");
  const std::string command = "stat -c '%d %i %s %.9Y %.9Z' '" + OnDriveC("stamps/file.txt") + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  unsigned long long device = 0, inode = 0, size = 0, modified_s = 0, modified_ns = 0,
                     changed_s = 0, changed_ns = 0;
  const int fields = std::fscanf(pipe, "%llu %llu %llu %llu.%llu %llu.%llu", &device, &inode, &size,
                                 &modified_s, &modified_ns, &changed_s, &changed_ns);
  ::pclose(pipe);
  ASSERT_EQ(fields, 7);
  EXPECT_EQ(stamp.device, device);
  EXPECT_EQ(stamp.inode, inode);
  EXPECT_EQ(stamp.size, 7u);
  EXPECT_EQ(stamp.size, size);
  EXPECT_EQ(stamp.modified, static_cast<std::int64_t>(modified_s * 1000000000 + modified_ns));
  EXPECT_EQ(stamp.changed, static_cast<std::int64_t>(changed_s * 1000000000 + changed_ns));
}

// Every kind of change gives another stamp, even one that keeps the size and puts the last
// write time back.
TEST_F(FsStampTest, EveryChangeGivesAnotherStamp) {
  struct ChangeCaseT {
    const char* what;
    std::function<void()> change;
  };
  const auto put_back_time = [](const FILETIME& written) {
    HANDLE file = CreateFileW(u"C:\\stamps\\file.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
  };
  const auto written_time = [] {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(u"C:\\stamps\\file.txt", GetFileExInfoStandard, &data));
    return data.ftLastWriteTime;
  };
  const ChangeCaseT cases[] = {
      {"rewritten, same size, time put back",
       [&] {
         const FILETIME before = written_time();
         MakeFile(u"C:\\stamps\\file.txt", "CONTENT");
         put_back_time(before);
       }},
      {"replaced by another file of the same size and time",
       [&] {
         const FILETIME before = written_time();
         MakeFile(u"C:\\stamps\\other.txt", "changed");
         ASSERT_TRUE(MoveFileExW(u"C:\\stamps\\other.txt", u"C:\\stamps\\file.txt",
                                 MOVEFILE_REPLACE_EXISTING));
         put_back_time(before);
       }},
      {"made read-only",
       [] { ASSERT_TRUE(SetFileAttributesW(u"C:\\stamps\\file.txt", FILE_ATTRIBUTE_READONLY)); }},
      {"grown", [] { MakeFile(u"C:\\stamps\\file.txt", "content and more"); }},
  };
  for (const ChangeCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    SetFileAttributesW(u"C:\\stamps\\file.txt", FILE_ATTRIBUTE_NORMAL);
    const FileStamp before = Stamp("C:\\stamps\\file.txt");
    EXPECT_EQ(Stamp("C:\\stamps\\file.txt"), before);
    // The file system's clock is coarse: a change in the same tick as the one before may keep
    // the change time, which the stamp does not promise to tell apart.
    ::usleep(50000);
    c.change();
    EXPECT_NE(Stamp("C:\\stamps\\file.txt"), before);
  }
}

// Found as CreateFileA finds the file: another letter case, a relative path, forward slashes.
TEST_F(FsStampTest, TheFileIsFoundAsAnOpenFindsIt) {
  const FileStamp stamp = Stamp("C:\\stamps\\file.txt");
  EXPECT_EQ(Stamp("c:\\STAMPS\\File.TXT"), stamp);
  EXPECT_EQ(Stamp("C:/stamps//file.txt"), stamp);
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\stamps"));
  EXPECT_EQ(Stamp("file.txt"), stamp);
}

TEST_F(FsStampTest, WhatIsNoRegularFileHasNoStamp) {
  ASSERT_EQ(::symlink(OnDriveC("stamps/file.txt").c_str(), OnDriveC("stamps/link").c_str()), 0);
  struct CaseT {
    const char* path;
    DWORD error;
  } cases[] = {
      {"C:\\stamps\\missing.txt", ERROR_FILE_NOT_FOUND},
      {"C:\\missing\\file.txt", ERROR_PATH_NOT_FOUND},
      {"C:\\stamps", ERROR_FILE_NOT_FOUND},
      {"C:\\stamps\\link", ERROR_FILE_NOT_FOUND},
      {"", ERROR_PATH_NOT_FOUND},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.path);
    FileStamp stamp;
    SetLastError(0);
    EXPECT_FALSE(GetFileStampA(c.path, &stamp));
    EXPECT_EQ(GetLastError(), c.error);
  }
  FileStamp stamp;
  EXPECT_FALSE(GetFileStampA(nullptr, &stamp));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace plat
