// The default texts of the built-in preference default tables (preference_defaults.h).
//
// A default is a handle like the preference names (preference_name.h): a constant-initialised
// number, usable from any static initialiser, whose text is made on first use. Most defaults
// never change. The rows whose default the default layer computes (program path, browser,
// operating system, Windows folders, temporary folder, plug-in folder) each have a default of
// their own, named in PreferenceDefaults: the default layer sets its text before it applies the
// table, and the text stays for the rest of the process. Reading and setting those texts are
// locked, so a table may be read on one thread while another sets a computed default.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "common/prefs/preference_name.h"

class PreferenceDefaultC {
 public:
  constexpr explicit PreferenceDefaultC(std::int32_t index) : index_(index) {}

  // The current text; empty for a handle that names no default (the end row).
  StringC Get() const;
  // Replaces the text of a computed default; false, with nothing changed, for any other.
  bool Set(const StringC& text) const;
  // True for the default of a row that the default layer computes.
  bool IsComputed() const;
  constexpr std::int32_t Index() const { return index_; }

 private:
  std::int32_t index_;
};

// A row of a default table: the preference's name and its default. The row with a null name
// ends the table.
struct PreferenceDefaultRowC {
  const PreferenceNameC* name;
  PreferenceDefaultC value;
};

// Puts every computed default back to its fallback text, for tests that compute them again.
// Kept: the computed texts are process-wide by design, read through handles by any initialiser.
void ResetComputedPreferenceDefaultsForTesting();
