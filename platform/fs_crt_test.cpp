/*
 * Checks the crt layer's run-time file calls against a tree built on drive C through FsTest
 * helpers such as MakeFile and OnDriveC. It covers the full and names-only folder searches, stat
 * and access, tree changes, the current and full paths, text and binary streams, share modes and
 * read-only files, and OpenNewLinuxFile. Each failing call is checked for both the errno from
 * GetErrno and the Windows error from GetDosErrno. RawBytes reads a file with no translation, and
 * TextModeModel predicts a text-mode read, so stream results can be compared with the bytes on
 * disk.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/crt.h"
#include "platform/fs.h"
#include "platform/testing/fs_test_util.h"

namespace plat {
namespace {

using fs_test::FsTest;

// Adds nothing to FsTest, so every test here runs with that fixture's setup and teardown alone.
class FsCrtTest : public FsTest {};

// The raw bytes of a file on disk.
std::string RawBytes(const std::string& linux_path) {
  std::string content;
  // Opened with "rb" so that nothing is translated. A file that cannot be opened yields an empty
  // string, the same as an empty file.
  if (std::FILE* file = std::fopen(linux_path.c_str(), "rb")) {
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    std::fclose(file);
  }
  return content;
}

TEST_F(FsCrtTest, FindsEntriesAndEndsWithENOENT) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\scan", nullptr));
  MakeFile(u"C:\\scan\\one.ini", "12345");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\scan\\one.ini", FILE_ATTRIBUTE_READONLY));
  crt::_wfinddata64_t data;
  std::intptr_t handle = crt::_wfindfirst64(u"C:\\scan\\*.*", &data);
  ASSERT_NE(handle, -1);
  std::vector<std::u16string> names{data.name};
  // The first entry found is "." and carries the directory bit alone.
  EXPECT_EQ(data.attrib, FILE_ATTRIBUTE_DIRECTORY);
  while (crt::_wfindnext64(handle, &data) == 0) {
    names.push_back(data.name);
    if (names.back() == u"one.ini") {
      EXPECT_EQ(data.attrib, FILE_ATTRIBUTE_READONLY);
      // The size is 5, the length of "12345" written by MakeFile.
      EXPECT_EQ(data.size, 5);
      EXPECT_GT(data.time_write, 0);
    }
  }
  EXPECT_EQ(crt::GetErrno(), ENOENT);
  EXPECT_EQ(crt::GetDosErrno(), static_cast<int>(ERROR_NO_MORE_FILES));
  // The dot entries come first, then the one file, so nothing beyond these three was listed.
  EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"one.ini"}));
  EXPECT_EQ(crt::_findclose(handle), 0);
  // After the first close the handle is no longer valid, so a second close fails with EINVAL
  // rather than closing anything.
  EXPECT_EQ(crt::_findclose(handle), -1);
  EXPECT_EQ(crt::GetErrno(), EINVAL);

  // A pattern with no match and a folder that does not exist both end with ENOENT.
  EXPECT_EQ(crt::_wfindfirst64(u"C:\\scan\\*.exe", &data), -1);
  EXPECT_EQ(crt::GetErrno(), ENOENT);
  EXPECT_EQ(crt::_wfindfirst64(u"C:\\nothing\\*.*", &data), -1);
  EXPECT_EQ(crt::GetErrno(), ENOENT);
  EXPECT_EQ(crt::_wfindfirst64(nullptr, &data), -1);
  EXPECT_EQ(crt::GetErrno(), EINVAL);
}

// The names-and-kinds search hands out what the full search does, with the kind bits alone,
// and reads an entry's whole record on demand.
TEST_F(FsCrtTest, NamesSearchMatchesTheFullSearch) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\scan", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\scan\\Sub", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\away", nullptr));
  MakeFile(u"C:\\scan\\b.txt", "12345");
  MakeFile(u"C:\\scan\\A.ini", "1");
  MakeFile(u"C:\\scan\\gone.txt", "x");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\scan\\b.txt", FILE_ATTRIBUTE_READONLY));
  // One link to a folder and one to a file, so both searches report entries that carry a reparse
  // point.
  ASSERT_EQ(::symlink(OnDriveC("away").c_str(), OnDriveC("scan/to-away").c_str()), 0);
  ASSERT_EQ(::symlink("b.txt", OnDriveC("scan/to-b").c_str()), 0);

  std::vector<crt::_wfinddata64_t> full;
  crt::_wfinddata64_t data;
  std::intptr_t handle = crt::_wfindfirst64(u"C:\\scan\\*.*", &data);
  ASSERT_NE(handle, -1);
  do {
    full.push_back(data);
  } while (crt::_wfindnext64(handle, &data) == 0);
  // A search of the full kind is not a names search.
  EXPECT_EQ(crt::_wfindnextnames(handle, &data), -1);
  EXPECT_EQ(crt::GetErrno(), EINVAL);
  // Reading a whole record is refused on a full search as well.
  EXPECT_EQ(crt::_wfindrecord(handle, &data), -1);
  crt::_findclose(handle);

  std::vector<crt::_wfinddata64_t> names;
  handle = crt::_wfindfirstnames(u"C:\\scan\\*.*", &data);
  ASSERT_NE(handle, -1);
  do {
    names.push_back(data);
    crt::_wfinddata64_t record;
    // gone.txt is deleted after its name was listed, so reading its record fails with ENOENT. The
    // continue jumps to the do-while condition, so the search still moves on.
    if (std::u16string(data.name) == u"gone.txt") {
      ASSERT_TRUE(DeleteFileW(u"C:\\scan\\gone.txt"));
      EXPECT_EQ(crt::_wfindrecord(handle, &record), -1);
      EXPECT_EQ(crt::GetErrno(), ENOENT);
      continue;
    }
    ASSERT_EQ(crt::_wfindrecord(handle, &record), 0) << names.size();
    // Both searches list in the same order, so the full-search entry at index names.size() - 1 is
    // the one that matches.
    const crt::_wfinddata64_t& expected = full[names.size() - 1];
    EXPECT_EQ(record.attrib, expected.attrib);
    EXPECT_EQ(record.size, expected.size);
    EXPECT_EQ(record.time_write, expected.time_write);
    EXPECT_EQ(record.time_create, expected.time_create);
    EXPECT_EQ(std::u16string(record.name), std::u16string(expected.name));
  } while (crt::_wfindnextnames(handle, &data) == 0);
  EXPECT_EQ(crt::GetErrno(), ENOENT);
  EXPECT_EQ(crt::_findclose(handle), 0);

  ASSERT_EQ(names.size(), full.size());
  // The names search keeps only these two bits. For example, read-only b.txt has
  // FILE_ATTRIBUTE_READONLY in the full search and 0 here.
  const unsigned kinds = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  for (std::size_t i = 0; i < full.size(); ++i) {
    EXPECT_EQ(std::u16string(names[i].name), std::u16string(full[i].name));
    EXPECT_EQ(names[i].attrib, full[i].attrib & kinds);
    // The names search never fills in a size. A size comes only from _wfindrecord.
    EXPECT_EQ(names[i].size, 0);
  }
  EXPECT_EQ(crt::_wfindfirstnames(u"C:\\scan\\*.exe", &data), -1);
  EXPECT_EQ(crt::GetErrno(), ENOENT);
  EXPECT_EQ(crt::_wfindfirstnames(u"C:\\nothing\\*.*", &data), -1);
  EXPECT_EQ(crt::GetErrno(), ENOENT);
}

// tool.EXE is created but looked up as tool.exe, so the lookup ignores case. The read-only
// notes.txt loses its write bits, giving 0444 where tool.exe has 0777.
TEST_F(FsCrtTest, StatsFilesAndFoldersAsTheWindowsRunTimeDoes) {
  MakeFile(u"C:\\tool.EXE", "MZ");
  MakeFile(u"C:\\notes.txt", "abc");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\notes.txt", FILE_ATTRIBUTE_READONLY));
  struct Case {
    std::u16string path;
    std::uint16_t mode;
    std::int64_t size;
  } cases[] = {
      {u"C:\\tool.exe", crt::_S_IFREG | 0777, 2},
      {u"C:\\notes.txt", crt::_S_IFREG | 0444, 3},
      {u"C:\\Windows", crt::_S_IFDIR | 0777, 0},
      {u"\\\\?\\C:\\Windows\\", crt::_S_IFDIR | 0777, 0},
  };
  for (const Case& test : cases) {
    crt::Stat64 st;
    ASSERT_EQ(crt::_wstat64(test.path.c_str(), &st), 0);
    EXPECT_EQ(st.mode, test.mode);
    EXPECT_EQ(st.size, test.size);
    EXPECT_EQ(st.dev, 2u);  // C:
    EXPECT_EQ(st.nlink, 1);
    EXPECT_GT(st.modify_time, 0);
  }
  crt::Stat64 st;
  ASSERT_EQ(crt::_stat64("c:\\NOTES.TXT", &st), 0);
  EXPECT_EQ(st.size, 3);
  // An empty path is an invalid argument (EINVAL), not a missing file.
  EXPECT_EQ(crt::_stat64("", &st), -1);
  EXPECT_EQ(crt::GetErrno(), EINVAL);
  // A trailing backslash after a file name and a wildcard in the path both count as missing.
  for (const char16_t* missing : {u"C:\\none.txt", u"C:\\notes.txt\\", u"C:\\*.txt"}) {
    EXPECT_EQ(crt::_wstat64(missing, &st), -1);
    EXPECT_EQ(crt::GetErrno(), ENOENT);
  }

  // The access modes are 0 for existence, 2 for write, 4 for read and 6 for read and write. Mode 6
  // fails only because of the read-only attribute, and mode 1 is refused with EINVAL.
  EXPECT_EQ(crt::_waccess(u"C:\\notes.txt", 4), 0);
  EXPECT_EQ(crt::_waccess(u"C:\\notes.txt", 6), -1);
  EXPECT_EQ(crt::GetErrno(), EACCES);
  EXPECT_EQ(crt::_waccess(u"C:\\tool.exe", 2), 0);
  EXPECT_EQ(crt::_waccess(u"C:\\Windows", 6), 0);
  EXPECT_EQ(crt::_waccess(u"C:\\none.txt", 0), -1);
  EXPECT_EQ(crt::GetErrno(), ENOENT);
  EXPECT_EQ(crt::_waccess(u"C:\\tool.exe", 1), -1);
  EXPECT_EQ(crt::GetErrno(), EINVAL);
}

// The steps depend on one another: "mkdir again" needs "mkdir", and "rmdir not empty" needs the
// earlier rename into C:\made.
TEST_F(FsCrtTest, ChangesTheTreeWithRunTimeErrorNumbers) {
  MakeFile(u"C:\\ro.txt", "r");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  MakeFile(u"C:\\x.txt", "x");
  MakeFile(u"C:\\y.txt", "y");
  // Run in order; each step's errno and _doserrno are checked when it fails.
  struct Step {
    const char* name;
    std::function<int()> run;
    int error;  // 0: the step succeeds
    DWORD dos_error;
  } steps[] = {
      {"mkdir", [] { return crt::_wmkdir(u"C:\\made"); }, 0, 0},
      {"mkdir again", [] { return crt::_wmkdir(u"C:\\made"); }, EEXIST, ERROR_ALREADY_EXISTS},
      {"mkdir no parent", [] { return crt::_wmkdir(u"C:\\no\\made"); }, ENOENT,
       ERROR_PATH_NOT_FOUND},
      {"remove read-only", [] { return crt::_wremove(u"C:\\ro.txt"); }, EACCES,
       ERROR_ACCESS_DENIED},
      {"remove folder", [] { return crt::_wremove(u"C:\\made"); }, EACCES, ERROR_ACCESS_DENIED},
      {"remove missing", [] { return crt::_wremove(u"C:\\gone.txt"); }, ENOENT,
       ERROR_FILE_NOT_FOUND},
      {"rename onto existing", [] { return crt::_wrename(u"C:\\x.txt", u"C:\\y.txt"); }, EEXIST,
       ERROR_ALREADY_EXISTS},
      {"rename", [] { return crt::_wrename(u"C:\\x.txt", u"C:\\made\\x.txt"); }, 0, 0},
      {"rmdir not empty", [] { return crt::_wrmdir(u"C:\\made"); }, ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {"remove", [] { return crt::_wremove(u"C:\\made\\x.txt"); }, 0, 0},
      {"rmdir", [] { return crt::_wrmdir(u"C:\\made"); }, 0, 0},
      {"rmdir missing", [] { return crt::_wrmdir(u"C:\\made"); }, ENOENT, ERROR_FILE_NOT_FOUND},
  };
  for (const Step& step : steps) {
    // errno is cleared so that a value left by an earlier step cannot satisfy the check.
    crt::SetErrno(0);
    int result = step.run();
    if (step.error == 0) {
      EXPECT_EQ(result, 0) << step.name;
      continue;
    }
    EXPECT_EQ(result, -1) << step.name;
    EXPECT_EQ(crt::GetErrno(), step.error) << step.name;
    // _doserrno is checked only on failing steps. For example, rename onto an existing file fails
    // with EEXIST and ERROR_ALREADY_EXISTS instead of replacing the file.
    EXPECT_EQ(crt::GetDosErrno(), static_cast<int>(step.dos_error)) << step.name;
  }
}

TEST_F(FsCrtTest, GivesTheCurrentAndFullPaths) {
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Windows"));
  // A null buffer with size 0 asks the call to allocate the result, which the caller frees with
  // std::free.
  WCHAR* owned = crt::_wgetcwd(nullptr, 0);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(std::u16string(owned), u"C:\\Windows");
  std::free(owned);
  EXPECT_EQ(crt::_getdrive(), 3);  // C:
  WCHAR small[4];
  // "C:\Windows" needs 11 characters with its terminator, and only 4 are given, so the call fails
  // with ERANGE.
  EXPECT_EQ(crt::_wgetcwd(small, 4), nullptr);
  EXPECT_EQ(crt::GetErrno(), ERANGE);
  WCHAR buffer[MAX_PATH];
  ASSERT_EQ(crt::_wgetcwd(buffer, MAX_PATH), buffer);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows");

  // The relative path is resolved against C:\Windows, and System32\..\Temp folds to
  // C:\Windows\Temp.
  owned = crt::_wfullpath(nullptr, u"System32\\..\\Temp\\x.log", 0);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(std::u16string(owned), u"C:\\Windows\\Temp\\x.log");
  std::free(owned);
  ASSERT_EQ(crt::_wfullpath(buffer, u"\\\\?\\C:\\a\\.\\b", MAX_PATH), buffer);
  EXPECT_EQ(std::u16string(buffer), u"\\\\?\\C:\\a\\b");
  EXPECT_EQ(crt::_wfullpath(small, u"C:\\long\\name", 4), nullptr);
  EXPECT_EQ(crt::GetErrno(), ERANGE);
  // An empty path gives the current folder.
  ASSERT_EQ(crt::_wfullpath(buffer, u"", MAX_PATH), buffer);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows");
}

TEST_F(FsCrtTest, TextStreamsTranslateLineEndsAndBinaryStreamsDoNot) {
  std::FILE* out = crt::_wfopen(u"C:\\text.txt", u"wt");
  ASSERT_NE(out, nullptr);
  std::fputs("one\ntwo\n", out);
  std::fclose(out);
  // Each LF written in text mode reaches the disk as CR LF.
  EXPECT_EQ(RawBytes(OnDriveC("text.txt")), "one\r\ntwo\r\n");

  out = crt::_wfopen(u"C:\\text.txt", u"a");  // text is the default
  ASSERT_NE(out, nullptr);
  std::fseek(out, 0, SEEK_SET);  // appending ignores the position
  std::fputs("three\n", out);
  std::fclose(out);
  EXPECT_EQ(RawBytes(OnDriveC("text.txt")), "one\r\ntwo\r\nthree\r\n");

  out = crt::_wfopen(u"C:\\raw.bin", u"wb");
  ASSERT_NE(out, nullptr);
  // The write is 13 bytes in all: the 8 bytes up to and including Ctrl-Z, plus "after".
  std::fwrite(
      "a\r\nb\rc\n\x1A"
      "after",
      1, 13, out);
  std::fclose(out);
  EXPECT_EQ(RawBytes(OnDriveC("raw.bin")), std::string("a\r\nb\rc\n\x1A"
                                                       "after",
                                                       13));

  // Reading text: CR LF becomes LF, a lone CR stays, Ctrl-Z ends the data.
  std::FILE* in = crt::_wfopen(u"C:\\raw.bin", u"r");
  ASSERT_NE(in, nullptr);
  char buffer[64];
  std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
  // The text read turns CR LF into LF, keeps the lone CR, and stops at Ctrl-Z, so "after" is never
  // seen and end of file is set.
  EXPECT_EQ(std::string(buffer, n), "a\nb\rc\n");
  EXPECT_TRUE(std::feof(in));
  std::fclose(in);
  in = crt::_wfopen(u"C:\\raw.bin", u"rb");
  ASSERT_NE(in, nullptr);
  n = std::fread(buffer, 1, sizeof buffer, in);
  // The binary read returns all 13 bytes, including those after Ctrl-Z.
  EXPECT_EQ(n, 13u);
  std::fclose(in);

  // A CR LF pair split across two reads of the stream's buffer is still one line end.
  in = crt::_wfopen(u"C:\\text.txt", u"rt");
  ASSERT_NE(in, nullptr);
  char tiny[4];
  // With a 4-byte buffer the first fill holds "one\r" and its LF arrives in the next fill, yet
  // fgetc still yields a single "\n".
  ASSERT_EQ(std::setvbuf(in, tiny, _IOFBF, sizeof tiny), 0);
  std::string lines;
  int c;
  while ((c = std::fgetc(in)) != EOF) lines += static_cast<char>(c);
  EXPECT_EQ(lines, "one\ntwo\nthree\n");
  std::fclose(in);
}

// What a text-mode read gives for the bytes on disk: CR LF becomes LF, any other CR stays, and
// a Ctrl-Z ends the data.
std::string TextModeModel(const std::string& raw) {
  // Stops at the first Ctrl-Z and drops a CR only when the next byte is LF. For example,
  // "a\r\r\nb" gives "a\r\nb", and a CR at the very end is kept.
  std::string text;
  for (std::size_t i = 0; i < raw.size() && raw[i] != '\x1A'; ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  return text;
}

TEST_F(FsCrtTest, TextReadsTranslateWhereverTheStreamBufferEnds) {
  const std::string kFiles[] = {
      "a\r\r\nb\r\n\r\nc\n\rd\r",       // CR pairs, a lone CR, a CR at the end
      "\r\n\r\n\r\r\r\nxy\r\x1Az\r\n",  // a CR before the Ctrl-Z, bytes after it
      "plain text without any line ends at all, long enough to fill buffers",
      std::string("nul\0\r\nbyte\r", 11),
  };
  for (const std::string& file : kFiles) {
    MakeFile(u"C:\\cr.txt", file);
    // Buffer sizes 1 to 9 place a buffer boundary at every offset of the short files, including
    // between a CR and its LF.
    for (int buffer_size = 1; buffer_size <= 9; ++buffer_size) {
      SCOPED_TRACE(::testing::Message() << "buffer " << buffer_size << " file " << file);
      std::FILE* in = crt::_wfopen(u"C:\\cr.txt", u"r");
      ASSERT_NE(in, nullptr);
      // The buffer is destroyed at the end of each pass, after fclose, because the stream uses it
      // until it is closed.
      std::vector<char> buffer(static_cast<std::size_t>(buffer_size));
      ASSERT_EQ(std::setvbuf(in, buffer.data(), _IOFBF, buffer.size()), 0);
      std::string read;
      int c;
      while ((c = std::fgetc(in)) != EOF) read += static_cast<char>(c);
      EXPECT_EQ(read, TextModeModel(file));
      EXPECT_TRUE(std::feof(in));
      std::fclose(in);
    }
  }
}

TEST_F(FsCrtTest, StreamsKeepSharingAndReadOnlyLikeHandles) {
  // _SH_DENYRW blocks every other open, which fails with EACCES and ERROR_SHARING_VIOLATION.
  std::FILE* exclusive = crt::_wfsopen(u"C:\\s.txt", u"w", crt::_SH_DENYRW);
  ASSERT_NE(exclusive, nullptr);
  EXPECT_EQ(crt::_wfopen(u"C:\\s.txt", u"r"), nullptr);
  EXPECT_EQ(crt::GetErrno(), EACCES);
  EXPECT_EQ(crt::GetDosErrno(), static_cast<int>(ERROR_SHARING_VIOLATION));
  std::fclose(exclusive);
  std::FILE* reader = crt::_wfsopen(u"C:\\s.txt", u"r", crt::_SH_DENYWR);
  ASSERT_NE(reader, nullptr);
  // A reader that denies only writing still admits a second reader, but an open for appending is
  // refused.
  std::FILE* second = crt::_wfsopen(u"C:\\s.txt", u"r", crt::_SH_DENYNO);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(crt::_wfopen(u"C:\\s.txt", u"a"), nullptr);
  EXPECT_EQ(crt::GetErrno(), EACCES);
  if (second) std::fclose(second);
  std::fclose(reader);

  ASSERT_TRUE(SetFileAttributesW(u"C:\\s.txt", FILE_ATTRIBUTE_READONLY));
  // With the read-only attribute set, any open that writes fails ("w" and "r+"), while "r"
  // succeeds.
  EXPECT_EQ(crt::_wfopen(u"C:\\s.txt", u"w"), nullptr);
  EXPECT_EQ(crt::GetErrno(), EACCES);
  EXPECT_EQ(crt::_wfopen(u"C:\\s.txt", u"r+"), nullptr);
  std::FILE* readable = crt::_wfopen(u"C:\\s.txt", u"r");
  EXPECT_NE(readable, nullptr);
  if (readable) std::fclose(readable);

  // Modes and paths the run time refuses.
  for (const char16_t* mode : {u"", u"q", u"rw", u"r++", u"rbt", u"rx", u"r,ccs=UTF-8"}) {
    // The failure message prints only the mode's length, since a u16string cannot be streamed. The
    // modes name no access, use an unknown letter, combine r and w, double the +, combine b and t,
    // put x with r, or give an encoding.
    EXPECT_EQ(crt::_wfopen(u"C:\\s.txt", mode), nullptr) << std::u16string(mode).size();
    EXPECT_EQ(crt::GetErrno(), EINVAL);
  }
  EXPECT_EQ(crt::_wfsopen(u"C:\\s.txt", u"r", 0x99), nullptr);
  EXPECT_EQ(crt::GetErrno(), EINVAL);
  EXPECT_EQ(crt::_wfopen(u"C:\\missing\\s.txt", u"w"), nullptr);
  EXPECT_EQ(crt::GetErrno(), ENOENT);
  // "wx" creates the file only if it is absent, so the second open fails with EEXIST.
  std::FILE* created = crt::_wfopen(u"C:\\new.txt", u"wx");
  ASSERT_NE(created, nullptr);
  std::fclose(created);
  EXPECT_EQ(crt::_wfopen(u"C:\\new.txt", u"wx"), nullptr);
  EXPECT_EQ(crt::GetErrno(), EEXIST);

  // fopen takes its path in the system code page.
  std::FILE* ansi = crt::fopen("C:\\caf\xe9.log", "w+b");
  ASSERT_NE(ansi, nullptr);
  std::fputs("x", ansi);
  std::fclose(ansi);
  EXPECT_EQ(RawBytes(OnDriveC("caf\xc3\xa9.log")), "x");
}

TEST_F(FsCrtTest, ANewLinuxFileTakesItsBytesAsGivenAndNeverAnotherFilesPlace) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\made", nullptr));
  const std::string path = OnDriveC("made/new.bin");
  std::FILE* stream = crt::OpenNewLinuxFile(path.c_str());
  ASSERT_NE(stream, nullptr);
  // LF, CR LF and Ctrl-Z are all included, so any text translation would show up in RawBytes.
  const std::string bytes = std::string("a\nb\r\n\x1A") + std::string(20000, 'z');
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
  EXPECT_EQ(std::fputs("end\n", stream), 1);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(RawBytes(path), bytes + "end\n");
  // Created as std::fopen creates files: 0666 less the umask.
  const ::mode_t mask = ::umask(0);
  ::umask(mask);
  struct ::stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);

  // Whatever has the name stays as it is, a link that leads nowhere included (it is not
  // followed to make its target).
  ASSERT_EQ(::symlink(OnDriveC("made/target.bin").c_str(), OnDriveC("made/link.bin").c_str()), 0);
  ASSERT_EQ(::mkdir(OnDriveC("made/folder").c_str(), 0755), 0);
  // An existing file, a link that leads nowhere and a folder all count as taken and give EEXIST.
  for (const char* name : {"new.bin", "link.bin", "folder"}) {
    SCOPED_TRACE(name);
    crt::SetErrno(0);
    EXPECT_EQ(crt::OpenNewLinuxFile(OnDriveC(std::string("made/") + name).c_str()), nullptr);
    EXPECT_EQ(crt::GetErrno(), EEXIST);
  }
  EXPECT_EQ(RawBytes(path), bytes + "end\n");
  // The target of the dangling link was not created.
  EXPECT_NE(::access(OnDriveC("made/target.bin").c_str(), F_OK), 0);
  crt::SetErrno(0);
  // A missing parent folder gives ENOENT.
  EXPECT_EQ(crt::OpenNewLinuxFile(OnDriveC("made/missing/new.bin").c_str()), nullptr);
  EXPECT_EQ(crt::GetErrno(), ENOENT);

  // A stream for writing only.
  stream = crt::OpenNewLinuxFile(OnDriveC("made/write-only.bin").c_str());
  ASSERT_NE(stream, nullptr);
  // The stream is for writing only, so a read returns EOF.
  EXPECT_EQ(std::fgetc(stream), EOF);
  EXPECT_EQ(std::fclose(stream), 0);
}

}  // namespace
}  // namespace plat
