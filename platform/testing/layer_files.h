// Whole files through the layer's own calls, for tests that prepare or inspect files by their
// Windows paths ("C:\\work\\a.txt"). Paths are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace plat::testing {

// The whole content, or "<missing>" when the file cannot be opened.
std::string ReadLayerFile(std::string_view path);
// The whole content of the file at a wide path; false with the open's last error when the file
// cannot be opened.
bool ReadLayerFile(const std::u16string& path, std::string* content);
// Creates or replaces the file with exactly these bytes.
bool WriteLayerFile(std::string_view path, std::string_view bytes);
bool LayerPathExists(std::string_view path);
// Sets or clears the read-only attribute; false when the file does not exist.
bool SetLayerReadOnly(std::string_view path, bool read_only);

}  // namespace plat::testing
