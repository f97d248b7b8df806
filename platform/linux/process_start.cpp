// Starting programs: the program's file, argument vector, environment, folder and standard
// descriptors prepared from CreateProcessW's arguments, then posix_spawn, or fork with the switch
// to another user for CreateProcessAsUserW.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/linux/module_internal.h"
#include "platform/linux/pipe_internal.h"
#include "platform/linux/process_internal.h"
#include "platform/terminal_services.h"

extern char** environ;

namespace plat::process {
namespace {

// What a start of a program needs, prepared before the child is made: the child side runs only
// system calls on it.
struct StartPlan {
  std::string program;                    // the Linux file to run
  std::vector<std::string> argv;          // UTF-8
  std::vector<std::string> envp;          // "NAME=value", UTF-8, the layer's variables included
  std::string directory;                  // the Linux folder to start in; empty: the caller's
  int standard[3] = {-1, -1, -1};         // descriptors for 0, 1, 2 (close-on-exec copies), -1: own
  int exit_pipe = -1;                     // the write end of the exit code pipe (close-on-exec)
  bool inherit = false;                   // inheritable descriptors pass
  std::optional<TokenIdentity> identity;  // run as this user (fork path)
};

bool IsRunnableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool EndsWithExe(std::string_view name) {
  if (name.size() <= 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// The folder of the calling program.
std::string OwnFolder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  const std::string self(path, static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/'));
}

// The current directory, when only the caller and root can change what is in it.
std::string SafeCurrentFolder() {
  char path[PATH_MAX];
  struct stat st;
  if (!::getcwd(path, sizeof path) || ::stat(path, &st) != 0) return std::string();
  if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & 022) != 0) {
    return std::string();
  }
  return path;
}

void AddWindowsFolder(std::u16string_view folder, std::vector<std::string>* folders) {
  std::string linux_path;
  if (WindowsPathToLinux(folder, &linux_path)) folders->push_back(linux_path);
}

// Where a bare program name is looked for, in order (see process.h).
std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  folders.push_back(OwnFolder());
  folders.push_back(SafeCurrentFolder());
  AddWindowsFolder(u"C:\\Windows\\System32", &folders);
  AddWindowsFolder(u"C:\\Windows", &folders);
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view piece = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    const bool windows = piece.size() >= 3 && piece[1] == ':' &&
                         (piece[2] == '\\' || piece[2] == '/') && std::isalpha(piece[0]);
    if (windows) {
      AddWindowsFolder(fs::FromUtf8(piece), &folders);
      continue;
    }
    std::size_t start = 0;
    while (start <= piece.size()) {
      std::size_t colon = piece.find(':', start);
      if (colon == std::string_view::npos) colon = piece.size();
      if (colon > start && piece[start] == '/') {
        folders.emplace_back(piece.substr(start, colon - start));
      }
      start = colon + 1;
    }
  }
  return folders;
}

// The Linux file of the program a command line names. 0 or an error code.
DWORD FindProgram(const std::u16string& word, bool search, std::string* program) {
  if (word.empty()) return ERROR_FILE_NOT_FOUND;
  if (!search || word.find_first_of(u"\\/:") != std::u16string::npos) {
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (!module_internal::ModuleFileOfWindowsPath(word, program, &error)) return error;
    struct stat st;
    if (::stat(program->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    return 0;
  }
  const std::string name = fs::ToUtf8(word);
  for (const std::string& folder : SearchFolders()) {
    if (folder.empty()) continue;
    for (const std::string& candidate :
         {name, EndsWithExe(name) ? name.substr(0, name.size() - 4) : std::string()}) {
      if (!candidate.empty() && IsRunnableFile(folder + "/" + candidate)) {
        *program = folder + "/" + candidate;
        return 0;
      }
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

bool IsLayerVariable(std::string_view entry) {
  return EntryNames(entry, kCommandLineVariable) || EntryNames(entry, kExitCodeVariable);
}

// The entries of an environment block (see CreateProcessW), in UTF-8. False for an entry the
// system code page cannot convert.
bool EnvironmentOf(const void* block, bool unicode, std::vector<std::string>* entries) {
  if (!block) {
    for (char** entry = environ; entry && *entry; ++entry) entries->emplace_back(*entry);
    return true;
  }
  if (unicode) {
    for (const auto* entry = static_cast<const char16_t*>(block); *entry;) {
      const std::u16string_view text(entry);
      entries->push_back(fs::ToUtf8(text));
      entry += text.size() + 1;
    }
    return true;
  }
  for (const auto* entry = static_cast<const char*>(block); *entry;) {
    std::u16string wide;
    if (!fs::AnsiToWide(entry, &wide)) return false;
    entries->push_back(fs::ToUtf8(wide));
    entry += std::strlen(entry) + 1;
  }
  return true;
}

// The descriptor a handle gives a child in its place, or -1 for a handle that has none.
int DescriptorOfHandle(HANDLE handle) {
  std::shared_ptr<fs::HandleObject> object = fs::LookUpHandle(handle);
  if (auto file = std::dynamic_pointer_cast<fs::FileObject>(object)) {
    return ::fcntl(file->fd, F_DUPFD_CLOEXEC, 3);
  }
  if (auto end = std::dynamic_pointer_cast<pipe::PipeEnd>(object)) {
    DWORD error = 0;
    if (std::shared_ptr<pipe::Connection> connection = end->Current(&error)) {
      return ::fcntl(connection->fd.get(), F_DUPFD_CLOEXEC, 3);
    }
  }
  return -1;
}

// Closes the plan's descriptors.
void Release(StartPlan* plan) {
  for (int& fd : plan->standard) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (plan->exit_pipe >= 0) ::close(plan->exit_pipe);
  plan->exit_pipe = -1;
}

// Ends a child that could not run its program, telling the parent why.
[[noreturn]] void ReportAndEnd(int report, int error) {
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// The child's side of a start as another user: system calls only, from fork to exec. A failure is
// written to report as an errno before the child ends.
[[noreturn]] void RunAsUser(const StartPlan& plan, char* const* argv, char* const* envp,
                            int exit_pipe_in_child, int report) {
  const auto fail = [report](int code) { ReportAndEnd(report, code); };
  for (int slot = 0; slot < 3; ++slot) {
    if (plan.standard[slot] >= 0 && ::dup2(plan.standard[slot], slot) < 0) fail(errno);
  }
  if (plan.inherit) {
    if (::fcntl(plan.exit_pipe, F_SETFD, 0) != 0) fail(errno);
  } else {
    // Everything above the exit code pipe goes at exec (the report pipe must stay until then).
    if (::dup2(plan.exit_pipe, exit_pipe_in_child) < 0) fail(errno);
    if (::syscall(SYS_close_range, exit_pipe_in_child + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      fail(errno);
    }
  }
  const TokenIdentity& who = *plan.identity;
  // The raw calls change this process alone: after fork it has this one thread.
  if (::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0 ||
      ::syscall(SYS_setresgid, who.gid, who.gid, who.gid) != 0 ||
      ::syscall(SYS_setresuid, who.uid, who.uid, who.uid) != 0) {
    fail(errno);
  }
  // No capability survives into the child: none ambient, none inheritable.
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (who.uid != 0 && ::syscall(SYS_capset, &header, data) != 0) fail(errno);
  if (!plan.directory.empty() && ::chdir(plan.directory.c_str()) != 0) fail(errno);
  ResetSignalsForExec();
  ::execve(plan.program.c_str(), argv, envp);
  ReportAndEnd(report, errno);
}

// fork, the switch to the plan's user, exec. The child's pid, or -1 with errno.
pid_t ForkAsUser(const StartPlan& plan, char* const* argv, char* const* envp,
                 int exit_pipe_in_child) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    RunAsUser(plan, argv, envp, exit_pipe_in_child, report[1]);
  }
  ::close(report[1]);
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    errno = error;
    return -1;
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = error;
    return -1;
  }
  return pid;
}

// posix_spawn of the plan. The child's pid, or -1 with errno.
pid_t Spawn(const StartPlan& plan, char* const* argv, char* const* envp, int exit_pipe_in_child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int slot = 0; slot < 3; ++slot) {
    if (plan.standard[slot] >= 0)
      posix_spawn_file_actions_adddup2(&actions, plan.standard[slot], slot);
  }
  // A descriptor duplicated onto itself loses close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, plan.exit_pipe, exit_pipe_in_child);
  if (!plan.inherit) posix_spawn_file_actions_addclosefrom_np(&actions, exit_pipe_in_child + 1);
  if (!plan.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, plan.directory.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, plan.program.c_str(), &actions, &attributes, argv, envp);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
}

// Prepares a start from CreateProcessW's arguments (program, argv, environment, folder, standard
// descriptors); the exit code pipe is made by Launch. 0 or an error code.
DWORD PrepareStart(const WCHAR* application_name, const WCHAR* command_line, BOOL inherit_handles,
                   DWORD creation_flags, const void* environment, const WCHAR* current_directory,
                   const STARTUPINFOW* startup, StartPlan* plan) {
  if (!startup) return ERROR_INVALID_PARAMETER;
  if (creation_flags & CREATE_SUSPENDED) return ERROR_NOT_SUPPORTED;
  std::u16string text = command_line ? std::u16string(command_line) : std::u16string();
  if (text.empty()) {
    if (!application_name || !*application_name) return ERROR_INVALID_PARAMETER;
    text = JoinCommandLine({application_name});
  }
  const std::vector<std::u16string> words = SplitCommandLine(text);
  const bool named = application_name && *application_name;
  if (DWORD error = FindProgram(named ? std::u16string(application_name) : words[0], !named,
                                &plan->program)) {
    return error;
  }
  for (const std::u16string& word : words) plan->argv.push_back(fs::ToUtf8(word));
  if (!EnvironmentOf(environment, (creation_flags & CREATE_UNICODE_ENVIRONMENT) != 0,
                     &plan->envp)) {
    return ERROR_NO_UNICODE_TRANSLATION;
  }
  std::erase_if(plan->envp, IsLayerVariable);
  plan->envp.push_back(CommandLineEntry(text));
  if (plan->identity) {
    // The token's session, else none: the child is then in its user's own session.
    std::erase_if(plan->envp,
                  [](const std::string& entry) { return EntryNames(entry, kSessionVariable); });
    if (plan->identity->session) plan->envp.push_back(SessionEntry(*plan->identity->session));
  }
  if (current_directory) {
    struct stat st;
    if (!WindowsPathToLinux(current_directory, &plan->directory) ||
        ::stat(plan->directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return ERROR_DIRECTORY;
    }
  }
  plan->inherit = inherit_handles != 0;
  if (startup->dwFlags & STARTF_USESTDHANDLES) {
    const HANDLE handles[3] = {startup->hStdInput, startup->hStdOutput, startup->hStdError};
    for (int slot = 0; slot < 3; ++slot) plan->standard[slot] = DescriptorOfHandle(handles[slot]);
  }
  return 0;
}

// Starts the plan (posix_spawn, or fork with the switch to its user) and fills information. Sets
// the last error; closes the plan's descriptors either way.
BOOL Launch(StartPlan* plan, PROCESS_INFORMATION* information) {
  int exit_pipe[2];
  if (::pipe2(exit_pipe, O_CLOEXEC) != 0) {
    Release(plan);
    return fs::Fail(fs::ErrorFromErrno(errno));
  }
  fs::UniqueFd exit_read(exit_pipe[0]);
  // Above the standard descriptors, whatever the caller has open.
  plan->exit_pipe = ::fcntl(exit_pipe[1], F_DUPFD_CLOEXEC, 3);
  ::close(exit_pipe[1]);
  if (plan->exit_pipe < 0 || ::fcntl(exit_read.get(), F_SETFL, O_NONBLOCK) != 0) {
    Release(plan);
    return fs::Fail(fs::ErrorFromErrno(errno));
  }
  // Without inheritance the child has only 0 to 2 and the pipe at 3; with it, the pipe keeps its
  // number beside the inherited descriptors.
  const int exit_pipe_in_child = plan->inherit ? plan->exit_pipe : 3;
  plan->envp.push_back(ExitPipeEntry(exit_pipe_in_child));
  std::vector<char*> argv = PointersOf(plan->argv);
  std::vector<char*> envp = PointersOf(plan->envp);
  const pid_t pid = plan->identity ? ForkAsUser(*plan, argv.data(), envp.data(), exit_pipe_in_child)
                                   : Spawn(*plan, argv.data(), envp.data(), exit_pipe_in_child);
  const int spawn_error = errno;
  Release(plan);
  if (pid < 0) return fs::Fail(StartError(spawn_error));
  fs::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fs::Fail(fs::ErrorFromErrno(error));
  }
  std::shared_ptr<ProcessRecord> record =
      ProcessRecord::ForChild(pid, std::move(pidfd), std::move(exit_read));
  information->hProcess =
      fs::AddHandle(std::make_shared<ProcessObject>(record, PROCESS_ALL_ACCESS, false));
  information->hThread =
      fs::AddHandle(std::make_shared<ProcessObject>(record, PROCESS_ALL_ACCESS, true));
  information->dwProcessId = static_cast<DWORD>(pid);
  information->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

}  // namespace

DWORD StartError(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return fs::ErrorFromErrno(error);
  }
}

DWORD StartErrorOf(int error) { return StartError(error); }

void ResetSignalsForExec() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
}

std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool EntryNames(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name &&
         entry[name.size()] == '=';
}

std::string SessionEntry(DWORD session) {
  return std::string(kSessionVariable) + "=" + std::to_string(session);
}

DWORD PrepareProgramCommand(std::u16string_view command_line, ProgramCommand* command) {
  StartPlan plan;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const std::u16string text(command_line);
  if (DWORD error = PrepareStart(nullptr, text.c_str(), 0, 0, nullptr, nullptr, &startup, &plan)) {
    Release(&plan);
    return error;
  }
  Release(&plan);
  command->program = std::move(plan.program);
  command->argv = std::move(plan.argv);
  command->envp = std::move(plan.envp);
  return 0;
}

BOOL StartProgram(std::optional<TokenIdentity> identity, const WCHAR* application_name,
                  const WCHAR* command_line, BOOL inherit_handles, DWORD creation_flags,
                  const void* environment, const WCHAR* current_directory,
                  const STARTUPINFOW* startup, PROCESS_INFORMATION* information) {
  // A thread that impersonates starts the program as the process, as Windows does.
  ProcessFileIdentity as_process;
  StartPlan plan;
  plan.identity = std::move(identity);
  if (DWORD error = PrepareStart(application_name, command_line, inherit_handles, creation_flags,
                                 environment, current_directory, startup, &plan)) {
    Release(&plan);
    return fs::Fail(error);
  }
  return Launch(&plan, information);
}

}  // namespace plat::process

namespace plat {

BOOL CreateProcessW(const WCHAR* application_name, WCHAR* command_line,
                    const SECURITY_ATTRIBUTES* /*process_attributes*/,
                    const SECURITY_ATTRIBUTES* /*thread_attributes*/, BOOL inherit_handles,
                    DWORD creation_flags, void* environment, const WCHAR* current_directory,
                    STARTUPINFOW* startup, PROCESS_INFORMATION* information) {
  if (!information) return fs::Fail(ERROR_INVALID_PARAMETER);
  return process::StartProgram(std::nullopt, application_name, command_line, inherit_handles,
                               creation_flags, environment, current_directory, startup,
                               information);
}

BOOL CreateProcessA(const char* application_name, char* command_line,
                    const SECURITY_ATTRIBUTES* process_attributes,
                    const SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles,
                    DWORD creation_flags, void* environment, const char* current_directory,
                    STARTUPINFOA* startup, PROCESS_INFORMATION* information) {
  std::u16string application, line, directory;
  if ((application_name && !fs::AnsiToWide(application_name, &application)) ||
      (command_line && !fs::AnsiToWide(command_line, &line)) ||
      (current_directory && !fs::AnsiToWide(current_directory, &directory))) {
    return fs::Fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  if (!startup) return fs::Fail(ERROR_INVALID_PARAMETER);
  // Only the flags and the standard handles of the record count here.
  STARTUPINFOW wide{};
  wide.cb = sizeof wide;
  wide.dwFlags = startup->dwFlags;
  wide.wShowWindow = startup->wShowWindow;
  wide.hStdInput = startup->hStdInput;
  wide.hStdOutput = startup->hStdOutput;
  wide.hStdError = startup->hStdError;
  return CreateProcessW(application_name ? application.c_str() : nullptr,
                        command_line ? line.data() : nullptr, process_attributes, thread_attributes,
                        inherit_handles, creation_flags, environment,
                        current_directory ? directory.c_str() : nullptr, &wide, information);
}

BOOL CreateProcessAsUserW(HANDLE token, const WCHAR* application_name, WCHAR* command_line,
                          const SECURITY_ATTRIBUTES* /*process_attributes*/,
                          const SECURITY_ATTRIBUTES* /*thread_attributes*/, BOOL inherit_handles,
                          DWORD creation_flags, void* environment, const WCHAR* current_directory,
                          STARTUPINFOW* startup, PROCESS_INFORMATION* information) {
  if (!information) return fs::Fail(ERROR_INVALID_PARAMETER);
  std::optional<TokenIdentity> who = token ? IdentityOfToken(token) : std::nullopt;
  if (!who) return fs::Fail(ERROR_INVALID_HANDLE);
  if (::geteuid() != 0) return fs::Fail(ERROR_PRIVILEGE_NOT_HELD);
  return process::StartProgram(std::move(who), application_name, command_line, inherit_handles,
                               creation_flags, environment, current_directory, startup,
                               information);
}

}  // namespace plat
