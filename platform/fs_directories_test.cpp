/*
 * Tests the layer's Win32 folder calls on the FsTest drive: making and removing folders, moving
 * and copying files with their flags and progress routines, wildcard searches, and the calls that
 * act on an entry found by a search (DeleteFoundFileW, CopyFoundFileW, CreateFolderW,
 * CreateFoundFolderW). Most checks compare the BOOL answer and GetLastError with what Windows
 * gives. The found-entry tests run each case twice through ExpectTheOutcomeByPath: once through
 * the search handle and once as the path call. Both runs must leave the same answer, error and
 * Describe listing, so the handle-based calls are held to the path-based ones.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/testing/fs_test_util.h"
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
  // The error is read before FindClose, so it is the one that ended the loop.
  FindClose(search);
  return names;
}

TEST_F(FsDirectoryTest, CreatesAndRemovesDirectoriesWithWindowsErrors) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
  // Names match without regard to case, so "WORK" meets the "work" just made.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\WORK", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\missing\\child", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  MakeFile(u"C:\\work\\file.txt", "x");
  // A file of that name also counts as existing.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\work\\file.txt", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  // The removal errors Windows gives: a non-empty folder, a file given as a folder
  // (ERROR_DIRECTORY), a missing name, and the drive root, which is refused as access denied.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\work"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\work\\file.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\work\\gone"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // DeleteFileW on a folder is access denied. A missing file gives FILE_NOT_FOUND in an existing
  // folder and PATH_NOT_FOUND in a missing one.
  EXPECT_FALSE(DeleteFileW(u"C:\\work"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"C:\\work\\nothing.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(u"C:\\nowhere\\nothing.txt"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A lower-case drive and upper-case names still reach the file.
  ASSERT_TRUE(DeleteFileW(u"c:\\WORK\\FILE.TXT"));
  ASSERT_TRUE(RemoveDirectoryW(u"C:\\work"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\work"), INVALID_FILE_ATTRIBUTES);

  // An open folder without delete sharing stays.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\held", nullptr));
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder. The handle shares only reading, so
  // removal meets a sharing violation until it is closed.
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
  // CreateDirectoryExW copies the template's attributes: the hidden bit set on the model appears
  // beside DIRECTORY on the copy.
  EXPECT_EQ(GetFileAttributesW(u"C:\\copy"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(CreateDirectoryExW(u"C:\\model", u"C:\\copy", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // A missing template gives FILE_NOT_FOUND, not PATH_NOT_FOUND.
  EXPECT_FALSE(CreateDirectoryExW(u"C:\\no-model", u"C:\\other", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FsDirectoryTest, MovesFilesWithTheFlagsWindowsKnows) {
  MakeFile(u"C:\\a.txt", "A");
  MakeFile(u"C:\\b.txt", "B");
  // Without MOVEFILE_REPLACE_EXISTING, an existing target refuses the move.
  EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // "B.TXT" matches b.txt, and with the replace flag a.txt's content takes its place.
  ASSERT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\B.TXT", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadWhole(u"C:\\b.txt"), "A");
  EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), INVALID_FILE_ATTRIBUTES);
  std::string b_path = OnDriveC("b.txt");
  struct stat st;
  // stat on the host path shows that the file on disk is still spelled "b.txt". The replaced name
  // keeps its old spelling, not the one given to the move.
  EXPECT_EQ(::stat(b_path.c_str(), &st), 0);  // replaced under its existing name

  // Another spelling of the same name changes its case.
  ASSERT_TRUE(MoveFileExW(u"C:\\b.txt", u"C:\\Bee.TXT", 0));
  // "bee.txt" finds Bee.TXT and respells it BEE.txt; the host then sees only the new spelling.
  ASSERT_TRUE(MoveFileExW(u"C:\\bee.txt", u"C:\\BEE.txt", 0));
  EXPECT_EQ(::stat(OnDriveC("BEE.txt").c_str(), &st), 0);
  EXPECT_NE(::stat(OnDriveC("Bee.TXT").c_str(), &st), 0);

  MakeFile(u"C:\\c.txt", "C");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
  // Even with the replace flag, a file cannot replace a folder; this is access denied.
  EXPECT_FALSE(MoveFileExW(u"C:\\c.txt", u"C:\\dir", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(MoveFileExW(u"C:\\gone.txt", u"C:\\x.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFileExW(u"C:\\c.txt", u"C:\\nowhere\\x.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A null target is ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(MoveFileExW(u"C:\\c.txt", nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A move at restart is only scheduled (see fs_reboot_test.cpp), and never crosses volumes.
  EXPECT_TRUE(MoveFileExW(u"C:\\c.txt", u"C:\\d.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_FALSE(
      MoveFileExW(u"C:\\c.txt", u"C:\\d.txt", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // After the scheduled move, c.txt is still in place and d.txt is absent, so nothing moved now.
  EXPECT_EQ(ReadWhole(u"C:\\c.txt"), "C");
  EXPECT_EQ(GetFileAttributesW(u"C:\\d.txt"), INVALID_FILE_ATTRIBUTES);

  // Folders move with their contents.
  MakeFile(u"C:\\dir\\inner.txt", "I");
  // A folder moves into another folder, under a name with a space, together with its contents.
  ASSERT_TRUE(MoveFileW(u"C:\\dir", u"C:\\Program Files\\dir2"));
  EXPECT_EQ(ReadWhole(u"C:\\Program Files\\dir2\\inner.txt"), "I");
}

TEST_F(FsDirectoryTest, MovesToAnotherVolumeOnlyWhenCopyingIsAllowed) {
  struct stat tmp_st, shm_st;
  // The test skips unless /dev/shm exists, is writable and is on a different device from the test
  // root; it needs a second volume.
  if (::stat("/dev/shm", &shm_st) != 0 || ::stat(root_.path().c_str(), &tmp_st) != 0 ||
      shm_st.st_dev == tmp_st.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable volume at /dev/shm";
  }
  // The process id keeps the folder name apart from other test processes.
  std::string other = "/dev/shm/veldrane-fs-test-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  // The drive_d line puts D: on the other device, so a move from C: to D: crosses volumes.
  root_.WriteMachineConf("drive_d = " + other + "\n");
  MakeFile(u"C:\\move.txt", "payload");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\move.txt", FILE_ATTRIBUTE_HIDDEN));
  // A plain move across volumes is refused. With MOVEFILE_COPY_ALLOWED the file is copied with its
  // hidden attribute, and the source is removed.
  EXPECT_FALSE(MoveFileExW(u"C:\\move.txt", u"D:\\move.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  ASSERT_TRUE(MoveFileExW(u"C:\\move.txt", u"D:\\move.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(ReadWhole(u"D:\\move.txt"), "payload");
  EXPECT_EQ(GetFileAttributesW(u"D:\\move.txt"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(u"C:\\move.txt"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\folder", nullptr));
  // A folder does not cross volumes even when copying is allowed.
  EXPECT_FALSE(MoveFileExW(u"C:\\folder", u"D:\\folder", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  plat::testing::RemoveTree(other);
}

// Progress routine that records its calls and answers from a script.
struct ProgressLog {
  // reasons and transferred hold one entry per call, in call order; total holds the last total
  // reported.
  std::vector<DWORD> reasons;
  std::vector<std::int64_t> transferred;
  std::int64_t total = -1;
  // Returned on each CALLBACK_CHUNK_FINISHED; other calls answer PROGRESS_CONTINUE unless a check
  // fails.
  DWORD answer_after_first_chunk = PROGRESS_CONTINUE;
};

// Records the call, then cancels when the stream number is not 1, when the source's size differs
// from total, or when the target's size cannot be read. Handles that do not belong to the copy
// therefore abort it, and the test's expectations fail.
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
  // 200 KiB, so the copy reports progress as it goes and the transferred counts can be checked to
  // rise to the full size.
  std::string big(200 * 1024, 'z');
  MakeFile(u"C:\\big.bin", big);
  ProgressLog log;
  ASSERT_TRUE(CopyFileExW(u"C:\\big.bin", u"C:\\big2.bin", CALLBACK_Log, &log, nullptr,
                          COPY_FILE_RESTARTABLE));
  EXPECT_EQ(ReadWhole(u"C:\\big2.bin"), big);
  ASSERT_GE(log.reasons.size(), 2u);
  // Each copy starts with a stream switch and ends with a finished chunk. Transferred never falls,
  // and the last count is the whole size.
  EXPECT_EQ(log.reasons.front(), CALLBACK_STREAM_SWITCH);
  EXPECT_EQ(log.reasons.back(), CALLBACK_CHUNK_FINISHED);
  EXPECT_EQ(log.transferred.back(), static_cast<std::int64_t>(big.size()));
  EXPECT_TRUE(std::is_sorted(log.transferred.begin(), log.transferred.end()));
  EXPECT_EQ(log.total, static_cast<std::int64_t>(big.size()));

  // CANCEL and STOP, both answered after the first chunk, fail the copy with ERROR_REQUEST_ABORTED
  // and remove the partial target.
  for (DWORD answer : {PROGRESS_CANCEL, PROGRESS_STOP}) {
    ProgressLog stop;
    stop.answer_after_first_chunk = answer;
    EXPECT_FALSE(CopyFileExW(u"C:\\big.bin", u"C:\\big3.bin", CALLBACK_Log, &stop, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(GetFileAttributesW(u"C:\\big3.bin"), INVALID_FILE_ATTRIBUTES);  // removed
  }
  ProgressLog quiet;
  quiet.answer_after_first_chunk = PROGRESS_QUIET;
  // PROGRESS_QUIET stops the calls but lets the copy finish.
  ASSERT_TRUE(CopyFileExW(u"C:\\big.bin", u"C:\\big4.bin", CALLBACK_Log, &quiet, nullptr, 0));
  EXPECT_EQ(quiet.reasons.size(), 2u);  // the switch and one chunk, then silence
  // The cancel flag is already set, so the copy aborts without a progress routine.
  BOOL cancel = 1;
  EXPECT_FALSE(CopyFileExW(u"C:\\big.bin", u"C:\\big5.bin", nullptr, nullptr, &cancel, 0));
  EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);

  // An empty file, an existing target, a folder source and a missing source.
  MakeFile(u"C:\\empty.txt", "");
  ProgressLog empty;
  ASSERT_TRUE(CopyFileExW(u"C:\\empty.txt", u"C:\\empty2.txt", CALLBACK_Log, &empty, nullptr, 0));
  EXPECT_EQ(ReadWhole(u"C:\\empty2.txt"), "");
  // Even an empty file gets two calls: the switch and one chunk.
  EXPECT_EQ(empty.reasons.size(), 2u);
  // CopyFileW's third argument, fail if exists, acts as COPY_FILE_FAIL_IF_EXISTS does; both give
  // ERROR_FILE_EXISTS.
  EXPECT_FALSE(CopyFileW(u"C:\\big.bin", u"C:\\big2.bin", 1));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_FALSE(CopyFileExW(u"C:\\big.bin", u"C:\\big2.bin", nullptr, nullptr, nullptr,
                           COPY_FILE_FAIL_IF_EXISTS));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // Copying the folder C:\Windows as a file is access denied.
  EXPECT_FALSE(CopyFileW(u"C:\\Windows", u"C:\\win.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CopyFileW(u"C:\\none.bin", u"C:\\x.bin", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A file copied onto itself is refused, not truncated.
  EXPECT_FALSE(CopyFileW(u"C:\\big.bin", u"C:\\BIG.bin", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The size is unchanged, so the refused copy did not truncate the source.
  EXPECT_EQ(ReadWhole(u"C:\\big.bin").size(), big.size());

  // The copy keeps the last write time.
  WIN32_FILE_ATTRIBUTE_DATA source, copy;
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\big.bin", GetFileExInfoStandard, &source));
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\big2.bin", GetFileExInfoStandard, &copy));
  EXPECT_EQ(FileTimeToUInt64(source.ftLastWriteTime), FileTimeToUInt64(copy.ftLastWriteTime));
}

// A move that replaces by rename leaves the replaced file to the handles open on it, whatever
// sharing they deny; every other refusal stays, and so does the plain move's sharing check.
TEST_F(FsDirectoryTest, AMoveThatReplacesByRenameLeavesTheReplacedFileToItsReaders) {
  constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_REPLACE_BY_RENAME;
  MakeFile(u"C:\\new.txt", "new");
  MakeFile(u"C:\\target.txt", "old");
  HANDLE held = CreateFileW(u"C:\\target.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Without the flag the reader keeps the file in place.
  EXPECT_FALSE(MoveFileExW(u"C:\\new.txt", u"C:\\target.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadWhole(u"C:\\new.txt"), "new");

  // With REPLACE_BY_RENAME the move succeeds while the handle is open; the handle still reads
  // "old", and the name now gives "new".
  ASSERT_TRUE(MoveFileExW(u"C:\\new.txt", u"C:\\target.txt", kReplace)) << GetLastError();
  char bytes[8];
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(held, bytes, sizeof bytes, &read, nullptr));
  EXPECT_EQ(std::string(bytes, read), "old");
  CloseHandle(held);
  EXPECT_EQ(ReadWhole(u"C:\\target.txt"), "new");
  EXPECT_EQ(GetFileAttributesW(u"C:\\new.txt"), INVALID_FILE_ATTRIBUTES);

  // The source's own sharing still counts.
  MakeFile(u"C:\\source.txt", "source");
  HANDLE source = CreateFileW(u"C:\\source.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(source, INVALID_HANDLE_VALUE);
  // A handle on the source that denies deletion still blocks the move.
  EXPECT_FALSE(MoveFileExW(u"C:\\source.txt", u"C:\\target.txt", kReplace));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(source);
  // A read-only target, a folder, and a taken name without MOVEFILE_REPLACE_EXISTING still refuse.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\target.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(MoveFileExW(u"C:\\source.txt", u"C:\\target.txt", kReplace));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
  EXPECT_FALSE(MoveFileExW(u"C:\\source.txt", u"C:\\dir", kReplace));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // REPLACE_BY_RENAME alone does not permit replacing; without REPLACE_EXISTING the taken name
  // gives ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(MoveFileExW(u"C:\\source.txt", u"C:\\target.txt", MOVEFILE_REPLACE_BY_RENAME));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // After all the refusals, target and source keep their contents.
  EXPECT_EQ(ReadWhole(u"C:\\target.txt"), "new");
  EXPECT_EQ(ReadWhole(u"C:\\source.txt"), "source");
}

TEST_F(FsDirectoryTest, ACopyThatReplacesByRenameKeepsWhatAnInPlaceCopyKeeps) {
  constexpr DWORD kReplace = COPY_FILE_REPLACE_BY_RENAME;
  ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
  MakeFile(u"C:\\source.txt", "new");
  MakeFile(u"C:\\work\\target.txt", "old");
  const std::string target_path = OnDriveC("work/target.txt");
  // Mode 0640 is set on the host so that the replacement can be checked to carry it over.
  ASSERT_EQ(::chmod(target_path.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(target_path.c_str(), &before), 0);
  DWORD error = 0;
  // The listing from before the copy shows later that no other name is left beside the target.
  const std::vector<std::string> names_before = FindAll(u"C:\\work\\*", &error);

  // A handle on the old file that denies everything keeps reading it.
  HANDLE held =
      CreateFileW(u"C:\\work\\target.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // "TARGET.txt" matches target.txt; the held handle shares nothing, yet the copy succeeds.
  ASSERT_TRUE(
      CopyFileExW(u"C:\\source.txt", u"C:\\work\\TARGET.txt", nullptr, nullptr, nullptr, kReplace))
      << GetLastError();
  char bytes[8];
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(held, bytes, sizeof bytes, &read, nullptr));
  EXPECT_EQ(std::string(bytes, read), "old");
  CloseHandle(held);
  EXPECT_EQ(ReadWhole(u"C:\\work\\target.txt"), "new");
  // The name keeps its spelling, the file its owner and mode; nothing is left beside it.
  EXPECT_EQ(FindAll(u"C:\\work\\*", &error), names_before);
  struct stat after {};
  ASSERT_EQ(::stat(target_path.c_str(), &after), 0);
  // A new inode shows that the file was replaced, not rewritten in place; even so, the mode bits
  // and owner carry over.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);

  // The source's attributes and last write time go with the copy, read-only included.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\source.txt", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(
      CopyFileExW(u"C:\\source.txt", u"C:\\work\\target.txt", nullptr, nullptr, nullptr, kReplace));
  // The read-only attribute comes across from the source.
  EXPECT_EQ(GetFileAttributesW(u"C:\\work\\target.txt"), DWORD{FILE_ATTRIBUTE_READONLY});
  WIN32_FILE_ATTRIBUTE_DATA source, copy;
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\source.txt", GetFileExInfoStandard, &source));
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\work\\target.txt", GetFileExInfoStandard, &copy));
  EXPECT_EQ(FileTimeToUInt64(source.ftLastWriteTime), FileTimeToUInt64(copy.ftLastWriteTime));

  // Refused as an in-place copy refuses, each leaving the target as it was.
  const struct {
    const char* what;
    const char16_t* from;
    const char16_t* to;
    DWORD flags;
    DWORD error;
  } refused[] = {
      {"read-only target", u"C:\\work\\other.txt", u"C:\\work\\target.txt", kReplace,
       ERROR_ACCESS_DENIED},
      {"itself", u"C:\\work\\target.txt", u"C:\\WORK\\target.txt", kReplace,
       ERROR_SHARING_VIOLATION},
      {"existing target", u"C:\\work\\other.txt", u"C:\\work\\target.txt",
       kReplace | COPY_FILE_FAIL_IF_EXISTS, ERROR_FILE_EXISTS},
      {"missing source", u"C:\\none.txt", u"C:\\work\\target.txt", kReplace, ERROR_FILE_NOT_FOUND},
  };
  // other.txt is made before the names are taken, so each refused case is compared with the same
  // listing.
  MakeFile(u"C:\\work\\other.txt", "other");
  const std::vector<std::string> names = FindAll(u"C:\\work\\*", &error);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(CopyFileExW(c.from, c.to, nullptr, nullptr, nullptr, c.flags));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(ReadWhole(u"C:\\work\\target.txt"), "new");
    EXPECT_EQ(FindAll(u"C:\\work\\*", &error), names);
  }
  // A cancelled copy removes its new file.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\target.txt", FILE_ATTRIBUTE_NORMAL));
  BOOL cancel = 1;
  EXPECT_FALSE(CopyFileExW(u"C:\\work\\other.txt", u"C:\\work\\target.txt", nullptr, nullptr,
                           &cancel, kReplace));
  EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
  // The old content and the same listing show that the cancelled copy removed its new file and
  // kept the target.
  EXPECT_EQ(ReadWhole(u"C:\\work\\target.txt"), "new");
  EXPECT_EQ(FindAll(u"C:\\work\\*", &error), names);
}

TEST_F(FsDirectoryTest, FindsNamesWithWildcardsWithoutRegardToCase) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\list", nullptr));
  // The expected lists below run in alphabetical order without regard to case ("ab" before
  // "B.TXT"). "*.*" also matches names without a dot, and "n*." matches only names with no
  // extension.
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
  // Only the drive root lacks "." and ".."; "Windows" appears once there.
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
  // No short name is given: cAlternateFileName is empty.
  EXPECT_EQ(data.cAlternateFileName[0], 0);
  EXPECT_FALSE(CloseHandle(search));  // searches end with FindClose only
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // FindClose succeeds once; after that the handle is no longer valid.
  EXPECT_TRUE(FindClose(search));
  EXPECT_FALSE(FindClose(search));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A file handle is no search handle, so FindClose and FindNextFileW refuse it.
  HANDLE file = CreateFileW(u"C:\\list\\ab", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(FindClose(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindNextFileW(file, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(file);
}

// ---- Calls within open folders -------------------------------------------------------------

// A names search of the folder, moved on to the entry of that name; -1 when there is none.
std::intptr_t SearchAt(const std::u16string& folder, const std::u16string& name) {
  crt::_wfinddata64_t data;
  std::intptr_t search = crt::_wfindfirstnames((folder + u"\\*.*").c_str(), &data);
  while (search != -1 && std::u16string(data.name) != name) {
    if (crt::_wfindnextnames(search, &data) != 0) {
      crt::_findclose(search);
      return -1;
    }
  }
  return search;
}

// What a call left: its answer and error, and the names, attributes and contents of the
// folder's entries (read through the layer).
struct CallOutcome {
  // Compared field by field; the listing is compared in search order, so the runs must match name
  // by name.
  BOOL ok = 0;
  DWORD error = 0;
  std::vector<std::string> listing;
  bool operator==(const CallOutcome& other) const {
    return ok == other.ok && error == other.error && listing == other.listing;
  }
};

std::ostream& operator<<(std::ostream& out, const CallOutcome& outcome) {
  out << "ok=" << outcome.ok << " error=" << outcome.error << " [";
  for (const std::string& entry : outcome.listing) out << entry << "; ";
  return out << "]";
}

// One string per entry: name, attributes, size and hash of the content, skipping "." and "..".
// Content is read through ReadLayerFile; folders show size 0. Two folders compare equal when their
// names, attributes and bytes agree.
std::vector<std::string> Describe(const std::u16string& folder) {
  std::vector<std::string> listing;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((folder + u"\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return listing;
  do {
    const std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    std::string content;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      plat::testing::ReadLayerFile(folder + u"\\" + name, &content);
    }
    listing.push_back(Narrow(data.cFileName) + " " + std::to_string(data.dwFileAttributes) + " " +
                      std::to_string(content.size()) + " " +
                      std::to_string(std::hash<std::string>()(content)));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return listing;
}

// Sets up one case in a folder; may keep handles open in held.
using Maker = std::function<void(const std::u16string& folder, std::vector<HANDLE>* held)>;

// Opens an existing path with FILE_FLAG_BACKUP_SEMANTICS, so folders can be held as well as files.
HANDLE Hold(const std::u16string& path, DWORD access, DWORD share) {
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Runs each case twice, in a folder of its own each time ("C:\\<prefix><letter>f" and "...p"):
// run(case, folder, by_path) makes the call within open folders (by_path false) or the Windows
// call on the paths (true). Both must leave the same outcome, with the case's answer.
template <typename Cases, typename Run>
void ExpectTheOutcomeByPath(const Cases& cases, char16_t prefix, Run run) {
  // Example: prefix 'd', the third case (n is 2) and by_path false give "C:\dcf". One letter per
  // case, so each run gets a fresh folder.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CallOutcome outcomes[2];
    for (int by_path = 0; by_path < 2; ++by_path) {
      const std::u16string folder = std::u16string(u"C:\\") + prefix +
                                    static_cast<char16_t>(u'a' + n) + (by_path ? u"p" : u"f");
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
      // Cleared, so that an error left by setup cannot pass for the call's own.
      SetLastError(0);
      outcomes[by_path] = run(c, folder, by_path != 0);
      // An ASSERT failing inside run or a maker ends the loop rather than comparing half-made
      // outcomes.
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    EXPECT_EQ(outcomes[0].ok, c.ok);
    EXPECT_EQ(outcomes[0].error, c.error);
    ++n;
  }
}

TEST_F(FsDirectoryTest, DeletingAFoundEntryIsDeleteFileOnItsPath) {
  MakeFile(u"C:\\keep.txt", "kept");
  const std::string keep = OnDriveC("keep.txt");
  // Makes the file x in the case's folder.
  const auto file = [](const std::u16string& f, std::vector<HANDLE>*) {
    MakeFile(f + u"\\x", "x");
  };
  const struct {
    const char* what;
    Maker make;
    Maker after_search;  // between the search's listing and the deletion
    BOOL ok;
    DWORD error;
  } cases[] = {
      {"plain file", file, nullptr, 1, 0},
      {"read-only file",
       [&](const std::u16string& f, std::vector<HANDLE>* h) {
         file(f, h);
         ASSERT_TRUE(SetFileAttributesW((f + u"\\x").c_str(), FILE_ATTRIBUTE_READONLY));
       },
       nullptr, 0, ERROR_ACCESS_DENIED},
      {"hidden file",
       [&](const std::u16string& f, std::vector<HANDLE>* h) {
         file(f, h);
         ASSERT_TRUE(SetFileAttributesW((f + u"\\x").c_str(), FILE_ATTRIBUTE_HIDDEN));
       },
       nullptr, 1, 0},
      {"open without delete sharing",
       [&](const std::u16string& f, std::vector<HANDLE>* h) {
         file(f, h);
         h->push_back(Hold(f + u"\\x", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
       },
       nullptr, 0, ERROR_SHARING_VIOLATION},
      {"open sharing deletion",
       [&](const std::u16string& f, std::vector<HANDLE>* h) {
         file(f, h);
         h->push_back(Hold(f + u"\\x", GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
       },
       nullptr, 1, 0},
      {"link to a file",
       [&](const std::u16string& f, std::vector<HANDLE>*) {
         // The link is made on the host: f.substr(3) drops "C:\", OnDriveC gives the folder's host
         // path, and x points at keep.txt.
         ASSERT_EQ(::symlink(keep.c_str(), (OnDriveC(Narrow(f.substr(3).c_str())) + "/x").c_str()),
                   0);
       },
       nullptr, 1, 0},
      {"folder",
       [](const std::u16string& f, std::vector<HANDLE>*) {
         ASSERT_TRUE(CreateDirectoryW((f + u"\\x").c_str(), nullptr));
       },
       nullptr, 0, ERROR_ACCESS_DENIED},
      {"gone since the search", file,
       [](const std::u16string& f, std::vector<HANDLE>*) {
         // Deleted between the search and the deletion, so the found entry is stale.
         ASSERT_TRUE(DeleteFileW((f + u"\\x").c_str()));
       },
       0, ERROR_FILE_NOT_FOUND},
      {"a link since the search", file,
       [&](const std::u16string& f, std::vector<HANDLE>*) {
         // x is replaced by a link after the search; deleting the found entry must remove the
         // link.
         const std::string x = OnDriveC(Narrow(f.substr(3).c_str())) + "/x";
         ASSERT_EQ(::unlink(x.c_str()), 0);
         ASSERT_EQ(::symlink(keep.c_str(), x.c_str()), 0);
       },
       1, 0},
  };
  ExpectTheOutcomeByPath(
      cases, u'd', [&](const auto& c, const std::u16string& folder, bool by_path) {
        CallOutcome outcome;
        std::vector<HANDLE> held;
        c.make(folder, &held);
        const std::intptr_t search = SearchAt(folder, u"x");
        EXPECT_NE(search, -1);
        if (c.after_search) c.after_search(folder, &held);
        // The same deletion, through the path or through the search positioned at x.
        outcome.ok = by_path ? DeleteFileW((folder + u"\\x").c_str()) : DeleteFoundFileW(search);
        outcome.error = outcome.ok ? 0 : GetLastError();
        crt::_findclose(search);
        // Handles are closed before Describe, so the listing can read every file.
        for (HANDLE h : held) CloseHandle(h);
        outcome.listing = Describe(folder);
        // The folder ends empty exactly when the deletion succeeded or the file was already gone.
        EXPECT_EQ(outcome.listing.empty(), c.ok != 0 || c.error == ERROR_FILE_NOT_FOUND);
        return outcome;
      });
  EXPECT_EQ(ReadWhole(u"C:\\keep.txt"), "kept");  // links went, never what they lead to
  // A search of -1 is refused as an invalid handle.
  EXPECT_FALSE(DeleteFoundFileW(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FsDirectoryTest, CopyingAFoundEntryIsCopyFileOnThePaths) {
  MakeFile(u"C:\\keep.txt", "kept");
  const std::string keep = OnDriveC("keep.txt");
  const std::string big(150 * 1024 + 7, 'b');  // three chunks
  const auto file = [](const std::string& content) {
    // Makes src\x with the given content.
    return [content](const std::u16string& f, std::vector<HANDLE>*) {
      MakeFile(f + u"\\src\\x", content);
    };
  };
  const auto existing = [](const std::string& name, DWORD attributes) {
    // Puts "old" at dst\<name> with the given attributes; "X" differs from the copied "x" only in
    // case.
    return [name, attributes](const std::u16string& f, std::vector<HANDLE>*) {
      const std::u16string path = f + u"\\dst\\" + std::u16string(name.begin(), name.end());
      MakeFile(path, "old");
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes));
    };
  };
  const struct {
    const char* what;
    bool made;  // the target folder is made by CreateFolderW (else it exists)
    Maker make;
    Maker after_search;
    BOOL ok;
    DWORD error;
  } cases[] = {
      {"plain file", true, file("data"), nullptr, 1, 0},
      {"empty file", true, file(""), nullptr, 1, 0},
      {"file of three chunks", true, file(big), nullptr, 1, 0},
      {"read-only hidden file", true,
       [&](const std::u16string& f, std::vector<HANDLE>* h) {
         file("ro")(f, h);
         ASSERT_TRUE(SetFileAttributesW((f + u"\\src\\x").c_str(),
                                        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
       },
       nullptr, 1, 0},
      {"source open for writing", true,
       [&](const std::u16string& f, std::vector<HANDLE>* h) {
         file("w")(f, h);
         h->push_back(Hold(f + u"\\src\\x", GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
       },
       nullptr, 0, ERROR_SHARING_VIOLATION},
      {"source is a link", true,
       [&](const std::u16string& f, std::vector<HANDLE>*) {
         ASSERT_EQ(
             ::symlink(keep.c_str(), (OnDriveC(Narrow(f.substr(3).c_str())) + "/src/x").c_str()),
             0);
       },
       nullptr, 1, 0},
      {"source gone since the search", true, file("g"),
       [](const std::u16string& f, std::vector<HANDLE>*) {
         ASSERT_TRUE(DeleteFileW((f + u"\\src\\x").c_str()));
       },
       0, ERROR_FILE_NOT_FOUND},
      {"target there in another case", false,
       [&](const std::u16string& f, std::vector<HANDLE>* h) {
         file("new")(f, h);
         existing("X", FILE_ATTRIBUTE_NORMAL)(f, h);
       },
       nullptr, 1, 0},
      {"read-only target there in another case", false,
       [&](const std::u16string& f, std::vector<HANDLE>* h) {
         file("new")(f, h);
         existing("X", FILE_ATTRIBUTE_READONLY)(f, h);
       },
       nullptr, 0, ERROR_ACCESS_DENIED},
      {"plain file into an existing folder", false, file("data"), nullptr, 1, 0},
  };
  ExpectTheOutcomeByPath(
      cases, u'c', [&](const auto& c, const std::u16string& folder, bool by_path) {
        CallOutcome outcome;
        // Both runs make src. The found run copies into a handle: CreateFolderW, with src as
        // template, makes dst when the case says made; otherwise dst is created and held. The path
        // run only creates dst.
        EXPECT_TRUE(CreateDirectoryW((folder + u"\\src").c_str(), nullptr));
        HANDLE target = INVALID_HANDLE_VALUE;
        if (c.made && !by_path) {
          target = CreateFolderW((folder + u"\\src").c_str(), (folder + u"\\dst").c_str());
        } else {
          EXPECT_TRUE(CreateDirectoryW((folder + u"\\dst").c_str(), nullptr));
          if (!by_path) target = Hold(folder + u"\\dst", FILE_READ_ATTRIBUTES, 7);
        }
        // Only the found run needs a valid target handle.
        EXPECT_TRUE(by_path || target != INVALID_HANDLE_VALUE) << GetLastError();
        std::vector<HANDLE> held;
        c.make(folder, &held);
        const std::intptr_t search = SearchAt(folder + u"\\src", u"x");
        EXPECT_NE(search, -1);
        if (c.after_search) c.after_search(folder, &held);
        // The path run copies src\x to dst\x; the found run copies the searched entry into the
        // target folder handle, and the matching listings hold it to the same name.
        outcome.ok =
            by_path
                ? CopyFileExW((folder + u"\\src\\x").c_str(), (folder + u"\\dst\\x").c_str(),
                              nullptr, nullptr, nullptr, COPY_FILE_RESTARTABLE)
                : CopyFoundFileW(search, target, nullptr, nullptr, nullptr, COPY_FILE_RESTARTABLE);
        outcome.error = outcome.ok ? 0 : GetLastError();
        crt::_findclose(search);
        if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
        if (outcome.ok) {
          // The copy keeps its source's last write time.
          WIN32_FILE_ATTRIBUTE_DATA source{}, copy{};
          EXPECT_TRUE(
              GetFileAttributesExW((folder + u"\\src\\x").c_str(), GetFileExInfoStandard, &source));
          EXPECT_TRUE(
              GetFileAttributesExW((folder + u"\\dst\\x").c_str(), GetFileExInfoStandard, &copy));
          EXPECT_EQ(FileTimeToUInt64(source.ftLastWriteTime),
                    FileTimeToUInt64(copy.ftLastWriteTime));
        }
        for (HANDLE h : held) CloseHandle(h);
        // Each run's dst listing is compared, covering the name, attributes, size and content of
        // the copy.
        outcome.listing = Describe(folder + u"\\dst");
        return outcome;
      });
  EXPECT_EQ(ReadWhole(u"C:\\keep.txt"), "kept");
}

TEST_F(FsDirectoryTest, AFoundCopyReportsProgressAndCancelsAsCopyFileDoes) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\src", nullptr));
  const std::string big(200 * 1024, 'z');
  MakeFile(u"C:\\src\\big.bin", big);
  const std::intptr_t search = SearchAt(u"C:\\src", u"big.bin");
  ASSERT_NE(search, -1);
  // For each answer, the file is copied once through the search into a new folder and once by path
  // into that folder as path.bin. The progress logs of the two must match call by call.
  for (DWORD answer : {PROGRESS_CONTINUE, PROGRESS_CANCEL}) {
    SCOPED_TRACE(answer);
    const std::u16string target = answer == PROGRESS_CONTINUE ? u"C:\\go" : u"C:\\stop";
    HANDLE folder = CreateFolderW(nullptr, target.c_str());
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    ProgressLog found, by_path;
    found.answer_after_first_chunk = by_path.answer_after_first_chunk = answer;
    const BOOL copied = CopyFoundFileW(search, folder, CALLBACK_Log, &found, nullptr, 0);
    const DWORD error = copied ? 0 : GetLastError();
    const BOOL copied_by_path = CopyFileExW(u"C:\\src\\big.bin", (target + u"\\path.bin").c_str(),
                                            CALLBACK_Log, &by_path, nullptr, 0);
    EXPECT_EQ(copied, copied_by_path);
    // GetLastError is read straight after CopyFileExW, before any other call.
    EXPECT_EQ(error, copied_by_path ? 0 : GetLastError());
    EXPECT_EQ(found.reasons, by_path.reasons);
    EXPECT_EQ(found.transferred, by_path.transferred);
    EXPECT_EQ(found.total, by_path.total);
    if (answer == PROGRESS_CONTINUE) {
      EXPECT_TRUE(copied);
      EXPECT_EQ(ReadWhole(target + u"\\big.bin"), big);
    } else {
      EXPECT_EQ(error, ERROR_REQUEST_ABORTED);
      // After the cancel, no big.bin is left in the folder.
      EXPECT_EQ(GetFileAttributesW((target + u"\\big.bin").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    CloseHandle(folder);
  }
  // The cancel flag is set before the call, so the found copy aborts as CopyFileExW does.
  BOOL cancel = 1;
  HANDLE folder = CreateFolderW(nullptr, u"C:\\cancelled");
  EXPECT_FALSE(CopyFoundFileW(search, folder, nullptr, nullptr, &cancel, 0));
  EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
  EXPECT_EQ(GetFileAttributesW(u"C:\\cancelled\\big.bin"), INVALID_FILE_ATTRIBUTES);
  CloseHandle(folder);
  crt::_findclose(search);
}

// A folder made through a handle knows the names made through it: a second name that differs
// only in case replaces the first, as in any folder, and a folder made in it counts too.
TEST_F(FsDirectoryTest, AMadeFolderMatchesNamesWithoutRegardToCase) {
  for (const char16_t* name : {u"C:\\one", u"C:\\two"}) {
    ASSERT_TRUE(CreateDirectoryW(name, nullptr));
  }
  MakeFile(u"C:\\one\\Name.txt", "first");
  MakeFile(u"C:\\two\\NAME.TXT", "second");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\one\\Sub", nullptr));
  ASSERT_TRUE(SetFileAttributesW(u"C:\\one\\Sub", FILE_ATTRIBUTE_HIDDEN));
  // Sub is a hidden folder in one, and "sub" is a file in two; both are used below.
  MakeFile(u"C:\\two\\sub", "a file where a folder is");

  HANDLE made = CreateFolderW(u"C:\\one", u"C:\\made");
  ASSERT_NE(made, INVALID_HANDLE_VALUE) << GetLastError();
  std::intptr_t first = SearchAt(u"C:\\one", u"Name.txt");
  std::intptr_t second = SearchAt(u"C:\\two", u"NAME.TXT");
  ASSERT_TRUE(CopyFoundFileW(first, made, nullptr, nullptr, nullptr, 0));
  // NAME.TXT meets Name.txt in made and replaces it. The first spelling stays, and the content is
  // "second", as the checks below show.
  ASSERT_TRUE(CopyFoundFileW(second, made, nullptr, nullptr, nullptr, 0));
  crt::_findclose(first);
  crt::_findclose(second);
  std::intptr_t folder = SearchAt(u"C:\\one", u"Sub");
  // Makes Sub in made, copying the hidden attribute from the found folder.
  HANDLE sub = CreateFoundFolderW(folder, made);
  ASSERT_NE(sub, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(GetFileAttributesW(u"C:\\made\\Sub"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  // Made again: the folder is there.
  EXPECT_EQ(CreateFoundFolderW(folder, made), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  crt::_findclose(folder);
  // A file of the folder's name in another case is refused as CopyFileExW refuses it.
  std::intptr_t file = SearchAt(u"C:\\two", u"sub");
  // The file "sub" meets the folder "Sub", and the copy is refused as access denied.
  EXPECT_FALSE(CopyFoundFileW(file, made, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  crt::_findclose(file);
  CloseHandle(sub);
  CloseHandle(made);
  DWORD error = 0;
  // Only the first spellings are listed, and the refused copy left nothing.
  EXPECT_EQ(FindAll(u"C:\\made\\*", &error),
            (std::vector<std::string>{".", "..", "Name.txt", "Sub"}));
  EXPECT_EQ(ReadWhole(u"C:\\made\\name.txt"), "second");

  // CreateFolderW's errors are CreateDirectoryExW's.
  EXPECT_EQ(CreateFolderW(nullptr, u"C:\\MADE"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CreateFolderW(nullptr, u"C:\\no\\such"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFolderW(u"C:\\missing", u"C:\\other"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"C:\\other"), INVALID_FILE_ATTRIBUTES);
  // A file handle is no folder.
  MakeFile(u"C:\\plain.txt", "p");
  // A file handle given as the target folder gives ERROR_DIRECTORY.
  HANDLE plain = Hold(u"C:\\plain.txt", GENERIC_READ, 7);
  std::intptr_t any = SearchAt(u"C:\\one", u"Name.txt");
  EXPECT_FALSE(CopyFoundFileW(any, plain, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  crt::_findclose(any);
  CloseHandle(plain);
}

}  // namespace
}  // namespace plat
