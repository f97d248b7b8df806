// Preference identifiers and the texts of preference values.
//
// A preference is addressed by an identifier, env_EnvOptsC: its name and option flags that say
// how the store holds its values. Values are text: booleans are written "True" and "False",
// integers in decimal. The function objects here compare or convert one value; parameters apply
// them to their values (env_param.h).
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"

// Option bits of an identifier.
inline constexpr std::int32_t kEnvOptMultiValued = 0x1;      // an ordered list of values
inline constexpr std::int32_t kEnvOptUniqueValues = 0x2;     // a value already listed is not added
inline constexpr std::int32_t kEnvOptSortedValues = 0x4;     // carried; no identifier sets it
inline constexpr std::int32_t kEnvOptEmptyAllowed = 0x8;     // a list takes empty values
inline constexpr std::int32_t kEnvOptToBeSaved = 0x10;       // used by a package: save its value
inline constexpr std::int32_t kEnvOptUserSymbol = 0x20;      // from the command line or a package
inline constexpr std::int32_t kEnvOptComputedOnRead = 0x40;  // value made on first read
// Both persistence bits: the parameters a package's symbol file keeps.
inline constexpr std::int32_t kEnvOptPersistent = kEnvOptToBeSaved | kEnvOptUserSymbol;

// A preference name and its option flags; a value type, copied freely.
class env_EnvOptsC {
 public:
  explicit env_EnvOptsC(const StringC& name, std::int32_t flags = 0) : name_(name), flags_(flags) {}
  // The empty name ("" in "system-8") and flags 0.
  static env_EnvOptsC FromEmptyName();

  const StringC& GetName() const { return name_; }
  void SetName(const StringC& name) { name_ = name; }
  // True when every bit of the mask is set (an empty mask is always held).
  bool HasFlags(std::int32_t mask) const { return (flags_ & mask) == mask; }
  // Sets the mask's bits when on is true, clears them otherwise.
  env_EnvOptsC& SetFlags(std::int32_t mask, bool on) {
    flags_ = on ? (flags_ | mask) : (flags_ & ~mask);
    return *this;
  }
  std::int32_t GetFlags() const { return flags_; }

 private:
  StringC name_;
  std::int32_t flags_;
};

// A one-argument function object over a value, given the value itself by reference. Comparison
// objects read it and answer whether it matches; value objects write a value into it and answer
// true.
class env_FunctionI {
 public:
  virtual ~env_FunctionI() = default;
  virtual bool Apply(StringC& value) = 0;
};

// A comparison with a text held from construction.
class env_FunStrCmpC : public env_FunctionI {
 public:
  explicit env_FunStrCmpC(const StringC& text) : text_(text) {}

 protected:
  StringC text_;
};

// Exact equality: the same length and the same characters, letter case significant.
class env_FunStrCmpEqC : public env_FunStrCmpC {
 public:
  using env_FunStrCmpC::env_FunStrCmpC;

  bool Matches(const StringC& value) const;
  bool Apply(StringC& value) override { return Matches(value); }
};

// Text to integer for preference values.
class env_FunStrToIntC {
 public:
  // The decimal value of an all-digit text (digits of any script; a leading 0 does not make it
  // octal); the default for empty text, any other character or a value beyond 32 bits.
  std::int32_t Convert(const StringC& text, std::int32_t default_value) const;
};

// "True" or "Yes" give true, "False" or "No" give false, compared with the whole text without
// regard to letter case; anything else (also surrounding blanks) gives the default.
bool ParseBoolText(const StringC& text, bool default_value);
// "True" or "False".
StringC BoolToText(bool value);
// The decimal text, formatted with "%d".
StringC IntToText(std::int32_t value);
// True when every character is a decimal digit of any script; true for empty text.
bool IsAllDigits(const StringC& text);
