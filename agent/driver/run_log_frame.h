// The frame every agent run leaves in its log: the start-up block that says which program runs,
// its version, its arguments, its user, the locale and the platform, and the one exit line with
// the exit code. All lines are general records (category 'G', level 0).
#pragma once

#include <cstdint>

// The fallbacks of the version texts when the program's version resource lacks the key or holds
// an empty value.
inline constexpr char kFallbackProductName[] = "Harbor Rollout Suite";
inline constexpr char kFallbackBuildNumber[] = "Unbranded Build!";

// The log's separator line (a line feed and a row of asterisks), which opens the start-up block.
void LogSeparatorLine();

// Writes the start-up block at the start of the main run: the separator, the program path (the
// program directory joined with the program's name, at most 259 characters), product name and
// version, build number, the argument text given, the account the run works for (the requester's
// in a worker run, the logged-on user in the desktop build), Locale, and the platform's OS and
// OSVERSION.
void LogStartupBanner(const char* arguments);

// The exit line only: "Program exited successfully" for 0, else "Program exited with code N" as
// an error.
void LogExitRecord(std::int32_t exit_code);

// The exit line, then the log manager released completely and the network library stopped. It must
// be the last logging call of the process: nothing can be logged after it.
void LogProgramExit(std::int32_t exit_code);
