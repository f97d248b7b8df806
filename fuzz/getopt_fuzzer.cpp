// Option parsing: the input is the option string, a NUL, and the arguments, each ended by a NUL
// (the first is the program path). It is scanned by a GetoptC to the end, by two GetoptC stepped
// in turn, and by NextOption on the process-wide variables.
//
// Checks: every scan ends, each step consuming at least one letter; the index stays within the
// arguments and every option argument is a text inside them; a parser's steps leave the
// process-wide variables as they were; two parsers stepped in turn give what each gives alone.
// The process-wide variables start from their defaults for every input and are put back after.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/getopt.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

// The arguments at most: a command line of the system is never longer.
constexpr std::size_t kMaxArguments = 64;

struct StepT {
  int result;
  int index;
  std::string argument;
  bool has_argument;
  bool operator==(const StepT&) const = default;
};

bool SameVariables(const GetoptVariablesT& a, const GetoptVariablesT& b) {
  return a.flag_word == b.flag_word && a.index == b.index && a.option_letter == b.option_letter &&
         a.argument == b.argument && a.error_result == b.error_result &&
         a.marker_used == b.marker_used && a.argument_marker == b.argument_marker &&
         a.optional_marker == b.optional_marker && a.marker_set == b.marker_set &&
         a.scan_position == b.scan_position;
}

// The bound of a scan: every step but the last consumes a letter or an argument.
std::size_t MaxSteps(const std::vector<std::string>& arguments) {
  std::size_t steps = 2;
  for (const std::string& argument : arguments) steps += argument.size() + 1;
  return steps;
}

StepT Step(GetoptC* parser, int count) {
  const GetoptVariablesT before = GetoptVariables();
  StepT step{parser->Next(), parser->GetIndex(), std::string(), false};
  FUZZ_CHECK(SameVariables(before, GetoptVariables()));
  FUZZ_CHECK(step.index >= 0 && step.index <= count);
  if (const char* argument = parser->GetArgument()) {
    step.argument = argument;
    step.has_argument = true;
  }
  return step;
}

std::vector<StepT> Scan(int count, const char* const* arguments, const char* options,
                        std::size_t max_steps) {
  GetoptC parser(count, arguments, options);
  std::vector<StepT> steps;
  for (;;) {
    steps.push_back(Step(&parser, count));
    if (steps.back().result == -1) return steps;
    FUZZ_CHECK(steps.size() < max_steps);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::string options = input.TextUntil('\0');
  std::vector<std::string> texts;
  while (!input.Empty() && texts.size() < kMaxArguments) texts.push_back(input.TextUntil('\0'));
  if (texts.empty()) texts.push_back("program");
  std::vector<const char*> arguments;
  for (const std::string& text : texts) arguments.push_back(text.c_str());
  arguments.push_back(nullptr);
  const int count = static_cast<int>(texts.size());
  const std::size_t max_steps = MaxSteps(texts);

  GetDefaultOptionState(&GetoptVariables());
  const std::vector<StepT> alone = Scan(count, arguments.data(), options.c_str(), max_steps);

  // Two parsers stepped in turn.
  {
    GetoptC first(count, arguments.data(), options.c_str());
    GetoptC second(count, arguments.data(), options.c_str());
    std::vector<StepT> first_steps, second_steps;
    bool first_done = false, second_done = false;
    while (!first_done || !second_done) {
      if (!first_done) {
        first_steps.push_back(Step(&first, count));
        first_done = first_steps.back().result == -1;
      }
      if (!second_done) {
        second_steps.push_back(Step(&second, count));
        second_done = second_steps.back().result == -1;
      }
      FUZZ_CHECK(first_steps.size() <= max_steps && second_steps.size() <= max_steps);
    }
    FUZZ_CHECK(first_steps == alone && second_steps == alone);
  }

  // The classic scan on the process-wide variables, over writable copies.
  std::vector<std::unique_ptr<char[]>> copies;
  std::vector<char*> writable;
  for (const std::string& text : texts) {
    copies.push_back(std::make_unique<char[]>(text.size() + 1));
    std::memcpy(copies.back().get(), text.c_str(), text.size() + 1);
    writable.push_back(copies.back().get());
  }
  writable.push_back(nullptr);
  GetoptVariablesT& variables = GetoptVariables();
  for (std::size_t steps = 0;; ++steps) {
    FUZZ_CHECK(steps < max_steps);
    const int result = NextOption(count, writable.data(), options.c_str());
    FUZZ_CHECK(variables.index >= 0 && variables.index <= count);
    if (variables.argument != nullptr) {
      FUZZ_CHECK(std::strlen(variables.argument) <= size);
    }
    if (result == -1) break;
  }
  // The variables point into this input's copies: back to the defaults before they go.
  GetDefaultOptionState(&GetoptVariables());
  return 0;
}
