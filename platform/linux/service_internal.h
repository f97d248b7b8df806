// Shared pieces of the service area: the service's files in run/services, its status record and
// the liveness of its daemon. Only platform/linux/ includes this.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/service.h"

namespace plat::service {

// The environment variable that carries the start arguments to the dispatcher (a command line
// whose program name is the service's name, UTF-8).
inline constexpr const char* kArgumentsVariable = "VELDRANE_SERVICE_ARGUMENTS";

// What the status file holds: the last report, whether a handler is registered, and the numbers
// of the last controls the handler has returned from.
struct StoredStatus {
  SERVICE_STATUS status{};
  bool connected = false;
  std::vector<std::uint32_t> handled;
  // The reports of the daemon's run, oldest first.
  std::vector<SERVICE_STATUS> history;
};
// How many handled control numbers and reports the file keeps.
inline constexpr std::size_t kHandledKept = 16;
inline constexpr std::size_t kHistoryKept = 64;

// The stem of a service's files: its name folded to lower case, UTF-8 (names compare without
// regard to case). Empty for a name that cannot be one (see CreateServiceA).
std::string FileStem(const std::string& name_utf8);

// run/services, made by an administrator (0755) when create is set. 0 or an error code.
DWORD ServicesFolder(bool create, std::string* folder);

bool ReadStatus(const std::string& stem, StoredStatus* stored);
// Written whole under a temporary name and renamed into place (0644).
bool WriteStatus(const std::string& stem, const StoredStatus& stored);

// The daemon of a service as its pid file records it: process id and start time (clock ticks
// after boot, /proc/<pid>/stat), so that a reused process id is never taken for the service.
struct DaemonId {
  pid_t pid = 0;
  unsigned long long start = 0;
};
std::optional<DaemonId> ReadPidFile(const std::string& stem);
std::string PidFileText(const DaemonId& id);
// The start time of a process that runs (not a zombie); nothing otherwise.
std::optional<unsigned long long> ProcessStartTime(pid_t pid);
// Whether the recorded daemon still runs.
bool DaemonRuns(const std::string& stem, DaemonId* id = nullptr);
// Whether a process has been killed and is ending: a SIGKILL is pending in one of its threads, or
// one of them has begun to exit. Such a process runs no more of its own code.
bool ProcessEnding(pid_t pid);
// The longest a start waits for a killed daemon of the service to end.
inline constexpr int kEndingDaemonWaitMs = 10000;
// When the recorded daemon has been killed but has not ended yet, waits until it has (at most
// kEndingDaemonWaitMs): a start right after a kill finds the service stopped, not running.
void WaitForEndingDaemon(const std::string& stem);

// Whether the service is active: its daemon runs and has not reported SERVICE_STOPPED.
bool ServiceActive(const std::string& stem);

// The service's status as a query answers it: the stored report while the daemon runs; once it
// has ended, SERVICE_STOPPED (with ERROR_PROCESS_ABORTED when it never reported that).
StoredStatus CurrentStatus(const std::string& stem, bool* runs);

// What a start needs of a service's record.
struct Record {
  DWORD type = 0;
  DWORD start = 0;
  std::u16string image_path;
  bool marked = false;
};
// False when the service is not recorded.
bool ReadRecord(const std::string& name_utf8, Record* record);

// Starts the record's program as the service's daemon (see service.h): its initial status, the
// pid file, then the program. arguments: the start arguments as a command line after the
// service's name, empty for none. 0 or an error code.
DWORD LaunchDaemon(const std::string& name_utf8, const std::string& stem, const Record& record,
                   const std::string& arguments);

// Removes the service's record and its pid and status files.
void RemoveService(const std::string& name_utf8);
// Whether the record is marked for deletion.
bool MarkedForDeletion(const std::string& name_utf8);

}  // namespace plat::service
