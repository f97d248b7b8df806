// Test helper: conversions by the system's iconv program, the reference the codecs are checked
// against.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plat::testing {

// Runs `iconv -f from -t to` on the bytes; nothing when iconv fails (for example on input that
// is not valid in the source encoding) or cannot be run. Gives up after a time-out.
std::optional<std::string> RunIconv(std::string_view from, std::string_view to,
                                    std::string_view bytes);

}  // namespace plat::testing

namespace plat::testing {

// An open iconv conversion, for benchmarks that measure the codecs against iconv in one run.
class IconvConverter {
 public:
  IconvConverter(const char* from, const char* to);
  ~IconvConverter();
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  bool ok() const { return handle_ != nullptr; }
  // Converts the whole input into output (resetting the state first); the bytes written, or -1.
  long Convert(const char* input, std::size_t length, char* output, std::size_t capacity);

 private:
  void* handle_ = nullptr;
};

}  // namespace plat::testing
