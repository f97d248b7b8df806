// The tracer's controller: the channel tree, the consumer list and the clock.
//
// Evaluating a channel: every consumer i has a level L(i) 0..9, every channel a detail d. Walking
// down from a first-level channel, a consumer's budget becomes L(i) at each channel that has its
// own setting for i and then loses that channel's detail; the consumer follows the channel while
// the budget is 0 or more. A channel's effective mask is its own setting where it has one, else
// its parent's effective mask where the budget allows:
//   effective = (enabled & explicit) | (~explicit & parent effective & budget mask).
// With level 9 and the default detail 1, eight generations below an enabled channel are followed;
// channels of detail 0 cost nothing.
//
// Every operation that changes or reads the tree runs under one recursive lock, so that a
// consumer may call back into the controller while it writes a line.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/kitcore_api/tracer.h"
#include "common/runtime/os_version.h"
#include "common/runtime/spin_lock.h"

// The name part of a channel text, after its detail prefix (one digit, optionally followed by a
// comma); *detail receives the digit, or -1 when there is no prefix.
const char* SkipTraceDetailPrefix(const char* text, int* detail);

// One channel.
class TraceControlVarC {
 public:
  TraceControlVarC(std::string name, TraceControlVarC* parent, std::int16_t detail);
  TraceControlVarC(const TraceControlVarC&) = delete;
  TraceControlVarC& operator=(const TraceControlVarC&) = delete;

  const std::string& Name() const { return name_; }
  TraceControlVarC* Parent() const { return parent_; }
  const std::vector<TraceControlVarC*>& Children() const { return children_; }
  void AddChild(TraceControlVarC* child) { children_.push_back(child); }

  // Handles point here.
  TraceValuesT values;

 private:
  std::string name_;  // the full path, without detail prefix
  TraceControlVarC* parent_;
  std::vector<TraceControlVarC*> children_;
};

class TraceControllerC : public TraceControllerI {
 public:
  // Reads the operating-system version: on the NT family the clock is the performance counter.
  TraceControllerC();
  virtual ~TraceControllerC();
  TraceControllerC(const TraceControllerC&) = delete;
  TraceControllerC& operator=(const TraceControllerC&) = delete;

  std::uint32_t AddConsumer(TraceConsumerI* consumer, void* unused, std::int32_t level) override;
  std::uint32_t RemoveConsumer(TraceConsumerI* consumer) override;
  std::uint32_t SetConsumerLevel(TraceConsumerI* consumer, std::int32_t level) override;
  std::uint32_t EnableChannel(TraceConsumerI* consumer, const char* channel) override;
  std::uint32_t DisableChannel(TraceConsumerI* consumer, const char* channel) override;
  std::uint32_t ResetChannel(TraceConsumerI* consumer, const char* channel) override;
  std::uint32_t LookupChannel(const char* channel, TraceValuesT** values) override;
  std::uint32_t SetChannelValues(const char* channel, const TraceValuesT& values) override;
  std::uint32_t GetChildCount(const char* channel, std::int32_t* count) override;
  std::uint32_t GetChildName(const char* channel, std::int32_t index, const char** name) override;
  std::uint32_t GetTime(std::int64_t* ticks) override;
  std::uint32_t GetTimeFrequency(std::int64_t* ticks_per_second) override;
  std::uint32_t GetProgramName(const char** name) override;
  std::uint32_t GetProcessId(std::int32_t* process_id) override;
  std::uint32_t GetExtraName(const char** name) override;

  // The lock of every operation above but the last four; consumers guard their own state with it
  // too, so that there is one lock order.
  RecursiveSpinLockC& Lock() { return lock_; }

  // The level of a registered consumer, -1 when it is not registered.
  std::int32_t ConsumerLevel(TraceConsumerI* consumer);
  // Whether the clock is the performance counter (else the time of day in microseconds).
  bool UsesPerformanceCounter() const { return use_counter_; }

 protected:
  // The values behind a handle: *handle when set, else the channel looked up (and stored back
  // when the handle pointer is not null). Null when the lookup fails. Under the lock.
  TraceValuesT* ResolveHandle(const char* channel, TraceValuesT** handle);
  // Passes a line to every consumer whose bit is set, in index order, removing those that fail.
  // Under the lock.
  void DispatchLine(std::uint32_t mask, const char* channel, std::int32_t indent,
                    const char* format, const ArgListC& arguments);
  // Tells every registered consumer that a channel's counter or timer changed. Under the lock.
  void NotifyCounterChanged(const char* channel, std::int32_t indent);
  // Stores copies of the non-null names (earlier copies stay valid) and the process id.
  void StoreNames(const char* program_name, const char* extra_name);

 private:
  struct ConsumerEntryT {
    TraceConsumerI* consumer = nullptr;  // null: a free entry
    std::int32_t level = kMaxTraceLevel;
  };

  TraceControlVarC* Find(const char* text);
  TraceControlVarC* FindOrCreate(const char* text);
  int IndexOf(TraceConsumerI* consumer) const;
  // Applies a channel to the budgets of every consumer slot.
  void SpendBudget(const TraceControlVarC& channel, int* budgets) const;
  // Evaluates the channel from the budgets left by its ancestors, then its whole subtree.
  void EvaluateWith(TraceControlVarC* channel, const int* budgets);
  // Evaluates the channel from scratch (budgets along the path from its first-level ancestor).
  void Evaluate(TraceControlVarC* channel);
  void EvaluateAll();
  // Clears a consumer bit from every channel's masks.
  void ClearConsumerBit(int index);
  void RemoveConsumerAt(int index);
  using ChangeBitsF = void (*)(TraceValuesT* values, std::uint32_t bit);
  std::uint32_t ChangeChannel(TraceConsumerI* consumer, const char* channel, ChangeBitsF change);

  RecursiveSpinLockC lock_;
  std::unordered_map<std::string, std::unique_ptr<TraceControlVarC>> channels_;
  std::vector<TraceControlVarC*> first_level_;
  std::vector<ConsumerEntryT> consumers_;
  // Every name given, kept so that the pointers handed out stay valid.
  std::deque<std::string> names_;
  // Read without the lock.
  std::atomic<const char*> program_name_{nullptr};
  std::atomic<const char*> extra_name_{nullptr};
  std::atomic<std::int32_t> process_id_{0};
  OsVersionC os_version_;
  bool use_counter_ = false;
  std::int64_t counter_frequency_ = 0;
  // The first reading of the time-of-day clock.
  bool clock_base_taken_ = false;
  std::int64_t base_seconds_ = 0;
  std::int32_t base_microseconds_ = 0;
};
