// Rewriting preference files by a rename: the file keeps its owner, group and mode (a real second
// user's private file rewritten by root stays that user's), and rewrites killed over and over
// leave one whole generation and at most one temporary file.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/appprefs/prefs_file.h"
#include "common/appprefs/testing/prefs_file_test_util.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/planted_files.h"

namespace {

using prefs_testing::kPath;
using prefs_testing::ReadFileBytes;
using prefs_testing::WriteFileBytes;

constexpr unsigned kThirdUser = 65533;

bool IsRoot() { return plat::CurrentTokenUid() == 0; }

class PrefsReplaceTest : public ::testing::Test {
 protected:
  prefs_testing::PrefsRootC root_;
};

TEST_F(PrefsReplaceTest, RootsRewriteOfAUsersPrivateFileKeepsItsOwnerAndMode) {
  if (!IsRoot()) FAIL() << "needs root to act as a second user";
  // The machine root is private to root: open it for the other users' processes.
  std::u16string machine_root;
  ASSERT_TRUE(plat::LinuxPathToWindows(plat::MachineRoot(), &machine_root));
  ASSERT_TRUE(plat::testing::SetPermissionBits(
      std::string(machine_root.begin(), machine_root.end()), 0755));
  ASSERT_TRUE(WriteFileBytes(kPath, "[Account]\r\npassword=old\r\n"));
  ASSERT_TRUE(plat::testing::SetOwner(kPath, plat::testing::kNobody, plat::testing::kNobody));
  ASSERT_TRUE(plat::testing::SetPermissionBits(kPath, 0600));

  for (int round = 0; round < 3; ++round) {
    PrefsC prefs;
    ASSERT_TRUE(prefs.ReadFile(kPath, false, false));
    ASSERT_TRUE(prefs.SetValue("Account", "password", "secret", true));
    // Merged into the file, then rendered afresh: both replace it by a rename.
    ASSERT_TRUE(round % 2 == 0 ? prefs.UpdateFile(kPath) : prefs.WriteFile(kPath));
    unsigned uid = 0, gid = 0;
    ASSERT_TRUE(plat::testing::GetOwner(kPath, &uid, &gid));
    EXPECT_EQ(uid, plat::testing::kNobody);
    EXPECT_EQ(gid, plat::testing::kNobody);
    EXPECT_EQ(plat::testing::PermissionBits(kPath), 0600);
  }
  EXPECT_NE(ReadFileBytes(kPath).find("password=secret"), std::string::npos);
  EXPECT_EQ(root_.WorkFileNames(), std::vector<std::string>{"app.ini"});

  // Its user reads it; a third user reads nothing of it.
  plat::testing::ChildProcess owner([](const plat::testing::ChildChannel&) {
    if (!plat::testing::BecomeUser()) return 10;
    return plat::testing::ReadLayerFile(kPath).find("password=secret") != std::string::npos ? 0
                                                                                            : 11;
  });
  EXPECT_EQ(owner.Wait(), 0);
  plat::testing::ChildProcess other([](const plat::testing::ChildChannel&) {
    if (!plat::testing::BecomeUser(kThirdUser, kThirdUser)) return 10;
    return plat::testing::ReadLayerFile(kPath) == "<missing>" ? 0 : 11;
  });
  EXPECT_EQ(other.Wait(), 0);
}

TEST_F(PrefsReplaceTest, ANewFileGetsTheModeOfItsFolder) {
  PrefsC prefs;
  ASSERT_TRUE(prefs.SetValue("S", "k", "v", true));
  ASSERT_TRUE(prefs.WriteFile(kPath));
  EXPECT_EQ(plat::testing::PermissionBits(kPath), 0644);
  ASSERT_TRUE(plat::testing::SetPermissionBits("C:\\work", 0700));
  ASSERT_TRUE(prefs.WriteFile("C:\\work\\private.ini"));
  EXPECT_EQ(plat::testing::PermissionBits("C:\\work\\private.ini"), 0600);
  EXPECT_EQ(root_.WorkFileNames(), (std::vector<std::string>{"app.ini", "private.ini"}));
}

TEST_F(PrefsReplaceTest, AnOpenTemporaryFileOfALiveRewriteIsLeftAlone) {
  ASSERT_TRUE(WriteFileBytes(kPath, "[S]\r\nk=1\r\n"));
  // Another rewrite of the same file, in the middle of writing its temporary file.
  const char* live = "C:\\work\\app.ini.77.tmp";
  ASSERT_TRUE(WriteFileBytes(live, "[S]\r\nk="));
  plat::HANDLE writer = plat::CreateFileA(live, plat::GENERIC_WRITE, plat::FILE_SHARE_READ, nullptr,
                                          plat::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, plat::INVALID_HANDLE_VALUE);
  // And one a killed rewrite left behind.
  ASSERT_TRUE(WriteFileBytes("C:\\work\\app.ini.78.tmp", "[S]\r\nk=2"));
  // Not temporary files of app.ini: kept.
  ASSERT_TRUE(WriteFileBytes("C:\\work\\app.ini.bak", "keep"));
  ASSERT_TRUE(WriteFileBytes("C:\\work\\app.ini.x1.tmp", "keep"));

  PrefsC prefs;
  ASSERT_TRUE(prefs.ReadFile(kPath, false, false));
  ASSERT_TRUE(prefs.SetValue("S", "k", "3", true));
  ASSERT_TRUE(prefs.UpdateFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), "[S]\r\nk=3\r\n");
  EXPECT_EQ(root_.WorkFileNames(), (std::vector<std::string>{"app.ini", "app.ini.77.tmp",
                                                             "app.ini.bak", "app.ini.x1.tmp"}));
  plat::CloseHandle(writer);
}

constexpr int kLines = 40;

// The generation a rewrite writes: every line carries its number, so a file mixed of two
// generations, or cut short, shows.
std::string Generation(int number) {
  std::string text = "[Generation]\r\nnumber=" + std::to_string(number) + "\r\n";
  for (int line = 0; line < kLines; ++line) {
    text += "line" + std::to_string(line) + "=" + std::to_string(number) + "\r\n";
  }
  return text + "end=" + std::to_string(number) + "\r\n";
}

// The number of the generation the file holds whole, or -1.
int WholeGeneration(const std::string& bytes) {
  const std::string prefix = "[Generation]\r\nnumber=";
  if (bytes.compare(0, prefix.size(), prefix) != 0) return -1;
  const int number = std::atoi(bytes.c_str() + prefix.size());
  return bytes == Generation(number) ? number : -1;
}

// Reads the file and rewrites it as the generation; false on any failure.
bool Rewrite(int number) {
  PrefsC prefs;
  if (!prefs.ReadFile(kPath, false, false)) return false;
  const std::string value = std::to_string(number);
  for (int line = 0; line < kLines; ++line) {
    const std::string key = "line" + std::to_string(line);
    if (!prefs.SetValue("Generation", key.c_str(), value.c_str(), true)) return false;
  }
  return prefs.SetValue("Generation", "number", value.c_str(), true) &&
         prefs.SetValue("Generation", "end", value.c_str(), true) && prefs.UpdateFile(kPath);
}

TEST_F(PrefsReplaceTest, RewritesKilledOverAndOverLeaveOneWholeGenerationAndOneTemporary) {
  ASSERT_TRUE(WriteFileBytes(kPath, Generation(0)));
  // Kills land anywhere in the first few rewrites, however long one takes on this machine.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Rewrite(0));
  const auto rewrite_us = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  std::mt19937 random(20260101);
  std::uniform_int_distribution<long long> delay_us(0, 3 * rewrite_us + 1000);
  int newest = 0;
  for (int kill = 0; kill < 300; ++kill) {
    const int first = newest + 1;
    plat::testing::ChildProcess writer([first](const plat::testing::ChildChannel& parent) {
      parent.Send('r');
      for (int number = first;; ++number) {
        if (!Rewrite(number)) return 10;
      }
    });
    ASSERT_TRUE(writer.channel().Expect('r'));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    writer.Kill();

    const std::string bytes = ReadFileBytes(kPath);
    const int number = WholeGeneration(bytes);
    ASSERT_GE(number, newest) << "after kill " << kill << ":\n" << bytes.substr(0, 200);
    newest = number;
    const std::vector<std::string> names = root_.WorkFileNames();
    ASSERT_LE(names.size(), 2u) << "after kill " << kill;
    ASSERT_EQ(names.front(), "app.ini");
  }
  // The next rewrite clears what the last kill left.
  PrefsC prefs;
  ASSERT_TRUE(prefs.ReadFile(kPath, false, false));
  ASSERT_TRUE(prefs.UpdateFile(kPath));
  EXPECT_EQ(root_.WorkFileNames(), std::vector<std::string>{"app.ini"});
  EXPECT_EQ(WholeGeneration(ReadFileBytes(kPath)), newest);
}

}  // namespace
