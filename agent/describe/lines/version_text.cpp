#include "agent/describe/lines/version_text.h"

#include <limits>

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

}  // namespace

bool ParseVersion(const char* text, VersionNumbersT* numbers) {
  numbers->fill(0);
  if (text == nullptr) return false;
  const char* p = SkipBlanks(text);
  if (*p == '\0') return false;
  std::size_t count = 0;
  while (count < numbers->size()) {
    std::int64_t value = 0;
    const char* start = p;
    for (; IsDigit(*p); ++p) {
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

int CompareVersionNumbers(const VersionNumbersT& a, const VersionNumbersT& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}
