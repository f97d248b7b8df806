// Test helper: a program that runs beside the test (a pipe's client as another user, say), with
// its standard input and output in the test's hands and a time-out on every wait.
#pragma once

#include <string>
#include <vector>

namespace plat::testing {

// Starts the program (looked up on PATH when it has no '/') with the descriptors as its standard
// input, output and error (-1: the test's own); its pid, or -1.
int SpawnProgram(const std::vector<std::string>& command, int input, int output, int error);

class SpawnedProgram {
 public:
  // Starts the program (looked up on PATH when it has no '/'); standard error is the test's.
  explicit SpawnedProgram(const std::vector<std::string>& command);
  // Kills the program when it still runs, and reaps it.
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of its standard output without the newline; false at its end or after
  // timeout_ms.
  bool ReadLine(std::string* line, int timeout_ms = 10000);
  // Closes its standard input (a program that waits for its end goes on).
  void CloseInput();
  // SIGKILL; the program is reaped by Wait or the destructor.
  void Kill();
  // SIGTERM, for a program that tidies up before it ends; reaped as after Kill.
  void Terminate();
  // Its exit status; -1 when it did not end normally within timeout_ms (it is killed then).
  int Wait(int timeout_ms = 10000);

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool reaped_ = false;
  std::string buffered_;
};

// How many processes `pgrep -x` finds of the name (the kernel's name, at most 15 characters); -1
// when pgrep cannot be run.
int PgrepCount(const std::string& name);

}  // namespace plat::testing
