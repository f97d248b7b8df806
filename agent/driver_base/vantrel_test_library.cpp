// A network-selection library for the tests: its export answers 7 for the context the tests pass
// and 9 for any other.
#include <cstdint>

class KrlContextC;

extern "C" __attribute__((visibility("default"))) std::int32_t VtlCalculateDownloadPriorities(
    KrlContextC* context) {
  return reinterpret_cast<std::uintptr_t>(context) == 0x1234 ? 7 : 9;
}
