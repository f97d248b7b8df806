// agentgui started by a user who does not hold the machine's rights: the run itself needs them
// (it installs into the machine's caches and folders), so agentgui asks the agent's service for
// it, as the suite's requester does, and does for the service's worker what is this user's own:
// its context, the programs the run starts, the origin of a downloaded description and the help.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ServiceRecordC;

// True when this process runs as the machine's own account (LocalSystem): it runs the agent
// itself. Any other user asks the service.
bool HoldsTheMachinesRights();

// The program of the agent's service as its registration names it (the first word of its
// ImagePath, unquoted): empty when the service is not registered.
std::string AgentServiceProgram();

// Answers one request of the worker in *reply: true when the code is one a requester answers.
// The exit-code notice is no request (false).
bool AnswerWorkerRequest(const ServiceRecordC& request, ServiceRecordC* reply);

// The outcome of a run asked of the service.
struct ServiceRunC {
  bool ran = false;  // the worker sent its exit code
  std::int32_t exit_code = -1;
  std::string why_not;  // when it did not: what failed, for the user
};

// Asks the service for a run with the agent's argument text and serves its worker until the
// exit code comes. Only the service's own account (LocalSystem) is believed as the service and
// as its worker: a pipe served by anyone else is left before a byte is sent. Each pipe is waited
// for while it is missing, busy or served by another user, for the patience at most (the
// service may just have been started, and its worker takes a moment to come).
inline constexpr std::chrono::milliseconds kServicePipePatience{30000};
ServiceRunC RequestRunFromService(const std::string& arguments,
                                  std::chrono::milliseconds patience = kServicePipePatience);
