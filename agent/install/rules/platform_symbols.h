// The platform symbol set: the operating-system name and version a package description is judged
// against, with the environment symbols of an OS element. A set is a value: copies are deep.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/foundation/string_handle.h"
#include "common/foundation/string_hash.h"

class SymbolSetC {
 public:
  // Copies both texts (system code page; null stays null); no symbols.
  explicit SymbolSetC(const char* os = nullptr, const char* os_version = nullptr);
  SymbolSetC(const SymbolSetC& other);
  SymbolSetC& operator=(const SymbolSetC& other) { return Assign(other); }
  ~SymbolSetC() = default;

  // Copies the other's texts and every symbol, in the other's iteration order.
  SymbolSetC& Assign(const SymbolSetC& other);

  // Null when not set.
  const char* GetOs() const { return os_ ? os_->c_str() : nullptr; }
  const char* GetOsVersion() const { return os_version_ ? os_version_->c_str() : nullptr; }
  void SetOs(const char* text);
  void SetOsVersion(const char* text);

  // Sets the symbol (null name or value: the empty text), replacing one of the same name
  // without regard to letter case.
  void AddSymbol(const char* name, const char* value);
  // The symbol's value, or null.
  const StringC* FindSymbol(const StringC& name) const { return symbols_->Get(name); }
  std::uint32_t GetSymbolCount() const { return symbols_->Count(); }
  // The map itself, for walking the symbols.
  StringMapC* GetSymbols() const { return symbols_.get(); }
  // Hands every symbol to the visitor in map order until it returns false.
  void ForEachSymbol(
      const std::function<bool(const StringC& name, const StringC& value)>& visit) const;

 private:
  std::optional<std::string> os_;
  std::optional<std::string> os_version_;
  std::unique_ptr<StringMapC> symbols_;
};

// The run's platform set: the raw values of the preferences OS and OSVERSION of the current
// context (empty when a preference does not exist; references stay unexpanded), no symbols.
// Returns *out.
SymbolSetC* GetPlatformSymbolSet(SymbolSetC* out);
