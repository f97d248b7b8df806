/*
 * Checks the plat::crt descriptor calls on the FsTest drive: _open with its access and creation
 * flags, _read, _write, _close, the 64-bit _lseeki64 and _commit. Each test checks return values
 * and errno, then reads the file back with ReadWhole or the Win32 calls, so the bytes left on disk
 * are checked and not only the answers. The last test pairs each errno with the Win32 code that
 * GetDosErrno keeps, and uses a ScopedFaultC to make one write meet a full disk.
 */
#include "platform/fs_descriptors.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/testing/fs_test_util.h"

namespace plat {
namespace {

using fs_test::FsTest;

// An empty fixture: setup and helpers all come from FsTest, and the subclass only gives these
// tests their own suite name.
class FsDescriptorsTest : public FsTest {};

TEST_F(FsDescriptorsTest, WritesAndReadsBytesUnchanged) {
  // Even with _O_TEXT the three bytes "a\nb" are written as they are, as the ReadWhole check below
  // shows; the newline is not widened.
  int fd = crt::_open("C:\\d.bin", crt::_O_WRONLY | crt::_O_CREAT | crt::_O_TEXT, crt::_S_IWRITE);
  ASSERT_NE(fd, -1) << errno;
  EXPECT_EQ(crt::_write(fd, "a\nb", 3), 3);
  // The descriptor is write-only, so even a zero-length read fails with EBADF.
  EXPECT_EQ(crt::_read(fd, nullptr, 0), -1);  // written-only descriptor
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(crt::_close(fd), 0);
  EXPECT_EQ(ReadWhole(u"C:\\d.bin"), "a\nb");

  fd = crt::_open("C:\\d.bin", crt::_O_RDONLY, 0);
  ASSERT_NE(fd, -1);
  char buffer[8] = {};
  EXPECT_EQ(crt::_read(fd, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "a\nb");
  // A read at the end of the file returns 0, not -1.
  EXPECT_EQ(crt::_read(fd, buffer, sizeof buffer), 0);
  EXPECT_EQ(crt::_write(fd, "x", 1), -1);
  EXPECT_EQ(crt::_close(fd), 0);
  // The first close frees the descriptor, so closing it again fails with EBADF.
  EXPECT_EQ(crt::_close(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FsDescriptorsTest, CreationFlagsChooseTheDisposition) {
  MakeFile(u"C:\\old.txt", "12345");
  struct Case {
    int flags;
    bool opens;
    std::string after;  // the content after opening and writing "Z"
  } cases[] = {
      {crt::_O_WRONLY, true, "Z2345"},
      {crt::_O_WRONLY | crt::_O_APPEND, true, "12345Z"},
      {crt::_O_WRONLY | crt::_O_TRUNC, true, "Z"},
      {crt::_O_WRONLY | crt::_O_CREAT, true, "Z2345"},
      {crt::_O_WRONLY | crt::_O_CREAT | crt::_O_EXCL, false, "12345"},
  };
  for (const Case& c : cases) {
    // Each case starts again from the same five bytes. Trace: _O_WRONLY alone opens at offset 0
    // without truncating, so "Z" overwrites one byte and gives "Z2345"; _O_APPEND writes at the
    // end and gives "12345Z"; _O_TRUNC empties the file first and gives "Z".
    MakeFile(u"C:\\old.txt", "12345");
    int fd = crt::_open("C:\\old.txt", c.flags, crt::_S_IREAD | crt::_S_IWRITE);
    EXPECT_EQ(fd != -1, c.opens) << c.flags;
    if (fd != -1) {
      EXPECT_EQ(crt::_write(fd, "Z", 1), 1);
      EXPECT_EQ(crt::_close(fd), 0);
    } else {
      // Only the _O_CREAT | _O_EXCL case fails; on an existing file it sets EEXIST and leaves the
      // content unchanged.
      EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(ReadWhole(u"C:\\old.txt"), c.after) << c.flags;
  }
  EXPECT_EQ(crt::_open("C:\\missing.txt", crt::_O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FsDescriptorsTest, CreatedWithoutWritePermissionIsReadOnly) {
  // A mode with _S_IREAD and no _S_IWRITE makes the new file read-only.
  int fd = crt::_open("C:\\ro.txt", crt::_O_WRONLY | crt::_O_CREAT, crt::_S_IREAD);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(crt::_write(fd, "x", 1), 1);  // the descriptor that created it may still write
  EXPECT_EQ(crt::_close(fd), 0);
  // The read-only attribute shows through Win32, and any later open for writing fails with EACCES.
  EXPECT_NE(GetFileAttributesW(u"C:\\ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(crt::_open("C:\\ro.txt", crt::_O_WRONLY, 0), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(FsDescriptorsTest, OpenDescriptorSharesOnlyReadingAndWriting) {
  MakeFile(u"C:\\s.txt", "data");
  int fd = crt::_open("C:\\s.txt", crt::_O_RDWR, 0);
  ASSERT_NE(fd, -1);
  // A share mode of 0 asks for sole access, which the open descriptor denies. Deletion also fails
  // until the descriptor is closed, because it does not share deletion.
  HANDLE exclusive = CreateFileW(u"C:\\s.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(u"C:\\s.txt"));
  EXPECT_EQ(crt::_close(fd), 0);
  EXPECT_TRUE(DeleteFileW(u"C:\\s.txt"));
}

TEST_F(FsDescriptorsTest, RefusesBadArguments) {
  // Two access modes at once, text with binary, and a bit that _open refuses. Each fails with
  // EINVAL before anything is created, as the final attribute check confirms.
  const int bad_flags[] = {crt::_O_WRONLY | crt::_O_RDWR, crt::_O_TEXT | crt::_O_BINARY, 0x10000};
  for (int flags : bad_flags) {
    EXPECT_EQ(crt::_open("C:\\x.txt", flags | crt::_O_CREAT, crt::_S_IWRITE), -1) << flags;
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(crt::_open(nullptr, crt::_O_RDONLY, 0), -1);
  EXPECT_EQ(crt::_open("", crt::_O_RDONLY, 0), -1);
  EXPECT_EQ(crt::_read(12345, nullptr, 0), -1);
  EXPECT_EQ(crt::_write(-1, "x", 1), -1);
  EXPECT_EQ(GetFileAttributesW(u"C:\\x.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FsDescriptorsTest, SeeksWithSixtyFourBitsInASparseFile) {
  int fd =
      crt::_open("C:/big.bin", crt::_O_RDWR | crt::_O_CREAT | crt::_O_BINARY | crt::_O_SEQUENTIAL,
                 crt::_S_IREAD | crt::_S_IWRITE);
  ASSERT_NE(fd, -1) << errno;
  // 5 GiB + 7 needs more than 32 bits. An offset cut to 32 bits would land at 1 GiB + 7, so both
  // this seek and the read-back would show it.
  const std::int64_t far = (std::int64_t{5} << 30) + 7;  // beyond 4 GiB and not a multiple of it
  EXPECT_EQ(crt::_lseeki64(fd, far, 0), far);
  EXPECT_EQ(crt::_write(fd, "tail", 4), 4);
  // Seeking 0 from the end gives far + 4, so the write past the gap extended the file.
  EXPECT_EQ(crt::_lseeki64(fd, 0, 2), far + 4);
  EXPECT_EQ(crt::_lseeki64(fd, -4, 1), far);
  char buffer[8] = {};
  EXPECT_EQ(crt::_read(fd, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  // The gap before far was never written, so bytes 1 and 2 read back as zeros.
  EXPECT_EQ(crt::_lseeki64(fd, 1, 0), 1);
  EXPECT_EQ(crt::_read(fd, buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), std::string(2, '\0'));
  EXPECT_EQ(crt::_commit(fd), 0);
  // A position before the start and origin 3 are both EINVAL; after the close the same calls fail
  // with EBADF.
  EXPECT_EQ(crt::_lseeki64(fd, -1, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(crt::_lseeki64(fd, 0, 3), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(crt::_close(fd), 0);
  EXPECT_EQ(crt::_lseeki64(fd, 0, 0), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(crt::_commit(fd), -1);
  EXPECT_EQ(errno, EBADF);
  // The same file under its backslashed name.
  fd = crt::_open("C:\\big.bin", crt::_O_RDONLY, 0);
  ASSERT_NE(fd, -1);
  // Reopened through backslashes, the file has the same size, so '/' and '\' name the same path.
  EXPECT_EQ(crt::_lseeki64(fd, 0, 2), far + 4);
  EXPECT_EQ(crt::_close(fd), 0);
}

// errno as the Windows run time sets it, and the Win32 error beside it.
TEST_F(FsDescriptorsTest, FailuresKeepTheWin32Error) {
  EXPECT_EQ(crt::_open("C:/missing.txt", crt::_O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  // Win32 code 2 is ERROR_FILE_NOT_FOUND, kept beside ENOENT.
  EXPECT_EQ(crt::GetDosErrno(), 2);

  // Created read-only through _S_IREAD, so reopening it for writing below gives EACCES with 5.
  int fd = crt::_open("C:/ro.txt", crt::_O_WRONLY | crt::_O_CREAT, crt::_S_IREAD);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(crt::_close(fd), 0);
  EXPECT_EQ(crt::_open("C:/ro.txt", crt::_O_WRONLY, 0), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(crt::GetDosErrno(), 5);

  fd = crt::_open("C:/full.bin", crt::_O_WRONLY | crt::_O_CREAT, crt::_S_IWRITE);
  ASSERT_NE(fd, -1);
  {
    // The fault lives in its own block, so the object is gone before the _close below runs.
    fault::ScopedFaultC full({fault::SiteE::kFileWrite, fault::KindE::kNoSpace, "full.bin"});
    EXPECT_EQ(crt::_write(fd, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(crt::GetDosErrno(), 112);
  }
  EXPECT_EQ(crt::_close(fd), 0);
  // The descriptor is closed, so the read gives EBADF with ERROR_INVALID_HANDLE, 6.
  EXPECT_EQ(crt::_read(fd, nullptr, 0), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(crt::GetDosErrno(), 6);
}

}  // namespace
}  // namespace plat
