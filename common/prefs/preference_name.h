// The handles of the program-wide preference-name constants (preference_names.h).
//
// A handle is a constant-initialised number, so every name may be used from any static
// initialiser of any module. The texts are made into StringC objects all at once on the first
// use of any name, in a thread-safe way, and never destroyed: a name stays valid in static
// destructors too, and the memory goes back with the process.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "common/prefs/env_opts.h"

// A text constant: a preference name or a keyword compared with preference values. Converts to
// const StringC&, so it goes wherever a name is expected.
class PreferenceNameC {
 public:
  constexpr explicit PreferenceNameC(std::int32_t index) : index_(index) {}

  const StringC& Get() const;
  operator const StringC&() const { return Get(); }  // NOLINT(google-explicit-constructor)
  // Position in the table of texts (preference_names.h).
  constexpr std::int32_t Index() const { return index_; }

 private:
  std::int32_t index_;
};

// A preference identifier constant: a name with its option flags. Converts to
// const env_EnvOptsC&, so the flags travel with the name.
class PreferenceIdC {
 public:
  constexpr explicit PreferenceIdC(std::int32_t index) : index_(index) {}

  const env_EnvOptsC& Get() const;
  operator const env_EnvOptsC&() const { return Get(); }  // NOLINT(google-explicit-constructor)
  constexpr std::int32_t Index() const { return index_; }

 private:
  std::int32_t index_;
};
