// Helpers of the start-up, preference-search and trace-output tests: a machine root of their
// own with the program installed in C:\Program Files\Agent, a fresh application context state,
// and the process environment put back afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime/process_services.h"
#include "platform/testing/temp_root.h"

namespace app_testing {

// The application name, program and start number the tests start the program with.
inline constexpr char kAppName[] = "Agent";
inline constexpr char kProgramPath[] = "C:\\Program Files\\Agent\\agent.exe";
inline constexpr char kProgramDirectory[] = "C:\\Program Files\\Agent";
inline constexpr char kWindowsDirectory[] = "C:\\Windows";
inline constexpr int kStartNumber = 400;

// For the life of the object: a private machine root, the environment variables the code under
// test reads cleared (and restored afterwards), a process object of its own (so the trace output
// and the other services start afresh), the process-wide flags and the context's preference set
// and trace object reset, and a new process information record for the program above. The layer's
// current directory is C:\Work (made private, owner-only) and is put back afterwards.
class AppEnvironmentC {
 public:
  AppEnvironmentC();
  ~AppEnvironmentC();
  AppEnvironmentC(const AppEnvironmentC&) = delete;
  AppEnvironmentC& operator=(const AppEnvironmentC&) = delete;

  // Sets (or with null removes) a process environment variable for the test.
  void SetVariable(const char* name, const char* value);

  // Runs InitApplication with the program path followed by the arguments; the arguments left
  // afterwards (program path included) through remaining.
  bool Start(const std::vector<std::string>& arguments,
             std::vector<std::string>* remaining = nullptr);

 private:
  plat::testing::TempMachineRoot root_;
  std::optional<ProcessServicesC> services_;
  std::map<std::string, std::optional<std::string>> saved_;
  std::string saved_directory_;
};

// Deletes the application context's preference set and trace object, so that the next start-up
// or trace request makes them afresh from the settings of that time.
void DropAppContextObjects();

// Creates the directory (and its parents) at a Windows path; false on failure.
bool MakeDirectories(const std::string& path);
// Writes an INI file of the lines (CR LF line ends) at a Windows path, making its directory.
bool WriteIniFile(const std::string& path, const std::vector<std::string>& lines);
// The names of the chain's files in order.
std::vector<std::string> ChainFileNames();
// Takes the calling thread's error buffer text (which empties it).
std::string TakeErrorText();

}  // namespace app_testing
