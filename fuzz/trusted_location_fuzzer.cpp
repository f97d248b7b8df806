// Location texts of the trust database (the values of TrustedLocations and ExcludedLocations,
// which preference files and registry values supply) as TrustedLocationC::FromText reads them.
//
// Checks: the text form of the location read reads back as the same five fields, and its text
// form is then the same again; a location always matches itself when its fields hold no '*' or
// '?'.
#include <cstdint>
#include <string>

#include "common/prefs/trusted_location.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

namespace {

bool SameFields(const TrustedLocationC& a, const TrustedLocationC& b) {
  return std::string(a.GetName().CStr()) == b.GetName().CStr() &&
         std::string(a.GetScheme().CStr()) == b.GetScheme().CStr() &&
         std::string(a.GetHost().CStr()) == b.GetHost().CStr() &&
         std::string(a.GetPort().CStr()) == b.GetPort().CStr() &&
         std::string(a.GetPath().CStr()) == b.GetPath().CStr();
}

bool HasWildcards(const TrustedLocationC& location) {
  const std::string fields = std::string(location.GetScheme().CStr()) + location.GetHost().CStr() +
                             location.GetPort().CStr() + location.GetPath().CStr();
  return fields.find_first_of("*?") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TrustedLocationC location = TrustedLocationC::FromText(QVTStringC::FromText(text.c_str()));
  const QVTStringC form = location.ToText();
  const TrustedLocationC again = TrustedLocationC::FromText(form);
  FUZZ_CHECK(SameFields(location, again));
  FUZZ_CHECK(std::string(again.ToText().CStr()) == form.CStr());
  if (!HasWildcards(location)) FUZZ_CHECK(location.Matches(location));
  return 0;
}
