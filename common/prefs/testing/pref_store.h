// Helpers of the preference tests of every level: a kit context of the test's own whose store is
// the current store, values as the store holds them, and the agent's registry key.
#pragma once

#include <string>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/kit_context.h"

namespace env_test {

// The agent's key below HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, where the registry layers read.
inline constexpr char kAgentKey[] = "Software\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion";

// The configuration's registry object.
inline ConfRegistryI* Registry() { return GetConfiguration(1)->GetRegistry(); }

// Options that name a preference.
inline env_EnvOptsC Opts(const std::string& name, std::int32_t flags = 0) {
  return env_EnvOptsC(foundation_testing::S(name), flags);
}

// The value of the named preference as the store holds it, unexpanded, or the absent text when
// the store has no such preference.
inline std::string StoredValue(env_EnvironmentI* store, const StringC& name,
                               const char* absent = "<unset>") {
  if (!store->Contains(name)) return absent;
  return foundation_testing::Utf8(store->Get(env_EnvOptsC(name, 0))->GetValue());
}

// For its lifetime a kit context of its own is the current context, with an empty outermost store
// (no layer below it), which the preference engine takes as its current store.
class ContextScope {
 public:
  ContextScope() : context_(GetCurrentContext()->PushCopy()) { context_->SetEnvironment(nullptr); }
  ~ContextScope() { context_->Pop(); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

  KRContextC* Context() const { return context_; }
  env_EnvironmentC& Store() const { return *context_->GetEnvironment(); }

 private:
  KRContextC* context_;
};

// The values of a parameter from the first to the last; the cursor is left on the last.
inline std::vector<std::string> ValuesOf(KrlEnvParamI* parameter) {
  std::vector<std::string> values;
  if (parameter->IsEmpty()) return values;
  parameter->MoveFirst();
  for (;;) {
    values.push_back(foundation_testing::Utf8(parameter->GetValue()));
    if (parameter->IsAtLast()) break;
    parameter->MoveNext();
  }
  return values;
}

}  // namespace env_test
