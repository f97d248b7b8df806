// The agent's command-line processor: parses the argument vector into the command-line record
// (user_options.h), and UrlTargetC, the target the dispatcher and the installer hand to the
// base-URL failover.
//
// Options: "a:d:ef:il:o:p:q::ur:c:s:t:x:h?", introduced by '-' or '/', several letters to one
// argument; a letter with an argument takes the rest of its argument or the next one (-q only
// when the next does not begin with '-' or '/'). Scanning ends at the first argument that is not
// an option; that one argument, unless empty or beginning with '-', is the package description
// file, and later arguments are ignored. An argument of -a, -p, -d, -r or -l is not valid when
// it is empty or begins with '-'. Any error sets usageError and stops the scan, as -h does (with
// helpRequested); after a stop the file argument is not taken and the finishing rules are not
// applied. Errors inside -o and -x set usageError without stopping.
//
// -f reads a preference file and applies every key of its "Symbols" section as an -o text. In a
// worker run the file is read only while the requesting user is impersonated, so that the
// service reads nothing that its user could not; when the impersonation fails, the file gives
// nothing and the failure is recorded in the thread's error buffer (kCannotReadAsRequester).
// A file that cannot be read, or that has no "Symbols" section, gives nothing and is not
// reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/driver_base/user_options.h"

// The preference file of -f could not be read because the requesting user could not be
// impersonated (argument 1: the file's name).
inline constexpr std::uint32_t kCannotReadAsRequester = 0xE07A0080;

class zud_CommandLineProcessorC : public zud_UserOptionsProcessorI {
 public:
  // Parses the count texts of the vector (the program's path first; a null text counts as
  // empty). MainCmdLine, the whole vector joined into one command line, is the first entry of
  // both lists. The caller keeps the vector.
  zud_CommandLineProcessorC(std::int32_t count, const char* const* vector);
  ~zud_CommandLineProcessorC() override;

 private:
  // One option letter and its argument; false when the scan stops.
  bool ApplyOption(int letter, const char* argument);
  // -c, -s, -t: sets the flag and copies the argument; an error when it is missing or empty.
  bool TakeText(const char* argument, bool* given, std::optional<std::string>* text);
  // Sets usageError; false.
  bool Fail();
  // -f: the "Symbols" entries of the file, as -o texts.
  void ApplyPreferenceFile(const char* path);
};

// A target name and a second text that may be absent; both are copies.
class UrlTargetC {
 public:
  UrlTargetC(const char* name, const char* second);
  ~UrlTargetC();
  UrlTargetC(const UrlTargetC&) = delete;
  UrlTargetC& operator=(const UrlTargetC&) = delete;

  // Null when absent.
  const char* GetName() const { return name_ ? name_->c_str() : nullptr; }
  const char* GetSecond() const { return second_ ? second_->c_str() : nullptr; }

 private:
  std::optional<std::string> name_;
  std::optional<std::string> second_;
};
