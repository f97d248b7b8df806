// Operations that env_EnvironmentI::ForEach applies to every parameter of a store.
#pragma once

#include "common/prefs/env_environment.h"

// Clears the to-be-saved bit (kEnvOptToBeSaved) of every parameter: a new layer starts with
// nothing marked for saving.
class env_OptResetPersistent : public env_OptFunctionI {
 public:
  bool Apply(const StringC& name, KrlEnvParamI* parameter) override;
};
