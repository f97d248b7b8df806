/*
 * Tests how the platform layer maps Windows paths onto the Linux file system and back, and how the
 * Win32-style path calls built on that mapping behave. Every test runs in the FsTest fixture. Its
 * root_ takes a machine configuration through WriteMachineConf, where entries such as drive_d add
 * drives. OnDriveC gives the Linux path of a name on drive C. Mapped wraps WindowsPathToLinux so
 * that a failure shows up in an equality check as its error code. The cases cover drive, share and
 * prefix mapping, refusals, the reverse mapping, case folding, the layout of drive C, buffer
 * sizing, the current directory, full, long and short paths, the drive list and free space.
 */
#include <unistd.h>

#include <string>

#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/testing/fs_test_util.h"
#include "platform/testing/test_paths.h"

namespace plat {
namespace {

using fs_test::FsTest;
using plat::testing::IsDirectory;
using plat::testing::Utf8;

// Returns the mapped Linux path, or "<error N>" with the last error code when mapping fails, so a
// failed case in EXPECT_EQ prints its reason and can never equal an expected path.
std::string Mapped(const std::u16string& path) {
  std::string linux_path;
  if (!WindowsPathToLinux(path, &linux_path))
    return "<error " + std::to_string(GetLastError()) + ">";
  return linux_path;
}

// Empty subclass: these tests keep FsTest's setup under their own suite name.
class FsPathTest : public FsTest {};

TEST_F(FsPathTest, MapsDrivesSharesAndPrefixesToLinuxPaths) {
  // A fresh temporary directory becomes drive D. It is written into the machine configuration
  // before any case maps a path, so the D: case resolves into it.
  std::string extra = plat::testing::MakeTempDirectory("veldrane-drive-d-");
  root_.WriteMachineConf("drive_d = " + extra + "\n");
  const std::string c = OnDriveC("");
  // UNC paths land below "unc" in the machine root, one directory level for the server and one for
  // the share.
  const std::string unc = root_.path() + "/unc";
  struct Case {
    std::u16string windows;
    std::string linux_path;
  } cases[] = {
      {u"C:\\Windows", c + "/Windows"},
      {u"c:/windows/SYSTEM32", c + "/Windows/System32"},  // found without regard to case
      {u"C:\\WINDOWS\\system32\\new.txt", c + "/Windows/System32/new.txt"},
      {u"C:\\Windows\\.\\Temp\\..\\System32", c + "/Windows/System32"},
      {u"C:\\..\\..\\..\\etc\\passwd", c + "/etc/passwd"},  // never above the drive
      {u"C:\\Windows.\\Temp  ", c + "/Windows/Temp"},       // trailing dots and spaces dropped
      {u"C:\\", c},
      {u"Z:\\", "/"},
      {u"z:\\etc", "/etc"},
      {u"D:\\sub\\file", extra + "/sub/file"},
      {u"\\\\?\\C:\\Windows\\System32", c + "/Windows/System32"},
      {u"\\\\?\\c:\\windows", c + "/Windows"},
      {u"\\\\server\\share\\dir\\f.txt", unc + "/server/share/dir/f.txt"},
      {u"\\\\server\\share\\..\\..\\x", unc + "/server/share/x"},  // never above the share
      {u"\\\\?\\UNC\\server\\share\\f", unc + "/server/share/f"},
      {u"\\\\.\\C:\\Windows", c + "/Windows"},
  };
  for (const Case& test : cases) {
    // The input is converted with Utf8 into the failure message so it names the case that failed.
    EXPECT_EQ(Mapped(test.windows), test.linux_path) << Utf8(test.windows);
  }
  // Still reached when cases fail, since EXPECT_EQ does not end the test.
  plat::testing::RemoveTree(extra);
}

TEST_F(FsPathTest, RefusesPathsThatNameNothing) {
  // The case built with an explicit length of 6 keeps the NUL between "a" and "b" inside the
  // string, and the 32800 'a's make the prefixed path longer than the mapping accepts.
  struct Case {
    std::u16string windows;
    DWORD error;
  } cases[] = {
      {u"", ERROR_PATH_NOT_FOUND},
      {u"Q:\\x", ERROR_PATH_NOT_FOUND},  // a drive that is not mapped
      {u"\\\\server", ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\", ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\Volume{1}\\x", ERROR_PATH_NOT_FOUND},
      {u"C:\\a<b", ERROR_INVALID_NAME},
      {u"C:\\a|b\\c", ERROR_INVALID_NAME},
      {u"C:\\a*b", ERROR_INVALID_NAME},
      {u"C:\\file.txt:stream", ERROR_INVALID_NAME},
      {std::u16string(u"C:\\a\0b", 6), ERROR_INVALID_NAME},
      {u"\\\\?\\C:\\" + std::u16string(32800, u'a'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& test : cases) {
    std::string linux_path;
    // Clearing the last error first makes the check after the call see only what this call set,
    // not a leftover from the previous case.
    SetLastError(0);
    EXPECT_FALSE(WindowsPathToLinux(test.windows, &linux_path)) << Utf8(test.windows);
    EXPECT_EQ(GetLastError(), test.error) << Utf8(test.windows);
  }
}

// Reverse mapping picks the drive whose root is the longest prefix of the Linux path. Drive C lies
// inside "/", which is Z:, yet C: paths come back as C:, and a path below the share directories
// comes back in UNC form.
TEST_F(FsPathTest, MapsLinuxPathsBackWithTheLongestMapping) {
  std::string extra = plat::testing::MakeTempDirectory("veldrane-drive-d-");
  // The trailing slash on the configured root must not stop extra + "/a/b" from matching it.
  root_.WriteMachineConf("drive_d = " + extra + "/\n");
  // "Windows/../Users/./x" is resolved to C:\Users\x, and a share with nothing below it maps to
  // \\srv\shr without a trailing backslash.
  struct Case {
    std::string linux_path;
    std::u16string windows;
  } cases[] = {
      {OnDriveC("Windows/System32"), u"C:\\Windows\\System32"},
      {OnDriveC(""), u"C:\\"},
      {OnDriveC("Windows/../Users/./x"), u"C:\\Users\\x"},
      {"/etc/hosts", u"Z:\\etc\\hosts"},
      {"/", u"Z:\\"},
      {extra + "/a/b", u"D:\\a\\b"},
      {root_.path() + "/unc/srv/shr/x/y", u"\\\\srv\\shr\\x\\y"},
      {root_.path() + "/unc/srv/shr", u"\\\\srv\\shr"},
  };
  for (const Case& test : cases) {
    std::u16string windows;
    // ASSERT rather than EXPECT, since comparing the output is pointless when the call failed.
    ASSERT_TRUE(LinuxPathToWindows(test.linux_path, &windows)) << test.linux_path;
    EXPECT_EQ(windows, test.windows) << test.linux_path;
  }
  std::u16string windows;
  // An empty Linux path is refused with ERROR_INVALID_PARAMETER, while an empty Windows path in
  // the other direction gives ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(LinuxPathToWindows("", &windows));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  plat::testing::RemoveTree(extra);
}

TEST_F(FsPathTest, RoundTripsNamesWithUnicodeAndFoldsTheirCase) {
  // The directory is created through the Windows call and must appear on disk with exactly the
  // spelling given.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Ünïcödé Ordner", nullptr));
  ASSERT_TRUE(IsDirectory(OnDriveC("Ünïcödé Ordner")));
  // Simple case folding beyond ASCII: Ü/ü, Ï/ï, and the Greek sigma forms.
  EXPECT_EQ(Mapped(u"C:\\üNÏCÖDÉ ORDNER"), OnDriveC("Ünïcödé Ordner"));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\ΟΔΟΣ", nullptr));
  // The lowercase name ends in final sigma here and in ordinary sigma on the next line, and both
  // must find the capital Σ on disk.
  EXPECT_EQ(Mapped(u"C:\\οδος"), OnDriveC("ΟΔΟΣ"));
  EXPECT_EQ(Mapped(u"C:\\οδοσ"), OnDriveC("ΟΔΟΣ"));

  std::u16string back;
  // Going back, the spelling on disk is returned, not the spelling of any lookup.
  ASSERT_TRUE(LinuxPathToWindows(OnDriveC("Ünïcödé Ordner"), &back));
  EXPECT_EQ(back, u"C:\\Ünïcödé Ordner");
}

TEST_F(FsPathTest, LaysOutDriveCAsAFreshInstallation) {
  WCHAR buffer[MAX_PATH];
  // 10 is the length of "C:\Windows" and 19 that of "C:\Windows\System32", both without the NUL. A
  // and W calls alternate so that neither form relies on the other having been called first.
  ASSERT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 10u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows");
  char ansi[MAX_PATH];
  ASSERT_EQ(GetSystemDirectoryA(ansi, MAX_PATH), 19u);
  EXPECT_STREQ(ansi, "C:\\Windows\\System32");
  ASSERT_EQ(GetSystemDirectoryW(buffer, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows\\System32");
  ASSERT_EQ(GetWindowsDirectoryA(ansi, MAX_PATH), 10u);
  EXPECT_STREQ(ansi, "C:\\Windows");

  DWORD length = GetTempPathW(MAX_PATH, buffer);
  ASSERT_GT(length, 0u);
  std::u16string temp(buffer, length);
  EXPECT_EQ(temp.back(), u'\\');
  EXPECT_EQ(temp.rfind(u"C:\\Users\\", 0), 0u);
  EXPECT_NE(temp.find(u"\\AppData\\Local\\Temp\\"), std::u16string::npos);
  EXPECT_EQ(GetTempPathA(MAX_PATH, ansi), length);
  // An exact match with FILE_ATTRIBUTE_DIRECTORY shows the folder exists and has no other
  // attribute bits set.
  EXPECT_EQ(GetFileAttributesW(temp.c_str()), FILE_ATTRIBUTE_DIRECTORY);

  for (const char* folder :
       {"Windows/System32", "Windows/Temp", "Program Files", "ProgramData", "Users/Public"}) {
    EXPECT_TRUE(IsDirectory(OnDriveC(folder))) << folder;
  }
  // From ...\AppData\Local\Temp\, the two ".." steps reach AppData, so this checks that
  // AppData\Roaming exists as well.
  EXPECT_TRUE(IsDirectory(Mapped(temp + u"..\\..\\Roaming")));
}

TEST_F(FsPathTest, FillsBuffersOrTellsTheSizeNeeded) {
  WCHAR small[5] = {u'x', u'x', u'x', u'x', u'x'};
  // C:\Windows needs 11 units with its NUL. A buffer that is too small gets that size back and is
  // left untouched.
  EXPECT_EQ(GetWindowsDirectoryW(small, 5), 11u);  // the size with the NUL
  EXPECT_EQ(small[0], u'x');                       // left alone
  EXPECT_EQ(GetWindowsDirectoryW(nullptr, 0), 11u);
  WCHAR exact[11];
  // Ten units hold the characters but not the NUL, so the buffer still counts as too small. With
  // 11 units the call succeeds and returns 10, the length without the NUL.
  EXPECT_EQ(GetWindowsDirectoryW(exact, 10), 11u);  // no room for the NUL
  EXPECT_EQ(GetWindowsDirectoryW(exact, 11), 10u);
  char ansi[4];
  // Both calls fail for lack of room and report the size needed, so the two forms must agree on
  // it.
  EXPECT_EQ(GetTempPathA(4, ansi), GetTempPathW(0, nullptr));
  EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), GetCurrentDirectoryA(0, nullptr));
}

TEST_F(FsPathTest, KeepsTheCurrentDirectoryAsAWindowsPath) {
  // It starts as the Linux working directory, mapped.
  char linux_cwd[4096];
  ASSERT_NE(::getcwd(linux_cwd, sizeof linux_cwd), nullptr);
  const std::string started_in = linux_cwd;
  std::u16string expected;
  // The starting Windows current directory is the Linux working directory mapped back. The
  // returned length is its size without the NUL.
  ASSERT_TRUE(LinuxPathToWindows(linux_cwd, &expected));
  WCHAR buffer[4096];
  ASSERT_EQ(GetCurrentDirectoryW(4096, buffer), expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);

  // The drive letter comes back upper-cased but the rest keeps the caller's spelling. The Linux
  // working directory moves to the spelling on disk.
  ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\windows"));
  ASSERT_GT(GetCurrentDirectoryW(4096, buffer), 0u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\windows");
  ASSERT_NE(::getcwd(linux_cwd, sizeof linux_cwd), nullptr);
  EXPECT_EQ(std::string(linux_cwd), OnDriveC("Windows"));  // children start there too

  // Relative forms: a bare name and "." start from the current directory, ".." climbs one level, a
  // leading backslash starts at the root of the current drive, and "C:name" starts at drive C's
  // own current directory.
  struct Case {
    std::u16string relative;
    std::string linux_path;
  } cases[] = {
      {u"System32", OnDriveC("Windows/System32")},
      {u".\\Temp\\x", OnDriveC("Windows/Temp/x")},
      {u"..\\ProgramData", OnDriveC("ProgramData")},
      {u"\\Users", OnDriveC("Users")},
      {u"C:System32", OnDriveC("Windows/System32")},  // drive-relative, same drive
      // Another drive: its own current directory, where the process left it.
      {u"Z:etc", started_in + "/etc"},
  };
  for (const Case& test : cases) EXPECT_EQ(Mapped(test.relative), test.linux_path);

  // A relative name is resolved against C:\windows and appended in the caller's spelling, giving
  // C:\windows\System32.
  ASSERT_TRUE(SetCurrentDirectoryA("System32"));
  char ansi[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, ansi), 0u);
  EXPECT_STREQ(ansi, "C:\\windows\\System32");
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
  // 3 is the length of "C:\".
  ASSERT_EQ(GetCurrentDirectoryW(4096, buffer), 3u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\");

  SetLastError(0);
  // A missing last component gives ERROR_FILE_NOT_FOUND, a missing parent gives
  // ERROR_PATH_NOT_FOUND, and an existing file gives ERROR_DIRECTORY.
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\missing\\deeper"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  FsTest::MakeFile(u"C:\\file.txt", "x");
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\file.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  ASSERT_EQ(GetCurrentDirectoryW(4096, buffer), 3u);  // unchanged by the failures
}

// GetFullPathNameW works on the names alone. None of these paths has to exist, and wildcard
// characters pass through.
TEST_F(FsPathTest, GivesFullPathsWithoutTouchingTheDisk) {
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Windows"));
  struct Case {
    std::u16string path;
    std::u16string full;
    std::u16string file_part;
  } cases[] = {
      {u"C:\\a\\..\\b", u"C:\\b", u"b"},
      {u"c:/x/./y/", u"C:\\x\\y\\", u""},
      {u"name.txt", u"C:\\Windows\\name.txt", u"name.txt"},
      {u"..\\..\\..", u"C:\\", u""},
      {u"\\\\?\\C:\\x\\..\\y", u"\\\\?\\C:\\y", u"y"},
      {u"\\\\srv\\shr\\a\\..\\b", u"\\\\srv\\shr\\b", u"b"},
      {u"C:\\what*ever?", u"C:\\what*ever?", u"what*ever?"},  // names are not checked
  };
  for (const Case& test : cases) {
    WCHAR buffer[MAX_PATH];
    WCHAR* file_part = nullptr;
    // file_part points into buffer at the last component, or is null when the full path ends in a
    // backslash, as for "C:\x\y\" or "C:\".
    DWORD length = GetFullPathNameW(test.path.c_str(), MAX_PATH, buffer, &file_part);
    ASSERT_EQ(length, test.full.size()) << Utf8(test.path);
    EXPECT_EQ(std::u16string(buffer), test.full);
    if (test.file_part.empty()) {
      EXPECT_EQ(file_part, nullptr);
    } else {
      ASSERT_NE(file_part, nullptr);
      EXPECT_EQ(std::u16string(file_part), test.file_part);
    }
    // With room for only 2 units the call returns the size needed with its NUL, for example 5 for
    // "C:\b".
    EXPECT_EQ(GetFullPathNameW(test.path.c_str(), 2, buffer, nullptr), test.full.size() + 1);
  }
  WCHAR buffer[MAX_PATH];
  // An empty path yields 0 with ERROR_INVALID_NAME.
  EXPECT_EQ(GetFullPathNameW(u"", MAX_PATH, buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(FsPathTest, LongPathsWorkWithAndWithoutThePrefix) {
  // A tree well beyond MAX_PATH, built one level at a time through "\\?\".
  std::u16string path = u"\\\\?\\C:\\deep";
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  // Each level adds a backslash and 40 copies of one letter, 'a' to 'l' across 12 levels. The path
  // grows from the 11 characters of "\\?\C:\deep" by 41 per level to 503, past the 500 checked
  // below and well beyond MAX_PATH.
  for (int level = 0; level < 12; ++level) {
    path += u"\\" + std::u16string(40, static_cast<char16_t>(u'a' + level));
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << level << " " << GetLastError();
  }
  ASSERT_GT(path.size(), 500u);
  std::u16string file = path + u"\\data.bin";
  FsTest::MakeFile(file, "deep content");
  EXPECT_EQ(FsTest::ReadWhole(file), "deep content");
  EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_DIRECTORY);

  WIN32_FIND_DATAW data;
  // A wildcard search inside the deep directory finds its only .bin file. FindClose then releases
  // the search handle.
  HANDLE search = FindFirstFileW((path + u"\\*.bin").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"data.bin");
  FindClose(search);

  std::string linux_path;
  ASSERT_TRUE(WindowsPathToLinux(file, &linux_path));
  std::u16string back;
  ASSERT_TRUE(LinuxPathToWindows(linux_path, &back));
  // The reverse mapping never adds \\?\, so prefixing it again must rebuild the original.
  EXPECT_EQ(u"\\\\?\\" + back, file);  // the same path, now without the prefix

  // Without the prefix the same long paths work too.
  std::u16string plain = file.substr(4);
  // A plain file reports FILE_ATTRIBUTE_ARCHIVE alone.
  EXPECT_EQ(GetFileAttributesW(plain.c_str()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(FsTest::ReadWhole(plain), "deep content");
  // rfind drops "\data.bin", and a 200-character folder is created and removed beside the file
  // without the prefix.
  std::u16string dir = plain.substr(0, plain.rfind(u'\\')) + u"\\" + std::u16string(200, u'd');
  EXPECT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  EXPECT_TRUE(RemoveDirectoryW(dir.c_str()));
}

TEST_F(FsPathTest, ReportsTheMappedDrives) {
  DWORD drives = GetLogicalDrives();
  // Bit n stands for the drive letter 'A' + n, so C: is bit 2, E: bit 4 and Z: bit 25.
  EXPECT_EQ(drives, (1u << 2) | (1u << 25));  // C: and Z:
  // The relative root of drive_f is not taken, so bit 5 stays clear. The new configuration shows
  // in the next call.
  root_.WriteMachineConf("drive_e = /tmp\ndrive_f = relative/not/taken\n");
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 4) | (1u << 25));
}

TEST_F(FsPathTest, TellsTheFreeSpaceOfAFolder) {
  std::uint64_t available = 0, total = 0, free_bytes = 0;
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &available, &total, &free_bytes));
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, free_bytes);
  EXPECT_LE(free_bytes, total);
  // A null directory is accepted, and null output pointers are skipped.
  EXPECT_TRUE(GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr));
  // A missing folder gives ERROR_PATH_NOT_FOUND, and a file instead of a folder gives
  // ERROR_DIRECTORY.
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"C:\\missing\\x\\", &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  FsTest::MakeFile(u"C:\\f.txt", "");
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"C:\\f.txt", &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(FsPathTest, GivesLongAndShortFormsOfExistingPaths) {
  WCHAR buffer[MAX_PATH];
  const std::u16string path = u"c:\\WINDOWS\\system32";
  ASSERT_EQ(GetLongPathNameW(path.c_str(), buffer, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows\\System32");  // the spelling on disk
  // A 5-unit buffer is too small. 20 is the 19 characters plus the NUL.
  EXPECT_EQ(GetLongPathNameW(path.c_str(), buffer, 5), 20u);
  // With no 8.3 names, the short form is the input unchanged, its case included.
  ASSERT_EQ(GetShortPathNameW(path.c_str(), buffer, MAX_PATH), path.size());
  EXPECT_EQ(std::u16string(buffer), path);  // there are no 8.3 names here
  char ansi[MAX_PATH];
  EXPECT_EQ(GetShortPathNameA("C:\\Windows", ansi, MAX_PATH), 10u);
  EXPECT_STREQ(ansi, "C:\\Windows");

  // As with the current directory, a missing last component and a missing parent give different
  // errors.
  EXPECT_EQ(GetLongPathNameW(u"C:\\Windows\\nothing", buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetShortPathNameW(u"C:\\nothing\\deeper", buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace plat
