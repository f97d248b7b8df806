/*
 * Starts child programs with posix_spawnp, wiring chosen descriptors to their standard streams.
 * SpawnedProgram owns a pipe to the child's input and one from its output, and splits that output
 * into lines through a buffer kept across calls. It also tracks whether the child was reaped, so
 * that Wait or the destructor reaps it once; Kill and Terminate only send a signal.
 */
#include "platform/testing/spawned_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

extern char** environ;

namespace plat::testing {

int SpawnProgram(const std::vector<std::string>& command, int input, int output, int error) {
  if (command.empty()) return -1;
  // argv needs non-const char*, so the arguments are copied and pointed into, and the copy
  // outlives the spawn call.
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int targets[] = {input, output, error};
  for (int fd = 0; fd < 3; ++fd) {
    if (targets[fd] >= 0) posix_spawn_file_actions_adddup2(&actions, targets[fd], fd);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

SpawnedProgram::SpawnedProgram(const std::vector<std::string>& command) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return;
  }
  // When the spawn fails, pid_ stays -1 but both pipe ends are still kept, and the destructor
  // closes them.
  pid_ = SpawnProgram(command, in_pipe[0], out_pipe[1], -1);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  input_ = in_pipe[1];
  output_ = out_pipe[0];
}

SpawnedProgram::~SpawnedProgram() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  CloseInput();
  if (output_ >= 0) ::close(output_);
}

bool SpawnedProgram::ReadLine(std::string* line, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      *line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (output_ < 0 || left.count() <= 0) return false;
    struct pollfd polled = {output_, POLLIN, 0};
    // A poll time-out or interruption loops back to the deadline check.
    if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    // At the end of output, a last line without a newline stays in the buffer and is not returned.
    if (n == 0 || (n < 0 && errno != EINTR)) return false;
    if (n > 0) buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

void SpawnedProgram::CloseInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void SpawnedProgram::Kill() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

void SpawnedProgram::Terminate() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGTERM);
}

int SpawnedProgram::Wait(int timeout_ms) {
  if (pid_ <= 0 || reaped_) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  pid_t done;
  // Polls every 2 ms; at the deadline the child is killed and reaped with a blocking wait. reaped_
  // is set on every path, so a later Wait gives -1 and the destructor sends no signal.
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
      return -1;
    }
    ::usleep(2000);
  }
  reaped_ = true;
  return done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PgrepCount(const std::string& name) {
  // wc -l turns pgrep's output of one line per match into a count, which fscanf reads; the result
  // is -1 when popen fails or no number can be read.
  std::FILE* pipe = ::popen(("pgrep -x '" + name + "' | wc -l").c_str(), "r");
  if (!pipe) return -1;
  int count = -1;
  if (std::fscanf(pipe, "%d", &count) != 1) count = -1;
  ::pclose(pipe);
  return count;
}

}  // namespace plat::testing
