// What the driver's tests share: a machine root with drive C: and the log in a file, a quiet
// interaction manager over the windowed one (every question answers its default, every message
// goes to the log), and the current preferences by name.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/ui/quiet_manager.h"
#include "common/log/testing/log_test_util.h"

namespace driver_testing {

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets or reads a preference of the current kit context (texts in the system code page).
  static void Set(const std::string& name, const std::string& value);
  static std::string Get(const std::string& name);
  // The Linux path of a path below drive C: ("dir/file" for C:\dir\file).
  std::string OnDriveC(const std::string& relative) const;

  log_testing::LogTestEnvironment log_;
  std::unique_ptr<ngq_InteractionManagerC> manager_;
};

// A run of the tests' own over the machine root: the log manager and the thread's errors fresh,
// the service build, an empty package summary, a temporary folder for staged files, the package
// caches below C:\pkgs, no trust database, and the package type "Policy", so that nothing is
// run after an install (the installer cannot run packages yet). False when the temporary folder
// cannot be made.
bool PrepareRun(log_testing::LogTestEnvironment* env);

// Writes a program of the tests at the Linux path, executable: python3 writing its arguments, one
// a line, to out_path followed by the argument at marker_index (or to out_path alone when
// marker_index is 0).
void WriteArgumentRecorder(const std::string& path, const std::string& out_path, int marker_index);
// The lines of the file once it exists (10 s at most); empty when it never appears.
std::vector<std::string> WaitForLines(const std::string& path);

}  // namespace driver_testing
