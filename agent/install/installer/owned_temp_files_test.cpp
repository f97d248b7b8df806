#include "agent/install/installer/owned_temp_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "agent/install/installer/testing/install_test_util.h"
#include "common/log/testing/log_test_util.h"
#include "platform/sysinfo.h"

namespace {

using log_testing::FileExists;
using log_testing::WriteFile;

constexpr char kOwnedTempFolder[] = "C:\\temp\\";

std::string OwnProcessIdText() { return std::to_string(plat::GetCurrentProcessId()); }

struct OwnedNameCaseT {
  const char* name;
  bool owned;
  std::uint32_t owner;
};

TEST(OwnedTempFilesTest, NamesCarryTheirOwnersProcessId) {
  EXPECT_EQ(OwnedTempPrefix("DEP"), "DEP" + OwnProcessIdText() + "-");
  const OwnedNameCaseT cases[] = {
      {"DEP4711-123", true, 4711},
      {"DEP1-", true, 1},
      {"DEP4294967295-9", true, 4294967295u},
      {"DEP4294967296-9", false, 0},   // past any process id
      {"DEP12345678901-9", false, 0},  // eleven digits
      {"DEP0-1", false, 0},
      {"DEP0471-1", false, 0},  // a leading zero is no id's text
      {"DEP12345", false, 0},   // an owner-less name
      {"DEP-12", false, 0},
      {"DEP12a-3", false, 0},
      {"dep4711-1", false, 0},
      {"XDEP4711-1", false, 0},
      {"DEP", false, 0},
  };
  for (const OwnedNameCaseT& c : cases) {
    std::uint32_t owner = 0;
    EXPECT_EQ(ParseOwnedTempName(c.name, "DEP", &owner), c.owned) << c.name;
    if (c.owned) {
      EXPECT_EQ(owner, c.owner) << c.name;
    }
  }
  std::uint32_t owner = 0;
  ASSERT_TRUE(ParseOwnedTempName(OwnedTempPrefix("DEP") + "7", "DEP", &owner));
  EXPECT_EQ(std::to_string(owner), OwnProcessIdText());
}

TEST(OwnedTempFilesTest, TellsARunningProcessFromAnEndedOne) {
  EXPECT_TRUE(ProcessIsRunning(plat::GetCurrentProcessId()));
  EXPECT_TRUE(ProcessIsRunning(1));
  const std::uint32_t ended = install_testing::EndedProcessId();
  ASSERT_NE(ended, 0u);
  EXPECT_FALSE(ProcessIsRunning(ended));
}

TEST(OwnedTempFilesTest, RemovesOnlyWhatEndedOwnersLeft) {
  log_testing::LogTestEnvironment env;
  env.Set("TempDirectory", "C:\\temp");
  const std::uint32_t ended_id = install_testing::EndedProcessId();
  ASSERT_NE(ended_id, 0u);
  const std::string ended = std::to_string(ended_id);
  struct TempFileT {
    std::string name;
    bool stays;
  } files[] = {
      {"DEP" + ended + "-17", false},
      {"DEP" + ended + "-2.osd", false},
      {"OSD" + ended + "-3", false},
      {"OSD4711", true},                          // no owner named
      {"OLD" + ended + "-9\\pkg.osd", false},     // a folder, with what it holds
      {"DEP" + OwnProcessIdText() + "-5", true},  // this run's own
      {"OLD" + OwnProcessIdText() + "-5\\pkg.osd", true},
      {"DEP1-5", true},   // a running process's
      {"DEP4711", true},  // no owner named
      {"OLD4711\\pkg.osd", true},
      {"LOG" + ended + "-5", true},  // another kind
  };
  for (const TempFileT& file : files) {
    ASSERT_TRUE(WriteFile((kOwnedTempFolder + file.name).c_str(), "x")) << file.name;
  }

  // A link of an orphan's name, to a folder elsewhere: neither goes.
  ASSERT_TRUE(WriteFile("C:\\elsewhere\\kept", "x"));
  const std::string link = env.RootPath() + "/drive_c/temp/OLD" + ended + "-4";
  std::filesystem::create_directory_symlink(env.RootPath() + "/drive_c/elsewhere", link);

  EXPECT_EQ(RemoveInstallerOrphans(), 4);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(FileExists("C:\\elsewhere\\kept"));
  for (const TempFileT& file : files) {
    EXPECT_EQ(FileExists((kOwnedTempFolder + file.name).c_str()), file.stays) << file.name;
  }
  EXPECT_FALSE(FileExists((kOwnedTempFolder + ("OLD" + ended + "-9")).c_str()));
  EXPECT_EQ(RemoveInstallerOrphans(), 0);
}

}  // namespace
