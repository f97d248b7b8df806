// Version texts of package descriptions and installed programs: up to four decimal numbers
// separated by '.' or ',' ("1.2", "5,1,2600,0").
#pragma once

#include <array>
#include <cstdint>
#include <limits>

// The four numbers of a version; those the text does not give are 0.
using VersionNumbersT = std::array<std::int32_t, 4>;

// Parses the text into *numbers (all 0 first): leading blanks are skipped; up to four runs of
// digits follow, each ended by ',' or '.' (consumed, the next number starts after it), by a blank
// or by the end of the text (both end the numbers); any other character ends the numbers where it
// stands. After the fourth number reading stops (its separator consumed). Succeeds when at least
// one number was read and only blanks follow. Fails for a null or empty text, an empty number
// ("1..2", ".5", "1.2." with its trailing point), a number beyond the signed 32-bit range, a fifth
// number and any text left over ("1.2a", "1.2 3").
// Inline: comparisons of versions parse two texts per question.
inline bool ParseVersion(const char* text, VersionNumbersT* numbers);

// -1, 0 or 1 as the first version is below, equal to or above the second, number by number.
int CompareVersionNumbers(const VersionNumbersT& a, const VersionNumbersT& b);

namespace version_text_detail {

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

}  // namespace version_text_detail

inline bool ParseVersion(const char* text, VersionNumbersT* numbers) {
  using version_text_detail::IsBlank;
  using version_text_detail::SkipBlanks;
  numbers->fill(0);
  if (text == nullptr) return false;
  const char* p = SkipBlanks(text);
  if (*p == '\0') return false;
  std::size_t count = 0;
  while (count < numbers->size()) {
    std::int64_t value = 0;
    const char* start = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
      value = value * 10 + (*p - '0');
      if (value > std::numeric_limits<std::int32_t>::max()) return false;
    }
    const char stop = *p;
    if (stop != ',' && stop != '.' && stop != '\0' && !IsBlank(stop)) break;
    if (p == start) return false;
    (*numbers)[count++] = static_cast<std::int32_t>(value);
    if (stop != ',' && stop != '.') break;
    ++p;
  }
  if (count == 0) return false;
  return *SkipBlanks(p) == '\0';
}
