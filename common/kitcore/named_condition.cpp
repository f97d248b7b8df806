#include "common/kitcore/named_condition.h"

#include "common/foundation/arg_list.h"
#include "common/kitcore_api/tracer.h"
#include "common/runtime/error_report.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"

namespace {

TraceChannelC g_condition_channel("Communication/Condition");

constexpr char kEventFailedText[] =
    "\1\1e\1Failed to create condition variable %S\1Error code %d\1";

void TraceCondition(const char* format, const StringC& name) {
  g_condition_channel.Write(format, MakeStringArgList(name));
}

}  // namespace

NamedConditionC::NamedConditionC(const StringC& name) : name_(name) {
  event_ = plat::CreateEventW(nullptr, /*manual_reset=*/1, /*initial_state=*/0, nullptr);
  if (event_ == nullptr) {
    const plat::DWORD error = plat::GetLastError();
    ArgListC arguments;
    arguments.AddStringArg(name_).AddUInt32Arg(error);
    ReportError(kConditionEventFailed, kEventFailedText, arguments);
  }
  if (name_.IsEmpty()) {
    g_condition_channel.Write("Condition: created", NoArgs);
  } else {
    TraceCondition("Condition '%S': created", name_);
  }
}

NamedConditionC::~NamedConditionC() {
  if (event_ != nullptr) plat::CloseHandle(event_);
}

std::int32_t NamedConditionC::Waiters() const {
  SpinLockGuardM<SpinLockC> hold(internal_);
  return waiters_;
}

void NamedConditionC::Wait(SpinLockC* outer) {
  const std::uint32_t self = plat::GetCurrentThreadId();
  if (g_condition_channel.IsEnabled()) TraceCondition("Condition '%S': waiting", name_);

  internal_.LockForThread(self);
  ++waiters_;
  const std::uint32_t generation = generation_;
  internal_.Unlock();
  if (outer != nullptr) outer->Unlock();

  if (event_ == nullptr) {
    // Without an event a wait is a short pause; callers re-check their condition.
    plat::Sleep(1);
  } else {
    for (;;) {
      const bool failed = plat::WaitForSingleObject(event_, plat::INFINITE) == plat::WAIT_FAILED;
      internal_.LockForThread(self);
      const bool released = to_wake_ >= 1 && generation_ != generation;
      // The event is still set for the waiters of an earlier broadcast: let them leave and reset
      // it instead of spinning through the wait.
      const bool draining = !released && to_wake_ >= 1;
      internal_.Unlock();
      if (released || failed) break;
      if (draining) plat::Sleep(1);
    }
  }

  if (outer != nullptr) outer->LockForThread(self);
  internal_.LockForThread(self);
  --waiters_;
  // A waiter that did not count in a broadcast (no event, a failed wait) leaves to_wake alone.
  if (to_wake_ > 0 && generation_ != generation) {
    // The reset happens under the internal lock, so that it cannot clear the event of a
    // broadcast made after the last waiter of this one left.
    if (--to_wake_ == 0 && event_ != nullptr) plat::ResetEvent(event_);
  }
  TraceCondition("Condition '%S': woken", name_);
  internal_.Unlock();
}

void NamedConditionC::Broadcast() {
  SpinLockGuardM<SpinLockC> hold(internal_);
  if (waiters_ == 0) {
    if (g_condition_channel.IsEnabled()) {
      TraceCondition("Condition '%S': not broadcast, no waiters", name_);
    }
    return;
  }
  if (event_ != nullptr) plat::SetEvent(event_);
  to_wake_ = waiters_;
  ++generation_;
  if (g_condition_channel.IsEnabled()) TraceCondition("Condition '%S': broadcast", name_);
}
