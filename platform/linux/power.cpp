/*
 * Handles power requests from ExitWindowsEx and InitiateSystemShutdownA, and only for a process
 * whose token uid is 0. A restart or shutdown runs the machine configuration's command through the
 * shell when one is set and not empty. Otherwise, and for every logoff, a line is appended to a
 * journal in the machine root's run folder. A call succeeds only when the command exits with
 * status 0 or the whole journal line is written.
 */
#include "platform/power.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string>

#include "platform/linux/fs_internal.h"
#include "platform/linux/security_internal.h"
#include "platform/machine.h"
#include "platform/security.h"

extern char** environ;

namespace plat {
namespace {

enum class RequestE { kRestart, kShutdown, kLogoff };

const char* NameOf(RequestE request) {
  switch (request) {
    case RequestE::kRestart:
      return "restart";
    case RequestE::kShutdown:
      return "shutdown";
    case RequestE::kLogoff:
      return "logoff";
  }
  // Reached only for a value outside the three enumerators.
  return "restart";
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Runs the command through the shell and waits for it: 0, or the error.
DWORD RunCommand(const std::string& command) {
  const char* const arguments[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(arguments),
                    environ) != 0) {
    return ERROR_GEN_FAILURE;
  }
  int status = 0;
  // A wait cut short by a signal is retried; any other failure leaves the outcome unknown.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return ERROR_GEN_FAILURE;
  }
  // A child killed by a signal, or exiting with a non-zero status, counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

// Appends the request to the journal: 0, or the error of the write.
DWORD WriteJournal(RequestE request, bool force, const char* call) {
  const std::string folder = MachineRoot() + "/run";
  ::mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/shutdown.journal";
  // O_NOFOLLOW makes open fail when the journal's name is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fs::ErrorFromErrno(errno);
  // Stays empty when the time cannot be broken down, so the line then starts with a blank.
  char when[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (::gmtime_r(&now, &utc) != nullptr)
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string line = std::string(when) + " " + NameOf(request) +
                           " force=" + (force ? "1" : "0") + " " + call + "\n";
  const ssize_t written = ::write(fd, line.data(), line.size());
  // Saved before close, which may change errno.
  const int error = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(line.size())) {
    // A short write with no error is reported as a full disk.
    return written < 0 ? fs::ErrorFromErrno(error) : ERROR_DISK_FULL;
  }
  return ERROR_SUCCESS;
}

BOOL Request(RequestE request, bool force, const char* call) {
  if (CurrentTokenUid() != 0) return Fail(ERROR_PRIVILEGE_NOT_HELD);
  std::optional<std::string> command;
  // Logoff has no command, so it always goes to the journal.
  if (request == RequestE::kRestart) command = MachineConfValue("restart_command");
  if (request == RequestE::kShutdown) command = MachineConfValue("shutdown_command");
  const DWORD error =
      command && !command->empty() ? RunCommand(*command) : WriteJournal(request, force, call);
  return error == ERROR_SUCCESS ? 1 : Fail(error);
}

}  // namespace

BOOL ExitWindowsEx(UINT flags, DWORD) {
  const bool force = (flags & EWX_FORCE) != 0;
  // The force bit is split off first: EWX_REBOOT | EWX_FORCE becomes a restart with force=1. Any
  // other extra bit leaves no matching case and fails as an invalid parameter.
  switch (flags & ~EWX_FORCE) {
    case EWX_REBOOT:
      return Request(RequestE::kRestart, force, "ExitWindowsEx");
    case EWX_SHUTDOWN:
    case EWX_POWEROFF:
    case EWX_SHUTDOWN | EWX_POWEROFF:
      return Request(RequestE::kShutdown, force, "ExitWindowsEx");
    case EWX_LOGOFF:
      return Request(RequestE::kLogoff, force, "ExitWindowsEx");
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

BOOL InitiateSystemShutdownA(char* machine_name, char*, DWORD, BOOL force_apps_closed,
                             BOOL reboot_after_shutdown) {
  // A null or empty name means this machine. Any other name must convert and match the local
  // computer's name.
  if (machine_name != nullptr && *machine_name != '\0') {
    std::u16string wide;
    if (!fs::AnsiToWide(machine_name, &wide) || !IsLocalComputerName(wide.c_str())) {
      return Fail(ERROR_BAD_NETPATH);
    }
  }
  return Request(reboot_after_shutdown ? RequestE::kRestart : RequestE::kShutdown,
                 force_apps_closed != 0, "InitiateSystemShutdownA");
}

}  // namespace plat
