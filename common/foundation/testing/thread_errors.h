// The calling thread's error buffer as values that gtest compares and prints.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace foundation_testing {

// One entry of the calling thread's error buffer: its code, severity and text.
struct RecordedErrorT {
  std::uint32_t code;
  std::int32_t severity;
  std::string text;
  bool operator==(const RecordedErrorT& other) const = default;
};
std::ostream& operator<<(std::ostream& out, const RecordedErrorT& entry);

// The entries of the calling thread's error buffer, oldest first, with their whole texts.
std::vector<RecordedErrorT> ThreadErrors();
// The same with each text as its problem, or as "problem|reason|solution" when the entry has a
// reason or a solution.
std::vector<RecordedErrorT> ThreadErrorParts();
// The codes of ThreadErrors().
std::vector<std::uint32_t> ThreadErrorCodes();
// Empties the calling thread's error buffer.
void ClearThreadErrors();

}  // namespace foundation_testing
