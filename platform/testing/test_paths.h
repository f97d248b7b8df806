// Texts and paths in the platform tests: wide text to UTF-8 and back, the test program's own
// folder, and a Linux path as the layer shows it to Windows callers.
#pragma once

#include <string>
#include <string_view>

namespace plat::testing {

// The wide text in UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf8(std::u16string_view wide);
// Each byte of the ASCII text as one wide character.
std::u16string Widen(std::string_view ascii);
// Each wide character as one byte: for texts known to be ASCII.
std::string Narrow(std::u16string_view ascii);

// True when the Linux path names a directory.
bool IsDirectory(const std::string& linux_path);

// The test program's file and its folder (Linux paths).
std::string ProgramPath();
std::string ProgramDirectory();
// The Windows path the layer gives the Linux path; fails the test when it has none.
std::u16string WindowsPathOf(const std::string& linux_path);

}  // namespace plat::testing
