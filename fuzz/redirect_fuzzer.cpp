// Redirect targets: a Location value resolved against the URL that answered and judged. The
// input is an option byte choosing that URL (plain or TLS, with or without user information,
// another port), then the Location text (it ends at a NUL, as the C text it is).
//
// Checks: a followed target is http or https with a host and prints as a text; a TLS answer is
// never followed to plain HTTP; a Location without a scheme of its own never leads to a local
// file (one that names a scheme of its own may, and is refused), and one that begins with a single '/' stays on the same host and port.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/netlib/url_get.h"
#include "common/netlib/url_record.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr const char* kCurrent[] = {
    "http://h.test/a/b",
    "https://h.test:8443/x/y?q=1",
    "http://user:pw@h.test:8080/dir/",
    "https://h.test/",
};

bool SameText(const char* a, const char* b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const char* current_text = kCurrent[input.Below(sizeof kCurrent / sizeof kCurrent[0])];
  const std::string location(input.TextUntil('\0').c_str());
  const URLRecordC current(current_text, nullptr);
  FUZZ_CHECK(current.Host() != nullptr);

  const std::unique_ptr<URLRecordC> target = ResolveRedirect(current, location.c_str());
  FUZZ_CHECK(target != nullptr);
  FUZZ_CHECK(ResolveRedirect(current, nullptr) == nullptr);

  // A relative reference: no ':' before the first '/', '?' or '#' (a colon there makes the text
  // before it a scheme, whatever its letters).
  const std::size_t colon = location.find(':');
  const bool own_scheme = colon != std::string::npos && colon < location.find_first_of("/?#");
  if (!own_scheme && target->Scheme() != nullptr) {
    FUZZ_CHECK(target->GetDefaultPort() != 0);
  }
  if (location.size() >= 2 && location[0] == '/' && location[1] != '/' && location[1] != '\\' &&
      target->Host() != nullptr) {
    FUZZ_CHECK(SameText(target->Host(), current.Host()));
    FUZZ_CHECK(target->Port() == current.Port());
  }

  if (IsRedirectAllowed(current, *target)) {
    const bool http = SameText(target->Scheme(), "http");
    const bool https = SameText(target->Scheme(), "https");
    FUZZ_CHECK(http || https);
    FUZZ_CHECK(target->Host() != nullptr && target->Host()[0] != '\0');
    FUZZ_CHECK(!(http && current.GetDefaultPort() == 443));
    FUZZ_CHECK(target->ToText(true) != nullptr || target->Path() == nullptr);
  }
  return 0;
}
