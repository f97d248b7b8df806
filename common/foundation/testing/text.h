// Texts in tests: literals as StringC and StringC back as std::string, for building arguments
// and comparing results with gtest's own matchers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/foundation/arrays.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"

namespace foundation_testing {

// UTF-8 text as a string.
inline StringC S(const char* utf8) { return FromUtf8(utf8); }
inline StringC S(const std::string& utf8) { return FromUtf8(utf8.c_str()); }

// The string's text in UTF-8, and in the system code page ("system-8") as narrow-character
// interfaces see it: short names for the tests' many comparisons.
inline std::string Utf8(const StringC& text) { return ToUtf8(text); }
inline std::string Sys8(const StringC& text) { return ToSystem8(text); }

// A C string for comparing and printing, "<null>" for a null pointer.
inline std::string TextOrNull(const char* text) { return text ? std::string(text) : "<null>"; }

// A string array of the UTF-8 texts, in order.
inline StringArrayC Strings(const std::vector<std::string>& utf8) {
  StringArrayC array;
  for (const std::string& text : utf8) array.Add(S(text));
  return array;
}

// The array's texts in order, in UTF-8.
inline std::vector<std::string> Texts(const StringArrayC& array) {
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < array.Count(); ++i) texts.push_back(Utf8(*array.At(i)));
  return texts;
}

}  // namespace foundation_testing
