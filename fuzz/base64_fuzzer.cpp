// Base64 decoding of header values a server sends (NTLM and Negotiate challenges).
//
// Checks: the input as text decodes to at most 3 bytes per full group of four characters and 2
// for a last partial group; the input as bytes encodes to 4 characters per started group of
// three and decodes back to the same bytes.
#include <string>
#include <vector>

#include "common/netlib/credentials.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t characters = std::string(text.c_str()).size();  // up to the first NUL
  const std::vector<std::uint8_t> decoded = Base64Decode(text.c_str());
  FUZZ_CHECK(decoded.size() <= 3 * (characters / 4) + 2);

  const std::string encoded = Base64Encode(data, static_cast<std::int64_t>(size));
  FUZZ_CHECK(encoded.size() == 4 * ((size + 2) / 3));
  const std::vector<std::uint8_t> back = Base64Decode(encoded.c_str());
  FUZZ_CHECK(back == std::vector<std::uint8_t>(data, data + size));
  return 0;
}
