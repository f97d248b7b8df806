// Restarting the machine when a package run leaves it needing one: through the reboot tool with
// the run's reboot preferences as its options, or by asking the user and restarting the system
// directly when the tool is missing or cannot start; and the restart that security-analysis
// plug-ins ask for. Also the ShutdownState preference that tells a restarted agent where to
// resume, and the switch under which the resume entry is written.
#pragma once

#include <cstdint>
#include <string>

// 4 restarts now, 2 does not: the answers of the restart question.
inline constexpr std::int32_t kRestartAnswerYes = 4;
inline constexpr std::int32_t kRestartAnswerNo = 2;

// True when the reboot tool was started or the system accepted the restart; false when the user
// declined or the restart could not be started. With resume, the entry that resumes the
// interrupted install after the restart is written first.
bool RebootInProcess(bool resume);

// The restart security-analysis plug-ins asked for, through the reboot tool with their options;
// true only when the tool ended with 1641 (it restarts the machine).
bool RebootWithTool();

// ShutdownState of the current store, null when the store has none; valid until the next call.
const char* GetShutdownState();
// Removes ShutdownState, then sets it to the text when one is given.
void SetShutdownState(const char* text);

// The process-wide switch under which the restart handler writes the resume entry.
bool IsResumeEnabled();
void SetResumeEnabled(bool enabled);

// A whole number of seconds.
class SecondsC {
 public:
  explicit SecondsC(std::uint32_t seconds) : seconds_(seconds) {}
  void ToMilliseconds(std::uint32_t* milliseconds) const { *milliseconds = seconds_ * 1000; }

 private:
  std::uint32_t seconds_;
};

// An option of the reboot tool's command line: name, "=" and value in double quotes, with the
// double quotes inside (and the backslashes before them) escaped as the C run time reads them, so
// that the tool gets the value back whole. Texts in the system code page.
std::string QuotedToolArgument(const std::string& text);
