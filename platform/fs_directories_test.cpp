#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_test_util.h"
#include "platform/testing/test_paths.h"

namespace plat {
namespace {

using fs_test::FsTest;
using plat::testing::Narrow;

class FsDirectoryTest : public FsTest {};

// Every name a search yields, in its order.
std::vector<std::string> FindAll(const std::u16string& pattern, DWORD* error) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return names;
  }
  do {
    names.push_back(Narrow(data.cFileName));
  } while (FindNextFileW(search, &data));
  *error = GetLastError();
  FindClose(search);
  return names;
}

TEST_F(FsDirectoryTest, CreatesAndRemovesDirectoriesWithWindowsErrors) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\WORK", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\missing\\child", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  MakeFile(u"C:\\work\\file.txt", "x");
  EXPECT_FALSE(CreateDirectoryW(u"C:\\work\\file.txt", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  EXPECT_FALSE(RemoveDirectoryW(u"C:\\work"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\work\\file.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\work\\gone"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  EXPECT_FALSE(DeleteFileW(u"C:\\work"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"C:\\work\\nothing.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(u"C:\\nowhere\\nothing.txt"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(DeleteFileW(u"c:\\WORK\\FILE.TXT"));
  ASSERT_TRUE(RemoveDirectoryW(u"C:\\work"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\work"), INVALID_FILE_ATTRIBUTES);

  // An open folder without delete sharing stays.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\held", nullptr));
  HANDLE held = CreateFileW(u"C:\\held", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\held"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\held"));
}

TEST_F(FsDirectoryTest, ANewDirectoryTakesItsTemplatesAttributes) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\model", nullptr));
  ASSERT_TRUE(SetFileAttributesW(u"C:\\model", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(CreateDirectoryExW(u"C:\\model", u"C:\\copy", nullptr));
  EXPECT_EQ(GetFileAttributesW(u"C:\\copy"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(CreateDirectoryExW(u"C:\\model", u"C:\\copy", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryExW(u"C:\\no-model", u"C:\\other", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FsDirectoryTest, MovesFilesWithTheFlagsWindowsKnows) {
  MakeFile(u"C:\\a.txt", "A");
  MakeFile(u"C:\\b.txt", "B");
  EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\B.TXT", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadWhole(u"C:\\b.txt"), "A");
  EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), INVALID_FILE_ATTRIBUTES);
  std::string b_path = OnDriveC("b.txt");
  struct stat st;
  EXPECT_EQ(::stat(b_path.c_str(), &st), 0);  // replaced under its existing name

  // Another spelling of the same name changes its case.
  ASSERT_TRUE(MoveFileExW(u"C:\\b.txt", u"C:\\Bee.TXT", 0));
  ASSERT_TRUE(MoveFileExW(u"C:\\bee.txt", u"C:\\BEE.txt", 0));
  EXPECT_EQ(::stat(OnDriveC("BEE.txt").c_str(), &st), 0);
  EXPECT_NE(::stat(OnDriveC("Bee.TXT").c_str(), &st), 0);

  MakeFile(u"C:\\c.txt", "C");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
  EXPECT_FALSE(MoveFileExW(u"C:\\c.txt", u"C:\\dir", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(MoveFileExW(u"C:\\gone.txt", u"C:\\x.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFileExW(u"C:\\c.txt", u"C:\\nowhere\\x.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(MoveFileExW(u"C:\\c.txt", nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A move at restart is only scheduled (see fs_reboot_test.cpp), and never crosses volumes.
  EXPECT_TRUE(MoveFileExW(u"C:\\c.txt", u"C:\\d.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_FALSE(
      MoveFileExW(u"C:\\c.txt", u"C:\\d.txt", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ReadWhole(u"C:\\c.txt"), "C");
  EXPECT_EQ(GetFileAttributesW(u"C:\\d.txt"), INVALID_FILE_ATTRIBUTES);

  // Folders move with their contents.
  MakeFile(u"C:\\dir\\inner.txt", "I");
  ASSERT_TRUE(MoveFileW(u"C:\\dir", u"C:\\Program Files\\dir2"));
  EXPECT_EQ(ReadWhole(u"C:\\Program Files\\dir2\\inner.txt"), "I");
}

TEST_F(FsDirectoryTest, MovesToAnotherVolumeOnlyWhenCopyingIsAllowed) {
  struct stat tmp_st, shm_st;
  if (::stat("/dev/shm", &shm_st) != 0 || ::stat(root_.path().c_str(), &tmp_st) != 0 ||
      shm_st.st_dev == tmp_st.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable volume at /dev/shm";
  }
  std::string other = "/dev/shm/veldrane-fs-test-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  root_.WriteMachineConf("drive_d = " + other + "\n");
  MakeFile(u"C:\\move.txt", "payload");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\move.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(MoveFileExW(u"C:\\move.txt", u"D:\\move.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  ASSERT_TRUE(MoveFileExW(u"C:\\move.txt", u"D:\\move.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(ReadWhole(u"D:\\move.txt"), "payload");
  EXPECT_EQ(GetFileAttributesW(u"D:\\move.txt"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(u"C:\\move.txt"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\folder", nullptr));
  EXPECT_FALSE(MoveFileExW(u"C:\\folder", u"D:\\folder", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  plat::testing::RemoveTree(other);
}

// Progress routine that records its calls and answers from a script.
struct ProgressLog {
  std::vector<DWORD> reasons;
  std::vector<std::int64_t> transferred;
  std::int64_t total = -1;
  DWORD answer_after_first_chunk = PROGRESS_CONTINUE;
};

DWORD CALLBACK_Log(std::int64_t total, std::int64_t transferred, std::int64_t, std::int64_t,
                   DWORD stream, DWORD reason, HANDLE source, HANDLE target, void* data) {
  auto* log = static_cast<ProgressLog*>(data);
  log->reasons.push_back(reason);
  log->transferred.push_back(transferred);
  log->total = total;
  std::int64_t size = -1;
  if (stream != 1 || !GetFileSizeEx(source, &size) || size != total) return PROGRESS_CANCEL;
  if (!GetFileSizeEx(target, &size)) return PROGRESS_CANCEL;
  return reason == CALLBACK_CHUNK_FINISHED ? log->answer_after_first_chunk : PROGRESS_CONTINUE;
}

TEST_F(FsDirectoryTest, CopiesFilesWithProgressAndCancellation) {
  std::string big(200 * 1024, 'z');
  MakeFile(u"C:\\big.bin", big);
  ProgressLog log;
  ASSERT_TRUE(CopyFileExW(u"C:\\big.bin", u"C:\\big2.bin", CALLBACK_Log, &log, nullptr,
                          COPY_FILE_RESTARTABLE));
  EXPECT_EQ(ReadWhole(u"C:\\big2.bin"), big);
  ASSERT_GE(log.reasons.size(), 2u);
  EXPECT_EQ(log.reasons.front(), CALLBACK_STREAM_SWITCH);
  EXPECT_EQ(log.reasons.back(), CALLBACK_CHUNK_FINISHED);
  EXPECT_EQ(log.transferred.back(), static_cast<std::int64_t>(big.size()));
  EXPECT_TRUE(std::is_sorted(log.transferred.begin(), log.transferred.end()));
  EXPECT_EQ(log.total, static_cast<std::int64_t>(big.size()));

  for (DWORD answer : {PROGRESS_CANCEL, PROGRESS_STOP}) {
    ProgressLog stop;
    stop.answer_after_first_chunk = answer;
    EXPECT_FALSE(CopyFileExW(u"C:\\big.bin", u"C:\\big3.bin", CALLBACK_Log, &stop, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(GetFileAttributesW(u"C:\\big3.bin"), INVALID_FILE_ATTRIBUTES);  // removed
  }
  ProgressLog quiet;
  quiet.answer_after_first_chunk = PROGRESS_QUIET;
  ASSERT_TRUE(CopyFileExW(u"C:\\big.bin", u"C:\\big4.bin", CALLBACK_Log, &quiet, nullptr, 0));
  EXPECT_EQ(quiet.reasons.size(), 2u);  // the switch and one chunk, then silence
  BOOL cancel = 1;
  EXPECT_FALSE(CopyFileExW(u"C:\\big.bin", u"C:\\big5.bin", nullptr, nullptr, &cancel, 0));
  EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);

  // An empty file, an existing target, a folder source and a missing source.
  MakeFile(u"C:\\empty.txt", "");
  ProgressLog empty;
  ASSERT_TRUE(CopyFileExW(u"C:\\empty.txt", u"C:\\empty2.txt", CALLBACK_Log, &empty, nullptr, 0));
  EXPECT_EQ(ReadWhole(u"C:\\empty2.txt"), "");
  EXPECT_EQ(empty.reasons.size(), 2u);
  EXPECT_FALSE(CopyFileW(u"C:\\big.bin", u"C:\\big2.bin", 1));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_FALSE(CopyFileExW(u"C:\\big.bin", u"C:\\big2.bin", nullptr, nullptr, nullptr,
                           COPY_FILE_FAIL_IF_EXISTS));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_FALSE(CopyFileW(u"C:\\Windows", u"C:\\win.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CopyFileW(u"C:\\none.bin", u"C:\\x.bin", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A file copied onto itself is refused, not truncated.
  EXPECT_FALSE(CopyFileW(u"C:\\big.bin", u"C:\\BIG.bin", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadWhole(u"C:\\big.bin").size(), big.size());

  // The copy keeps the last write time.
  WIN32_FILE_ATTRIBUTE_DATA source, copy;
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\big.bin", GetFileExInfoStandard, &source));
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\big2.bin", GetFileExInfoStandard, &copy));
  EXPECT_EQ(FileTimeToUInt64(source.ftLastWriteTime), FileTimeToUInt64(copy.ftLastWriteTime));
}

TEST_F(FsDirectoryTest, FindsNamesWithWildcardsWithoutRegardToCase) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\list", nullptr));
  for (const char16_t* name : {u"C:\\list\\a.txt", u"C:\\list\\B.TXT", u"C:\\list\\c.log",
                               u"C:\\list\\noext", u"C:\\list\\ab"}) {
    MakeFile(name, "x");
  }
  ASSERT_TRUE(CreateDirectoryW(u"C:\\list\\sub", nullptr));
  using Names = std::vector<std::string>;
  struct Case {
    std::u16string pattern;
    Names names;
    DWORD error;  // after the last name, or of the first call
  } cases[] = {
      {u"C:\\list\\*",
       {".", "..", "a.txt", "ab", "B.TXT", "c.log", "noext", "sub"},
       ERROR_NO_MORE_FILES},
      {u"C:\\list\\*.*",
       {".", "..", "a.txt", "ab", "B.TXT", "c.log", "noext", "sub"},
       ERROR_NO_MORE_FILES},
      {u"C:\\list\\*.TxT", {"a.txt", "B.TXT"}, ERROR_NO_MORE_FILES},
      {u"C:\\list\\?.txt", {"a.txt", "B.TXT"}, ERROR_NO_MORE_FILES},
      {u"C:\\LIST\\A*", {"a.txt", "ab"}, ERROR_NO_MORE_FILES},
      {u"C:\\list\\*b*", {"ab", "B.TXT", "sub"}, ERROR_NO_MORE_FILES},
      {u"C:\\list\\n*.", {"noext"}, ERROR_NO_MORE_FILES},
      {u"C:\\list\\C.LOG", {"c.log"}, ERROR_NO_MORE_FILES},  // no wildcard: one name
      {u"C:\\list\\zz*", {}, ERROR_FILE_NOT_FOUND},
      {u"C:\\missing\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"C:\\list\\", {}, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& test : cases) {
    DWORD error = 0;
    EXPECT_EQ(FindAll(test.pattern, &error), test.names) << Narrow(test.pattern);
    EXPECT_EQ(error, test.error) << Narrow(test.pattern);
  }

  // A drive root has no "." and "..".
  DWORD error = 0;
  Names root = FindAll(u"C:\\*", &error);
  EXPECT_EQ(std::count(root.begin(), root.end(), "."), 0);
  EXPECT_EQ(std::count(root.begin(), root.end(), "Windows"), 1);

  // The entry carries the attributes and size.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\list\\a.txt", FILE_ATTRIBUTE_HIDDEN));
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(u"C:\\list\\a.txt", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(data.nFileSizeLow, 1u);
  EXPECT_EQ(data.cAlternateFileName[0], 0);
  EXPECT_FALSE(CloseHandle(search));  // searches end with FindClose only
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(FindClose(search));
  EXPECT_FALSE(FindClose(search));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE file = CreateFileW(u"C:\\list\\ab", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(FindClose(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindNextFileW(file, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(file);
}

}  // namespace
}  // namespace plat
