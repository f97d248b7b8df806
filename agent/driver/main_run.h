// The installation agent's main run, from the start of tracing to the exit code: the object
// model and the callout manager come up, a worker run gives a file argument that only its
// requester can read a second look, the run gets private caches when asked, logs its banner,
// prepares the run-time environment and runs the request under the single-instance lock; then
// everything is torn down and the working directory is again the one the run started in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class zud_CommandLineProcessorC;

// Shown when the object model cannot be started (argument 1: what is missing).
inline constexpr std::uint32_t kCannotStartObjectModel = 0xE07A0083;

// Runs the request; the result is the process exit code. `arguments` is the command line without
// the program's path, as one text; `processor` is the entry's parse of `argument_vector` (the
// program's path first), which the run takes over. Expects the preference layers, the interaction
// manager, the COM registry and the process's class server to be up. When the object model cannot
// be started (no name registry, no object-model context) the user is told and the result is 1.
int RunInstallationAgent(const std::string& arguments, zud_CommandLineProcessorC* processor,
                         std::vector<std::string> argument_vector);
