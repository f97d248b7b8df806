// Console control handlers: SIGINT and SIGTERM are caught, written to a pipe, and a thread of the
// layer's hands each as its control event to the process's handlers.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/console.h"

namespace plat {
namespace control_events {
namespace {

struct ControlState {
  std::mutex lock;
  std::vector<PHANDLER_ROUTINE> handlers;  // oldest first
  bool ignore_ctrl_c = false;
  bool started = false;
};

ControlState& ControlStateOf() {
  static ControlState* state = new ControlState;  // its thread runs until the process ends
  return *state;
}

// The pipe's write end, for the signal handler.
std::atomic<int> g_signal_pipe{-1};

constexpr int kSignals[] = {SIGINT, SIGTERM};

void OnSignal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  const int fd = g_signal_pipe.load(std::memory_order_relaxed);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

DWORD EventOf(int signal_number) {
  return signal_number == SIGINT ? CTRL_C_EVENT : CTRL_SHUTDOWN_EVENT;
}

// Hands one signal to the handlers; ends the process as the signal would when none takes it.
void Deliver(int signal_number) {
  const DWORD event = EventOf(signal_number);
  std::vector<PHANDLER_ROUTINE> handlers;
  bool ignored = false;
  {
    ControlState& state = ControlStateOf();
    std::lock_guard<std::mutex> guard(state.lock);
    handlers.assign(state.handlers.rbegin(), state.handlers.rend());
    ignored = event == CTRL_C_EVENT && state.ignore_ctrl_c;
  }
  if (ignored) return;
  for (const PHANDLER_ROUTINE handler : handlers) {
    if (handler(event)) return;
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  ::kill(::getpid(), signal_number);
}

void Dispatch(int read_end) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(read_end, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    Deliver(byte);
  }
}

// Makes the pipe, the thread and the signal handlers once; false when that fails.
bool StartLocked(ControlState& state) {
  if (state.started) return true;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  g_signal_pipe.store(ends[1]);
  std::thread(Dispatch, ends[0]).detach();
  for (const int signal_number : kSignals) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
  state.started = true;
  return true;
}

}  // namespace
}  // namespace control_events

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  control_events::ControlState& state = control_events::ControlStateOf();
  std::lock_guard<std::mutex> guard(state.lock);
  if (add || handler == nullptr) {
    if (!control_events::StartLocked(state)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    if (handler == nullptr) {
      state.ignore_ctrl_c = add != 0;
    } else {
      state.handlers.push_back(handler);
    }
    return 1;
  }
  for (auto entry = state.handlers.rbegin(); entry != state.handlers.rend(); ++entry) {
    if (*entry == handler) {
      state.handlers.erase(std::next(entry).base());
      return 1;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

}  // namespace plat
