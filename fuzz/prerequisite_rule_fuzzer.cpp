// Rule texts of prerequisites, as a description gives them: the input is the wanted value, a NUL,
// the value found on the machine, a NUL and the MATCH text (the rest). Texts are read as UTF-8.
//
// Checks: the operator word parses to one of the six operators; for the wanted and found values
// with each operator word, "equal" is the negation of "notequal", at most one of "greater",
// "less" and "equal" holds, "greaterorequal" and "lessorequal" are "greater" or "equal" and
// "less" or "equal", and swapping the two values swaps "greater" and "less"; two plain decimal
// numbers of up to 18 digits compare as the numbers they are.
#include <cstdint>
#include <string>

#include "agent/install/installer/prerequisites.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

StringC Utf8Text(const std::string& utf8) { return StringC::FromText(utf8.c_str(), kEncUtf8); }

// An optional '-' and 1 to 18 digits: the value, which std::stoll reads exactly.
bool PlainNumber(const std::string& text, long long* value) {
  const std::size_t digits = text.size() - (text.empty() || text[0] != '-' ? 0 : 1);
  if (digits == 0 || digits > 18) return false;
  for (std::size_t i = text.size() - digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  *value = std::stoll(text);
  return true;
}

bool Holds(const StringC& wanted, const StringC& found, const char* word) {
  return EvaluateRule(wanted, found, Utf8Text(word));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::string wanted_text = input.TextUntil('\0');
  const std::string found_text = input.TextUntil('\0');
  const std::string match_text = input.Rest();
  const StringC wanted = Utf8Text(wanted_text);
  const StringC found = Utf8Text(found_text);

  const RuleOperator op = ParseRuleOperator(Utf8Text(match_text));
  FUZZ_CHECK(op >= kRuleEqual && op <= kRuleLessOrEqual);
  (void)EvaluateRule(wanted, found, Utf8Text(match_text));

  const bool equal = Holds(wanted, found, "equal");
  const bool not_equal = Holds(wanted, found, "notequal");
  const bool greater = Holds(wanted, found, "greater");
  const bool less = Holds(wanted, found, "less");
  FUZZ_CHECK(equal != not_equal);
  FUZZ_CHECK(static_cast<int>(equal) + static_cast<int>(greater) + static_cast<int>(less) <= 1);
  FUZZ_CHECK(Holds(wanted, found, "greaterorequal") == (greater || equal));
  FUZZ_CHECK(Holds(wanted, found, "lessorequal") == (less || equal));
  FUZZ_CHECK(Holds(found, wanted, "greater") == less);
  FUZZ_CHECK(Holds(found, wanted, "less") == greater);
  FUZZ_CHECK(Holds(found, wanted, "equal") == equal);

  long long wanted_value = 0;
  long long found_value = 0;
  if (PlainNumber(wanted_text, &wanted_value) && PlainNumber(found_text, &found_value)) {
    FUZZ_CHECK(equal == (found_value == wanted_value));
    FUZZ_CHECK(greater == (found_value > wanted_value));
    FUZZ_CHECK(less == (found_value < wanted_value));
  }
  return 0;
}
