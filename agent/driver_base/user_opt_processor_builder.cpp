/*
 * Turns the parsed command-line record into preferences in an environment store. BuildValues first
 * decides whether locks may be overridden and sets the store's lock check to match. It then writes
 * each field the record marks as given, then the record's variables, and finally switches the lock
 * check back on. Most writes go through SetCommandLinePreference, which also tags the entry's
 * options; NormaliseInteractionLevel keeps the dedicated level field and a same-named variable to
 * one canonical spelling.
 */
#include "agent/driver_base/user_opt_processor_builder.h"

#include <string>

#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"
#include "common/prefs/preference_names.h"

namespace {

// Compares keywords case-insensitively by lower-casing only the bytes 'A' to 'Z' of the 8-bit
// system text; any other byte is kept as it is.
std::string AsciiLower(const StringC& text) {
  const Sys8StringBufC buffer(text);
  std::string lower(buffer.Text(), buffer.Length());
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

zud_EnvUserOptProcessorBuilderC::zud_EnvUserOptProcessorBuilderC(
    const zud_UserOptionsProcessorI* record)
    : record_(record) {}

env_EnvironmentI* zud_EnvUserOptProcessorBuilderC::BuildValues(env_EnvironmentI* store) {
  if (store == nullptr) return store;
  // An empty or missing value parses as false, so locks hold unless the preference plainly reads
  // true.
  const bool overrides =
      ParseBoolText(store->Get(env_EnvOptsC(PreferenceNames::CmdLineOverrides))->GetValue(), false);
  store->SetLockCheck(!overrides);
  if (record_ != nullptr) {
    const zud_UserOptionsProcessorI& r = *record_;
    if (r.noExecGiven) {
      SetCommandLinePreference(store, PreferenceNames::DownloadOnly, BoolToText(r.noExec), false);
    }
    if (r.logFileGiven) {
      // Written directly rather than through SetCommandLinePreference, so Logging gets no option
      // flags. It is set even when "-o LogFile" came without '=' and no file name follows.
      store->SetUnlessFixed(PreferenceNames::Logging, BoolToText(true));
      if (r.logFile) {
        SetCommandLinePreference(store, PreferenceNames::LogFile, FromSystem8(*r.logFile), false);
      }
    }
    if (r.logLevelGiven) {
      // A LogLevel given without a value writes an empty string rather than being skipped.
      SetCommandLinePreference(store, PreferenceNames::LogLevel,
                               FromSystem8(r.logLevel ? r.logLevel->c_str() : ""), false);
    }
    // An unknown level leaves whatever a lower layer stored; nothing is written and nothing is
    // reported.
    if (r.interactionGiven && r.interactionLevel) {
      StringC level = FromSystem8(*r.interactionLevel);
      if (NormaliseInteractionLevel(&level)) {
        SetCommandLinePreference(store, PreferenceNames::UserInteractionLevel, level, false);
      }
    }
    if (r.networkTimeoutGiven) {
      // Like Logging, the time-out is written without option flags. The value is the record's
      // already-saturated integer.
      store->SetUnlessFixed(PreferenceNames::NetworkTimeout, IntToText(r.networkTimeout));
    }
    // Only a true value is written; "reg=No" leaves the preference absent rather than storing
    // False.
    if (r.checkRegistry) {
      SetCommandLinePreference(store, PreferenceNames::CheckRegistry, BoolToText(true), false);
    }
    // Same pattern: staging left on writes nothing, so NoStage appears only as True.
    if (!r.stage) {
      SetCommandLinePreference(store, PreferenceNames::NoStage, BoolToText(true), false);
    }
    if (!r.addRemove.empty()) {
      SetCommandLinePreference(store, PreferenceNames::AddRemove, FromSystem8(r.addRemove), false);
    }
    // Variables are written last and marked as symbols, so a variable that repeats an earlier
    // preference name overwrites it. For example "-o LogLevel=2" sets LogLevel here as a variable.
    for (krk_ListNodeC* node = r.variables.Head(); node != nullptr; node = node->Next()) {
      const auto* variable = static_cast<const krk_VariableC*>(node->Value());
      const StringC name = FromSystem8(variable->GetName());
      StringC value = FromSystem8(variable->GetValue());
      // The name is matched case-insensitively, so "userinteractionlevel=QUIET" is normalised to
      // "Quiet" and "loud" is dropped.
      if (AsciiLower(name) == "userinteractionlevel" && !NormaliseInteractionLevel(&value)) {
        continue;
      }
      SetCommandLinePreference(store, name, value, true);
    }
  }
  // Left off, the check would let every later SetUnlessFixed of the run ignore the locks.
  store->SetLockCheck(true);
  return store;
}

env_EnvironmentI* zud_EnvUserOptProcessorBuilderC::BuildSecurityValues(env_EnvironmentI* store) {
  return store;
}

void zud_EnvUserOptProcessorBuilderC::ReadTrustedLocations(TrustListsC* /*lists*/) {}

void zud_EnvUserOptProcessorBuilderC::ReadExcludedLocations(TrustListsC* /*lists*/) {}

bool zud_EnvUserOptProcessorBuilderC::SetCommandLinePreference(env_EnvironmentI* store,
                                                               const StringC& name,
                                                               const StringC& value, bool symbol) {
  // A false return covers both a null store and a value kept by a lock; in either case no flags
  // are touched.
  if (store == nullptr || !store->SetUnlessFixed(name, value)) return false;
  std::int32_t flags = kEnvOptUserSymbol;
  // Find rather than Get, so checking the save flag does not add a SaveAllUserSymbols entry to the
  // store.
  if (symbol &&
      ParseBoolText(store->Find(env_EnvOptsC(PreferenceNames::SaveAllUserSymbols))->GetValue(),
                    false)) {
    flags |= kEnvOptToBeSaved;
  }
  // Get reaches the entry that SetUnlessFixed has just written.
  store->Get(env_EnvOptsC(name))->GetOptions()->SetFlags(flags, true);
  return true;
}

bool zud_EnvUserOptProcessorBuilderC::NormaliseInteractionLevel(StringC* text) {
  static constexpr const PreferenceNameC* kLevels[] = {
      &PreferenceNames::Auto, &PreferenceNames::Full, &PreferenceNames::Quiet,
      &PreferenceNames::Status};
  const std::string lower = AsciiLower(*text);
  for (const PreferenceNameC* level : kLevels) {
    // Both sides are lower-cased before comparing. For example "qUiEt" becomes "quiet", matches
    // the third entry, and the text is replaced by that entry's spelling. Surrounding spaces are
    // not trimmed, so " quiet" fails.
    if (lower == AsciiLower(*level)) {
      *text = *level;
      return true;
    }
  }
  return false;
}
