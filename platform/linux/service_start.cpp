// Starting a service: its program as a daemon (fork, setsid, fork), its pid file written before
// the program runs, so that the dispatcher can tell the manager's process from one started by
// hand.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/linux/fs_internal.h"
#include "platform/linux/process_internal.h"
#include "platform/linux/security_internal.h"
#include "platform/linux/service_internal.h"
#include "platform/machine.h"
#include "platform/terminal_services.h"

namespace plat::service {
namespace {

// What the forked side tells the starter: the daemon's pid, or why it could not run.
struct Report {
  std::int32_t kind;  // kDaemonPid or kStartErrno
  std::int32_t value;
};
constexpr std::int32_t kDaemonPid = 1;
constexpr std::int32_t kStartErrno = 2;

void Send(int fd, std::int32_t kind, std::int32_t value) {
  const Report report{kind, value};
  (void)!::write(fd, &report, sizeof report);
}

bool Receive(int fd, Report* report) {
  ssize_t n;
  do {
    n = ::read(fd, report, sizeof *report);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof *report);
}

// The environment of a service's program: the starter's, without the marks of its session and of
// any service, with the machine root and this service's mark.
void ServiceEnvironment(const std::string& name, const std::string& arguments,
                        std::vector<std::string>* envp) {
  std::erase_if(*envp, [](const std::string& entry) {
    return process::EntryNames(entry, kServiceVariable) ||
           process::EntryNames(entry, kArgumentsVariable) ||
           process::EntryNames(entry, kSessionVariable) ||
           process::EntryNames(entry, "VELDRANE_ROOT");
  });
  envp->push_back("VELDRANE_ROOT=" + MachineRoot());
  envp->push_back(std::string(kServiceVariable) + "=" + name);
  if (!arguments.empty()) envp->push_back(std::string(kArgumentsVariable) + "=" + arguments);
}

// The folder services start in: C:\Windows\System32 when it exists, else "/".
std::string StartFolder() {
  std::string folder;
  struct stat st;
  if (WindowsPathToLinux(u"C:\\Windows\\System32", &folder) && ::stat(folder.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    return folder;
  }
  return "/";
}

// The forked side: a new session, then the daemon, which waits for the starter's word before it
// runs the program. System calls only.
[[noreturn]] void RunForked(const std::string& program, char* const* argv, char* const* envp,
                            const std::string& folder, int input, int log, int go, int report) {
  ::setsid();
  const pid_t daemon = ::fork();
  if (daemon != 0) {
    Send(report, daemon > 0 ? kDaemonPid : kStartErrno, daemon > 0 ? daemon : errno);
    ::_exit(0);
  }
  char word = 0;
  ssize_t n;
  do {
    n = ::read(go, &word, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) ::_exit(127);
  if (::dup2(input, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0 ||
      ::chdir(folder.c_str()) != 0) {
    Send(report, kStartErrno, errno);
    ::_exit(127);
  }
  // Nothing of the starter's passes but the standard three (the report pipe closes at exec).
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  process::ResetSignalsForExec();
  ::execve(program.c_str(), argv, envp);
  Send(report, kStartErrno, errno);
  ::_exit(127);
}

}  // namespace

DWORD LaunchDaemon(const std::string& name, const std::string& stem, const Record& record,
                   const std::string& arguments) {
  // A thread that impersonates starts the service as the process, as CreateProcessW does.
  ProcessFileIdentity as_process;
  std::string folder;
  if (DWORD error = ServicesFolder(true, &folder)) return error;
  process::ProgramCommand command;
  if (DWORD error = process::PrepareProgramCommand(record.image_path, &command)) return error;
  ServiceEnvironment(name, arguments, &command.envp);
  std::vector<char*> argv = process::PointersOf(command.argv);
  std::vector<char*> envp = process::PointersOf(command.envp);
  const std::string start_folder = StartFolder();

  fs::UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  fs::UniqueFd log(::open((folder + "/" + stem + ".log").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (input.get() < 0 || log.get() < 0) return fs::ErrorFromErrno(errno);

  // Until the daemon reports, the service is starting.
  ::unlink((folder + "/" + stem + ".pid").c_str());
  StoredStatus initial;
  initial.status.dwServiceType = record.type;
  initial.status.dwCurrentState = SERVICE_START_PENDING;
  initial.status.dwWaitHint = 2000;
  if (!WriteStatus(stem, initial)) return ERROR_ACCESS_DENIED;

  int go[2], report[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return fs::ErrorFromErrno(errno);
  fs::UniqueFd go_read(go[0]), go_write(go[1]);
  if (::pipe2(report, O_CLOEXEC) != 0) return fs::ErrorFromErrno(errno);
  fs::UniqueFd report_read(report[0]), report_write(report[1]);

  const pid_t middle = ::fork();
  if (middle == 0) {
    RunForked(command.program, argv.data(), envp.data(), start_folder, input.get(), log.get(),
              go_read.get(), report_write.get());
  }
  const int fork_error = errno;
  go_read.reset();
  report_write.reset();
  if (middle < 0) return fs::ErrorFromErrno(fork_error);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  Report first{};
  if (!Receive(report_read.get(), &first) || first.kind != kDaemonPid) {
    return first.kind == kStartErrno ? fs::ErrorFromErrno(first.value) : ERROR_GEN_FAILURE;
  }
  DaemonId id;
  id.pid = static_cast<pid_t>(first.value);
  const std::optional<unsigned long long> start = ProcessStartTime(id.pid);
  std::string pid_path = folder + "/" + stem + ".pid";
  if (start) {
    id.start = *start;
    const std::string text = PidFileText(id);
    fs::UniqueFd pid_file(::open((pid_path + ".tmp").c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (pid_file.get() < 0 ||
        ::write(pid_file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::rename((pid_path + ".tmp").c_str(), pid_path.c_str()) != 0) {
      ::unlink((pid_path + ".tmp").c_str());
      ::kill(id.pid, SIGKILL);
      return ERROR_ACCESS_DENIED;
    }
  } else {
    return ERROR_GEN_FAILURE;  // the daemon died before it could run its program
  }
  // The word to run the program; the report pipe then closes at its exec, or says why not.
  const char word = 'G';
  if (::write(go_write.get(), &word, 1) != 1) {
    ::kill(id.pid, SIGKILL);
    ::unlink(pid_path.c_str());
    return ERROR_GEN_FAILURE;
  }
  go_write.reset();
  Report second{};
  if (Receive(report_read.get(), &second) && second.kind == kStartErrno) {
    ::unlink(pid_path.c_str());
    StoredStatus stopped = initial;
    stopped.status.dwCurrentState = SERVICE_STOPPED;
    stopped.status.dwWaitHint = 0;
    const DWORD error = process::StartErrorOf(second.value);
    stopped.status.dwWin32ExitCode = error;
    WriteStatus(stem, stopped);
    return error;
  }
  return 0;
}

}  // namespace plat::service
