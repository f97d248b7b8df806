/*
 * Runs a Python client against a Unix socket, optionally as nobody through setpriv, driven by
 * steps passed as arguments. The client retries until the server answers its 'P' with 'A', prints
 * "connected", performs each step, then prints "done". PatternBytes reproduces what a send step
 * writes, so a test can check the bytes that arrived.
 */
#include "platform/testing/pipe_client.h"

#include <pwd.h>
#include <unistd.h>

#include "platform/testing/child_process.h"
#include "platform/testing/run_program.h"

namespace plat::testing {
namespace {

// Steps are send=N (N pattern bytes), read=N (exactly N bytes), echo=N (read N, write them back),
// sleep=S (seconds) and hold (read stdin to its end). Up to 40 handshakes 50 ms apart are tried;
// exit 3 means no 'A' came, and exit 4 means the server closed during a read.
constexpr const char* kClientScript = R"(
import socket, sys, time
for attempt in range(40):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(30)
    s.connect(sys.argv[1])
    s.sendall(b'P')
    if s.recv(1) == b'A':
        break
    s.close()
    time.sleep(0.05)
else:
    sys.exit(3)
print('connected', flush=True)
def read_exactly(n):
    data = b''
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            sys.exit(4)
        data += chunk
    return data
for step in sys.argv[2:]:
    verb, _, arg = step.partition('=')
    if verb == 'send':
        s.sendall(bytes((7 * i + 3) % 256 for i in range(int(arg))))
    elif verb == 'read':
        read_exactly(int(arg))
    elif verb == 'echo':
        s.sendall(read_exactly(int(arg)))
    elif verb == 'sleep':
        time.sleep(float(arg))
    elif verb == 'hold':
        sys.stdin.read()
print('done', flush=True)
)";

}  // namespace

std::string Python() {
  // The system's own: one installed under root's home (a version manager's) is closed to nobody.
  return HaveProgram("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// setpriv changes the user only for root, and the client also needs a passwd entry for kNobody and
// a Python it can run.
bool CanRunPipeClients() {
  return ::geteuid() == 0 && ::getpwuid(kNobody) != nullptr && HaveProgram(Python()) &&
         HaveProgram("setpriv");
}

std::unique_ptr<SpawnedProgram> StartPipeClient(const std::string& socket_path, bool as_nobody,
                                                const std::vector<std::string>& steps) {
  std::vector<std::string> command;
  // --clear-groups drops root's supplementary groups, leaving only nobody's and nogroup's rights.
  if (as_nobody) command = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  command.insert(command.end(), {Python(), "-c", kClientScript, socket_path});
  command.insert(command.end(), steps.begin(), steps.end());
  return std::make_unique<SpawnedProgram>(command);
}

// Byte i is (7i + 3) mod 256, the same formula as the script's send step: bytes 0, 1 and 37 are 3,
// 10 and 6.
std::string PatternBytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((7 * i + 3) % 256);
  return bytes;
}

}  // namespace plat::testing
