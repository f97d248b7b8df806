// Test helper: a forked child process that a test steps through with bytes over two pipes, with
// a time-out on every wait and an alarm that ends a child that hangs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include "platform/testing/run_program.h"

namespace plat::testing {

// One direction of a pipe pair, for either side.
class ChildChannel {
 public:
  ChildChannel() = default;
  ChildChannel(int in, int out) : in_(in), out_(out) {}

  bool Send(char c) const;
  // The next byte, or false after timeout_ms (or when the other side is gone).
  bool Receive(char* c, int timeout_ms) const;
  // Waits for exactly this byte.
  bool Expect(char wanted, int timeout_ms = 10000) const;

  int in() const { return in_; }
  int out() const { return out_; }

 private:
  int in_ = -1;
  int out_ = -1;
};

class ChildProcess {
 public:
  // Forks; the child runs body(channel to the parent) and ends with its result as exit status
  // (without running the parent's exit handlers). A child still running after 60 seconds is ended
  // by an alarm.
  explicit ChildProcess(const std::function<int(const ChildChannel&)>& body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  const ChildChannel& channel() const { return channel_; }

  // SIGKILL, then reaps the child.
  void Kill();
  // The child's exit status; -1 when it did not end normally within timeout_ms (it is killed).
  int Wait(int timeout_ms = 10000);

 private:
  int pid_ = -1;
  ChildChannel channel_;
};

// Runs body in a forked child (a process of its own that starts as a copy of this one) and answers
// its result, the child's exit status, with what it wrote to its two streams; nothing when the
// child cannot be made. A child still running at the time-out is killed and reported with exit
// code -1.
std::optional<ProgramResult> RunInForkedChild(
    const std::function<int(std::ostream& out, std::ostream& err)>& body,
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The uid and gid of the second user that tests act as: nobody.
inline constexpr unsigned kNobody = 65534;

// Makes the calling process (a forked child) another user, without the groups it had, as
// `setpriv --reuid=<uid> --regid=<gid> --clear-groups` does. False when that fails (the caller
// is not root).
bool BecomeUser(unsigned uid = kNobody, unsigned gid = kNobody);

}  // namespace plat::testing
