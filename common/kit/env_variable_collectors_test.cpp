/*
 * Tests env_OptSavePersistent and env_OptGetNames by walking a base preference store, and a layer
 * made from it, with ForEach. The filled krk_VariableListC is then read back as plain structs for
 * comparison. Set fetches a parameter by name and gives it a value and flags, so each test
 * describes its stores as name, value and flag triples.
 */
#include "common/kit/env_variable_collectors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/kit/variables.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/testing/pref_store.h"

namespace {

using foundation_testing::S;

struct VariableT {
  std::string name;
  std::string value;
  bool environment;
  bool override_flag;
  bool operator==(const VariableT&) const = default;
};

std::vector<VariableT> VariablesOf(const krk_VariableListC& list) {
  std::vector<VariableT> variables;
  for (krk_ListIteratorC it(list); !it.AtEnd(); it.Next()) {
    const auto* variable = static_cast<const krk_VariableC*>(it.Current());
    // Null name or value texts read as empty so the structs can be compared.
    variables.push_back({variable->GetName() ? variable->GetName() : "",
                         variable->GetValue() ? variable->GetValue() : "",
                         variable->IsEnvironment(), variable->IsOverride()});
  }
  return variables;
}

struct PreferenceT {
  const char* name;
  const char* value;
  std::int32_t flags;
};

// An outermost store and a layer over it, each holding some of the preferences.
class LayeredStoreTest : public ::testing::Test {
 protected:
  void Set(env_EnvironmentI& store, const PreferenceT& preference) {
    KrlEnvParamI* parameter = store.Get(env_EnvOptsC(S(preference.name)));
    parameter->SetValue(S(preference.value));
    parameter->GetOptions()->SetFlags(preference.flags, true);
  }

  env_EnvironmentC base_;
};

TEST_F(LayeredStoreTest, SavePersistentTakesOnlyParametersWithBothBits) {
  // 0x30 and 0x31 hold both 0x10 and 0x20; the other three entries lack one bit or both.
  Set(base_, {"Both", "kept", 0x30});
  Set(base_, {"BothPlus", "kept too", 0x31});
  Set(base_, {"SaveOnly", "dropped", 0x10});
  Set(base_, {"SymbolOnly", "dropped", 0x20});
  Set(base_, {"None", "dropped", 0});
  auto layer = env_EnvironmentC::FromBase(&base_);
  // The layer's copies lost their to-be-saved bit; what the layer marks itself is collected.
  Set(*layer, {"LayerSymbol", "from layer", 0x30});
  Set(*layer, {"Both", "changed", 0x10});

  krk_VariableListC variables;
  env_OptSavePersistent save(&variables);
  layer->ForEach(&save);
  // The layer walk yields the layer's own "Both" value, not the base's, and drops the single-bit
  // and flagless names.
  EXPECT_EQ(VariablesOf(variables),
            (std::vector<VariableT>{{"Both", "changed", false, false},
                                    {"LayerSymbol", "from layer", false, false}}));

  krk_VariableListC base_variables;
  env_OptSavePersistent save_base(&base_variables);
  base_.ForEach(&save_base);
  // Walked alone, the base keeps its original value and takes the 0x31 entry, which has both bits
  // and one more.
  EXPECT_EQ(VariablesOf(base_variables),
            (std::vector<VariableT>{{"Both", "kept", false, false},
                                    {"BothPlus", "kept too", false, false}}));
}

TEST_F(LayeredStoreTest, GetNamesListsEveryPreferenceAndCountsThem) {
  const PreferenceT preferences[] = {
      {"Alpha", "a", 0}, {"beta", "b", 0x10}, {"Gamma", "", 0x40}, {"delta", "$(Alpha)", 0}};
  for (const PreferenceT& p : preferences) Set(base_, p);
  auto layer = env_EnvironmentC::FromBase(&base_);
  Set(*layer, {"Epsilon", "e", 0});

  krk_VariableListC variables;
  std::int32_t counter = 0;
  env_OptGetNames names(&variables, &counter);
  layer->ForEach(&names);
  // Four base parameters plus the layer's one.
  EXPECT_EQ(counter, 5);
  // Sorted by name without regard to case; values raw (not expanded); both flags set.
  EXPECT_EQ(VariablesOf(variables), (std::vector<VariableT>{{"Alpha", "a", true, true},
                                                            {"beta", "b", true, true},
                                                            {"delta", "$(Alpha)", true, true},
                                                            {"Epsilon", "e", true, true},
                                                            {"Gamma", "", true, true}}));

  // A second walk over the same list adds nothing (duplicates are refused) but still counts.
  layer->ForEach(&names);
  // Counted twice over: 5 + 5.
  EXPECT_EQ(counter, 10);
  EXPECT_EQ(VariablesOf(variables).size(), 5u);
}

// A saved password, marked like any symbol to keep, goes neither into a symbol file's list nor
// into a started program's environment; the walk still counts it.
TEST_F(LayeredStoreTest, NeitherCollectorTakesASecret) {
  Set(base_, {"ServerAuthentication", "pw", 0x30});
  // A spelling with a leading space and other letter case is refused as well.
  Set(base_, {" serverauthentication", "pw", 0x30});
  Set(base_, {"Kept", "k", 0x30});
  krk_VariableListC persistent;
  env_OptSavePersistent save(&persistent);
  base_.ForEach(&save);
  EXPECT_EQ(VariablesOf(persistent), (std::vector<VariableT>{{"Kept", "k", false, false}}));
  krk_VariableListC environment;
  std::int32_t counter = 0;
  env_OptGetNames names(&environment, &counter);
  base_.ForEach(&names);
  EXPECT_EQ(VariablesOf(environment), (std::vector<VariableT>{{"Kept", "k", true, true}}));
  // All three are counted, though only one is listed.
  EXPECT_EQ(counter, 3);
}

TEST(EnvCollectorsTest, NullListOrCounterIsTolerated) {
  env_EnvironmentC store;
  store.Get(env_EnvOptsC(S("Name"), kEnvOptPersistent))->SetValue(S("v"));
  // Neither collector owns its list or counter, and null for both is accepted.
  env_OptSavePersistent save(nullptr);
  env_OptGetNames names(nullptr, nullptr);
  store.ForEach(&save);
  store.ForEach(&names);
  // A null parameter adds nothing, and the walk is still told to go on.
  EXPECT_TRUE(save.Apply(S("Name"), nullptr));
  EXPECT_TRUE(names.Apply(S("Name"), nullptr));
}

}  // namespace
