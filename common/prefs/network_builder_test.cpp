/*
 * Tests the network builder against a temporary machine root. The fixture writes a machine
 * configuration and a preference file at C:\Config\global.ini, whose [Launcher] section sets
 * LogLevel, locks it through the Fxd companion, and sets CacheDirectory. The tests check three
 * things: the file is found through GlobalConfigSource when no name is given, a registry layer
 * built afterwards cannot override the locked value but does replace the unlocked one, and a
 * missing file adds nothing to the store.
 */
#include "common/prefs/network_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/foundation/testing/text.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/registry_builder.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

using env_test::kAgentKey;

// A registry builder over the agent key that reports HKLM as its root name, which matches the
// HKEY_LOCAL_MACHINE key the test writes to.
class MachineKeyBuilderC : public env_EnvWinRegistryBuilderC {
 public:
  MachineKeyBuilderC() : env_EnvWinRegistryBuilderC(S(kAgentKey)) {}
  StringC GetRootName() override { return S("HKLM"); }
};

class NetworkBuilderTest : public ::testing::Test {
 protected:
  NetworkBuilderTest() {
    machine_.WriteMachineConf("system_code_page = 1252\n");
    plat::CreateDirectoryW(u"C:\\Config", nullptr);
    std::ofstream out(machine_.path() + "/drive_c/Config/global.ini", std::ios::binary);
    // LogLevelFxd=True is the lock companion of LogLevel, and the builder stores it under
    // LogLevelFixed.
    out << "[Launcher]\r\nLogLevel=2\r\nLogLevelFxd=True\r\nCacheDirectory=C:\\Net\r\n";
  }

  std::string Value(const std::string& name) {
    return env_test::StoredValue(&store_, S(name), "<absent>");
  }

  plat::testing::TempMachineRoot machine_;
  env_EnvironmentC store_;
};

TEST_F(NetworkBuilderTest, ReadsTheFileNamedByGlobalConfigSource) {
  store_.Get(env_EnvOptsC(S("GlobalConfigSource")))->SetValue(S("C:\\Config\\global.ini"));
  // An empty name makes Build take the path from GlobalConfigSource and keep it, which is what
  // GetFileName then returns.
  env_EnvNetworkBuilderC builder{StringC()};
  builder.Build(&store_);
  EXPECT_EQ(Utf8(builder.GetFileName()), "C:\\Config\\global.ini");
  EXPECT_EQ(Value("LogLevel"), "2");
  EXPECT_EQ(Value("CacheDirectory"), "C:\\Net");
}

TEST_F(NetworkBuilderTest, ALockedValueSurvivesALaterRegistryLayer) {
  ConfRegistryI* registry = GetConfiguration(1)->GetRegistry();
  ASSERT_EQ(registry->WriteString(plat::HKEY_LOCAL_MACHINE, S(kAgentKey), S("LogLevel"), S("9")),
            0u);
  ASSERT_EQ(registry->WriteString(plat::HKEY_LOCAL_MACHINE, S(kAgentKey), S("CacheDirectory"),
                                  S("C:\\Registry")),
            0u);

  env_EnvNetworkBuilderC(S("C:\\Config\\global.ini")).Build(&store_);
  // The order of the two builds matters: the file layer runs first, so its lock decides LogLevel,
  // while the unlocked CacheDirectory takes the registry's value.
  MachineKeyBuilderC().Build(&store_);

  EXPECT_EQ(Value("LogLevel"), "2");
  EXPECT_EQ(Value("LogLevelFixed"), "True");
  EXPECT_EQ(Value("CacheDirectory"), "C:\\Registry");
}

TEST_F(NetworkBuilderTest, AMissingFileLeavesTheStoreAsItWas) {
  env_EnvNetworkBuilderC(S("C:\\Config\\absent.ini")).Build(&store_);
  // Since the name is given, GlobalConfigSource is never looked up, and the missing file leaves
  // the store with no entries.
  EXPECT_EQ(store_.GetCount(), 0);
}

}  // namespace
