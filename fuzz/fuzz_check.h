// FUZZ_CHECK: a property a target expects of the code under test. A failure prints where and what
// and aborts, which libFuzzer records as a crash with the input that caused it; the checks run in
// every build (they are not assertions that NDEBUG removes).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                 \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::fflush(stderr);                                                                    \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

namespace fuzz {

// Reads every byte of a range that the code under test handed out, through volatile reads that
// the optimiser keeps, so that the address sanitizer checks the whole range.
inline void ReadAll(const void* data, std::size_t size) {
  const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(data);
  unsigned char sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum = static_cast<unsigned char>(sum + bytes[i]);
  static_cast<void>(sum);
}

}  // namespace fuzz
