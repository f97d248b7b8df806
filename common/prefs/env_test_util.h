// Helpers of the preference tests: texts, and a current store that a test chooses.
#pragma once

#include <string>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_environment.h"

namespace env_test {

inline StringC S(const std::string& text) { return StringC::FromText(text.c_str(), kEncUtf8); }

inline std::string Utf8(const StringC& text) {
  return std::string(text.GetUTF8Buffer(), text.UTF8Length());
}

// The value of the named preference as the store holds it, unexpanded, or the absent text when
// the store has no such preference.
inline std::string StoredValue(env_EnvironmentI* store, const StringC& name,
                               const char* absent = "<unset>") {
  if (!store->Contains(name)) return absent;
  return Utf8(store->Get(env_EnvOptsC(name, 0))->GetValue());
}

// For its lifetime, the given store is the current context's store of the preference engine.
class CurrentStoreScope {
 public:
  explicit CurrentStoreScope(env_EnvironmentI* store) : previous_store_(current_) {
    current_ = store;
    previous_getter_ = env_SetCurrentStoreGetter(&Current);
  }
  ~CurrentStoreScope() {
    env_SetCurrentStoreGetter(previous_getter_);
    current_ = previous_store_;
  }
  CurrentStoreScope(const CurrentStoreScope&) = delete;
  CurrentStoreScope& operator=(const CurrentStoreScope&) = delete;

 private:
  static env_EnvironmentI* Current() { return current_; }

  static inline env_EnvironmentI* current_ = nullptr;
  env_EnvironmentI* previous_store_;
  env_CurrentStoreGetterF previous_getter_;
};

// The values of a parameter from the first to the last; the cursor is left on the last.
inline std::vector<std::string> ValuesOf(KrlEnvParamI* parameter) {
  std::vector<std::string> values;
  if (parameter->IsEmpty()) return values;
  parameter->MoveFirst();
  for (;;) {
    values.push_back(Utf8(parameter->GetValue()));
    if (parameter->IsAtLast()) break;
    parameter->MoveNext();
  }
  return values;
}

}  // namespace env_test
