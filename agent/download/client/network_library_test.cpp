#include "agent/download/client/network_library.h"

#include <gtest/gtest.h>

#include "agent/download/client/net_prefs.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/net_library.h"
#include "common/netlib/proxy_choice.h"
#include "common/netlib/testing/clock.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"

namespace {

using foundation_testing::S;
namespace N = PreferenceNames;

class NetworkLibraryTest : public ::testing::Test {
 protected:
  // The log manager a case made goes with the case's machine root, so that the next case's lines
  // reach the next case's log.
  void TearDown() override { ReleaseLogManager(true); }
  void Set(const PreferenceNameC& name, const char* value) {
    EnvPreferencesC().SetValueByName(name, S(value), true);
  }
  log_testing::LogTestEnvironment log_;
  // The library's start does not wait out the second after its last stop.
  netlib_testing::ShiftedNetClockC clock_;
};

TEST_F(NetworkLibraryTest, OnlyTheLastStopShutsTheLibraryDown) {
  Set(N::NetworkTimeout, "45");
  ASSERT_TRUE(StartNetworkLibrary());
  zud_NetPrefsC* host = GetNetworkHost();
  ASSERT_NE(nullptr, host);
  EXPECT_EQ(host, GetNetHost());
  EXPECT_EQ(45, GetInactivityTimeout());
  EXPECT_TRUE(StartNetworkLibrary());
  EXPECT_EQ(host, GetNetworkHost());
  StopNetworkLibrary();
  EXPECT_EQ(1, GetNetStartCount());
  EXPECT_EQ(host, GetNetHost());
  StopNetworkLibrary();
  EXPECT_EQ(0, GetNetStartCount());
  EXPECT_EQ(nullptr, GetNetHost());
  EXPECT_EQ(nullptr, GetNetworkHost());
  StopNetworkLibrary();  // a stop too many changes nothing
  EXPECT_EQ(0, GetNetworkStartCount());
}

TEST_F(NetworkLibraryTest, EveryStopForgetsTheProxyDecisions) {
  ASSERT_TRUE(StartNetworkLibrary());
  ASSERT_TRUE(StartNetworkLibrary());
  URLRecordC url("http://server.example/file.bin", nullptr);
  Set(N::http_proxy, "http://first.example:8080");
  URLRecordC* proxy = ProxyForURL(url);
  ASSERT_NE(nullptr, proxy);
  EXPECT_STREQ("first.example", proxy->Host());
  // Decided once, the decision stays while the library runs.
  Set(N::http_proxy, "http://second.example:8080");
  EXPECT_STREQ("first.example", ProxyForURL(url)->Host());
  // A stop that leaves the library running still makes the settings be read again.
  StopNetworkLibrary();
  EXPECT_EQ(1, GetNetworkStartCount());
  proxy = ProxyForURL(url);
  ASSERT_NE(nullptr, proxy);
  EXPECT_STREQ("second.example", proxy->Host());
  StopNetworkLibrary();
  EXPECT_EQ(0, GetNetworkStartCount());
}

TEST_F(NetworkLibraryTest, HostAnswersFromThePreferences) {
  Set(N::PROXY, "proxy:8080");
  Set(N::NetworkTimeout, "not a number");
  const struct {
    const char* rate;
    int expected;
  } rates[] = {{"0", -1}, {"-1", -1}, {"", -1}, {"2048", 2048}, {"x", -1}};
  for (const auto& r : rates) {
    Set(N::NetworkMaxRate, r.rate);
    zud_NetPrefsC host;
    EXPECT_EQ(r.expected, host.GetMaxTransferRate()) << r.rate;
    EXPECT_EQ(0, host.GetInactivityTimeout());
    EXPECT_STREQ("proxy:8080", host.GetSetting("pRoXy"));
    EXPECT_STREQ("", host.GetSetting("no_proxy"));
  }
}

}  // namespace
