// Operations that env_EnvironmentI::ForEach applies to every parameter of a store. Those that
// fill the kit's variable lists are in common/kit/env_variable_collectors.h.
#pragma once

#include <cstdint>

#include "common/prefs/env_environment.h"

// Clears the to-be-saved bit (kEnvOptToBeSaved) of every parameter: a new layer starts with
// nothing marked for saving.
class env_OptResetPersistent : public env_OptFunctionI {
 public:
  bool Apply(const StringC& name, KrlEnvParamI* parameter) override;
};
