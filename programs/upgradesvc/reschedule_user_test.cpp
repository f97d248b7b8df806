// The user-mode instance's work after the upgrade, with real programs: the agent started again
// with its arguments, and the schedule agent rescheduling the user's work.
#include "programs/upgradesvc/run_upgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/prefs/testing/pref_store.h"
#include "platform/testing/temp_root.h"

namespace {

std::string ReadWhenThere(const std::string& path) {
  // The programs are started, not waited for: each writes its file and ends.
  for (int i = 0; i < 500 && ::access(path.c_str(), F_OK) != 0; ++i) ::usleep(20000);
  ::usleep(20000);
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class RescheduleUserAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Linux("Agent"));
    std::filesystem::create_directories(Linux("Windows/System32"));
    // Each program writes the arguments it was given, one a line.
    Script(Linux("Agent/agent.exe"), Linux("restarted.txt"));
    Script(Linux("Windows/System32/timeragent.exe"), Linux("rescheduled.txt"));
  }
  void Script(const std::string& path, const std::string& output) {
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << output << ".new'\nmv '"
                        << output << ".new' '" << output << "'\n";
    ::chmod(path.c_str(), 0755);
  }
  std::string Linux(const std::string& below_c) const { return root_.path() + "/drive_c/" + below_c; }
  plat::testing::TempMachineRoot root_;
  env_test::ContextScope context_;
};

TEST_F(RescheduleUserAgentTest, TheAgentIsStartedAgainAndTheUsersWorkRescheduled) {
  UpgradeWorkC work;
  EXPECT_EQ(work.RescheduleUser({"C:\\u.exe", "C:\\Setup\\stage.idx", "C:\\Agent\\agent.exe",
                                 "-r a b", "c \"d\""}),
            0u);
  EXPECT_EQ(ReadWhenThere(Linux("restarted.txt")), "-r a b\nc \"d\"\n");
  EXPECT_EQ(ReadWhenThere(Linux("rescheduled.txt")),
            "-o\nCatchup=Always\n-o\nIgnoreSelfUpdateState=TRUE\n-o\nReschedule=TRUE\n-o\n"
            "ScheduleType=User\n");
}

TEST_F(RescheduleUserAgentTest, WithoutRestartArgumentsOnlyTheRescheduleRuns) {
  UpgradeWorkC work;
  EXPECT_EQ(work.RescheduleUser({"C:\\u.exe", "C:\\Setup\\stage.idx", "C:\\Agent\\agent.exe"}), 0u);
  EXPECT_FALSE(ReadWhenThere(Linux("rescheduled.txt")).empty());
  EXPECT_NE(::access(Linux("restarted.txt").c_str(), F_OK), 0);
}

}  // namespace
