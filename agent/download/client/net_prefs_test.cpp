#include "agent/download/client/net_prefs.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/driver_base/machine_preferences.h"
#include "common/appprefs/app_settings.h"
#include "common/appprefs/app_startup.h"
#include "common/appprefs/testing/app_test_util.h"
#include "common/appprefs/trace_flags.h"
#include "common/foundation/testing/text.h"
#include "common/kit/kit_trace.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/prefs/testing/pref_store.h"
#include "common/runtime/process_services.h"
#include "platform/env.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/planted_files.h"
#include "platform/testing/run_program.h"

namespace net_prefs_test {
namespace {

using foundation_testing::S;

namespace N = PreferenceNames;

std::string Text(const char* answer) { return answer != nullptr ? answer : "<null>"; }

class NetPrefsTest : public ::testing::Test {
 protected:
  // The log manager a case made goes with the case's machine root, so that the next case's lines
  // reach the next case's log.
  void TearDown() override { ReleaseLogManager(true); }
  void Set(const PreferenceNameC& name, const char* value) {
    EnvPreferencesC().SetValueByName(name, S(value), true);
  }
  // Writes a text value of the agent's machine key with the machine's tool.
  void SetAgentValue(const char* name, const char* value) {
    auto set = plat::testing::RunProgram(
        {"env", "VELDRANE_ROOT=" + environment_.RootPath(), VMACHINE_PATH, "reg", "set",
         std::string("HKLM\\") + env_test::kAgentKey, name, "SZ", value});
    ASSERT_TRUE(set.has_value());
    ASSERT_EQ(set->exit_code, 0) << set->err;
  }

  log_testing::LogTestEnvironment environment_;
};

TEST_F(NetPrefsTest, NamedSettingsAnswerTheirPreferencesInAnyCase) {
  Set(N::PROXY, "proxy:8080");
  Set(N::http_proxy, "http://web-proxy:3128");
  Set(N::no_proxy, "localhost,.inside");
  Set(N::CheckCertificateRevocation, "False");
  const struct {
    const char* name;
    const char* answer;
  } cases[] = {
      {"Proxy", "proxy:8080"},
      {"PROXY", "proxy:8080"},
      {"pRoXy", "proxy:8080"},
      {"http_proxy", "http://web-proxy:3128"},
      {"HTTP_Proxy", "http://web-proxy:3128"},
      {"no_proxy", "localhost,.inside"},
      {"NO_PROXY", "localhost,.inside"},
      {"CheckCertificateRevocation", "False"},
      {"checkcertificaterevocation", "False"},
  };
  zud_NetPrefsC host;
  for (const auto& c : cases) EXPECT_EQ(Text(host.GetSetting(c.name)), c.answer) << c.name;
  // Each name has its own buffer: an answer stays while other names are asked.
  const char* proxy = host.GetSetting("Proxy");
  host.GetSetting("no_proxy");
  host.GetSetting("http_proxy");
  EXPECT_STREQ(proxy, "proxy:8080");
  // A named setting without a value is an empty text, never null.
  EnvPreferencesC().RemoveByName(N::no_proxy);
  EXPECT_EQ(Text(host.GetSetting("No_Proxy")), "");
  EXPECT_EQ(host.GetSetting(nullptr), nullptr);
}

TEST_F(NetPrefsTest, OtherSettingsComeFromTheAgentKeyElseNowhere) {
  zud_NetPrefsC host;
  // Not a preference of the store: "https_proxy" and "NetTrace" are asked of the registry.
  Set(N::PROXY, "proxy:8080");
  EnvPreferencesC().SetValueByName(S("https_proxy"), S("from-the-store"), true);
  EXPECT_EQ(Text(host.GetSetting("https_proxy")), "<null>");
  EXPECT_EQ(Text(host.GetSetting("NetTrace")), "<null>");
  SetAgentValue("https_proxy", "secure-proxy:443");
  SetAgentValue("NetTrace", "N0-3");
  EXPECT_EQ(Text(host.GetSetting("https_proxy")), "secure-proxy:443");
  EXPECT_EQ(Text(host.GetSetting("NetTrace")), "N0-3");
  // A named setting is never taken from the registry.
  SetAgentValue("Proxy", "registry-proxy:1");
  EXPECT_EQ(Text(host.GetSetting("proxy")), "proxy:8080");
}

// The application started with a preference file of the given "Environment" lines, its context's
// preference set removed again afterwards.
class NetPrefsFallBackTest : public NetPrefsTest {
 protected:
  NetPrefsFallBackTest() { app_testing::DropAppContextObjects(); }
  ~NetPrefsFallBackTest() override {
    app_testing::DropAppContextObjects();
    ResetAppSettingFlagsForTesting();
  }
  void Start(const std::vector<std::string>& environment_lines) {
    std::string content = "[Environment]\r\n";
    for (const std::string& line : environment_lines) content += line + "\r\n";
    ASSERT_TRUE(log_testing::WriteFile("C:\\prefs\\net.ini", content));
    // A private folder, in which the kit trace may keep its file.
    ASSERT_TRUE(plat::testing::SetPermissionBits("C:\\prefs", 0700));
    std::string program = "C:\\prefs\\agent.exe";
    std::string option = "-ouiprefs";
    std::string file = "C:\\prefs\\net.ini";
    char* arguments[] = {program.data(), option.data(), file.data(), nullptr};
    int count = 3;
    ASSERT_NE(InitApplication(&count, arguments, "Agent", 400, nullptr, 0), nullptr);
  }
};

TEST_F(NetPrefsFallBackTest, WithoutARegistryValueTheEnvironmentSectionAnswers) {
  Start({"KRHTTPS_PROXY=file-proxy:8443", "KRNETTRACE=N1"});
  zud_NetPrefsC host;
  EXPECT_EQ(Text(host.GetSetting("https_proxy")), "file-proxy:8443");
  EXPECT_EQ(Text(host.GetSetting("HTTPS_PROXY")), "file-proxy:8443");
  EXPECT_EQ(Text(host.GetSetting("NetTrace")), "N1");
  EXPECT_EQ(Text(host.GetSetting("Unknown")), "<null>");
  // The registry comes first.
  SetAgentValue("https_proxy", "secure-proxy:443");
  EXPECT_EQ(Text(host.GetSetting("https_proxy")), "secure-proxy:443");
}

// In a worker run for a requester that is no administrator, the HTTPS proxy comes from the
// machine's agent key alone: the preference file the run was started with does not set it.
TEST_F(NetPrefsFallBackTest, ALimitedRunTakesTheHttpsProxyFromTheMachineAlone) {
  if (plat::CurrentTokenUid() != 0) FAIL() << "impersonating nobody needs root";
  Start({"KRHTTPS_PROXY=file-proxy:8443", "KRNETTRACE=N1"});
  zud_NetPrefsC host;
  env_test::FakeClientProxyC requester;
  requester.SetRequesterUser(plat::testing::kNobody);
  {
    env_test::WorkerRunScope worker(&requester);
    ASSERT_TRUE(RequesterLimitedToMachinePreferences());
    EXPECT_EQ(Text(host.GetSetting("https_proxy")), "<null>");
    EXPECT_EQ(Text(host.GetSetting("NetTrace")), "N1");  // not a network route: unchanged
    SetAgentValue("https_proxy", "secure-proxy:443");
    EXPECT_EQ(Text(host.GetSetting("HTTPS_PROXY")), "secure-proxy:443");
  }
}

void Print(zud_NetPrefsC* host, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  host->TracePrint(format, arguments);
  va_end(arguments);
}

TEST_F(NetPrefsFallBackTest, TracesGoToTheKitTraceFile) {
  Start({"KRTRACEFILE=C:\\prefs\\net-trace.txt", "KRTRACE=N0"});
  zud_NetPrefsC host;
  ASSERT_NE(host.GetTrace(), nullptr);
  EXPECT_EQ(host.GetTrace(), GetKitTrace());
  EXPECT_TRUE(host.GetTrace()->IsSet('N', 0));
  Print(&host, "connect %s:%d\n", "server", 80);
  Print(&host, "%d bytes\n", 512);
  EXPECT_EQ(plat::testing::ReadLayerFile("C:\\prefs\\net-trace.txt"),
            "connect server:80\r\n512 bytes\r\n");
}

TEST_F(NetPrefsTest, TimeOutAndRateComeFromThePreferences) {
  const struct {
    const char* timeout;
    const char* rate;
    std::int32_t expected_timeout;
    std::int32_t expected_rate;
  } cases[] = {
      {"45", "0", 45, -1},       {"not a number", "-1", 0, -1}, {"", "", 0, -1},
      {"12s", "2048", 12, 2048}, {"0x10", "x", 0, -1},          {"-3", "100k", -3, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.timeout) + " " + c.rate);
    Set(N::NetworkTimeout, c.timeout);
    Set(N::NetworkMaxRate, c.rate);
    zud_NetPrefsC host;  // no bandwidth limit object is served here
    EXPECT_EQ(host.GetBandwidthLimit(), nullptr);
    EXPECT_EQ(host.GetInactivityTimeout(), c.expected_timeout);
    EXPECT_EQ(host.GetMaxTransferRate(), c.expected_rate);
  }
  // The time-out is read once; the rate again at every RefreshRate.
  Set(N::NetworkTimeout, "30");
  Set(N::NetworkMaxRate, "512");
  zud_NetPrefsC host;
  Set(N::NetworkTimeout, "99");
  Set(N::NetworkMaxRate, "1024");
  EXPECT_EQ(host.GetMaxTransferRate(), 512);
  host.RefreshRate();
  EXPECT_EQ(host.GetMaxTransferRate(), 1024);
  EXPECT_EQ(host.GetInactivityTimeout(), 30);
}

// The process environment variable "ZudTrace" set (or removed) for a case, and a process object
// of the case's own, so that the flag set is made afresh and goes with it.
class ZudTraceTest : public ::testing::Test {
 protected:
  ZudTraceTest() {
    std::string value;
    if (ReadProcessEnvironmentVariable("ZudTrace", &value)) saved_ = value;
  }
  ~ZudTraceTest() override {
    services_.reset();
    plat::SetEnvironmentVariableA("ZudTrace", saved_ ? saved_->c_str() : nullptr);
  }
  void Fresh(const char* setting) {
    services_.reset();
    plat::SetEnvironmentVariableA("ZudTrace", setting);
    services_.emplace();
  }

  std::optional<std::string> saved_;
  std::optional<ProcessServicesC> services_;
};

TEST_F(ZudTraceTest, TheStartUpReadsTheFlagsFromTheEnvironment) {
  const struct {
    const char* setting;  // null: not set
    std::uint32_t word_b;
  } cases[] = {
      {"B", 0xFFFFFFFFu}, {"B4", 0x10u}, {"B2,3", 0xCu}, {"N1", 0u}, {"", 0u}, {nullptr, 0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "<unset>");
    Fresh(c.setting);
    // Until the start-up reads them every flag is clear.
    EXPECT_EQ(GetZudTrace()->Word('B'), 0u);
    EXPECT_TRUE(InitZudTrace());
    EXPECT_EQ(GetZudTrace()->Word('B'), c.word_b);
  }
  // Read again, the setting replaces what was set before.
  plat::SetEnvironmentVariableA("ZudTrace", "B8");
  EXPECT_TRUE(InitZudTrace());
  EXPECT_EQ(GetZudTrace()->Word('B'), 0x100u);
  EXPECT_EQ(GetZudTrace()->Word('N'), 0u);
}

}  // namespace
}  // namespace net_prefs_test
