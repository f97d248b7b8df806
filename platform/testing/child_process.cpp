/*
 * Forks test children in two ways. ChildProcess keeps a child running and trades single bytes with
 * it over two pipes. RunInForkedChild lets the child fill two string streams, sends them back over
 * close-on-exec pipes and gathers them with poll until both close or the deadline passes. Both
 * settle registry publications before the fork, and both arm a 60-second alarm in the child, which
 * leaves by _exit. A ChildProcess reaps its child in Wait or Kill; its destructor kills a child
 * still recorded and closes the parent's pipe ends.
 */
#include "platform/testing/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/registry_store.h"

namespace plat::testing {

bool ChildChannel::Send(char c) const { return ::write(out_, &c, 1) == 1; }

// If poll times out or fails, the answer is false. When the writer has closed, poll reports ready
// but read returns 0, which also gives false.
bool ChildChannel::Receive(char* c, int timeout_ms) const {
  pollfd fd{in_, POLLIN, 0};
  if (::poll(&fd, 1, timeout_ms) != 1) return false;
  return ::read(in_, c, 1) == 1;
}

bool ChildChannel::Expect(char wanted, int timeout_ms) const {
  char c = 0;
  return Receive(&c, timeout_ms) && c == wanted;
}

ChildProcess::ChildProcess(const std::function<int(const ChildChannel&)>& body) {
  int to_child[2];
  int to_parent[2];
  // Returning here leaves pid_ at -1, so started() is false and the destructor finds -1
  // descriptors and skips them.
  if (::pipe(to_child) != 0) return;
  if (::pipe(to_parent) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return;
  }
  // No thread of the registry may be busy at the fork: the child could inherit its locks held.
  plat::registry_internal::SettlePublications();
  // A failed fork returns -1 and takes the parent path. The channel still gets both ends, which
  // the destructor closes, and started() stays false.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(to_child[1]);
    ::close(to_parent[0]);
    ::alarm(60);
    // The child reads what the parent sends on to_child and writes to to_parent. The parent's
    // channel below is the mirror image.
    ChildChannel channel{to_child[0], to_parent[1]};
    ::_exit(body(channel));
  }
  ::close(to_child[0]);
  ::close(to_parent[1]);
  channel_ = ChildChannel{to_parent[0], to_child[1]};
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Kill();
  if (channel_.in() >= 0) ::close(channel_.in());
  if (channel_.out() >= 0) ::close(channel_.out());
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // With pid_ at -1, later calls to Kill, Wait and the destructor do nothing.
  pid_ = -1;
}

int ChildProcess::Wait(int timeout_ms) {
  // waitpid with WNOHANG is checked every 2 ms. With the default 10000 ms that is about 5000
  // checks before Kill reaps the child.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // A child ended by a signal, such as the alarm, is reaped here and answers -1.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Kill();
  return -1;
}

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A write of 0 counts as failure, so the loop cannot spin
    // without progress.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<ProgramResult> RunInForkedChild(
    const std::function<int(std::ostream& out, std::ostream& err)>& body,
    std::chrono::milliseconds timeout) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these ends out of any program exec'd meanwhile, which would otherwise hold
  // a write end open and delay end of file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::nullopt;
  }
  // No thread of the registry may be busy at the fork: the child could inherit its locks held.
  plat::registry_internal::SettlePublications();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::alarm(60);
    // The body's output is buffered and written only after it returns. The parent must keep
    // draining the pipes, or output larger than a pipe would block the child.
    std::ostringstream out;
    std::ostringstream err;
    const int status = body(out, err);
    // Exit status 126 replaces the body's status when either stream could not be written in full.
    const bool written = WriteAll(out_pipe[1], out.str()) && WriteAll(err_pipe[1], err.str());
    ::_exit(written ? status : 126);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // After a failed fork the write ends are already closed, so only the read ends remain to close.
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::nullopt;
  }
  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  bool timed_out = false;
  // Each stream is done once its descriptor is set to -1, after end of file or a read error.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // The time left is recomputed on every turn, so poll never waits past the deadline. With 200
    // ms and 150 ms gone, poll waits at most 50.
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // A read of 0 is end of file. Any error other than EINTR also closes that stream.
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;  // poll leaves a negative descriptor alone
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // Only a time-out kills the child. After a poll error the waitpid below blocks until the child
  // ends, bounded by its alarm.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // On a time-out the answer is -1 even if the child had already exited.
  result.exit_code = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The group list and gid are changed before the uid, because giving up root first would forbid
// them. The geteuid check confirms the switch took effect.
bool BecomeUser(unsigned uid, unsigned gid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
         ::geteuid() == uid;
}

}  // namespace plat::testing
