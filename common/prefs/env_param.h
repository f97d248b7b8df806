// Preference parameters: what the preference store keeps under one name.
//
// A parameter holds the preference's identifier (name and option flags) and its value, or for a
// multi-valued preference an ordered list of values with a cursor. The store keeps every
// parameter through an env_ParamRefC, which owns the real one and turns a single-valued
// parameter into a list when its options come to ask for one. The filtered classes apply the
// option rules: unique values, empty values, values computed on first read.
//
// Cursor of a list: on one of the values, or past the end (after the last value; the only place
// it can be in an empty list). Parameters are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "common/foundation/stl_list.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_opts.h"

// The parameter interface. "Single" and "list" below say what each operation does on a
// single-valued parameter and on a list of values.
class KrlEnvParamI {
 public:
  virtual ~KrlEnvParamI() = default;
  // Single: assigns the value. List: replaces the value under the cursor; past the end, appends.
  virtual void SetValue(const StringC& value) = 0;
  // Single: the value. List: the value under the cursor; empty past the end.
  virtual StringC GetValue() = 0;
  // Single: sets the value only when it is empty, true when set. List: appends the value, true.
  // No parameter consults the flag; callers pass false.
  virtual bool AddValue(const StringC& value, bool flag) = 0;
  // Single: empties the value. List: removes the value under the cursor.
  virtual void RemoveCurrent() = 0;
  // Cursor moves; a single value has no cursor and ignores them.
  virtual void MoveFirst() = 0;
  virtual void MoveToEnd() = 0;     // past the last value
  virtual void MoveNext() = 0;      // stays on the last value
  virtual void MovePrevious() = 0;  // stays on the first value
  // Single: true. List: true when empty or the cursor is on the first value.
  virtual bool IsAtFirst() const = 0;
  // Single: true. List: true when empty or the cursor is on the last value.
  virtual bool IsAtLast() const = 0;
  // Single: the value is empty. List: there is no value.
  virtual bool IsEmpty() const = 0;
  // Single: 0 when the value is empty, else 1. List: the number of values.
  virtual std::int32_t GetCount() const = 0;
  // Single: applies the function to the value, its answer. List: applies it to every value from
  // the first to the last, then puts the cursor on the first value; answers true.
  virtual bool ApplyToAll(env_FunctionI* function) = 0;
  // Single: applies the function to the value, its answer. List: from the value under the cursor
  // on, true at the first value the function answers true for, the cursor left on it; false
  // with the cursor past the end when none does.
  virtual bool AnyMatches(env_FunctionI* function) = 0;
  // The identifier held inside the parameter; callers change the flags through it.
  virtual env_EnvOptsC* GetOptions() = 0;
};

// A single value. Its options are empty when it is one element of a list.
class env_MonoParamC : public KrlEnvParamI {
 public:
  // Empty options and an empty value.
  env_MonoParamC();
  env_MonoParamC(const env_MonoParamC&) = delete;
  env_MonoParamC& operator=(const env_MonoParamC&) = delete;
  ~env_MonoParamC() override = default;

  // Empty options and a copy of the other's value.
  static std::unique_ptr<env_MonoParamC> FromParam(const env_MonoParamC& other);
  // Empty options and the value.
  static std::unique_ptr<env_MonoParamC> FromValue(const StringC& value);

  void SetValue(const StringC& value) override;
  StringC GetValue() override;
  bool AddValue(const StringC& value, bool flag) override;
  void RemoveCurrent() override;
  void MoveFirst() override {}
  void MoveToEnd() override {}
  void MoveNext() override {}
  void MovePrevious() override {}
  bool IsAtFirst() const override { return true; }
  bool IsAtLast() const override { return true; }
  bool IsEmpty() const override;
  std::int32_t GetCount() const override;
  bool ApplyToAll(env_FunctionI* function) override { return ApplyFunction(function); }
  bool AnyMatches(env_FunctionI* function) override {
    return env_MonoParamC::ApplyFunction(function);
  }
  env_EnvOptsC* GetOptions() override { return &options_; }

  // The stored value without any computation.
  const StringC& StoredValue() const { return value_; }

 protected:
  explicit env_MonoParamC(const env_EnvOptsC& options, const StringC& value = StringC());

  // Applies the function to the value itself; its answer (false for a null function).
  virtual bool ApplyFunction(env_FunctionI* function);

  env_EnvOptsC options_;
  StringC value_;
};

// A single value with the option rules: with kEnvOptComputedOnRead the value is made by an
// attached value function on the first read; setting the value clears that bit.
class env_FilteredMonoParamC : public env_MonoParamC {
 public:
  ~env_FilteredMonoParamC() override = default;

  // The options' name and flags, an empty value, no value function.
  static std::unique_ptr<env_FilteredMonoParamC> FromOptions(const env_EnvOptsC& options);
  // The other's name, flags, value and value function.
  static std::unique_ptr<env_FilteredMonoParamC> FromParam(const env_FilteredMonoParamC& other);

  // Clears kEnvOptComputedOnRead, then assigns the value.
  void SetValue(const StringC& value) override;
  // With kEnvOptComputedOnRead set: the value function (when there is one) evaluates into an
  // empty text, which becomes this parameter's value through SetValue (so the function runs
  // once); without a function the empty text is set. Then the value.
  StringC GetValue() override;
  // Not owned: the function object outlives every parameter that holds it.
  env_FunctionI* GetValueFunction() const { return value_function_; }

 protected:
  using env_MonoParamC::env_MonoParamC;

  // Attaches the function as the value function when none is attached yet and the value is to
  // be computed (true); otherwise applies it to the value.
  bool ApplyFunction(env_FunctionI* function) override;

 private:
  env_FunctionI* value_function_ = nullptr;
};

// A list of values with a cursor. Values are kept in insertion order; the option rules live in
// env_FilteredMultiParamC.
class env_MultiParamC : public KrlEnvParamI {
 public:
  env_MultiParamC(const env_MultiParamC&) = delete;
  env_MultiParamC& operator=(const env_MultiParamC&) = delete;
  ~env_MultiParamC() override = default;

  // Empty options, an empty list made with the flags, the cursor past the end.
  static std::unique_ptr<env_MultiParamC> FromFlags(bool sorted, bool unique);

  void SetValue(const StringC& value) override;
  StringC GetValue() override;
  // Appends the value and puts the cursor past the end; true.
  bool AddValue(const StringC& value, bool flag) override;
  // Nothing past the end. The first value: removed, the cursor on the new first value. Any
  // other: the cursor moves to the previous value, then the value is removed.
  void RemoveCurrent() override;
  void MoveFirst() override;
  void MoveToEnd() override;
  // Past the end: nothing.
  void MoveNext() override;
  // Past the end of a non-empty list: to the last value.
  void MovePrevious() override;
  bool IsAtFirst() const override;
  // Past the end: true (no value follows the cursor).
  bool IsAtLast() const override;
  bool IsEmpty() const override { return values_.IsEmpty(); }
  std::int32_t GetCount() const override { return values_.Count(); }
  bool ApplyToAll(env_FunctionI* function) override;
  bool AnyMatches(env_FunctionI* function) override;
  env_EnvOptsC* GetOptions() override { return &options_; }

 protected:
  env_MultiParamC(const env_EnvOptsC& options, bool sorted, bool unique);

  // The element under the cursor; null past the end.
  env_MonoParamC* Current() const;
  // Appends the value as a new element; the cursor does not move.
  void Append(const StringC& value);
  // True when some value has the same length and the same characters.
  bool Holds(const StringC& value) const;
  // True when the cursor is past the end.
  bool IsPastEnd() const { return cursor_.AtEnd(); }

  env_EnvOptsC options_;
  stl_ListC values_;  // env_MonoParamC elements
  stl_iterator cursor_;
};

// A list with the option rules: empty values only with kEnvOptEmptyAllowed, no value twice with
// kEnvOptUniqueValues (exact comparison).
class env_FilteredMultiParamC : public env_MultiParamC {
 public:
  ~env_FilteredMultiParamC() override = default;

  // The options' name and flags; a list made with the sorted and unique bits; no values.
  static std::unique_ptr<env_FilteredMultiParamC> FromOptions(const env_EnvOptsC& options);
  // The name and flags of the options; then every value of the source in order, added with
  // AddValue (the rules apply again). The source's cursor ends on its last value; the copy's
  // cursor on its first.
  static std::unique_ptr<env_FilteredMultiParamC> FromParam(const env_EnvOptsC& options,
                                                            KrlEnvParamI& source);
  // The single parameter's name and flags with kEnvOptMultiValued added, and its value as the
  // only element, taken without the rules (also when empty); the cursor on it.
  static std::unique_ptr<env_FilteredMultiParamC> FromMono(env_MonoParamC& single);

  // Adds nothing (false) for an empty value without kEnvOptEmptyAllowed or for a value already
  // listed with kEnvOptUniqueValues; otherwise appends it, the cursor past the end, true.
  bool AddValue(const StringC& value, bool flag) override;
  // Empty values are ignored without kEnvOptEmptyAllowed. An empty list takes the value; past
  // the end the value is added as by AddValue; a value equal to the current one changes
  // nothing; with kEnvOptUniqueValues a value listed elsewhere removes the current one instead
  // (RemoveCurrent); otherwise the current value is replaced.
  void SetValue(const StringC& value) override;

  // Applied to every value before it is set or added; returns it unchanged.
  virtual StringC FilterValue(const StringC& value);

 protected:
  using env_MultiParamC::env_MultiParamC;
};

// The handle the store keeps: owns a filtered single-valued parameter or a filtered list and
// forwards every operation to it. AddValue first turns a single-valued parameter whose options
// have come to hold kEnvOptMultiValued into a list (once; it never turns back).
class env_ParamRefC : public KrlEnvParamI {
 public:
  // A single-valued parameter with the empty name, flags 0 and an empty value.
  env_ParamRefC();
  env_ParamRefC(const env_ParamRefC&) = delete;
  env_ParamRefC& operator=(const env_ParamRefC&) = delete;
  ~env_ParamRefC() override = default;

  // A list when the options have kEnvOptMultiValued, else a single value.
  static std::unique_ptr<env_ParamRefC> FromOptions(const env_EnvOptsC& options);
  // An independent copy: a list when the other owns one or its options have
  // kEnvOptMultiValued (the values added again under the copied rules), else a single value
  // with the other's value and value function. The other's cursor ends on its last value.
  static std::unique_ptr<env_ParamRefC> FromParam(env_ParamRefC& other);

  void SetValue(const StringC& value) override { param_->SetValue(value); }
  StringC GetValue() override { return param_->GetValue(); }
  bool AddValue(const StringC& value, bool flag) override;
  void RemoveCurrent() override { param_->RemoveCurrent(); }
  void MoveFirst() override { param_->MoveFirst(); }
  void MoveToEnd() override { param_->MoveToEnd(); }
  void MoveNext() override { param_->MoveNext(); }
  void MovePrevious() override { param_->MovePrevious(); }
  bool IsAtFirst() const override { return param_->IsAtFirst(); }
  bool IsAtLast() const override { return param_->IsAtLast(); }
  bool IsEmpty() const override { return param_->IsEmpty(); }
  std::int32_t GetCount() const override { return param_->GetCount(); }
  bool ApplyToAll(env_FunctionI* function) override { return param_->ApplyToAll(function); }
  bool AnyMatches(env_FunctionI* function) override { return param_->AnyMatches(function); }
  env_EnvOptsC* GetOptions() override { return param_->GetOptions(); }

  // True when the owned parameter is a list.
  bool IsMulti() const { return is_multi_; }
  KrlEnvParamI* GetParam() const { return param_.get(); }

 private:
  env_ParamRefC(bool is_multi, std::unique_ptr<KrlEnvParamI> param);

  bool is_multi_;
  std::unique_ptr<KrlEnvParamI> param_;
};

// Element manager of the store's map: values are env_ParamRefC pointers.
class stl_EnvParamRefMemoryManagerC : public stl_ObjectMemoryManagerI {
 public:
  // A new independent copy of the handle (env_ParamRefC::FromParam); 0 for 0.
  stl_Word Copy(stl_Word value) override;
  // Deletes the handle (0 ignored).
  void Destroy(stl_Word value) override;
  std::unique_ptr<stl_ObjectMemoryManagerI> Clone() const override;
};

// Element manager of a list's values: env_MonoParamC pointers.
class stl_EnvMonoParamMemoryManagerC : public stl_ObjectMemoryManagerI {
 public:
  // A new element with a copy of the value and empty options; 0 for 0.
  stl_Word Copy(stl_Word value) override;
  // Deletes the element (0 ignored).
  void Destroy(stl_Word value) override;
  std::unique_ptr<stl_ObjectMemoryManagerI> Clone() const override;
};
