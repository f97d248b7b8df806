// The preference accessor: values, lists, expansion of references and the lock test.
#include "common/prefs/env_preferences.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/foundation/arg_list.h"
#include "common/foundation/utf_walk.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/secret_preferences.h"
#include "common/runtime/error_report.h"

namespace {

// The texts are made on first use and never destroyed, so an accessor works in static
// destructors too.
const StringC& ReferenceOpen() {
  static const StringC* text = new StringC(StringC::FromText("$(", kEncAscii));
  return *text;
}

constexpr std::uint32_t kReferenceClose = ')';
// "$(" and ")" around the name, in UTF-8 bytes.
constexpr std::int32_t kReferenceMarkBytes = 3;
constexpr std::int32_t kTopDepth = 10;
// How much of an expanded text the report quotes, in characters.
constexpr std::int32_t kReportedTextLength = 100;

StringC MakeReference(const StringC& name) {
  return ReferenceOpen() + name + StringC::FromChar(kReferenceClose);
}

}  // namespace

// What one top-level expansion has used of its limits.
struct EnvPreferencesC::ExpansionC {
  std::int32_t references = 0;
  bool stopped = false;
};

EnvPreferencesC::EnvPreferencesC(env_EnvironmentI* store)
    : store_(store ? store : env_GetCurrentStore()) {}

EnvPreferencesC::~EnvPreferencesC() = default;

void EnvPreferencesC::AddValues(const env_EnvOptsC& opts, const StringArrayC* values, bool force) {
  if (!store_ || !values) return;
  if (!force && IsFixed(opts)) return;
  const std::unique_ptr<StringArrayC> old = GetValues(opts, true);
  const StringC name = opts.GetName();
  const StringC self = MakeReference(name);
  store_->Remove(name);
  store_->Get(opts);
  // The force goes on to each value: the preference was found free (or forced) above, and a
  // forced list must not be refused value by value, which would leave it empty.
  for (std::uint32_t i = 0; i < values->Count(); ++i) {
    const StringC& value = *values->At(i);
    if (StringEqualsIgnoreCase(value, self)) {
      for (std::uint32_t j = 0; j < old->Count(); ++j) SetValue(opts, *old->At(j), force);
    } else {
      SetValue(opts, value, force);
    }
  }
}

void EnvPreferencesC::AddValuesByName(const StringC& name, const StringArrayC* values, bool force) {
  AddValues(MakeOpts(name), values, force);
}

void EnvPreferencesC::SetValue(const env_EnvOptsC& opts, const StringC& value, bool force) {
  if (!store_) return;
  if (!force && IsFixed(opts)) return;
  KrlEnvParamI* parameter = store_->Get(opts);
  if (opts.HasFlags(kEnvOptMultiValued)) {
    parameter->AddValue(value, false);
  } else {
    parameter->SetValue(value);
  }
}

void EnvPreferencesC::SetValueByName(const StringC& name, const StringC& value, bool force) {
  SetValue(MakeOpts(name), value, force);
}

StringC EnvPreferencesC::GetValue(const env_EnvOptsC& opts, bool expand) {
  if (expand_variables_ && expand) return Expand(opts.GetName(), true, kTopDepth);
  if (!store_) return StringC();
  return store_->Get(opts)->GetValue();
}

StringC EnvPreferencesC::GetValueByName(const StringC& name, bool expand) {
  return GetValue(MakeOpts(name), expand);
}

std::unique_ptr<StringArrayC> EnvPreferencesC::GetValues(const env_EnvOptsC& opts, bool expand) {
  auto values = std::make_unique<StringArrayC>();
  if (!Exists(opts)) return values;
  KrlEnvParamI* parameter = store_->Get(opts);
  parameter->MoveFirst();
  const std::int32_t count = parameter->GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    values->Add(GetValue(opts, expand));
    parameter->MoveNext();
  }
  return values;
}

std::unique_ptr<StringArrayC> EnvPreferencesC::GetValuesByName(const StringC& name, bool expand) {
  return GetValues(MakeOpts(name), expand);
}

StringC EnvPreferencesC::ExpandText(const StringC& text) { return Expand(text, false, kTopDepth); }

env_EnvOptsC EnvPreferencesC::MakeOpts(const StringC& name) { return env_EnvOptsC(name, 0); }

void EnvPreferencesC::SetOptionFlags(const StringC& name, std::int32_t flags) {
  if (!store_) return;
  store_->Get(MakeOpts(name))->GetOptions()->SetFlags(flags, true);
}

std::int32_t EnvPreferencesC::GetCount() { return store_ ? store_->GetCount() : 0; }

bool EnvPreferencesC::IsEmpty(const env_EnvOptsC& opts) {
  if (!Exists(opts)) return true;
  if (opts.HasFlags(kEnvOptMultiValued)) return false;
  return GetValue(opts, true).IsEmpty();
}

bool EnvPreferencesC::IsEmptyByName(const StringC& name) { return IsEmpty(MakeOpts(name)); }

bool EnvPreferencesC::Exists(const env_EnvOptsC& opts) {
  return store_ && store_->Contains(opts.GetName());
}

bool EnvPreferencesC::ExistsByName(const StringC& name) { return Exists(MakeOpts(name)); }

bool EnvPreferencesC::GetExpandVariables() const { return expand_variables_; }

EnvPreferencesC& EnvPreferencesC::SetExpandVariables(bool on) {
  expand_variables_ = on;
  return *this;
}

bool EnvPreferencesC::GetUndefinedAsEmpty() const { return undefined_as_empty_; }

EnvPreferencesC& EnvPreferencesC::SetUndefinedAsEmpty(bool on) {
  undefined_as_empty_ = on;
  return *this;
}

bool EnvPreferencesC::GetBool(const env_EnvOptsC& opts, bool default_value) {
  return ParseBoolText(GetValue(opts, true), default_value);
}

bool EnvPreferencesC::GetBoolByName(const StringC& name, bool default_value) {
  return GetBool(MakeOpts(name), default_value);
}

void EnvPreferencesC::Remove(const env_EnvOptsC& opts) {
  if (store_) store_->Remove(opts.GetName());
}

void EnvPreferencesC::RemoveByName(const StringC& name) { Remove(MakeOpts(name)); }

bool EnvPreferencesC::IsFixed(const env_EnvOptsC& opts) {
  if (!Exists(opts)) return false;
  const StringC& name = opts.GetName();
  const StringC& fixed = PreferenceNames::Fixed;
  const StringC& fxd = PreferenceNames::Fxd;
  if (CompanionSuffixLength(name) > 0) return true;
  if (!store_->MayHaveCompanion(name)) return false;
  for (const StringC* suffix : {&fixed, &fxd}) {
    const env_EnvOptsC companion = MakeOpts(name + *suffix);
    if (Exists(companion) && GetBool(companion, false)) return true;
  }
  return false;
}

StringC EnvPreferencesC::RawValue(const StringC& name) {
  return store_->Get(MakeOpts(name))->GetValue();
}

StringC EnvPreferencesC::Expand(const StringC& text_or_name, bool by_name, std::int32_t depth) {
  ExpansionC expansion;
  // Each level is one frame of recursion: no caller may ask for more than the engine's own
  // limit.
  StringC result = ExpandLevel(expansion, text_or_name, by_name, std::min(depth, kTopDepth));
  if (expansion.stopped) {
    ArgListC arguments;
    arguments.AddStringArg(text_or_name.Left(kReportedTextLength))
        .AddInt32Arg(kEnvMaxExpandedBytes)
        .AddInt32Arg(kEnvMaxExpandedReferences);
    ReportError(kEnvExpansionTooLarge,
                "{w}The expansion of \"%1$s\" was stopped at %2$d bytes or %3$d references; "
                "the references left read as empty text",
                arguments);
  }
  return result;
}

StringC EnvPreferencesC::ExpandLevel(ExpansionC& expansion, const StringC& text_or_name,
                                     bool by_name, std::int32_t depth) {
  StringC value;
  if (by_name) {
    if (!ExistsByName(text_or_name)) {
      return undefined_as_empty_ ? StringC() : MakeReference(text_or_name);
    }
    // A saved password never comes out of an expansion, whether read itself or reached through
    // a reference at any depth: the code that owns it reads it raw.
    if (IsSecretPreference(text_or_name)) return StringC();
    value = RawValue(text_or_name);
  } else {
    value = text_or_name;
  }
  if (depth <= 0) return StringC();

  // Text of ASCII characters only (what values nearly always are) is searched by its bytes,
  // where character and byte positions agree.
  const char* bytes = value.GetUTF8Buffer();
  const std::string_view text =
      bytes != nullptr ? std::string_view(bytes, value.UTF8Length()) : std::string_view();
  const bool ascii = utf_walk::AsciiPrefix(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size()) == text.size();
  value.ReleaseUTF8Buffer(bytes);
  if (ascii) return ExpandAsciiLevel(expansion, value, text_or_name, depth);

  const StringC& open = ReferenceOpen();
  const std::int32_t self_length = text_or_name.Length();
  std::int32_t after = -1;  // the next search starts at after + 1
  for (;;) {
    const std::int32_t start = value.Find(open, after);
    if (start < 0) break;
    const std::int32_t end = value.FindChar(kReferenceClose, start);
    if (end < 0) break;
    const StringC name = value.Substring(start + 2, end - start - 2);
    if (name.Length() == self_length && name.CompareIgnoreCase(text_or_name) == 0) {
      after = start;  // a reference to the value's own preference stays
      continue;
    }
    StringC inserted;
    if (!expansion.stopped && ++expansion.references > kEnvMaxExpandedReferences) {
      expansion.stopped = true;
    }
    if (!expansion.stopped) {
      inserted = ExpandLevel(expansion, name, true, depth - 1);
      const std::int64_t size = std::int64_t{value.UTF8Length()} - name.UTF8Length() -
                                kReferenceMarkBytes + inserted.UTF8Length();
      if (size > kEnvMaxExpandedBytes) {
        expansion.stopped = true;
        inserted = StringC();
      }
    }
    value.Erase(start, end - start + 1);
    value.Insert(start, inserted);
    // The inserted text is already expanded as deep as it may be: the search goes on after it.
    // Scanning it again would expand its references once more at this depth, which never ends
    // for a value that holds a reference to itself after other text.
    after = start + inserted.Length() - 1;
  }
  return value;
}

StringC EnvPreferencesC::ExpandAsciiLevel(ExpansionC& expansion, const StringC& value,
                                          const StringC& text_or_name, std::int32_t depth) {
  // The same walk as ExpandLevel's over the value's bytes, which the value holds while this runs.
  // Positions are in the value as it was: the text before each reference is copied as it is
  // found, and the search goes on after the reference.
  const char* bytes = value.GetUTF8Buffer();
  const std::string_view text =
      bytes != nullptr ? std::string_view(bytes, value.UTF8Length()) : std::string_view();
  const std::int32_t self_length = text_or_name.Length();
  std::string expanded;
  std::size_t copied = 0;  // the bytes of the value before this are in expanded
  std::size_t from = 0;    // where the next search starts
  bool changed = false;
  for (;;) {
    const std::size_t start = text.find("$(", from);
    if (start == std::string_view::npos) break;
    const std::size_t end = text.find(static_cast<char>(kReferenceClose), start + 1);
    if (end == std::string_view::npos) break;
    const std::string_view name_bytes = text.substr(start + 2, end - start - 2);
    const StringC name = StringC::FromBytes(
        name_bytes.data(), static_cast<std::uint32_t>(name_bytes.size()), kEncVutf8);
    if (static_cast<std::int32_t>(name_bytes.size()) == self_length &&
        name.CompareIgnoreCase(text_or_name) == 0) {
      from = start + 1;  // a reference to the value's own preference stays
      continue;
    }
    StringC inserted;
    if (!expansion.stopped && ++expansion.references > kEnvMaxExpandedReferences) {
      expansion.stopped = true;
    }
    if (!expansion.stopped) {
      inserted = ExpandLevel(expansion, name, true, depth - 1);
      const std::int64_t size =
          static_cast<std::int64_t>(expanded.size() + (text.size() - copied) - name_bytes.size()) -
          kReferenceMarkBytes + inserted.UTF8Length();
      if (size > kEnvMaxExpandedBytes) {
        expansion.stopped = true;
        inserted = StringC();
      }
    }
    expanded.append(text.substr(copied, start - copied));
    const UTF8StringBufC inserted_bytes(inserted);
    if (inserted_bytes.Text() != nullptr)
      expanded.append(inserted_bytes.Text(), inserted_bytes.Length());
    copied = end + 1;
    from = end + 1;
    changed = true;
  }
  StringC result = value;
  if (changed) {
    expanded.append(text.substr(copied));
    // Bytes of representations put together: taken as they are, as an insertion would.
    result =
        StringC::FromBytes(expanded.data(), static_cast<std::uint32_t>(expanded.size()), kEncVutf8);
  }
  value.ReleaseUTF8Buffer(bytes);
  return result;
}
