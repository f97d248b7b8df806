// Helpers of the preference tests: texts, and a kit context of the test's own whose store is the
// current store.
#pragma once

#include <string>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/kit_context.h"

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
    values.push_back(Utf8(parameter->GetValue()));
    if (parameter->IsAtLast()) break;
    parameter->MoveNext();
  }
  return values;
}

}  // namespace env_test
