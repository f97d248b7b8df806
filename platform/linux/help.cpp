// HTML Help through the help viewer that machine.conf names.
#include "platform/help.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/linux/fs_internal.h"
#include "platform/linux/process_internal.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace plat {
namespace {

// Only spaces and tabs split words, and runs of blanks give no empty words. No quoting is
// recognised, so a word can never contain a blank.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The argument with %1, %2 and %3 replaced; *used_file is set when %1 occurred.
std::string Substitute(const std::string& argument, const std::string& file,
                       const std::string& command, const std::string& data, bool* used_file) {
  std::string out;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    // A '%' at the end, or followed by anything but 1, 2 or 3, is copied as is; "%%" is not an
    // escape. For example, "--file=%1" becomes "--file=" followed by the file path.
    if (argument[i] == '%' && i + 1 < argument.size()) {
      const char which = argument[i + 1];
      if (which == '1' || which == '2' || which == '3') {
        if (which == '1') *used_file = true;
        out += which == '1' ? file : which == '2' ? command : data;
        ++i;
        continue;
      }
    }
    out.push_back(argument[i]);
  }
  return out;
}

// Runs the program detached (a grandchild that nobody waits for, so it leaves no zombie): 0 once
// it runs, else its exec error.
int RunDetached(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The pointers borrow from arguments, which stays alive through the fork and execv in the
  // children.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int report[2];
  // With O_CLOEXEC, a successful exec closes the grandchild's write end, so the parent's read sees
  // end of file. A failed exec writes its errno into the pipe instead.
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (child == 0) {
    ::close(report[0]);
    // The intermediate child exits right after forking, so the parent can reap it at once and the
    // viewer is left with no waiting parent.
    const pid_t viewer = ::fork();
    if (viewer == 0) {
      ::setsid();
      ::execv(argv[0], argv.data());
      const int error = errno;
      ssize_t ignored = ::write(report[1], &error, sizeof error);
      (void)ignored;
      ::_exit(127);
    }
    ::_exit(viewer < 0 ? 1 : 0);
  }
  ::close(report[1]);
  int status = 0;
  // The parent waits only for the intermediate child. The read that follows returns once the
  // viewer has either exec'd or reported its error.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // A whole int from the pipe means execv failed. Otherwise, a bad exit of the intermediate child
  // means its fork failed, which is reported as EAGAIN.
  if (got == static_cast<ssize_t>(sizeof error)) return error;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return EAGAIN;
  return 0;
}

}  // namespace

HWND HtmlHelpA(HWND caller, const char* file, UINT command, DWORD_PTR data) {
  const std::optional<std::string> viewer = MachineConfValue("help_viewer");
  std::vector<std::string> words = viewer ? SplitAtBlanks(*viewer) : std::vector<std::string>();
  // A missing or blank help_viewer entry gives ERROR_MOD_NOT_FOUND before the file is even
  // checked.
  if (words.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (file == nullptr || *file == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string wide;
  std::string linux_file;
  if (!fs::AnsiToWide(file, &wide) || !WindowsPathToLinux(wide, &linux_file)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  bool used_file = false;
  // The first word goes to execv unchanged, with no PATH search, so it must name the program by
  // path.
  std::vector<std::string> arguments{words[0]};
  for (std::size_t i = 1; i < words.size(); ++i) {
    arguments.push_back(Substitute(words[i], linux_file, std::to_string(command),
                                   std::to_string(data), &used_file));
  }
  // When no argument contained %1, the Linux file path is appended as the last argument.
  if (!used_file) arguments.push_back(linux_file);
  if (const int error = RunDetached(arguments)) {
    SetLastError(process::StartError(error));
    return nullptr;
  }
  // Success always returns non-null: the caller's window, or 1 when there is none.
  return caller != nullptr ? caller : reinterpret_cast<HWND>(static_cast<std::uintptr_t>(1));
}

}  // namespace plat
