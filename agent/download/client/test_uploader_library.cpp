// An uploader library for the uploader tests: its entry takes a reference on the context it is
// given, gives it back, and answers 0x2A000000 with the count its reference made, so that a test
// sees that the library ran, with its context.
#include <cstdint>

#include "platform/com.h"

extern "C" __attribute__((visibility("default"))) std::uint32_t UplUploadWithContext(
    plat::IUnknown* context) {
  const plat::ULONG count = context->AddRef();
  context->Release();
  return 0x2A000000u | count;
}
