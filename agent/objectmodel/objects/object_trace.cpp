/*
 * Holds one trace flag set per process object, built lazily and read by every trace check of the
 * object model.
 */
#include "agent/objectmodel/objects/object_trace.h"

#include "common/appprefs/app_settings.h"
#include "common/runtime/process_services.h"

namespace {

constexpr char kObjectModelTraceSetting[] = "KRKRLTRACE";

// Made once by the main run's start-up and kept by the process object.
struct ObjectTraceT {
  std::unique_ptr<TraceC> trace;
};

constinit ProcessServiceKeyT kObjectTraceKey{"object model trace"};

// Only InitObjectModelTrace uses this. Lookups go through FindValue, which can find nothing.
std::unique_ptr<TraceC>& Trace() {
  return ProcessServicesC::Get<ObjectTraceT>(kObjectTraceKey).trace;
}

}  // namespace

std::unique_ptr<TraceC> CreateObjectModelTrace() {
  auto trace = std::make_unique<TraceC>();
  (void)trace->Parse(GetEnvironmentSetting(kObjectModelTraceSetting), true);
  return trace;
}

bool InitObjectModelTrace() {
  std::unique_ptr<TraceC>& trace = Trace();
  // Only the first call builds, so a later change of the setting is not read.
  if (!trace) trace = CreateObjectModelTrace();
  return trace != nullptr;
}

const TraceC* GetObjectModelTrace() {
  const ObjectTraceT* held =
      ProcessServicesC::CurrentOrStanding().FindValue<ObjectTraceT>(kObjectTraceKey);
  // With no entry, or an entry not yet filled, the result is null.
  return held != nullptr ? held->trace.get() : nullptr;
}

bool IsObjectTraceOn(char letter, int bit) {
  const TraceC* trace = GetObjectModelTrace();
  return trace != nullptr && trace->IsSet(letter, bit);
}
