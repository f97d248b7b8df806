// The preference accessor: how every subsystem reads and writes preferences.
//
// An accessor sits on one preference store (env_environment.h), which it does not own, and is
// made on the stack wherever preferences are needed. It gets and sets single values and value
// lists, expands references of the form "$(" name ")" in values and in any text, reads booleans
// with a default, tests existence and emptiness, and removes preferences, each by identifier
// (env_EnvOptsC) and by plain name; by name a preference is always addressed as single-valued
// (flags 0).
//
// Expansion: a reference is replaced by the named preference's value, itself expanded, ten levels
// deep at most (the preference reached at the limit contributes empty text); a reference to a
// preference that does not exist gives empty text, or the reference itself when undefined names
// are not taken as empty; a value's reference to its own preference stays as it is. There is no
// escape for "$(", a "$(" without a ")" after it stays, and the name is taken untrimmed.
// Expanded text is not scanned again. A secret preference (secret_preferences.h) never comes out
// of an expansion: its own expanded read and every reference to it, at any depth, give empty
// text; only a raw read (expansion off) gives its value. Because each value may hold several
// references, one read could grow without bound: it stops at kEnvMaxExpandedBytes of text or
// kEnvMaxExpandedReferences expanded references, reports kEnvExpansionTooLarge and gives empty text
// for every reference from there on.
//
// A preference is fixed (SetValue and AddValues leave it alone unless forced) when its "Fixed"
// companion (its name followed by "Fixed"), or else its "Fxd" companion, reads true; a companion
// itself is always fixed.
//
// No operation reports an error other than the expansion limits: a missing preference reads as
// empty text. Accessors and stores are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"

// Expansion limits of one read (or one ExpandText): the size of the text being expanded, in
// UTF-8 bytes, and the number of references expanded at all levels together.
inline constexpr std::int32_t kEnvMaxExpandedBytes = 1 << 20;
inline constexpr std::int32_t kEnvMaxExpandedReferences = 100000;
// Reported (severity warning) when an expansion reaches one of the limits.
inline constexpr std::uint32_t kEnvExpansionTooLarge = 0xE0070030;

class EnvPreferencesC {
 public:
  // Works on the store; a null store means the store of the current kit context
  // (env_GetCurrentStore). With no store at all, every read gives nothing and writes are
  // dropped. Expansion on, undefined names expand to empty text.
  explicit EnvPreferencesC(env_EnvironmentI* store = nullptr);
  EnvPreferencesC(const EnvPreferencesC&) = default;
  EnvPreferencesC& operator=(const EnvPreferencesC&) = default;
  // Frees nothing.
  virtual ~EnvPreferencesC();

  // Replaces the preference's values by the list; nothing for a null list, or when force is
  // false and the preference is fixed. An entry that is the reference to the preference itself
  // ("$(" name ")", letter case ignored) stands for the values held before, so the list
  // ("$(" name ")", v) appends v.
  virtual void AddValues(const env_EnvOptsC& opts, const StringArrayC* values, bool force = false);
  virtual void AddValuesByName(const StringC& name, const StringArrayC* values, bool force = false);
  // Unless force is false and the preference is fixed: creates the preference when missing,
  // then adds the value to a list identifier (kEnvOptMultiValued: the parameter's AddValue,
  // which fills a single-valued parameter only when it is empty) or sets it.
  virtual void SetValue(const env_EnvOptsC& opts, const StringC& value, bool force = false);
  virtual void SetValueByName(const StringC& name, const StringC& value, bool force = false);
  // With expansion switched on and asked for: the expanded value; the store is only read (a
  // missing preference is not created). Otherwise the raw current value (a list's value under
  // its cursor), the preference being created empty when missing.
  virtual StringC GetValue(const env_EnvOptsC& opts, bool expand = true);
  virtual StringC GetValueByName(const StringC& name, bool expand = true);
  // Every value in order (GetValue of each, the cursor walked from the first value; it is left
  // on the last). Empty when the preference does not exist; a single empty value gives an
  // empty list.
  virtual std::unique_ptr<StringArrayC> GetValues(const env_EnvOptsC& opts, bool expand = true);
  virtual std::unique_ptr<StringArrayC> GetValuesByName(const StringC& name, bool expand = true);
  // Every reference in the text expanded, whatever the expansion switch says.
  virtual StringC ExpandText(const StringC& text);
  // An identifier with the name and flags 0.
  virtual env_EnvOptsC MakeOpts(const StringC& name);
  // Sets the flag bits in the options of the preference, creating it when missing.
  virtual void SetOptionFlags(const StringC& name, std::int32_t flags);
  // The number of preferences in the store.
  virtual std::int32_t GetCount();
  // True when the preference does not exist; false for an existing one through a list
  // identifier; otherwise whether its expanded value is empty.
  virtual bool IsEmpty(const env_EnvOptsC& opts);
  virtual bool IsEmptyByName(const StringC& name);
  virtual bool Exists(const env_EnvOptsC& opts);
  virtual bool ExistsByName(const StringC& name);
  virtual bool GetExpandVariables() const;
  virtual EnvPreferencesC& SetExpandVariables(bool on);
  virtual bool GetUndefinedAsEmpty() const;
  virtual EnvPreferencesC& SetUndefinedAsEmpty(bool on);
  // ParseBoolText of the expanded value.
  virtual bool GetBool(const env_EnvOptsC& opts, bool default_value);
  virtual bool GetBoolByName(const StringC& name, bool default_value);
  // Removes and deletes the preference; nothing when it does not exist.
  virtual void Remove(const env_EnvOptsC& opts);
  virtual void RemoveByName(const StringC& name);

  // The lock test: false for a preference that does not exist; true for a companion itself (a
  // name longer than 3 characters ending in "Fxd", or longer than 5 ending in "Fixed", letter
  // case ignored); otherwise whether the "Fixed" companion, or else the "Fxd" one, exists and
  // reads true (expanded).
  bool IsFixed(const env_EnvOptsC& opts);
  // The expansion of a text (by_name false) or of the value of the named preference (by_name
  // true) with the given depth (at most 10; 0 gives empty text).
  StringC Expand(const StringC& text_or_name, bool by_name, std::int32_t depth);

  env_EnvironmentI* GetStore() const { return store_; }

 private:
  struct ExpansionC;

  StringC ExpandLevel(ExpansionC& expansion, const StringC& text_or_name, bool by_name,
                      std::int32_t depth);
  // ExpandLevel's work on a value of ASCII characters.
  StringC ExpandAsciiLevel(ExpansionC& expansion, const StringC& value, const StringC& text_or_name,
                           std::int32_t depth);
  // The raw current value of the named preference, which exists (store Get, flags 0).
  StringC RawValue(const StringC& name);

  env_EnvironmentI* store_;
  bool expand_variables_ = true;
  bool undefined_as_empty_ = true;
};
