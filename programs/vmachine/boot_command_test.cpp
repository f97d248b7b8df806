// vmachine boot: the program carries out the machine's moves at restart and reports the entries
// that fail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

TEST(BootCommandTest, CarriesOutTheListReportsFailuresAndClearsIt) {
  plat::testing::TempMachineRoot root;
  ASSERT_TRUE(plat::testing::WriteLayerFile("C:\\staged.dll", "new"));
  // Two entries are scheduled: a replace that can succeed, and a deletion of a file that does not
  // exist, which fails.
  ASSERT_TRUE(
      plat::MoveFileExW(u"C:\\staged.dll", u"C:\\app.dll",
                        plat::MOVEFILE_DELAY_UNTIL_REBOOT | plat::MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(plat::MoveFileExW(u"C:\\absent", nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT));
  const std::vector<std::string> boot = {"env", "VELDRANE_ROOT=" + root.path(), VMACHINE_PATH,
                                         "boot"};
  auto first = plat::testing::RunProgram(boot);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->exit_code, 1);
  EXPECT_EQ(first->err, "vmachine boot: \\??\\C:\\absent -> (delete): error 2\n");
  EXPECT_EQ(first->out, "vmachine boot: 1 of 2 scheduled moves carried out\n");
  std::string content;
  EXPECT_TRUE(plat::testing::ReadLayerFile(u"C:\\app.dll", &content));
  EXPECT_EQ(content, "new");
  struct stat st;
  // After its move, the staged file is gone from the layer's drive_c folder.
  EXPECT_NE(::stat((root.path() + "/drive_c/staged.dll").c_str(), &st), 0);

  // The first run cleared the list, so the second finds no entries and succeeds.
  auto second = plat::testing::RunProgram(boot);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code, 0) << second->err;
  EXPECT_EQ(second->out, "vmachine boot: 0 of 0 scheduled moves carried out\n");

  // An entry that some writer stored with a line feed cannot forge a line of the report.
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE,
                                  u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                                  nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  const std::vector<std::uint8_t> bytes =
      plat::FormatPendingFileRenames({{u"\\??\\C:\\x\nvmachine boot: forged", u"", true}});
  ASSERT_EQ(plat::RegSetValueExW(key, u"PendingFileRenameOperations", 0, plat::REG_MULTI_SZ,
                                 bytes.data(), static_cast<plat::DWORD>(bytes.size())),
            0);
  // The key is flushed before the separate vmachine process starts, so that the process reads this
  // list.
  ASSERT_EQ(plat::RegFlushKey(key), 0);
  plat::RegCloseKey(key);
  auto forged = plat::testing::RunProgram(boot);
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->exit_code, 1);
  EXPECT_EQ(forged->err,
            "vmachine boot: \\??\\C:\\x\\u000Avmachine boot: forged -> (delete): error 123\n");

  // An extra argument after boot is a usage error and gives 2.
  auto wrong = plat::testing::RunProgram(
      {"env", "VELDRANE_ROOT=" + root.path(), VMACHINE_PATH, "boot", "now"});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->exit_code, 2);
}

}  // namespace
