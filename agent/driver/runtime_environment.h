// The run's settings that depend on the request rather than on configuration: the peer-to-peer
// download switches, the network-selection plug-in, and where the package comes from, fed to the
// base-URL failover with AllPkgBaseURL.
#pragma once

#include <string>

class zud_CommandLineProcessorC;

// Logged for every root handed to the peer-to-peer request (argument: the root).
inline constexpr unsigned kPeerRootAdded = 0xE07A006E;

// Called once by the main run after the start-up banner. True when -r, -a or a trailing file
// name was given.
bool SetUpRuntimeEnvironment(zud_CommandLineProcessorC* processor);

// In a worker run, the requester's answer to where the local file came from (the file as given,
// BROWSER, the current directory and drive); empty when it knows none or cannot be asked.
std::string AskRequesterForOrigin(const std::string& file, const std::string& browser);
