// Priority classes as nice values of every thread of a process.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/linux/process_internal.h"

namespace plat {
namespace {

// Pairs a Windows priority class with the nice value it gives each thread of a process; kClasses
// below lists them from the lowest priority to the highest.
struct PriorityClass {
  DWORD value;
  int nice;
};

// From the lowest priority to the highest.
constexpr PriorityClass kClasses[] = {
    {IDLE_PRIORITY_CLASS, 19},  {BELOW_NORMAL_PRIORITY_CLASS, 10},
    {NORMAL_PRIORITY_CLASS, 0}, {ABOVE_NORMAL_PRIORITY_CLASS, -5},
    {HIGH_PRIORITY_CLASS, -10}, {REALTIME_PRIORITY_CLASS, -15},
};

// The process id behind a handle with the access asked for; 0 with the last error set.
pid_t ProcessFor(HANDLE process, DWORD access) {
  // The current-process pseudo-handle skips the handle lookup and the access check.
  if (process != GetCurrentProcess()) {
    auto object = process::ProcessOfHandle(process);
    if (!object || object->is_thread) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    // Sharing any one bit with the access asked for is enough to pass.
    if ((object->access & access) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  const std::optional<pid_t> pid = process::ProcessIdOfHandle(process);
  if (!pid) SetLastError(ERROR_INVALID_HANDLE);
  return pid ? *pid : 0;
}

// The priorities the process's threads set themselves (SetThreadPriority), by thread id: a
// thread's nice value is its class's plus its offset.
struct ThreadPriorities {
  std::mutex lock;
  std::map<pid_t, int> priority;
};

ThreadPriorities& TheThreadPriorities() {
  // The table is allocated once and never deleted, so no destructor runs for it at exit.
  static ThreadPriorities* table = new ThreadPriorities();
  return *table;
}

int PriorityOf(pid_t thread) {
  ThreadPriorities& table = TheThreadPriorities();
  std::lock_guard<std::mutex> guard(table.lock);
  const auto found = table.priority.find(thread);
  // A thread that never called SetThreadPriority counts as normal, which means an offset of zero.
  return found == table.priority.end() ? THREAD_PRIORITY_NORMAL : found->second;
}

// Linux nice values run from -20, the highest priority, to 19, the lowest.
int ClampNice(int nice) { return nice < -20 ? -20 : nice > 19 ? 19 : nice; }

// A thread's nice value for the class's value.
int ThreadNice(int class_nice, int priority) {
  if (priority == THREAD_PRIORITY_IDLE) return 19;
  if (priority == THREAD_PRIORITY_TIME_CRITICAL) return -20;
  // Each priority step is two nice points, and a lower nice means a higher priority: a class nice
  // of 0 with THREAD_PRIORITY_HIGHEST (2) gives -4.
  return ClampNice(class_nice - 2 * priority);
}

// The class's nice value behind a thread's nice value.
int ClassNice(int thread_nice, int priority) {
  // Idle and time-critical pin the thread's nice value, so the class's cannot be recovered from
  // it, and 0 is assumed.
  if (priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL) return 0;
  // This undoes ThreadNice, though clamping can lose the way back: class -15 with HIGHEST gives
  // -19, and -19 maps back to -15 only by chance of the clamp bounds.
  return ClampNice(thread_nice + 2 * priority);
}

}  // namespace

BOOL SetThreadPriority(HANDLE thread, int priority) {
  // Only the calling thread's pseudo-handle is accepted.
  if (thread != GetCurrentThread()) return fs::Fail(ERROR_INVALID_HANDLE);
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      break;
    default:
      return fs::Fail(ERROR_INVALID_PARAMETER);
  }
  const pid_t self = ::gettid();
  // getpriority can legitimately return -1, so errno is cleared first and tested afterwards to
  // tell an error apart.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self));
  if (nice == -1 && errno != 0) return fs::Fail(fs::ErrorFromErrno(errno));
  // The stored offset is removed to find the class nice, then the new one is applied: nice 6 with
  // BELOW_NORMAL (-1) gives class 4, and HIGHEST then gives 0.
  const int wanted = ThreadNice(ClassNice(nice, PriorityOf(self)), priority);
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(self), wanted) != 0) {
    return fs::Fail(errno == EACCES || errno == EPERM ? ERROR_PRIVILEGE_NOT_HELD
                                                      : fs::ErrorFromErrno(errno));
  }
  ThreadPriorities& table = TheThreadPriorities();
  std::lock_guard<std::mutex> guard(table.lock);
  // The offset is recorded only after setpriority succeeds, so it keeps matching the thread's real
  // nice value.
  table.priority[self] = priority;
  return 1;
}

int GetThreadPriority(HANDLE thread) {
  if (thread != GetCurrentThread()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
  }
  return PriorityOf(::gettid());
}

BOOL SetPriorityClass(HANDLE process, DWORD priority_class) {
  const PriorityClass* wanted = nullptr;
  for (const PriorityClass& entry : kClasses) {
    if (entry.value == priority_class) wanted = &entry;
  }
  if (!wanted) return fs::Fail(ERROR_INVALID_PARAMETER);
  const pid_t pid = ProcessFor(process, PROCESS_SET_INFORMATION);
  // ProcessFor has already set the last error.
  if (pid == 0) return 0;
  // Linux keeps a nice value per thread: each of the process's threads gets it.
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (!folder) return fs::Fail(ERROR_INVALID_HANDLE);
  DWORD error = 0;
  while (const dirent* entry = ::readdir(folder)) {
    // This skips the "." and ".." entries.
    if (entry->d_name[0] == '.') continue;
    const auto thread = static_cast<id_t>(std::strtoul(entry->d_name, nullptr, 10));
    // The calling process's threads keep the priorities they set themselves.
    const int nice = pid == ::getpid()
                         ? ThreadNice(wanted->nice, PriorityOf(static_cast<pid_t>(thread)))
                         : wanted->nice;
    // ESRCH means the thread ended after readdir listed it. Only the first error is kept, and the
    // remaining threads are still set.
    if (::setpriority(PRIO_PROCESS, thread, nice) != 0 && errno != ESRCH && !error) {
      error =
          errno == EACCES || errno == EPERM ? ERROR_PRIVILEGE_NOT_HELD : fs::ErrorFromErrno(errno);
    }
  }
  ::closedir(folder);
  return error ? fs::Fail(error) : 1;
}

DWORD GetPriorityClass(HANDLE process) {
  const pid_t pid = ProcessFor(process, PROCESS_QUERY_INFORMATION);
  if (pid == 0) return 0;
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (nice == -1 && errno != 0) {
    SetLastError(fs::ErrorFromErrno(errno));
    return 0;
  }
  // The pid is also the main thread's id, so that thread's stored offset is removed here.
  if (pid == ::getpid()) nice = ClassNice(nice, PriorityOf(pid));
  // Only a strictly closer entry replaces the current one, so ties go to the lower class: nice 5
  // picks BELOW_NORMAL over NORMAL.
  const PriorityClass* nearest = &kClasses[0];
  for (const PriorityClass& entry : kClasses) {
    if (std::abs(entry.nice - nice) < std::abs(nearest->nice - nice)) nearest = &entry;
  }
  return nearest->value;
}

}  // namespace plat
