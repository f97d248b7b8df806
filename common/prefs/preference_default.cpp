// The texts behind the default handles.
#include "common/prefs/preference_default.h"

#include <cstdint>
#include <iterator>
#include <mutex>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/prefs/preference_defaults.h"

namespace {

#include "common/prefs/preference_defaults_data.inc"

static_assert(std::size(kPreferenceDefaultTexts) == kPreferenceDefaultTextCount);

struct DefaultTextsC {
  std::vector<StringC> texts;
  // Guards the texts of the computed defaults (indices below kComputedPreferenceDefaultCount);
  // the others are never written after construction.
  std::mutex computed_lock;
};

// Made on first use and never destroyed, so that static initialisers and destructors of any
// order may read the tables.
DefaultTextsC& Texts() {
  static DefaultTextsC* const table = [] {
    auto* made = new DefaultTextsC;
    made->texts.reserve(kPreferenceDefaultTextCount);
    for (const char* text : kPreferenceDefaultTexts) {
      made->texts.push_back(StringC::FromText(text, kEncAscii));
    }
    return made;
  }();
  return *table;
}

bool IsValidIndex(std::int32_t index) { return index >= 0 && index < kPreferenceDefaultTextCount; }

}  // namespace

StringC PreferenceDefaultC::Get() const {
  if (!IsValidIndex(index_)) return StringC();
  DefaultTextsC& table = Texts();
  if (!IsComputed()) return table.texts[index_];
  std::lock_guard<std::mutex> hold(table.computed_lock);
  return table.texts[index_];
}

bool PreferenceDefaultC::Set(const StringC& text) const {
  if (!IsComputed()) return false;
  DefaultTextsC& table = Texts();
  std::lock_guard<std::mutex> hold(table.computed_lock);
  table.texts[index_] = text;
  return true;
}

bool PreferenceDefaultC::IsComputed() const {
  return index_ >= 0 && index_ < kComputedPreferenceDefaultCount;
}

void ResetComputedPreferenceDefaultsForTesting() {
  DefaultTextsC& table = Texts();
  std::lock_guard<std::mutex> hold(table.computed_lock);
  for (std::int32_t i = 0; i < kComputedPreferenceDefaultCount; ++i) {
    table.texts[i] = StringC::FromText(kPreferenceDefaultTexts[i], kEncAscii);
  }
}
