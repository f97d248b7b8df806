// The origin URL that a browser recorded in a downloaded file's extended attribute: written by
// whoever could write the file.
//
// Checks: a URL is taken only when it is the whole value (less one NUL at its end), not empty, at
// most kMostOriginUrlBytes long and of printable ASCII without blanks.
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"
#include "platform/download_origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string url;
  if (!plat::ParseOriginUrlAttribute(raw, &url)) return 0;
  if (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  FUZZ_CHECK(url == raw);
  FUZZ_CHECK(!url.empty() && url.size() <= plat::kMostOriginUrlBytes);
  for (char c : url) FUZZ_CHECK(c > ' ' && c < 0x7F);
  return 0;
}
