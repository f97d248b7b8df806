#include "common/kit/windows_root_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/files/file_service.h"
#include "common/files/testing/file_helpers.h"
#include "common/foundation/testing/text.h"
#include "common/runtime/system_dirs.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::P;

class WindowsRootGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine root may hold them already.
    plat::CreateDirectoryW(u"C:\\WINDOWS", nullptr);
    plat::CreateDirectoryW(u"C:\\Temp", nullptr);
    // Saved so TearDown can put it back; the null check there covers a failed read.
    previous_ = GetFileService()->GetCurrentDirectory(0);
    const FileNameC root = P("C:\\");
    ASSERT_EQ(GetFileService()->SetCurrentDirectory(&root), 0u);
  }
  void TearDown() override {
    if (previous_) static_cast<void>(GetFileService()->SetCurrentDirectory(previous_.get()));
  }

  plat::testing::TempMachineRoot root_;
  std::unique_ptr<FileNameC> previous_;
};

TEST_F(WindowsRootGuardTest, EverySpellingOfTheFolderAndItsParentsIsInside) {
  // "C:", "\\" and "." resolve to C:\, a parent of the folder, so they count as inside.
  // "C:\\WINDOWSX" and "C:\\WIN" are outside because components are compared whole, not as
  // prefixes.
  const struct {
    const char* path;
    bool outside;
  } cases[] = {
      {nullptr, false},
      {"", false},
      // The folder, its subfolders and its parents.
      {"C:\\WINDOWS", false},
      {"c:\\windows", false},
      {"C:\\WINDOWS\\", false},
      {"C:\\WINDOWS\\Temp", false},
      {"C:/Windows/System32", false},
      {"C:\\", false},
      {"C:", false},
      {"\\", false},
      {".", false},
      // Relative to the current directory C:\, on the current drive, drive-relative.
      {"WINDOWS", false},
      {"windows\\temp", false},
      {"\\WINDOWS", false},
      {"C:WINDOWS", false},
      // Dots resolved.
      {"C:\\Temp\\..\\WINDOWS", false},
      {"C:\\WINDOWS\\.", false},
      {"C:\\..\\WINDOWS", false},
      {"Temp\\..\\WINDOWS\\x\\..", false},
      // The long-path and device prefixes name the same folder.
      {"\\\\?\\C:\\WINDOWS", false},
      {"\\\\?\\c:\\windows\\temp", false},
      {"\\\\?\\C:\\Temp\\..\\WINDOWS", false},
      {"//?/C:/WINDOWS", false},
      {"\\\\.\\C:\\WINDOWS", false},
      // Windows drops trailing dots and blanks of a name.
      {"C:\\WINDOWS.", false},
      {"C:\\WINDOWS \\Temp", false},
      // Outside.
      {"C:\\Temp", true},
      {"Temp", true},
      {"C:\\WINDOWSX", true},
      {"C:\\WIN", true},
      {"C:\\Temp\\WINDOWS", true},
      {"C:\\WINDOWS\\..\\Temp", true},
      {"\\\\?\\C:\\WINDOWS\\..\\Temp", true},
      {"D:\\Work\\Tree", true},
      {"d:\\windows", true},
      {"\\\\server\\share\\x", true},
      {"//server/share/WINDOWS", true},
      {"\\\\?\\UNC\\server\\share\\x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsOutsideWindowsFolder(c.path, "C:\\WINDOWS"), c.outside)
        << (c.path ? c.path : "(null)");
  }
}

// However the root is written, it resolves to the same components, so the results do not change.
TEST_F(WindowsRootGuardTest, TheWindowsFolderItselfMayBeSpelledAnyWay) {
  for (const char* root :
       {"C:\\WINDOWS", "c:/windows/", "C:\\Temp\\..\\WINDOWS", "\\\\?\\C:\\WINDOWS"}) {
    EXPECT_FALSE(IsOutsideWindowsFolder("C:\\Windows\\System32", root)) << root;
    EXPECT_FALSE(IsOutsideWindowsFolder("C:\\", root)) << root;
    EXPECT_TRUE(IsOutsideWindowsFolder("C:\\Temp", root)) << root;
  }
  // No Windows folder: nothing counts as outside.
  EXPECT_FALSE(IsOutsideWindowsFolder("D:\\Work", ""));
  EXPECT_FALSE(IsOutsideWindowsFolder("D:\\Work", nullptr));
}

TEST_F(WindowsRootGuardTest, UsesTheProcessWindowsFolder) {
  const std::string windows = GetWindowsRoot();
  ASSERT_FALSE(windows.empty());
  EXPECT_FALSE(IsOutsideWindowsRoot(windows.c_str()));
  EXPECT_FALSE(IsOutsideWindowsRoot((windows + "\\Temp").c_str()));
  // The first three characters are the drive root, a parent, so that path is inside.
  EXPECT_FALSE(IsOutsideWindowsRoot(windows.substr(0, 3).c_str()));
  // The "-not" suffix makes a sibling folder name, so the path is outside.
  EXPECT_TRUE(IsOutsideWindowsRoot((windows + "-not\\x").c_str()));
  EXPECT_TRUE(IsOutsideWindowsRoot("\\\\server\\share\\x"));
}

}  // namespace
