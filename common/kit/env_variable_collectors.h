// The operations of env_EnvironmentI::ForEach that fill the kit's variable lists (variables.h)
// from every parameter of a store.
#pragma once

#include <cstdint>

#include "common/kit/variables.h"
#include "common/prefs/env_environment.h"

// Collects the preferences a package's symbol file keeps: every parameter with both persistence
// bits (kEnvOptPersistent) becomes a variable (name, raw current value, neither the environment
// nor the override flag) of the list. A name the list already holds is not added again, and a
// secret preference (secret_preferences.h) never is.
class env_OptSavePersistent : public env_OptFunctionI {
 public:
  // The list is not owned.
  explicit env_OptSavePersistent(krk_VariableListC* variables) : variables_(variables) {}

  // True: the walk goes on.
  bool Apply(const StringC& name, KrlEnvParamI* parameter) override;

 private:
  krk_VariableListC* variables_;
};

// Lists every preference as a variable (name, raw current value, environment and override flags
// set) of the list, for the environment of a program being started, and counts the parameters
// seen. A name the list already holds, or a secret preference, is not added; the counter still
// counts it.
class env_OptGetNames : public env_OptFunctionI {
 public:
  // Neither the list nor the counter is owned.
  env_OptGetNames(krk_VariableListC* variables, std::int32_t* counter)
      : variables_(variables), counter_(counter) {}

  // True: the walk goes on.
  bool Apply(const StringC& name, KrlEnvParamI* parameter) override;

 private:
  krk_VariableListC* variables_;
  std::int32_t* counter_;
};
