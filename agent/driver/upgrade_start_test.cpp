/*
 * Tests the handover command lines byte for byte and then the real start of the upgrade agent. The
 * JoinArguments and restart-command tests need no fixture. UpgradeCommandsTest builds requests
 * directly and sets reboot preferences through DriverTest. StartUpgradeAgentTest puts a python
 * argument recorder either at the staged name or at the installed upgrader path and starts it
 * through StartUpgradeAgent. The recorder names its output file after its argv[3], which is the
 * marker, so each started command can be read back separately.
 */
#include "agent/driver/upgrade_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/driver/testing/driver_test_util.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/install/installer/owned_temp_files.h"
#include "agent/install/installer/staging_area.h"
#include "common/kit/pkg_summary.h"
#include "platform/testing/run_program.h"

namespace {

using driver_testing::DriverTest;

constexpr char kU[] = "C:\\cache\\system\\upgrader.exe";
constexpr char kS[] = "C:\\cache\\Launcher\\stage.idx";
constexpr char kP[] = "C:\\agent\\agentsvc.exe";
// This is the quoted triple that every upgrade command starts with: upgrader, stage index,
// program.
std::string Paths() { return std::string("\"") + kU + "\" \"" + kS + "\" \"" + kP + "\""; }

TEST(JoinArgumentsTest, EncodesEveryArgumentButTheProgram) {
  const char* const three[] = {"C:\\agent\\agentsvc.exe", "-r", "a b"};
  // '-' becomes %2d and the space becomes %20, and every argument, the last one included, is
  // followed by one blank.
  EXPECT_EQ(JoinArguments(3, three), "%2dr a%20b ");
  const char* const one[] = {"C:\\agent\\agentsvc.exe"};
  EXPECT_EQ(JoinArguments(1, one), "");
  // A count of 0 never enters the loop, so the null vector is never read.
  EXPECT_EQ(JoinArguments(0, nullptr), "");
}

TEST(AgentRestartTest, CommandCarriesTheArgumentsInTheRestartOption) {
  const char* const three[] = {kP, "-r", "a b"};
  EXPECT_EQ(BuildAgentRestartCommand(kP, "http://h/self.osd", 3, three),
            std::string("\"") + kP + "\" -r http://h/self.osd -x restart=\"%2dr a%20b \"");
  const char* const one[] = {kP};
  EXPECT_EQ(BuildAgentRestartCommand(kP, "http://h/self.osd", 1, one),
            std::string("\"") + kP + "\" -r http://h/self.osd -x restart=\"\"");
}

class UpgradeCommandsTest : public DriverTest {};

TEST_F(UpgradeCommandsTest, GoldenCommandLines) {
  const std::string marker = "-c 7";
  struct CaseT {
    AgentBuildE build;
    int outcome;
    const std::string* restart;
    const char* service;
    const char* user;
  } cases[] = {
      {AgentBuildE::kService, 9, nullptr, " kr_ServiceRestartArgs", " kr_UserRestartArgs"},
      {AgentBuildE::kService, 4, nullptr, " kr_ServiceRestartArgs", " kr_UserRestartArgs"},
      {AgentBuildE::kService, 10, nullptr, " kr_PatchRestartArgs", " kr_UserRestartArgs"},
      {AgentBuildE::kService, 9, &marker, " kr_ServiceRestartArgs -c 7",
       " kr_UserRestartArgs -c 7"},
      {AgentBuildE::kDesktop, 4, nullptr, " kr_RestartArgs", nullptr},
      {AgentBuildE::kDesktop, 9, &marker, " kr_RestartArgs -c 7", nullptr},
      {AgentBuildE::kDesktop, 10, nullptr, " kr_PatchRestartArgs", nullptr},
  };
  // Each case gets a fresh request with reboot_wanted false, so no reboot options are appended.
  for (const CaseT& c : cases) {
    UpgradeRequestC request;
    request.build = c.build;
    request.upgrader_path = kU;
    request.stage_index = kS;
    request.program_path = kP;
    request.outcome = c.outcome;
    request.restart_marker = c.restart;
    const UpgradeCommandsC commands = BuildUpgradeCommands(request);
    EXPECT_EQ(commands.service, Paths() + c.service) << c.outcome;
    // A null user entry marks the desktop cases, where the second command must be empty.
    EXPECT_EQ(commands.user, c.user ? Paths() + c.user : std::string()) << c.outcome;
  }
}

TEST_F(UpgradeCommandsTest, RebootOptionsFollowTheMarkerAndQuoteOnlyWhatNeedsIt) {
  // Each value tests one quoting case: plain, empty, containing a blank, and containing double
  // quotes.
  Set("RebootIfRequired", "True");
  Set("ForceReboot", "False");
  Set("AlwaysDisplayReboot", "");
  Set("AllowRebootIfLocked", "yes please");
  Set("ForceRebootIfLocked", "say \"no\"");
  Set("UITimeoutWait", "300");
  const std::string marker = "-c 7";
  UpgradeRequestC request;
  request.upgrader_path = kU;
  request.stage_index = kS;
  request.program_path = kP;
  request.outcome = 9;
  request.restart_marker = &marker;
  request.reboot_wanted = true;
  const std::string options =
      " -o RequestReboot=True -o RebootIfRequired=True -o ForceReboot=False"
      " -o AlwaysDisplayReboot= -o AllowRebootIfLocked=\"yes please\""
      " -o ForceRebootIfLocked=\"say \\\"no\\\"\" -o UITimeoutWait=300";
  const UpgradeCommandsC commands = BuildUpgradeCommands(request);
  EXPECT_EQ(commands.service, Paths() + " kr_ServiceRestartArgs -c 7" + options);
  EXPECT_EQ(commands.user, Paths() + " kr_UserRestartArgs -c 7" + options);
  // A trailing backslash on the cache gives the same upgrader path, so no doubled separator
  // appears.
  EXPECT_EQ(UpgraderPath("C:\\cache"), kU);
  EXPECT_EQ(UpgraderPath("C:\\cache\\"), kU);
  EXPECT_EQ(StageIndexPath("C:\\cache"), kS);
}

// The upgrade agent started for real: a program of the tests that records its arguments.
class StartUpgradeAgentTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // FAIL here ends the test before anything is started.
    if (!plat::testing::HaveProgram("python3")) FAIL() << "needs python3";
    SetAgentBuild(ServiceBuildSettings());
    // The flags start without kPkgRebootWanted, so reboot options appear only where a test adds
    // it; TearDown puts the flags back for the next test.
    GetProcessPackageSummary().SetFlags(kPkgSucceeded);
    Set("LauncherAppCache", "C:\\cache");
    Set("InstallProfile", "Public");
    // The recorder appends its argv[3] to this prefix, for example
    // ".../args-kr_ServiceRestartArgs".
    out_ = log_.RootPath() + "/args-";
  }
  void TearDown() override {
    GetProcessPackageSummary().SetFlags(kPkgSucceeded);
    DriverTest::TearDown();
  }
  // The name that this process's staging area gives the first file it stages.
  std::string Staged() const {
    return OnDriveC("cache/Launcher/stage/" + OwnedTempPrefix("stg") + "00000.exe");
  }
  std::string Upgrader() const { return OnDriveC("cache/system/upgrader.exe"); }

  bool Start(int outcome) {
    // These arguments reach neither command, and the processor sees no restart option, so the
    // recorded lines end at the marker. In the started command, argv[0] is the upgrader, [1] the
    // index, [2] the program and [3] the marker.
    const char* const vector[] = {kP, "-r", "x y"};
    zud_CommandLineProcessorC processor(3, vector);
    return StartUpgradeAgent(processor, 3, vector, outcome, nullptr, nullptr);
  }

  std::string out_;
};

TEST_F(StartUpgradeAgentTest, StagedAgentIsMovedIntoPlaceAndStartedTwice) {
  // Putting the recorder at the staged name means the program that runs can only be the one that
  // was moved into place.
  driver_testing::WriteArgumentRecorder(Staged(), out_, 3);
  ASSERT_TRUE(Start(9));
  const std::vector<std::string> service =
      driver_testing::WaitForLines(out_ + "kr_ServiceRestartArgs");
  const std::vector<std::string> user = driver_testing::WaitForLines(out_ + "kr_UserRestartArgs");
  // The program is the upgrade agent itself; its arguments the index, the agent and the marker.
  ASSERT_EQ(service.size(), 4u);
  // sys.argv[0] is the script's path on the Linux side, so only its file name is compared.
  EXPECT_NE(service[0].find("upgrader.exe"), std::string::npos) << service[0];
  EXPECT_EQ(service[1], kS);
  EXPECT_EQ(service[2], kP);
  EXPECT_EQ(service[3], "kr_ServiceRestartArgs");
  ASSERT_EQ(user.size(), 4u);
  EXPECT_EQ(user[3], "kr_UserRestartArgs");
  EXPECT_TRUE(std::filesystem::exists(Upgrader()));
  EXPECT_FALSE(std::filesystem::exists(Staged()));
  EXPECT_EQ(Get("CacheDirectory"), "C:\\cache");
  EXPECT_EQ(Get("PublicAppCache"), "C:\\cache");
  // The staging area wrote its index before anything was started.
  std::ifstream index(OnDriveC("cache/Launcher/stage.idx"));
  std::string text((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
  // The index line is keyed by the upgrader's Windows path followed by a tab.
  EXPECT_NE(text.find(std::string(kU) + "\t"), std::string::npos) << text;
}

TEST_F(StartUpgradeAgentTest, TheEntryTheInstallerStagedIsFoundUnderItsPath) {
  // The installer staged the upgrade agent under its full path, backslashes and all.
  std::filesystem::create_directories(OnDriveC("cache/Launcher/stage"));
  // The index line is keyed by kU exactly as written, backslashes included, which is what
  // StagingFileLine has to match.
  std::ofstream(OnDriveC("cache/Launcher/stage.idx"))
      << "#\n"
      << kU << "\tC:\\cache\\Launcher\\stage\\stg00003.exe\t" << std::string(32, '0') << "\t0\n";
  const std::string staged = OnDriveC("cache/Launcher/stage/stg00003.exe");
  driver_testing::WriteArgumentRecorder(staged, out_, 3);
  ASSERT_TRUE(Start(4));
  EXPECT_EQ(driver_testing::WaitForLines(out_ + "kr_ServiceRestartArgs").size(), 4u);
  EXPECT_EQ(driver_testing::WaitForLines(out_ + "kr_UserRestartArgs").size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(staged));
  EXPECT_TRUE(std::filesystem::exists(Upgrader()));
}

TEST_F(StartUpgradeAgentTest, NothingStagedStartsWhatLiesThereWithTheRebootOptions) {
  driver_testing::WriteArgumentRecorder(Upgrader(), out_, 3);
  GetProcessPackageSummary().SetFlags(kPkgSucceeded | kPkgRebootWanted);
  // The blank forces this value to be quoted in the command; the recorder still has to receive it
  // as one argument.
  Set("UITimeoutWait", "3 00");
  ASSERT_TRUE(Start(10));
  const std::vector<std::string> patch = driver_testing::WaitForLines(out_ + "kr_PatchRestartArgs");
  // 18 = 4 (program, index, agent, marker) + 2 × 7 (RequestReboot and the six preferences, each as
  // "-o" plus "name=value").
  ASSERT_EQ(patch.size(), 18u);
  EXPECT_EQ(patch[4], "-o");
  EXPECT_EQ(patch[5], "RequestReboot=True");
  EXPECT_EQ(patch[17], "UITimeoutWait=3 00");
  // Outcome 10 in the service build still starts the user command, with the same reboot options.
  EXPECT_EQ(driver_testing::WaitForLines(out_ + "kr_UserRestartArgs").size(), 18u);
}

TEST_F(StartUpgradeAgentTest, FailedMoveStartsNothing) {
  driver_testing::WriteArgumentRecorder(Staged(), out_, 3);
  // A folder in the way: the staged program cannot take its place.
  std::filesystem::create_directories(Upgrader() + "/busy");
  EXPECT_FALSE(Start(9));
  // The pause gives a program that should not have started time to write its file, so the missing
  // files show that nothing ran.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(std::filesystem::exists(out_ + "kr_ServiceRestartArgs"));
  EXPECT_FALSE(std::filesystem::exists(out_ + "kr_UserRestartArgs"));
  // A failed move leaves the staged copy in place.
  EXPECT_TRUE(std::filesystem::exists(Staged()));
}

}  // namespace
