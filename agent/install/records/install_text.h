// Small text helpers of the installer: owned copies of texts that may be absent, the lines of a
// text file, and preference values as stored.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"

// A copy of the text; none for null.
inline std::optional<std::string> OptionalText(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// Hands each line of the text stream to the visitor, without its line end (LF, CR, CR LF or
// LF CR) and whole however long it is: the stream is read in pieces of at most piece_size
// characters. The last line counts also without a line end.
void ForEachTextLine(std::FILE* stream, int piece_size,
                     const std::function<void(const std::string&)>& visit);

// The value of the preference as stored in the current kit context (no references expanded);
// empty when it is not set.
std::string RawPreferenceValue(const char* name);
// The value of the preference in the current kit context, references expanded; empty when it
// is not set.
std::string PreferenceValue(const char* name);
// Writes the value as it stands into the current kit context's own preference layer.
void SetRawPreference(const char* name, const std::string& value);
