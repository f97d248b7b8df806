/*
 * Checks that the reset operation clears only the to-be-saved bit of each parameter, and that
 * FromBase applies it to a new layer's copies while the base keeps its own marks.
 */
#include "common/prefs/env_collectors.h"

#include <gtest/gtest.h>

#include "common/foundation/testing/text.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/testing/pref_store.h"

namespace {

using foundation_testing::S;

// Get creates the entry when it is missing, and SetFlags with true adds the given bits to those
// already set.
void Set(env_EnvironmentI& store, const char* name, const char* value, std::int32_t flags) {
  KrlEnvParamI* parameter = store.Get(env_EnvOptsC(S(name)));
  parameter->SetValue(S(value));
  parameter->GetOptions()->SetFlags(flags, true);
}

// Parameters start with different bit mixes. After the walk, the bits other than the to-be-saved
// one must survive, as the checks on "B" and "C" show.
TEST(EnvCollectorsTest, ResetPersistentClearsTheToBeSavedBitOfEveryParameter) {
  env_EnvironmentC base;
  Set(base, "A", "1", 0x10);
  Set(base, "B", "2", 0x31);
  Set(base, "C", "3", 0x20);
  env_OptResetPersistent reset;
  base.ForEach(&reset);
  for (const char* name : {"A", "B", "C"}) {
    EXPECT_FALSE(base.Get(env_EnvOptsC(S(name)))->GetOptions()->HasFlags(kEnvOptToBeSaved));
  }
  EXPECT_TRUE(base.Get(env_EnvOptsC(S("B")))->GetOptions()->HasFlags(0x21));
  EXPECT_TRUE(base.Get(env_EnvOptsC(S("C")))->GetOptions()->HasFlags(kEnvOptUserSymbol));

  // A new layer starts with nothing marked for saving, while the base keeps its marks.
  Set(base, "D", "4", 0x30);
  // FromBase runs the same reset on the copied parameters only, so "D" is unmarked in the layer
  // but still marked in the base.
  auto layer = env_EnvironmentC::FromBase(&base);
  EXPECT_FALSE(layer->Get(env_EnvOptsC(S("D")))->GetOptions()->HasFlags(kEnvOptToBeSaved));
  EXPECT_TRUE(base.Get(env_EnvOptsC(S("D")))->GetOptions()->HasFlags(kEnvOptToBeSaved));
}

}  // namespace
