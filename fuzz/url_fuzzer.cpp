// URL resolution: the input is an option byte (bit 0: normalise), the base URL, a line feed and
// the reference (texts end at a NUL, as the C texts they are).
//
// Checks: the cases the contract fixes (empty texts, a reference with a scheme) give what it
// says; a resolved URL keeps the base's scheme and is never longer than base and reference
// together (plus the one "/" a merge may add); resolving the result against the base again with
// an empty reference gives it back unchanged.
#include <cstring>
#include <memory>
#include <string>

#include "common/runtime/url.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

// Whether the text starts with a scheme, as the resolver tells one: its first '/', ':', '?' or
// '#' is a ':' after at least one character. *length: the scheme with its ':'.
bool SchemeOf(const std::string& text, std::size_t* length) {
  const std::size_t at = text.find_first_of("/:?#");
  if (at == std::string::npos || at == 0 || text[at] != ':') return false;
  *length = at + 1;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const bool normalise = input.Bool();
  std::string base = input.TextUntil('\n');
  std::string reference = input.Rest();
  base.resize(std::strlen(base.c_str()));
  reference.resize(std::strlen(reference.c_str()));

  const std::unique_ptr<char[]> resolved =
      ResolveRelativeUrl(reference.c_str(), base.c_str(), normalise);
  if (base.empty() && reference.empty()) {
    FUZZ_CHECK(resolved == nullptr);
    return 0;
  }
  FUZZ_CHECK(resolved != nullptr);
  const std::string result = resolved.get();
  std::size_t scheme = 0;
  if (reference.empty()) {
    FUZZ_CHECK(result == base);
  } else if (base.empty() || SchemeOf(reference, &scheme)) {
    FUZZ_CHECK(result == reference);
  } else {
    FUZZ_CHECK(result.size() <= base.size() + reference.size() + 1);
    if (SchemeOf(base, &scheme)) FUZZ_CHECK(result.compare(0, scheme, base, 0, scheme) == 0);
  }

  // Null texts count as empty ones (a result may be empty: "." against "a").
  const std::unique_ptr<char[]> copy = ResolveRelativeUrl(nullptr, result.c_str(), normalise);
  FUZZ_CHECK(result.empty() ? copy == nullptr : copy != nullptr && result == copy.get());
  return 0;
}
