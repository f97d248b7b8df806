// The part of the main run that holds the single-instance lock: it records the command line,
// settles the install-profile preferences, takes the machine-wide mutex "agentgui-" (with the
// package name when AllowMultipleInstances is true), checks the cache directories, computes the
// run-flag word, creates the run's installer, logs the symbols given and dispatches.
#pragma once

#include <cstdint>

class zud_CommandLineProcessorC;

// Shown when the cache or application directories cannot be checked or made.
inline constexpr std::uint32_t kCannotAccessDirectories = 0xE06B025F;
// Logged for every option of the command line (name, value).
inline constexpr std::uint32_t kSetSymbolLog = 0xE0090001;
// Shown when the single-instance lock cannot be had.
inline constexpr std::uint32_t kCannotTakeInstanceLock = 0xE07A0082;

// The run-flag word of the command line's staging switches: 0x1 staged only, 0x2 | 0x4 staged
// install, else every bit but 0x10 and 0x20; 0x8 while the application cache is used, and
// 0xFFFFFFC7 when it is not.
std::uint32_t ComputeRunFlags(const zud_CommandLineProcessorC& processor);

// The process exit code: 1 for a usage error (the usage text shown, no lock taken), for
// directories that cannot be made and for a lock that cannot be had; 0 with nothing to do (the
// usage text shown unless "migrateapps" was given); else the dispatcher's.
int RunWithInstanceLock(zud_CommandLineProcessorC* processor, std::int32_t count,
                        const char* const* vector);

// The command-line usage text, shown through the inform interaction.
void ShowUsage();
