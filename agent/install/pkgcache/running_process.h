// Whether a process still runs: what tells a killed run's leftovers (named or marked with its
// process id) from those of a run that may still use them.
#pragma once

#include <cstdint>
#include <string_view>

// Whether a process with the id runs now, whoever's it is. An ended process that its parent has
// not reaped yet counts as ended.
bool ProcessIsRunning(std::uint32_t id);

// Whether the text is the decimal text of a process id: 1 to 10 digits without a leading zero,
// within 32 bits; *id then holds it.
bool ParseProcessId(std::string_view text, std::uint32_t* id);
