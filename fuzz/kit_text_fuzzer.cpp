// The kit's text helpers for outside input: the first word of a command line and the
// percent-encoding of arguments. The input is the text, up to its first NUL.
//
// Checks: the first word is the text after its leading white space, cut at the first white space
// outside double quotes, and taking the first word of it again gives it unchanged; the encoding
// holds only ASCII letters, digits and '%' with two lower-case hexadecimal digits, is as long as
// the letters and digits plus three bytes for every other byte, and decodes to the text; the
// backslash copy is as long as the text and holds no '/'; the extension of the first word is the
// word's text from its last '.' (without a closing '"'), executable exactly for ".exe", ".com"
// and ".bat" (letter case ignored, a longer extension judged by its first four characters) or
// for a word without '.'.
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "common/kit/kit_text.h"
#include "common/kit/run_program.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsAlphanumeric(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void CheckFirstWord(const std::string& text) {
  std::unique_ptr<char[]> word = FirstCommandWord(text.c_str());
  FUZZ_CHECK(word != nullptr);
  const std::string first(word.get());
  std::size_t start = 0;
  while (start < text.size() && IsWhiteSpace(text[start])) ++start;
  FUZZ_CHECK(text.compare(start, first.size(), first) == 0);
  bool quoted = false;
  for (char c : first) {
    FUZZ_CHECK(quoted || !IsWhiteSpace(c));
    if (c == '"') quoted = !quoted;
  }
  const std::size_t end = start + first.size();
  FUZZ_CHECK(end == text.size() || (!quoted && IsWhiteSpace(text[end])));
  std::unique_ptr<char[]> again = FirstCommandWord(first.c_str());
  FUZZ_CHECK(again != nullptr && first == again.get());
}

void CheckPercentEncoding(const std::string& text) {
  std::unique_ptr<char[]> encoded = PercentEncode(text.c_str());
  FUZZ_CHECK(encoded != nullptr);
  const std::string coded(encoded.get());
  std::size_t expected = 0;
  for (unsigned char c : text) expected += IsAlphanumeric(c) ? 1 : 3;
  FUZZ_CHECK(coded.size() == expected);
  std::string decoded;
  for (std::size_t i = 0; i < coded.size(); ++i) {
    if (coded[i] != '%') {
      FUZZ_CHECK(IsAlphanumeric(static_cast<unsigned char>(coded[i])));
      decoded += coded[i];
      continue;
    }
    FUZZ_CHECK(i + 2 < coded.size());
    const int high = HexValue(coded[i + 1]);
    const int low = HexValue(coded[i + 2]);
    FUZZ_CHECK(high >= 0 && low >= 0);
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  FUZZ_CHECK(decoded == text);
}

void CheckBackslashes(const std::string& text) {
  std::unique_ptr<char[]> copy = ToBackslashes(text.c_str());
  FUZZ_CHECK(copy != nullptr && std::strlen(copy.get()) == text.size());
  FUZZ_CHECK(std::strchr(copy.get(), '/') == nullptr);
}

void CheckExtension(const std::string& text) {
  std::string extension;
  const bool executable = IsExecutableExtension(text.c_str(), &extension);
  std::unique_ptr<char[]> word = FirstCommandWord(text.c_str());
  const std::string first(word.get());
  const std::size_t dot = first.rfind('.');
  if (dot == std::string::npos) {
    FUZZ_CHECK(executable && extension.empty());
    return;
  }
  std::string expected = first.substr(dot);
  if (expected.back() == '"') expected.pop_back();
  FUZZ_CHECK(extension == expected);
  std::string head = expected.substr(0, 4);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  FUZZ_CHECK(executable == (head == ".exe" || head == ".com" || head == ".bat"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  std::string text = input.Rest();
  text.resize(std::strlen(text.c_str()));
  CheckFirstWord(text);
  CheckPercentEncoding(text);
  CheckBackslashes(text);
  CheckExtension(text);
  return 0;
}
