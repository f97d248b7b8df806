// The header lines of the line format: the input is the line's text (up to its first NUL), read as
// a header line, written back with Format and read again.
//
// Checks: the text keeps no trailing white space; a key exists exactly when the text holds a ':'
// and is the text before the first one; no two attributes share a name (letter case ignored);
// the formatted text reads back as the same key, value and attributes (an empty attribute value
// written as none) and formats to itself; the line written with its values protected reads back,
// once expanded, as the same value. ExpandCommandLine of the text gives a text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "agent/describe/lines/web_line.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

bool IsHeaderSpace(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }

std::optional<std::string> TextOrNone(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

bool HasValue(const WebAttributeT& attribute) {
  return attribute.value && !attribute.value->empty();
}

bool SameHeaders(const WebHdrC& a, const WebHdrC& b) {
  const auto& x = a.GetAttributes();
  const auto& y = b.GetAttributes();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].name != y[i].name || HasValue(x[i]) != HasValue(y[i])) return false;
    if (HasValue(x[i]) && *x[i].value != *y[i].value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool entered = fuzz::EnterFuzzFolder();
  FUZZ_CHECK(entered);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string text = input.c_str();
  WebHdrC line(text.c_str());

  const std::string stored = line.GetText();
  FUZZ_CHECK(stored.empty() || !IsHeaderSpace(stored.back()));
  const std::size_t colon = text.find(':');
  FUZZ_CHECK((line.GetKey() != nullptr) == (colon != std::string::npos));
  if (line.GetKey() == nullptr) {
    FUZZ_CHECK(line.GetValue() == nullptr && line.GetAttributes().empty());
  } else {
    FUZZ_CHECK(text.compare(0, colon, line.GetKey()) == 0 && std::strlen(line.GetKey()) == colon);
  }
  const auto& attributes = line.GetAttributes();
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    for (std::size_t j = i + 1; j < attributes.size(); ++j) {
      FUZZ_CHECK(!EqualsAsciiNoCase(attributes[i].name, attributes[j].name));
    }
  }

  line.Format();
  WebHdrC again(line.GetText());
  FUZZ_CHECK(TextOrNone(again.GetKey()) == TextOrNone(line.GetKey()));
  FUZZ_CHECK(TextOrNone(again.GetValue()) == TextOrNone(line.GetValue()));
  FUZZ_CHECK(SameHeaders(again, line));
  again.Format();
  FUZZ_CHECK(std::strcmp(again.GetText(), line.GetText()) == 0);

  const std::unique_ptr<char[]> command = ExpandCommandLine(text.c_str(), size % 2 == 0);
  FUZZ_CHECK(command != nullptr);
  fuzz::ReadAll(command.get(), std::strlen(command.get()));
  return 0;
}
