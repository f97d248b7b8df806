#include "agent/driver_base/user_opt_processor_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/foundation/testing/text.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

class UserOptProcessorBuilderTest : public ::testing::Test {
 protected:
  void SetRaw(const std::string& name, const std::string& value) {
    store_.Get(env_EnvOptsC(S(name)))->SetValue(S(value));
  }
  std::string Value(const std::string& name) {
    return env_test::StoredValue(&store_, S(name), "<absent>");
  }
  std::int32_t Flags(const std::string& name) {
    return store_.Find(env_EnvOptsC(S(name)))->GetOptions()->GetFlags();
  }
  void Build(const zud_CommandLinePreferencesC& settings) {
    zud_EnvUserOptProcessorBuilderC builder(&settings);
    EXPECT_EQ(builder.Build(&store_), &store_);
  }

  env_EnvironmentC store_;
};

TEST_F(UserOptProcessorBuilderTest, MarksWhatItWritesAsFromTheCommandLine) {
  struct Case {
    const char* save_all_user_symbols;  // null: not set
    bool symbol;
    std::int32_t flags;
  };
  const Case cases[] = {
      {nullptr, false, kEnvOptUserSymbol},
      {nullptr, true, kEnvOptUserSymbol},
      {"False", true, kEnvOptUserSymbol},
      {"True", false, kEnvOptUserSymbol},
      {"true", true, kEnvOptUserSymbol | kEnvOptToBeSaved},
      {"Yes", true, kEnvOptUserSymbol | kEnvOptToBeSaved},
      {"1", true, kEnvOptUserSymbol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.save_all_user_symbols ? c.save_all_user_symbols : "<unset>") +
                 (c.symbol ? " symbol" : " keyword"));
    store_.Remove(S("SaveAllUserSymbols"));
    store_.Remove(S("MainCmdLine"));
    if (c.save_all_user_symbols != nullptr) SetRaw("SaveAllUserSymbols", c.save_all_user_symbols);
    Build({{S("MainCmdLine"), S("-o x"), c.symbol}});
    EXPECT_EQ(Value("MainCmdLine"), "-o x");
    EXPECT_EQ(Flags("MainCmdLine"), c.flags);
  }
}

TEST_F(UserOptProcessorBuilderTest, SettingsApplyInOrder) {
  SetRaw("LogLevel", "1");
  Build(
      {{S("LogLevel"), S("2"), false}, {S("loglevel"), S("3"), false}, {S("Empty"), S(""), false}});
  EXPECT_EQ(Value("LogLevel"), "3");
  EXPECT_EQ(Value("Empty"), "");
  EXPECT_EQ(Flags("Empty"), kEnvOptUserSymbol);
}

TEST_F(UserOptProcessorBuilderTest, LocksHoldUnlessCmdLineOverridesIsTrue) {
  struct Case {
    const char* overrides;
    const char* expected;
    std::int32_t flags;
  };
  const Case cases[] = {
      {"False", "Auto", 0},
      {"", "Auto", 0},
      {"True", "Quiet", kEnvOptUserSymbol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overrides);
    env_EnvironmentC store;
    store.Get(env_EnvOptsC(S("UserInteractionLevel")))->SetValue(S("Auto"));
    store.Get(env_EnvOptsC(S("UserInteractionLevelFixed")))->SetValue(S("True"));
    store.Get(env_EnvOptsC(S("CmdLineOverrides")))->SetValue(S(c.overrides));
    const zud_CommandLinePreferencesC settings = {{S("UserInteractionLevel"), S("Quiet"), false}};
    zud_EnvUserOptProcessorBuilderC(&settings).Build(&store);
    EXPECT_EQ(Utf8(store.Find(env_EnvOptsC(S("UserInteractionLevel")))->GetValue()), c.expected);
    EXPECT_EQ(store.Find(env_EnvOptsC(S("UserInteractionLevel")))->GetOptions()->GetFlags(),
              c.flags);
    // Whatever the command line was allowed, later writes honour the locks again.
    EXPECT_TRUE(store.GetLockCheck());
    EXPECT_FALSE(store.SetUnlessFixed(S("UserInteractionLevel"), S("Full")));
  }
}

TEST_F(UserOptProcessorBuilderTest, GivesNoLocationsSecurityValuesOrSymbols) {
  SetRaw("CmdLineOverrides", "False");
  Build({});
  zud_EnvUserOptProcessorBuilderC(nullptr).Build(&store_);
  // Only the (empty) location lists are added.
  EXPECT_EQ(store_.GetCount(), 3);
  EXPECT_TRUE(store_.Get(PreferenceNames::TrustedLocations)->IsEmpty());
  EXPECT_TRUE(store_.Get(PreferenceNames::ExcludedLocations)->IsEmpty());
  zud_EnvUserOptProcessorBuilderC builder(nullptr);
  EXPECT_FALSE(builder.Save(&store_));
  EXPECT_FALSE(builder.AddSaveName(S("LogLevel")));
}

}  // namespace
