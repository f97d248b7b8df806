// The agent's Windows service: its installation and removal, the service's main function with
// the states it reports, and the thread that takes launch requests on the service pipe and starts
// a worker copy of the program in the requesting user's session for each. Also the program's
// choice between the service and a worker, and the program-wide out-of-memory handler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/service.h"

class ServiceRecordC;

inline constexpr char kAgentServiceName[] = "krGlobalLauncher";
inline constexpr char kServicePipeName[] = "\\\\.\\pipe\\QVTKRLService";

// A client that has connected gets this long to send its whole request.
inline constexpr plat::DWORD kLaunchRequestWaitMs = 10000;

// What the program's command line asks for. Worker: at least the program and three arguments,
// the first "-launch" in any letter case. Otherwise the service, where the first argument that is
// exactly "-register" or "-unregister" (letter case counts) sets its flag and ends the search.
struct AgentsvcModeC {
  bool worker = false;
  bool register_service = false;
  bool unregister_service = false;
};
AgentsvcModeC ChooseAgentsvcMode(const std::vector<std::string>& arguments);

// The service mode of the program: with "-unregister" stops and removes the service, with
// "-register" installs and starts it, and otherwise runs as the service until it is stopped.
// 0, or -1 after a message box on failure. arguments[0] is the program's own long path.
int RunServiceMode(const std::vector<std::string>& arguments);

// With install: records the service (image path, name) after removing one of that name, and
// starts it; without: the calling thread becomes the service's dispatcher until the service has
// stopped. True on success.
bool InstallOrRunService(const std::string& image_path, const std::string& name, bool install);
// With remove: stops and deletes the service (true also when there is none); false only when the
// service manager cannot be opened. Without remove: nothing, true.
bool UninstallService(const std::string& image_path, const std::string& name, bool remove);
// Stops the service when it runs, waits 3000 ms (always), then waits for the end of the process
// it ran in (ten seconds at most, then ends it and waits as long again) and deletes it; nothing
// when there is no such service.
void StopAndDeleteService(plat::SC_HANDLE manager, const std::string& name);
// 0 on success, non-zero on failure.
int StartAgentService(const std::string& image_path, const std::string& name, bool install);
int RemoveAgentService(const std::string& image_path, const std::string& name, bool remove);

// The service's main function (the arguments are not used), its control handler, and its stop.
void AgentServiceMain(plat::DWORD count, char** arguments);
void AgentServiceControlHandler(plat::DWORD control);
void RequestServiceStop();
// Reports the state to the service manager and remembers it; returns the exit code given.
plat::DWORD ReportServiceStatus(plat::DWORD state, plat::DWORD exit_code, plat::DWORD check_point,
                                plat::DWORD wait_hint);

// The service's pipe thread: serves the service pipe (created again whenever it is not open)
// until the service is stopped, and returns once the clients being served have ended. Each client
// is read on a thread of its own, each within kLaunchRequestWaitMs, at most 4 of one user and 32
// in all at once (a user's further clients are disconnected unheard), so that no user's idle or
// slow connections hold up another user's request; the checks and the workers' starts take one
// request at a time.
void PipeWorkerThread();

// The operator-new handler: frees the spare block, shows the out-of-memory box and ends the
// process with 1.
[[noreturn]] void OutOfMemoryHandler();
void InstallOutOfMemoryHandler();

// A launch request as the service takes it.
struct ServiceLaunchRequestC {
  std::string pipe_name;
  std::string program_path;
  std::string arguments;
  std::string desktop;
  std::uint32_t session = 0;
};

// Whether the name is "\\.\pipe\" and a name of letters, digits, '_', '-' and '.' whose final
// digits are exactly the process id.
bool IsWorkerPipeNameOf(const std::string& name, std::uint32_t process_id);

// Checks a launch request from the client (its process id and session as the kernel tells them)
// against what the service accepts: every text field ended inside it, the worker pipe named after
// the client's process, the program an existing file in the service's program folder (a Windows
// path), the session the client's own. Empty with *request filled when it is accepted, else what
// failed.
std::string CheckLaunchRequest(const ServiceRecordC& record, std::uint32_t client_process,
                               std::uint32_t client_session, const std::string& program_folder,
                               ServiceLaunchRequestC* request);

// The worker's command line: "\"<service path>\" -launch \"<program>\" \"<pipe>\" <arguments>".
std::string BuildWorkerCommandLine(const std::string& service_path,
                                   const ServiceLaunchRequestC& request);
