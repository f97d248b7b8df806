// The "no_proxy" exception list, parsed and matched: the input is two bytes of port, then the
// list text, a line feed, a host name, a line feed and the host's dotted address (texts end at a
// NUL, as the C texts they are).
//
// Checks: entries are never empty and hold no separator; the list matches exactly when one of
// its entries alone matches; the dotted address is asked for at most once; only a network or
// mask that is no dotted text is handed to the name lookup; a name entry without a port that
// matches is a tail of the name (ASCII case ignored) once a leading '*' is dropped.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/netlib/proxy_choice.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

std::string LowerHost(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string UpToNul(const std::string& text) { return std::string(text.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::uint16_t port = input.Word16();
  const std::string list_text = UpToNul(input.TextUntil('\n'));
  const std::string name = UpToNul(input.TextUntil('\n'));
  const std::string dotted = UpToNul(input.TextUntil('\n'));

  NoProxyListC list;
  list.Parse(list_text.c_str());
  for (const std::string& entry : list.Entries()) {
    FUZZ_CHECK(!entry.empty());
    FUZZ_CHECK(entry.find_first_of(";, \t") == std::string::npos);
  }

  const auto lookup = [](const std::string& text, std::uint32_t* address) {
    bool numeric = !text.empty();
    for (char c : text) numeric = numeric && ((c >= '0' && c <= '9') || c == '.');
    FUZZ_CHECK(!numeric);
    *address = 0x0100007F;
    return text.size() % 2 == 0;
  };
  int asked = 0;
  const auto address = [&]() {
    ++asked;
    return dotted;
  };
  const bool matched = list.Matches({name}, port, address, lookup);
  FUZZ_CHECK(asked <= 1);

  bool any = false;
  for (const std::string& entry : list.Entries()) {
    NoProxyListC one;
    one.Parse(entry.c_str());
    FUZZ_CHECK(one.Entries().size() == 1);
    const bool alone = one.Matches({name}, port, [&] { return dotted; }, lookup);
    any = any || alone;
    const bool name_entry = entry[0] < '0' || entry[0] > '9';
    if (alone && name_entry && entry.find(':') == std::string::npos) {
      std::string pattern = LowerHost(entry[0] == '*' ? entry.substr(1) : entry);
      const std::string lower = LowerHost(name);
      FUZZ_CHECK(lower.size() >= pattern.size());
      FUZZ_CHECK(lower.compare(lower.size() - pattern.size(), pattern.size(), pattern) == 0);
    }
  }
  FUZZ_CHECK(any == matched);
  return 0;
}
