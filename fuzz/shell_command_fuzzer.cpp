// The command of a file class (a registry value anyone who can write the class may set), with
// the file and the parameters put in: the input is the command, the file and the parameters,
// separated by line feeds, each byte one character.
//
// Checks against a model that cuts the command at its markers: every "%1", "%L" and "%l" holds
// the file and every "%*" the parameters, every other character stays in its order, and a command
// without a place for one of them gets it appended (the file in quotes, empty parameters not at
// all).
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "platform/linux/shell_internal.h"

namespace {

std::u16string Widen(const std::string& bytes) {
  std::u16string wide;
  for (unsigned char c : bytes) wide += static_cast<char16_t>(c);
  return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::u16string command = Widen(input.TextUntil('\n'));
  const std::u16string file = Widen(input.TextUntil('\n'));
  const std::u16string parameters = Widen(input.Rest());
  const std::u16string line = plat::shell::FillClassCommand(command, file, parameters);

  std::u16string expected;
  bool file_placed = false;
  bool parameters_placed = false;
  std::size_t from = 0;
  for (std::size_t percent = command.find(u'%'); percent != std::u16string::npos;
       percent = command.find(u'%', percent)) {
    const std::u16string_view marker = std::u16string_view(command).substr(percent, 2);
    const bool is_file = marker == u"%1" || marker == u"%L" || marker == u"%l";
    if (!is_file && marker != u"%*") {
      ++percent;
      continue;
    }
    expected.append(command, from, percent - from);
    expected += is_file ? file : parameters;
    (is_file ? file_placed : parameters_placed) = true;
    percent += 2;
    from = percent;
  }
  expected.append(command, from);
  if (!file_placed) expected += u" \"" + file + u"\"";
  if (!parameters_placed && !parameters.empty()) expected += u" " + parameters;
  FUZZ_CHECK(line == expected);
  return 0;
}
