// Test helper: runs a program and captures what it writes, with a time-out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace plat::testing {

struct ProgramResult {
  int exit_code = -1;  // -1 when the program did not end normally
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs the program (looked up on PATH when it has no '/') with the arguments and standard input
// text. Nothing when it cannot be started; a program still running at the time-out is killed
// and reported with exit code -1.
std::optional<ProgramResult> RunProgram(
    const std::vector<std::string>& command, const std::string& input = std::string(),
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// True when the program can be found (on PATH when it has no '/').
bool HaveProgram(const std::string& name);

}  // namespace plat::testing
