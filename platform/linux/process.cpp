// Processes: the calling process's pseudo handle and times.
#include "platform/process.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace plat {

namespace {

// FILETIME counts are 100 ns since 1601-01-01; Unix time starts 11644473600 s later.
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kUnixEpochTicks = 11644473600ULL * kTicksPerSecond;

std::uint64_t TicksOf(const struct timeval& time) {
  return static_cast<std::uint64_t>(time.tv_sec) * kTicksPerSecond +
         static_cast<std::uint64_t>(time.tv_usec) * 10;
}

// The process's start as a FILETIME count: its start in clock ticks after boot (field 22 of
// /proc/self/stat) added to the boot time (now less the time since boot); 0 when unknown.
std::uint64_t StartTicks() {
  std::FILE* stat = std::fopen("/proc/self/stat", "r");
  if (stat == nullptr) return 0;
  char buffer[1024];
  const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, stat);
  std::fclose(stat);
  buffer[length] = '\0';
  // The command name (field 2) is in parentheses and may hold blanks: count from after it.
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr) return 0;
  ++p;
  unsigned long long start = 0;
  // Fields 3 to 21 are skipped, field 22 is the start time.
  if (std::sscanf(p,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d "
                  "%*d %llu",
                  &start) != 1) {
    return 0;
  }
  const long hertz = ::sysconf(_SC_CLK_TCK);
  struct timespec since_boot {};
  struct timespec now {};
  if (hertz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0 ||
      ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return 0;
  }
  const std::int64_t boot_ns =
      (static_cast<std::int64_t>(now.tv_sec) - since_boot.tv_sec) * 1000000000LL +
      (now.tv_nsec - since_boot.tv_nsec);
  const std::int64_t start_ns = boot_ns + static_cast<std::int64_t>(start) * (1000000000LL / hertz);
  if (start_ns < 0) return 0;
  return kUnixEpochTicks + static_cast<std::uint64_t>(start_ns) / 100;
}

}  // namespace

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

BOOL GetProcessTimes(HANDLE process, FILETIME* creation_time, FILETIME* exit_time,
                     FILETIME* kernel_time, FILETIME* user_time) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (creation_time == nullptr || exit_time == nullptr || kernel_time == nullptr ||
      user_time == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  *creation_time = UInt64ToFileTime(StartTicks());
  *exit_time = UInt64ToFileTime(0);
  *kernel_time = UInt64ToFileTime(TicksOf(usage.ru_stime));
  *user_time = UInt64ToFileTime(TicksOf(usage.ru_utime));
  return 1;
}

}  // namespace plat
