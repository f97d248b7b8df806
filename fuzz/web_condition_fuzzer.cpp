// The condition language of description files: the input's first byte chooses the names the
// condition is evaluated against (none, or the names of an NT system with or without the GUI
// type); the rest, up to its first NUL, is the condition of an "#if" line.
//
// Checks: the tokenizer reaches the end of the text or stops at an operand that takes no
// character, within one token per character; a condition evaluates the same twice, reporting a
// malformed one each time; a well-formed condition negated as "!(...)", when that is well-formed
// too, gives the opposite value; a directive stack given the line again and again keeps its levels
// and refuses one more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/describe/lines/web_cond.h"
#include "common/kit/fatal_error.h"
#include "common/prefs/kit_context.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

// Counts the fatal errors reported.
class CountingReporterC final : public FatalErrorReporterI {
 public:
  void OnFatalError() override { ++reported; }
  int reported = 0;
};

CountingReporterC g_reporter;

// The value of the condition and whether it was malformed.
bool Evaluate(WebCondC* line, bool* malformed) {
  const int before = g_reporter.reported;
  const bool value = line->Evaluate();
  *malformed = g_reporter.reported != before;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = (GetCurrentContext()->SetFatalErrorReporter(&g_reporter), true);
  static const bool entered = fuzz::EnterFuzzFolder();
  (void)installed;
  FUZZ_CHECK(entered);
  FuzzInputC input(data, size);
  const std::uint32_t names = input.Below(3);
  const std::string rest = input.Rest();
  const std::string condition = rest.c_str();
  const char* os_name = names == 0 ? nullptr : "msw2000";
  const char* gui_type = names == 2 ? "msw95" : nullptr;

  WebCondC tokens(("#if " + condition).c_str(), os_name, gui_type);
  bool ended = false;
  for (std::size_t i = 0; i <= condition.size() + 1 && !ended; ++i) {
    const WebCondTokenT token = tokens.NextToken();
    ended = token.kind == WebCondTokenE::kEnd ||
            (token.kind == WebCondTokenE::kOperand && token.text.empty());
  }
  FUZZ_CHECK(ended);

  WebCondC line(("#if " + condition).c_str(), os_name, gui_type);
  bool malformed = false;
  bool malformed_again = false;
  const bool value = Evaluate(&line, &malformed);
  FUZZ_CHECK(Evaluate(&line, &malformed_again) == value && malformed_again == malformed);
  if (malformed) {
    FUZZ_CHECK(!value);
  } else {
    WebCondC negated(("#if !(" + condition + ")").c_str(), os_name, gui_type);
    bool negated_malformed = false;
    const bool opposite = Evaluate(&negated, &negated_malformed);
    if (!negated_malformed) FUZZ_CHECK(opposite == !value);
  }

  WebCondStackC stack;
  for (int i = 0; i <= WebCondStackC::kMaxLevels && stack.Apply(&line); ++i) {
    FUZZ_CHECK(stack.GetDepth() <= WebCondStackC::kMaxLevels + 1);
  }
  FUZZ_CHECK(stack.GetDepth() ==
             (line.HasSeparatedCondition() ? WebCondStackC::kMaxLevels + 1 : 1));
  return 0;
}
