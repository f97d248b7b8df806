// Preference parameters: single values, lists of values, the option rules and the store's handle.
#include "common/prefs/env_param.h"

#include <utility>

namespace {

// Equal only when the lengths match and Compare answers 0, so the comparison is exact: letter case
// counts, and no two texts of different length are ever equal.
bool SameText(const StringC& a, const StringC& b) {
  return a.Length() == b.Length() && a.Compare(b) == 0;
}

// A null node, which is what the cursor holds past the end, gives null. Otherwise the node's word
// is read back as an env_MonoParamC pointer, the only kind of element Append puts into a list.
env_MonoParamC* ElementOf(const stl_NodeC* node) {
  return node ? stl_PointerOf<env_MonoParamC>(node->value) : nullptr;
}

}  // namespace

// env_MonoParamC

env_MonoParamC::env_MonoParamC() : options_(env_EnvOptsC::FromEmptyName()) {}

// Copies both the options and the value. The filtered subclasses reach this constructor through
// their using-declarations.
env_MonoParamC::env_MonoParamC(const env_EnvOptsC& options, const StringC& value)
    : options_(options), value_(value) {}

// Only the value is copied. The new element gets empty options whatever name or flags the other
// carries.
std::unique_ptr<env_MonoParamC> env_MonoParamC::FromParam(const env_MonoParamC& other) {
  return FromValue(other.value_);
}

// The default constructor supplies the empty options; only the value is assigned afterwards.
std::unique_ptr<env_MonoParamC> env_MonoParamC::FromValue(const StringC& value) {
  auto param = std::make_unique<env_MonoParamC>();
  param->value_ = value;
  return param;
}

void env_MonoParamC::SetValue(const StringC& value) { value_ = value; }

StringC env_MonoParamC::GetValue() { return value_; }

// A value already present is left untouched and the answer is false. Once RemoveCurrent has
// emptied the value, AddValue succeeds again.
bool env_MonoParamC::AddValue(const StringC& value, bool /*flag*/) {
  if (!value_.IsEmpty()) return false;
  SetValue(value);
  return true;
}

void env_MonoParamC::RemoveCurrent() { value_ = StringC(); }

bool env_MonoParamC::IsEmpty() const { return value_.IsEmpty(); }

std::int32_t env_MonoParamC::GetCount() const { return value_.IsEmpty() ? 0 : 1; }

// A null function answers false without touching the value. The function gets value_ by reference,
// so it may rewrite the stored value in place.
bool env_MonoParamC::ApplyFunction(env_FunctionI* function) {
  return function ? function->Apply(value_) : false;
}

// env_FilteredMonoParamC

std::unique_ptr<env_FilteredMonoParamC> env_FilteredMonoParamC::FromOptions(
    const env_EnvOptsC& options) {
  // The constructors are protected, so std::make_unique cannot reach them; new is called from
  // inside the class instead.
  return std::unique_ptr<env_FilteredMonoParamC>(new env_FilteredMonoParamC(options));
}

std::unique_ptr<env_FilteredMonoParamC> env_FilteredMonoParamC::FromParam(
    const env_FilteredMonoParamC& other) {
  std::unique_ptr<env_FilteredMonoParamC> param(
      new env_FilteredMonoParamC(other.options_, other.value_));
  // Only the pointer is copied, so both parameters share one function object. The flags come along
  // too, so a copy that still has kEnvOptComputedOnRead computes its own value on its own first
  // read.
  param->value_function_ = other.value_function_;
  return param;
}

void env_FilteredMonoParamC::SetValue(const StringC& value) {
  // Clearing the bit here means a value set before any read wins, and the value function never
  // runs for this parameter.
  options_.SetFlags(kEnvOptComputedOnRead, false);
  value_ = value;
}

StringC env_FilteredMonoParamC::GetValue() {
  if (options_.HasFlags(kEnvOptComputedOnRead)) {
    // Cleared before the function runs: a function that reads this preference gets the empty
    // value instead of running again.
    options_.SetFlags(kEnvOptComputedOnRead, false);
    // Starts empty, so a missing function, or one that writes nothing, leaves the empty text as
    // the value.
    StringC computed;
    if (value_function_) value_function_->Apply(computed);
    SetValue(computed);
  }
  return value_;
}

bool env_FilteredMonoParamC::ApplyFunction(env_FunctionI* function) {
  // Only the first function attaches, and only while the bit is set. Once GetValue or SetValue has
  // cleared the bit, later functions are applied to the value instead.
  if (!value_function_ && options_.HasFlags(kEnvOptComputedOnRead)) {
    value_function_ = function;
    return true;
  }
  // The base applies the function to the stored value. For a second function on a parameter still
  // to be computed, that value is usually the empty text.
  return env_MonoParamC::ApplyFunction(function);
}

// env_MultiParamC

env_MultiParamC::env_MultiParamC(const env_EnvOptsC& options, bool sorted, bool unique)
    : options_(options),
      values_(std::make_unique<stl_EnvMonoParamMemoryManagerC>(), nullptr, sorted, unique),
      cursor_(values_) {}

std::unique_ptr<env_MultiParamC> env_MultiParamC::FromFlags(bool sorted, bool unique) {
  // The options are empty, so no filtering rule applies; the sorted and unique flags reach only
  // the list object.
  return std::unique_ptr<env_MultiParamC>(
      new env_MultiParamC(env_EnvOptsC::FromEmptyName(), sorted, unique));
}

env_MonoParamC* env_MultiParamC::Current() const { return ElementOf(cursor_.Current()); }

void env_MultiParamC::Append(const StringC& value) {
  // Linked after the last node whatever the list's flags: a list keeps insertion order.
  stl_iterator end(values_);
  // A null node makes the iterator past the end. Inserting before that position links the new node
  // after the last one.
  end.SetNode(nullptr);
  // Ownership passes to the list, whose element manager is stl_EnvMonoParamMemoryManagerC.
  values_.InsertBefore(end, stl_WordOf(env_MonoParamC::FromValue(value).release()));
}

bool env_MultiParamC::Holds(const StringC& value) const {
  // A linear scan from the first node that leaves the cursor where it is. It compares stored
  // values, so nothing gets computed.
  for (const stl_NodeC* node = values_.FirstNode(); node; node = node->next) {
    if (SameText(ElementOf(node)->StoredValue(), value)) return true;
  }
  return false;
}

void env_MultiParamC::SetValue(const StringC& value) {
  // Past the end there is no current element. AddValue is virtual, so a subclass's rules decide
  // whether the value is appended.
  if (env_MonoParamC* current = Current()) {
    current->SetValue(value);
  } else {
    AddValue(value, false);
  }
}

StringC env_MultiParamC::GetValue() {
  const env_MonoParamC* current = Current();
  return current ? current->StoredValue() : StringC();
}

bool env_MultiParamC::AddValue(const StringC& value, bool /*flag*/) {
  Append(value);
  // After an add the cursor is past the end, so a following SetValue appends instead of
  // overwriting the value the cursor was on.
  MoveToEnd();
  return true;
}

void env_MultiParamC::RemoveCurrent() {
  stl_NodeC* node = cursor_.Current();
  if (!node) return;
  // The word is taken before the cursor moves. Each element is its own allocation, so removing by
  // this word removes exactly this node even when other values have the same text.
  const stl_Word element = node->value;
  if (node == values_.FirstNode()) {
    values_.RemoveValue(element);
    // On the new first node, or past the end when the list has just become empty.
    cursor_.First();
  } else {
    // The cursor steps back before removal so it never refers to the removed node. Example: a, b,
    // c with the cursor on c leaves a, b with the cursor on b.
    cursor_.SetNode(node->previous);
    values_.RemoveValue(element);
  }
}

void env_MultiParamC::MoveFirst() { cursor_.First(); }

void env_MultiParamC::MoveToEnd() { cursor_.SetNode(nullptr); }

void env_MultiParamC::MoveNext() {
  const stl_NodeC* node = cursor_.Current();
  // Steps only when a next node exists. This keeps the cursor on the last value, and past the end
  // nothing happens.
  if (node && node->next) cursor_.Next();
}

void env_MultiParamC::MovePrevious() {
  stl_NodeC* node = cursor_.Current();
  if (!node) {
    // From past the end the cursor goes to the last node. In an empty list that is null, so the
    // cursor stays past the end.
    cursor_.SetNode(values_.LastNode());
  } else if (node->previous) {
    cursor_.SetNode(node->previous);
  }
}

bool env_MultiParamC::IsAtFirst() const {
  // Past the end of a non-empty list the cursor is not on the first node, so the answer is false.
  return values_.IsEmpty() || cursor_.IsAt(values_.FirstNode());
}

bool env_MultiParamC::IsAtLast() const {
  return values_.IsEmpty() || IsPastEnd() || cursor_.IsAt(values_.LastNode());
}

bool env_MultiParamC::ApplyToAll(env_FunctionI* function) {
  // Walks the nodes directly, not through the cursor. Each element's answer is ignored, and the
  // method answers true even when the function answers false.
  for (stl_NodeC* node = values_.FirstNode(); node; node = node->next) {
    ElementOf(node)->ApplyToAll(function);
  }
  MoveFirst();
  return true;
}

bool env_MultiParamC::AnyMatches(env_FunctionI* function) {
  // Searches from the cursor on, not from the first value. Inside the loop Current is never null,
  // because the loop stops once the cursor is past the end. In an empty list the function is never
  // called.
  for (; !IsPastEnd(); cursor_.Next()) {
    if (Current()->AnyMatches(function)) return true;
  }
  return false;
}

// env_FilteredMultiParamC

std::unique_ptr<env_FilteredMultiParamC> env_FilteredMultiParamC::FromOptions(
    const env_EnvOptsC& options) {
  // The sorted and unique bits are passed to the list object. The rules themselves are enforced by
  // AddValue and SetValue below.
  return std::unique_ptr<env_FilteredMultiParamC>(new env_FilteredMultiParamC(
      options, options.HasFlags(kEnvOptSortedValues), options.HasFlags(kEnvOptUniqueValues)));
}

std::unique_ptr<env_FilteredMultiParamC> env_FilteredMultiParamC::FromParam(
    const env_EnvOptsC& options, KrlEnvParamI& source) {
  auto param = FromOptions(options);
  // Without this check an empty source would contribute one empty value, since its IsAtLast
  // answers true at once.
  if (!source.IsEmpty()) {
    source.MoveFirst();
    for (;;) {
      param->AddValue(source.GetValue(), false);
      // MoveNext stays on the last value, so IsAtLast is what ends the loop. A single-valued
      // source is always at its last value and gives one value.
      if (source.IsAtLast()) break;
      source.MoveNext();
    }
  }
  // AddValue left the cursor past the end; the copy starts on its first value.
  param->MoveFirst();
  return param;
}

std::unique_ptr<env_FilteredMultiParamC> env_FilteredMultiParamC::FromMono(env_MonoParamC& single) {
  env_EnvOptsC options = *single.GetOptions();
  options.SetFlags(kEnvOptMultiValued, true);
  auto param = FromOptions(options);
  // StoredValue, not GetValue: a value still to be computed is not computed here, and no value
  // function is carried into the list. Append bypasses FilterValue and the rules.
  param->Append(single.StoredValue());
  param->MoveFirst();
  return param;
}

StringC env_FilteredMultiParamC::FilterValue(const StringC& value) { return value; }

bool env_FilteredMultiParamC::AddValue(const StringC& value, bool flag) {
  const StringC filtered = FilterValue(value);
  // The checks use the filtered text, not the text that was passed in.
  if (!options_.HasFlags(kEnvOptEmptyAllowed) && filtered.IsEmpty()) return false;
  if (options_.HasFlags(kEnvOptUniqueValues) && Holds(filtered)) return false;
  // A sorted list keeps insertion order as well: no identifier asks for sorting.
  return env_MultiParamC::AddValue(filtered, flag);
}

void env_FilteredMultiParamC::SetValue(const StringC& value) {
  const StringC filtered = FilterValue(value);
  // This check comes first, so an empty value never reaches any of the branches below.
  if (!options_.HasFlags(kEnvOptEmptyAllowed) && filtered.IsEmpty()) return;
  if (values_.IsEmpty()) {
    // An empty list needs no uniqueness check. Append leaves the cursor past the end.
    Append(filtered);
    return;
  }
  if (IsPastEnd()) {
    AddValue(filtered, false);
    return;
  }
  // Needed before the uniqueness check: Holds would find the current value itself, and setting the
  // same text would otherwise remove it.
  if (SameText(Current()->StoredValue(), filtered)) return;
  if (options_.HasFlags(kEnvOptUniqueValues) && Holds(filtered)) {
    // Example: a, b, c with the cursor on b, setting "c", leaves a, c with the cursor on a.
    RemoveCurrent();
    return;
  }
  env_MultiParamC::SetValue(filtered);
}

// env_ParamRefC

env_ParamRefC::env_ParamRefC()
    : is_multi_(false),
      param_(env_FilteredMonoParamC::FromOptions(env_EnvOptsC::FromEmptyName())) {}

env_ParamRefC::env_ParamRefC(bool is_multi, std::unique_ptr<KrlEnvParamI> param)
    : is_multi_(is_multi), param_(std::move(param)) {}

std::unique_ptr<env_ParamRefC> env_ParamRefC::FromOptions(const env_EnvOptsC& options) {
  // Only the multi-valued bit chooses the kind; every other flag is carried inside the options.
  if (options.HasFlags(kEnvOptMultiValued)) {
    return std::unique_ptr<env_ParamRefC>(
        new env_ParamRefC(true, env_FilteredMultiParamC::FromOptions(options)));
  }
  return std::unique_ptr<env_ParamRefC>(
      new env_ParamRefC(false, env_FilteredMonoParamC::FromOptions(options)));
}

std::unique_ptr<env_ParamRefC> env_ParamRefC::FromParam(env_ParamRefC& other) {
  KrlEnvParamI& source = *other.param_;
  // A copy taken before the cursor walk. The list copy gets the same name and flags as the source.
  const env_EnvOptsC options = *source.GetOptions();
  // A list stays a list even when its options have lost the multi-valued bit: only a single
  // value is copied as one.
  if (other.is_multi_ || options.HasFlags(kEnvOptMultiValued)) {
    return std::unique_ptr<env_ParamRefC>(
        new env_ParamRefC(true, env_FilteredMultiParamC::FromParam(options, source)));
  }
  return std::unique_ptr<env_ParamRefC>(new env_ParamRefC(
      false, env_FilteredMonoParamC::FromParam(static_cast<env_FilteredMonoParamC&>(source))));
}

bool env_ParamRefC::AddValue(const StringC& value, bool flag) {
  // Conversion happens only here; SetValue on a handle whose options ask for a list keeps the
  // single value.
  if (!is_multi_ && param_->GetOptions()->HasFlags(kEnvOptMultiValued)) {
    // FromMono puts the cursor on the old value, and the assignment destroys the single parameter.
    // Example: "replaced" and then an added "second" give the list replaced, second.
    param_ = env_FilteredMultiParamC::FromMono(static_cast<env_FilteredMonoParamC&>(*param_));
    is_multi_ = true;
  }
  return param_->AddValue(value, flag);
}

// Element managers

stl_Word stl_EnvParamRefMemoryManagerC::Copy(stl_Word value) {
  if (!value) return 0;
  // A deep copy that goes through env_ParamRefC::FromParam, which also leaves a source list's
  // cursor on its last value.
  return stl_WordOf(env_ParamRefC::FromParam(*stl_PointerOf<env_ParamRefC>(value)).release());
}

void stl_EnvParamRefMemoryManagerC::Destroy(stl_Word value) {
  // Deleting a null pointer does nothing, so Destroy(0) needs no check.
  delete stl_PointerOf<env_ParamRefC>(value);
}

std::unique_ptr<stl_ObjectMemoryManagerI> stl_EnvParamRefMemoryManagerC::Clone() const {
  return std::make_unique<stl_EnvParamRefMemoryManagerC>();
}

stl_Word stl_EnvMonoParamMemoryManagerC::Copy(stl_Word value) {
  if (!value) return 0;
  // Only the value survives the copy; the new element's options are empty.
  return stl_WordOf(env_MonoParamC::FromParam(*stl_PointerOf<env_MonoParamC>(value)).release());
}

void stl_EnvMonoParamMemoryManagerC::Destroy(stl_Word value) {
  delete stl_PointerOf<env_MonoParamC>(value);
}

std::unique_ptr<stl_ObjectMemoryManagerI> stl_EnvMonoParamMemoryManagerC::Clone() const {
  return std::make_unique<stl_EnvMonoParamMemoryManagerC>();
}
