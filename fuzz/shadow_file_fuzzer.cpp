// The shadow-format password database that a logon reads (machine.conf may name another file of
// that format): the input is an account name, up to the first line feed, and the database.
//
// Checks: an answer is the field after "account:" on a line that starts so, up to the next ':'
// or the line's end, and no earlier line starts so; no answer means no line starts so.
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "platform/linux/process_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::string account = input.TextUntil('\n');
  const std::string database = input.Rest();
  const std::optional<std::string_view> hash = plat::process::ShadowHashOf(database, account);
  const std::string key = account + ":";
  // The lines, in order: the first that starts with the key gives the answer.
  std::optional<std::string_view> expected;
  std::string_view rest(database);
  while (!rest.empty() && !expected) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.substr(0, key.size()) == key) {
      const std::string_view field = line.substr(key.size());
      expected = field.substr(0, field.find(':'));
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  FUZZ_CHECK(hash.has_value() == expected.has_value());
  if (hash) {
    FUZZ_CHECK(*hash == *expected);
    FUZZ_CHECK(hash->find(':') == std::string_view::npos);
    FUZZ_CHECK(hash->find('\n') == std::string_view::npos);
    // The answer lies inside the database's bytes.
    FUZZ_CHECK(hash->data() >= database.data() &&
               hash->data() + hash->size() <= database.data() + database.size());
  }
  return 0;
}
