#include "common/prefs/secret_preferences.h"

#include <string>

#include "common/foundation/encoding_names.h"
#include "common/prefs/preference_names.h"

namespace {

// The preferences whose values are saved passwords or hold them; a password that a later part of
// the agent keeps in a preference of its own joins this table. ServerAuthentication is the
// encrypted list of the credentials that the authentication prompt remembered. The passwords of
// the configured download and upload servers are no preferences: they stay in the attributes of
// the servers' registry keys, outside the store.
constexpr const PreferenceNameC* kSecretPreferences[] = {
    &PreferenceNames::ServerAuthentication,
};

const StringC& Blanks() {
  static const StringC* blanks = new StringC(StringC::FromText(" \t\r\n\v\f", kEncAscii));
  return *blanks;
}

}  // namespace

bool IsSecretPreference(const StringC& name) {
  // Names are nearly always asked without blanks around them: those are compared as they are.
  const std::int32_t length = name.Length();
  const bool blank_ends = length > 0 && (Blanks().FindChar(name.CharAt(0)) >= 0 ||
                                         Blanks().FindChar(name.CharAt(length - 1)) >= 0);
  StringC trimmed = name;
  if (blank_ends) {
    trimmed.TrimLeft(Blanks());
    trimmed.TrimRight(Blanks());
  }
  for (const PreferenceNameC* secret : kSecretPreferences) {
    if (StringEqualsIgnoreCase(trimmed, *secret)) return true;
  }
  return false;
}

bool IsSecretPreference(std::string_view name) {
  return IsSecretPreference(StringC::FromText(std::string(name).c_str(), kEncSystem8));
}
