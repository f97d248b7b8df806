/*
 * Tests the Windows-style file calls that this layer provides over Linux files. The calls covered
 * are CreateFileW dispositions, reads, writes and seeks, positioned reads, access checks on
 * handles, share-mode conflicts between handles, threads and processes, read-only and stored DOS
 * attributes, ANSI paths, file times and device paths. Each test makes its files on drive C:
 * through the FsTest helpers MakeFile, ReadWhole and OnDriveC, and opens them with the local Open
 * wrapper. It then checks both the result and GetLastError, which is read right after the call it
 * belongs to, because any later call may overwrite it.
 */
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/testing/fs_test_util.h"

namespace plat {
namespace {

using fs_test::FsTest;
using fs_test::HoldingChild;

// Adds nothing to FsTest; it only gives these tests their own suite name.
class FsFileTest : public FsTest {};

// Passes no security attributes and no template handle, so a test gives only access, share mode,
// disposition and flags; the flags default to FILE_ATTRIBUTE_NORMAL.
HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

TEST_F(FsFileTest, CreationDispositionsAnswerAsWindowsDoes) {
  struct Case {
    const char* name;
    DWORD disposition;
    bool exists;
    DWORD access;
    bool opens;
    // Checked on success too: CREATE_ALWAYS and OPEN_ALWAYS report ERROR_ALREADY_EXISTS when the
    // file was already there, and every other successful case must set ERROR_SUCCESS.
    DWORD last_error;
    std::string content_after;  // "" for a missing or empty file
  } cases[] = {
      {"new, missing", CREATE_NEW, false, GENERIC_WRITE, true, ERROR_SUCCESS, ""},
      {"new, existing", CREATE_NEW, true, GENERIC_WRITE, false, ERROR_FILE_EXISTS, "old"},
      {"always, missing", CREATE_ALWAYS, false, GENERIC_WRITE, true, ERROR_SUCCESS, ""},
      {"always, existing", CREATE_ALWAYS, true, GENERIC_WRITE, true, ERROR_ALREADY_EXISTS, ""},
      {"existing, missing", OPEN_EXISTING, false, GENERIC_READ, false, ERROR_FILE_NOT_FOUND, ""},
      {"existing, existing", OPEN_EXISTING, true, GENERIC_READ, true, ERROR_SUCCESS, "old"},
      {"open always, missing", OPEN_ALWAYS, false, GENERIC_READ, true, ERROR_SUCCESS, ""},
      {"open always, existing", OPEN_ALWAYS, true, GENERIC_READ, true, ERROR_ALREADY_EXISTS, "old"},
      {"truncate, existing", TRUNCATE_EXISTING, true, GENERIC_WRITE, true, ERROR_SUCCESS, ""},
      {"truncate, missing", TRUNCATE_EXISTING, false, GENERIC_WRITE, false, ERROR_FILE_NOT_FOUND,
       ""},
      {"truncate without write", TRUNCATE_EXISTING, true, GENERIC_READ, false,
       ERROR_INVALID_PARAMETER, "old"},
      {"unknown disposition", 9, true, GENERIC_READ, false, ERROR_INVALID_PARAMETER, "old"},
  };
  for (const Case& test : cases) {
    const std::u16string path = u"C:\\disposition.txt";
    // Each case starts without the file, whatever the previous case left behind.
    DeleteFileW(path.c_str());
    if (test.exists) MakeFile(path, "old");
    // A value no call sets, so a successful call that leaves the last error untouched fails the
    // ERROR_SUCCESS expectations.
    SetLastError(12345);
    HANDLE file = Open(path, test.access, 0, test.disposition);
    // Taken at once, before CloseHandle or ReadWhole can change it.
    DWORD error = GetLastError();
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, test.opens) << test.name;
    EXPECT_EQ(error, test.last_error) << test.name;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    std::string content = ReadWhole(path);
    // A ReadWhole result starting with "<error" counts as no content, so a missing file and an
    // empty one both compare equal to "".
    if (content.rfind("<error", 0) == 0) content.clear();
    EXPECT_EQ(content, test.content_after) << test.name;
  }
  // A missing folder is a missing path.
  EXPECT_EQ(Open(u"C:\\nowhere\\x.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  // A missing parent folder gives ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND, for creating and
  // for opening alike.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open(u"C:\\nowhere\\x.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FsFileTest, ReadsWritesSeeksAndSizesAFile) {
  HANDLE file = Open(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(file, "hello world", 11, &count, nullptr));
  EXPECT_EQ(count, 11u);
  // position starts at -1 so a call that never writes its output is caught.
  std::int64_t size = 0, position = -1;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size, 11);

  // From offset 6 only the 5 bytes "world" remain, so the 32-byte read returns 5 bytes.
  ASSERT_TRUE(SetFilePointerEx(file, 6, &position, FILE_BEGIN));
  EXPECT_EQ(position, 6);
  char buffer[32] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "world");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));  // at the end
  EXPECT_EQ(count, 0u);

  // From FILE_END of an 11-byte file, -5 lands on 6; then -1 from the current position gives 5.
  ASSERT_TRUE(SetFilePointerEx(file, -5, &position, FILE_END));
  EXPECT_EQ(position, 6);
  ASSERT_TRUE(SetFilePointerEx(file, -1, &position, FILE_CURRENT));
  EXPECT_EQ(position, 5);
  // From 5, a move of -6 would reach -1 and is refused; the pointer stays where it was.
  EXPECT_FALSE(SetFilePointerEx(file, -6, &position, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // 7 is none of FILE_BEGIN, FILE_CURRENT or FILE_END.
  EXPECT_FALSE(SetFilePointerEx(file, 0, &position, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Shrinking and growing at the file pointer.
  ASSERT_TRUE(SetEndOfFile(file));
  // SetEndOfFile at pointer 5 cuts "hello world" down to "hello".
  EXPECT_EQ(GetFileSize(file, nullptr), 5u);
  // The pointer may go past the end; SetEndOfFile then grows the file to 8 bytes, and the new
  // bytes read back as zeros, as the last check of this test shows.
  ASSERT_TRUE(SetFilePointerEx(file, 8, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  // Seeded with 99 so the test sees GetFileSize write the upper 32 bits, here 0.
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(file, &high), 8u);
  EXPECT_EQ(high, 0u);
  // A size from GetFileSize can equal its failure value, so callers tell the two apart by the last
  // error, which must be ERROR_SUCCESS here.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  ASSERT_TRUE(FlushFileBuffers(file));

  // The 32-bit pointer call: a position whose low half is all ones is not a failure.
  std::int32_t move_high = 1;
  // A low half of -1 with a high half of 1 asks for offset 0x1FFFFFFFF. The returned low half,
  // 0xFFFFFFFF, equals INVALID_SET_FILE_POINTER, so only ERROR_SUCCESS marks it as a success, and
  // move_high is written back as 1.
  EXPECT_EQ(SetFilePointer(file, -1, &move_high, FILE_BEGIN), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(move_high, 1);
  ASSERT_TRUE(SetFilePointerEx(file, 0, &position, FILE_CURRENT));
  EXPECT_EQ(position, 0x1FFFFFFFFLL);
  // With no high half the distance is a signed 32-bit value: from 3, a move of -4 would reach -1
  // and fails.
  EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_BEGIN), 3u);
  EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  ASSERT_TRUE(CloseHandle(file));
  // Seeking to 0x1FFFFFFFF wrote nothing and did not grow the file, so it holds "hello" plus the
  // three zero bytes from the growth to 8.
  EXPECT_EQ(ReadWhole(u"C:\\data.bin"), std::string("hello\0\0\0", 8));
}

TEST_F(FsFileTest, PositionedReadsLeaveTheFilePointerAlone) {
  MakeFile(u"C:\\at.bin", "0123456789");
  HANDLE file = Open(u"C:\\at.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The pointer is put at 2 before the positioned reads, so the plain read after them shows that
  // none of them moved it.
  ASSERT_TRUE(SetFilePointerEx(file, 2, nullptr, FILE_BEGIN));
  // The cases cover a read inside the file, one that ends exactly at the end, a short 2-byte read
  // at 8, reads at and beyond the end that succeed with 0 bytes, and a request for 0 bytes.
  struct Case {
    std::uint64_t offset;
    DWORD count;
    std::string expected;
  } cases[] = {
      {0, 4, "0123"}, {6, 4, "6789"}, {8, 4, "89"}, {10, 4, ""}, {1000, 4, ""}, {3, 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[8] = {};
    // Seeded with 99 so each case shows ReadFileAt sets the count, even to 0.
    DWORD count = 99;
    ASSERT_TRUE(ReadFileAt(file, buffer, c.count, c.offset, &count)) << c.offset;
    EXPECT_EQ(std::string(buffer, count), c.expected) << c.offset;
  }
  // The pointer is where SetFilePointerEx left it.
  char buffer[4] = {};
  DWORD count = 0;
  ASSERT_TRUE(ReadFile(file, buffer, 2, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "23");

  // Read as a signed 64-bit offset this value is -2, and the call fails as a negative seek.
  EXPECT_FALSE(ReadFileAt(file, buffer, 1, ~std::uint64_t{0} - 1, &count));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  ASSERT_TRUE(CloseHandle(file));
  // After CloseHandle the value no longer names a handle.
  EXPECT_FALSE(ReadFileAt(file, buffer, 1, 0, &count));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A positioned read needs read access just as ReadFile does, so a write-only handle is refused.
  HANDLE writer = Open(u"C:\\at.bin", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFileAt(writer, buffer, 1, 0, &count));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(CloseHandle(writer));
}

TEST_F(FsFileTest, ThreadsReadingOneHandleAtTheirOwnOffsetsGetTheirOwnBytes) {
  std::string content;
  // 4096 bytes repeating a to z. Offsets stay below 4000, so each 16-byte window, at most 3999 +
  // 16 = 4015, lies inside the file, and every read must be full.
  for (int i = 0; i < 4096; ++i) content.push_back(static_cast<char>('a' + i % 26));
  MakeFile(u"C:\\shared.bin", content);
  HANDLE file = Open(u"C:\\shared.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        // For example, t = 1 and round = 2 give (997 + 26) % 4000 = 1023. The threads hit
        // overlapping offsets while reading through one handle.
        const std::uint64_t offset = static_cast<std::uint64_t>((t * 997 + round * 13) % 4000);
        char buffer[16];
        DWORD count = 0;
        if (!ReadFileAt(file, buffer, sizeof buffer, offset, &count) || count != sizeof buffer ||
            std::string(buffer, count) != content.substr(offset, sizeof buffer)) {
          // A failed, short or mismatched read counts against the test, as it would if the threads
          // moved one shared pointer between them.
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  ASSERT_TRUE(CloseHandle(file));
}

TEST_F(FsFileTest, HandlesRefuseWhatTheyWereNotOpenedFor) {
  MakeFile(u"C:\\f.txt", "abc");
  HANDLE reader =
      Open(u"C:\\f.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  HANDLE writer =
      Open(u"C:\\f.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char buffer[4];
  // Seeded with 7 so the refused write is seen to reset the count to 0.
  DWORD count = 7;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadFile(writer, buffer, 4, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The reader was opened with GENERIC_READ only, and changing its times is refused.
  FILETIME time = UnixSecondsToFileTime(1000);
  EXPECT_FALSE(SetFileTime(reader, nullptr, nullptr, &time));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(CloseHandle(reader));
  ASSERT_TRUE(CloseHandle(writer));

  // Closed, made up and null handles.
  EXPECT_FALSE(CloseHandle(reader));
  // A second close of the same handle fails, as does any use of the closed value after it.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(reader, buffer, 4, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // INVALID_HANDLE_VALUE and nullptr are both rejected as handles.
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  std::int64_t size;
  EXPECT_FALSE(GetFileSizeEx(nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A directory opens only with backup semantics, and never for creation.
  EXPECT_EQ(Open(u"C:\\Windows", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  // Opening a directory without FILE_FLAG_BACKUP_SEMANTICS is refused.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // With the flag, creating over a directory is still refused.
  EXPECT_EQ(Open(u"C:\\Windows", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FsFileTest, FlushingAFoldersHandleFlushesItsFileSystemAndAFileNeedsWriteAccess) {
  MakeFile(u"C:\\flushed.bin", "data");
  // Folder handles flush even with no data access, while a file handle must have write access.
  const struct {
    const char* what;
    std::u16string path;
    DWORD access;
    DWORD flags;
    bool flushed;
  } cases[] = {
      {"a folder opened for no data access", u"C:\\Windows", 0, FILE_FLAG_BACKUP_SEMANTICS, true},
      {"a folder opened for reading", u"C:\\Windows", GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS,
       true},
      {"a file opened for writing", u"C:\\flushed.bin", GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, true},
      {"a file opened for reading only", u"C:\\flushed.bin", GENERIC_READ, FILE_ATTRIBUTE_NORMAL,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE handle =
        Open(c.path, c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, c.flags);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // FlushFileBuffers returns a BOOL, so it is compared through != 0.
    EXPECT_EQ(FlushFileBuffers(handle) != 0, c.flushed);
    if (!c.flushed) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_TRUE(CloseHandle(handle));
  }
}

TEST_F(FsFileTest, ShareModesDecideWhetherASecondHandleOpens) {
  // Short names keep each case of the table on one line.
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
  constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
  struct Case {
    DWORD first_access, first_share, second_access, second_share;
    bool second_opens;
  } cases[] = {
      {R, SR, R, SR, true},
      {R, 0, R, SR | SW, false},   // the first denies reading
      {R, SR, W, SR | SW, false},  // the first denies writing
      {R, SR | SW, W, SR | SW, true},
      {W, SR, R, SR, false},  // the second denies writing, which the first has
      {W, SR | SW, R, SR | SW, true},
      {RW, SR | SW, R, SR, false},
      {R, SR, R, SR | SW | SD, true},
      {DELETE, SR | SW, R, SR | SW, false},       // the second does not share delete
      {R, SR | SW, DELETE, SR | SW | SD, false},  // the first does not share delete
      {R, SR | SW | SD, DELETE, SR | SW | SD, true},
      {R, 0, FILE_READ_ATTRIBUTES, 0, true},  // attribute access takes no part in sharing
      {FILE_READ_ATTRIBUTES, 0, RW, 0, true},
  };
  MakeFile(u"C:\\shared.txt", "data");
  // Both handles are closed in every case, so no handle carries over into the next case.
  for (const Case& test : cases) {
    // The first open must succeed: no other handle to the file is open at this point.
    HANDLE first = Open(u"C:\\shared.txt", test.first_access, test.first_share, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(u"C:\\shared.txt", test.second_access, test.second_share, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, test.second_opens)
        << std::hex << test.first_access << "/" << test.first_share << " then "
        << test.second_access << "/" << test.second_share;
    if (second == INVALID_HANDLE_VALUE) {
      // A refused second open must fail with a sharing violation and no other error.
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
  }
  // Once the first handle is closed the file opens again.
  HANDLE only = Open(u"C:\\shared.txt", R, 0, OPEN_EXISTING);
  // With every earlier handle closed, opens that share nothing succeed, first for reading and then
  // for both reading and writing.
  ASSERT_NE(only, INVALID_HANDLE_VALUE);
  CloseHandle(only);
  only = Open(u"C:\\shared.txt", RW, 0, OPEN_EXISTING);
  EXPECT_NE(only, INVALID_HANDLE_VALUE);
  CloseHandle(only);
}

TEST_F(FsFileTest, EveryPairOfAccessesAndShareModesFollowsTheSharingRule) {
  // Kinds are read, write and delete, at the bits of FILE_SHARE_READ, _WRITE and _DELETE. The
  // second handle opens unless either has a kind of access the other does not share; a handle
  // without data access takes no part.
  constexpr DWORD kAccessOf[] = {GENERIC_READ, GENERIC_WRITE, DELETE};
  // Maps a 3-bit kind mask to access rights; mask 5 gives GENERIC_READ | DELETE. Mask 0 gives
  // FILE_READ_ATTRIBUTES, so the handle still opens while holding no data access.
  const auto access_of = [&](unsigned kinds) {
    DWORD access = kinds == 0 ? FILE_READ_ATTRIBUTES : 0;
    for (unsigned kind = 0; kind < 3; ++kind) {
      if (kinds & (1u << kind)) access |= kAccessOf[kind];
    }
    return access;
  };
  MakeFile(u"C:\\pairs.txt", "data");
  int checked = 0;
  // Share modes run 0 to 7 and are passed as they are, because FILE_SHARE_READ, _WRITE and _DELETE
  // are 1, 2 and 4, the same bits as the kinds.
  for (unsigned a1 = 0; a1 < 8; ++a1) {
    for (unsigned s1 = 0; s1 < 8; ++s1) {
      HANDLE first = Open(u"C:\\pairs.txt", access_of(a1), s1, OPEN_EXISTING);
      // Every first open succeeds, since no other handle to the file is open.
      ASSERT_NE(first, INVALID_HANDLE_VALUE) << a1 << "/" << s1;
      for (unsigned a2 = 0; a2 < 8; ++a2) {
        for (unsigned s2 = 0; s2 < 8; ++s2) {
          // For example, a first handle with read access sharing read (1/1) and a second with
          // write access sharing read and write (2/3) conflict: the first's read is shared, but
          // the second's write, 2 & ~1, is not.
          const bool conflict = a1 != 0 && a2 != 0 && ((a1 & ~s2) != 0 || (a2 & ~s1) != 0);
          HANDLE second = Open(u"C:\\pairs.txt", access_of(a2), s2, OPEN_EXISTING);
          EXPECT_EQ(second == INVALID_HANDLE_VALUE, conflict)
              << "first " << a1 << "/" << s1 << ", second " << a2 << "/" << s2;
          if (second == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
          } else {
            CloseHandle(second);
          }
          ++checked;
        }
      }
      CloseHandle(first);
    }
  }
  // 8 access masks times 8 share modes for each of the two handles makes 4096 pairs.
  EXPECT_EQ(checked, 4096);
}

TEST_F(FsFileTest, ASharingConflictTruncatesNothing) {
  MakeFile(u"C:\\keep.txt", "precious");
  HANDLE reader = Open(u"C:\\keep.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS would truncate. The content check after the reader closes shows sharing is
  // checked before any truncation.
  EXPECT_EQ(Open(u"C:\\keep.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open(u"C:\\keep.txt", GENERIC_WRITE, FILE_SHARE_READ, TRUNCATE_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Deleting and renaming both need the open handle to share delete.
  EXPECT_FALSE(DeleteFileW(u"C:\\keep.txt"));  // open without delete sharing
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExW(u"C:\\keep.txt", u"C:\\moved.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(reader);
  EXPECT_EQ(ReadWhole(u"C:\\keep.txt"), "precious");

  // Delete sharing lets the file go while it is open.
  reader = Open(u"C:\\keep.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // With FILE_SHARE_DELETE the deletion succeeds while the reader is still open, and once it
  // closes the name is gone.
  EXPECT_TRUE(DeleteFileW(u"C:\\keep.txt"));
  CloseHandle(reader);
  EXPECT_EQ(GetFileAttributesW(u"C:\\keep.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FsFileTest, OfThreadsOpeningAtOnceWithoutSharingExactlyOneWins) {
  MakeFile(u"C:\\race.txt", "r");
  constexpr int kThreads = 8;
  // Counts the arrivals of all eight threads.
  std::latch tried(kThreads);
  std::atomic<int> winners{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Each thread asks for read and write access and shares nothing, so whichever opens first
      // holds the file until every thread has tried.
      HANDLE file = Open(u"C:\\race.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
      if (file != INVALID_HANDLE_VALUE) {
        ++winners;
      } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
        ++refused;
      }
      tried.arrive_and_wait();  // every thread has tried before the winner lets go
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Exactly one thread wins and seven are refused; any other error leaves refused short of 7.
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
}

// A deletion and an open that does not share deletion, at once: one of them may lose, never both
// (each looks again while the other is still checking), and a refused deletion leaves the file.
TEST_F(FsFileTest, OfADeletionAndAnOpenDenyingItAtOnceOneWins) {
  // both_lost counts rounds where both calls failed. refused_deletions is only recorded, since
  // which side wins varies from run to run.
  int both_lost = 0, refused_deletions = 0;
  for (int round = 0; round < 200; ++round) {
    // Each round makes the file again, since a successful deletion removes it.
    MakeFile(u"C:\\contest.txt", "c");
    // Releases both threads together so the deletion and the open overlap.
    std::latch start(2);
    BOOL deleted = 0;
    DWORD delete_error = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD open_error = 0;
    std::thread deleter([&] {
      start.arrive_and_wait();
      deleted = DeleteFileW(u"C:\\contest.txt");
      if (!deleted) delete_error = GetLastError();
    });
    std::thread opener([&] {
      start.arrive_and_wait();
      // Shares read only, not delete, so an open handle blocks the deletion.
      file = Open(u"C:\\contest.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
      if (file == INVALID_HANDLE_VALUE) open_error = GetLastError();
    });
    deleter.join();
    opener.join();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // A refused deletion together with an open refused for sharing means each call saw the other,
    // which is the case that must never happen.
    if (!deleted && open_error == ERROR_SHARING_VIOLATION) ++both_lost;
    if (!deleted) {
      ++refused_deletions;
      EXPECT_EQ(delete_error, ERROR_SHARING_VIOLATION);
      // A refused deletion must leave the file in place; it is then removed so the round ends with
      // no file.
      EXPECT_NE(GetFileAttributesW(u"C:\\contest.txt"), INVALID_FILE_ATTRIBUTES);
      ASSERT_TRUE(DeleteFileW(u"C:\\contest.txt"));
    }
  }
  EXPECT_EQ(both_lost, 0);
  // Written to the test report only, not checked.
  RecordProperty("refused_deletions", refused_deletions);
}

TEST_F(FsFileTest, AFileOpenWithoutSharingInAnotherProcessIsInUse) {
  MakeFile(u"C:\\locked.txt", "busy");
  // The lambda runs in the child, and the handle it opens stays open while the child lives; held()
  // reports what the lambda returned.
  HoldingChild child([] {
    HANDLE file = CreateFileW(u"C:\\locked.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    return file != INVALID_HANDLE_VALUE;  // kept open until the child ends
  });
  // The child must have opened the file, or the checks that follow prove nothing.
  ASSERT_TRUE(child.held());
  EXPECT_EQ(
      Open(u"C:\\locked.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
      INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileW(u"C:\\locked.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Attribute queries still work.
  EXPECT_NE(GetFileAttributesW(u"C:\\locked.txt"), INVALID_FILE_ATTRIBUTES);

  // When the process ends, the kernel drops its locks.
  EXPECT_TRUE(child.Release());
  // After Release, an open that shares nothing succeeds.
  HANDLE file = Open(u"C:\\locked.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

TEST_F(FsFileTest, AChildOpenDeniedByTheParentsHandleFails) {
  MakeFile(u"C:\\parent.txt", "mine");
  HANDLE mine = Open(u"C:\\parent.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  // The child returns true only if its open fails with a sharing violation: the parent holds write
  // access and shares only reading.
  HoldingChild child([] {
    HANDLE file = CreateFileW(u"C:\\parent.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    return file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
  });
  EXPECT_TRUE(child.held());
  // Closed only after the child has reported, so the parent's handle is open for the whole
  // attempt.
  CloseHandle(mine);
}

TEST_F(FsFileTest, ReadOnlyFilesRefuseChangesEvenToRoot) {
  MakeFile(u"C:\\ro.txt", "fixed");
  MakeFile(u"C:\\other.txt", "other");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), FILE_ATTRIBUTE_READONLY);
  struct stat st;
  ASSERT_EQ(::stat(OnDriveC("ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);  // mirrored into the permission bits

  // Every disposition that needs write access is refused on a read-only file, including
  // OPEN_ALWAYS and CREATE_ALWAYS over the existing file.
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(Open(u"C:\\ro.txt", GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE)
        << disposition;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << disposition;
  }
  EXPECT_FALSE(DeleteFileW(u"C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A read-only file cannot be replaced as the target of a move or a copy.
  EXPECT_FALSE(MoveFileExW(u"C:\\other.txt", u"C:\\ro.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CopyFileW(u"C:\\other.txt", u"C:\\ro.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadWhole(u"C:\\ro.txt"), "fixed");  // reading is fine

  // A read-only file can be renamed, and made writable again.
  ASSERT_TRUE(MoveFileExW(u"C:\\ro.txt", u"C:\\ro2.txt", 0));
  // Renaming keeps the read-only attribute.
  EXPECT_EQ(GetFileAttributesW(u"C:\\ro2.txt"), FILE_ATTRIBUTE_READONLY);
  // FILE_ATTRIBUTE_NORMAL clears every attribute, and the file then reads back as NORMAL, so write
  // access works again.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro2.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"C:\\ro2.txt"), FILE_ATTRIBUTE_NORMAL);
  HANDLE file = Open(u"C:\\ro2.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(DeleteFileW(u"C:\\ro2.txt"));

  // A read-only folder cannot be removed.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\rodir", nullptr));
  ASSERT_TRUE(SetFileAttributesW(u"C:\\rodir", FILE_ATTRIBUTE_READONLY));
  // A folder reports the directory bit together with read-only, and the removal is refused.
  EXPECT_EQ(GetFileAttributesW(u"C:\\rodir"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\rodir"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FsFileTest, AttributesSurviveReopeningRenamingAndCopying) {
  MakeFile(u"C:\\plain.txt", "x");
  EXPECT_EQ(GetFileAttributesW(u"C:\\plain.txt"), FILE_ATTRIBUTE_ARCHIVE);  // a new file
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows"), FILE_ATTRIBUTE_DIRECTORY);
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(SetFileAttributesW(u"C:\\plain.txt", kept | FILE_ATTRIBUTE_DIRECTORY | 0x00800000));
  EXPECT_EQ(GetFileAttributesW(u"C:\\plain.txt"), kept);  // directory and unknown bits ignored
  char record[32];
  // The attributes are stored in an extended attribute of the Linux file; a positive length shows
  // that a record was written.
  EXPECT_GT(::getxattr(OnDriveC("plain.txt").c_str(), "user.veldrane.dos", record, sizeof record),
            0);

  // Writing through a handle keeps them; so do renaming and copying.
  HANDLE file = Open(u"C:\\plain.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD count;
  ASSERT_TRUE(WriteFile(file, "more", 4, &count, nullptr));
  CloseHandle(file);
  EXPECT_EQ(GetFileAttributesW(u"C:\\plain.txt"), kept);
  ASSERT_TRUE(MoveFileExW(u"C:\\plain.txt", u"C:\\renamed.txt", 0));
  EXPECT_EQ(GetFileAttributesW(u"C:\\renamed.txt"), kept);
  // The last argument 1 fails the copy if the target exists; copy.txt is new, so the copy
  // succeeds.
  ASSERT_TRUE(CopyFileW(u"C:\\renamed.txt", u"C:\\copy.txt", 1));
  EXPECT_EQ(GetFileAttributesW(u"C:\\copy.txt"), kept);

  // Attributes given at creation, and CREATE_ALWAYS replacing them.
  HANDLE created = Open(u"C:\\temp.tmp", GENERIC_WRITE, 0, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  CloseHandle(created);
  // ARCHIVE is added to the attributes given at creation.
  EXPECT_EQ(GetFileAttributesW(u"C:\\temp.tmp"),
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  // CREATE_ALWAYS over the existing file replaces its attributes, so NORMAL leaves only ARCHIVE.
  created = Open(u"C:\\temp.tmp", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  CloseHandle(created);
  EXPECT_EQ(GetFileAttributesW(u"C:\\temp.tmp"), FILE_ATTRIBUTE_ARCHIVE);

  // A file this layer never described: read-only when nobody may write it.
  FILE* outside = ::fopen(OnDriveC("outside.txt").c_str(), "w");
  // A file made by fopen has no stored record, so its attributes come from its mode: 0444,
  // writable by nobody, gives READONLY plus ARCHIVE.
  ASSERT_NE(outside, nullptr);
  ::fclose(outside);
  ASSERT_EQ(::chmod(OnDriveC("outside.txt").c_str(), 0444), 0);
  EXPECT_EQ(GetFileAttributesW(u"C:\\outside.txt"),
            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);

  EXPECT_EQ(GetFileAttributesW(u"C:\\missing.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The ANSI call follows the same missing-file and missing-path rules.
  EXPECT_EQ(GetFileAttributesA("C:\\missing\\x.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(SetFileAttributesW(u"C:\\missing.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FsFileTest, AnsiPathsUseTheSystemCodePage) {
  MakeFile(u"C:\\caf\u00e9.txt", "x");
  EXPECT_EQ(GetFileAttributesA("C:\\caf\xe9.txt"), FILE_ATTRIBUTE_ARCHIVE);  // 1252 0xE9 is é
  // The upper-case name, with 0xC9 as the capital of 0xE9 in code page 1252, finds the same file:
  // names match without regard to case, accented letters included.
  HANDLE file = CreateFileA("C:\\CAF\xc9.TXT", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

TEST_F(FsFileTest, KeepsFileTimesAsFileTimes) {
  MakeFile(u"C:\\times.txt", "t");
  // FILE_WRITE_ATTRIBUTES alone is enough here to both set and read the times.
  HANDLE file = Open(u"C:\\times.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const FILETIME created = UnixSecondsToFileTime(1000000000);  // 2001-09-09
  // 1234567 extra 100 ns units check that fractions of a second survive the round trip.
  const FILETIME written = UInt64ToFileTime(FileTimeToUInt64(UnixSecondsToFileTime(1200000000)) +
                                            1234567);  // with 100 ns units
  // The access time is passed as nullptr and left as it is; only the creation and write times are
  // compared.
  ASSERT_TRUE(SetFileTime(file, &created, nullptr, &written));
  FILETIME c, a, w;
  ASSERT_TRUE(GetFileTime(file, &c, &a, &w));
  EXPECT_EQ(FileTimeToUInt64(c), FileTimeToUInt64(created));
  EXPECT_EQ(FileTimeToUInt64(w), FileTimeToUInt64(written));
  CloseHandle(file);

  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\times.txt", GetFileExInfoStandard, &data));
  EXPECT_EQ(FileTimeToUInt64(data.ftCreationTime), FileTimeToUInt64(created));
  EXPECT_EQ(FileTimeToUInt64(data.ftLastWriteTime), FileTimeToUInt64(written));
  EXPECT_EQ(data.nFileSizeLow, 1u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  // Converting back to seconds drops the 0.1234567 s fraction, giving 1200000000.
  EXPECT_EQ(FileTimeToUnixSeconds(data.ftLastWriteTime), 1200000000);
  // Level 1 is refused; GetFileExInfoStandard is the level that works above.
  EXPECT_FALSE(
      GetFileAttributesExW(u"C:\\times.txt", static_cast<GET_FILEEX_INFO_LEVELS>(1), &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Folders open for their times with backup semantics.
  HANDLE folder =
      Open(u"C:\\Windows", GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  // A folder handle opened with backup semantics and FILE_WRITE_ATTRIBUTES takes a new write time.
  ASSERT_TRUE(SetFileTime(folder, nullptr, nullptr, &written));
  ASSERT_TRUE(GetFileTime(folder, nullptr, nullptr, &w));
  EXPECT_EQ(FileTimeToUInt64(w), FileTimeToUInt64(written));
  CloseHandle(folder);
  EXPECT_EQ(FileTimeToUnixSeconds(UnixSecondsToFileTime(0)), 0);
  // A FILETIME counts 100 ns units from its own epoch, so Unix time 0 becomes this fixed offset,
  // and converting it back gives 0.
  EXPECT_EQ(FileTimeToUInt64(UnixSecondsToFileTime(0)), 116444736000000000ULL);
}

TEST_F(FsFileTest, AFullDiskIsReportedAsSuch) {
  // Z:\dev\full names the Linux device /dev/full, which refuses every write for lack of space.
  HANDLE full =
      Open(u"Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  // On a system without that device the test cannot run.
  if (full == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no /dev/full here";
  DWORD count = 99;
  // The failed write reports ERROR_DISK_FULL and a count of 0.
  EXPECT_FALSE(WriteFile(full, "data", 4, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(count, 0u);
  CloseHandle(full);
}

TEST_F(FsFileTest, DevicePathsAreNotFilesWithoutTheirServer) {
  // A named pipe path with no server behind it is not found, whether it is opened or asked for its
  // attributes.
  EXPECT_EQ(Open(u"\\\\.\\pipe\\nothing", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"\\\\.\\pipe\\nothing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace plat
