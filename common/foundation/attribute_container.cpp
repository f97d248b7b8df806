/*
 * Keeps named attributes in two parallel arrays, names_ and values_, where the list at index i of
 * values_ belongs to the name at index i of names_. Every add and every remove touches both
 * arrays, so their counts stay equal. Lookups go through FindIndex, a linear exact-match scan, and
 * the public methods turn its result into HRESULTs. ToTextWith escapes each name and value and
 * joins them with the separators. FromTextWith clears the container, splits with SplitUnescaped at
 * the pair, name and value separators in turn, unescapes each piece and stores it through
 * SetValues.
 */
#include "common/foundation/attribute_container.h"

#include <utility>

#include "common/foundation/refcount.h"

namespace {

// The single escape character, used for both writing and reading. SeparatorsAreUsable keeps every
// separator distinct from it, so a run of it before a separator can only be escaping and never a
// separator itself.
constexpr std::uint32_t kEscape = '\\';

// Three distinct separators, none of them the escape character.
bool SeparatorsAreUsable(std::uint32_t pair, std::uint32_t name, std::uint32_t value) {
  return pair != kEscape && name != kEscape && value != kEscape && pair != name && pair != value &&
         name != value;
}

}  // namespace

// ---- StringArrayArrayC ---------------------------------------------------------------------

StringArrayArrayC::~StringArrayArrayC() {
  while (Count() != 0) RemoveAt(Count() - 1);
}

// The array's release hook. The value lists are owned here, so RemoveAt and the destructors free
// them through this call.
void StringArrayArrayC::ReleaseElement(void* element) {
  delete static_cast<StringArrayC*>(element);
}

// ---- Reference counting --------------------------------------------------------------------

AttributeContainerC::~AttributeContainerC() { RemoveAll(); }

// ---- Attributes ----------------------------------------------------------------------------

bool AttributeContainerC::FindIndex(const StringC& name, std::uint32_t* index) const {
  // Compare runs only on names whose length already matches.
  const std::int32_t length = name.Length();
  const std::uint32_t count = names_.Count();
  for (std::uint32_t i = 0; i < count; ++i) {
    const StringC& candidate = *names_.At(i);
    if (candidate.Length() == length && candidate.Compare(name) == 0) {
      *index = i;
      return true;
    }
  }
  *index = count;
  return false;
}

// Both arrays drop the same index, so later names and their lists move up together. A pointer that
// GetValues gave out for this list is no longer valid afterwards.
void AttributeContainerC::RemoveAt(std::uint32_t index) {
  values_.RemoveAt(index);
  names_.RemoveAt(index);
}

void AttributeContainerC::RemoveAll() {
  while (names_.Count() != 0) RemoveAt(names_.Count() - 1);
}

// The null check comes before the scan, and the found index is not used.
plat::HRESULT AttributeContainerC::HasAttribute(const StringC& name, bool* exists) {
  if (exists == nullptr) return plat::E_UNEXPECTED;
  std::uint32_t index;
  *exists = FindIndex(name, &index);
  return plat::S_OK;
}

plat::HRESULT AttributeContainerC::GetCount(std::int32_t* count) {
  if (count == nullptr) return plat::E_INVALIDARG;
  *count = static_cast<std::int32_t>(names_.Count());
  return plat::S_OK;
}

// The out string is emptied before the range check, so a failing call never leaves an earlier name
// in it.
plat::HRESULT AttributeContainerC::GetName(std::int32_t index, StringC* name) {
  if (name == nullptr) return plat::E_INVALIDARG;
  *name = StringC();
  if (index < 0 || static_cast<std::uint32_t>(index) >= names_.Count()) {
    return kAttributeIndexOutOfRange;
  }
  *name = *names_.At(static_cast<std::uint32_t>(index));
  return plat::S_OK;
}

plat::HRESULT AttributeContainerC::Remove(const StringC& name) {
  if (name.IsEmpty()) return plat::E_FAIL;
  std::uint32_t index;
  if (!FindIndex(name, &index)) return kAttributeNotFound;
  RemoveAt(index);
  return plat::S_OK;
}

plat::HRESULT AttributeContainerC::GetValues(const StringC& name, StringArrayC** values) {
  // On any failure *values is left as it was.
  if (name.IsEmpty() || values == nullptr) return plat::E_UNEXPECTED;
  std::uint32_t index;
  if (!FindIndex(name, &index)) return kAttributeNotFound;
  *values = values_.ListAt(index);
  return plat::S_OK;
}

plat::HRESULT AttributeContainerC::GetValue(const StringC& name, StringC* value) {
  StringArrayC* values = nullptr;
  // Name errors come before the null-out check: an unknown name with a null out gives
  // kAttributeNotFound.
  const plat::HRESULT result = GetValues(name, &values);
  if (plat::FAILED(result)) return result;
  if (value == nullptr) return plat::E_UNEXPECTED;
  *value = values->Count() != 0 ? *values->At(0) : StringC();
  return plat::S_OK;
}

plat::HRESULT AttributeContainerC::SetValues(const StringC& name, const StringArrayC* values) {
  if (name.IsEmpty()) return plat::E_UNEXPECTED;
  // Copied before the attribute's list is touched: the given list may be that very list.
  StringArrayC copy;
  // A null list leaves copy empty, so the attribute ends up present with no values.
  if (values != nullptr) copy = *values;
  std::uint32_t index;
  // For a new name both arrays grow by one, and index, which FindIndex set to the old count, now
  // points at the new empty list.
  if (!FindIndex(name, &index)) {
    names_.Add(name);
    values_.Add(new StringArrayC());
  }
  *values_.ListAt(index) = std::move(copy);
  return plat::S_OK;
}

plat::HRESULT AttributeContainerC::SetValue(const StringC& name, const StringC& value) {
  StringArrayC values;
  values.Add(value);
  return SetValues(name, &values);
}

// ---- Text form -----------------------------------------------------------------------------

plat::HRESULT AttributeContainerC::ToText(StringC* text) { return ToTextWith(text, ' ', '=', ','); }

plat::HRESULT AttributeContainerC::FromText(const StringC& text) {
  return FromTextWith(text, ' ', '=', ',');
}

plat::HRESULT AttributeContainerC::ToTextWith(StringC* text, std::uint32_t pair_separator,
                                              std::uint32_t name_separator,
                                              std::uint32_t value_separator) {
  if (text == nullptr) return plat::E_INVALIDARG;
  if (!SeparatorsAreUsable(pair_separator, name_separator, value_separator)) {
    return plat::E_INVALIDARG;
  }
  // These are the characters Escape prefixes with the backslash. With the defaults, for example,
  // the value x=1 is written x\=1.
  const StringC special =
      StringC::FromChar(name_separator).ConcatChar(value_separator).ConcatChar(pair_separator);
  const StringC value_joint = StringC::FromChar(value_separator);

  StringC result;
  const std::uint32_t count = names_.Count();
  for (std::uint32_t i = 0; i < count; ++i) {
    result.Append(names_.At(i)->Escape(special, kEscape));
    result.AppendChar(name_separator);
    const StringArrayC& values = *values_.ListAt(i);
    StringArrayC escaped;
    for (std::uint32_t v = 0; v < values.Count(); ++v) {
      escaped.Add(values.At(v)->Escape(special, kEscape));
    }
    result.Append(JoinStrings(escaped, value_joint));
    // The pair separator goes only between attributes. An empty container writes the empty text,
    // and an attribute with no values writes just name=, the same text as one with a single empty
    // value.
    if (i + 1 < count) result.AppendChar(pair_separator);
  }
  *text = std::move(result);
  return plat::S_OK;
}

plat::HRESULT AttributeContainerC::FromTextWith(const StringC& text, std::uint32_t pair_separator,
                                                std::uint32_t name_separator,
                                                std::uint32_t value_separator) {
  if (!SeparatorsAreUsable(pair_separator, name_separator, value_separator)) {
    return plat::E_INVALIDARG;
  }
  // Cleared only after the separators pass, so refused separators change nothing. A later failure
  // leaves only the attributes stored up to that point.
  RemoveAll();

  std::unique_ptr<StringArrayC> pairs;
  plat::HRESULT result = SplitUnescaped(text, pair_separator, &pairs);
  if (plat::FAILED(result)) return result;
  for (std::uint32_t i = 0; i < pairs->Count(); ++i) {
    std::unique_ptr<StringArrayC> parts;
    result = SplitUnescaped(*pairs->At(i), name_separator, &parts);
    if (plat::FAILED(result)) return result;
    // Each piece needs exactly one unescaped name separator. The empty text splits into one empty
    // piece with one part and fails here, as do a doubled pair separator and a=1=2.
    if (parts->Count() != 2) return plat::E_UNEXPECTED;

    std::unique_ptr<StringArrayC> raw_values;
    result = SplitUnescaped(*parts->At(1), value_separator, &raw_values);
    if (plat::FAILED(result)) return result;
    StringArrayC values;
    for (std::uint32_t v = 0; v < raw_values->Count(); ++v) {
      values.Add(raw_values->At(v)->Unescape(kEscape));
    }
    // SetValues refuses an empty name, so a piece like =2 fails here. A repeated name replaces the
    // earlier values, so a=1 a=2 keeps a with 2.
    result = SetValues(parts->At(0)->Unescape(kEscape), &values);
    if (plat::FAILED(result)) return result;
  }
  return plat::S_OK;
}

plat::HRESULT AttributeContainerC::SplitUnescaped(const StringC& text, std::uint32_t separator,
                                                  std::unique_ptr<StringArrayC>* pieces) {
  if (pieces == nullptr) return plat::E_INVALIDARG;
  auto result = std::make_unique<StringArrayC>();
  std::int32_t start = 0;
  // Searching starts after -1 and then after each hit, so every separator, escaped or not, is
  // visited once.
  std::int32_t found = text.FindChar(separator, -1);
  while (found >= 0) {
    // The backslashes right before the separator, counted no further back than the text's start.
    std::int32_t before = found - 1;
    while (before >= 0 && text.CharAt(before) == kEscape) --before;
    // In a\\,b two backslashes precede the comma, so escapes is 2 and the text splits there. In
    // a\,b escapes is 1, and the comma stays inside the piece.
    const std::int32_t escapes = found - 1 - before;
    if (escapes % 2 == 0) {
      // The piece runs from just after the previous real separator, so escaped separators and
      // their backslashes are kept for Unescape.
      result->Add(text.Substring(start, found - start));
      start = found + 1;
    }
    found = text.FindChar(separator, found);
  }
  // The tail after the last real separator is always added, so n real separators give n+1 pieces
  // and a trailing separator gives an empty last piece.
  result->Add(text.Substring(start, -1));
  *pieces = std::move(result);
  return plat::S_OK;
}
