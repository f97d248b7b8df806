// Helpers of the files tests: paths from literals and real files in the test's machine root.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/files/file_name.h"
#include "common/foundation/string_handle.h"

namespace files_testing {

// One entry of the calling thread's error buffer: its code, severity and problem text.
struct RecordedErrorT {
  std::uint32_t code;
  std::int32_t severity;
  std::string text;
  bool operator==(const RecordedErrorT& other) const = default;
};
std::ostream& operator<<(std::ostream& out, const RecordedErrorT& entry);

// The entries of the calling thread's error buffer, oldest first, and their codes.
std::vector<RecordedErrorT> ThreadErrors();
std::vector<std::uint32_t> ThreadErrorCodes();
// Empties the calling thread's error buffer.
void ClearThreadErrors();

StringC S(const char* text);
std::string Utf8(const StringC& text);
FileNameC P(const char* path);

// Writes the bytes to the file (created or replaced); false on failure.
bool WriteFileBytes(const char* path, const std::string& bytes);
// The file's bytes, or "<missing>" when it cannot be read.
std::string ReadFileBytes(const char* path);
bool PathExists(const char* path);
bool SetReadOnlyAttribute(const char* path, bool read_only);

}  // namespace files_testing
