// Helpers of the log tests: a machine root of the test's own with the preferences of the log in
// a kit context pushed for the test, and files read and written by their Windows paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/foundation/string_handle.h"
#include "platform/testing/temp_root.h"

class KRContextC;

namespace log_testing {

inline constexpr char kLogFile[] = "C:\\logs\\launcher.log";
inline constexpr char kOldFile[] = "C:\\logs\\launcher.old";
// Where the log's message catalogue is looked for.
inline constexpr char kCatalogPath[] = "C:\\prog\\system\\krlog.cat";
// The time stamp at the start of a log line, as a POSIX extended regular expression (the syntax
// of gmock's MatchesRegex).
inline constexpr char kTimePattern[] = "[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

// For its lifetime: a machine root of its own, and a kit context whose preference store the
// test fills. The log file is kLogFile, the old file kOldFile, the level "A-z", the modules
// "default", the flags "0" and the size limit "0" unless the test sets others.
class LogTestEnvironment {
 public:
  LogTestEnvironment();
  ~LogTestEnvironment();
  LogTestEnvironment(const LogTestEnvironment&) = delete;
  LogTestEnvironment& operator=(const LogTestEnvironment&) = delete;

  void Set(const char* name, const char* value);
  // The machine root's Linux path.
  const std::string& RootPath() const { return root_.path(); }
  // Replaces the machine root's machine.conf.
  void WriteMachineConf(const std::string& text) { root_.WriteMachineConf(text); }
  // Copies a shared object into the machine's system directory, where a library named without a
  // folder is looked for.
  void InstallSystemLibrary(const std::string& linux_file) {
    root_.InstallSystemLibrary(linux_file);
  }

 private:
  plat::testing::TempMachineRoot root_;
  KRContextC* context_;
};

// The file's bytes, or "<missing>".
std::string ReadFile(const char* path);
// Writes the bytes to the file, made (with its directory) or replaced; false on failure.
bool WriteFile(const char* path, const std::string& bytes);
bool FileExists(const char* path);
// Sets or clears the file's read-only attribute; false on failure.
bool SetReadOnly(const char* path, bool read_only);
// One message of a test catalogue: its id and its stored text (UTF-8, in a text form of the
// message catalogues).
struct CatalogTextT {
  std::uint32_t id;
  std::string text;
};
// Writes a message catalogue file ("openuict") with the texts; false on failure.
bool WriteCatalog(const char* path, std::vector<CatalogTextT> texts);

// The file's lines without their CR LF ends; a last line without an end is kept too.
std::vector<std::string> ReadLines(const char* path);

// The texts of the log's lines in kLogFile, the process's log manager closed first so that
// everything is written: each line after its time stamp and category ("] "); a line without them
// (the rest of a text with a line break) whole.
std::vector<std::string> ReadLogTexts();

}  // namespace log_testing
