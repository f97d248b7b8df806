// The service's side: the dispatcher, its control handler and the status reports.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/fs_internal.h"
#include "platform/linux/service_internal.h"
#include "platform/linux/ui_internal.h"
#include "platform/process.h"

namespace plat {
namespace {

// How long the dispatcher waits for the service's main function to return after the service has
// stopped, before it lets the thread end with the process.
constexpr auto kMainReturnWait = std::chrono::seconds(5);

struct Dispatcher {
  std::string name;  // UTF-8, as the mark gives it
  std::string stem;
  std::vector<std::string> arguments;  // system code page, the name first

  std::mutex lock;
  std::condition_variable main_ended;
  LPHANDLER_FUNCTION handler = nullptr;
  LPHANDLER_FUNCTION_EX handler_ex = nullptr;
  void* context = nullptr;
  service::StoredStatus stored;
  bool stopped = false;
  bool main_returned = false;

  // Control values from the signal handler ((request << 8) | code); 0 only wakes the loop.
  fs::UniqueFd wake_read, wake_write;
};

std::mutex g_lock;
std::shared_ptr<Dispatcher> g_dispatcher;
bool g_dispatcher_ran = false;
std::atomic<int> g_signal_fd{-1};

BOOL Fail(DWORD error) { return fs::Fail(error); }

void Wake(Dispatcher& dispatcher, std::int32_t value) {
  (void)!::write(dispatcher.wake_write.get(), &value, sizeof value);
}

// SIGTERM while the dispatcher runs: a queued control of the manager, else a stop request.
void OnTerminate(int, siginfo_t* info, void*) {
  const int saved = errno;
  std::int32_t value = SERVICE_CONTROL_STOP;
  if (info && info->si_code == SI_QUEUE) value = info->si_value.sival_int;
  const int fd = g_signal_fd.load();
  if (fd >= 0 && value != 0) (void)!::write(fd, &value, sizeof value);
  errno = saved;
}

// The process is the one the manager started for the service the mark names.
bool StartedByManager(std::string* name) {
  const char* mark = std::getenv(kServiceVariable);
  if (!mark || !*mark) return false;
  const std::string stem = service::FileStem(mark);
  if (stem.empty()) return false;
  const std::optional<service::DaemonId> recorded = service::ReadPidFile(stem);
  const std::optional<unsigned long long> start = service::ProcessStartTime(::getpid());
  if (!recorded || !start || recorded->pid != ::getpid() || recorded->start != *start) {
    return false;
  }
  *name = mark;
  return true;
}

std::vector<std::string> StartArguments(const std::string& name) {
  const char* text = std::getenv(service::kArgumentsVariable);
  std::vector<std::string> arguments;
  if (!text) {
    arguments.push_back(fs::WideToAnsi(fs::FromUtf8(name)));
    return arguments;
  }
  for (const std::u16string& word : SplitCommandLine(fs::FromUtf8(text))) {
    arguments.push_back(fs::WideToAnsi(word));
  }
  if (arguments.empty()) arguments.push_back(fs::WideToAnsi(fs::FromUtf8(name)));
  return arguments;
}

// Calls the handler with one control from the signal handler, then records its return.
void Deliver(Dispatcher& dispatcher, std::int32_t value) {
  const DWORD control = static_cast<DWORD>(value) & 0xFF;
  const std::uint32_t request = static_cast<std::uint32_t>(value) >> 8;
  LPHANDLER_FUNCTION handler;
  LPHANDLER_FUNCTION_EX handler_ex;
  void* context;
  {
    std::lock_guard guard(dispatcher.lock);
    handler = dispatcher.handler;
    handler_ex = dispatcher.handler_ex;
    context = dispatcher.context;
  }
  if (handler_ex) {
    handler_ex(control, 0, nullptr, context);
  } else if (handler) {
    handler(control);
  }
  if (request == 0) return;
  std::lock_guard guard(dispatcher.lock);
  std::vector<std::uint32_t>& handled = dispatcher.stored.handled;
  handled.push_back(request);
  if (handled.size() > service::kHandledKept) handled.erase(handled.begin());
  service::WriteStatus(dispatcher.stem, dispatcher.stored);
}

// The dispatcher's loop on the calling thread: controls until the service has stopped, or its main
// function has returned without registering a handler.
void RunControls(Dispatcher& dispatcher) {
  for (;;) {
    {
      std::lock_guard guard(dispatcher.lock);
      if (dispatcher.stopped || (dispatcher.main_returned && !dispatcher.stored.connected)) return;
    }
    pollfd entry{dispatcher.wake_read.get(), POLLIN, 0};
    if (::poll(&entry, 1, -1) < 0 && errno != EINTR) return;
    std::int32_t value = 0;
    while (::read(dispatcher.wake_read.get(), &value, sizeof value) ==
           static_cast<ssize_t>(sizeof value)) {
      if (value != 0) Deliver(dispatcher, value);
    }
  }
}

std::shared_ptr<Dispatcher> Current() {
  std::lock_guard guard(g_lock);
  return g_dispatcher;
}

}  // namespace

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  auto dispatcher = std::make_shared<Dispatcher>();
  if (!StartedByManager(&dispatcher->name)) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  ui::ForbidDesktop();  // a service never opens a display
  dispatcher->stem = service::FileStem(dispatcher->name);
  // An own-process service runs the entry of its name, else the first.
  LPSERVICE_MAIN_FUNCTIONA main_function = table[0].lpServiceProc;
  for (const SERVICE_TABLE_ENTRYA* entry = table; entry->lpServiceName; ++entry) {
    std::u16string wide;
    if (entry->lpServiceProc && fs::AnsiToWide(entry->lpServiceName, &wide) &&
        fs::NamesEqualNoCase(fs::ToUtf8(wide), dispatcher->name)) {
      main_function = entry->lpServiceProc;
      break;
    }
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return Fail(fs::ErrorFromErrno(errno));
  dispatcher->wake_read.reset(wake[0]);
  dispatcher->wake_write.reset(wake[1]);
  service::ReadStatus(dispatcher->stem, &dispatcher->stored);
  dispatcher->arguments = StartArguments(dispatcher->name);
  {
    std::lock_guard guard(g_lock);
    if (g_dispatcher_ran) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    g_dispatcher_ran = true;
    g_dispatcher = dispatcher;
  }
  g_signal_fd.store(dispatcher->wake_write.get());
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_sigaction = OnTerminate;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, &previous);

  std::thread main_thread([dispatcher, main_function] {
    std::vector<char*> argv;
    for (std::string& argument : dispatcher->arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    main_function(static_cast<DWORD>(dispatcher->arguments.size()), argv.data());
    {
      std::lock_guard guard(dispatcher->lock);
      dispatcher->main_returned = true;
    }
    dispatcher->main_ended.notify_all();
    Wake(*dispatcher, 0);
  });
  RunControls(*dispatcher);

  ::sigaction(SIGTERM, &previous, nullptr);
  g_signal_fd.store(-1);
  {
    std::unique_lock guard(dispatcher->lock);
    dispatcher->main_ended.wait_for(guard, kMainReturnWait,
                                    [&] { return dispatcher->main_returned; });
  }
  bool returned;
  {
    std::lock_guard guard(dispatcher->lock);
    returned = dispatcher->main_returned;
  }
  if (returned) {
    main_thread.join();
  } else {
    main_thread.detach();
  }
  if (service::MarkedForDeletion(dispatcher->name)) service::RemoveService(dispatcher->name);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

namespace {

SERVICE_STATUS_HANDLE Register(const char* name, LPHANDLER_FUNCTION handler,
                               LPHANDLER_FUNCTION_EX handler_ex, void* context) {
  if (!handler && !handler_ex) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<Dispatcher> dispatcher = Current();
  std::u16string wide;
  if (!dispatcher || !name || !fs::AnsiToWide(name, &wide) ||
      !fs::NamesEqualNoCase(fs::ToUtf8(wide), dispatcher->name)) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  std::lock_guard guard(dispatcher->lock);
  dispatcher->handler = handler;
  dispatcher->handler_ex = handler_ex;
  dispatcher->context = context;
  dispatcher->stored.connected = true;
  service::WriteStatus(dispatcher->stem, dispatcher->stored);
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(dispatcher.get());
}

}  // namespace

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* name, LPHANDLER_FUNCTION handler) {
  return Register(name, handler, nullptr, nullptr);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(const char* name, LPHANDLER_FUNCTION_EX handler,
                                                    void* context) {
  return Register(name, nullptr, handler, context);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
  std::shared_ptr<Dispatcher> dispatcher = Current();
  if (!dispatcher || handle != reinterpret_cast<SERVICE_STATUS_HANDLE>(dispatcher.get())) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (!status || status->dwCurrentState < SERVICE_STOPPED ||
      status->dwCurrentState > SERVICE_PAUSED) {
    return Fail(ERROR_INVALID_DATA);
  }
  std::lock_guard guard(dispatcher->lock);
  if (!dispatcher->stored.connected) return Fail(ERROR_INVALID_HANDLE);
  dispatcher->stored.status = *status;
  std::vector<SERVICE_STATUS>& history = dispatcher->stored.history;
  history.push_back(*status);
  if (history.size() > service::kHistoryKept) history.erase(history.begin());
  const bool kept = service::WriteStatus(dispatcher->stem, dispatcher->stored);
  // A service that has stopped ends its dispatcher also when its report cannot be kept (its
  // machine root gone, say): else the process would stay, deaf to every further stop.
  if (status->dwCurrentState == SERVICE_STOPPED) {
    dispatcher->stopped = true;
    Wake(*dispatcher, 0);
  }
  return kept ? 1 : Fail(ERROR_ACCESS_DENIED);
}

}  // namespace plat
