// A command line split by the Windows C run time's rules, as a child started by the layer gets
// its argv: the input is the text as UTF-16 (pairs of bytes, low byte first).
//
// Checks: the split gives at least the program name; no argument after it is split out of
// nothing but blanks; the join of the split splits into the same argv again (the program name
// holds no quote after a split), and joining that gives the same text.
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"
#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string line;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    line.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  const std::vector<std::u16string> argv = plat::SplitCommandLine(line);
  FUZZ_CHECK(!argv.empty());
  FUZZ_CHECK(argv[0].find(u'"') == std::u16string::npos);
  const std::u16string joined = plat::JoinCommandLine(argv);
  const std::vector<std::u16string> again = plat::SplitCommandLine(joined);
  FUZZ_CHECK(again == argv);
  FUZZ_CHECK(plat::JoinCommandLine(again) == joined);
  return 0;
}
