// Version texts of package descriptions and installed programs: up to four decimal numbers
// separated by '.' or ',' ("1.2", "5,1,2600,0").
#pragma once

#include <array>
#include <cstdint>

// The four numbers of a version; those the text does not give are 0.
using VersionNumbersT = std::array<std::int32_t, 4>;

// Parses the text into *numbers (all 0 first): leading blanks are skipped; up to four runs of
// digits follow, each ended by ',' or '.' (consumed, the next number starts after it), by a blank
// or by the end of the text (both end the numbers); any other character ends the numbers where it
// stands. After the fourth number reading stops (its separator consumed). Succeeds when at least
// one number was read and only blanks follow. Fails for a null or empty text, an empty number
// ("1..2", ".5", "1.2." with its trailing point), a number beyond the signed 32-bit range, a fifth
// number and any text left over ("1.2a", "1.2 3").
bool ParseVersion(const char* text, VersionNumbersT* numbers);

// -1, 0 or 1 as the first version is below, equal to or above the second, number by number.
int CompareVersionNumbers(const VersionNumbersT& a, const VersionNumbersT& b);
