// Waits on handles and on the thread's message queue.
//
// A wait looks at its objects, and sleeps until one of their wake sources changes: each wake word
// is read before the objects are looked at, so a change after the look makes the sleep return at
// once. When every source has a futex word the sleep is one futex wait on all of them; sources
// that only have a descriptor (another area's objects) are polled, and then futex-only sources
// are looked at again every few milliseconds.
#include <poll.h>

#include <array>
#include <cerrno>

#include "platform/linux/sync_internal.h"

namespace plat::sync {
namespace {

// While polling descriptors, how often objects that only have a futex word are looked at.
constexpr std::uint32_t kMixedSliceMs = 10;
constexpr std::size_t kMaxSources = MAXIMUM_WAIT_OBJECTS + 1;  // the objects and the queue

struct WaitSet {
  std::array<std::shared_ptr<Waitable>, MAXIMUM_WAIT_OBJECTS> objects;
  DWORD count = 0;
  bool wait_all = false;
  MessageQueue* queue = nullptr;
  DWORD wake_mask = 0;

  std::array<WakeSource, kMaxSources> sources;
  std::array<std::uint32_t, kMaxSources> seen{};
  std::size_t source_count = 0;
  bool all_futex = true;
  bool any_futex_only = false;
  std::uint32_t max_sleep_ms = INFINITE;

  void AddSource(const WakeSource& source) {
    sources[source_count++] = source;
    if (source.futex == nullptr) all_futex = false;
    if (source.fd < 0) any_futex_only = true;
    if (source.max_sleep_ms < max_sleep_ms) max_sleep_ms = source.max_sleep_ms;
  }

  void ReadWakeWords() {
    for (std::size_t i = 0; i < source_count; ++i) {
      if (sources[i].futex != nullptr) seen[i] = sources[i].futex->load(std::memory_order_seq_cst);
    }
  }
};

constexpr DWORD kNotYet = 0xFFFFFFFE;

DWORD CheckAny(WaitSet& set, std::uint32_t thread_id) {
  for (DWORD i = 0; i < set.count; ++i) {
    switch (set.objects[i]->TryTake(thread_id)) {
      case Take::kTaken:
        return WAIT_OBJECT_0 + i;
      case Take::kAbandoned:
        return WAIT_ABANDONED_0 + i;
      case Take::kNotSignalled:
        break;
    }
  }
  if (set.queue != nullptr && HasNewInput(*set.queue, set.wake_mask))
    return WAIT_OBJECT_0 + set.count;
  return kNotYet;
}

// All objects at once: nothing is taken unless everything can be; a take that fails after the
// look (another waiter came first) gives back what this wait took (a mutex given back so is no
// longer marked abandoned).
DWORD CheckAll(WaitSet& set, std::uint32_t thread_id) {
  if (set.queue != nullptr && !HasNewInput(*set.queue, set.wake_mask)) return kNotYet;
  for (DWORD i = 0; i < set.count; ++i) {
    if (!set.objects[i]->IsSignalled(thread_id)) return kNotYet;
  }
  DWORD abandoned = kNotYet;
  for (DWORD i = 0; i < set.count; ++i) {
    Take take = set.objects[i]->TryTake(thread_id);
    if (take == Take::kNotSignalled) {
      while (i-- > 0) set.objects[i]->Untake(thread_id);
      return kNotYet;
    }
    if (take == Take::kAbandoned && abandoned == kNotYet) abandoned = i;
  }
  return abandoned == kNotYet ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + abandoned;
}

void SleepUntilChange(WaitSet& set, std::uint32_t timeout_ms) {
  if (set.max_sleep_ms < timeout_ms) timeout_ms = set.max_sleep_ms;
  if (set.all_futex) {
    std::array<std::atomic<std::uint32_t>*, kMaxSources> words;
    for (std::size_t i = 0; i < set.source_count; ++i) {
      words[i] = set.sources[i].futex;
      set.sources[i].sleepers->fetch_add(1, std::memory_order_seq_cst);
    }
    FutexWaitMany(words.data(), set.seen.data(), set.source_count, timeout_ms);
    for (std::size_t i = 0; i < set.source_count; ++i) {
      set.sources[i].sleepers->fetch_sub(1, std::memory_order_seq_cst);
    }
    return;
  }
  std::array<pollfd, kMaxSources> fds;
  nfds_t fd_count = 0;
  for (std::size_t i = 0; i < set.source_count; ++i) {
    if (set.sources[i].fd >= 0) fds[fd_count++] = pollfd{set.sources[i].fd, POLLIN, 0};
  }
  if (set.any_futex_only && timeout_ms > kMixedSliceMs) timeout_ms = kMixedSliceMs;
  if (set.queue != nullptr) WatchQueueDescriptor(*set.queue, true);
  ::poll(fds.data(), fd_count, timeout_ms == INFINITE ? -1 : static_cast<int>(timeout_ms));
  if (set.queue != nullptr) WatchQueueDescriptor(*set.queue, false);
}

DWORD Wait(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds, bool messages,
           DWORD wake_mask) {
  const DWORD limit = messages ? MAXIMUM_WAIT_OBJECTS - 1 : MAXIMUM_WAIT_OBJECTS;
  if (count > limit || (count == 0 && !messages) || (count > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  WaitSet set;
  set.count = count;
  set.wait_all = wait_all != 0;
  for (DWORD i = 0; i < count; ++i) {
    set.objects[i] = WaitableOfHandle(handles[i]);
    if (!set.objects[i]) return WAIT_FAILED;  // last error set
    if (set.wait_all) {
      for (DWORD j = 0; j < i; ++j) {
        if (set.objects[j] == set.objects[i]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
  }
  const std::uint32_t thread_id = CurrentThreadId();
  if (messages) {
    set.queue = &CurrentThreadQueue();
    set.wake_mask = wake_mask;
  }
  for (DWORD i = 0; i < count; ++i) set.AddSource(set.objects[i]->GetWakeSource());
  if (set.queue != nullptr) set.AddSource(QueueWakeSource(*set.queue));

  const std::uint64_t start = NowMs();
  for (;;) {
    set.ReadWakeWords();
    DWORD result = set.wait_all ? CheckAll(set, thread_id) : CheckAny(set, thread_id);
    if (result != kNotYet) return result;
    std::uint32_t remaining = INFINITE;
    if (milliseconds != INFINITE) {
      const std::uint64_t elapsed = NowMs() - start;
      if (elapsed >= milliseconds) return WAIT_TIMEOUT;
      remaining = static_cast<std::uint32_t>(milliseconds - elapsed);
    }
    SleepUntilChange(set, remaining);
  }
}

}  // namespace
}  // namespace plat::sync

namespace plat {

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return sync::Wait(1, &handle, 0, milliseconds, false, 0);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                             DWORD milliseconds) {
  return sync::Wait(count, handles, wait_all, milliseconds, false, 0);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                DWORD milliseconds, DWORD wake_mask) {
  return sync::Wait(count, handles, wait_all, milliseconds, true, wake_mask);
}

}  // namespace plat
