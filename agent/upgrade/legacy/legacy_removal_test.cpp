/*
 * Tests for the legacy removal and reschedule steps. The fixture's hooks turn every call into a
 * line of text in steps_, so each test compares the exact sequence of announcements, waits and
 * starts. The installed check is answered from the installed_ set.
 */
#include "agent/upgrade/legacy/legacy_removal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/log/testing/log_test_util.h"

namespace {

class LegacyRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A product counts as installed exactly when its code is in installed_.
    services_.is_product_installed = [this](const std::string& code) {
      return installed_.count(code) != 0;
    };
    services_.broadcast_system_state = [this](int state) {
      steps_.push_back("state " + std::to_string(state));
    };
    services_.wait_for_programs_to_end = [this](const std::vector<std::string>& programs,
                                                std::uint32_t passes) {
      // Records the count, the first and last program, and the passes, e.g. "wait 9 agentgui.exe
      // mirroragent.exe 600".
      steps_.push_back("wait " + std::to_string(programs.size()) + " " + programs.front() + " " +
                       programs.back() + " " + std::to_string(passes));
    };
    services_.start = [this](const ProgramStartS& start) {
      // "shell" or "process", then " wait " when the start is waited for, then the command line.
      steps_.push_back(std::string(start.use_shell ? "shell" : "process") +
                       (start.wait ? " wait " : " ") + start.command_line);
    };
  }

  log_testing::LogTestEnvironment env_;
  LegacyServicesS services_;
  std::set<std::string> installed_;
  std::vector<std::string> steps_;
};

TEST_F(LegacyRemovalTest, OnlyTheFirstInstalledEarlierProductIsRemovedBetweenBusyAndIdle) {
  // Codes 3 and 1 are installed; code 1 is removed because it comes first in kLegacyProductCodes,
  // and code 3 is never touched.
  installed_ = {kLegacyProductCodes[3], kLegacyProductCodes[1]};
  env_.Set("LogFile", "C:\\Temp\\upgrader.log");
  RemoveLegacyProducts("/qb", services_);
  EXPECT_EQ(steps_,
            (std::vector<std::string>{
                std::string("shell ") + kUnscheduleCommand, "state 1",
                "wait 9 agentgui.exe mirroragent.exe 600",
                std::string("shell wait msiexec /x ") + kLegacyProductCodes[1] +
                    " REBOOT=\"ReallySuppress\" /qb /Lv* \"C:\\Temp\\upgrader.log-msi\"",
                "state 0"}));
}

TEST_F(LegacyRemovalTest, NoEarlierProductStartsNothingAndAnnouncesNothing) {
  // With nothing installed, even the unschedule and the busy and idle states are skipped.
  RemoveLegacyProducts("/qb", services_);
  EXPECT_TRUE(steps_.empty());
}

TEST_F(LegacyRemovalTest, WithoutALogFileTheRemovalEndsWithTheSwitch) {
  EXPECT_EQ(BuildLegacyRemovalCommandLine("{X}", "/qn", ""),
            "msiexec /x {X} REBOOT=\"ReallySuppress\" /qn");
}

TEST_F(LegacyRemovalTest, TheUserRestartQuotesEachArgumentAndTheRescheduleFollows) {
  RescheduleUserAgent({"upgrader", "C:\\stage\\stage.idx", "C:\\Agent\\agentgui.exe", "a b", "c d"},
                      services_);
  EXPECT_EQ(steps_, (std::vector<std::string>{
                        "process \"C:\\Agent\\agentgui.exe\" \"a b\" \"c d\"",
                        std::string("shell ") + kUserRescheduleCommand}));
}

TEST_F(LegacyRemovalTest, EveryUserRestartArgumentStaysOneWord) {
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"u", "s", "C:\\a.exe"}, ""},
      {{"u", "s", "C:\\a.exe", "-p"}, "\"C:\\a.exe\" \"-p\""},
      {{"u", "s", "C:\\Program Files\\Agent\\agentsvc.exe", "a b", "c d"},
       "\"C:\\Program Files\\Agent\\agentsvc.exe\" \"a b\" \"c d\""},
      // A quote or a trailing backslash inside an element cannot end it.
      {{"u", "s", "p", "x\" -evil \"y", "C:\\dir\\"},
       "\"p\" \"x\\\" -evil \\\"y\" \"C:\\dir\\\\\""},
      // No fixed buffer: a long argument is passed whole.
      {{"u", "s", "C:\\a.exe", std::string(400, 'x')},
       "\"C:\\a.exe\" \"" + std::string(400, 'x') + "\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildUserRestartCommandLine(c.arguments), c.line);
  }
  // Three elements give no restart line, so only the user's reschedule runs.
  RescheduleUserAgent({"u", "s", "C:\\a.exe"}, services_);
  EXPECT_EQ(steps_, std::vector<std::string>{std::string("shell ") + kUserRescheduleCommand});
}

TEST_F(LegacyRemovalTest, TheMachineRescheduleIsWaitedFor) {
  RescheduleMachine(services_);
  EXPECT_EQ(steps_, std::vector<std::string>{std::string("process wait ") + kMachineRescheduleCommand});
}

}  // namespace
