// A program that traces through the shared common services library, as the suite's programs do,
// for the tests of the tracer's start-up: it writes one line on each channel named on its command
// line, one on a static channel object, and reports one error of its thread's buffer.
#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/kitcore_api/tracer.h"
#include "common/runtime/process_services.h"

namespace {
TraceChannelC g_probe_channel("Probe/Static");
}  // namespace

int main(int argc, char** argv) {
  ProcessServicesC services;
  TracerI* tracer = ProcessTracer();
  if (tracer == nullptr) return 2;
  for (int i = 1; i < argc; ++i) {
    TraceValuesT* handle = nullptr;
    tracer->Write(argv[i], &handle, "line on %s", MakeTextArgList(argv[i]));
  }
  g_probe_channel.Write("static channel object", NoArgs);
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  if (buffer == nullptr) return 3;
  buffer->AddError(0xE0150004, kSeverityWarning, StringC::FromText("no child", kEncAscii));
  buffer->ReportAll();
  return 0;
}
