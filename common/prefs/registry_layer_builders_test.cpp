/*
 * Tests the three registry builders against a temporary registry root. Each test writes raw values
 * into the agent key through the configuration's registry object, runs a builder over the
 * fixture's store, and then reads the store or the key back through the fixture's helpers. The
 * tests cover which names the preliminary build takes from HKLM, what the machine builder writes
 * for the main names and for a given list, how it skips values it already holds and fails without
 * write rights, and how the user builder saves only registered names. Several tests expect the
 * agent key to be absent at the start in both hives.
 */
#include "common/prefs/registry_layer_builders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/foundation/arrays.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/testing/temp_root.h"

namespace {

using env_test::ValuesOf;
using foundation_testing::S;
using foundation_testing::Utf8;

using env_test::kAgentKey;
// A user without administrator rights: the machine hive is read-only to it.
constexpr plat::UserId kPlainUid = 4242;

class RegistryLayerBuildersTest : public ::testing::Test {
 protected:
  static ConfRegistryI* Registry() { return GetConfiguration(1)->GetRegistry(); }

  // ASSERT_EQ inside a helper returns only from the helper, so a failed write is reported but the
  // test carries on.
  static void Write(plat::HKEY root, const std::string& name, const std::string& text) {
    ASSERT_EQ(Registry()->WriteString(root, S(kAgentKey), S(name), S(text)), 0u) << name;
  }
  static bool KeyExists(plat::HKEY root) {
    // OpenKey, not CreateKey, so the check itself never creates the key that the save tests expect
    // to be absent.
    plat::HKEY key = nullptr;
    if (Registry()->OpenKey(root, S(kAgentKey), &key) != 0) return false;
    Registry()->CloseKey(key);
    return true;
  }
  // The value's type, or 0 when it does not exist.
  static std::uint32_t TypeOf(plat::HKEY root, const std::string& name) {
    // A null buffer with size 0 asks only for the type; any nonzero status, a missing value
    // included, gives 0.
    std::uint32_t size = 0;
    std::uint32_t type = 0;
    if (Registry()->QueryValue(root, S(kAgentKey), S(name), nullptr, &size, &type) != 0) return 0;
    return type;
  }
  static std::string ReadText(plat::HKEY root, const std::string& name) {
    StringC text;
    // "<missing>" keeps an absent value apart from a written empty string, which the PolicyStep
    // and Missing checks expect as "".
    if (Registry()->ReadString(root, S(kAgentKey), S(name), &text) != 0) return "<missing>";
    return Utf8(text);
  }
  static std::vector<std::string> ReadTexts(plat::HKEY root, const std::string& name) {
    std::unique_ptr<StringArrayC> array;
    std::vector<std::string> texts;
    // A failed read gives an empty vector, so an absent value and an empty list look alike here.
    if (Registry()->ReadStringArray(root, S(kAgentKey), S(name), &array) != 0) return texts;
    for (std::uint32_t i = 0; i < array->Count(); ++i) texts.push_back(Utf8(*array->At(i)));
    return texts;
  }
  // The names of the values of the key, in the order they were first set.
  static std::vector<std::string> ValueNames(plat::HKEY root) {
    std::vector<std::string> names;
    plat::HKEY key = nullptr;
    if (Registry()->OpenKey(root, S(kAgentKey), &key) != 0) return names;
    // Stops at the first nonzero status; the order checks in the tests rely on enumeration
    // following the order in which values were first written.
    for (std::uint32_t index = 0;; ++index) {
      StringC name;
      if (Registry()->EnumValue(key, index, &name, nullptr, nullptr, nullptr) != 0) break;
      names.push_back(Utf8(name));
    }
    Registry()->CloseKey(key);
    return names;
  }

  std::string Value(const std::string& name) {
    // "<absent>" marks a name the store lacks, apart from one it holds as empty.
    return env_test::StoredValue(&store_, S(name), "<absent>");
  }
  void SetRaw(const std::string& name, const std::string& value) {
    store_.Get(env_EnvOptsC(S(name)))->SetValue(S(value));
  }
  // A list preference holding the values, its cursor past the end as adding leaves it.
  void SetList(const std::string& name, const std::vector<std::string>& values) {
    // The multi-valued option makes the builders treat the parameter as a list and write it as
    // REG_MULTI_SZ.
    KrlEnvParamI* parameter = store_.Get(env_EnvOptsC(S(name), kEnvOptMultiValued));
    for (const std::string& value : values) parameter->AddValue(S(value), false);
  }

  // Declared before store_, so the temporary root is built first and torn down last.
  plat::testing::TempMachineRoot machine_;
  env_EnvironmentC store_;
};

TEST_F(RegistryLayerBuildersTest, PreliminaryBuildReadsOnlyPreliminaryNamesWithoutCompanions) {
  Write(plat::HKEY_LOCAL_MACHINE, "GlobalConfigSource", "C:\\Config\\global.ini");
  Write(plat::HKEY_LOCAL_MACHINE, "LogLevel", "4");
  Write(plat::HKEY_LOCAL_MACHINE, "LogLevelFixed", "True");
  Write(plat::HKEY_LOCAL_MACHINE, "http_proxy", "proxy:8080");
  Write(plat::HKEY_LOCAL_MACHINE, "CacheDirectory", "C:\\Cache");  // a main name only
  Write(plat::HKEY_LOCAL_MACHINE, "UseTrustDatabase", "True");     // a security name
  // Only the three preliminary names may land; LogLevelFixed is LogLevel's lock companion and is
  // not taken either, and the count of 3 checks that nothing else entered.
  Write(plat::HKEY_LOCAL_MACHINE, "UserId", "someone");            // a registry extra name

  env_EnvWin32PreliminaryBuilderC builder(S(kAgentKey));
  EXPECT_EQ(builder.Build(&store_), &store_);

  EXPECT_EQ(Value("GlobalConfigSource"), "C:\\Config\\global.ini");
  EXPECT_EQ(Value("LogLevel"), "4");
  EXPECT_EQ(Value("http_proxy"), "proxy:8080");
  EXPECT_EQ(Value("LogLevelFixed"), "<absent>");
  EXPECT_EQ(Value("CacheDirectory"), "<absent>");
  EXPECT_EQ(Value("UseTrustDatabase"), "<absent>");
  EXPECT_EQ(Value("UserId"), "<absent>");
  EXPECT_EQ(store_.GetCount(), 3);
}

TEST_F(RegistryLayerBuildersTest, PreliminaryTakesLockedValueAndMachineBuildTakesTheLock) {
  Write(plat::HKEY_LOCAL_MACHINE, "LogLevel", "4");
  Write(plat::HKEY_LOCAL_MACHINE, "LogLevelFixed", "True");
  // A lower layer locked LogLevel: the preliminary values ignore the lock.
  SetRaw("LogLevel", "1");
  SetRaw("LogLevelFxd", "True");

  // A temporary builder is enough, since Build returns the same store it was given.
  env_EnvWin32PreliminaryBuilderC(S(kAgentKey)).Build(&store_);
  EXPECT_EQ(Value("LogLevel"), "4");
  EXPECT_EQ(Value("LogLevelFixed"), "<absent>");

  // Over a store without that lock, the machine key's own build takes value and lock.
  env_EnvironmentC fresh;
  env_EnvWinLocalMachineBuilderC(S(kAgentKey)).Build(&fresh);
  EXPECT_EQ(Utf8(fresh.Find(env_EnvOptsC(S("LogLevel")))->GetValue()), "4");
  EXPECT_EQ(Utf8(fresh.Find(env_EnvOptsC(S("LogLevelFixed")))->GetValue()), "True");
}

TEST_F(RegistryLayerBuildersTest, MachineSaveWritesAStringForEveryMainName) {
  SetRaw("LogLevel", "3");
  SetRaw("CacheDirectory", "$(CommonAppDataFolder)\\Cache");
  const std::int32_t count_before = store_.GetCount();

  env_EnvWinLocalMachineBuilderC builder(S(kAgentKey));
  EXPECT_TRUE(builder.Save(&store_));

  const StringArrayC main_names =
      env_EnvBuilderI::NamesToArray(env_EnvBuilderI::MainPreferenceNames);
  // 138 ties this test to the size of MainPreferenceNames; adding a main name means changing this
  // count and the one in MachineSaveRewritesOnlyWhatChanged.
  ASSERT_EQ(main_names.Count(), 138u);
  const std::vector<std::string> written = ValueNames(plat::HKEY_LOCAL_MACHINE);
  ASSERT_EQ(written.size(), 138u);
  for (std::uint32_t i = 0; i < main_names.Count(); ++i) {
    const std::string name = Utf8(*main_names.At(i));
    // The key starts empty and SaveNamed writes in list order, so enumeration order matches the
    // main name list.
    EXPECT_EQ(written[i], name);
    EXPECT_EQ(TypeOf(plat::HKEY_LOCAL_MACHINE, name), plat::REG_SZ) << name;
  }
  EXPECT_EQ(ReadText(plat::HKEY_LOCAL_MACHINE, "LogLevel"), "3");
  // Raw: references are written unexpanded.
  EXPECT_EQ(ReadText(plat::HKEY_LOCAL_MACHINE, "CacheDirectory"), "$(CommonAppDataFolder)\\Cache");
  // PolicyStep is not set in the store, yet it is written as an empty string rather than skipped.
  EXPECT_EQ(ReadText(plat::HKEY_LOCAL_MACHINE, "PolicyStep"), "");
  // Saving adds nothing to the store.
  EXPECT_EQ(store_.GetCount(), count_before);
}

TEST_F(RegistryLayerBuildersTest, MachineSaveWritesEveryValueOfAList) {
  SetList("FileFilters", {"*.tmp", "*.bak"});
  env_EnvWinLocalMachineBuilderC builder(S(kAgentKey));
  ASSERT_TRUE(builder.Save(&store_));

  EXPECT_EQ(TypeOf(plat::HKEY_LOCAL_MACHINE, "FileFilters"), plat::REG_MULTI_SZ);
  EXPECT_EQ(ReadTexts(plat::HKEY_LOCAL_MACHINE, "FileFilters"),
            (std::vector<std::string>{"*.tmp", "*.bak"}));
  // The list is as it was: a later value is still added after the others.
  KrlEnvParamI* list = store_.Get(env_EnvOptsC(S("FileFilters"), kEnvOptMultiValued));
  // ValuesOfList leaves the cursor past the end after reading, so SetValue appends "*.old" instead
  // of replacing a value.
  list->SetValue(S("*.old"));
  EXPECT_EQ(ValuesOf(list), (std::vector<std::string>{"*.tmp", "*.bak", "*.old"}));
}

TEST_F(RegistryLayerBuildersTest, MachineSaveRewritesOnlyWhatChanged) {
  // A DWORD is not collected by KeyValuesC, so Holds fails for it and Save rewrites the value even
  // though its text matches.
  ASSERT_EQ(Registry()->WriteDWord(plat::HKEY_LOCAL_MACHINE, S(kAgentKey), S("NetworkTimeout"), 30),
            0u);
  SetRaw("NetworkTimeout", "30");
  SetRaw("LogLevel", "3");
  SetList("FileFilters", {"*.tmp"});
  env_EnvWinLocalMachineBuilderC builder(S(kAgentKey));
  ASSERT_TRUE(builder.Save(&store_));
  // A number of the same text is still rewritten as the string the store holds.
  EXPECT_EQ(TypeOf(plat::HKEY_LOCAL_MACHINE, "NetworkTimeout"), plat::REG_SZ);

  SetRaw("LogLevel", "5");
  store_.Get(env_EnvOptsC(S("FileFilters"), kEnvOptMultiValued))->AddValue(S("*.bak"), false);
  // Unchanged values are skipped by Holds; only LogLevel and the grown list are rewritten, and the
  // value count stays at 138.
  ASSERT_TRUE(builder.Save(&store_));
  EXPECT_EQ(ReadText(plat::HKEY_LOCAL_MACHINE, "LogLevel"), "5");
  EXPECT_EQ(ReadTexts(plat::HKEY_LOCAL_MACHINE, "FileFilters"),
            (std::vector<std::string>{"*.tmp", "*.bak"}));
  EXPECT_EQ(ReadText(plat::HKEY_LOCAL_MACHINE, "NetworkTimeout"), "30");
  EXPECT_EQ(ValueNames(plat::HKEY_LOCAL_MACHINE).size(), 138u);
}

TEST_F(RegistryLayerBuildersTest, MachineSaveNamedWritesOnlyTheGivenNames) {
  SetRaw("LogLevel", "3");
  SetRaw("Custom", "x");
  StringArrayC names;
  names.Add(S("Custom"));
  // Missing is not in the store and is written as an empty string; LogLevel is in the store but
  // not in the list, so it is not written.
  names.Add(S("Missing"));
  env_EnvWinLocalMachineBuilderC builder(S(kAgentKey));
  EXPECT_TRUE(builder.SaveNamed(&store_, &names));
  EXPECT_EQ(ValueNames(plat::HKEY_LOCAL_MACHINE), (std::vector<std::string>{"Custom", "Missing"}));
  EXPECT_EQ(ReadText(plat::HKEY_LOCAL_MACHINE, "Custom"), "x");
  EXPECT_EQ(ReadText(plat::HKEY_LOCAL_MACHINE, "Missing"), "");
}

TEST_F(RegistryLayerBuildersTest, MachineSaveFailsWithoutTheRightToCreateTheKey) {
  // Under the plain user the machine hive is read-only, so CreateKey fails and Save returns false
  // before writing anything.
  plat::ThreadTokenOverride token(kPlainUid);
  SetRaw("LogLevel", "3");
  env_EnvWinLocalMachineBuilderC builder(S(kAgentKey));
  builder.Build(&store_);
  EXPECT_FALSE(builder.Save(&store_));
  EXPECT_FALSE(KeyExists(plat::HKEY_LOCAL_MACHINE));
}

TEST_F(RegistryLayerBuildersTest, MachineSaveFailsWithoutTheRightToWriteAnExistingKey) {
  Write(plat::HKEY_LOCAL_MACHINE, "LogLevel", "4");
  plat::ThreadTokenOverride token(kPlainUid);
  env_EnvWinLocalMachineBuilderC builder(S(kAgentKey));
  // Reading works without write rights; only the later Save fails.
  builder.Build(&store_);
  EXPECT_EQ(Value("LogLevel"), "4");  // read before the failed save
  SetRaw("LogLevel", "5");
  EXPECT_FALSE(builder.Save(&store_));
  // The failed write leaves the earlier value in place.
  EXPECT_EQ(ReadText(plat::HKEY_LOCAL_MACHINE, "LogLevel"), "4");
}

TEST_F(RegistryLayerBuildersTest, UserSaveWithNothingRegisteredOpensNothing) {
  SetRaw("ServerAuthentication", "secret");
  env_EnvWinCurrentUserBuilderC builder(S(kAgentKey));
  // With no registered name, Save returns true before the registry is touched, so no key appears.
  EXPECT_TRUE(builder.Save(&store_));
  EXPECT_FALSE(KeyExists(plat::HKEY_CURRENT_USER));
}

TEST_F(RegistryLayerBuildersTest, UserSaveOfAnAbsentNameCreatesTheKeyAndWritesNothing) {
  env_EnvWinCurrentUserBuilderC builder(S(kAgentKey));
  EXPECT_TRUE(builder.AddSaveName(S("ServerAuthentication")));
  // A registered name still leads to the key being created, even though the loop then skips the
  // name because the store lacks it.
  EXPECT_TRUE(builder.Save(&store_));
  EXPECT_TRUE(KeyExists(plat::HKEY_CURRENT_USER));
  EXPECT_TRUE(ValueNames(plat::HKEY_CURRENT_USER).empty());
  EXPECT_EQ(Value("ServerAuthentication"), "<absent>");
}

TEST_F(RegistryLayerBuildersTest, UserSaveWritesOnlyRegisteredNamesTheStoreHolds) {
  SetRaw("ServerAuthentication", "secret");
  SetRaw("LogLevel", "$(Other)");
  SetRaw("NotRegistered", "x");
  SetList("Filters", {"a", "b"});
  env_EnvWinCurrentUserBuilderC builder(S(kAgentKey));
  builder.AddSaveName(S("ServerAuthentication"));
  // Registration ignores letter case, so this adds nothing; the count of 4 below covers the
  // remaining names, Absent included.
  builder.AddSaveName(S("serverauthentication"));  // the same name once more
  builder.AddSaveName(S("LogLevel"));
  builder.AddSaveName(S("Filters"));
  builder.AddSaveName(S("Absent"));
  EXPECT_EQ(builder.GetSaveNames().Count(), 4u);

  EXPECT_TRUE(builder.Save(&store_));
  std::vector<std::string> names = ValueNames(plat::HKEY_CURRENT_USER);
  // Absent is skipped and the others follow the save list's sorted order, not the order of
  // registration.
  EXPECT_EQ(names, (std::vector<std::string>{"Filters", "LogLevel", "ServerAuthentication"}));
  EXPECT_EQ(ReadText(plat::HKEY_CURRENT_USER, "ServerAuthentication"), "secret");
  EXPECT_EQ(ReadText(plat::HKEY_CURRENT_USER, "LogLevel"), "$(Other)");
  EXPECT_EQ(ReadTexts(plat::HKEY_CURRENT_USER, "Filters"), (std::vector<std::string>{"a", "b"}));
  // The user builder writes only under HKEY_CURRENT_USER.
  EXPECT_EQ(TypeOf(plat::HKEY_LOCAL_MACHINE, "ServerAuthentication"), 0u);
}

TEST_F(RegistryLayerBuildersTest, UserBuildReadsTheCurrentUsersKey) {
  Write(plat::HKEY_CURRENT_USER, "LogLevel", "7");
  Write(plat::HKEY_LOCAL_MACHINE, "CacheDirectory", "machine");
  env_EnvWinCurrentUserBuilderC(S(kAgentKey)).Build(&store_);
  EXPECT_EQ(Value("LogLevel"), "7");
  // The user build reads only its own hive, so the machine value stays absent.
  EXPECT_EQ(Value("CacheDirectory"), "<absent>");
}

}  // namespace
