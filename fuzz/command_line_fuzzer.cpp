// Command-line splitting: the input is an option byte (which separators; bit 3: separators of the
// input's own, up to the first line feed) and the text, up to its first NUL.
//
// Checks, on SplitQuotedArguments and SplitAtChars: counting leaves the text as it was; a vector
// one short fails and changes nothing; a vector that fits gets the count counted, every piece
// inside the text and a terminating null; SplitAtChars's pieces are the text between its
// separators. On StringArrayC::FromCommandLine: no word is empty, and the words joined with blanks
// or by JoinCommandLine split into the same words again.
#include <cstring>
#include <string>
#include <vector>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/runtime/split_text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr const char* kSeparatorSets[] = {" ", " \t", " \t\r\n", ",", ",;", "\"", "\\", ""};

using SplitF = int (*)(int*, char**, std::size_t, const char*, char*);

// Returns the pieces of a split with a vector that fits, after the checks above.
std::vector<std::string> CheckSplit(SplitF split, const char* separators, const std::string& text) {
  std::string buffer = text;
  int count = 0;
  const int pieces = split(&count, nullptr, 0, separators, buffer.data());
  FUZZ_CHECK(pieces >= 0 && count == pieces && buffer == text);
  FUZZ_CHECK(static_cast<std::size_t>(pieces) <= text.size() + 1);

  // Two pieces are there already; one slot short of what the split needs.
  std::vector<char*> vector(static_cast<std::size_t>(pieces) + 3, nullptr);
  char first[] = "first";
  char second[] = "second";
  vector[0] = first;
  vector[1] = second;
  count = 2;
  FUZZ_CHECK(split(&count, vector.data(), vector.size() - 1, separators, buffer.data()) == -1);
  FUZZ_CHECK(count == 2 && buffer == text);

  FUZZ_CHECK(split(&count, vector.data(), vector.size(), separators, buffer.data()) == pieces + 2);
  FUZZ_CHECK(count == pieces + 2 && vector[0] == first && vector[1] == second);
  FUZZ_CHECK(vector[count] == nullptr);
  std::vector<std::string> result;
  const char* const begin = buffer.data();
  for (int i = 2; i < count; ++i) {
    FUZZ_CHECK(vector[i] >= begin && vector[i] <= begin + buffer.size());
    const std::size_t length = std::strlen(vector[i]);
    FUZZ_CHECK(vector[i] + length <= begin + buffer.size());
    result.emplace_back(vector[i], length);
  }
  return result;
}

void CheckFields(const char* separators, const std::string& text) {
  const std::vector<std::string> fields = CheckSplit(SplitAtChars, separators, text);
  if (text.empty()) {
    FUZZ_CHECK(fields.empty());
    return;
  }
  std::string joined;
  std::size_t at = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    joined += fields[i];
    at += fields[i].size();
    if (i + 1 < fields.size()) {
      FUZZ_CHECK(at < text.size() && std::strchr(separators, text[at]) != nullptr);
      joined += text[at++];
    }
  }
  FUZZ_CHECK(joined == text);
}

void CheckWords(const std::string& text) {
  const StringC line =
      StringC::FromBytes(text.data(), static_cast<std::uint32_t>(text.size()), kEncUtf8);
  const StringArrayC words = StringArrayC::FromCommandLine(line);
  for (std::uint32_t i = 0; i < words.Count(); ++i) FUZZ_CHECK(!words.At(i)->IsEmpty());
  const StringArrayC again = StringArrayC::FromCommandLine(words.JoinWithBlanks());
  FUZZ_CHECK(again.Count() == words.Count());
  for (std::uint32_t i = 0; i < words.Count(); ++i) {
    FUZZ_CHECK(again.At(i)->Compare(*words.At(i)) == 0);
  }
  // The command-line join quotes nothing a split gave (no word holds white space outside
  // quotes), so it splits into the same words again.
  const StringArrayC joined = StringArrayC::FromCommandLine(JoinCommandLine(words));
  FUZZ_CHECK(joined.Count() == words.Count());
  for (std::uint32_t i = 0; i < words.Count(); ++i) {
    FUZZ_CHECK(joined.At(i)->Compare(*words.At(i)) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::uint8_t options = input.Byte();
  std::string separators = kSeparatorSets[options % std::size(kSeparatorSets)];
  if ((options & 8) != 0) separators = input.TextUntil('\n');
  std::string text = input.Rest();
  separators.resize(std::strlen(separators.c_str()));
  text.resize(std::strlen(text.c_str()));

  CheckSplit(SplitQuotedArguments, separators.c_str(), text);
  CheckFields(separators.c_str(), text);
  CheckWords(text);
  return 0;
}
