// Test helper: a client of a named pipe in another process, written with python3's socket module
// (an implementation of the connection's greeting that is not the layer's), run as root or, as
// the service's requesters are, as another user (setpriv, nobody).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/spawned_program.h"

namespace plat::testing {

// The python3 that every user can run.
std::string Python();

// Whether the pipe clients can run here: root, the user nobody, python3 and setpriv.
bool CanRunPipeClients();

// Starts a client of the socket file (the pipe's file in run/pipe). It connects and greets, prints
// "connected" (or exits 3 when the server still answers busy after 2 seconds of tries), then
// carries out the steps in order and prints "done":
//   send=N   writes N bytes of PatternBytes(N)
//   read=N   reads exactly N bytes (exits 4 when the pipe ends first)
//   echo=N   reads exactly N bytes and writes them back
//   sleep=S  sleeps S seconds
//   hold     waits for the end of its standard input
// Bytes it reads are checked against nothing: the test compares what comes back.
std::unique_ptr<SpawnedProgram> StartPipeClient(const std::string& socket_path, bool as_nobody,
                                                const std::vector<std::string>& steps);

// The bytes that send=N writes: byte i is (7 * i + 3) mod 256.
std::string PatternBytes(std::size_t count);

}  // namespace plat::testing
