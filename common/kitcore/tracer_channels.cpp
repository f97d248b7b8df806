/*
 * Implements the tracer's controller: a channel tree keyed by full path, a list of consumer slots
 * whose index is the consumer's bit in every channel mask, the evaluation that turns consumer
 * levels and channel details into each channel's effective mask, and the clock and process names.
 * Every public operation on the tree takes the recursive lock, finds or creates the channel,
 * changes its bits and then re-evaluates that channel's subtree, or every tree when a level
 * changes. Removing a consumer frees its slot and clears its bit everywhere, so a later consumer
 * can reuse both. Consumers are called while the lock is held and may call back in, so loops go by
 * index and check entries again afterwards.
 */
#include "common/kitcore/tracer_channels.h"

#include <algorithm>
#include <cstring>

#include "common/runtime/process_helpers.h"
#include "platform/sysinfo.h"

namespace {

// The index must be below 32, since the masks are 32 bits wide and a larger shift is undefined.
constexpr std::uint32_t Bit(int index) { return std::uint32_t{1} << index; }

// Out-of-range values saturate: 12 becomes kMaxTraceLevel and -3 becomes 0. Used for consumer
// levels and for channel details.
std::int32_t ClampLevel(std::int32_t level) {
  return std::clamp<std::int32_t>(level, 0, kMaxTraceLevel);
}

using Guard = SpinLockGuardM<RecursiveSpinLockC>;

}  // namespace

// Only one leading digit is read: "3,net/io" gives detail 3 and "net/io", "3net" gives 3 and
// "net", and "12,a" gives 1 and "2,a". The text must not be null.
const char* SkipTraceDetailPrefix(const char* text, int* detail) {
  *detail = -1;
  if (text[0] < '0' || text[0] > '9') return text;
  *detail = text[0] - '0';
  return text[1] == ',' ? text + 2 : text + 1;
}

TraceControlVarC::TraceControlVarC(std::string name, TraceControlVarC* parent, std::int16_t detail)
    : name_(std::move(name)), parent_(parent) {
  values.detail = detail;
}

// ---- Construction ------------------------------------------------------------------------------

TraceControllerC::TraceControllerC() {
  // Falls back to the time of day in microseconds, so the frequency of 1000000 matches the unit
  // GetTime uses then.
  std::int64_t frequency = 0;
  use_counter_ = os_version_.PlatformCode() == OsVersionC::kWin32Nt &&
                 plat::QueryPerformanceFrequency(&frequency) && frequency > 0;
  counter_frequency_ = use_counter_ ? frequency : 1000000;
}

TraceControllerC::~TraceControllerC() = default;

// ---- Consumers ---------------------------------------------------------------------------------

int TraceControllerC::IndexOf(TraceConsumerI* consumer) const {
  // Free slots hold null, so a null consumer is rejected here rather than matching the first free
  // slot.
  if (consumer == nullptr) return -1;
  for (std::size_t i = 0; i < consumers_.size(); ++i) {
    if (consumers_[i].consumer == consumer) return static_cast<int>(i);
  }
  return -1;
}

void TraceControllerC::ClearConsumerBit(int index) {
  const std::uint32_t keep = ~Bit(index);
  for (auto& [name, channel] : channels_) {
    TraceValuesT& values = channel->values;
    // All three sets lose the bit, so nothing of the old consumer remains for whoever takes the
    // slot next.
    values.effective_mask.fetch_and(keep, std::memory_order_relaxed);
    values.enabled_bits &= keep;
    // A reused bit starts without settings: the new consumer inherits everywhere.
    values.explicit_bits &= keep;
  }
}

void TraceControllerC::RemoveConsumerAt(int index) {
  // The slot stays in the vector, so the other consumers keep their indices and therefore their
  // bits.
  consumers_[index] = ConsumerEntryT();
  // No channel claims a consumer that is gone.
  ClearConsumerBit(index);
}

std::uint32_t TraceControllerC::AddConsumer(TraceConsumerI* consumer, void*, std::int32_t level) {
  Guard hold(lock_);
  // The lowest free slot is reused first; the vector never shrinks.
  int index = -1;
  for (std::size_t i = 0; i < consumers_.size() && index < 0; ++i) {
    if (consumers_[i].consumer == nullptr) index = static_cast<int>(i);
  }
  if (index >= 0) {
    ClearConsumerBit(index);
  } else {
    // Only bits 0..31 exist in the masks.
    if (consumers_.size() >= static_cast<std::size_t>(kMaxTraceConsumers)) {
      return kTraceTooManyConsumers;
    }
    index = static_cast<int>(consumers_.size());
    consumers_.emplace_back();
  }
  consumers_[index] = ConsumerEntryT{consumer, kMaxTraceLevel};
  // The entry starts at the maximum level; SetConsumerLevel takes the recursive lock again, clamps
  // the level and evaluates every tree so the new bit shows up wherever its level reaches. It
  // returns 0 here because the consumer was just registered.
  return SetConsumerLevel(consumer, level);
}

std::uint32_t TraceControllerC::RemoveConsumer(TraceConsumerI* consumer) {
  Guard hold(lock_);
  const int index = IndexOf(consumer);
  if (index < 0) return kTraceConsumerNotRegistered;
  RemoveConsumerAt(index);
  return 0;
}

std::uint32_t TraceControllerC::SetConsumerLevel(TraceConsumerI* consumer, std::int32_t level) {
  Guard hold(lock_);
  const int index = IndexOf(consumer);
  if (index < 0) return kTraceConsumerNotRegistered;
  consumers_[index].level = ClampLevel(level);
  // A level changes the budgets of every channel, so every tree is evaluated again.
  EvaluateAll();
  return 0;
}

std::int32_t TraceControllerC::ConsumerLevel(TraceConsumerI* consumer) {
  Guard hold(lock_);
  const int index = IndexOf(consumer);
  return index < 0 ? -1 : consumers_[index].level;
}

void TraceControllerC::DispatchLine(std::uint32_t mask, const char* channel, std::int32_t indent,
                                    const char* format, const ArgListC& arguments) {
  // The size is read again on each round because a consumer may add or remove consumers while it
  // writes. A non-zero result from WriteTraceLine drops the consumer.
  for (std::size_t i = 0; i < consumers_.size(); ++i) {
    TraceConsumerI* consumer = consumers_[i].consumer;
    if (consumer == nullptr || (mask & Bit(static_cast<int>(i))) == 0) continue;
    if (consumer->WriteTraceLine(channel, indent, format, arguments) != 0) {
      // The consumer may have been removed or replaced while it wrote.
      if (consumers_[i].consumer == consumer) RemoveConsumerAt(static_cast<int>(i));
    }
  }
}

void TraceControllerC::NotifyCounterChanged(const char* channel, std::int32_t indent) {
  // Every registered consumer is told, whatever the channel's mask.
  for (std::size_t i = 0; i < consumers_.size(); ++i) {
    if (TraceConsumerI* consumer = consumers_[i].consumer) {
      consumer->CounterChanged(channel, indent);
    }
  }
}

// ---- Channels ----------------------------------------------------------------------------------

TraceControlVarC* TraceControllerC::Find(const char* text) {
  if (text == nullptr) return nullptr;
  int detail = -1;
  // Any detail prefix is ignored; channels are keyed by the name alone.
  const auto found = channels_.find(SkipTraceDetailPrefix(text, &detail));
  return found == channels_.end() ? nullptr : found->second.get();
}

TraceControlVarC* TraceControllerC::FindOrCreate(const char* text) {
  if (text == nullptr) return nullptr;
  int detail = -1;
  const char* name = SkipTraceDetailPrefix(text, &detail);
  if (const auto found = channels_.find(name); found != channels_.end()) {
    TraceControlVarC* channel = found->second.get();
    // A prefix on an existing channel overrides its detail; no prefix leaves it as it is.
    if (detail >= 0 && detail != channel->values.detail) {
      channel->values.detail = static_cast<std::int16_t>(detail);
    }
    return channel;
  }
  // The parent text keeps the detail prefix, so ancestors are created with the same detail.
  TraceControlVarC* parent = nullptr;
  // Ancestors are created first, recursively: "2,a/b/c" creates "2,a/b", which creates "2,a", so
  // a, a/b and a/b/c all get detail 2. Without a prefix each gets detail 1.
  if (const char* slash = std::strrchr(name, '/')) {
    parent = FindOrCreate(std::string(text, slash).c_str());
    if (parent == nullptr) return nullptr;
  }
  auto created = std::make_unique<TraceControlVarC>(
      std::string(name), parent, static_cast<std::int16_t>(detail >= 0 ? detail : 1));
  TraceControlVarC* channel = created.get();
  // The key is the stored name without prefix. Channels are held by unique_ptr, so rehashing the
  // map does not move them and pointers to them stay valid.
  channels_.emplace(channel->Name(), std::move(created));
  if (parent != nullptr) {
    parent->AddChild(channel);
  } else {
    first_level_.push_back(channel);
  }
  // The new channel has no children yet, so only it is evaluated, inheriting from its parent at
  // once.
  Evaluate(channel);
  // A consumer may enable the new channel in turn; entries may change meanwhile.
  for (std::size_t i = 0; i < consumers_.size(); ++i) {
    // Consumers receive the text as given, prefix included.
    if (TraceConsumerI* consumer = consumers_[i].consumer) consumer->ChannelCreated(text);
  }
  return channel;
}

// Where a consumer has its own setting on this channel its budget restarts at its level; every
// slot then pays the channel's detail. Slots past the registered ones change too, but no mask bit
// reads them.
void TraceControllerC::SpendBudget(const TraceControlVarC& channel, int* budgets) const {
  for (int i = 0; i < kMaxTraceConsumers; ++i) {
    if (static_cast<std::size_t>(i) < consumers_.size() &&
        (channel.values.explicit_bits & Bit(i)) != 0) {
      budgets[i] = consumers_[i].level;
    }
    budgets[i] -= channel.values.detail;
  }
}

void TraceControllerC::EvaluateWith(TraceControlVarC* channel, const int* inherited) {
  int budgets[kMaxTraceConsumers];
  std::copy(inherited, inherited + kMaxTraceConsumers, budgets);
  SpendBudget(*channel, budgets);
  std::uint32_t budget_mask = 0;
  for (int i = 0; i < kMaxTraceConsumers; ++i) {
    // A consumer follows this channel only while its budget is 0 or more. Example: consumer 0 at
    // level 2 enables "a" of detail 1, so the budget at "a" is 1, at "a/b" 0 (followed), at
    // "a/b/c" -1 (not followed).
    if (budgets[i] >= 0) budget_mask |= Bit(i);
  }
  TraceValuesT& values = channel->values;
  std::uint32_t effective = values.enabled_bits & values.explicit_bits;
  // A first-level channel has no parent, so only its own enabled bits count.
  if (TraceControlVarC* parent = channel->Parent()) {
    effective |= ~values.explicit_bits &
                 parent->values.effective_mask.load(std::memory_order_relaxed) & budget_mask;
  }
  values.effective_mask.store(effective, std::memory_order_relaxed);
  // The whole subtree follows, also when this channel went off: its descendants must not keep
  // bits they inherited from it.
  for (TraceControlVarC* child : channel->Children()) EvaluateWith(child, budgets);
}

void TraceControllerC::Evaluate(TraceControlVarC* channel) {
  // The ancestors are collected upward and replayed from the top, giving the same budgets
  // EvaluateAll would pass down to this channel.
  std::vector<const TraceControlVarC*> ancestors;
  for (const TraceControlVarC* up = channel->Parent(); up != nullptr; up = up->Parent()) {
    ancestors.push_back(up);
  }
  int budgets[kMaxTraceConsumers] = {};
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) SpendBudget(**it, budgets);
  EvaluateWith(channel, budgets);
}

void TraceControllerC::EvaluateAll() {
  const int budgets[kMaxTraceConsumers] = {};
  for (TraceControlVarC* channel : first_level_) EvaluateWith(channel, budgets);
}

std::uint32_t TraceControllerC::ChangeChannel(TraceConsumerI* consumer, const char* channel,
                                              ChangeBitsF change) {
  Guard hold(lock_);
  // The consumer is checked before the channel is created, and checked again after, because
  // creation calls every consumer.
  const int index = IndexOf(consumer);
  if (index < 0) return kTraceConsumerNotRegistered;
  TraceControlVarC* found = FindOrCreate(channel);
  if (found == nullptr) return kTraceNoSuchVariable;
  // Creating the channel may have let a consumer remove itself.
  if (consumers_[index].consumer != consumer) return kTraceConsumerNotRegistered;
  // The bit is the consumer's slot index.
  change(&found->values, Bit(index));
  Evaluate(found);
  return 0;
}

std::uint32_t TraceControllerC::EnableChannel(TraceConsumerI* consumer, const char* channel) {
  return ChangeChannel(consumer, channel, [](TraceValuesT* values, std::uint32_t bit) {
    // Enable and disable both mark the setting as the consumer's own, which stops inheritance from
    // the parent.
    values->enabled_bits |= bit;
    values->explicit_bits |= bit;
  });
}

std::uint32_t TraceControllerC::DisableChannel(TraceConsumerI* consumer, const char* channel) {
  return ChangeChannel(consumer, channel, [](TraceValuesT* values, std::uint32_t bit) {
    values->enabled_bits &= ~bit;
    values->explicit_bits |= bit;
  });
}

std::uint32_t TraceControllerC::ResetChannel(TraceConsumerI* consumer, const char* channel) {
  return ChangeChannel(consumer, channel, [](TraceValuesT* values, std::uint32_t bit) {
    // Clearing both bits makes the channel inherit from its parent again for this consumer.
    values->enabled_bits &= ~bit;
    values->explicit_bits &= ~bit;
  });
}

std::uint32_t TraceControllerC::LookupChannel(const char* channel, TraceValuesT** values) {
  Guard hold(lock_);
  // A missing channel is created, so a lookup of any non-null text succeeds.
  TraceControlVarC* found = FindOrCreate(channel);
  if (found == nullptr) return kTraceNoSuchVariable;
  if (values != nullptr) *values = &found->values;
  return 0;
}

TraceValuesT* TraceControllerC::ResolveHandle(const char* channel, TraceValuesT** handle) {
  // A handle already set is returned without the lock.
  if (handle != nullptr && *handle != nullptr) return *handle;
  TraceValuesT* values = nullptr;
  if (LookupChannel(channel, &values) != 0) return nullptr;
  if (handle != nullptr) *handle = values;
  return values;
}

std::uint32_t TraceControllerC::SetChannelValues(const char* channel, const TraceValuesT& values) {
  Guard hold(lock_);
  TraceControlVarC* found = FindOrCreate(channel);
  if (found == nullptr) return kTraceNoSuchVariable;
  TraceValuesT& target = found->values;
  // Only bits of registered consumers can be set.
  std::uint32_t registered = 0;
  // Bits of free slots are dropped, so they cannot carry settings to a consumer that reuses the
  // slot later.
  for (std::size_t i = 0; i < consumers_.size(); ++i) {
    if (consumers_[i].consumer != nullptr) registered |= Bit(static_cast<int>(i));
  }
  target.enabled_bits = values.enabled_bits & registered;
  target.explicit_bits = values.explicit_bits & registered;
  target.detail = static_cast<std::int16_t>(ClampLevel(values.detail));
  target.counter.store(values.counter.load(std::memory_order_relaxed), std::memory_order_relaxed);
  target.timer_total.store(values.timer_total.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
  Evaluate(found);
  return 0;
}

std::uint32_t TraceControllerC::GetChildCount(const char* channel, std::int32_t* count) {
  Guard hold(lock_);
  const TraceControlVarC* found = Find(channel);
  if (count != nullptr) {
    *count = found == nullptr ? 0 : static_cast<std::int32_t>(found->Children().size());
  }
  return 0;
}

std::uint32_t TraceControllerC::GetChildName(const char* channel, std::int32_t index,
                                             const char** name) {
  Guard hold(lock_);
  const TraceControlVarC* found = Find(channel);
  if (found == nullptr || index < 0 ||
      static_cast<std::size_t>(index) >= found->Children().size()) {
    return kTraceNoSuchChild;
  }
  // The name points into the channel's own string.
  if (name != nullptr) *name = found->Children()[index]->Name().c_str();
  return 0;
}

// ---- Clock and names ---------------------------------------------------------------------------

std::uint32_t TraceControllerC::GetTime(std::int64_t* ticks) {
  Guard hold(lock_);
  std::int64_t now = 0;
  if (use_counter_) {
    if (!plat::QueryPerformanceCounter(&now)) return kTraceClockUnavailable;
  } else {
    TimeOfDayT time{};
    if (GetTimeOfDay(&time) != 0) return kTraceClockUnavailable;
    // The first reading becomes the base, so the first call yields 0; the lock keeps two first
    // calls from both setting it.
    if (!clock_base_taken_) {
      clock_base_taken_ = true;
      base_seconds_ = time.seconds;
      base_microseconds_ = time.microseconds;
    }
    // A negative microsecond difference is made up by the seconds: base 100 s 900000 µs and now
    // 101 s 100000 µs give 1000000 - 800000 = 200000.
    now = (time.seconds - base_seconds_) * 1000000 + (time.microseconds - base_microseconds_);
  }
  if (ticks != nullptr) *ticks = now;
  return 0;
}

std::uint32_t TraceControllerC::GetTimeFrequency(std::int64_t* ticks_per_second) {
  if (ticks_per_second != nullptr) *ticks_per_second = counter_frequency_;
  return 0;
}

void TraceControllerC::StoreNames(const char* program_name, const char* extra_name) {
  Guard hold(lock_);
  if (program_name != nullptr) {
    // Adding to the back of a deque leaves the earlier strings where they are, so pointers handed
    // out before stay valid. The release stores pair with the acquire loads in the getters below.
    program_name_.store(names_.emplace_back(program_name).c_str(), std::memory_order_release);
  }
  if (extra_name != nullptr) {
    extra_name_.store(names_.emplace_back(extra_name).c_str(), std::memory_order_release);
  }
  process_id_.store(static_cast<std::int32_t>(plat::GetCurrentProcessId()),
                    std::memory_order_release);
}

std::uint32_t TraceControllerC::GetProgramName(const char** name) {
  if (name != nullptr) *name = program_name_.load(std::memory_order_acquire);
  return 0;
}

std::uint32_t TraceControllerC::GetProcessId(std::int32_t* process_id) {
  if (process_id != nullptr) *process_id = process_id_.load(std::memory_order_acquire);
  return 0;
}

std::uint32_t TraceControllerC::GetExtraName(const char** name) {
  if (name != nullptr) *name = extra_name_.load(std::memory_order_acquire);
  return 0;
}
