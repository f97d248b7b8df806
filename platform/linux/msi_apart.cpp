// Reading a Windows Installer file in a child process of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/linux/msi_internal.h"

namespace plat::msi_internal {
namespace {

// Everything the descriptor gives until its end, within the deadline and the size bound; false
// when the time runs out or the answer is too long.
bool ReadAnswer(int fd, std::size_t max_answer, std::string* answer) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kApartTimeoutMs);
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd waiting = {fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    answer->append(buffer, static_cast<std::size_t>(n));
    if (answer->size() > max_answer) return false;
  }
}

}  // namespace

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

int RunApart(const std::function<int(int answer_fd)>& work, std::size_t max_answer,
             std::string* answer) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return -1;
  }
  if (child == 0) {
    ::close(ends[0]);
    // A crash ends the child by its signal, quietly: none of the parent's crash handlers (its
    // reports, a sanitizer's or a fuzzer's) runs for it, and no core is dumped.
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
      struct sigaction default_action = {};
      default_action.sa_handler = SIG_DFL;
      sigemptyset(&default_action.sa_mask);
      ::sigaction(signal, &default_action, nullptr);
    }
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const int status = work(ends[1]);
    // Nothing of the parent's runs here at the end: no handler at exit, no buffer flushed twice.
    ::_exit(status);
  }
  ::close(ends[1]);
  answer->clear();
  const bool answered = ReadAnswer(ends[0], max_answer, answer);
  ::close(ends[0]);
  if (!answered) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!answered || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace plat::msi_internal
