// The texts behind the preference-name handles.
#include "common/prefs/preference_name.h"

#include <cstdint>
#include <iterator>
#include <vector>

#include "common/prefs/preference_names.h"

namespace {

#include "common/prefs/preference_names_data.inc"

static_assert(std::size(kPreferenceNameTexts) == kPreferenceNameCount);
static_assert(std::size(kPreferenceIdTexts) == kPreferenceIdCount);
static_assert(std::size(kPreferenceIdFlags) == kPreferenceIdCount);

// Both tables are made on first use and never destroyed, so that static initialisers and
// destructors of any order may use the names.
const std::vector<StringC>& NameTable() {
  static const std::vector<StringC>* const table = [] {
    auto* names = new std::vector<StringC>;
    names->reserve(kPreferenceNameCount);
    for (const char* text : kPreferenceNameTexts) {
      names->push_back(StringC::FromText(text, kEncAscii));
    }
    return names;
  }();
  return *table;
}

const std::vector<env_EnvOptsC>& IdTable() {
  static const std::vector<env_EnvOptsC>* const table = [] {
    auto* ids = new std::vector<env_EnvOptsC>;
    ids->reserve(kPreferenceIdCount);
    for (std::int32_t i = 0; i < kPreferenceIdCount; ++i) {
      ids->emplace_back(StringC::FromText(kPreferenceIdTexts[i], kEncAscii), kPreferenceIdFlags[i]);
    }
    return ids;
  }();
  return *table;
}

}  // namespace

const StringC& PreferenceNameC::Get() const { return NameTable()[index_]; }

const env_EnvOptsC& PreferenceIdC::Get() const { return IdTable()[index_]; }
