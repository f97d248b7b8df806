/*
 * Finds programs on PATH and runs one as a child with three pipes. A single poll loop feeds its
 * standard input and drains its output and error until both output pipes end or the deadline
 * passes. The child is then reaped under a second bounded wait, and an exit code is recorded only
 * for a normal exit.
 */
#include "platform/testing/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/testing/spawned_program.h"

namespace plat::testing {
namespace {

// Setting the slot to -1 makes a second close do nothing, and the poll loop reads -1 as a finished
// stream.
void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

}  // namespace

bool HaveProgram(const std::string& name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty PATH entry means the current folder, and the loop's <= lets a trailing colon yield
    // one: "/usr/bin:" gives "/usr/bin" then ".".
    std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate += name;
    struct stat st;
    // A directory can pass the access check, so the candidate must also be a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::optional<ProgramResult> RunProgram(const std::vector<std::string>& command,
                                        const std::string& input,
                                        std::chrono::milliseconds timeout) {
  if (command.empty()) return std::nullopt;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's ends out of the child; SpawnProgram's dup2 onto 0, 1 and 2
  // gives the child copies without the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return std::nullopt;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
    return std::nullopt;
  }
  const int pid = SpawnProgram(command, in_pipe[0], out_pipe[1], err_pipe[1]);
  // The parent must drop the child's ends, or the output pipes would never report their end while
  // this process still held a writer.
  CloseFd(&in_pipe[0]);
  CloseFd(&out_pipe[1]);
  CloseFd(&err_pipe[1]);
  if (pid < 0) {
    CloseFd(&in_pipe[1]);
    CloseFd(&out_pipe[0]);
    CloseFd(&err_pipe[0]);
    return std::nullopt;
  }

  ProgramResult result;
  size_t written = 0;
  if (input.empty()) CloseFd(&in_pipe[1]);
  // Non-blocking writes let the loop go on draining output while a child that is not yet reading
  // leaves the input pipe full.
  if (in_pipe[1] >= 0) ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  // A program that does not read all its input must not end this process with SIGPIPE: the
  // signal is blocked while writing, and one that came is taken off before unblocking.
  sigset_t pipe_signal, previous_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  while (out_pipe[0] >= 0 || err_pipe[0] >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    pollfd fds[3];
    int count = 0;
    int* owners[3];
    short wanted[3] = {POLLIN, POLLIN, POLLOUT};
    int* candidates[3] = {&out_pipe[0], &err_pipe[0], &in_pipe[1]};
    for (int i = 0; i < 3; ++i) {
      if (*candidates[i] < 0) continue;
      fds[count].fd = *candidates[i];
      fds[count].events = wanted[i];
      fds[count].revents = 0;
      owners[count++] = candidates[i];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // left is truncated to whole milliseconds, so one is added to let poll wait up to the deadline
    // rather than wake early with nothing.
    const int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < count && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == &in_pipe[1]) {
        const ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // A hard error such as EPIPE, from a child that closed its input, counts as everything
        // written, so the input end is closed.
        if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        if (written >= input.size()) CloseFd(&in_pipe[1]);
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::read(*owners[i], buffer, sizeof(buffer));
      if (n > 0) {
        (owners[i] == &out_pipe[0] ? result.out : result.err)
            .append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(owners[i]);
      }
    }
  }
  CloseFd(&in_pipe[1]);
  CloseFd(&out_pipe[0]);
  CloseFd(&err_pipe[0]);
  const timespec no_wait = {0, 0};
  while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  // Output is closed, so the program has ended or is ending; wait with a bound all the same.
  const auto wait_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t done = 0;
  // Polls every 2 ms; after 10 s the child is killed, reaped with a blocking wait and counted as
  // timed out.
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() >= wait_deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      timed_out = true;
      break;
    }
    ::usleep(2000);
  }
  // A child that was ended by a signal, or that timed out, keeps exit_code at -1.
  if (!timed_out && done == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace plat::testing
