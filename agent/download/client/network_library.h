// The counted start and stop of the network library with the agent's host interface.
#pragma once

#include <cstdint>

class zud_NetPrefsC;

// The first call makes the agent's host interface (zud_NetPrefsC) and starts the library with it
// and a select time-out of 50 ms, answering that start's result; later calls only count (true).
// The count goes up even when the start fails.
bool StartNetworkLibrary();
// Every call forgets the library's cached proxy decisions; the last call (matching the first
// start) also shuts the library down and deletes the host interface. A stop without a start
// changes no count.
void StopNetworkLibrary();
// The host interface while the library runs, else null.
zud_NetPrefsC* GetNetworkHost();
std::int32_t GetNetworkStartCount();
