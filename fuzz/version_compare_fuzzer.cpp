// Version texts: the input is an option byte (bit 0: the first text is null, bit 1: the second
// is), the first text, a NUL and the second text (texts end at a NUL, as the C texts they are).
//
// Checks: ParseVersion agrees with a parse written another way (split at the separators); a
// parsed version reads back the same from its numbers written out; CompareVersions is
// antisymmetric (1 one way exactly when 2 the other, 0 and 3 both ways), gives 3 exactly when a
// text does not parse, 1 for a null first text and 3 for a null second one, and orders parsed
// versions as tuples of their numbers.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agent/install/rules/pkg_comparer.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The parse as a split: blanks, a run of digits and separators, blanks. The run splits into at
// most four non-empty numbers, with one separator allowed after the fourth.
bool ReferenceParse(const std::string& text, VersionNumbersT* numbers) {
  numbers->fill(0);
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() &&
         ((text[end] >= '0' && text[end] <= '9') || text[end] == '.' || text[end] == ',')) {
    ++end;
  }
  for (std::size_t i = end; i < text.size(); ++i) {
    if (!IsBlank(text[i])) return false;
  }
  std::vector<std::string> parts(1);
  for (std::size_t i = start; i < end; ++i) {
    if (text[i] == '.' || text[i] == ',') {
      parts.emplace_back();
    } else {
      parts.back() += text[i];
    }
  }
  if (parts.size() == 5 && parts[4].empty()) parts.pop_back();
  if (parts.size() > 4) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) return false;
    std::uint64_t value = 0;
    for (char c : parts[i]) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > 0x7FFFFFFF) return false;
    }
    (*numbers)[i] = static_cast<std::int32_t>(value);
  }
  return true;
}

int TupleOrder(const VersionNumbersT& a, const VersionNumbersT& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? kVersionOlder : kVersionNewer;
  }
  return kVersionSame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::uint8_t options = input.Byte();
  std::string first_text = input.TextUntil('\0');
  std::string second_text = input.Rest();
  second_text.resize(std::strlen(second_text.c_str()));
  const char* first = (options & 1) != 0 ? nullptr : first_text.c_str();
  const char* second = (options & 2) != 0 ? nullptr : second_text.c_str();

  const lod_PkgComparerC comparer;
  VersionNumbersT a;
  VersionNumbersT b;
  const bool a_parses = comparer.ParseVersion(first, &a);
  const bool b_parses = comparer.ParseVersion(second, &b);
  const std::string* texts[] = {first != nullptr ? &first_text : nullptr,
                                second != nullptr ? &second_text : nullptr};
  const bool parses[] = {a_parses, b_parses};
  const VersionNumbersT* numbers[] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    if (texts[i] == nullptr) {
      FUZZ_CHECK(!parses[i]);
      continue;
    }
    VersionNumbersT expected;
    FUZZ_CHECK(ReferenceParse(*texts[i], &expected) == parses[i]);
    if (!parses[i]) continue;
    FUZZ_CHECK(expected == *numbers[i]);
    const VersionNumbersT& n = *numbers[i];
    const std::string written = std::to_string(n[0]) + "." + std::to_string(n[1]) + "," +
                                std::to_string(n[2]) + "." + std::to_string(n[3]);
    VersionNumbersT again;
    FUZZ_CHECK(comparer.ParseVersion(written.c_str(), &again) && again == n);
    FUZZ_CHECK(comparer.CompareVersions(texts[i]->c_str(), written.c_str()) == kVersionSame);
  }

  const int forward = comparer.CompareVersions(first, second);
  const int backward = comparer.CompareVersions(second, first);
  FUZZ_CHECK(forward >= kVersionSame && forward <= kVersionCannotCompare);
  if (second == nullptr) {
    FUZZ_CHECK(forward == kVersionCannotCompare);
  } else if (first == nullptr) {
    FUZZ_CHECK(forward == kVersionOlder);
    FUZZ_CHECK(backward == kVersionCannotCompare);
  } else {
    FUZZ_CHECK((forward == kVersionCannotCompare) == !(a_parses && b_parses));
    FUZZ_CHECK((forward == kVersionOlder) == (backward == kVersionNewer));
    FUZZ_CHECK((forward == kVersionNewer) == (backward == kVersionOlder));
    FUZZ_CHECK((forward == kVersionSame) == (backward == kVersionSame));
    FUZZ_CHECK((forward == kVersionCannotCompare) == (backward == kVersionCannotCompare));
    if (a_parses && b_parses) FUZZ_CHECK(forward == TupleOrder(a, b));
    FUZZ_CHECK(comparer.CompareVersions(first, first) ==
               (a_parses ? kVersionSame : kVersionCannotCompare));
  }
  return 0;
}
