// Helpers of the foundation tests: texts as StringC and back, and a string array's texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/foundation/arrays.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"

namespace foundation_testing {

inline StringC S(const std::string& text) { return StringC::FromText(text.c_str(), kEncUtf8); }

inline std::string Utf8(const StringC& text) {
  UTF8StringBufC buffer(text);
  return std::string(buffer.Text(), buffer.Length());
}

// The array's texts in order, in UTF-8.
inline std::vector<std::string> Texts(const StringArrayC& array) {
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < array.Count(); ++i) texts.push_back(Utf8(*array.At(i)));
  return texts;
}

}  // namespace foundation_testing
