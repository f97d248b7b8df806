/*
 * Reads and writes preferences of the current kit context, converting names and values from the
 * system code page.
 */
#include "agent/driver/driver_preferences.h"

#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

// A fresh view over the current context's environment on every call, so a change of current
// context is picked up.
EnvPreferencesC Preferences() { return EnvPreferencesC(GetCurrentContext()->GetEnvironment()); }

}  // namespace

bool PreferenceFlag(const char* name) {
  // Gives false when the preference is missing or does not parse as a boolean.
  return Preferences().GetBoolByName(FromSystem8(name), false);
}

void SetPreferenceValue(const char* name, const std::string& value) {
  GetCurrentContext()
      ->GetEnvironment()
      ->Get(env_EnvOptsC(FromSystem8(name)))
      ->SetValue(FromSystem8(value));
}
