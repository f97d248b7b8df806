#include "agent/driver/driver_preferences.h"

#include "common/foundation/encoding_names.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

EnvPreferencesC Preferences() { return EnvPreferencesC(GetCurrentContext()->GetEnvironment()); }

}  // namespace

StringC SystemText(const std::string& text) { return StringC::FromText(text.c_str(), kEncSystem8); }

std::string NarrowText(const StringC& text) { return Sys8StringBufC(text).Text(); }

bool PreferenceFlag(const char* name) {
  return Preferences().GetBoolByName(SystemText(name), false);
}

void SetPreferenceValue(const char* name, const std::string& value) {
  GetCurrentContext()
      ->GetEnvironment()
      ->Get(env_EnvOptsC(SystemText(name)))
      ->SetValue(SystemText(value));
}
