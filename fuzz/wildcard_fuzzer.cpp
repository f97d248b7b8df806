// Pattern and text pairs for MatchWildcard (a pattern comes from the trust lists, a text from a
// URL). The input: the pattern, a NUL, the text; the first byte's bit 0 is the case flag.
//
// Checks: the answer is that of a plain table of prefix matches (pattern i against text j,
// computed in time proportional to the product of the lengths), for pairs short enough for it.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "common/prefs/trusted_location.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

namespace {

bool Same(char p, char t, bool case_sensitive) {
  if (case_sensitive) return p == t;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return lower(p) == lower(t);
}

bool TableMatch(const std::string& pattern, const std::string& text, bool case_sensitive) {
  // matches[j]: the pattern's first i characters match the text's first j.
  std::vector<char> matches(text.size() + 1, 0);
  matches[0] = 1;
  for (const char p : pattern) {
    std::vector<char> next(text.size() + 1, 0);
    if (p == '*') {
      char any = 0;
      for (std::size_t j = 0; j <= text.size(); ++j) {
        any = static_cast<char>(any | matches[j]);
        next[j] = any;
      }
    } else {
      for (std::size_t j = 1; j <= text.size(); ++j) {
        next[j] =
            static_cast<char>(matches[j - 1] && (p == '?' || Same(p, text[j - 1], case_sensitive)));
      }
    }
    matches.swap(next);
  }
  return matches[text.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool case_sensitive = (data[0] & 1) != 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = input.find('\0');
  const std::string pattern = input.substr(0, split);
  const std::string text = split == std::string::npos ? "" : std::string(input.c_str() + split + 1);
  const bool answer = MatchWildcard(pattern.c_str(), text.c_str(), case_sensitive);
  if (pattern.size() * text.size() <= 1000000) {
    FUZZ_CHECK(answer == TableMatch(pattern, text, case_sensitive));
  }
  return 0;
}
