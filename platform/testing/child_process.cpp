#include "platform/testing/child_process.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/linux/registry_store.h"

namespace plat::testing {

bool ChildChannel::Send(char c) const { return ::write(out_, &c, 1) == 1; }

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
  if (::pipe(to_child) != 0) return;
  if (::pipe(to_parent) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return;
  }
  // No thread of the registry may be busy at the fork: the child could inherit its locks held.
  plat::registry_internal::SettlePublications();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(to_child[1]);
    ::close(to_parent[0]);
    ::alarm(60);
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
  pid_ = -1;
}

int ChildProcess::Wait(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Kill();
  return -1;
}

bool BecomeUser(unsigned uid, unsigned gid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
         ::geteuid() == uid;
}

}  // namespace plat::testing
