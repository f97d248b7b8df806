// Process handles: the record of a process behind them, their waits, exit codes and times,
// OpenProcess and TerminateProcess, and the reaping of children whose handles are all closed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/process_internal.h"

namespace plat::process {
namespace {

// FILETIME counts are 100 ns since 1601-01-01; Unix time starts 11644473600 s later.
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kUnixEpochTicks = 11644473600ULL * kTicksPerSecond;
constexpr DWORD kMaximumAllowed = 0x02000000;

std::uint64_t TicksOf(const struct timeval& time) {
  return static_cast<std::uint64_t>(time.tv_sec) * kTicksPerSecond +
         static_cast<std::uint64_t>(time.tv_usec) * 10;
}

// The descriptor's process id as the kernel's fdinfo shows it: -1 once the process is reaped.
// The number after "key:" at the start of a line of a /proc file's text; false when none is.
bool ProcField(const std::string& text, std::string_view key, long* value) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.substr(0, key.size()) == key) {
      const std::string field(line.substr(key.size()));
      char* after = nullptr;
      errno = 0;
      *value = std::strtol(field.c_str(), &after, 10);
      return errno == 0 && after != field.c_str();
    }
  }
  return false;
}

bool PidfdStillNames(int pidfd) {
  // Signal 0 reaches a process (a zombie too) until it is reaped; only then may its id be given
  // to another. EPERM also means it is there.
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno == EPERM;
}

// The real uid of a process, from its status; false when unknown.
bool OwnerOf(pid_t pid, uid_t* uid) {
  std::string text;
  long owner = 0;
  if (!fs::ReadWholeFile("/proc/" + std::to_string(pid) + "/status", &text) ||
      !ProcField(text, "Uid:", &owner) || owner < 0) {
    return false;
  }
  *uid = static_cast<uid_t>(owner);
  return true;
}

int OpenPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// ---- Reaping orphans ----------------------------------------------------------------------------

// Children whose last handle was closed while they ran: one thread waits on their pidfds and
// reaps each as it ends, so that none stays a zombie. Started on first need.
class Reaper {
 public:
  void Adopt(fs::UniqueFd pidfd) {
    std::lock_guard guard(lock_);
    if (!started_) {
      wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (wake_.get() < 0) return;  // the child stays a zombie until this process ends
      std::thread([this] { Run(); }).detach();
      started_ = true;
    }
    orphans_.push_back(std::move(pidfd));
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  // In a forked child: no reaper thread runs there, and the parent's orphans are not its
  // children. The lock may have been held by the parent's thread at the fork.
  void ForgetAfterFork() {
    new (&lock_) std::mutex;
    started_ = false;
    wake_.reset();
    orphans_.clear();
  }

 private:
  void Run() {
    std::vector<pollfd> polled;
    for (;;) {
      {
        std::lock_guard guard(lock_);
        polled.assign(1, pollfd{wake_.get(), POLLIN, 0});
        for (const fs::UniqueFd& orphan : orphans_) polled.push_back({orphan.get(), POLLIN, 0});
      }
      if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) return;
      std::uint64_t count = 0;
      (void)!::read(polled[0].fd, &count, sizeof count);
      std::lock_guard guard(lock_);
      for (auto it = orphans_.begin(); it != orphans_.end();) {
        siginfo_t info{};
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(it->get()), &info,
                     WEXITED | WNOHANG) == 0 &&
            info.si_pid == 0) {
          ++it;  // still running
        } else {
          it = orphans_.erase(it);
        }
      }
    }
  }

  std::mutex lock_;
  bool started_ = false;
  fs::UniqueFd wake_;
  std::vector<fs::UniqueFd> orphans_;
};

Reaper& TheReaper() {
  static Reaper* reaper = new Reaper;
  return *reaper;
}

// ---- The children with handles ------------------------------------------------------------------

struct ChildTable {
  std::mutex lock;
  std::map<pid_t, std::weak_ptr<ProcessRecord>> children;
};

ChildTable& Children() {
  static ChildTable* table = new ChildTable;
  return *table;
}

// A forked child has none of the parent's children, and no reaper thread.
void ForgetChildrenAfterFork() {
  TheReaper().ForgetAfterFork();
  ChildTable& table = Children();
  new (&table.lock) std::mutex;
  table.children.clear();
}

}  // namespace

// ---- Times --------------------------------------------------------------------------------------

std::uint64_t NowFileTime() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return kUnixEpochTicks + static_cast<std::uint64_t>(now.tv_sec) * kTicksPerSecond +
         static_cast<std::uint64_t>(now.tv_nsec) / 100;
}

namespace {

// The wall-clock time of the boot in nanoseconds since 1970: now less the time since boot, taken
// once, so that two processes started in the same clock tick get the same creation time (an
// estimate taken at every call moves with the moment between its two clock readings).
std::optional<std::int64_t> BootTimeNs() {
  static const std::optional<std::int64_t> boot = []() -> std::optional<std::int64_t> {
    struct timespec since_boot {};
    struct timespec now {};
    if (::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0 ||
        ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
      return std::nullopt;
    }
    return (static_cast<std::int64_t>(now.tv_sec) - since_boot.tv_sec) * 1000000000LL +
           (now.tv_nsec - since_boot.tv_nsec);
  }();
  return boot;
}

}  // namespace

bool ReadStatTimes(pid_t pid, StatTimes* times) {
  const std::string path = pid == 0 ? "/proc/self/stat" : "/proc/" + std::to_string(pid) + "/stat";
  const int stat = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (stat < 0) return false;
  char buffer[1024];
  // The kernel hands the whole of a /proc file this short to one read.
  ssize_t length;
  do {
    length = ::read(stat, buffer, sizeof buffer - 1);
  } while (length < 0 && errno == EINTR);
  ::close(stat);
  if (length <= 0) return false;
  buffer[length] = '\0';
  // The command name (field 2) is in parentheses and may hold blanks: count from after it.
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr) return false;
  ++p;
  unsigned long long user = 0, kernel = 0, start = 0;
  // Fields 14 and 15 are the user and kernel times, field 22 the start, in clock ticks.
  if (std::sscanf(p,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d "
                  "%*d %llu",
                  &user, &kernel, &start) != 3) {
    return false;
  }
  const long hertz = ::sysconf(_SC_CLK_TCK);
  const std::optional<std::int64_t> boot_ns = BootTimeNs();
  if (hertz <= 0 || !boot_ns) return false;
  const auto ticks = [hertz](unsigned long long clock_ticks) {
    return static_cast<std::uint64_t>(clock_ticks) * (kTicksPerSecond / hertz);
  };
  // The start: boot time plus the start after boot.
  const std::int64_t start_ns =
      *boot_ns + static_cast<std::int64_t>(start) * (1000000000LL / hertz);
  times->creation = start_ns < 0 ? 0 : kUnixEpochTicks + static_cast<std::uint64_t>(start_ns) / 100;
  times->user = ticks(user);
  times->kernel = ticks(kernel);
  return true;
}

// ---- Process records ----------------------------------------------------------------------------

ProcessRecord::ProcessRecord(pid_t pid, fs::UniqueFd pidfd, bool child)
    : pid_(pid), pidfd_(std::move(pidfd)), child_(child) {}

std::shared_ptr<ProcessRecord> ProcessRecord::ForChild(pid_t pid, fs::UniqueFd pidfd,
                                                       fs::UniqueFd exit_pipe) {
  static const bool registered = [] {
    sync::AddForkChildHandler(&ForgetChildrenAfterFork);
    return true;
  }();
  (void)registered;
  std::shared_ptr<ProcessRecord> record(new ProcessRecord(pid, std::move(pidfd), true));
  record->exit_pipe_ = std::move(exit_pipe);
  // A child cannot be reaped before this process reaps it, so its /proc entry is its own.
  ReadStatTimes(pid, &record->times_);
  record->times_read_ = true;
  ChildTable& table = Children();
  std::lock_guard guard(table.lock);
  table.children[pid] = record;
  return record;
}

std::shared_ptr<ProcessRecord> ProcessRecord::ForOther(pid_t pid) {
  fs::UniqueFd pidfd(OpenPidfd(pid));
  if (pidfd.get() < 0) {
    SetLastError(errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER
                                                   : fs::ErrorFromErrno(errno));
    return nullptr;
  }
  // Another user's process is opened only by an administrator. Its owner is read while the
  // pidfd still names it, so that the status read is its own. Its times are read when asked for.
  if (::geteuid() != 0) {
    uid_t owner = 0;
    if (!OwnerOf(pid, &owner) || !PidfdStillNames(pidfd.get())) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (owner != ::geteuid()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  return std::shared_ptr<ProcessRecord>(new ProcessRecord(pid, std::move(pidfd), false));
}

std::shared_ptr<ProcessRecord> ProcessRecord::FindChild(pid_t pid) {
  ChildTable& table = Children();
  std::lock_guard guard(table.lock);
  auto it = table.children.find(pid);
  return it == table.children.end() ? nullptr : it->second.lock();
}

ProcessRecord::~ProcessRecord() {
  if (!child_) return;
  {
    ChildTable& table = Children();
    std::lock_guard guard(table.lock);
    auto it = table.children.find(pid_);
    if (it != table.children.end() && it->second.expired()) table.children.erase(it);
  }
  if (!Ended()) TheReaper().Adopt(std::move(pidfd_));
}

void ProcessRecord::CollectLocked() {
  StatTimes last;
  // While it is a zombie its /proc entry still tells its times.
  if (ReadStatTimes(pid_, &last)) {
    times_.kernel = last.kernel;
    times_.user = last.user;
  }
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
               WEXITED | WNOHANG) != 0) {
    // Reaped by someone else: ended, with no code to tell.
    ended_ = true;
    exit_time_ = NowFileTime();
    exit_pipe_.reset();
    return;
  }
  if (info.si_pid == 0) return;
  ended_ = true;
  exit_time_ = NowFileTime();
  code_known_ = true;
  if (info.si_code == CLD_EXITED) {
    const auto status = static_cast<DWORD>(info.si_status) & 0xFF;
    exit_code_ = status;
    std::uint8_t bytes[8];
    const ssize_t n = exit_pipe_.get() >= 0 ? ::read(exit_pipe_.get(), bytes, sizeof bytes) : -1;
    if (n == 4) {
      const DWORD code = static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 |
                         static_cast<DWORD>(bytes[2]) << 16 | static_cast<DWORD>(bytes[3]) << 24;
      // Only a code that agrees with the status the kernel kept is the process's own.
      if ((code & 0xFF) == status) exit_code_ = code;
    }
  } else {
    exit_code_ = terminated_ ? terminate_code_ : 128 + static_cast<DWORD>(info.si_status);
  }
  exit_pipe_.reset();
}

bool ProcessRecord::Ended() {
  std::lock_guard guard(lock_);
  if (ended_) return true;
  pollfd polled{pidfd_.get(), POLLIN, 0};
  if (::poll(&polled, 1, 0) <= 0) return false;
  if (child_) {
    CollectLocked();
  } else {
    ended_ = true;
    exit_time_ = NowFileTime();
  }
  return ended_;
}

bool ProcessRecord::ExitCode(DWORD* code, DWORD* error) {
  if (!Ended()) {
    *code = STILL_ACTIVE;
    return true;
  }
  std::lock_guard guard(lock_);
  if (code_known_) {
    *code = exit_code_;
    return true;
  }
  if (terminated_) {
    *code = terminate_code_;
    return true;
  }
  *error = ERROR_ACCESS_DENIED;
  return false;
}

DWORD ProcessRecord::Terminate(DWORD code) {
  if (Ended()) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(lock_);
  const bool was_terminated = terminated_;
  const DWORD was_code = terminate_code_;
  terminated_ = true;
  terminate_code_ = code;
  if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0) {
    const int error = errno;
    terminated_ = was_terminated;
    terminate_code_ = was_code;
    return error == ESRCH || error == EPERM ? ERROR_ACCESS_DENIED : fs::ErrorFromErrno(error);
  }
  return 0;
}

bool ProcessRecord::Times(StatTimes* times, std::uint64_t* exit_time, DWORD* error) {
  const bool ended = Ended();
  std::lock_guard guard(lock_);
  if (!ended) {
    StatTimes now;
    if (ReadStatTimes(pid_, &now) && PidfdStillNames(pidfd_.get())) {
      if (!times_read_) times_.creation = now.creation;
      times_read_ = true;
      times_.kernel = now.kernel;
      times_.user = now.user;
    } else if (!child_) {
      *error = ERROR_ACCESS_DENIED;
      return false;
    }
  }
  if (!times_read_) {
    // Another's process that ended before its times were first asked for.
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  *times = times_;
  *exit_time = ended ? exit_time_ : 0;
  return true;
}

// ---- Handles ------------------------------------------------------------------------------------

bool ProcessObject::IsSignalled(std::uint32_t) { return record->Ended(); }

sync::Take ProcessObject::TryTake(std::uint32_t thread_id) {
  return IsSignalled(thread_id) ? sync::Take::kTaken : sync::Take::kNotSignalled;
}

sync::WakeSource ProcessObject::GetWakeSource() {
  sync::WakeSource source;
  source.fd = record->pidfd();  // readable once the process has ended
  return source;
}

std::shared_ptr<ProcessObject> ProcessOfHandle(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<ProcessObject>(fs::LookUpHandle(handle));
  if (!object || object->is_thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

std::optional<pid_t> ProcessIdOfHandle(HANDLE handle) {
  if (handle == GetCurrentProcess()) return ::getpid();
  auto object = std::dynamic_pointer_cast<ProcessObject>(fs::LookUpHandle(handle));
  if (!object || object->is_thread) return std::nullopt;
  return object->record->pid();
}

}  // namespace plat::process

namespace plat {
using process::ProcessOfHandle;

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

HANDLE OpenProcess(DWORD access, BOOL /*inherit*/, DWORD process_id) {
  if (process_id == 0 || process_id > static_cast<DWORD>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto pid = static_cast<pid_t>(process_id);
  std::shared_ptr<process::ProcessRecord> record = process::ProcessRecord::FindChild(pid);
  if (!record) record = process::ProcessRecord::ForOther(pid);
  if (!record) return nullptr;  // last error set
  if (access & process::kMaximumAllowed) access = PROCESS_ALL_ACCESS;
  return fs::AddHandle(std::make_shared<process::ProcessObject>(std::move(record), access, false));
}

DWORD GetProcessId(HANDLE process) {
  std::optional<pid_t> pid = process::ProcessIdOfHandle(process);
  if (!pid) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(*pid);
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code) {
  if (!exit_code) return fs::Fail(ERROR_INVALID_PARAMETER);
  if (process == GetCurrentProcess()) {
    *exit_code = STILL_ACTIVE;
    return 1;
  }
  std::shared_ptr<process::ProcessObject> object = ProcessOfHandle(process);
  if (!object) return 0;
  if (!(object->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) {
    return fs::Fail(ERROR_ACCESS_DENIED);
  }
  DWORD error = 0;
  return object->record->ExitCode(exit_code, &error) ? 1 : fs::Fail(error);
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  if (process == GetCurrentProcess()) ExitProcess(exit_code);
  std::shared_ptr<process::ProcessObject> object = ProcessOfHandle(process);
  if (!object) return 0;
  if (!(object->access & PROCESS_TERMINATE)) return fs::Fail(ERROR_ACCESS_DENIED);
  if (object->record->pid() == ::getpid()) ExitProcess(exit_code);
  const DWORD error = object->record->Terminate(exit_code);
  return error ? fs::Fail(error) : 1;
}

BOOL GetProcessTimes(HANDLE process, FILETIME* creation_time, FILETIME* exit_time,
                     FILETIME* kernel_time, FILETIME* user_time) {
  std::shared_ptr<process::ProcessObject> object;
  if (process != GetCurrentProcess()) {
    object = ProcessOfHandle(process);
    if (!object) return 0;
  }
  if (creation_time == nullptr || exit_time == nullptr || kernel_time == nullptr ||
      user_time == nullptr) {
    return fs::Fail(ERROR_INVALID_PARAMETER);
  }
  process::StatTimes times;
  std::uint64_t ended = 0;
  if (object) {
    if (!(object->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) {
      return fs::Fail(ERROR_ACCESS_DENIED);
    }
    DWORD error = 0;
    if (!object->record->Times(&times, &ended, &error)) return fs::Fail(error);
  } else {
    // The calling process: the kernel's own account of its times is finer than /proc's ticks.
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return fs::Fail(ERROR_GEN_FAILURE);
    process::ReadStatTimes(0, &times);
    times.kernel = process::TicksOf(usage.ru_stime);
    times.user = process::TicksOf(usage.ru_utime);
  }
  *creation_time = UInt64ToFileTime(times.creation);
  *exit_time = UInt64ToFileTime(ended);
  *kernel_time = UInt64ToFileTime(times.kernel);
  *user_time = UInt64ToFileTime(times.user);
  return 1;
}

}  // namespace plat
