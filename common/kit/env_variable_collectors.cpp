#include "common/kit/env_variable_collectors.h"

#include <memory>

#include "common/foundation/string_handle.h"
#include "common/prefs/secret_preferences.h"

namespace {

// Adds a variable of the name and the parameter's raw current value, both as "system-8" text.
// The list takes the variable over unless it refuses it as a duplicate; then it is deleted here.
void AddVariable(krk_VariableListC* variables, const StringC& name, KrlEnvParamI* parameter,
                 bool flags) {
  // A saved password goes neither into a started program's environment nor into a symbol file.
  if (variables == nullptr || parameter == nullptr || IsSecretPreference(name)) return;
  const Sys8StringBufC name_text(name);
  const Sys8StringBufC value_text(parameter->GetValue());
  auto variable =
      std::make_unique<krk_VariableC>(name_text.Text(), value_text.Text(), flags, flags);
  krk_ListNodeC* node = variables->Add(variable.get());
  if (node != nullptr && node->Value() == variable.get()) variable.release();
}

}  // namespace

bool env_OptSavePersistent::Apply(const StringC& name, KrlEnvParamI* parameter) {
  if (parameter != nullptr && parameter->GetOptions()->HasFlags(kEnvOptPersistent)) {
    AddVariable(variables_, name, parameter, false);
  }
  return true;
}

bool env_OptGetNames::Apply(const StringC& name, KrlEnvParamI* parameter) {
  AddVariable(variables_, name, parameter, true);
  if (counter_ != nullptr) ++*counter_;
  return true;
}
