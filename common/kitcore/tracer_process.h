// The tracer object and the process's one tracer. TracerC is a TraceControllerC with the TracerI
// and TracerV1I views, an indent depth shared by the whole process, and the trace file as its
// default consumer.
//
// The process tracer (GetProcessTracer) is made on first use and runs its start-up then: the
// program name is the program module's file name without ".exe", and the trace control file is
// the module path with its final "exe" replaced by "trace" (C:\Program\agent.exe reads
// C:\Program\agent.trace). Programs may call Initialize again with their own names and files;
// each file is loaded on top of the settings already made.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/kitcore/trace_file.h"
#include "common/kitcore/tracer_channels.h"
#include "common/kitcore_api/tracer.h"

class TracerC final : public TracerI, public TraceControllerC, public TracerV1I {
 public:
  // A tracer with no channels and the trace file registered as consumer 0 with level 9.
  TracerC();
  ~TracerC() override;

  std::int32_t Initialize(const char* program_name, const char* control_file,
                          const char* extra_name) override;
  std::int32_t Shutdown() override;
  TraceDefaultConsumerI* GetDefaultConsumer() override;
  void DoNothing() override;
  std::uint32_t IsEnabled(const char* channel, TraceValuesT** handle) override;
  bool Write(const char* channel, TraceValuesT** handle, const char* format,
             const ArgListC& arguments) override;
  bool Write(const char* channel, TraceValuesT** handle, const char* format, ...) override;
  bool Enter(const char* channel, TraceValuesT** handle) override;
  void Leave() override;
  void AddToCounter(const char* channel, TraceValuesT** handle, std::int32_t delta) override;
  void SubtractFromCounter(const char* channel, TraceValuesT** handle, std::int32_t delta) override;
  bool StartTimer(const char* channel, TraceValuesT** handle) override;
  void StopTimer(const char* channel, TraceValuesT** handle) override;
  bool GetCounterValues(const char* channel, TraceValuesT** handle, std::int32_t* counter,
                        std::int64_t* timer_total, std::int64_t* frequency) override;

  TraceConsumerFileC* FileConsumer() { return default_consumer_.get(); }
  // The process's indent depth.
  std::int32_t IndentDepth() const { return indent_.load(std::memory_order_relaxed); }

 private:
  // Changed with atomic operations: one depth for all threads.
  std::atomic<std::int32_t> indent_{0};
  std::unique_ptr<TraceConsumerFileC> default_consumer_;
};

// The program name and the control file name of a program module path (a Windows path).
std::string TraceProgramNameOf(const std::string& module_path);
std::string TraceControlFileOf(const std::string& module_path);

// The start-up of the process tracer: reads the program module's path (at most 260 characters;
// nothing happens when it cannot be read) and calls Initialize with the program name and the
// control file name.
void InitProcessTracer(TracerI* tracer);

// The process tracer object itself, for tests linked with kitcore_static (which may register
// consumers of their own on it); made on first use like GetProcessTracer.
TracerC* ProcessTracerObject();
