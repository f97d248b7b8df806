// HTTP dates as servers send them in Last-Modified and Date headers.
//
// Checks: a text that parses names a real date and time; its RFC 1123 text parses back to the
// same fields; only that form parses, so the text has a ',' after its weekday.
#include <cstring>
#include <string>

#include "common/netlib/http_method.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto date = ParseHttpDate(text.c_str());
  if (!date) return 0;
  FUZZ_CHECK(std::strchr(text.c_str(), ',') != nullptr);
  FUZZ_CHECK(date->Month() >= 1 && date->Month() <= 12);
  FUZZ_CHECK(date->Day() >= 1 && date->Day() <= 31);
  FUZZ_CHECK(date->Hour() <= 23 && date->Minute() <= 59 && date->Second() <= 59);
  FUZZ_CHECK(!date->IsLocal());
  const auto formatted = FormatHttpDate(&*date);
  FUZZ_CHECK(formatted && formatted->size() == 29);
  const auto back = ParseHttpDate(formatted->c_str());
  FUZZ_CHECK(back && back->Year() == date->Year() && back->Month() == date->Month() &&
             back->Day() == date->Day() && back->Hour() == date->Hour() &&
             back->Minute() == date->Minute() && back->Second() == date->Second());
  return 0;
}
