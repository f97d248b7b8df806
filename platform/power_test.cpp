/*
 * Tests the restart and shutdown calls against a temporary machine root, run as root. Each test
 * makes requests through ExitWindowsEx or InitiateSystemShutdownA and then reads the root's
 * shutdown journal to see what was recorded. With no commands in machine.conf, requests are only
 * journalled. With commands named, those commands run instead. Refused requests leave the journal
 * empty.
 */
#include "platform/power.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/security.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace {

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This fails rather than skips, since a non-root caller lacks the shutdown privilege and every
    // call would be refused.
    if (::geteuid() != 0) FAIL() << "only root may ask for a restart";
  }
  // The journal's lines without their time stamps.
  std::vector<std::string> Journal() const {
    std::vector<std::string> lines;
    std::ifstream in(root_.path() + "/run/shutdown.journal");
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

  testing::TempMachineRoot root_;
};

TEST_F(PowerTest, WithoutACommandTheRequestIsOnlyJournalled) {
  EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0));
  EXPECT_TRUE(ExitWindowsEx(EWX_SHUTDOWN, 0));
  EXPECT_TRUE(ExitWindowsEx(EWX_LOGOFF, 0));
  // force_apps_closed 0 and reboot 1 make "restart force=0".
  EXPECT_TRUE(InitiateSystemShutdownA(nullptr, nullptr, 0, 0, 1));
  char empty[] = "";
  // An empty name means this machine. Reboot 0 makes this a shutdown, and the 30-second time-out
  // is ignored.
  EXPECT_TRUE(InitiateSystemShutdownA(empty, nullptr, 30, 1, 0));
  EXPECT_EQ(Journal(), (std::vector<std::string>{
                           "restart force=1 ExitWindowsEx",
                           "shutdown force=0 ExitWindowsEx",
                           "logoff force=0 ExitWindowsEx",
                           "restart force=0 InitiateSystemShutdownA",
                           "shutdown force=1 InitiateSystemShutdownA",
                       }));
}

TEST_F(PowerTest, BadRequestsAndOtherMachinesAreRefused) {
  EXPECT_FALSE(ExitWindowsEx(0x10, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  char other[] = "\\\\elsewhere";
  EXPECT_FALSE(InitiateSystemShutdownA(other, nullptr, 0, 0, 1));
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  EXPECT_TRUE(Journal().empty());
}

TEST_F(PowerTest, ANamedCommandRunsInsteadOfTheJournal) {
  const std::string out = root_.path() + "/restarted.txt";
  root_.WriteMachineConf("restart_command = echo restart >> '" + out + "'\n" +
                         "shutdown_command = exit 3\n");
  EXPECT_TRUE(InitiateSystemShutdownA(nullptr, nullptr, 0, 1, 1));
  EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "restart\nrestart\n");
  // A command that fails is a failed request.
  EXPECT_FALSE(ExitWindowsEx(EWX_POWEROFF, 0));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_TRUE(Journal().empty());
}

TEST_F(PowerTest, AThreadActingForAnotherUserMayNotAsk) {
  {
    // The override ends with this block, so the journal check below runs as root again.
    ThreadTokenOverride nobody(65534);
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_FALSE(InitiateSystemShutdownA(nullptr, nullptr, 0, 0, 1));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  }
  EXPECT_TRUE(Journal().empty());
}

}  // namespace
}  // namespace plat
