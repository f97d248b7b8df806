/*
 * Keeps one process-wide trace configuration for the object model, parsed from the KRKRLTRACE
 * environment setting. InitObjectModelTrace creates it only once. Before that, and after the
 * testing reset, GetObjectModelTrace is null and IsObjectTraceOn answers false for every letter
 * and bit.
 */
#include "agent/objects/object_trace.h"

#include "common/appprefs/app_settings.h"

namespace {

constexpr char kObjectModelTraceSetting[] = "KRKRLTRACE";

// Made once by the main run's start-up and kept until the process ends.
std::unique_ptr<TraceC> g_object_trace;

}  // namespace

std::unique_ptr<TraceC> CreateObjectModelTrace() {
  auto trace = std::make_unique<TraceC>();
  (void)trace->Parse(GetEnvironmentSetting(kObjectModelTraceSetting), true);
  return trace;
}

bool InitObjectModelTrace() {
  if (!g_object_trace) g_object_trace = CreateObjectModelTrace();
  return g_object_trace != nullptr;
}

const TraceC* GetObjectModelTrace() { return g_object_trace.get(); }

bool IsObjectTraceOn(char letter, int bit) {
  const TraceC* trace = GetObjectModelTrace();
  return trace != nullptr && trace->IsSet(letter, bit);
}

void ResetObjectModelTraceForTesting() { g_object_trace.reset(); }
