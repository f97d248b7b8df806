#include "agent/driver/run_log_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/download/client/network_library.h"
#include "agent/driver_base/access_rights.h"
#include "agent/driver_base/agent_build.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/ui/testing/ui_test_util.h"
#include "common/foundation/object_count.h"
#include "common/kit/file_helpers.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/runtime/app_context.h"
#include "platform/module.h"

namespace {

using log_testing::kTimePattern;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// A text between the log's typographic quotes, as the log writes them (code page 1252).
std::string Q(const std::string& text) { return "\x93" + text + "\x94"; }

std::string Stars() { return std::string(60, '*'); }

// The log of the test's own, the program in C:\Program Files\Veldrane as the service host's
// worker for the user "requester", and the store's locale and platform.
class RunLogFrameTest : public ui_testing::UiLogTest {
 protected:
  void SetUp() override {
    UiLogTest::SetUp();
    log_.WriteMachineConf("system_code_page = 1252\n");
    SetModuleDirectory("C:\\Program Files\\Veldrane");
    SetAgentBuild(ServiceBuildSettings());
    SetRequesterAccountName("requester");
    log_.Set("Locale", "en-AU");
    log_.Set("OS", "WinXP");
    log_.Set("OSVERSION", "5.1.2600");
  }
  void TearDown() override {
    GetAppContext()->SetInstance(nullptr);
    SetAgentBuild(ServiceBuildSettings());
    SetRequesterAccountName("");
    SetModuleDirectory(nullptr);
    UiLogTest::TearDown();
  }

  // The banner's lines after the separator (which is an empty line and a row of stars).
  std::vector<std::string> BannerAfterSeparator() {
    std::vector<std::string> texts = LogTexts();
    EXPECT_GE(texts.size(), 2u);
    if (texts.size() < 2) return texts;
    EXPECT_EQ(texts[0], "");
    EXPECT_EQ(texts[1], Stars());
    return std::vector<std::string>(texts.begin() + 2, texts.end());
  }
};

TEST_F(RunLogFrameTest, BannerNamesProgramVersionArgumentsUserLocaleAndPlatform) {
  // The test program has no version resource: every version text is a fallback.
  LogStartupBanner("-r \"pkg.osd\"");
  EXPECT_THAT(BannerAfterSeparator(),
              ElementsAre("Program path is " + Q("C:\\Program Files\\Veldrane\\agentsvc"),
                          "Program version is " + Q("Harbor Rollout Suite 4.0"),
                          "Program build number is " + Q("Unbranded Build!"),
                          "Program arguments are " + Q("-r \"pkg.osd\""),
                          "Program user is " + Q("requester"), "System locale is \"en-AU\"",
                          "System platform is \"WinXP\", version is \"5.1.2600\""));
}

TEST_F(RunLogFrameTest, SeparatorIsAGeneralRecordOnItsOwnLine) {
  LogSeparatorLine();
  ReleaseLogManager(true);
  const std::vector<std::string> lines = log_testing::ReadLines(log_testing::kLogFile);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], MatchesRegex(std::string(R"(\[)") + kTimePattern + R"( \(G, 0\)\] )"));
  EXPECT_EQ(lines[1], Stars());
}

TEST_F(RunLogFrameTest, KeysTheVersionResourceHasWinOverTheFallbacks) {
  // The probe library's resource names the product but has no version or build number.
  const plat::HMODULE probe = plat::LoadLibraryA(DRIVER_TEST_PROBE_LIBRARY);
  ASSERT_NE(probe, nullptr);
  GetAppContext()->SetInstance(probe);
  LogStartupBanner("");
  GetAppContext()->SetInstance(nullptr);
  plat::FreeLibrary(probe);
  const std::vector<std::string> banner = BannerAfterSeparator();
  ASSERT_EQ(banner.size(), 7u);
  EXPECT_EQ(banner[1], "Program version is " + Q("Veldrane Probe 4.0"));
  EXPECT_EQ(banner[2], "Program build number is " + Q("Unbranded Build!"));
  EXPECT_EQ(banner[3], "Program arguments are " + Q(""));
}

TEST_F(RunLogFrameTest, TheUserLineFollowsTheBuildAndEmptyValuesStayEmpty) {
  struct Case {
    const char* name;
    AgentBuildSettingsC build;
    const char* requester;
    const char* user;
  };
  const Case cases[] = {
      {"worker", ServiceBuildSettings(), "alice", "alice"},
      {"no requester", ServiceBuildSettings(), "", ""},
      {"desktop", DesktopBuildSettings("bob"), "alice", "bob"},
  };
  log_.Set("Locale", "");
  log_.Set("OS", "");
  log_.Set("OSVERSION", "");
  for (const Case& c : cases) {
    ReleaseLogManager(true);
    log_testing::WriteFile(log_testing::kLogFile, "");
    SetAgentBuild(c.build);
    SetRequesterAccountName(c.requester);
    LogStartupBanner("-x");
    const std::vector<std::string> banner = BannerAfterSeparator();
    ASSERT_EQ(banner.size(), 7u) << c.name;
    EXPECT_EQ(banner[0],
              "Program path is " + Q("C:\\Program Files\\Veldrane\\" + c.build.program_name))
        << c.name;
    EXPECT_EQ(banner[4], "Program user is " + Q(c.user)) << c.name;
    EXPECT_EQ(banner[5], "System locale is \"\"") << c.name;
    EXPECT_EQ(banner[6], "System platform is \"\", version is \"\"") << c.name;
  }
}

TEST_F(RunLogFrameTest, AProgramPathLongerThanAWindowsPathIsCut) {
  const std::string directory = "C:\\" + std::string(300, 'd');
  SetModuleDirectory(directory.c_str());
  LogStartupBanner("");
  const std::vector<std::string> banner = BannerAfterSeparator();
  ASSERT_FALSE(banner.empty());
  EXPECT_EQ(banner[0], "Program path is " + Q(directory.substr(0, 259)));
}

TEST_F(RunLogFrameTest, TheExitLineSaysSuccessOrTheCode) {
  struct Case {
    std::int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "Program exited successfully"},
      {7, "Program exited with code 7"},
      {1, "Program exited with code 1"},
      {-1, "Program exited with code -1"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    LogExitRecord(c.code);
    expected.push_back(c.text);
  }
  EXPECT_THAT(LogTexts(), ElementsAreArray(expected));
}

// The process-wide count of live component-model objects, which the log manager holds while it
// lives.
std::int32_t LiveObjects() {
  IncrementObjectCount();
  return DecrementObjectCount();
}

TEST_F(RunLogFrameTest, ProgramExitWritesTheLastLineAndReleasesTheLogManager) {
  // The process's registry of component classes, which the exit's steps ask for and which lives
  // as long as the process, is made before the count, whichever tests ran before this one.
  ASSERT_NE(GetComRegistry(), nullptr);
  const std::int32_t before = LiveObjects();
  LogStartupBanner("");
  GetLogManager()->AddRef();  // a holder besides the process
  EXPECT_EQ(LiveObjects(), before + 2);
  ASSERT_TRUE(StartNetworkLibrary());
  LogProgramExit(3);
  EXPECT_EQ(LiveObjects(), before);
  EXPECT_EQ(GetNetworkStartCount(), 0);  // the network library is down too
  // Read without closing anything: the exit has already handed everything to the file.
  const std::vector<std::string> lines = log_testing::ReadLines(log_testing::kLogFile);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), MatchesRegex(std::string(R"(\[)") + kTimePattern +
                                         R"( \(G, 0\)\] Program exited with code 3)"));
  // One exit line, after the banner's nine and what the network library's start logged.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("Program exited") != std::string::npos;
                          }),
            1);
}

}  // namespace
