/*
 * Tests IsBelowMachineRoot and the resolving helpers it uses against a temporary machine root,
 * with links leading into and out of it. A destination counts by the Linux path it resolves to.
 * Drive letters and letter case are mapped, ".." is applied before links are followed, and neither
 * the folder itself nor a sibling with a longer name counts as below it.
 */
#include "agent/launchers/install_destination.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/log/testing/log_test_util.h"
#include "platform/testing/temp_root.h"

namespace install_destination_test {
namespace {

// The Windows path on drive Z: (the Linux tree) of a Linux path.
std::string OnDriveZ(const std::string& linux_path) {
  // For example, "/tmp/x" becomes "Z:\tmp\x".
  std::string path = "Z:" + linux_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

class InstallDestinationTest : public ::testing::Test {
 protected:
  log_testing::LogTestEnvironment environment_;
};

TEST_F(InstallDestinationTest, OnlyPlacesBelowTheMachineRootMayBeWritten) {
  const std::string root = environment_.RootPath();
  std::filesystem::create_directories(root + "/drive_c/apps");
  // A link below the root that leads out of it, and one that stays inside.
  const std::string outside = root + "-outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, root + "/drive_c/apps/out");
  std::filesystem::create_directory_symlink(root + "/drive_c/apps", root + "/drive_c/in");
  // The cases cover paths on C: inside the root, Z: paths into and beside the root, an unmapped
  // drive and the empty path.
  const struct {
    std::string path;
    bool below;
  } cases[] = {
      {"C:\\apps\\x\\y.txt", true},
      {"C:\\", true},
      {"c:\\APPS\\new", true},
      {"C:\\apps\\..\\..\\x", true},  // ".." stops at the drive's root
      {"C:\\in\\x.txt", true},
      {"C:\\apps\\out\\x.txt", false},
      {"C:\\apps\\out\\..\\x.txt", true},  // resolved as Windows does, before the link
      {OnDriveZ(root + "/drive_c/apps/x.txt"), true},
      {OnDriveZ(root), false},
      {OnDriveZ(root + "-outside/x.txt"), false},
      {"Z:\\tmp\\x.txt", false},
      {"Z:\\etc\\passwd", false},
      {"Q:\\x.txt", false},  // a drive that maps nowhere
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsBelowMachineRoot(c.path), c.below) << c.path;
  }
  // The folder beside the root is removed by the test itself.
  plat::testing::RemoveTree(outside);
}

TEST_F(InstallDestinationTest, APlaceIsBelowAFolderOnlyWhenItResolvesThere) {
  const std::string root = environment_.RootPath();
  std::filesystem::create_directories(root + "/drive_c/cache/App");
  std::filesystem::create_directories(root + "/drive_c/other");
  std::filesystem::create_directory_symlink(root + "/drive_c/other",
                                            root + "/drive_c/cache/App/link");
  const std::string app = ResolvedLinuxPath("C:\\cache\\App");
  // Letter case and a trailing separator do not change the resolved path.
  EXPECT_EQ(app, ResolvedLinuxPath("C:\\CACHE\\app\\"));
  EXPECT_TRUE(IsBelowResolvedFolder("C:\\cache\\App\\a\\b.txt", app));
  EXPECT_TRUE(IsBelowResolvedFolder("C:\\CACHE\\app\\b.txt", app));
  // The folder is not strictly below itself.
  EXPECT_FALSE(IsBelowResolvedFolder("C:\\cache\\App", app));
  // A sibling whose name begins with the folder's name is not inside it.
  EXPECT_FALSE(IsBelowResolvedFolder("C:\\cache\\Apple\\b.txt", app));
  // A link inside the folder counts by where it leads, here out of it.
  EXPECT_FALSE(IsBelowResolvedFolder("C:\\cache\\App\\link\\b.txt", app));
  // An empty folder path matches nothing.
  EXPECT_FALSE(IsBelowResolvedFolder("C:\\cache\\App\\b.txt", ""));
  // A path that does not exist yet still resolves, with or without a trailing separator.
  EXPECT_EQ(ResolvedLinuxPath("C:\\cache\\new\\"), ResolvedLinuxPath("C:\\cache\\new"));
  // The link is followed and the result is compared with the canonical root.
  EXPECT_EQ(ResolvedLinuxPath("C:\\cache\\App\\link\\b.txt"),
            std::filesystem::canonical(root).string() + "/drive_c/other/b.txt");
}

}  // namespace
}  // namespace install_destination_test
