// The configuration object: its getter, the remote machine and its key, the alternate hives.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/kitcore/configuration_impl.h"
#include "common/kitcore/testing/conf_registry_test_util.h"
#include "common/kitcore_api/kitcore.h"

namespace {

using namespace conf_registry_test;
using foundation_testing::S;
using foundation_testing::Utf8;
using plat::HKEY;

TEST(GetConfigurationTest, AcceptsVersionsOneAndTwoOnly) {
  // Rejected versions return nullptr. Versions 1 and 2 then give the same object and the same
  // registry.
  for (std::int32_t version : {0, 3, -1, -3, 100}) {
    EXPECT_EQ(GetConfiguration(version), nullptr) << version;
  }
  ConfigurationI* configuration = GetConfiguration(1);
  ASSERT_NE(configuration, nullptr);
  EXPECT_EQ(GetConfiguration(2), configuration);
  EXPECT_EQ(GetConfiguration(1), configuration);
  EXPECT_NE(configuration->GetRegistry(), nullptr);
  EXPECT_EQ(configuration->GetRegistry(), GetConfiguration(2)->GetRegistry());
}

TEST(GetConfigurationTest, GivesOneObjectToEveryThread) {
  constexpr int kThreads = 8;
  std::vector<ConfigurationI*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i % 2 alternates the threads between versions 1 and 2, so both versions are asked for the
    // one object at the same time.
    threads.emplace_back([&seen, i] { seen[i] = GetConfiguration(1 + i % 2); });
  }
  for (std::thread& thread : threads) thread.join();
  // Each thread's pointer goes into a set, so a single element means all threads got the same
  // object.
  const std::set<ConfigurationI*> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), 1u);
  EXPECT_NE(*distinct.begin(), nullptr);
  EXPECT_EQ(*distinct.begin(), GetConfiguration(1));
}

class ConfigurationTest : public ::testing::Test {
 protected:
  // Members are made in declaration order. machine_ is set up before configuration_ builds its
  // registry, and registry_ reads configuration_ only after it is constructed, so this order must
  // stay.
  plat::testing::TempMachineRoot machine_;
  ConfigurationC configuration_;
  ConfRegistryI* registry_ = configuration_.GetRegistry();
  // The same path ConfigurationC reads its alternate hive values from; the tests write to it
  // directly to set those values up.
  const StringC common_ = S("Software\\Veldrane Corp\\Veldrane\\Common");
};

TEST_F(ConfigurationTest, SetRemoteMachineReplacesAStoredNameOnlyWhenForced) {
  EXPECT_TRUE(configuration_.GetRemoteMachine().IsEmpty());
  configuration_.SetRemoteMachine(S("first"), false);
  EXPECT_EQ(Utf8(configuration_.GetRemoteMachine()), "first");
  configuration_.SetRemoteMachine(S("second"), false);
  EXPECT_EQ(Utf8(configuration_.GetRemoteMachine()), "first");
  configuration_.SetRemoteMachine(S("third"), true);
  EXPECT_EQ(Utf8(configuration_.GetRemoteMachine()), "third");
}

TEST_F(ConfigurationTest, NoRemoteKeyWithoutAMachine) {
  EXPECT_EQ(configuration_.GetRemoteMachineKey(false), nullptr);
  EXPECT_EQ(configuration_.GetRemoteMachineKey(true), nullptr);
}

TEST_F(ConfigurationTest, RemoteKeyOfThisMachineIsKeptUntilReconnected) {
  // Writes a value under the local machine root. Reading it back through the connected key shows
  // that the key reaches this machine's registry.
  ASSERT_EQ(registry_->WriteDWord(plat::HKEY_LOCAL_MACHINE, S("Software\\Remote"), S("N"), 9), kOk);
  configuration_.SetRemoteMachine(LocalMachineName(), false);
  const HKEY key = configuration_.GetRemoteMachineKey(false);
  ASSERT_NE(key, nullptr);
  // Without reconnect, the key already held is handed out again rather than a new connection.
  EXPECT_EQ(configuration_.GetRemoteMachineKey(false), key);
  std::int32_t value = 0;
  EXPECT_EQ(registry_->ReadDWord(key, S("Software\\Remote"), S("N"), &value), kOk);
  EXPECT_EQ(value, 9);
  // A reconnection closes the key it replaces.
  const HKEY again = configuration_.GetRemoteMachineKey(true);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, key);
  EXPECT_TRUE(IsClosed(key));
  EXPECT_FALSE(IsClosed(again));
}

TEST_F(ConfigurationTest, RemoteKeyOfAnotherMachineFails) {
  configuration_.SetRemoteMachine(S("no-such-machine"), false);
  // A failed connection gives nullptr with or without reconnect, and no key is held afterwards.
  EXPECT_EQ(configuration_.GetRemoteMachineKey(false), nullptr);
  EXPECT_EQ(configuration_.GetRemoteMachineKey(true), nullptr);
}

TEST_F(ConfigurationTest, ForcedNewMachineDropsTheOldMachinesKey) {
  configuration_.SetRemoteMachine(LocalMachineName(), false);
  const HKEY local = configuration_.GetRemoteMachineKey(false);
  ASSERT_NE(local, nullptr);
  // The old key is closed at the forced switch itself, before any connection to the new name is
  // tried.
  configuration_.SetRemoteMachine(S("no-such-machine"), true);
  EXPECT_TRUE(IsClosed(local));
  EXPECT_EQ(configuration_.GetRemoteMachineKey(false), nullptr);
  configuration_.SetRemoteMachine(LocalMachineName(), true);
  const HKEY again = configuration_.GetRemoteMachineKey(false);
  EXPECT_NE(again, nullptr);
  EXPECT_NE(again, local);
}

TEST_F(ConfigurationTest, DestructionClosesTheRemoteKey) {
  // Uses an object of its own, so its destruction can be observed while the fixture's object stays
  // alive.
  auto configuration = std::make_unique<ConfigurationC>();
  configuration->SetRemoteMachine(LocalMachineName(), false);
  const HKEY key = configuration->GetRemoteMachineKey(false);
  ASSERT_NE(key, nullptr);
  configuration.reset();
  EXPECT_TRUE(IsClosed(key));
}

TEST_F(ConfigurationTest, ConnectMachineHandsOutAKeyOfThisMachineOnly) {
  // An empty name fails before any connection is tried; an unknown name fails at the connection.
  EXPECT_EQ(configuration_.ConnectMachine(S("")), nullptr);
  EXPECT_EQ(configuration_.ConnectMachine(S("no-such-machine")), nullptr);
  const HKEY key = configuration_.ConnectMachine(LocalMachineName());
  ASSERT_NE(key, nullptr);
  // Each call connects anew; the caller owns every key.
  const HKEY second = configuration_.ConnectMachine(LocalMachineName());
  EXPECT_NE(second, key);
  // Both keys must be closed here, because the configuration keeps neither of them.
  EXPECT_EQ(registry_->CloseKey(key), kOk);
  EXPECT_EQ(registry_->CloseKey(second), kOk);
}

TEST_F(ConfigurationTest, AlternateHivesAreEmptyWhenNotSet) {
  // With nothing written under the common key, every read fails and both getters fall through to
  // an empty string.
  EXPECT_TRUE(configuration_.GetMachineAlternateHive().IsEmpty());
  EXPECT_TRUE(configuration_.GetUserAlternateHive().IsEmpty());
}

TEST_F(ConfigurationTest, AlternateHivesComeFromTheCommonKey) {
  ASSERT_EQ(registry_->WriteString(plat::HKEY_LOCAL_MACHINE, common_,
                                   S("MachineAlternateRegistryHive"), S("HKLM\\Alt\\Machine")),
            kOk);
  ASSERT_EQ(registry_->WriteString(plat::HKEY_LOCAL_MACHINE, common_,
                                   S("UserAlternateRegistryHive"), S("HKLM\\Alt\\User")),
            kOk);
  EXPECT_EQ(Utf8(configuration_.GetMachineAlternateHive()), "HKLM\\Alt\\Machine");
  // The current user has none: the machine's value.
  EXPECT_EQ(Utf8(configuration_.GetUserAlternateHive()), "HKLM\\Alt\\User");
  // Once the current user has a value of its own, it takes precedence over the machine's value.
  ASSERT_EQ(registry_->WriteString(plat::HKEY_CURRENT_USER, common_, S("UserAlternateRegistryHive"),
                                   S("HKCU\\Alt")),
            kOk);
  EXPECT_EQ(Utf8(configuration_.GetUserAlternateHive()), "HKCU\\Alt");
  // The machine hive is never read from the user's hive.
  ASSERT_EQ(registry_->WriteString(plat::HKEY_CURRENT_USER, common_,
                                   S("MachineAlternateRegistryHive"), S("user's")),
            kOk);
  EXPECT_EQ(Utf8(configuration_.GetMachineAlternateHive()), "HKLM\\Alt\\Machine");
}

TEST_F(ConfigurationTest, UserAlternateHiveFollowsTheCurrentUserMapping) {
  // Another user's SID. Its hive under HKEY_USERS gets its own value, different from the current
  // user's, so the two sources can be told apart.
  const std::string sid = OtherUserSid();
  ASSERT_EQ(registry_->WriteString(plat::HKEY_CURRENT_USER, common_, S("UserAlternateRegistryHive"),
                                   S("own")),
            kOk);
  ASSERT_EQ(registry_->WriteString(plat::HKEY_USERS, S(sid.c_str()) + S("\\") + common_,
                                   S("UserAlternateRegistryHive"), S("requester's")),
            kOk);
  EXPECT_EQ(Utf8(configuration_.GetUserAlternateHive()), "own");
  // Mapping the current user to that SID redirects the HKEY_CURRENT_USER read in
  // GetUserAlternateHive to the other user's hive. Mapping an empty name restores the process's
  // own user.
  ASSERT_EQ(registry_->MapCurrentUser(S(sid.c_str())), kOk);
  EXPECT_EQ(Utf8(configuration_.GetUserAlternateHive()), "requester's");
  ASSERT_EQ(registry_->MapCurrentUser(S("")), kOk);
  EXPECT_EQ(Utf8(configuration_.GetUserAlternateHive()), "own");
}

}  // namespace
