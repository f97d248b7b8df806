// Change notifications on folder trees: what signals a handle, what does not, and what the handle
// is beneath (an inotify instance that a started program does not inherit).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/fs.h"
#include "platform/sync.h"
#include "platform/testing/fs_test_util.h"

namespace plat {
namespace {

using fs_test::FsTest;

// Every wait that expects a signal gives up after this long.
constexpr DWORD kSignalWaitMs = 5000;

constexpr DWORD kTreeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

class FsNotifyTest : public FsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\watch", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\watch\\a", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\watch\\a\\b", nullptr));
    MakeFile(u"C:\\watch\\a\\b\\file.txt", "content");
  }
  void TearDown() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(FindCloseChangeNotification(handle_));
    }
  }

  void Arm(const char16_t* path, bool subtree, DWORD filter) {
    handle_ = FindFirstChangeNotificationW(path, subtree, filter);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  }
  bool Signalled(DWORD wait_ms = 0) const {
    return WaitForSingleObject(handle_, wait_ms) == WAIT_OBJECT_0;
  }
  // Resets the handle until no change is left over from before (a change made of several
  // events signals it again after one reset).
  void ResetFully() {
    for (int round = 0; round < 10 && Signalled(); ++round) {
      ASSERT_TRUE(FindNextChangeNotification(handle_));
    }
    ASSERT_FALSE(Signalled());
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

struct ChangeCaseT {
  const char* what;
  std::function<void(FsNotifyTest*)> change;
};

void WriteAt(const char16_t* path, DWORD disposition, const std::string& content) {
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
  ASSERT_TRUE(CloseHandle(file));
}

// Each kind of change two folders down signals a handle on the top of the tree.
TEST_F(FsNotifyTest, AChangeTwoFoldersDownSignals) {
  const ChangeCaseT cases[] = {
      {"create", [](FsNotifyTest*) { WriteAt(u"C:\\watch\\a\\b\\new.txt", CREATE_NEW, "x"); }},
      {"modify in place",
       [](FsNotifyTest*) { WriteAt(u"C:\\watch\\a\\b\\file.txt", OPEN_EXISTING, "C"); }},
      {"rename",
       [](FsNotifyTest*) {
         ASSERT_TRUE(MoveFileExW(u"C:\\watch\\a\\b\\file.txt", u"C:\\watch\\a\\b\\moved.txt", 0));
       }},
      {"delete", [](FsNotifyTest*) { ASSERT_TRUE(DeleteFileW(u"C:\\watch\\a\\b\\file.txt")); }},
      {"replace",
       [](FsNotifyTest*) {
         WriteAt(u"C:\\watch\\other.txt", CREATE_NEW, "content");
         ASSERT_TRUE(MoveFileExW(u"C:\\watch\\other.txt", u"C:\\watch\\a\\b\\file.txt",
                                 MOVEFILE_REPLACE_EXISTING));
       }},
      {"write time set",
       [](FsNotifyTest*) {
         HANDLE file =
             CreateFileW(u"C:\\watch\\a\\b\\file.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         ASSERT_NE(file, INVALID_HANDLE_VALUE);
         const FILETIME time{0x12345678, 0x01D00000};
         EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
         CloseHandle(file);
       }},
      {"folder made",
       [](FsNotifyTest*) { ASSERT_TRUE(CreateDirectoryW(u"C:\\watch\\a\\b\\c", nullptr)); }},
  };
  for (const ChangeCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(OnDriveC("watch"));
    SetUp();
    if (HasFatalFailure()) return;
    Arm(u"C:\\watch", true, kTreeFilter);
    EXPECT_FALSE(Signalled());
    c.change(this);
    EXPECT_TRUE(Signalled(kSignalWaitMs));
    // It stays signalled until it is reset.
    EXPECT_TRUE(Signalled());
    ASSERT_TRUE(FindCloseChangeNotification(handle_));
    handle_ = INVALID_HANDLE_VALUE;
  }
}

// Reading, listing and changes elsewhere are no changes of the tree; nor, without the subtree,
// is a change two folders down.
TEST_F(FsNotifyTest, WhatChangesNothingInTheTreeDoesNotSignal) {
  Arm(u"C:\\watch", true, kTreeFilter);
  EXPECT_EQ(ReadWhole(u"C:\\watch\\a\\b\\file.txt"), "content");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(u"C:\\watch\\a\\b\\*", &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\elsewhere", nullptr));
  MakeFile(u"C:\\elsewhere\\file.txt", "x");
  MakeFile(u"C:\\watching.txt", "a name beside the folder, like it but not it");
  EXPECT_FALSE(Signalled());
  ASSERT_TRUE(FindCloseChangeNotification(handle_));

  Arm(u"C:\\watch", false, kTreeFilter);
  WriteAt(u"C:\\watch\\a\\b\\file.txt", OPEN_EXISTING, "C");
  EXPECT_FALSE(Signalled());
  MakeFile(u"C:\\watch\\top.txt", "x");
  EXPECT_TRUE(Signalled(kSignalWaitMs));
}

// A folder made after the handle was set up is watched as well, and one that comes with entries
// signals by itself: they may have been made before its watch.
TEST_F(FsNotifyTest, AFolderMadeLaterIsWatchedToo) {
  Arm(u"C:\\watch", true, kTreeFilter);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\watch\\a\\later", nullptr));
  ASSERT_TRUE(Signalled(kSignalWaitMs));
  ResetFully();
  ASSERT_TRUE(CreateDirectoryW(u"C:\\watch\\a\\later\\deeper", nullptr));
  ASSERT_TRUE(Signalled(kSignalWaitMs));
  ResetFully();
  MakeFile(u"C:\\watch\\a\\later\\deeper\\file.txt", "x");
  EXPECT_TRUE(Signalled(kSignalWaitMs));
  ResetFully();

  // A tree moved in from elsewhere, watched only for attribute changes: no name event counts,
  // but its entries came unseen.
  ASSERT_TRUE(FindCloseChangeNotification(handle_));
  Arm(u"C:\\watch", true, FILE_NOTIFY_CHANGE_ATTRIBUTES);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\outside", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\outside\\empty", nullptr));
  ASSERT_TRUE(MoveFileExW(u"C:\\outside\\empty", u"C:\\watch\\empty", 0));
  EXPECT_FALSE(Signalled());
  ASSERT_TRUE(CreateDirectoryW(u"C:\\outside\\full", nullptr));
  MakeFile(u"C:\\outside\\full\\file.txt", "x");
  ASSERT_TRUE(MoveFileExW(u"C:\\outside\\full", u"C:\\watch\\full", 0));
  EXPECT_TRUE(Signalled(kSignalWaitMs));
  ResetFully();
  EXPECT_TRUE(SetFileAttributesW(u"C:\\watch\\full\\file.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(Signalled(kSignalWaitMs));
}

// The folder itself, or a folder on the way to it, moved or removed: the path no longer leads to
// what is watched, which counts as a change; a reset does not clear it.
TEST_F(FsNotifyTest, TheFolderOrTheWayToItGoneSignals) {
  const ChangeCaseT cases[] = {
      {"folder moved",
       [](FsNotifyTest*) { ASSERT_TRUE(MoveFileExW(u"C:\\top\\watch", u"C:\\top\\moved", 0)); }},
      {"folder removed",
       [this](FsNotifyTest*) { std::filesystem::remove_all(OnDriveC("top/watch")); }},
      {"parent moved", [](FsNotifyTest*) { ASSERT_TRUE(MoveFileExW(u"C:\\top", u"C:\\old", 0)); }},
      {"a name that could lead elsewhere made beside it",
       [this](FsNotifyTest*) { std::filesystem::create_directory(OnDriveC("top/WATCH")); }},
  };
  for (const ChangeCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(OnDriveC("top"));
    std::filesystem::remove_all(OnDriveC("old"));
    std::filesystem::create_directories(OnDriveC("top/watch/a"));
    Arm(u"C:\\top\\watch", true, kTreeFilter);
    EXPECT_FALSE(Signalled());
    c.change(this);
    EXPECT_TRUE(Signalled(kSignalWaitMs));
    EXPECT_TRUE(FindNextChangeNotification(handle_));
    EXPECT_TRUE(Signalled());
    ASSERT_TRUE(FindCloseChangeNotification(handle_));
    handle_ = INVALID_HANDLE_VALUE;
  }
}

// More events than the kernel queues: the events lost might have been changes. The handle here
// watches attributes only, so the many new files do not signal it by themselves.
TEST_F(FsNotifyTest, LostEventsCountAsAChange) {
  long queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued <= 0 || queued > 200000) GTEST_SKIP() << "event queue limit " << queued;
  Arm(u"C:\\watch", true, FILE_NOTIFY_CHANGE_ATTRIBUTES);
  const std::string folder = OnDriveC("watch/a/b");
  const auto make = [&](long index) {
    const std::string path = folder + "/f" + std::to_string(index);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  };
  for (long i = 0; i < 20; ++i) make(i);
  ASSERT_FALSE(Signalled());
  for (long i = 20; i < queued + 100; ++i) {
    make(i);
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(Signalled(kSignalWaitMs));
  // Set up again whole by the reset, and quiet.
  ResetFully();
  EXPECT_TRUE(SetFileAttributesW(u"C:\\watch\\a\\b\\file.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(Signalled(kSignalWaitMs));
}

struct BadArgumentCaseT {
  const char16_t* path;
  DWORD filter;
  DWORD error;
};

TEST_F(FsNotifyTest, BadArgumentsAreRefused) {
  const BadArgumentCaseT cases[] = {
      {u"C:\\watch", 0, ERROR_INVALID_PARAMETER},
      {u"C:\\watch", 0x80, ERROR_INVALID_PARAMETER},
      {u"C:\\watch\\none", kTreeFilter, ERROR_FILE_NOT_FOUND},
      {u"C:\\none\\none", kTreeFilter, ERROR_PATH_NOT_FOUND},
      {u"C:\\watch\\a\\b\\file.txt", kTreeFilter, ERROR_DIRECTORY},
  };
  for (const BadArgumentCaseT& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindFirstChangeNotificationW(c.path, 1, c.filter), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(FindNextChangeNotification(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(FindCloseChangeNotification(INVALID_HANDLE_VALUE));
  // A file's handle is no notification.
  HANDLE file = CreateFileW(u"C:\\watch\\a\\b\\file.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FindNextChangeNotification(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(file));
}

// The instance beneath a handle is closed on exec, and goes with the handle.
TEST_F(FsNotifyTest, TheInstanceIsNotInheritedAndGoesWithTheHandle) {
  const auto instances = [](int* without_cloexec) {
    int count = 0;
    *without_cloexec = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (error || target != "anon_inode:inotify") continue;
      ++count;
      const int fd = std::stoi(entry.path().filename().string());
      if (!(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) ++*without_cloexec;
    }
    return count;
  };
  int without_cloexec = 0;
  const int before = instances(&without_cloexec);
  Arm(u"C:\\watch", true, kTreeFilter);
  EXPECT_EQ(instances(&without_cloexec), before + 1);
  EXPECT_EQ(without_cloexec, 0);
  ASSERT_TRUE(CloseHandle(handle_));
  handle_ = INVALID_HANDLE_VALUE;
  EXPECT_EQ(instances(&without_cloexec), before);
}

}  // namespace
}  // namespace plat
