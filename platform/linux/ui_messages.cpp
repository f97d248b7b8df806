// Messages of windows: sending (also between threads), the input, paint and timer parts of a
// thread's queue, the default procedure, focus and activation, keyboard translation,
// accelerators, dialog keys, painting and timers, and the layer's test interface.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "platform/linux/sync_internal.h"
#include "platform/linux/ui_backend.h"
#include "platform/linux/ui_internal.h"
#include "platform/sysinfo.h"
#include "platform/ui.h"

namespace plat {
namespace ui {
namespace {

// Sets the thread's last error and returns 0, so BOOL functions can report a failure in a single
// return statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// The handle value -1 used as a window filter means only messages that belong to the thread and to
// no window. Input never matches it, and among paint and timer messages only thread timers do.
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// Both bounds 0 means no filter. When min is above max the range wraps: with min 0x200 and max
// 0x100, 0x250 and 0x50 match but 0x150 does not.
bool InRange(UINT message, UINT filter_min, UINT filter_max) {
  if (filter_min == 0 && filter_max == 0) return true;
  if (filter_min <= filter_max) return message >= filter_min && message <= filter_max;
  return message >= filter_min || message <= filter_max;
}

// Compares through the signed difference so the tick count may wrap. With due 0xFFFFFFF0 and now
// 0x10, now - due is 0x20, so the timer is due. This holds while the two values are less than 2^31
// ms apart.
bool Due(DWORD due, DWORD now) { return static_cast<std::int32_t>(now - due) >= 0; }

LRESULT Call(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The procedure is read under the lock and called after the lock is released. The procedure may
  // call functions here that take the same non-recursive mutex.
  WNDPROC procedure = nullptr;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* record = Find(window);
    if (record == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    procedure = record->procedure;
  }
  return procedure(window, message, wparam, lparam);
}

// Windows in tree order: each top-level window, then its descendants, parents first.
void TreeOrder(HWND window, std::vector<HWND>* out) {
  // Caller holds the state lock. The walk is pre-order, so the list starts with the given window
  // and each parent comes before its children. An unknown handle adds nothing.
  Window* record = Find(window);
  if (record == nullptr) return;
  out->push_back(window);
  for (HWND child : record->children) TreeOrder(child, out);
}

// A window counts as shown only if it and every ancestor up to its top-level window have
// WS_VISIBLE. A broken parent chain gives false.
bool ShownByStyle(HWND window) {
  Window* record = Find(window);
  while (record != nullptr) {
    if ((record->style & WS_VISIBLE) == 0) return false;
    if (record->parent == nullptr) return true;
    record = Find(record->parent);
  }
  return false;
}

// A window counts as its own descendant. The loop walks parent links until it reaches the ancestor
// or runs out of known windows.
bool IsDescendant(HWND ancestor, HWND window) {
  Window* record = Find(window);
  while (record != nullptr) {
    if (window == ancestor) return true;
    window = record->parent;
    record = Find(window);
  }
  return false;
}

// Follows parents to the topmost known window. An unknown handle is returned unchanged.
HWND RootOf(HWND window) {
  Window* record = Find(window);
  while (record != nullptr && record->parent != nullptr) {
    window = record->parent;
    record = Find(window);
  }
  return window;
}

// Gives the client rectangle in client coordinates, so its origin is always 0,0. Width and height
// are clamped at 0. A 100x80 window with insets of 4 at the sides, 23 at the top and 4 at the
// bottom gives {0,0,92,53}.
RECT ClientSize(const Window& record) {
  const RECT insets = NonClientInsets(record.style, record.ex_style);
  return RECT{0, 0,
              std::max<LONG>(record.rect.right - record.rect.left - insets.left - insets.right, 0),
              std::max<LONG>(record.rect.bottom - record.rect.top - insets.top - insets.bottom, 0)};
}

// Rectangles that only touch give no overlap: {0,0,10,10} and {10,0,20,10} yield right 10 <= left
// 10, so false, and out is left as it was.
bool Intersect(const RECT& a, const RECT& b, RECT* out) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return false;
  if (out != nullptr) *out = r;
  return true;
}

// The update area is kept as one rectangle, so adding an area grows it to the bounding box of
// both.
void Union(RECT* into, const RECT& add) {
  into->left = std::min(into->left, add.left);
  into->top = std::min(into->top, add.top);
  into->right = std::max(into->right, add.right);
  into->bottom = std::max(into->bottom, add.bottom);
}

}  // namespace

void WakeThread(DWORD thread_id, DWORD bits) { sync::WakeQueue(thread_id, bits); }

// Caller holds the state lock. The area is clipped to the client rectangle, and an area wholly
// outside it changes nothing and wakes no one.
void InvalidateLocked(HWND window, const RECT* rect, bool erase, bool children) {
  Window* record = Find(window);
  if (record == nullptr) return;
  const RECT client = ClientSize(*record);
  RECT area = client;
  if (rect != nullptr && !Intersect(*rect, client, &area)) return;
  if (record->has_update) {
    Union(&record->update, area);
  } else {
    record->update = area;
    record->has_update = true;
  }
  // The erase request is sticky: once a pending update asks for erasing, a later request without
  // erase does not clear it.
  record->erase = record->erase || erase;
  if (children) {
    for (HWND child : record->children) {
      Window* c = Find(child);
      if (c == nullptr || (c->style & WS_VISIBLE) == 0) continue;
      const RECT insets = NonClientInsets(c->style, c->ex_style);
      // Moves the area from the parent's client coordinates into the child's by subtracting the
      // child's position and its insets. With area {0,0,100,100} and a child at {10,20,60,70} with
      // no insets, this gives {-10,-20,90,80}, and the recursive call clips that to the child's
      // client area.
      RECT in_child{area.left - c->rect.left - insets.left, area.top - c->rect.top - insets.top,
                    area.right - c->rect.left - insets.left,
                    area.bottom - c->rect.top - insets.top};
      RECT overlap;
      if (!Intersect(area, c->rect, &overlap)) continue;
      // Grandchildren are reached only when the child does not clip its own children.
      InvalidateLocked(child, &in_child, erase, (c->style & WS_CLIPCHILDREN) == 0);
    }
  }
  // Wakes the window's own thread so its paint check sees the new update area.
  WakeThread(record->thread_id, QS_PAINT);
}

}  // namespace ui

using ui::Find;
using ui::GetState;
using ui::State;
using ui::Window;

// ---- Sending --------------------------------------------------------------------------------

namespace ui {
namespace {

// Sends to a window of another thread and waits up to timeout_ms (INFINITE: until answered),
// running what other threads send to this one meanwhile.
bool SendAcross(HWND window, DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam,
                DWORD timeout_ms, LRESULT* result) {
  // The item is shared so the sender and the receiving thread both keep it alive. An item marked
  // abandoned is dropped unrun by the receiver.
  auto item = std::make_shared<SentItem>(SentItem{window, message, wparam, lparam});
  State& state = GetState();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.threads[thread_id].sent.push_back(item);
  }
  // A failed wake marks the item abandoned, so it stays queued but is never run.
  if (!sync::WakeQueue(thread_id, QS_SENDMESSAGE)) {
    std::lock_guard<std::mutex> guard(state.lock);
    item->abandoned = true;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Runs what other threads sent to this one before each check, so two threads that send to each
    // other at once both make progress.
    sync::UiRunSentMessages();
    std::unique_lock<std::mutex> guard(state.lock);
    if (item->done) {
      *result = item->result;
      return true;
    }
    // If the target window is destroyed while waiting, the send gives up rather than waiting for
    // an answer that will not come.
    if (Find(window) == nullptr) {
      item->abandoned = true;
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // With a timeout of 0, one round still runs: sent messages are handled and the done flag is
    // checked before the timeout fails.
    if (timeout_ms != INFINITE &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeout_ms)) {
      item->abandoned = true;
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    // The 10 ms bound rechecks window existence and the timeout even when no answer notifies the
    // condition.
    state.sent_done.wait_for(guard, std::chrono::milliseconds(10));
  }
}

bool SendWithTimeout(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD timeout_ms,
                     LRESULT* result) {
  // A send within the owning thread calls the procedure directly, with no queue and no timeout.
  DWORD thread_id = 0;
  if (!sync::WindowThread(window, &thread_id)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (thread_id == GetCurrentThreadId()) {
    *result = Call(window, message, wparam, lparam);
    return true;
  }
  return SendAcross(window, thread_id, message, wparam, lparam, timeout_ms, result);
}

}  // namespace
}  // namespace ui

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // On failure the result stays 0 and the last error tells why.
  LRESULT result = 0;
  ui::SendWithTimeout(window, message, wparam, lparam, INFINITE, &result);
  return result;
}

LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT,
                            UINT timeout, DWORD_PTR* result) {
  // The flags argument is ignored.
  LRESULT answer = 0;
  if (window == HWND_BROADCAST) {
    // Targets are sent to one after another, each with the full timeout. Failures and answers are
    // ignored, so a broadcast always returns 1 with a result of 0.
    for (HWND each : sync::BroadcastTargets()) {
      ui::SendWithTimeout(each, message, wparam, lparam, timeout, &answer);
    }
    if (result != nullptr) *result = 0;
    return 1;
  }
  // On failure the result is not written.
  if (!ui::SendWithTimeout(window, message, wparam, lparam, timeout, &answer)) return 0;
  if (result != nullptr) *result = static_cast<DWORD_PTR>(answer);
  return 1;
}

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wparam,
                        LPARAM lparam) {
  // A null procedure gives 0 without calling anything.
  if (procedure == nullptr) return 0;
  return procedure(window, message, wparam, lparam);
}

namespace sync {

void UiRunSentMessages() {
  State& state = GetState();
  const DWORD thread_id = GetCurrentThreadId();
  // Takes one item per round so the lock is released while the procedure runs. This lets the
  // procedure send messages itself, including nested sends back to this thread.
  for (;;) {
    std::shared_ptr<ui::SentItem> item;
    {
      std::lock_guard<std::mutex> guard(state.lock);
      auto found = state.threads.find(thread_id);
      if (found == state.threads.end() || found->second.sent.empty()) return;
      item = found->second.sent.front();
      found->second.sent.pop_front();
      // Skipping an abandoned item ends this round, and the lock guard is released before the next
      // pop.
      if (item->abandoned) continue;
    }
    const LRESULT result = ui::Call(item->window, item->message, item->wparam, item->lparam);
    {
      // The result and done flag are set under the lock that the sender reads them under.
      std::lock_guard<std::mutex> guard(state.lock);
      item->result = result;
      item->done = true;
    }
    // All senders wait on the one condition, so every sender wakes and checks its own item.
    state.sent_done.notify_all();
  }
}

bool UiPeekInput(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
  // Input always targets a window, so a thread-only filter never matches any.
  if (window == ui::kThreadOnly) return false;
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  auto found = state.threads.find(GetCurrentThreadId());
  if (found == state.threads.end()) return false;
  auto& input = found->second.input;
  for (auto it = input.begin(); it != input.end(); ++it) {
    // A key pressed (InjectKey) goes to the window that has the focus when it is taken, as keys
    // typed ahead do: the letters typed after a Tab reach the control the Tab moved the focus
    // to, however late the thread takes them.
    HWND to = it->hwnd;
    // A null target falls back to the active window when nothing has the focus.
    if (to == nullptr) to = state.focus != nullptr ? state.focus : state.active;
    // The window filter compares against the resolved target, not the queued handle.
    if (window != nullptr && to != window) continue;
    if (!ui::InRange(it->message, filter_min, filter_max)) continue;
    *message = *it;
    message->hwnd = to;
    // The key state changes only when a key is removed. A peek without PM_REMOVE leaves both the
    // queue and the key table unchanged.
    if (remove & PM_REMOVE) {
      // The key state follows the keys as they are taken.
      if (it->message == WM_KEYDOWN || it->message == WM_SYSKEYDOWN) {
        // Only the low byte of the key code indexes the 256-entry key table.
        state.keys[it->wParam & 0xFF] = 0x80;
      } else if (it->message == WM_KEYUP || it->message == WM_SYSKEYUP) {
        state.keys[it->wParam & 0xFF] = 0;
      }
      input.erase(it);
    }
    return true;
  }
  return false;
}

bool UiPeekPaintOrTimer(MSG* message, HWND window, UINT filter_min, UINT filter_max,
                        UINT remove) {
  State& state = GetState();
  const DWORD thread_id = GetCurrentThreadId();
  const DWORD now = ui::Now();
  std::lock_guard<std::mutex> guard(state.lock);
  std::vector<HWND> order;
  // Collects every window under every top-level window, for all threads. The loops below keep only
  // this thread's windows.
  for (HWND top : state.top_levels) ui::TreeOrder(top, &order);
  *message = MSG{};
  message->time = now;
  // Paint is checked before timers, so pending paints are reported first.
  if (window != ui::kThreadOnly && ui::InRange(WM_PAINT, filter_min, filter_max)) {
    for (HWND each : order) {
      Window* record = Find(each);
      // No paint message is queued: one is reported while has_update is set, and only BeginPaint
      // or ValidateRect clears it. Peeking with PM_REMOVE therefore leaves it pending. Records are
      // found here because TreeOrder only adds known windows and the lock is held throughout.
      if (record->thread_id != thread_id || !record->has_update) continue;
      if (window != nullptr && each != window) continue;
      if (!ui::ShownByStyle(each)) continue;
      message->hwnd = each;
      message->message = WM_PAINT;
      return true;
    }
  }
  if (!ui::InRange(WM_TIMER, filter_min, filter_max)) return false;
  auto take = [&](HWND owner, ui::Timer& timer) {
    message->hwnd = owner;
    message->message = WM_TIMER;
    message->wParam = timer.id;
    // The procedure pointer rides in lParam so UiDispatchTimer can match the timer later.
    message->lParam = reinterpret_cast<LPARAM>(timer.procedure);
    if (remove & PM_REMOVE) {
      // The next due time counts from now, not from the old due time, so missed periods collapse
      // into one message. With period 100 and due 1000, a timer taken at 1350 is next due at 1450.
      timer.due = now + timer.period;
      // Clearing reported lets UiMarkDueTimers wake the thread again when the timer next falls
      // due.
      timer.reported = false;
    }
    return true;
  };
  if (window != ui::kThreadOnly) {
    for (HWND each : order) {
      Window* record = Find(each);
      if (record->thread_id != thread_id) continue;
      if (window != nullptr && each != window) continue;
      for (ui::Timer& timer : record->timers) {
        // Window timers are checked first, in tree order, and within a window in the order they
        // were set.
        if (ui::Due(timer.due, now)) return take(each, timer);
      }
    }
  }
  // Thread timers are checked only when the filter is null or thread-only. They are reported with
  // a null window.
  if (window == nullptr || window == ui::kThreadOnly) {
    auto found = state.threads.find(thread_id);
    if (found != state.threads.end()) {
      for (ui::Timer& timer : found->second.timers) {
        if (ui::Due(timer.due, now)) return take(nullptr, timer);
      }
    }
  }
  return false;
}

void UiMarkDueTimers() {
  State& state = GetState();
  const DWORD thread_id = GetCurrentThreadId();
  const DWORD now = ui::Now();
  bool any = false;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // The reported flag makes each due timer wake the queue once, until the timer is taken.
    auto mark = [&](std::vector<ui::Timer>& timers) {
      for (ui::Timer& timer : timers) {
        if (!timer.reported && ui::Due(timer.due, now)) {
          timer.reported = true;
          any = true;
        }
      }
    };
    // Timers of every window this thread owns are checked, wherever the window sits in the tree.
    for (auto& [handle, record] : state.windows) {
      if (record.thread_id == thread_id) mark(record.timers);
    }
    auto found = state.threads.find(thread_id);
    if (found != state.threads.end()) mark(found->second.timers);
  }
  // The wake happens after the lock is released.
  if (any) WakeQueue(thread_id, QS_TIMER);
}

DWORD UiNextTimerDelay() {
  State& state = GetState();
  const DWORD thread_id = GetCurrentThreadId();
  const DWORD now = ui::Now();
  std::lock_guard<std::mutex> guard(state.lock);
  DWORD best = INFINITE;
  auto consider = [&](const std::vector<ui::Timer>& timers) {
    for (const ui::Timer& timer : timers) {
      // A due timer gives 0. Otherwise the delay is the distance to its due time: at now 1000,
      // timers due at 1040 and 1250 give 40.
      const DWORD delay = ui::Due(timer.due, now) ? 0 : timer.due - now;
      // With no due timers under the fake clock, the result is INFINITE, so a wait does not end on
      // real time.
      if (state.fake_clock && delay != 0) continue;  // only AdvanceClock moves it
      best = std::min(best, delay);
    }
  };
  for (auto& [handle, record] : state.windows) {
    if (record.thread_id == thread_id) consider(record.timers);
  }
  auto found = state.threads.find(thread_id);
  if (found != state.threads.end()) consider(found->second.timers);
  return best;
}

bool UiDispatchTimer(const MSG* message) {
  // A timer without a procedure is not handled here.
  if (message->message != WM_TIMER || message->lParam == 0) return false;
  // Only a procedure that a timer of this window or thread has is called.
  TIMERPROC procedure = nullptr;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    const std::vector<ui::Timer>* timers = nullptr;
    if (message->hwnd != nullptr) {
      if (Window* record = Find(message->hwnd)) timers = &record->timers;
    } else {
      auto found = state.threads.find(GetCurrentThreadId());
      if (found != state.threads.end()) timers = &found->second.timers;
    }
    if (timers != nullptr) {
      // Both id and procedure must match a live timer, so a killed or reset timer's old message
      // calls nothing.
      for (const ui::Timer& timer : *timers) {
        if (timer.id == message->wParam &&
            reinterpret_cast<LPARAM>(timer.procedure) == message->lParam) {
          procedure = timer.procedure;
        }
      }
    }
  }
  // An unmatched thread timer still returns true, and an unmatched window timer returns false.
  if (procedure == nullptr) return message->hwnd == nullptr;
  // The call is made outside the lock. The last argument is the tick count at dispatch, not at the
  // time the timer fell due.
  procedure(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
  return true;
}

}  // namespace sync

// ---- Timers ---------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  // The first due time is one period after now.
  const DWORD now = ui::Now();
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  // An interval below 10 ms is raised to 10, so 0 gives 10.
  const UINT period = std::max<UINT>(elapse, 10);
  std::vector<ui::Timer>* timers = nullptr;
  if (window != nullptr) {
    Window* record = Find(window);
    // A window timer can be set only from the thread that owns the window.
    if (record == nullptr || record->thread_id != GetCurrentThreadId()) {
      return ui::Fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    timers = &record->timers;
  } else {
    ui::ThreadData& thread = state.threads[GetCurrentThreadId()];
    timers = &thread.timers;
    // The id passed in is ignored for thread timers. A per-thread counter gives each timer a new
    // id, and that id is returned.
    id = thread.next_thread_timer++;
  }
  // Setting an existing id replaces that timer and restarts it from now.
  std::erase_if(*timers, [id](const ui::Timer& timer) { return timer.id == id; });
  timers->push_back(ui::Timer{id, period, procedure, now + period, false});
  return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  std::vector<ui::Timer>* timers = nullptr;
  if (window != nullptr) {
    Window* record = Find(window);
    // Unlike SetTimer, any thread can kill a window's timer.
    if (record == nullptr) return ui::Fail(ERROR_INVALID_WINDOW_HANDLE);
    timers = &record->timers;
  } else {
    // operator[] creates the thread's entry if it has none, so removing from an empty list fails
    // below with ERROR_INVALID_PARAMETER.
    timers = &state.threads[GetCurrentThreadId()].timers;
  }
  const auto removed =
      std::erase_if(*timers, [id](const ui::Timer& timer) { return timer.id == id; });
  return removed != 0 ? 1 : ui::Fail(ERROR_INVALID_PARAMETER);
}

// ---- Painting -------------------------------------------------------------------------------

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  if (window == nullptr) {
    // A null window invalidates every top-level window whole and with erase. The requested
    // rectangle is ignored and children are always included.
    for (HWND top : state.top_levels) ui::InvalidateLocked(top, nullptr, erase != 0, true);
    return 1;
  }
  Window* record = Find(window);
  if (record == nullptr) return ui::Fail(ERROR_INVALID_WINDOW_HANDLE);
  // Children are included unless the window clips them.
  ui::InvalidateLocked(window, rect, erase != 0, (record->style & WS_CLIPCHILDREN) == 0);
  return 1;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  if (record == nullptr) return ui::Fail(ERROR_INVALID_WINDOW_HANDLE);
  // The update region is a rectangle: validating part of it keeps it whole unless covered.
  if (rect == nullptr || (rect->left <= record->update.left && rect->top <= record->update.top &&
                          rect->right >= record->update.right &&
                          rect->bottom >= record->update.bottom)) {
    record->has_update = false;
    record->erase = false;
  }
  return 1;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  if (record == nullptr) return ui::Fail(ERROR_INVALID_WINDOW_HANDLE);
  // With nothing pending, the rectangle is reported empty and the result is 0.
  if (rect != nullptr) *rect = record->has_update ? record->update : RECT{0, 0, 0, 0};
  return record->has_update ? 1 : 0;
}

BOOL UpdateWindow(HWND window) {
  std::vector<HWND> order;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (Find(window) == nullptr) return ui::Fail(ERROR_INVALID_WINDOW_HANDLE);
    // Collected under the lock, parents first, so a parent paints before its children.
    ui::TreeOrder(window, &order);
  }
  for (HWND each : order) {
    bool paint = false;
    {
      State& state = GetState();
      std::lock_guard<std::mutex> guard(state.lock);
      Window* record = Find(each);
      paint = record != nullptr && record->has_update && ui::ShownByStyle(each) &&
              record->thread_id == GetCurrentThreadId();
    }
    // Sent synchronously, and only to this thread's windows.
    if (paint) SendMessageA(each, WM_PAINT, 0, 0);
  }
  return 1;
}

namespace ui {
namespace {

// The frame and caption of a top-level window, in the classic look.
void PaintNonClient(HWND window) {
  // Everything is copied under the lock and drawn after it is released.
  DWORD style;
  DWORD ex_style;
  std::shared_ptr<Surface> surface;
  std::string title;
  RECT frame{};  // the window in its top-level window's pixels
  RECT clip{};
  bool child = false;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* record = Find(window);
    if (record == nullptr) return;
    style = record->style;
    ex_style = record->ex_style;
    title = record->text;
    const RECT insets = NonClientInsets(style, ex_style);
    // A window with no left or top inset has no frame to draw.
    if (insets.left == 0 && insets.top == 0) return;
    if (record->surface) {
      surface = record->surface;
      // A top-level window draws its frame at the surface origin over the whole surface.
      frame = clip = RECT{0, 0, surface->width, surface->height};
    } else {
      // A child's frame, drawn where its parent's client area shows it.
      HWND top;
      RECT client;
      RECT visible;
      if (!ClientInSurface(window, &top, &client, &visible)) return;
      Window* top_record = Find(top);
      if (top_record == nullptr || !top_record->surface) return;
      surface = top_record->surface;
      // The child's frame is its client rectangle in surface pixels, grown by its insets.
      frame = RECT{client.left - insets.left, client.top - insets.top, client.right + insets.right,
                   client.bottom + insets.bottom};
      RECT parent_client;
      RECT parent_visible;
      HWND ignored;
      if (!ClientInSurface(record->parent, &ignored, &parent_client, &parent_visible)) return;
      // The frame is clipped to the part of the parent's client area that shows, so a frame
      // outside it draws nothing.
      if (!Intersect(frame, parent_visible, &clip)) return;
      child = true;  // a child's caption is not drawn
    }
  }
  const RECT insets = NonClientInsets(style, ex_style);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  HDC dc = MakeWindowDc(window, surface, POINT{frame.left, frame.top}, clip);
  RECT all{0, 0, width, height};
  if ((style & (WS_DLGFRAME | WS_THICKFRAME)) != 0) {
    // BF_ADJUST shrinks all to inside the raised edge. The one-pixel face frame is drawn just
    // inside it, then all shrinks one pixel more.
    DrawEdge(dc, &all, EDGE_RAISED, BF_RECT | BF_ADJUST);
    RECT face = all;
    FrameRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
    all.left += 1;
    all.top += 1;
    all.right -= 1;
    all.bottom -= 1;
  } else if ((style & WS_BORDER) != 0) {
    FrameRect(dc, &all, GetSysColorBrush(COLOR_WINDOWFRAME));
    all.left += 1;
    all.top += 1;
    all.right -= 1;
    all.bottom -= 1;
  }
  if ((style & WS_CAPTION) == WS_CAPTION && !child) {
    // The caption band ends one pixel short of the caption height, and that last pixel is filled
    // with a face-colour line below it.
    RECT caption{all.left, all.top, all.right, all.top + GetSystemMetrics(SM_CYCAPTION) - 1};
    FillRect(dc, &caption, GetSysColorBrush(COLOR_ACTIVECAPTION));
    RECT line{caption.left, caption.bottom, caption.right, caption.bottom + 1};
    FillRect(dc, &line, GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ old_font = SelectObject(dc, ToObject(DefaultGuiFont()));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    RECT text_rect{caption.left + 4, caption.top, caption.right - 4, caption.bottom};
    DrawTextA(dc, title.c_str(), -1, &text_rect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, old_font);
  }
  if ((ex_style & WS_EX_CLIENTEDGE) != 0) {
    // The sunken edge sits two pixels outside the client area, within the insets.
    RECT edge{insets.left - 2, insets.top - 2, width - insets.right + 2,
              height - insets.bottom + 2};
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
  }
  FreeWindowDc(dc);
}

HDC DcForClient(HWND window, const RECT* limit) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  HWND top;
  RECT client;
  RECT visible;
  if (!ClientInSurface(window, &top, &client, &visible)) return nullptr;
  Window* top_record = Find(top);
  RECT clip = visible;
  if (limit != nullptr) {
    // The limit is given in client coordinates and is moved into surface pixels by adding the
    // client origin.
    RECT in_surface{limit->left + client.left, limit->top + client.top, limit->right + client.left,
                    limit->bottom + client.top};
    // With no overlap, the clip becomes empty: a context is still returned, but drawing through it
    // changes nothing.
    if (!Intersect(clip, in_surface, &clip)) clip = RECT{0, 0, 0, 0};
  }
  return MakeWindowDc(window, top_record->surface, POINT{client.left, client.top}, clip);
}

}  // namespace
}  // namespace ui

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  // A null PAINTSTRUCT returns null without setting an error.
  if (paint == nullptr) return nullptr;
  *paint = PAINTSTRUCT{};
  RECT update{};
  bool erase = false;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* record = Find(window);
    if (record == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    update = record->has_update ? record->update : RECT{0, 0, 0, 0};
    erase = record->erase;
    // The pending update is taken and cleared before painting, so an invalidation made during
    // painting stays pending for the next round.
    record->has_update = false;
    record->erase = false;
  }
  // A pending erase also repaints the frame and caption, which is how a text change redraws the
  // caption.
  if (erase) ui::PaintNonClient(window);
  // The context is clipped to the update area. With nothing pending, that area is empty and
  // nothing can be drawn.
  HDC dc = ui::DcForClient(window, &update);
  if (dc == nullptr) return nullptr;
  paint->hdc = dc;
  paint->rcPaint = update;
  paint->fErase = 0;
  // fErase is true when WM_ERASEBKGND returned 0, meaning the background was not erased.
  if (erase) paint->fErase = SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (paint == nullptr || paint->hdc == nullptr) return 0;
  // Frees the context and then shows the surface, so the painted pixels appear once painting ends.
  ui::FreeWindowDc(paint->hdc);
  ui::PresentOnDesktop(window);
  return 1;
}

HDC GetDC(HWND window) {
  // The screen's context (null or the desktop window): a memory context for measuring text.
  if (window == nullptr || window == GetDesktopWindow()) return CreateCompatibleDC(nullptr);
  return ui::DcForClient(window, nullptr);
}

int ReleaseDC(HWND window, HDC dc) {
  if (dc == nullptr) return 0;
  if (window == nullptr || window == GetDesktopWindow()) return DeleteDC(dc);
  ui::FreeWindowDc(dc);
  ui::PresentOnDesktop(window);
  return 1;
}

// ---- Focus and activation -------------------------------------------------------------------

HWND GetFocus() {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.focus;
}

HWND GetActiveWindow() {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.active;
}

// Activation always goes to the root window of the given window.
HWND SetActiveWindow(HWND window) {
  HWND old = nullptr;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (Find(window) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    window = ui::RootOf(window);
    old = state.active;
    // Activating the window that is already active sends no messages.
    if (old == window) return old;
    state.active = window;
  }
  constexpr WPARAM kInactive = 0;
  constexpr WPARAM kActive = 1;
  // Messages are sent after the lock is released. The old window hears only if it still exists,
  // and each side gets the other's handle in lParam.
  if (old != nullptr && IsWindow(old)) {
    SendMessageA(old, WM_ACTIVATE, kInactive, reinterpret_cast<LPARAM>(window));
  }
  SendMessageA(window, WM_ACTIVATE, kActive, reinterpret_cast<LPARAM>(old));
  return old;
}

HWND SetFocus(HWND window) {
  HWND old = nullptr;
  HWND root = nullptr;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    old = state.focus;
    // A null window clears the focus.
    if (window != nullptr) {
      Window* record = Find(window);
      if (record == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      for (Window* each = record; each != nullptr; each = Find(each->parent)) {
        // A disabled window or disabled ancestor refuses the focus, returning null without setting
        // an error.
        if ((each->style & WS_DISABLED) != 0) return nullptr;
        if (each->parent == nullptr) break;
      }
      root = ui::RootOf(window);
    }
    if (old == window) return old;
    state.focus = window;
  }
  // The root is made active directly, so SetActiveWindow's messages to the old window are not
  // sent. The focus is already stored, so the default WM_ACTIVATE handling finds it inside the
  // root and does not call SetFocus again.
  if (root != nullptr && GetActiveWindow() != root) {
    State& state = GetState();
    {
      std::lock_guard<std::mutex> guard(state.lock);
      state.active = root;
    }
    SendMessageA(root, WM_ACTIVATE, 1, 0);
  }
  if (old != nullptr && IsWindow(old)) {
    SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  }
  // WM_SETFOCUS goes out only if the WM_KILLFOCUS handler did not move the focus elsewhere.
  if (window != nullptr && GetFocus() == window) {
    SendMessageA(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

BOOL SetForegroundWindow(HWND window) {
  // Without a shown desktop, there is no foreground window to change.
  if (!ui::ShowsWindows() || !IsWindow(window)) return 0;
  SetActiveWindow(window);
  ui::FocusOnDesktop(GetAncestor(window, GA_ROOT));
  return 1;
}

HWND GetForegroundWindow() {
  if (!ui::ShowsWindows()) return nullptr;
  return GetActiveWindow();
}

namespace {

// Whether the id is a thread's of this process.
bool IsThreadOfProcess(DWORD thread_id) {
  // A thread id counts as this process's if the task directory for it exists. 0 never does.
  return thread_id != 0 &&
         ::access(("/proc/self/task/" + std::to_string(thread_id)).c_str(), F_OK) == 0;
}

}  // namespace

BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL) {
  // Only the arguments are checked. In the code shown nothing is joined and the third argument is
  // ignored.
  if (attach == attach_to || !IsThreadOfProcess(attach) || !IsThreadOfProcess(attach_to)) {
    return ui::Fail(ERROR_INVALID_PARAMETER);
  }
  return 1;
}

short GetKeyState(int virtual_key) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  // Only the down bit is reported, as the sign bit, so callers test for < 0.
  return static_cast<short>(state.keys[virtual_key & 0xFF] != 0 ? 0x8000 : 0);
}

// ---- Keyboard translation ---------------------------------------------------------------------

namespace ui {
namespace {

// The character a key gives with the shift state, or 0.
int CharacterOf(UINT key, bool shift) {
  // Letters come out lower case unless shift is down: 'A' (65) gives 97, 'a'. Shifted digits and
  // other keys not listed give 0.
  if (key >= 'A' && key <= 'Z') return shift ? static_cast<int>(key) : static_cast<int>(key) + 32;
  if (key >= '0' && key <= '9' && !shift) return static_cast<int>(key);
  switch (key) {
    case VK_SPACE:
      return ' ';
    case VK_RETURN:
      return '\r';
    case VK_ESCAPE:
      return 0x1B;
    case VK_TAB:
      return '\t';
    case VK_BACK:
      return 0x08;
    default:
      return 0;
  }
}

}  // namespace
}  // namespace ui

BOOL TranslateMessage(const MSG* message) {
  if (message == nullptr) return 0;
  // Only key-down messages give characters. WM_SYSKEYDOWN gives WM_SYSCHAR.
  if (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN) return 0;
  const int character =
      ui::CharacterOf(static_cast<UINT>(message->wParam), GetKeyState(VK_SHIFT) < 0);
  if (character == 0) return 0;
  const UINT kind = message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  DWORD thread_id = 0;
  // The message's window already holds the target resolved when the key was taken, so the
  // character goes to that window's thread.
  if (!sync::WindowThread(message->hwnd, &thread_id)) return 0;
  State& state = GetState();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    MSG translated = *message;
    translated.message = kind;
    translated.wParam = static_cast<WPARAM>(character);
    // The character comes before any other input, as it comes from the key just taken.
    state.threads[thread_id].input.push_front(translated);
  }
  ui::WakeThread(thread_id, QS_KEY);
  return 1;
}

struct HACCEL__ {
  // The table holds its own copy of the entries.
  std::vector<ACCEL> entries;
};

HACCEL CreateAcceleratorTableA(const ACCEL* entries, int count) {
  if (entries == nullptr || count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* table = new HACCEL__;
  table->entries.assign(entries, entries + count);
  return table;
}

int CopyAcceleratorTableA(HACCEL table, ACCEL* entries, int count) {
  if (table == nullptr) return 0;
  const int size = static_cast<int>(table->entries.size());
  // A null buffer asks only for the number of entries.
  if (entries == nullptr) return size;
  // Copies the smaller of count and the table size. A negative count copies nothing.
  const int copied = count < size ? (count > 0 ? count : 0) : size;
  for (int i = 0; i < copied; ++i) entries[i] = table->entries[static_cast<std::size_t>(i)];
  return copied;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  if (table == nullptr) return 0;
  delete table;
  return 1;
}

int TranslateAcceleratorA(HWND window, HACCEL table, MSG* message) {
  if (table == nullptr || message == nullptr || !IsWindow(window)) return 0;
  const UINT kind = message->message;
  const bool key = kind == WM_KEYDOWN || kind == WM_SYSKEYDOWN;
  const bool character = kind == WM_CHAR || kind == WM_SYSCHAR;
  if (!key && !character) return 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool control = GetKeyState(VK_CONTROL) < 0;
  // System key messages count as Alt held even if the key table says otherwise.
  const bool alt = GetKeyState(VK_MENU) < 0 || kind == WM_SYSKEYDOWN || kind == WM_SYSCHAR;
  for (const ACCEL& entry : table->entries) {
    const bool virtual_key = (entry.fVirt & FVIRTKEY) != 0;
    // Virtual-key entries match only key-down messages, and the other entries match only character
    // messages.
    if (virtual_key != key) continue;
    if (entry.key != static_cast<WORD>(message->wParam)) continue;
    // Shift and Control are compared only for virtual-key entries, while Alt is compared for all
    // of them. An entry with FVIRTKEY|FCONTROL and key 'S' matches WM_KEYDOWN 'S' only with
    // Control down and Shift and Alt up.
    if (virtual_key && (((entry.fVirt & FSHIFT) != 0) != shift ||
                        ((entry.fVirt & FCONTROL) != 0) != control)) {
      continue;
    }
    if (((entry.fVirt & FALT) != 0) != alt) continue;
    // The first matching entry wins. WM_COMMAND is sent synchronously with 1 in the high word.
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(entry.cmd, 1), 0);
    return 1;
  }
  return 0;
}

// ---- Dialog keys ------------------------------------------------------------------------------

namespace ui {
namespace {

// The tab stops of the dialog in tree order (into WS_EX_CONTROLPARENT children).
void TabStops(HWND parent, std::vector<HWND>* out) {
  // Caller holds the state lock. Only the child's own style is checked here.
  Window* record = Find(parent);
  if (record == nullptr) return;
  for (HWND child : record->children) {
    Window* c = Find(child);
    if ((c->style & WS_VISIBLE) == 0 || (c->style & WS_DISABLED) != 0) continue;
    // A control-parent child is not a stop itself: its own stops take its place in the order. A
    // hidden or disabled one is skipped together with all it holds.
    if ((c->ex_style & WS_EX_CONTROLPARENT) != 0) {
      TabStops(child, out);
      continue;
    }
    if ((c->style & WS_TABSTOP) != 0) out->push_back(child);
  }
}

bool IsPushButton(HWND window, bool* is_default) {
  Window* record = Find(window);
  // The class name is compared case-insensitively.
  if (record == nullptr || strcasecmp(record->class_name.c_str(), "button") != 0) return false;
  // A null is_default pointer means the caller only asks whether the window is a push button.
  const DWORD kind = record->style & BS_TYPEMASK;
  if (is_default != nullptr) *is_default = kind == BS_DEFPUSHBUTTON;
  return kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON;
}

// The default push button of the dialog (tree order), or null.
HWND DefaultButton(HWND dialog) {
  std::vector<HWND> all;
  TreeOrder(dialog, &all);
  for (HWND each : all) {
    bool is_default = false;
    // The first enabled default push button in tree order wins, and the dialog itself is skipped.
    if (each != dialog && IsPushButton(each, &is_default) && is_default &&
        (Find(each)->style & WS_DISABLED) == 0) {
      return each;
    }
  }
  return nullptr;
}

// A button whose text marks the character with '&'.
HWND MnemonicButton(HWND dialog, int character) {
  std::vector<HWND> all;
  TreeOrder(dialog, &all);
  for (HWND each : all) {
    Window* record = Find(each);
    if (each == dialog || strcasecmp(record->class_name.c_str(), "button") != 0) continue;
    // Any button class matches, whatever its button style, as long as it is enabled and shown.
    if ((record->style & (WS_DISABLED)) != 0 || !ShownByStyle(each)) continue;
    const std::string& text = record->text;
    // Stopping at the next-to-last character keeps a trailing '&' from reading past the end. "&&"
    // is a literal ampersand and is skipped, so "Save && &Quit" matches 'q' and not 's'.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '&') continue;
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      if (std::tolower(static_cast<unsigned char>(text[i + 1])) == std::tolower(character)) {
        return each;
      }
    }
  }
  return nullptr;
}

}  // namespace
}  // namespace ui

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> stops;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Stops are collected under the lock, and the search runs on the copy.
    ui::TabStops(dialog, &stops);
  }
  if (stops.empty()) return nullptr;
  auto at = std::find(stops.begin(), stops.end(), control);
  // A control that is not a stop, null included, gives the last stop when going back and the first
  // otherwise.
  if (at == stops.end()) return previous ? stops.back() : stops.front();
  std::size_t index = static_cast<std::size_t>(at - stops.begin());
  // Wraps at both ends: with 3 stops, going back from index 0 gives (0 + 3 - 1) % 3 = 2.
  index = previous ? (index + stops.size() - 1) % stops.size() : (index + 1) % stops.size();
  return stops[index];
}

BOOL IsDialogMessageA(HWND dialog, MSG* message) {
  if (message == nullptr || dialog == nullptr) return 0;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Only messages for the dialog or its descendants are handled. Others return 0, and the caller
    // handles them.
    if (Find(dialog) == nullptr || !ui::IsDescendant(dialog, message->hwnd)) return 0;
  }
  const UINT kind = message->message;
  const bool key_down = kind == WM_KEYDOWN;
  const bool char_kind = kind == WM_CHAR || kind == WM_SYSCHAR;
  if (key_down || char_kind) {
    const LRESULT code =
        SendMessageA(message->hwnd, WM_GETDLGCODE, message->wParam, reinterpret_cast<LPARAM>(message));
    if ((code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) == 0) {
      const UINT key = static_cast<UINT>(message->wParam);
      if (key_down && key == VK_TAB && (code & DLGC_WANTTAB) == 0) {
        // Tab moves the focus, and Shift+Tab moves it backwards. It returns 1 even when there is
        // no stop to move to.
        HWND next = GetNextDlgTabItem(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0);
        if (next != nullptr) SetFocus(next);
        return 1;
      }
      if (key_down && key == VK_RETURN) {
        HWND target = nullptr;
        {
          State& state = GetState();
          std::lock_guard<std::mutex> guard(state.lock);
          HWND focus = state.focus;
          // A focused push button inside the dialog takes Enter, and otherwise the default button
          // does.
          if (focus != nullptr && ui::IsDescendant(dialog, focus) && ui::IsPushButton(focus, nullptr)) {
            target = focus;
          } else {
            target = ui::DefaultButton(dialog);
          }
        }
        // With no button, IDOK is sent with a null control handle.
        const int id = target != nullptr ? GetDlgCtrlID(target) : IDOK;
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(target));
        return 1;
      }
      if (key_down && key == VK_ESCAPE) {
        HWND cancel = nullptr;
        {
          State& state = GetState();
          std::lock_guard<std::mutex> guard(state.lock);
          std::vector<HWND> all;
          ui::TreeOrder(dialog, &all);
          for (HWND each : all) {
            // The loop keeps overwriting, so the last control in tree order with id IDCANCEL is
            // reported. The command is sent even if there is none.
            if (each != dialog && Find(each)->id == IDCANCEL) cancel = each;
          }
        }
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(cancel));
        return 1;
      }
      // Characters of Tab, Enter and Escape are swallowed, since the key-down already acted on
      // them.
      if (char_kind && (message->wParam == '\t' || message->wParam == '\r' ||
                        message->wParam == 0x1B)) {
        return 1;
      }
      // Mnemonics are tried only when the control that got the character says it is a button.
      if (char_kind && (code & DLGC_BUTTON) != 0) {
        HWND button = nullptr;
        {
          State& state = GetState();
          std::lock_guard<std::mutex> guard(state.lock);
          button = ui::MnemonicButton(dialog, static_cast<int>(message->wParam));
        }
        if (button != nullptr) {
          SendMessageA(button, BM_CLICK, 0, 0);
          return 1;
        }
      }
    }
  }
  // Everything not handled above is translated and dispatched here, so the function returns 1 for
  // any message in the dialog.
  TranslateMessage(message);
  DispatchMessageA(message);
  return 1;
}

// ---- The default procedure --------------------------------------------------------------------

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages not handled here return 0.
  State& state = GetState();
  switch (message) {
    case WM_SETTEXT: {
      std::unique_lock<std::mutex> guard(state.lock);
      Window* record = Find(window);
      if (record == nullptr) return 0;
      const char* text = reinterpret_cast<const char*>(lparam);
      // A null text sets the empty string.
      record->text = text != nullptr ? text : "";
      const bool top_level = record->parent == nullptr;
      // A top-level window's whole client is marked for an erasing repaint, which makes BeginPaint
      // redraw the caption with the new text.
      if (top_level) {
        record->has_update = true;
        record->erase = true;
        record->update = ui::ClientSize(*record);
        ui::WakeThread(record->thread_id, QS_PAINT);
      }
      guard.unlock();
      // The desktop is told after the lock is released.
      if (top_level) ui::TellDesktop(window);
      return 1;
    }
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> guard(state.lock);
      Window* record = Find(window);
      char* buffer = reinterpret_cast<char*>(lparam);
      if (record == nullptr || buffer == nullptr || wparam == 0) return 0;
      // wparam is the buffer size including the terminator. "Hello" with wparam 4 copies "Hel" and
      // returns 3. A size of 0 writes nothing.
      const std::size_t length = std::min<std::size_t>(record->text.size(), wparam - 1);
      std::memcpy(buffer, record->text.data(), length);
      buffer[length] = '\0';
      return static_cast<LRESULT>(length);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> guard(state.lock);
      Window* record = Find(window);
      return record == nullptr ? 0 : static_cast<LRESULT>(record->text.size());
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // Begin and end clear the pending update, so a window that does not paint is not asked again
      // and again.
      if (BeginPaint(window, &paint) != nullptr) EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      {
        std::lock_guard<std::mutex> guard(state.lock);
        Window* record = Find(window);
        if (record == nullptr) return 0;
        brush = ui::BrushFromClassValue(record->background);
      }
      // Without a class brush, 0 is returned, which leaves BeginPaint's fErase set.
      if (brush == nullptr) return 0;
      RECT client;
      GetClientRect(window, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
      return 1;
    }
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off before comparing.
      if ((wparam & 0xFFF0) == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSKEYDOWN:
      if (wparam == VK_F4 && ui::CloseAllowed(window)) {
        // Alt+F4 is posted to the root window, not sent, and only when CloseAllowed agrees.
        PostMessageA(GetAncestor(window, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_BTNFACE));
      SetTextColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_BTNTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_QUERYENDSESSION:
      return 1;
    case WM_SETFONT: {
      std::lock_guard<std::mutex> guard(state.lock);
      Window* record = Find(window);
      if (record == nullptr) return 0;
      record->font = reinterpret_cast<HFONT>(wparam);
      // A nonzero lparam asks for a redraw: the whole client is invalidated with erase, but the
      // children are not.
      if (lparam != 0) ui::InvalidateLocked(window, nullptr, true, false);
      return 0;
    }
    case WM_GETFONT: {
      std::lock_guard<std::mutex> guard(state.lock);
      Window* record = Find(window);
      return record == nullptr ? 0 : reinterpret_cast<LRESULT>(record->font);
    }
    case WM_ACTIVATE:
      // On activation, the focus moves to the window unless it already lies inside it.
      if (LOWORD(wparam) != 0) {
        HWND focus = GetFocus();
        bool inside = false;
        {
          std::lock_guard<std::mutex> guard(state.lock);
          inside = focus != nullptr && ui::IsDescendant(window, focus);
        }
        if (!inside) SetFocus(window);
      }
      return 0;
    default:
      return 0;
  }
}

// ---- The test interface -------------------------------------------------------------------------

namespace uitest {

void UseMemoryDesktop(int screen_width, int screen_height) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.memory_desktop = true;
  state.screen_width = screen_width;
  state.screen_height = screen_height;
}

void EndMemoryDesktop() {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.memory_desktop = false;
  // The screen size goes back to 1024x768.
  state.screen_width = 1024;
  state.screen_height = 768;
}

void UseFakeClock(DWORD start) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.fake_clock = true;
  state.fake_now = start;
}

void UseRealClock() {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.fake_clock = false;
}

void AdvanceClock(DWORD milliseconds) {
  std::vector<DWORD> threads;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    // The fake time wraps as a DWORD. Due uses the signed difference to cope with that.
    state.fake_now += milliseconds;
    for (auto& [handle, record] : state.windows) {
      // A thread can appear more than once. Each wake only makes it recheck its timers.
      if (!record.timers.empty()) threads.push_back(record.thread_id);
    }
    for (auto& [id, thread] : state.threads) {
      if (!thread.timers.empty()) threads.push_back(id);
    }
  }
  // The wakes happen after the lock is released, with no event bits set, so waiting threads
  // recompute their timer delays.
  for (DWORD id : threads) sync::WakeQueue(id, 0);
}

DWORD ClockNow() { return ui::Now(); }

namespace {

void Queue(HWND window, const MSG& message, DWORD bits) {
  DWORD thread_id = 0;
  // A window whose thread cannot be found queues nothing.
  if (!sync::WindowThread(window, &thread_id)) return;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.threads[thread_id].input.push_back(message);
  }
  ui::WakeThread(thread_id, bits);
}

}  // namespace

void InjectKey(UINT virtual_key, bool down) {
  // The target only picks whose thread queue gets the key.
  HWND target = GetFocus();
  if (target == nullptr) target = GetActiveWindow();
  bool alt = false;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Alt is read before this key updates it, so an Alt key-down is treated as a system key
    // because of its own code.
    alt = state.keys[VK_MENU] != 0;
    // Modifiers count at once, so that keys queued after them see them.
    if (virtual_key == VK_MENU || virtual_key == VK_SHIFT || virtual_key == VK_CONTROL) {
      state.keys[virtual_key] = down ? 0x80 : 0;
    }
  }
  // The modifier state is updated even when there is no window to send the key to.
  if (target == nullptr) return;
  const bool system = alt || virtual_key == VK_MENU || virtual_key == 0x79;  // F10
  MSG message{};
  // The focus's thread takes the key; the window it goes to is the focus when it is taken.
  message.hwnd = nullptr;
  message.message = system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  message.wParam = virtual_key;
  // Bit 0 is a repeat count of 1, and bit 29 marks Alt as held. Bits 30 and 31 mark a release.
  std::uint32_t flags = 1;
  if (alt) flags |= 1u << 29;
  if (!down) flags |= (1u << 30) | (1u << 31);
  message.lParam = static_cast<LPARAM>(flags);
  message.time = ui::Now();
  Queue(target, message, QS_KEY);
}

void PressKey(UINT virtual_key) {
  InjectKey(virtual_key, true);
  InjectKey(virtual_key, false);
}

namespace {

// The deepest shown, enabled child of the window under the point (client coordinates of
// window); the point is turned into that child's client coordinates.
HWND ChildAt(HWND window, POINT* point) {
  // Caller holds the state lock. Children later in the list are tested first, and the first one
  // under the point is descended into.
  Window* record = Find(window);
  for (auto it = record->children.rbegin(); it != record->children.rend(); ++it) {
    Window* c = Find(*it);
    if ((c->style & WS_VISIBLE) == 0) continue;
    // The test uses the child's window rectangle in the parent's client coordinates. The right and
    // bottom edges are outside.
    if (point->x < c->rect.left || point->x >= c->rect.right || point->y < c->rect.top ||
        point->y >= c->rect.bottom) {
      continue;
    }
    const RECT insets = ui::NonClientInsets(c->style, c->ex_style);
    // Moves the point into the child's client coordinates. Point (50,40) over a child at
    // {10,20,110,80} with no insets becomes (40,20).
    point->x -= c->rect.left + insets.left;
    point->y -= c->rect.top + insets.top;
    // A point over a disabled child gives null, so the click is dropped.
    if ((c->style & WS_DISABLED) != 0) return nullptr;
    return ChildAt(*it, point);
  }
  return window;
}

}  // namespace

void InjectMouseButton(HWND top_level, int x, int y, UINT message) {
  HWND target = nullptr;
  POINT point{x, y};
  POINT screen{x, y};
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (Find(top_level) == nullptr) return;
    target = ChildAt(top_level, &point);
    if (target == nullptr) return;
  }
  // The screen position is worked out from the top-level window's client coordinates, not the
  // child's.
  ClientToScreen(top_level, &screen);
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.pointer = screen;
  }
  // Only a click that WM_NCHITTEST places in the client area is queued.
  if (SendMessageA(target, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)) != HTCLIENT) return;
  MSG queued{};
  queued.hwnd = target;
  queued.message = message;
  // lParam carries the point in the target's client coordinates. MAKELPARAM keeps 16 bits of each.
  queued.lParam = MAKELPARAM(point.x, point.y);
  queued.time = ui::Now();
  queued.pt = screen;
  // Unlike keys, the target window is fixed when the click is queued.
  Queue(target, queued, QS_MOUSEBUTTON);
}

void Click(HWND top_level, int x, int y) {
  InjectMouseButton(top_level, x, y, WM_LBUTTONDOWN);
  InjectMouseButton(top_level, x, y, WM_LBUTTONUP);
}

void ClickWindow(HWND window) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) return;
  HWND top = GetAncestor(window, GA_ROOT);
  // The centre of the window in screen coordinates is converted to the top-level window's client
  // coordinates, so whatever child lies topmost there gets the click.
  POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  ScreenToClient(top, &centre);
  Click(top, centre.x, centre.y);
}

std::string DumpWindowTree(HWND window) {
  std::ostringstream out;
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  std::function<void(HWND, int)> dump = [&](HWND each, int depth) {
    Window* record = Find(each);
    if (record == nullptr) return;
    char style[16];
    std::snprintf(style, sizeof style, "%08X", static_cast<unsigned>(record->style));
    // Each window gives one line, indented two spaces per level: class, quoted text, position,
    // size, and style in eight hex digits.
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << record->class_name << " \""
        << record->text << "\" " << record->rect.left << ',' << record->rect.top << ' '
        << (record->rect.right - record->rect.left) << 'x'
        << (record->rect.bottom - record->rect.top) << " style=" << style;
    if (record->id != 0) out << " id=" << record->id;
    // Flags follow: id when nonzero, visible when the whole parent chain is shown, disabled, and
    // focus.
    if (ui::ShownByStyle(each)) out << " visible";
    if ((record->style & WS_DISABLED) != 0) out << " disabled";
    if (state.focus == each) out << " focus";
    out << '\n';
    for (HWND child : record->children) dump(child, depth + 1);
  };
  dump(window, 0);
  return out.str();
}

bool Capture(HWND top_level, int* width, int* height, std::vector<std::uint32_t>* pixels) {
  // Only a top-level window can be captured.
  if (!IsWindow(top_level) || GetAncestor(top_level, GA_ROOT) != top_level) return false;
  // Pending paints are run first, so the pixels include them.
  UpdateWindow(top_level);
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(top_level);
  if (record == nullptr || !record->surface) return false;
  *width = record->surface->width;
  *height = record->surface->height;
  *pixels = record->surface->pixels;
  return true;
}

}  // namespace uitest
}  // namespace plat
