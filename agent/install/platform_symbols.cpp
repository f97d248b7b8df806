/*
 * Keeps an OS name, an OS version and a map of named symbols, and builds such a set for the
 * running machine. The copy constructor gives each copy an empty map of its own and fills it
 * through Assign, so copies never share a map. GetPlatformSymbolSet reads the OS and OSVERSION
 * preferences as stored and assigns the resulting set to the caller's object.
 */
#include "agent/install/platform_symbols.h"

#include "agent/install/install_text.h"
#include "common/foundation/hash_table.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

// The stored text of the preference; the false argument leaves its references unexpanded.
std::string RawPreference(EnvPreferencesC* preferences, const char* name) {
  return Sys8StringBufC(preferences->GetValueByName(SystemText(name), false)).Text();
}

}  // namespace

SymbolSetC::SymbolSetC(const char* os, const char* os_version)
    : os_(OptionalText(os)),
      os_version_(OptionalText(os_version)),
      symbols_(std::make_unique<StringMapC>(true)) {}

SymbolSetC::SymbolSetC(const SymbolSetC& other) : symbols_(std::make_unique<StringMapC>(true)) {
  Assign(other);
}

SymbolSetC& SymbolSetC::Assign(const SymbolSetC& other) {
  // The self-check must come before DeleteAll: on self-assignment the map would otherwise be
  // emptied before it is walked.
  if (&other == this) return *this;
  os_ = other.os_;
  os_version_ = other.os_version_;
  symbols_->DeleteAll();
  HashIteratorC walk(other.symbols_.get(), true);
  for (HashElemI* element = walk.Current(nullptr); element != nullptr;
       element = walk.NextElement()) {
    auto* entry = static_cast<StringMapElementC*>(element);
    symbols_->Set(entry->GetKey(), entry->GetValue());
  }
  return *this;
}

void SymbolSetC::SetOs(const char* text) { os_ = OptionalText(text); }

void SymbolSetC::SetOsVersion(const char* text) { os_version_ = OptionalText(text); }

void SymbolSetC::AddSymbol(const char* name, const char* value) {
  symbols_->Set(SystemText(name), SystemText(value));
}

SymbolSetC* GetPlatformSymbolSet(SymbolSetC* out) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const std::string os = RawPreference(&preferences, "OS");
  const std::string os_version = RawPreference(&preferences, "OSVERSION");
  *out = SymbolSetC(os.c_str(), os_version.c_str());
  return out;
}
