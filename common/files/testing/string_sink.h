// Test helper: an output stream that keeps every byte written to it.
#pragma once

#include <cstdint>
#include <string>

#include "common/files/file_stream.h"

namespace files_testing {

class StringSinkC : public OutputStreamC {
 public:
  std::uint32_t Write(const void* data, std::uint32_t count) override {
    bytes.append(static_cast<const char*>(data), count);
    return 0;
  }
  std::uint32_t Flush() override { return 0; }
  std::uint32_t SetLength(std::int64_t) override { return 0; }
  std::string bytes;
};

}  // namespace files_testing
