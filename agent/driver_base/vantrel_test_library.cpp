// A network-selection library for the tests: its export answers 7 for the context the tests pass
// and 9 for any other, and appends a line to the file that VANTREL_TEST_CALLS names, when set,
// so that a test sees each call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

class KrlContextC;

extern "C" __attribute__((visibility("default"))) std::int32_t VtlCalculateDownloadPriorities(
    KrlContextC* context) {
  if (const char* calls = std::getenv("VANTREL_TEST_CALLS")) {
    if (std::FILE* file = std::fopen(calls, "a")) {
      std::fputs("called\n", file);
      std::fclose(file);
    }
  }
  return reinterpret_cast<std::uintptr_t>(context) == 0x1234 ? 7 : 9;
}
