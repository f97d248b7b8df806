// Small text helpers of the installer: texts in the system code page as StringC, owned copies
// of texts that may be absent, and the lines of a text file.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"

// The text (null: the empty text) as a StringC read in the system code page.
inline StringC SystemText(const char* text) {
  return StringC::FromText(text != nullptr ? text : "", kEncSystem8);
}

// A copy of the text; none for null.
inline std::optional<std::string> OptionalText(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// Hands each line of the text stream to the visitor, without its line end (LF, CR, CR LF or
// LF CR) and whole however long it is: the stream is read in pieces of at most piece_size
// characters. The last line counts also without a line end.
void ForEachTextLine(std::FILE* stream, int piece_size,
                     const std::function<void(const std::string&)>& visit);
