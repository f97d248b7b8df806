// The service's files in run/services: the status record, the pid file and the daemon's liveness.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/linux/fs_internal.h"
#include "platform/linux/pipe_internal.h"
#include "platform/linux/service_internal.h"
#include "platform/machine.h"

namespace plat::service {
namespace {

// The longest name a service's files may carry (the file names add a few bytes).
constexpr std::size_t kMaxStemBytes = 200;

// Writes to path.<pid>.tmp and then renames it over path, so readers see either the old file or
// the complete new one. O_NOFOLLOW refuses a symlink at the temporary name.
bool WriteWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
  fs::UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    // An interrupted write is retried; a short write continues from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    // A write error, or a write of zero bytes, removes the temporary file and gives up.
    if (n <= 0) {
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Closed before the rename, so the data is written out by the time the new name appears.
  fd.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// For stem "spooler" and suffix ".status" this is run/services/spooler.status under the machine
// root.
std::string FilePath(const std::string& stem, const char* suffix) {
  return MachinePath("run/services") + "/" + stem + suffix;
}

}  // namespace

// Empty names and any slash or backslash give "". Names are case-folded, so names that differ only
// in case share one set of files.
std::string FileStem(const std::string& name_utf8) {
  if (name_utf8.empty() || name_utf8.find_first_of("/\\") != std::string::npos) return {};
  std::u32string folded = fs::FoldedName(name_utf8);
  std::u16string wide;
  for (char32_t c : folded) {
    // Control characters below 0x20 are refused.
    if (c < 0x20) return {};
    // Code points above the BMP become a surrogate pair: for U+1F600, c - 0x10000 = 0xF600, giving
    // 0xD83D then 0xDE00.
    if (c >= 0x10000) {
      wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<char16_t>(c);
    }
  }
  std::string stem = fs::ToUtf8(wide);
  // "" is returned for a stem over 200 bytes, or for "." or "..".
  if (stem.size() > kMaxStemBytes || stem == "." || stem == "..") return {};
  return stem;
}

// Returns 0 or a Windows error. With create, only a machine administrator may make run and
// run/services, each with mode 0755.
DWORD ServicesFolder(bool create, std::string* folder) {
  *folder = MachinePath("run/services");
  if (create) {
    if (!pipe::IsMachineAdministrator(::geteuid())) return ERROR_ACCESS_DENIED;
    if (int error = fs::MakeFolderWithMode(MachinePath("run"), 0755)) {
      return fs::ErrorFromErrno(error);
    }
    if (int error = fs::MakeFolderWithMode(*folder, 0755)) return fs::ErrorFromErrno(error);
  }
  struct stat st;
  // lstat does not follow a symlink, so a link at this path fails the directory check.
  if (::lstat(folder->c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
  // Only the machine's administrators may have made it, and only they may write it.
  if (!S_ISDIR(st.st_mode) || !pipe::IsMachineAdministrator(st.st_uid) ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

// Reads key=value lines; lines without '=' and unknown keys are skipped. stored is reset only once
// the file has opened.
bool ReadStatus(const std::string& stem, StoredStatus* stored) {
  std::ifstream in(FilePath(stem, ".status"));
  if (!in) return false;
  *stored = StoredStatus{};
  SERVICE_STATUS& status = stored->status;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    std::istringstream value(line.substr(equals + 1));
    DWORD number = 0;
    if (key == "handled") {
      while (value >> number) stored->handled.push_back(number);
      continue;
    }
    if (key == "history") {
      SERVICE_STATUS report{};
      char comma = 0;
      // Each history entry is seven comma-joined numbers, in the order WriteStatus writes them.
      // Reading stops at the first entry that does not parse.
      while (value >> report.dwCurrentState >> comma >> report.dwWin32ExitCode >> comma >>
             report.dwServiceSpecificExitCode >> comma >> report.dwCheckPoint >> comma >>
             report.dwWaitHint >> comma >> report.dwControlsAccepted >> comma >>
             report.dwServiceType) {
        stored->history.push_back(report);
      }
      continue;
    }
    if (!(value >> number)) continue;
    if (key == "type") status.dwServiceType = number;
    if (key == "state") status.dwCurrentState = number;
    if (key == "controls") status.dwControlsAccepted = number;
    if (key == "win32") status.dwWin32ExitCode = number;
    if (key == "specific") status.dwServiceSpecificExitCode = number;
    if (key == "checkpoint") status.dwCheckPoint = number;
    if (key == "waithint") status.dwWaitHint = number;
    if (key == "connected") stored->connected = number != 0;
  }
  // No SERVICE_STATUS state is 0, so a file without a usable state line counts as unknown.
  return status.dwCurrentState != 0;
}

bool WriteStatus(const std::string& stem, const StoredStatus& stored) {
  const SERVICE_STATUS& status = stored.status;
  std::ostringstream out;
  out << "type=" << status.dwServiceType << "\nstate=" << status.dwCurrentState
      << "\ncontrols=" << status.dwControlsAccepted << "\nwin32=" << status.dwWin32ExitCode
      << "\nspecific=" << status.dwServiceSpecificExitCode << "\ncheckpoint=" << status.dwCheckPoint
      << "\nwaithint=" << status.dwWaitHint << "\nconnected=" << (stored.connected ? 1 : 0)
      << "\nhandled=";
  // Each handled number and each history entry is followed by a space, which ReadStatus skips as
  // whitespace.
  for (std::uint32_t number : stored.handled) out << number << ' ';
  out << "\nhistory=";
  for (const SERVICE_STATUS& report : stored.history) {
    out << report.dwCurrentState << ',' << report.dwWin32ExitCode << ','
        << report.dwServiceSpecificExitCode << ',' << report.dwCheckPoint << ','
        << report.dwWaitHint << ',' << report.dwControlsAccepted << ',' << report.dwServiceType
        << ' ';
  }
  out << "\n";
  return WriteWhole(FilePath(stem, ".status"), out.str());
}

// For example, pid 1234 started at tick 567890 gives "1234 567890\n".
std::string PidFileText(const DaemonId& id) {
  return std::to_string(id.pid) + " " + std::to_string(id.start) + "\n";
}

std::optional<DaemonId> ReadPidFile(const std::string& stem) {
  std::ifstream in(FilePath(stem, ".pid"));
  DaemonId id;
  long long pid = 0;
  // A missing or malformed file, or a pid outside 1 to 0x7FFFFFFF, gives nullopt.
  if (!(in >> pid >> id.start) || pid <= 0 || pid > 0x7FFFFFFF) return std::nullopt;
  id.pid = static_cast<pid_t>(pid);
  return id;
}

std::optional<unsigned long long> ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The command name may hold anything; the fields follow its last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  fields >> state;
  // A zombie or dead process has no start time here, so it counts as not running.
  if (state == "Z" || state == "X" || state == "x") return std::nullopt;
  std::string skipped;
  // Fields 4 to 21, then the start time (field 22).
  for (int field = 4; field <= 21; ++field) fields >> skipped;
  unsigned long long start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

// The daemon runs only if the recorded pid's start time still matches, so another process that
// later took the same pid does not count.
bool DaemonRuns(const std::string& stem, DaemonId* id) {
  const std::optional<DaemonId> recorded = ReadPidFile(stem);
  if (!recorded) return false;
  const std::optional<unsigned long long> start = ProcessStartTime(recorded->pid);
  if (!start || *start != recorded->start) return false;
  if (id) *id = *recorded;
  return true;
}

namespace {

// Whether one thread of a process has SIGKILL pending (its own or the process's) or has begun to
// exit (PF_EXITING among the flags of its stat line).
bool ThreadEnding(const std::string& task) {
  // SIGKILL is 9, so this is bit 8 (0x100) of the pending masks.
  constexpr unsigned long long kKillBit = 1ULL << (SIGKILL - 1);
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  std::ifstream status(task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // SigPnd holds the thread's own pending signals and ShdPnd the process's; both prefixes are 7
    // characters, followed by a hex mask.
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    const unsigned long long pending = std::strtoull(line.c_str() + 7, nullptr, 16);
    if (pending & kKillBit) return true;
  }
  std::ifstream stat(task + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string skipped;
  // The state and fields 4 to 8, then the flags (field 9).
  for (int field = 3; field <= 8; ++field) fields >> skipped;
  unsigned long flags = 0;
  return (fields >> flags) && (flags & kExiting) != 0;
}

}  // namespace

// True if any thread is ending; a process whose task folder cannot be opened counts as not ending.
bool ProcessEnding(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* entries = ::opendir(tasks.c_str());
  if (!entries) return false;
  bool ending = false;
  while (const dirent* entry = ::readdir(entries)) {
    if (entry->d_name[0] == '.') continue;
    if (ThreadEnding(tasks + "/" + entry->d_name)) {
      ending = true;
      break;
    }
  }
  ::closedir(entries);
  return ending;
}

void WaitForEndingDaemon(const std::string& stem) {
  DaemonId id;
  if (!DaemonRuns(stem, &id)) return;
  // Held before the process is judged, so that it names the daemon and no later process of its
  // id.
  fs::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, id.pid, 0)));
  if (pidfd.get() < 0) return;
  // Checked again after the pidfd is open, so the start time and ending state judged belong to the
  // process the pidfd holds.
  const std::optional<unsigned long long> start = ProcessStartTime(id.pid);
  if (!start || *start != id.start || !ProcessEnding(id.pid)) return;
  pollfd entry{pidfd.get(), POLLIN, 0};
  // The pidfd becomes readable when the process exits. The wait is bounded by kEndingDaemonWaitMs
  // and is repeated only when interrupted.
  while (::poll(&entry, 1, kEndingDaemonWaitMs) < 0 && errno == EINTR) {
  }
}

bool ServiceActive(const std::string& stem) {
  bool runs = false;
  const StoredStatus stored = CurrentStatus(stem, &runs);
  return runs && stored.status.dwCurrentState != SERVICE_STOPPED;
}

// While the daemon runs, the stored record is returned as it is. Otherwise a recorded stop keeps
// its exit codes, and any other record becomes a fresh stopped status with only its type kept.
StoredStatus CurrentStatus(const std::string& stem, bool* runs) {
  StoredStatus stored;
  const bool known = ReadStatus(stem, &stored);
  *runs = DaemonRuns(stem);
  if (*runs) return stored;
  if (!known || stored.status.dwCurrentState != SERVICE_STOPPED) {
    // Never started, or ended without saying so.
    const DWORD type = stored.status.dwServiceType;
    stored = StoredStatus{};
    stored.status.dwServiceType = type;
    stored.status.dwCurrentState = SERVICE_STOPPED;
    // ERROR_PROCESS_ABORTED when a running state was recorded, ERROR_SERVICE_NEVER_STARTED when no
    // state was.
    stored.status.dwWin32ExitCode = known ? ERROR_PROCESS_ABORTED : ERROR_SERVICE_NEVER_STARTED;
  }
  // A service that is not running accepts no controls and has no checkpoint or wait hint.
  stored.status.dwControlsAccepted = 0;
  stored.status.dwCheckPoint = 0;
  stored.status.dwWaitHint = 0;
  return stored;
}

}  // namespace plat::service
