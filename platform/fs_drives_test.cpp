// The drives that exist (GetLogicalDrives, from the drive mapping) and directories made after a
// template (CreateDirectoryExW), as the file service uses them to list drives and copy trees.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/security.h"
#include "platform/testing/fs_test_util.h"

namespace plat::fs_test {
namespace {

class FsDriveTest : public FsTest {};

TEST_F(FsDriveTest, TheDriveMaskFollowsTheMappingAndEachDriveResolves) {
  const std::string folder = plat::testing::MakeTempDirectory("drives");
  const struct {
    const char* what;
    std::string conf;
    DWORD mask;
  } cases[] = {
      {"C: and Z: alone", "", (1u << 2) | (1u << 25)},
      {"A: and a key in upper case", "drive_a = " + folder + "\nDRIVE_G = " + folder + "\n",
       (1u << 0) | (1u << 2) | (1u << 6) | (1u << 25)},
      {"Z: mapped elsewhere stays one drive", "drive_z = " + folder + "\n", (1u << 2) | (1u << 25)},
      {"empty and relative values map nothing", "drive_h =\ndrive_i = x/y\ndrive_c = /tmp\n",
       (1u << 2) | (1u << 25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    root_.WriteMachineConf(c.conf);
    const DWORD mask = GetLogicalDrives();
    EXPECT_EQ(mask, c.mask);
    // Every drive the mask names has a root folder, as the file service lists them.
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
      if (!(mask & (1u << (letter - u'A')))) continue;
      const std::u16string root = std::u16string(1, letter) + u":\\";
      EXPECT_EQ(GetFileAttributesW(root.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
                FILE_ATTRIBUTE_DIRECTORY)
          << static_cast<char>(letter);
    }
  }
  // drive_c never moves drive C off the machine root.
  std::string linux_path;
  ASSERT_TRUE(WindowsPathToLinux(u"C:\\", &linux_path));
  EXPECT_EQ(linux_path, OnDriveC(""));
  plat::testing::RemoveTree(folder);
}

// A drive mapped for one user exists only while the thread acts as that user: root, who reads
// every local file, does not see it.
TEST_F(FsDriveTest, ADriveOfOneUserIsThereOnlyForThatUser) {
  const std::string folder = plat::testing::MakeTempDirectory("user-drive");
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  { std::ofstream(folder + "/mine.txt") << "x"; }
  constexpr UserId kNobody = 65534;
  const struct {
    const char* user;
    bool nobody_sees;
  } cases[] = {{"nobody", true}, {"65534", true}, {"0", false}, {"no-such-account", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    root_.WriteMachineConf("drive_x = " + folder + "\ndrive_x_user = " + c.user + "\n");
    const DWORD x = 1u << (u'X' - u'A');
    {
      ThreadTokenOverride as_nobody(kNobody);
      EXPECT_EQ((GetLogicalDrives() & x) != 0, c.nobody_sees);
      EXPECT_EQ(GetFileAttributesW(u"X:\\mine.txt") != INVALID_FILE_ATTRIBUTES, c.nobody_sees);
      std::u16string windows;
      EXPECT_EQ(LinuxPathToWindows(folder + "/mine.txt", &windows) && windows == u"X:\\mine.txt",
                c.nobody_sees);
    }
    // Root: only the user "0" has it.
    const bool root_sees = std::string(c.user) == "0";
    EXPECT_EQ((GetLogicalDrives() & x) != 0, root_sees);
    EXPECT_EQ(GetFileAttributesW(u"X:\\mine.txt") != INVALID_FILE_ATTRIBUTES, root_sees);
    if (!root_sees) {
      EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    }
  }
  plat::testing::RemoveTree(folder);
}

TEST_F(FsDriveTest, ADirectoryMadeAfterATemplateTakesItsAttributes) {
  const DWORD kinds[] = {0, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM,
                         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED};
  int n = 0;
  for (DWORD attributes : kinds) {
    SCOPED_TRACE(attributes);
    const std::u16string model = u"C:\\model" + std::u16string(1, u'0' + n);
    const std::u16string made = u"\\\\?\\C:\\made" + std::u16string(1, u'0' + n);
    ++n;
    ASSERT_TRUE(CreateDirectoryW(model.c_str(), nullptr));
    if (attributes) {
      ASSERT_TRUE(SetFileAttributesW(model.c_str(), attributes));
    }
    ASSERT_TRUE(CreateDirectoryExW(model.c_str(), made.c_str(), nullptr)) << GetLastError();
    EXPECT_EQ(GetFileAttributesW(made.c_str()), FILE_ATTRIBUTE_DIRECTORY | attributes);
  }
}

TEST_F(FsDriveTest, ATemplateMustBeADirectoryAndALinkToOneGivesAPlainDirectory) {
  MakeFile(u"C:\\file", "x");
  const struct {
    const char16_t* model;
    DWORD error;
  } refused[] = {
      {u"C:\\file", ERROR_DIRECTORY},
      {u"C:\\absent", ERROR_FILE_NOT_FOUND},
      {u"C:\\absent\\deeper", ERROR_PATH_NOT_FOUND},
      {nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& r : refused) {
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryExW(r.model, u"C:\\new", nullptr));
    EXPECT_EQ(GetLastError(), r.error);
    EXPECT_EQ(GetFileAttributesW(u"C:\\new"), INVALID_FILE_ATTRIBUTES);
  }
  // A tree copy that meets a link to a directory makes a directory of its own, never a second
  // way into the linked one.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\real", nullptr));
  ASSERT_TRUE(SetFileAttributesW(u"C:\\real", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(::symlink(OnDriveC("real").c_str(), OnDriveC("link").c_str()), 0);
  ASSERT_TRUE(CreateDirectoryExW(u"C:\\link", u"C:\\copy", nullptr)) << GetLastError();
  EXPECT_EQ(GetFileAttributesW(u"C:\\copy"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  struct stat st;
  ASSERT_EQ(::lstat(OnDriveC("copy").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Each drive keeps its own current directory, as the C run-time keeps one per drive: "D:name"
// is relative to D:'s, and changing drives comes back to where each drive was left.
TEST_F(FsDriveTest, EachDriveKeepsItsOwnCurrentDirectory) {
  const std::string folder = plat::testing::MakeTempDirectory("drive-d");
  ASSERT_EQ(::mkdir((folder + "/work").c_str(), 0755), 0);
  root_.WriteMachineConf("drive_d = " + folder + "\n");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\work"));
  WCHAR buffer[MAX_PATH];
  // D: not visited yet: its root.
  ASSERT_NE(crt::_wgetdcwd(4, buffer, MAX_PATH), nullptr);
  EXPECT_EQ(std::u16string(buffer), u"D:\\");
  ASSERT_EQ(GetFullPathNameW(u"D:a.osd", MAX_PATH, buffer, nullptr), 8u);
  EXPECT_EQ(std::u16string(buffer), u"D:\\a.osd");

  ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\work"));
  EXPECT_EQ(crt::_getdrive(), 4);
  // C: remembers where it was left; "C:name" and "D:name" each use their drive's own.
  ASSERT_NE(GetFullPathNameW(u"C:a.osd", MAX_PATH, buffer, nullptr), 0u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\work\\a.osd");
  ASSERT_NE(GetFullPathNameW(u"D:a.osd", MAX_PATH, buffer, nullptr), 0u);
  EXPECT_EQ(std::u16string(buffer), u"D:\\work\\a.osd");

  EXPECT_EQ(crt::_chdrive(3), 0);
  EXPECT_EQ(crt::_getdrive(), 3);
  ASSERT_NE(crt::_wgetcwd(buffer, MAX_PATH), nullptr);
  EXPECT_EQ(std::u16string(buffer), u"C:\\work");
  ASSERT_NE(crt::_wgetdcwd(4, buffer, MAX_PATH), nullptr);
  EXPECT_EQ(std::u16string(buffer), u"D:\\work");
  // A drive that is not mapped cannot be made current; nothing changes.
  EXPECT_EQ(crt::_chdrive(17), -1);
  EXPECT_EQ(crt::_chdrive(0), -1);
  EXPECT_EQ(crt::_getdrive(), 3);
  plat::testing::RemoveTree(folder);
}

}  // namespace
}  // namespace plat::fs_test
