// The uploader library of the tests: its one entry hands the context to the test program, which
// records what the upload gave it (SecanTestUploaderCall, exported by the test program).
#include <cstdint>

class QVTKRContextI;

extern "C" std::int32_t SecanTestUploaderCall(QVTKRContextI* context);

extern "C" __attribute__((visibility("default"))) std::int32_t UplUploadWithContext(
    QVTKRContextI* context) {
  return SecanTestUploaderCall(context);
}
