/*
 * Holds a platform symbol set: optional OS and OS-version texts plus a symbol map whose names
 * match without regard to case. Copies are deep: the own map is cleared and each entry of the
 * other is added again. GetPlatformSymbolSet fills a set from the current context's raw OS and
 * OSVERSION preferences.
 */
#include "agent/install/rules/platform_symbols.h"

#include "common/foundation/encoding_names.h"
#include "common/foundation/hash_table.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

// Null becomes the empty text, so AddSymbol(nullptr, nullptr) stores a symbol with an empty name
// and value.
StringC SymbolText(const char* text) {
  return StringC::FromText(text != nullptr ? text : "", kEncSystem8);
}

// Keeps null apart from empty: null gives nullopt, which the getters hand back as a null pointer.
std::optional<std::string> OptionalCopy(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// The length comes from the buffer; a preference that does not exist yields an empty string.
std::string RawPreference(EnvPreferencesC* preferences, const char* name) {
  Sys8StringBufC value(preferences->GetValueByName(SymbolText(name), false));
  return std::string(value.Text(), value.Length());
}

}  // namespace

SymbolSetC::SymbolSetC(const char* os, const char* os_version)
    : os_(OptionalCopy(os)),
      os_version_(OptionalCopy(os_version)),
      symbols_(std::make_unique<StringMapC>(true)) {}

// The map must exist before Assign, which clears it and then fills it.
SymbolSetC::SymbolSetC(const SymbolSetC& other) : symbols_(std::make_unique<StringMapC>(true)) {
  Assign(other);
}

SymbolSetC& SymbolSetC::Assign(const SymbolSetC& other) {
  // Without this guard, DeleteAll would empty the source before its entries were copied.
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

void SymbolSetC::SetOs(const char* text) { os_ = OptionalCopy(text); }

void SymbolSetC::SetOsVersion(const char* text) { os_version_ = OptionalCopy(text); }

void SymbolSetC::AddSymbol(const char* name, const char* value) {
  symbols_->Set(SymbolText(name), SymbolText(value));
}

void SymbolSetC::ForEachSymbol(
    const std::function<bool(const StringC& name, const StringC& value)>& visit) const {
  HashIteratorC walk(symbols_.get(), true);
  for (HashElemI* element = walk.Current(nullptr); element != nullptr;
       element = walk.NextElement()) {
    auto* entry = static_cast<StringMapElementC*>(element);
    if (!visit(entry->GetKey(), entry->GetValue())) return;
  }
}

SymbolSetC* GetPlatformSymbolSet(SymbolSetC* out) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const std::string os = RawPreference(&preferences, "OS");
  const std::string os_version = RawPreference(&preferences, "OSVERSION");
  *out = SymbolSetC(os.c_str(), os_version.c_str());
  return out;
}
