/*
 * Orders two versions by their first differing number, earlier numbers weighing more.
 */
#include "agent/describe/lines/version_text.h"

int CompareVersionNumbers(const VersionNumbersT& a, const VersionNumbersT& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}
