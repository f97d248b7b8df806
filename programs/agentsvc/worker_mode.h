// The worker mode of the agent's service program: the copy that the service starts in a
// requesting user's logon session. It checks its requester, serves the worker pipe the requester
// named, takes over the requester's context (folders, SID and hive, directory and drive, account,
// environment), installs the impersonating file service, builds the preferences and the user
// interface, runs the installation agent's main run on the requester's behalf and sends the exit
// code back.
#pragma once

#include <string>
#include <vector>

// Caption and texts of the worker's message boxes.
inline constexpr char kWorkerErrorCaption[] = "Parcel Steward error";
inline constexpr char kCannotConnectText[] = "Could not connect to the installation agent";
inline constexpr char kInvalidInformationText[] = "Installation agent sent invalid information";

// How long the worker waits for its requester to connect to the worker pipe; then it ends with
// -1 (the service starts a worker for every request, and a requester that never connects must
// not leave one waiting for good).
inline constexpr unsigned kRequesterConnectTimeoutMs = 10000;

// Runs the worker; the result is the process exit code: the main run's, or -1 when the worker
// ends before it (a requester that fails the checks, a pipe that cannot be made, a context reply
// that is not one). `arguments`: element 0 the program's own long path, 1 "-launch", 2 the
// program path the worker takes as its own, 3 the worker pipe name, 4 and later the agent's
// arguments. Expects the program's start-up done: the base preference store in the current kit
// context and the build set (SetAgentBuild).
int RunWorkerMode(std::vector<std::string> arguments);

// True when the decimal number at the end of the pipe name is the id of a running process that
// was created before this one.
bool IsRequesterProcessAlive(const std::string& pipe_name);

// The process-wide COM security of a worker: COM calls may reach the worker's objects from every
// user ("*") at connect-level authentication and identify-level impersonation. Stops silently
// where the system has no DCOM access-control object or no CoInitializeSecurity.
void InitComSecurity();

// Writes the preferences registered for saving to the user's registry and drops the saver.
void SaveUserPreferences();
