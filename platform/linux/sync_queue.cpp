// The per-thread message queue: posted messages in order, a pending quit request, and the wake
// bits that say whether input came since the thread last looked. A message posted to a window
// waits in the queue of the thread that made the window (linux/ui.cpp). A post advances the queue's
// futex word (for the layer's own waits) and makes its eventfd readable (for waits that poll
// descriptors) while there is new input.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/linux/sync_internal.h"
#include "platform/sysinfo.h"
#include "platform/ui.h"

namespace plat::sync {

// Each thread's queue is shared through the registry so that other threads can post to it. Every
// field except the two const ones and the two atomics is read and written only under lock_.
class MessageQueue {
 public:
  // If eventfd fails, event_fd_ is negative. SignalDescriptorLocked and the destructor then skip
  // the descriptor, and GetWakeSource hands out the negative value.
  explicit MessageQueue(std::uint32_t thread_id)
      : thread_id_(thread_id), event_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~MessageQueue() {
    if (event_fd_ >= 0) ::close(event_fd_);
  }
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  std::uint32_t thread_id() const { return thread_id_; }

  // Returns 0, or ERROR_NOT_ENOUGH_QUOTA with the message dropped when kMessageQueueLimit messages
  // already wait. Bump runs after the guard's scope closes, so waiters are woken with lock_ free.
  DWORD Post(const MSG& message) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (posted_.size() >= kMessageQueueLimit) return ERROR_NOT_ENOUGH_QUOTA;
      posted_.push_back(message);
      SetBitsLocked(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
    }
    Bump(&sequence_, &sleepers_);
    return 0;
  }

  // The quit is a flag, not a queued message. Two calls before a peek leave one pending WM_QUIT
  // carrying the second exit code.
  void RequestQuit(int exit_code) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      quit_ = true;
      quit_code_ = exit_code;
      SetBitsLocked(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
    }
    Bump(&sequence_, &sleepers_);
  }

  // PeekMessage on a checked filter: window null, (HWND)-1 (thread messages only) or a window.
  // Sent messages run first; then come posted messages, input, a quit request, WM_PAINT and
  // WM_TIMER.
  bool Peek(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
    UiRunSentMessages();
    UiMarkDueTimers();
    if (PeekPosted(message, window, filter_min, filter_max, remove)) return true;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The bits are cleared before UiPeekInput looks, not after. Input that arrives while it
      // looks sets them again instead of being wiped out.
      ClearBitsLocked(QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_SENDMESSAGE);
    }
    if (UiPeekInput(message, window, filter_min, filter_max, remove)) return true;
    if (PeekQuit(message, remove)) return true;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Cleared before UiPeekInput looks for the same reason: a paint or timer that comes during
      // that look sets its bit again.
      ClearBitsLocked(QS_PAINT | QS_TIMER);
    }
    return UiPeekPaintOrTimer(message, window, filter_min, filter_max, remove);
  }

  bool PeekPosted(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool unfiltered = window == nullptr && filter_min == 0 && filter_max == 0;
    // Only an unfiltered look clears QS_ALLPOSTMESSAGE. A peek for one window, or for the range
    // 0x100 to 0x109, clears QS_POSTMESSAGE alone.
    ClearBitsLocked(unfiltered ? QS_POSTMESSAGE | QS_ALLPOSTMESSAGE : QS_POSTMESSAGE);
    const HWND thread_only = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
      // A null window matches every message. The thread-only value matches only messages whose
      // hwnd is null. Any other window must match exactly.
      if (window != nullptr && it->hwnd != (window == thread_only ? nullptr : window)) continue;
      if (!InRange(it->message, filter_min, filter_max)) continue;
      *message = *it;
      // The first match is copied before it is erased, and the iterator is not used after the
      // erase. Without PM_REMOVE the message stays where it is and is found again next time.
      if (remove & PM_REMOVE) posted_.erase(it);
      return true;
    }
    return false;
  }

  // WM_QUIT passes any message range.
  bool PeekQuit(MSG* message, UINT remove) {
    std::lock_guard<std::mutex> guard(lock_);
    if (quit_) {
      *message = MSG{};
      message->message = WM_QUIT;
      // The exit code goes through LPARAM so that it is sign-extended: an exit code of -1 gives a
      // wParam with every bit set.
      message->wParam = static_cast<WPARAM>(static_cast<LPARAM>(quit_code_));
      message->time = GetTickCount();
      // Without PM_REMOVE the quit stays pending and every later peek reports it again.
      if (remove & PM_REMOVE) quit_ = false;
      return true;
    }
    return false;
  }

  // Drops every posted message addressed to the window. The quit flag and the wake bits are left
  // as they are, and no waiter is woken.
  void DropWindow(HWND window) {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(posted_, [window](const MSG& each) { return each.hwnd == window; });
  }

  // With bits 0 this only advances the sequence, which wakes futex sleepers without marking any
  // input.
  void Wake(DWORD bits) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (bits != 0) SetBitsLocked(bits);
    }
    Bump(&sequence_, &sleepers_);
  }

  bool HasNewInput(DWORD wake_mask) {
    UiMarkDueTimers();
    std::lock_guard<std::mutex> guard(lock_);
    return (wake_bits_ & wake_mask) != 0;
  }

  WakeSource GetWakeSource() {
    WakeSource source;
    source.futex = &sequence_;
    source.sleepers = &sleepers_;
    source.fd = event_fd_;
    // The sleep limit is the delay to the next timer, so a waiter wakes for a timer even when
    // nothing is posted.
    source.max_sleep_ms = UiNextTimerDelay();
    return source;
  }

  // A waiter starts or stops polling the eventfd. It is kept readable only while someone polls,
  // so that posting and peeking cost no system call otherwise.
  void WatchDescriptor(bool start) {
    std::lock_guard<std::mutex> guard(lock_);
    if (start) {
      ++fd_watchers_;
      // A waiter that starts polling after input came finds the eventfd already readable. Stopping
      // does not drain it; ClearBitsLocked does that once every bit is clear. Start and stop calls
      // must pair to keep fd_watchers_ right.
      if (wake_bits_ != 0) SignalDescriptorLocked();
    } else {
      --fd_watchers_;
    }
  }

  // GetCommon reads this word before peeking, and then waits on it.
  std::atomic<std::uint32_t>& sequence() { return sequence_; }
  std::atomic<std::uint32_t>& sleepers() { return sleepers_; }

 private:
  static bool InRange(UINT message, UINT filter_min, UINT filter_max) {
    // Filters 0 and 0 match everything. With min 0x400 and max 0x10 the range wraps, so 0x500 and
    // 0x5 match but 0x100 does not.
    if (filter_min == 0 && filter_max == 0) return true;
    if (filter_min <= filter_max) return message >= filter_min && message <= filter_max;
    return message >= filter_min || message <= filter_max;  // a range that wraps
  }

  void SignalDescriptorLocked() {
    // fd_signalled_ keeps at most one write outstanding, so the counter is at most 1 and one read
    // drains it. A failed write leaves the flag false, and the next set tries again.
    if (fd_signalled_ || event_fd_ < 0) return;
    std::uint64_t one = 1;
    fd_signalled_ = ::write(event_fd_, &one, sizeof one) == sizeof one;
  }

  void SetBitsLocked(DWORD bits) {
    wake_bits_ |= bits;
    if (fd_watchers_ > 0) SignalDescriptorLocked();
  }

  void ClearBitsLocked(DWORD bits) {
    wake_bits_ &= ~bits;
    // The eventfd is drained only once no bit is left. It is non-blocking, so the read cannot
    // stall, and the count read is discarded.
    if (wake_bits_ == 0 && fd_signalled_) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t got = ::read(event_fd_, &count, sizeof count);
      fd_signalled_ = false;
    }
  }

  const std::uint32_t thread_id_;
  const int event_fd_;
  std::mutex lock_;
  std::deque<MSG> posted_;
  bool quit_ = false;
  int quit_code_ = 0;
  DWORD wake_bits_ = 0;        // QS_ bits of input that came since the thread last looked
  int fd_watchers_ = 0;        // waiters polling the eventfd
  bool fd_signalled_ = false;  // the eventfd is readable
  // Advanced by Bump on every post, quit, wake, untake and release. sleepers_ is raised around
  // each FutexWait in GetCommon and passed to Bump with it.
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};

namespace {

// Maps a thread id to its queue. Lookups hand out a shared_ptr copy, so a poster keeps the queue
// alive even if the thread ends meanwhile.
struct QueueRegistry {
  std::mutex lock;
  std::unordered_map<std::uint32_t, std::shared_ptr<MessageQueue>> by_thread;
};

QueueRegistry& Registry() {
  static QueueRegistry* registry = new QueueRegistry;  // threads end during exit too
  return *registry;
}

// Runs in a forked child. The child's thread then gets a fresh queue, because CurrentThreadQueue
// sees that the process id has changed.
void ForgetQueuesInChild() {
  QueueRegistry& registry = Registry();
  new (&registry.lock) std::mutex;  // may have been copied while held
  registry.by_thread.clear();       // the parent's threads do not exist here
}

// The thread's queue; it leaves the registry when the thread ends.
struct ThreadQueue {
  std::shared_ptr<MessageQueue> queue;
  std::uint32_t process_id = 0;

  // A holder copied from the parent by fork is skipped, since the child's registry was cleared.
  // The entry is erased only if it still points to this queue, so a newer queue under a reused
  // thread id survives.
  ~ThreadQueue() {
    if (!queue || process_id != CurrentProcessId()) return;
    QueueRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.by_thread.find(queue->thread_id());
    if (it != registry.by_thread.end() && it->second == queue) registry.by_thread.erase(it);
  }
};

std::shared_ptr<MessageQueue> QueueOfThread(std::uint32_t thread_id) {
  QueueRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.by_thread.find(thread_id);
  // Null for a thread that never made a queue or whose queue has left the registry.
  return it == registry.by_thread.end() ? nullptr : it->second;
}

MSG MakeMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG result{};
  result.hwnd = window;
  result.message = message;
  result.wParam = wparam;
  result.lParam = lparam;
  result.time = GetTickCount();
  return result;
}

// Posts to the queue; FALSE with missing_error when there is none.
BOOL PostToQueue(MessageQueue* queue, DWORD missing_error, const MSG& message) {
  if (queue == nullptr) {
    SetLastError(missing_error);
    return 0;
  }
  // Post returns a nonzero error code on failure. On success the last error is left untouched.
  if (DWORD error = queue->Post(message)) {
    SetLastError(error);
    return 0;
  }
  return 1;
}

BOOL PostToThread(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  return PostToQueue(QueueOfThread(thread_id).get(), ERROR_INVALID_THREAD_ID,
                     MakeMessage(nullptr, message, wparam, lparam));
}

BOOL PostToWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window == HWND_BROADCAST) {
    // Failures for single targets are ignored, and a broadcast always reports success.
    for (HWND each : BroadcastTargets()) PostToWindow(each, message, wparam, lparam);
    return 1;
  }
  if (window == nullptr) {
    // A null window posts a thread message to the caller's own queue. That queue always exists, so
    // the missing-queue error of 0 is never used.
    return PostToQueue(&CurrentThreadQueue(), 0, MakeMessage(nullptr, message, wparam, lparam));
  }
  // Not a window, or its thread has ended.
  DWORD thread_id = 0;
  std::shared_ptr<MessageQueue> queue;
  if (WindowThread(window, &thread_id)) queue = QueueOfThread(thread_id);
  return PostToQueue(queue.get(), ERROR_INVALID_WINDOW_HANDLE,
                     MakeMessage(window, message, wparam, lparam));
}

// The same value that PeekPosted builds as thread_only.
HWND ThreadMessagesOnly() { return reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)); }

// A filter's window: null, (HWND)-1, or a window.
bool IsFilterWindow(HWND window) {
  return window == nullptr || window == ThreadMessagesOnly() || IsWindow(window);
}

BOOL PeekCommon(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsFilterWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // 0 means either bad arguments, with the last error set, or no matching message, with the last
  // error left alone.
  return CurrentThreadQueue().Peek(message, window, filter_min, filter_max, remove) ? 1 : 0;
}

// Returns -1 for bad arguments, 0 for WM_QUIT and 1 otherwise. It blocks until a message matches.
BOOL GetCommon(MSG* message, HWND window, UINT filter_min, UINT filter_max) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!IsFilterWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  MessageQueue& queue = CurrentThreadQueue();
  for (;;) {
    // The sequence is read before the peek. A post that lands between a failed peek and FutexWait
    // changes the word, so the wait returns at once instead of sleeping past it.
    const std::uint32_t seen = queue.sequence().load();
    if (queue.Peek(message, window, filter_min, filter_max, PM_REMOVE)) {
      return message->message == WM_QUIT ? 0 : 1;
    }
    queue.sleepers().fetch_add(1);
    // The timeout is the delay to the next timer, so due timers are found even when nothing is
    // posted.
    FutexWait(&queue.sequence(), seen, UiNextTimerDelay());
    queue.sleepers().fetch_sub(1);
  }
}

LRESULT DispatchCommon(const MSG* message) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A thread message goes to nobody; a window's goes to its procedure (0 and
  // ERROR_INVALID_WINDOW_HANDLE when the window is gone).
  if (UiDispatchTimer(message)) return 0;
  if (message->hwnd == nullptr) return 0;
  return SendMessageA(message->hwnd, message->message, message->wParam, message->lParam);
}

}  // namespace

// The queue is made lazily on a thread's first use, and again in a forked child, where the process
// id no longer matches. The fork handler is registered once per process, before the first queue.
MessageQueue& CurrentThreadQueue() {
  thread_local ThreadQueue holder;
  const std::uint32_t process_id = CurrentProcessId();
  if (!holder.queue || holder.process_id != process_id) {
    static std::once_flag once;
    std::call_once(once, [] { AddForkChildHandler(&ForgetQueuesInChild); });
    holder.queue = std::make_shared<MessageQueue>(CurrentThreadId());
    holder.process_id = process_id;
    QueueRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.by_thread[holder.queue->thread_id()] = holder.queue;
  }
  return *holder.queue;
}

bool HasNewInput(MessageQueue& queue, DWORD wake_mask) { return queue.HasNewInput(wake_mask); }

// False when the thread has no queue in the registry.
bool WakeQueue(DWORD thread_id, DWORD bits) {
  std::shared_ptr<MessageQueue> queue = QueueOfThread(thread_id);
  if (!queue) return false;
  queue->Wake(bits);
  return true;
}

void DropWindowMessages(DWORD thread_id, HWND window) {
  if (std::shared_ptr<MessageQueue> queue = QueueOfThread(thread_id)) queue->DropWindow(window);
}

WakeSource QueueWakeSource(MessageQueue& queue) { return queue.GetWakeSource(); }

void WatchQueueDescriptor(MessageQueue& queue, bool start) { queue.WatchDescriptor(start); }

}  // namespace plat::sync

namespace plat {

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  return sync::PostToThread(thread_id, message, wparam, lparam);
}

BOOL PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  return sync::PostToThread(thread_id, message, wparam, lparam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return sync::PostToWindow(window, message, wparam, lparam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return sync::PostToWindow(window, message, wparam, lparam);
}

// The caller's queue is created here if it does not exist yet.
void PostQuitMessage(int exit_code) { sync::CurrentThreadQueue().RequestQuit(exit_code); }

BOOL PeekMessageW(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
  return sync::PeekCommon(message, window, filter_min, filter_max, remove);
}

BOOL PeekMessageA(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
  return sync::PeekCommon(message, window, filter_min, filter_max, remove);
}

BOOL GetMessageW(MSG* message, HWND window, UINT filter_min, UINT filter_max) {
  return sync::GetCommon(message, window, filter_min, filter_max);
}

BOOL GetMessageA(MSG* message, HWND window, UINT filter_min, UINT filter_max) {
  return sync::GetCommon(message, window, filter_min, filter_max);
}

LRESULT DispatchMessageW(const MSG* message) { return sync::DispatchCommon(message); }

LRESULT DispatchMessageA(const MSG* message) { return sync::DispatchCommon(message); }

}  // namespace plat
