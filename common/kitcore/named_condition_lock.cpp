// NamedLockC and its tokens. One process-wide guard protects the holder and share fields of every
// lock; it is the outer lock that the locks' conditions release while waiting, so the lock order
// is the guard, then a condition's internal lock. Nothing that may take a named lock itself (an
// error report reads message catalogues, which are guarded by one) runs under the guard.
#include "common/foundation/arg_list.h"
#include "common/kitcore/named_condition.h"
#include "common/kitcore_api/tracer.h"
#include "common/runtime/error_report.h"
#include "platform/sysinfo.h"

namespace {

SpinLockC g_lock_state_guard;

TraceChannelC g_lock_channel("Communication/Lock");

constexpr char kUpgradeRefusedText[] =
    "\1\1e\1Cannot upgrade lock '%S'\1The thread holds the lock more than once, so the upgrade "
    "would wait for the thread itself\1";
constexpr char kSharedRefusedText[] =
    "\1\1e\1Cannot lock '%S' shared\1The thread holds the lock's intent, so the request would "
    "wait for the thread itself\1";

void TraceLock(const char* format, const StringC& name) {
  g_lock_channel.Write(format, MakeStringArgList(name));
}

}  // namespace

// ---- LockTokenC --------------------------------------------------------------------------------

LockTokenC& LockTokenC::operator=(LockTokenC&& other) noexcept {
  if (this != &other) {
    Release();
    thread_id_ = std::exchange(other.thread_id_, 0);
    lock_ = std::exchange(other.lock_, nullptr);
    mode_ = std::exchange(other.mode_, ModeE::kNone);
  }
  return *this;
}

void LockTokenC::Release() {
  if (lock_ != nullptr) lock_->ReleaseToken(*this);
  thread_id_ = 0;
  lock_ = nullptr;
  mode_ = ModeE::kNone;
}

// ---- NamedLockC --------------------------------------------------------------------------------

NamedLockC::NamedLockC(const StringC& name) : condition_(name) {}

NamedLockC::~NamedLockC() = default;

std::int32_t NamedLockC::SharedHoldsOf(std::uint32_t thread_id) const {
  for (const auto& [holder, count] : shared_holders_) {
    if (holder == thread_id) return count;
  }
  return 0;
}

void NamedLockC::CountSharedHold(std::uint32_t thread_id, std::int32_t delta) {
  for (auto it = shared_holders_.begin(); it != shared_holders_.end(); ++it) {
    if (it->first != thread_id) continue;
    it->second += delta;
    if (it->second <= 0) shared_holders_.erase(it);
    return;
  }
  if (delta > 0) shared_holders_.emplace_back(thread_id, delta);
}

LockTokenC NamedLockC::LockShared() {
  const std::uint32_t self = plat::GetCurrentThreadId();
  g_lock_state_guard.LockForThread(self);
  if (intent_holder_.load(std::memory_order_relaxed) == self) {
    g_lock_state_guard.Unlock();
    ReportError(kLockSharedRefused, kSharedRefusedText, MakeStringArgList(Name()));
    return LockTokenC();
  }
  bool waited = false;
  while (intent_holder_.load(std::memory_order_relaxed) != 0) {
    if (!waited) TraceLock("Lock '%S' (shared): waiting", Name());
    waited = true;
    condition_.Wait(&g_lock_state_guard);
  }
  share_count_.fetch_add(1, std::memory_order_acq_rel);
  CountSharedHold(self, 1);
  TraceLock("Lock '%S' (shared): granted", Name());
  g_lock_state_guard.Unlock();
  return LockTokenC(self, this, LockTokenC::ModeE::kShared);
}

LockTokenC NamedLockC::LockIntent() {
  const std::uint32_t self = plat::GetCurrentThreadId();
  g_lock_state_guard.LockForThread(self);
  bool waited = false;
  for (;;) {
    const std::uint32_t holder = intent_holder_.load(std::memory_order_relaxed);
    if (holder == 0 || holder == self) break;
    if (!waited) TraceLock("Lock '%S' (intent): waiting", Name());
    waited = true;
    condition_.Wait(&g_lock_state_guard);
  }
  if (intent_holder_.exchange(self, std::memory_order_acq_rel) == self) {
    ++intent_holds_;
  } else {
    intent_holds_ = 1;
  }
  share_count_.fetch_add(1, std::memory_order_acq_rel);
  TraceLock("Lock '%S' (intent): granted", Name());
  g_lock_state_guard.Unlock();
  return LockTokenC(self, this, LockTokenC::ModeE::kIntent);
}

bool NamedLockC::Upgrade(LockTokenC* token) {
  const std::uint32_t self = plat::GetCurrentThreadId();
  const auto refuse = [this] {
    ReportError(kLockUpgradeRefused, kUpgradeRefusedText, MakeStringArgList(Name()));
    return false;
  };
  if (token == nullptr || token->lock_ != this || token->mode_ != LockTokenC::ModeE::kIntent ||
      token->thread_id_ != self) {
    return refuse();
  }
  g_lock_state_guard.LockForThread(self);
  // Every share count above the caller's own intent hold must belong to other threads, or the
  // wait below could never end.
  if (intent_holds_ > 1 || SharedHoldsOf(self) > 0) {
    g_lock_state_guard.Unlock();
    return refuse();
  }
  bool waited = false;
  while (share_count_.load(std::memory_order_relaxed) > 1) {
    if (!waited) TraceLock("Lock '%S' (exclusive): waiting to upgrade", Name());
    waited = true;
    condition_.Wait(&g_lock_state_guard);
  }
  TraceLock("Lock '%S' (exclusive): upgraded", Name());
  // The caller's own hold stops counting: an exclusive lock has share count 0 and a holder.
  share_count_.fetch_sub(1, std::memory_order_acq_rel);
  token->mode_ = LockTokenC::ModeE::kExclusive;
  g_lock_state_guard.Unlock();
  return true;
}

LockTokenC NamedLockC::LockExclusive() {
  LockTokenC token = LockIntent();
  if (!token) return LockTokenC();
  if (!Upgrade(&token)) return LockTokenC();  // the intent token is released on the way out
  return token;
}

void NamedLockC::ReleaseToken(const LockTokenC& token) {
  g_lock_state_guard.Lock();
  // The intent holder is cleared with its last hold (nested intent holds are counted).
  const auto drop_intent_hold = [this] {
    if (--intent_holds_ <= 0) {
      intent_holds_ = 0;
      intent_holder_.store(0, std::memory_order_release);
    }
  };
  switch (token.mode_) {
    case LockTokenC::ModeE::kShared: {
      TraceLock("Lock '%S' (shared): released", Name());
      const std::int32_t left = share_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
      CountSharedHold(token.thread_id_, -1);
      // At 1 with an intent holder, the holder waiting to upgrade is the only one left.
      if (left == 0 || (left == 1 && intent_holder_.load(std::memory_order_relaxed) != 0)) {
        condition_.Broadcast();
      }
      break;
    }
    case LockTokenC::ModeE::kIntent:
      TraceLock("Lock '%S' (intent): released", Name());
      share_count_.fetch_sub(1, std::memory_order_acq_rel);
      drop_intent_hold();
      condition_.Broadcast();
      break;
    case LockTokenC::ModeE::kExclusive:
      TraceLock("Lock '%S' (exclusive): released", Name());
      drop_intent_hold();
      condition_.Broadcast();
      break;
    case LockTokenC::ModeE::kNone:
      break;
  }
  g_lock_state_guard.Unlock();
}
