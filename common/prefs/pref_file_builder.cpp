/*
 * Reads a preference file into a preference store and writes registered preferences back into it.
 * Build settles the path once (from GlobalConfigSource when none was given), loads a PrefsC, and
 * runs the base builder's full build, which reads through the methods here. Those readers use
 * preference_file_, which exists only while Build or Save runs, so at any other time they read
 * nothing. Every value passes through ReadSections, which skips a name whose lock companion
 * already reads true, so the first layer that locks a value keeps it. Save reopens the existing
 * file, merges the values in and writes the file back.
 */
#include "common/prefs/pref_file_builder.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/appprefs/prefs_file.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/stl_list.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/tracer.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/trusted_location.h"
#include "common/runtime/c_text.h"
#include "common/runtime/file_queries.h"

namespace {

// Where a trusted location that the builder refuses is reported.
TraceChannelC g_locations_channel("Configuring/Preferences/File/Locations");

// These are the two spellings of a lock companion's suffix; either one found in the file is stored
// under name + "Fixed".
constexpr char kFixedSuffix[] = "Fixed";
constexpr char kFxdSuffix[] = "Fxd";

// Copies of a null-terminated array of texts; the arrays of PrefsC are the thread's buffers and
// change with the next lookup.
std::vector<std::string> CopyTexts(const char* const* texts) {
  std::vector<std::string> copies;
  // A null array gives an empty list.
  if (texts == nullptr) return copies;
  for (; *texts != nullptr; ++texts) copies.emplace_back(*texts);
  return copies;
}

// A match needs equal length and Compare returning 0; a null list contains nothing.
bool ContainsExactly(const StringArrayC* names, const StringC& name) {
  if (names == nullptr) return false;
  for (std::uint32_t i = 0; i < names->Count(); ++i) {
    const StringC& candidate = *names->At(i);
    if (candidate.Length() == name.Length() && candidate.Compare(name) == 0) return true;
  }
  return false;
}

// True when the store holds name + suffix and its raw value reads true.
bool CompanionLocks(env_EnvironmentI* store, const StringC& name, const char* suffix) {
  // For example, LogLevel with "Fixed" gives LogLevelFixed.
  const StringC companion = name.Concat(StringC::FromText(suffix, kEncAscii));
  // Contains is checked first, so a companion that is absent counts as unlocked.
  if (!store->Contains(companion)) return false;
  return ParseBoolText(store->Find(env_EnvOptsC(companion))->GetValue(), false);
}

// Get makes the parameter when it is absent; the value is converted from system 8-bit text.
void SetParameter(env_EnvironmentI* store, const StringC& name, const char* text) {
  store->Get(env_EnvOptsC(name))->SetValue(FromSystem8(text));
}

void TraceSkippedLocation(const char* section) {
  // When the channel is disabled the function returns before any argument list is built.
  if (!g_locations_channel.IsEnabled()) return;
  ArgListC arguments;
  arguments.AddTextArg(section);
  g_locations_channel.Write(
      "Trusted location [%s] skipped: it has no Protocol, Host, Port or Directory key", arguments);
}

}  // namespace

env_EnvPrefFileBuilderC::env_EnvPrefFileBuilderC(const StringC& file_name)
    : file_name_(file_name) {}

env_EnvPrefFileBuilderC::~env_EnvPrefFileBuilderC() = default;

env_EnvironmentI* env_EnvPrefFileBuilderC::BuildNamed(env_EnvironmentI* store,
                                                      StringArrayC* /*names*/) {
  return store;
}

env_EnvironmentI* env_EnvPrefFileBuilderC::Build(env_EnvironmentI* store) {
  // A null store is returned unchanged.
  if (store == nullptr) return store;
  if (file_name_.IsEmpty()) {
    // Find, not Get: asking for the name must not add an empty preference to the store.
    file_name_ = store->Find(env_EnvOptsC(PreferenceNames::GlobalConfigSource))->GetValue();
  }
  // With still no path there is no file to read, and the store is returned as it was.
  if (file_name_.IsEmpty()) return store;
  const std::string path = ToSystem8(file_name_);
  preference_file_ = std::make_unique<PrefsC>();
  // A missing or unreadable file leaves the store untouched and reports nothing.
  if (IsExistingFile(path.c_str()) && preference_file_->ReadFile(path.c_str(), false, false)) {
    env_EnvBuilderI::Build(store);
  }
  // The file is released after the build so the readers find no file outside Build.
  preference_file_.reset();
  return store;
}

bool env_EnvPrefFileBuilderC::Save(env_EnvironmentI* store) {
  // With no names registered, Save succeeds without touching the file.
  if (save_names_.IsEmpty()) return true;
  const std::string path = ToSystem8(file_name_);
  // The file is only ever updated: with no file there is nothing to merge into, and none is made.
  if (path.empty() || !IsExistingFile(path.c_str())) return true;
  preference_file_ = std::make_unique<PrefsC>();
  // A file that exists but does not read gives false, and the PrefsC is released.
  if (!preference_file_->ReadFile(path.c_str(), false, false)) {
    preference_file_.reset();
    return false;
  }

  const StringArrayC environment_names = NamesToArray(EnvironmentSectionNames);
  bool ok = true;
  // The loop stops after the first value the file refuses, because ok turns false.
  for (stl_iterator it(save_names_); !it.AtEnd() && ok; it.Next()) {
    const StringC& name = *stl_PointerOf<const StringC>(it.Value());
    // Names the store lacks are skipped; with a null store every name is skipped, but the file is
    // still written back.
    if (store == nullptr || !store->Contains(name)) continue;
    // For example, http_proxy goes to [Environment] and LogLevel goes to [Launcher].
    const char* section =
        ContainsExactly(&environment_names, name) ? kEnvironmentSection : kLauncherSection;
    const std::string key = ToSystem8(name);
    const std::string value = ToSystem8(store->Find(env_EnvOptsC(name))->GetValue());
    ok = preference_file_->SetValue(section, key.c_str(), value.c_str(), true);
  }
  // The values stored before a refused one are still written.
  const bool saved = preference_file_->Save(path.c_str(), true, nullptr);
  preference_file_.reset();
  // Save succeeds only when every value was accepted and the write-back succeeded.
  return ok && saved;
}

// The list ignores a name already registered, and the call always returns true.
bool env_EnvPrefFileBuilderC::AddSaveName(const StringC& name) {
  save_names_.Add(name);
  return true;
}

StringArrayC env_EnvPrefFileBuilderC::GetSaveNames() const { return save_names_.Names(); }

env_EnvironmentI* env_EnvPrefFileBuilderC::BuildValues(env_EnvironmentI* store) {
  const StringArrayC names = NamesToArray(MainPreferenceNames);
  const StringArrayC environment_names = NamesToArray(EnvironmentSectionNames);
  ReadSections(store, preference_file_.get(), FromSystem8(kLauncherSection),
               FromSystem8(kEnvironmentSection), &names, &environment_names);
  return store;
}

env_EnvironmentI* env_EnvPrefFileBuilderC::BuildSecurityValues(env_EnvironmentI* store) {
  const StringArrayC names = NamesToArray(SecurityPreferenceNames);
  const StringArrayC none;
  // An empty second section together with an empty list of second names sends every name to
  // [Launcher].
  ReadSections(store, preference_file_.get(), FromSystem8(kLauncherSection), StringC(), &names,
               &none);
  return store;
}

void env_EnvPrefFileBuilderC::ReadTrustedLocations(TrustListsC* lists) {
  ReadLocationSections(lists, preference_file_.get(), kTrustLocationPrefix);
}

void env_EnvPrefFileBuilderC::ReadExcludedLocations(TrustListsC* lists) {
  ReadLocationSections(lists, preference_file_.get(), kExcludeLocationPrefix);
}

env_EnvironmentI* env_EnvPrefFileBuilderC::BuildSymbols(env_EnvironmentI* store) {
  // Outside Build there is no file, and the store is returned unchanged.
  if (preference_file_ == nullptr) return store;
  StringArrayC names;
  // The key names are copied because the lookups in ReadSections overwrite the thread buffers that
  // GetKeyNames returns.
  for (const std::string& key : CopyTexts(preference_file_->GetKeyNames(kSymbolsSection))) {
    // A plain line has no key; the "Fixed" companions are read with the symbol they lock.
    if (key.empty() || EndsWithNoCase(key.c_str(), kFixedSuffix)) continue;
    names.Add(FromSystem8(key.c_str()));
  }
  // A [Symbols] section that is missing or has no keys adds nothing.
  if (names.Count() == 0) return store;
  const StringArrayC none;
  ReadSections(store, preference_file_.get(), FromSystem8(kSymbolsSection), StringC(), &names,
               &none);
  return store;
}

void env_EnvPrefFileBuilderC::ReadSections(env_EnvironmentI* store, const PrefsC* file,
                                           const StringC& main_section,
                                           const StringC& second_section, const StringArrayC* names,
                                           const StringArrayC* second_section_names) {
  // Without a store, a file or a list of names there is nothing to read.
  if (store == nullptr || file == nullptr || names == nullptr) return;
  const StringC fixed_suffix = StringC::FromText(kFixedSuffix, kEncAscii);
  const StringC fxd_suffix = StringC::FromText(kFxdSuffix, kEncAscii);
  const std::string main_text = ToSystem8(main_section);
  const std::string second_text = ToSystem8(second_section);
  for (std::uint32_t i = 0; i < names->Count(); ++i) {
    const StringC& name = *names->At(i);
    // For example, when an earlier layer stored LogLevelFixed=True, this file's LogLevel and its
    // companion are both skipped.
    if (CompanionLocks(store, name, kFixedSuffix) || CompanionLocks(store, name, kFxdSuffix)) {
      continue;
    }
    const std::string& section =
        ContainsExactly(second_section_names, name) ? second_text : main_text;
    const StringC fixed_name = name.Concat(fixed_suffix);
    const std::string key = ToSystem8(name);
    // When the key is absent, the store's parameter keeps whatever value an earlier layer gave it.
    if (const char* value = file->GetValue(section.c_str(), key.c_str(), nullptr)) {
      SetParameter(store, name, value);
    }
    const std::string fixed_key = ToSystem8(fixed_name);
    const std::string fxd_key = ToSystem8(name.Concat(fxd_suffix));
    const char* companion = file->GetValue(section.c_str(), fixed_key.c_str(), nullptr);
    // Fixed is preferred over Fxd; a file with only LogLevelFxd=True gives LogLevelFixed=True in
    // the store.
    if (companion == nullptr) companion = file->GetValue(section.c_str(), fxd_key.c_str(), nullptr);
    if (companion != nullptr) SetParameter(store, fixed_name, companion);
  }
}

void env_EnvPrefFileBuilderC::ReadLocationSections(TrustListsC* lists, const PrefsC* file,
                                                   const char* prefix) {
  if (lists == nullptr || file == nullptr || prefix == nullptr) return;
  const std::size_t prefix_length = std::strlen(prefix);
  // The section names are copied because ReadLocationSection's lookups reuse the buffers of
  // PrefsC.
  for (const std::string& section : CopyTexts(file->GetSectionNames())) {
    // Only the first prefix_length characters are compared, so TrustLocation_A and trustlocationX
    // both match.
    if (CompareTextNoCaseN(section.c_str(), prefix, prefix_length) == 0) {
      ReadLocationSection(lists, file, section.c_str());
    }
  }
}

void env_EnvPrefFileBuilderC::ReadLocationSection(TrustListsC* lists, const PrefsC* file,
                                                  const char* section) {
  if (lists == nullptr || file == nullptr || section == nullptr) return;
  static constexpr const char* kPartKeys[] = {"Protocol", "Host", "Port", "Directory"};
  QVTStringC parts[4];
  bool given[4] = {false, false, false, false};
  for (const std::string& key : CopyTexts(file->GetKeyNames(section))) {
    for (int part = 0; part < 4; ++part) {
      const std::size_t length = std::strlen(kPartKeys[part]);
      // The key must equal the part name exactly, ignoring letter case; the length check keeps
      // HostName from matching Host.
      if (key.size() != length || CompareTextNoCaseN(key.c_str(), kPartKeys[part], length) != 0) {
        continue;
      }
      // A key with no value gives the empty text, and a later key with the same name replaces the
      // earlier one.
      parts[part] = QVTStringC::FromText(file->GetValue(section, key.c_str(), ""));
      given[part] = true;
    }
  }
  QVTStringC name;
  // Only a trusted section with none of the four keys is skipped; an excluded section with none of
  // them gets "*" for every part.
  if (ClassifyLocationSection(section, &name) && !(given[0] || given[1] || given[2] || given[3])) {
    // Four "*" parts would trust every location; a section that names nothing trusts nothing.
    TraceSkippedLocation(section);
    return;
  }
  TrustedLocationC location;
  const QVTStringC any = QVTStringC::FromText("*");
  // For example, a section with only Host=h gets scheme, port and path "*".
  location.SetScheme(given[0] ? parts[0] : any);
  location.SetHost(given[1] ? parts[1] : any);
  location.SetPort(given[2] ? parts[2] : any);
  location.SetPath(given[3] ? parts[3] : any);
  AddLocation(lists, location, section);
}

void env_EnvPrefFileBuilderC::AddLocation(TrustListsC* lists, const TrustedLocationC& location,
                                          const char* section) {
  if (lists == nullptr) return;
  TrustedLocationC named(location);
  QVTStringC name;
  // The section name is classified again here to get the location's name and to choose its list.
  const bool trusted = ClassifyLocationSection(section, &name);
  named.SetName(name);
  if (trusted) {
    lists->AddTrusted(named);
  } else {
    lists->AddExcluded(named);
  }
}

bool env_EnvPrefFileBuilderC::ClassifyLocationSection(const char* section, QVTStringC* name) {
  const QVTStringC text = QVTStringC::FromText(section);
  const std::int32_t trust_length = static_cast<std::int32_t>(std::strlen(kTrustLocationPrefix));
  const std::int32_t exclude_length =
      static_cast<std::int32_t>(std::strlen(kExcludeLocationPrefix));
  bool trusted = false;
  QVTStringC found;
  // The name starts after the prefix and its separating character; a section no longer than
  // that has the empty name.
  if (CompareTextNoCaseN(text.CStr(), kTrustLocationPrefix, trust_length) == 0) {
    trusted = true;
    // For example, TrustLocation_Intranet has a 13-character prefix, and the name taken from index
    // 14 onward is Intranet.
    found = text.Substring(trust_length + 1, -1);
  } else if (CompareTextNoCaseN(text.CStr(), kExcludeLocationPrefix, exclude_length) == 0) {
    found = text.Substring(exclude_length + 1, -1);
  }
  // A caller may pass a null name when it needs only the classification.
  if (name != nullptr) *name = found;
  return trusted;
}
