/*
 * Tests GroupIconC and KRGroupIconC against the platform's test layer of files and registry:
 * shortcut round trips, the sticky first error, refusal of names that leave a folder, the choice
 * of folder from "Shell Folders" values, and the program-menu probes. Folder and SetShellFolder
 * give the shell's own folder and override it through the registry. The fixture releases the log
 * manager before and after each test, so the log text read in one test holds only that test's
 * lines.
 */
#include "agent/desktop/group_icon.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/desktop/program_menu_probe.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/shell_link.h"
#include "platform/testing/layer_files.h"

namespace {

constexpr char kShellFolders[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The folder GetFolderPath falls back to when no registry value is set, asked for with the same
// create flag.
std::string Folder(int csidl) {
  char buffer[plat::MAX_PATH];
  EXPECT_EQ(plat::SHGetFolderPathA(nullptr, csidl | plat::CSIDL_FLAG_CREATE, nullptr, 0, buffer),
            plat::S_OK);
  return buffer;
}

bool Exists(const std::string& path) { return plat::testing::LayerPathExists(path); }

// Creates the key if it is missing; the stored size counts the terminating zero.
void SetShellFolder(plat::HKEY root, const char* value, const std::string& path) {
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExA(root, kShellFolders, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
            0);
  ASSERT_EQ(plat::RegSetValueExA(key, value, 0, plat::REG_SZ,
                                 reinterpret_cast<const std::uint8_t*>(path.c_str()),
                                 static_cast<plat::DWORD>(path.size() + 1)),
            0);
  plat::RegCloseKey(key);
}

class GroupIconTest : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseLogManager(true); }
  void TearDown() override { ReleaseLogManager(true); }

  // The log's lines joined, each ended by a line feed.
  static std::string LogText() {
    std::string text;
    for (const std::string& line : log_testing::ReadLogTexts()) text += line + "\n";
    return text;
  }

  log_testing::LogTestEnvironment environment_;
};

TEST_F(GroupIconTest, AShortcutInANestedGroupIsAValidLinkAndGoesAgain) {
  ASSERT_TRUE(plat::testing::WriteLayerFile("C:\\Program Files\\hello.exe", "program"));
  const std::string programs = Folder(plat::CSIDL_PROGRAMS);
  {
    KRGroupIconC groups(true);
    // The quotes around the target and the working directory must be gone in the saved link, and
    // KRGroupIconC with logging writes the lines checked at the end.
    ASSERT_TRUE(groups.CreateShortcut("Hello\\Tools", "\"C:\\Program Files\\hello.exe\"", "Hello",
                                      nullptr, 0, "\"C:\\Program Files\"", "-greet", "Say hello",
                                      kGroupFolderPrograms, false, false, kShowModeMaximised, true))
        << groups.Error();
  }
  const std::string link = programs + "\\Hello\\Tools\\Hello.lnk";
  plat::ShellLinkDataC data;
  ASSERT_TRUE(plat::ParseShellLink(plat::testing::ReadLayerFile(link), &data));
  EXPECT_EQ(data.target, "C:\\Program Files\\hello.exe");
  EXPECT_EQ(data.working_directory, u"C:\\Program Files");
  EXPECT_EQ(data.arguments, u"-greet");
  EXPECT_EQ(data.name, u"Say hello");
  // The link's show command for kShowModeMaximised.
  EXPECT_EQ(data.show_command, 3u);
  EXPECT_TRUE(data.flags & plat::SLDF_HAS_EXP_SZ);
  // A single extra block, the one SetShellLink adds with the expandable target.
  ASSERT_EQ(data.extra_blocks.size(), 1u);
  EXPECT_EQ(data.extra_blocks[0].size(), 788u);
  {
    KRGroupIconC groups(true);
    ASSERT_TRUE(groups.LoadShortcut("Hello\\Tools", "Hello", kGroupFolderPrograms, false));
    char target[plat::MAX_PATH];
    groups.Link()->GetPath(target, plat::MAX_PATH, nullptr, 0);
    EXPECT_STREQ(target, "C:\\Program Files\\hello.exe");
    ASSERT_TRUE(groups.RemoveShortcut("Hello\\Tools", "Hello", kGroupFolderPrograms, false, true));
    EXPECT_FALSE(Exists(link));
    // The inner group goes first: without delete_files, a group that still holds the "Tools"
    // folder is not empty and would fail.
    ASSERT_TRUE(groups.RemoveGroup("Hello\\Tools", false, kGroupFolderPrograms, false));
    ASSERT_TRUE(groups.RemoveGroup("Hello", false, kGroupFolderPrograms, false));
  }
  EXPECT_FALSE(Exists(programs + "\\Hello"));
  const std::string log = LogText();
  EXPECT_NE(log.find("Created icon \x93Hello\x94 using current user account"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Deleted group \x93Hello\\Tools\x94"), std::string::npos) << log;
}

TEST_F(GroupIconTest, AGroupThatHoldsAFileStaysAndTheErrorSticks) {
  const std::string programs = Folder(plat::CSIDL_PROGRAMS);
  GroupIconC groups;
  ASSERT_TRUE(groups.CreateGroup("Busy", kGroupFolderPrograms, false));
  ASSERT_TRUE(plat::testing::WriteLayerFile(programs + "\\Busy\\readme.txt", "x"));
  // The group holds a file and delete_files is false, so the call fails and the file stays.
  EXPECT_FALSE(groups.RemoveGroup("Busy", false, kGroupFolderPrograms, false));
  EXPECT_EQ(groups.Error(), kGroupErrNotEmpty);
  EXPECT_TRUE(Exists(programs + "\\Busy\\readme.txt"));
  // Once failed, every operation fails at once with the first code.
  EXPECT_FALSE(groups.CreateGroup("Other", kGroupFolderPrograms, false));
  EXPECT_EQ(groups.Error(), kGroupErrNotEmpty);
  EXPECT_FALSE(Exists(programs + "\\Other"));

  // A fresh object, because the first one's error blocks every later call.
  GroupIconC deleting;
  EXPECT_TRUE(deleting.RemoveGroup("Busy", true, kGroupFolderPrograms, false));
  EXPECT_FALSE(Exists(programs + "\\Busy"));
}

TEST_F(GroupIconTest, NamesThatLeaveTheFolderAreRefused) {
  struct Case {
    const char* group;
    const char* name;
    std::uint32_t error;
  };
  // "..\..\..\Windows", "Good\." and "C:\Windows" are refused by CreateFolders. "Good" itself
  // passes there, but the name "..\evil" holds a backslash, so BuildItemPath refuses it.
  const Case kCases[] = {
      {"..\\..\\..\\Windows", "x", kGroupErrCreateFolder},
      {"Good", "..\\evil", kGroupErrBuildPath},
      {"Good\\.", "x", kGroupErrCreateFolder},
      {"C:\\Windows", "x", kGroupErrCreateFolder},
  };
  for (const Case& c : kCases) {
    // A new object for each case, so that each case's error is the first one recorded.
    GroupIconC groups;
    EXPECT_FALSE(groups.CreateShortcut(c.group, "C:\\a.exe", c.name, nullptr, 0, nullptr, nullptr,
                                       nullptr, kGroupFolderPrograms, false, false, 0, true))
        << c.group << " " << c.name;
    EXPECT_EQ(groups.Error(), c.error) << c.group << " " << c.name;
  }
  EXPECT_FALSE(Exists("C:\\Windows\\x.lnk"));
  EXPECT_FALSE(Exists("C:\\Windows\\evil.lnk"));
}

TEST_F(GroupIconTest, TheShellFoldersValuesChooseTheFolder) {
  SetShellFolder(plat::HKEY_CURRENT_USER, "Programs", "C:\\Elsewhere");
  ASSERT_TRUE(log_testing::WriteFile("C:\\Elsewhere\\keep", ""));
  GroupIconC groups;
  std::string path;
  // The HKEY_CURRENT_USER value wins over the shell's folder, and 12 is the length of
  // "C:\Elsewhere" (3 + 9 characters).
  EXPECT_EQ(groups.GetFolderPath(&path, kGroupFolderPrograms, false), 12);
  EXPECT_EQ(path, "C:\\Elsewhere");
  EXPECT_EQ(groups.GetFolderPath(&path, kGroupFolderNone, false), 0);
  EXPECT_EQ(path, "");
  // No HKEY_LOCAL_MACHINE value is set, so all users' Start menu falls back to the shell's common
  // folder.
  const int length = groups.GetFolderPath(&path, kGroupFolderStartMenu, true);
  EXPECT_EQ(path, Folder(plat::CSIDL_COMMON_STARTMENU));
  EXPECT_EQ(length, static_cast<int>(path.size()));
  SetShellFolder(plat::HKEY_CURRENT_USER, "Desktop", "");
  // An existing but empty value gives no fallback: -1 and kGroupErrFolder.
  EXPECT_EQ(groups.GetFolderPath(&path, kGroupFolderDesktop, false), -1);
  EXPECT_EQ(groups.Error(), kGroupErrFolder);
}

TEST_F(GroupIconTest, NoInternetShortcutClassHere) {
  GroupIconC groups;
  EXPECT_FALSE(groups.CreateShortcut("Web", "http://example.test/", "Site", nullptr, 0, nullptr,
                                     nullptr, nullptr, kGroupFolderPrograms, false, false, 0,
                                     false));
  EXPECT_EQ(groups.Error(), kGroupErrCreateUrl);
  // Creating the internet shortcut object fails because the class is not registered, and that COM
  // result is kept.
  EXPECT_EQ(groups.ComResult(), plat::REGDB_E_CLASSNOTREG);
}

TEST_F(GroupIconTest, TheProbeLeavesAUsersGroupNamedVldAlone) {
  const std::string common = Folder(plat::CSIDL_COMMON_PROGRAMS);
  ASSERT_TRUE(log_testing::WriteFile((common + "\\vld\\mine.lnk").c_str(), "mine"));
  EXPECT_TRUE(ProbeAllUsersProgramGroup());
  EXPECT_EQ(plat::testing::ReadLayerFile(common + "\\vld\\mine.lnk"), "mine");
  // Nothing of the probe's own is left.
  plat::WIN32_FIND_DATAW entry;
  const std::u16string pattern = System8ToUtf16(common + "\\*");
  plat::HANDLE search = plat::FindFirstFileW(pattern.c_str(), &entry);
  ASSERT_NE(search, plat::INVALID_HANDLE_VALUE);
  std::u16string names;
  do {
    names += std::u16string(entry.cFileName) + u";";
  } while (plat::FindNextFileW(search, &entry));
  plat::FindClose(search);
  // Only the user's "vld" group remains in the common program menu.
  EXPECT_EQ(names, u".;..;vld;");
  // Root is LocalSystem: privileged without a probe.
  EXPECT_TRUE(ProbeProgramMenu());
}

TEST_F(GroupIconTest, TheProbeFailsWhereNoGroupCanBeMade) {
  ASSERT_TRUE(plat::testing::WriteLayerFile("C:\\afile", "x"));
  // "Common Programs" names a file, so no folder can be created below it.
  SetShellFolder(plat::HKEY_LOCAL_MACHINE, "Common Programs", "C:\\afile");
  EXPECT_FALSE(ProbeAllUsersProgramGroup());
}

}  // namespace
