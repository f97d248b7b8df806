/*
 * Checks the uninstall banner and the uninstall outcome lines by reading back the texts logged
 * under a LogTestEnvironment, with preferences set on that environment.
 */
#include "agent/install/installer/result_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/install/records/launch_request.h"
#include "common/log/testing/log_test_util.h"

namespace {

// Only the name and the profile matter here; the record's other fields are null or default.
LaunchRequestC Request(const char* name, const char* profile) {
  return LaunchRequestC::FromRecord(name, nullptr, QVTStringC::FromText(profile), nullptr,
                                    LaunchPolicyT(), false, false);
}

TEST(ResultMessagesTest, TheUninstallBannerNamesPackageCacheAndVersion) {
  log_testing::LogTestEnvironment env;
  env.Set("PrivateAppCache", "C:\\Data\\UserCache");
  // Set although the expected banner lacks it, which shows that the English banner leaves the
  // reason out.
  env.Set("ReasonNotRequired", "superseded");
  LogUninstallBanner(Request("Editor", "Private"), QVTStringC::FromText("2.1"));
  // The log is written in the system code page (1252): the marks are 0x93 and 0x94.
  const std::vector<std::string> log = {"", std::string(60, '-'),
                                        "Uninstalling \x93"
                                        "Editor[UserCache](2.1)\x94."};
  // The first expected text is empty because the separator text begins with a line feed.
  EXPECT_EQ(log_testing::ReadLogTexts(), log);
}

TEST(ResultMessagesTest, EachUninstallResultHasItsOutcomeLineAndIsReturned) {
  const struct {
    std::int32_t result;
    const char* line;
  } cases[] = {
      {kInstallDone, "Uninstall completed OK \x93"},
      {kInstallCancelled, "Uninstall CANCELLED \x93"},
      {kInstallFailed, "Uninstall FAILED \x93"},
      {4, "Uninstall FAILED \x93"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // A fresh environment for each case, so the log holds just that case's one line; the empty
    // QVTStringC gives "()".
    log_testing::LogTestEnvironment env;
    env.Set("PublicAppCache", "C:\\Cache\\Common");
    EXPECT_EQ(ReportUninstallResult(c.result, Request("Viewer", "Public"), QVTStringC()), c.result);
    const std::vector<std::string> log = {std::string(c.line) + "Viewer[Common]()\x94"};
    EXPECT_EQ(log_testing::ReadLogTexts(), log);
  }
}

}  // namespace
