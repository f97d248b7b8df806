// Priority classes as nice values of every thread of a process.
#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/linux/process_internal.h"

namespace plat {
namespace {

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
  if (process != GetCurrentProcess()) {
    auto object = process::ProcessOfHandle(process);
    if (!object || object->is_thread) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    if ((object->access & access) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  const std::optional<pid_t> pid = process::ProcessIdOfHandle(process);
  if (!pid) SetLastError(ERROR_INVALID_HANDLE);
  return pid ? *pid : 0;
}

}  // namespace

BOOL SetPriorityClass(HANDLE process, DWORD priority_class) {
  const PriorityClass* wanted = nullptr;
  for (const PriorityClass& entry : kClasses) {
    if (entry.value == priority_class) wanted = &entry;
  }
  if (!wanted) return fs::Fail(ERROR_INVALID_PARAMETER);
  const pid_t pid = ProcessFor(process, PROCESS_SET_INFORMATION);
  if (pid == 0) return 0;
  // Linux keeps a nice value per thread: each of the process's threads gets it.
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (!folder) return fs::Fail(ERROR_INVALID_HANDLE);
  DWORD error = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const auto thread = static_cast<id_t>(std::strtoul(entry->d_name, nullptr, 10));
    if (::setpriority(PRIO_PROCESS, thread, wanted->nice) != 0 && errno != ESRCH && !error) {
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
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (nice == -1 && errno != 0) {
    SetLastError(fs::ErrorFromErrno(errno));
    return 0;
  }
  const PriorityClass* nearest = &kClasses[0];
  for (const PriorityClass& entry : kClasses) {
    if (std::abs(entry.nice - nice) < std::abs(nearest->nice - nice)) nearest = &entry;
  }
  return nearest->value;
}

}  // namespace plat
