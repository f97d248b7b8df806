// The process tracer: code names a channel, a path of words separated by "/" such as
// "Configuring/Registry/Get", and the tracer decides from the settings of the program's trace
// control file which of its consumers (at most 32; in practice the one trace file) take lines of
// that channel. Channels form a tree: enabling "Configuring" enables "Configuring/Registry/Get"
// too, unless a finer setting says otherwise or the consumer's detail budget runs out. Besides
// lines, the tracer keeps a counter and a timer per channel.
//
// A channel text may start with one decimal digit, optionally followed by a comma: the detail
// prefix ("0,Error/Occurrence" has detail 0). The prefix is not part of the name, so "0,X" and
// "X" are one channel. Names compare exactly, letter case included.
//
// Channel handles: the operations that take a channel also take the address of a caller-owned
// handle (a pointer to the channel's values). A null handle is resolved on first use, by looking
// the channel up (creating it when missing), and stored back; later calls need no lookup.
//
// The tracer is reached through kitcore's GetProcessTracer (ordinal 3); the interfaces here are
// the views through which it is used.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/kitcore_api/kitcore.h"

class ArgListC;

// Status codes of the tracer.
inline constexpr std::uint32_t kTraceConsumerNotRegistered = 0xE0150003;
inline constexpr std::uint32_t kTraceNoSuchChild = 0xE0150004;
inline constexpr std::uint32_t kTraceClockUnavailable = 0xE0150005;
inline constexpr std::uint32_t kTraceNoSuchVariable = 0xE0150006;
// AddConsumer when all 32 consumer bits are taken.
inline constexpr std::uint32_t kTraceTooManyConsumers = 0xE0150007;

// The most consumers a tracer serves: a consumer's index is its bit in every mask.
inline constexpr int kMaxTraceConsumers = 32;
// Consumer levels and channel details run from 0 to 9.
inline constexpr int kMaxTraceLevel = 9;

// The values of one channel. A handle points at the values of a channel inside the tracer; they
// live as long as the tracer. The masks and the detail change only under the tracer's lock; the
// effective mask, the counter and the timer are read and changed without it.
struct TraceValuesT {
  TraceValuesT() = default;
  TraceValuesT(const TraceValuesT& other) { *this = other; }
  TraceValuesT& operator=(const TraceValuesT& other);

  // Bit i set: consumer i receives the channel's lines. What IsEnabled answers.
  std::atomic<std::uint32_t> effective_mask{0};
  // The channel's own on/off setting per consumer, and whether it has one (else it inherits).
  std::uint32_t enabled_bits = 0;
  std::uint32_t explicit_bits = 0;
  // 0..9: what following this channel costs a consumer's budget.
  std::int16_t detail = 0;
  std::atomic<std::int32_t> counter{0};
  // Clock ticks (see GetTimeFrequency); the start is 0 while the timer is stopped.
  std::atomic<std::int64_t> timer_total{0};
  std::atomic<std::int64_t> timer_start{0};
};

inline TraceValuesT& TraceValuesT::operator=(const TraceValuesT& other) {
  effective_mask.store(other.effective_mask.load(std::memory_order_relaxed),
                       std::memory_order_relaxed);
  enabled_bits = other.enabled_bits;
  explicit_bits = other.explicit_bits;
  detail = other.detail;
  counter.store(other.counter.load(std::memory_order_relaxed), std::memory_order_relaxed);
  timer_total.store(other.timer_total.load(std::memory_order_relaxed), std::memory_order_relaxed);
  timer_start.store(other.timer_start.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return *this;
}

// Something that receives trace lines.
class TraceConsumerI {
 public:
  // One line of a channel enabled for this consumer. A nonzero status removes the consumer.
  virtual std::uint32_t WriteTraceLine(const char* channel, std::int32_t indent, const char* format,
                                       const ArgListC& arguments) = 0;
  // A channel's counter or timer changed.
  virtual void CounterChanged(const char* channel, std::int32_t indent) = 0;
  // A channel was created (with the text that created it); the consumer may enable it.
  virtual void ChannelCreated(const char* channel) = 0;

 protected:
  ~TraceConsumerI() = default;
};

// The tracer's default consumer, the trace file, with its control variables.
class TraceDefaultConsumerI : public TraceConsumerI {
 public:
  // Sets a control variable by name (letter case ignored) from its text; kTraceNoSuchVariable for
  // a name that is not one.
  virtual std::uint32_t SetTraceControlVariable(const char* name, const char* value) = 0;
  virtual std::uint32_t SetTimestamp(std::uint8_t value) = 0;
  virtual std::uint32_t SetTimeDeltas(std::uint8_t value) = 0;
  virtual std::uint32_t SetTraceTimers(std::uint8_t value) = 0;
  virtual std::uint32_t SetTraceCounters(std::uint8_t value) = 0;
  // Also closes an open file, so that the next line opens the new name.
  virtual std::uint32_t SetFileName(const char* pattern) = 0;
  virtual std::uint32_t SetFlushFrequency(std::int32_t lines) = 0;
  virtual std::uint32_t SetMaxIndent(std::int32_t indent) = 0;
  virtual std::uint32_t SetMaxDetail(std::int32_t detail) = 0;

 protected:
  ~TraceDefaultConsumerI() = default;
};

// The channel table and the consumer list. All operations but the last four take the tracer's
// lock, so that a consumer may call back into the controller while it writes.
class TraceControllerI {
 public:
  // Registers the consumer in the first free entry (clearing that bit from every channel) or a
  // new one, then sets its level. The second argument is not used. kTraceTooManyConsumers when
  // all 32 entries are taken.
  virtual std::uint32_t AddConsumer(TraceConsumerI* consumer, void* unused, std::int32_t level) = 0;
  virtual std::uint32_t RemoveConsumer(TraceConsumerI* consumer) = 0;
  // Level clamped to 0..9.
  virtual std::uint32_t SetConsumerLevel(TraceConsumerI* consumer, std::int32_t level) = 0;
  // The channel's own setting for the consumer: on, off, or none (it inherits again).
  virtual std::uint32_t EnableChannel(TraceConsumerI* consumer, const char* channel) = 0;
  virtual std::uint32_t DisableChannel(TraceConsumerI* consumer, const char* channel) = 0;
  virtual std::uint32_t ResetChannel(TraceConsumerI* consumer, const char* channel) = 0;
  // Finds or creates the channel.
  virtual std::uint32_t LookupChannel(const char* channel, TraceValuesT** values) = 0;
  // Copies the enabled and explicit bits, the detail (clamped), the counter and the timer total
  // into the channel (creating it) and re-evaluates it.
  virtual std::uint32_t SetChannelValues(const char* channel, const TraceValuesT& values) = 0;
  // Of an existing channel; 0 children when it does not exist.
  virtual std::uint32_t GetChildCount(const char* channel, std::int32_t* count) = 0;
  // The child's name (its full path, without detail prefix); kTraceNoSuchChild when the channel
  // or the child does not exist.
  virtual std::uint32_t GetChildName(const char* channel, std::int32_t index,
                                     const char** name) = 0;
  // The clock, in ticks of GetTimeFrequency.
  virtual std::uint32_t GetTime(std::int64_t* ticks) = 0;
  virtual std::uint32_t GetTimeFrequency(std::int64_t* ticks_per_second) = 0;
  // The names given to Initialize (null until given) and the process id it stored.
  virtual std::uint32_t GetProgramName(const char** name) = 0;
  virtual std::uint32_t GetProcessId(std::int32_t* process_id) = 0;
  virtual std::uint32_t GetExtraName(const char** name) = 0;

 protected:
  ~TraceControllerI() = default;
};

// The tracer's second (current) interface.
class TracerI {
 public:
  // Stores the non-null names and the process id; with a control file, loads it into the
  // default consumer on top of the settings made so far and sets that consumer's level to its
  // maximum detail. A file that cannot be read changes nothing. Returns 0.
  virtual std::int32_t Initialize(const char* program_name, const char* control_file,
                                  const char* extra_name) = 0;
  virtual std::int32_t Shutdown() = 0;
  virtual TraceDefaultConsumerI* GetDefaultConsumer() = 0;
  virtual void DoNothing() = 0;
  // The channel's effective mask: nonzero when some consumer takes its lines; 0 when the lookup
  // fails. With a null handle pointer the channel is looked up on every call.
  virtual std::uint32_t IsEnabled(const char* channel, TraceValuesT** handle) = 0;
  // Passes the line to every consumer of the channel, in index order; a consumer that answers
  // with a nonzero status is removed. False for a null handle pointer or a channel no consumer
  // takes.
  virtual bool Write(const char* channel, TraceValuesT** handle, const char* format,
                     const ArgListC& arguments) = 0;
  // When the channel is enabled, raises the process's indent depth by one and returns true.
  virtual bool Enter(const char* channel, TraceValuesT** handle) = 0;
  // Lowers the indent depth; only after an Enter that returned true.
  virtual void Leave() = 0;
  // Changes the channel's counter and tells every consumer.
  virtual void AddToCounter(const char* channel, TraceValuesT** handle, std::int32_t delta) = 0;
  virtual void SubtractFromCounter(const char* channel, TraceValuesT** handle,
                                   std::int32_t delta) = 0;
  // Starts the channel's timer; false when the lookup fails.
  virtual bool StartTimer(const char* channel, TraceValuesT** handle) = 0;
  // Only with a resolved handle and a running timer: adds the time since the start to the total,
  // tells every consumer and stops the timer.
  virtual void StopTimer(const char* channel, TraceValuesT** handle) = 0;
  // Any output may be null. True.
  virtual bool GetCounterValues(const char* channel, TraceValuesT** handle, std::int32_t* counter,
                                std::int64_t* timer_total, std::int64_t* frequency) = 0;

 protected:
  ~TracerI() = default;
};

// The tracer's first interface: TracerI's first twelve operations, with a printf-style Write
// whose argument list is built from the format.
class TracerV1I {
 public:
  virtual std::int32_t Initialize(const char* program_name, const char* control_file,
                                  const char* extra_name) = 0;
  virtual std::int32_t Shutdown() = 0;
  virtual TraceDefaultConsumerI* GetDefaultConsumer() = 0;
  virtual void DoNothing() = 0;
  virtual std::uint32_t IsEnabled(const char* channel, TraceValuesT** handle) = 0;
  virtual bool Write(const char* channel, TraceValuesT** handle, const char* format, ...) = 0;
  virtual bool Enter(const char* channel, TraceValuesT** handle) = 0;
  virtual void Leave() = 0;
  virtual void AddToCounter(const char* channel, TraceValuesT** handle, std::int32_t delta) = 0;
  virtual void SubtractFromCounter(const char* channel, TraceValuesT** handle,
                                   std::int32_t delta) = 0;
  virtual bool StartTimer(const char* channel, TraceValuesT** handle) = 0;
  virtual void StopTimer(const char* channel, TraceValuesT** handle) = 0;

 protected:
  ~TracerV1I() = default;
};

// The two views of the process tracer (kitcore.h's GetProcessTracer with version 2 and 1).
inline TracerI* ProcessTracer() { return static_cast<TracerI*>(GetProcessTracer(2)); }
inline TracerV1I* ProcessTracerV1() { return static_cast<TracerV1I*>(GetProcessTracer(1)); }

// A named channel of the process tracer, meant as a static object per channel name: it keeps
// the channel's handle once the tracer has resolved it. Safe to use from several threads.
class TraceChannelC {
 public:
  explicit constexpr TraceChannelC(const char* name) : name_(name) {}
  TraceChannelC(const TraceChannelC&) = delete;
  TraceChannelC& operator=(const TraceChannelC&) = delete;

  const char* Name() const { return name_; }

  // Writes one line (format in the system code page) when the channel is enabled; whether it was
  // written.
  bool Write(const char* format, const ArgListC& arguments) {
    TracerI* tracer = ProcessTracer();
    if (tracer == nullptr) return false;
    TraceValuesT* handle = handle_.load(std::memory_order_acquire);
    const bool written = tracer->Write(name_, &handle, format, arguments);
    handle_.store(handle, std::memory_order_release);
    return written;
  }

  // Raises the process's indent by one when the channel is enabled; whether it did (a Leave is
  // then owed).
  bool Enter() {
    TracerI* tracer = ProcessTracer();
    if (tracer == nullptr) return false;
    TraceValuesT* handle = handle_.load(std::memory_order_acquire);
    const bool entered = tracer->Enter(name_, &handle);
    handle_.store(handle, std::memory_order_release);
    return entered;
  }
  void Leave() {
    if (TracerI* tracer = ProcessTracer()) tracer->Leave();
  }

  // Whether some consumer takes the channel's lines.
  bool IsEnabled() {
    if (TraceValuesT* handle = handle_.load(std::memory_order_acquire)) {
      return handle->effective_mask.load(std::memory_order_relaxed) != 0;
    }
    TracerI* tracer = ProcessTracer();
    if (tracer == nullptr) return false;
    TraceValuesT* handle = nullptr;
    const bool enabled = tracer->IsEnabled(name_, &handle) != 0;
    handle_.store(handle, std::memory_order_release);
    return enabled;
  }

 private:
  std::atomic<TraceValuesT*> handle_{nullptr};
  const char* name_;
};

// The indent of a channel for the life of the object: entered at construction when the channel
// is enabled, left at the end however the scope is left.
class TraceIndentC {
 public:
  explicit TraceIndentC(TraceChannelC& channel) : channel_(channel), entered_(channel.Enter()) {}
  ~TraceIndentC() {
    if (entered_) channel_.Leave();
  }
  TraceIndentC(const TraceIndentC&) = delete;
  TraceIndentC& operator=(const TraceIndentC&) = delete;

 private:
  TraceChannelC& channel_;
  bool entered_;
};
