// What the console shares with the message boxes, which fall back to standard error.
#pragma once

#include <cstddef>
#include <string>

namespace plat::console {

// Text in the system code page as UTF-8, for the Linux side of standard error (the bytes as they
// are when they do not decode).
std::string CodePageToUtf8(const char* text, std::size_t length);
// Writes all the bytes to standard error; false when it cannot.
bool WriteToStandardError(const std::string& bytes);

}  // namespace plat::console
