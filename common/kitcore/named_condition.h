// kitcore's small synchronisation kit for state that several threads read often and change
// rarely: a named condition (broadcast only) and, on top of it, a named lock with three modes.
// The names exist for tracing: every wait, grant and release is written to the trace channels
// "Communication/Condition" and "Communication/Lock" with the object's name.
//
// Lock modes and what they let in:
//
//   held \ requested        shared     intent     exclusive (intent, then upgrade)
//   shared (other threads)  granted    granted    the upgrade waits until they release
//   intent (other thread)   waits      waits      waits
//   intent (same thread)    refused    granted    refused (the upgrade would wait for itself)
//   exclusive               waits      waits      waits
//
// A waiting or holding intent holder blocks new shared requests, so a stream of readers cannot
// starve an upgrade. Waits have no time-out. A request that could only wait for the calling
// thread itself is refused instead: it is reported (ReportError) and yields no token.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/foundation/string_handle.h"
#include "common/runtime/spin_lock.h"
#include "platform/fs.h"

// Reported when the condition's event cannot be made: the name and the Win32 error code.
inline constexpr std::uint32_t kConditionEventFailed = 0xE18D0065;
// Reported when a thread asks for an upgrade it would wait for itself (it holds the lock's intent
// more than once, or also shared): the lock's name.
inline constexpr std::uint32_t kLockUpgradeRefused = 0xE18D0066;
// Reported when the intent holder asks for a shared hold, which would wait for itself.
inline constexpr std::uint32_t kLockSharedRefused = 0xE18D0067;

// A broadcast-only condition variable on a manual-reset event.
class NamedConditionC {
 public:
  // An empty name is allowed. When the event cannot be made, kConditionEventFailed is reported
  // and Wait returns at once.
  explicit NamedConditionC(const StringC& name);
  ~NamedConditionC();
  NamedConditionC(const NamedConditionC&) = delete;
  NamedConditionC& operator=(const NamedConditionC&) = delete;

  // Blocks until a broadcast that happens after the call starts. The outer lock (held by the
  // caller, may be null) is released while waiting and taken again before returning.
  void Wait(SpinLockC* outer);
  // Releases every thread waiting at this moment; nothing when none waits.
  void Broadcast();

  const StringC& Name() const { return name_; }
  // Threads inside Wait.
  std::int32_t Waiters() const;

 private:
  StringC name_;
  mutable SpinLockC internal_;
  std::int32_t waiters_ = 0;
  // Waiters the last broadcast released that have not yet left Wait.
  std::int32_t to_wake_ = 0;
  std::uint32_t generation_ = 0;
  plat::HANDLE event_ = nullptr;
};

class NamedLockC;

// What an acquisition gives the caller: the acquiring thread, the lock and the mode held.
// Destroying (or releasing) a token releases the lock in its mode. Move-only; an empty token
// holds nothing.
class LockTokenC {
 public:
  enum class ModeE : std::uint8_t { kNone, kShared, kIntent, kExclusive };

  LockTokenC() = default;
  ~LockTokenC() { Release(); }
  LockTokenC(LockTokenC&& other) noexcept { *this = std::move(other); }
  LockTokenC& operator=(LockTokenC&& other) noexcept;
  LockTokenC(const LockTokenC&) = delete;
  LockTokenC& operator=(const LockTokenC&) = delete;

  // Releases the lock now; the token is empty afterwards.
  void Release();

  bool IsHeld() const { return lock_ != nullptr; }
  explicit operator bool() const { return IsHeld(); }
  ModeE Mode() const { return mode_; }
  std::uint32_t ThreadId() const { return thread_id_; }

 private:
  friend class NamedLockC;
  LockTokenC(std::uint32_t thread_id, NamedLockC* lock, ModeE mode)
      : thread_id_(thread_id), lock_(lock), mode_(mode) {}

  std::uint32_t thread_id_ = 0;
  NamedLockC* lock_ = nullptr;
  ModeE mode_ = ModeE::kNone;
};

// A lock with shared, intent and exclusive modes. Tokens must not outlive their lock.
class NamedLockC {
 public:
  explicit NamedLockC(const StringC& name);
  ~NamedLockC();
  NamedLockC(const NamedLockC&) = delete;
  NamedLockC& operator=(const NamedLockC&) = delete;

  // Waits while any thread holds the intent; refused (empty token) for the intent holder itself.
  [[nodiscard]] LockTokenC LockShared();
  // Waits while another thread holds the intent; the holder may nest intent holds.
  [[nodiscard]] LockTokenC LockIntent();
  // Turns the calling thread's intent token into an exclusive one, waiting until the other
  // threads' shared holds are released. False (the token unchanged, the refusal reported) when
  // the token is not an intent token of this lock held by the calling thread, or when the thread
  // holds this lock's intent more than once or also holds it shared.
  [[nodiscard]] bool Upgrade(LockTokenC* token);
  // LockIntent, then Upgrade; an empty token when either is refused.
  [[nodiscard]] LockTokenC LockExclusive();

  const StringC& Name() const { return condition_.Name(); }
  // The thread holding the intent or exclusive mode (0 when none) and the count of granted
  // shared and intent holds (an upgraded hold no longer counts). For tests and diagnostics.
  std::uint32_t IntentHolder() const { return intent_holder_.load(std::memory_order_relaxed); }
  std::int32_t ShareCount() const { return share_count_.load(std::memory_order_relaxed); }
  // Threads waiting for a mode of this lock.
  std::int32_t Waiters() const { return condition_.Waiters(); }

 private:
  friend class LockTokenC;

  void ReleaseToken(const LockTokenC& token);
  // The calling thread's shared holds of this lock (under the guard).
  std::int32_t SharedHoldsOf(std::uint32_t thread_id) const;
  void CountSharedHold(std::uint32_t thread_id, std::int32_t delta);

  NamedConditionC condition_;
  std::atomic<std::uint32_t> intent_holder_{0};
  std::atomic<std::int32_t> share_count_{0};
  // Intent holds of the holder (nested grants), the upgraded one included; under the guard.
  std::int32_t intent_holds_ = 0;
  // Shared holds per thread, so that a request that would wait for its own thread is refused.
  std::vector<std::pair<std::uint32_t, std::int32_t>> shared_holders_;
};
