/*
 * Splits a Windows command line the way WinMain sees it. The first word is dropped, quoted or not,
 * and the rest is cut into arguments behind a given module path.
 */
#include "common/runtime/program_arguments.h"

#include "common/runtime/split_text.h"
#include "platform/process.h"

std::string ArgumentTextOf(const std::string& command_line) {
  std::size_t start = 0;
  if (!command_line.empty() && command_line[0] == '"') {
    const std::size_t close = command_line.find('"', 1);
    // With no closing quote the whole line is the name: for "\"a b" start becomes the size and the
    // result is empty.
    start = close == std::string::npos ? command_line.size() : close + 1;
  } else {
    start = command_line.find_first_of(" \t");
    if (start == std::string::npos) start = command_line.size();
  }
  start = command_line.find_first_not_of(" \t", start);
  return start == std::string::npos ? std::string() : command_line.substr(start);
}

std::vector<std::string> ArgumentVectorOf(const std::string& module_path,
                                          const std::string& argument_text) {
  // The splitter takes a writable, null-terminated text, so the argument text is copied into a
  // buffer with a terminator.
  std::vector<char> rest(argument_text.begin(), argument_text.end());
  rest.push_back('\0');
  std::vector<std::string> arguments{module_path};
  // Every piece takes at least one character and its separator, so this always suffices.
  std::vector<char*> pieces(rest.size() + 1, nullptr);
  int count = 0;
  if (SplitQuotedArguments(&count, pieces.data(), pieces.size(), " \t\n", rest.data()) < 0) {
    // When the split fails, only the module path is returned.
    return arguments;
  }
  for (int i = 0; i < count; ++i) arguments.emplace_back(pieces[static_cast<std::size_t>(i)]);
  return arguments;
}

std::string ProgramArgumentText() { return ArgumentTextOf(plat::GetCommandLineA()); }

std::vector<std::string> ProgramArgumentVector(const std::string& module_path) {
  return ArgumentVectorOf(module_path, ProgramArgumentText());
}
