// Winsock's start and the thread's last error. Host lookups and address texts are in
// net_lookup.cpp.
#include "platform/net.h"

#include <cstring>
#include <mutex>

#include "platform/linux/net_lookup_internal.h"

namespace plat {
namespace {

// Kept per thread, so a failed WSACleanup on one thread is not seen by WSAGetLastError on another.
thread_local int t_last_error = 0;

struct NetState {
  std::mutex lock;
  int start_count = 0;
};

NetState& State() {
  static NetState* state = new NetState;  // lookups' helper threads may outlive static destruction
  return *state;
}

}  // namespace

int WSAStartup(WORD version, WSADATA* data) {
  if (data == nullptr) return WSAEFAULT;
  // The low byte is the major version and the high byte the minor: 0x0202 asks for 2.2 and passes,
  // while 0x0001 asks for 1.0 and fails. Every accepted request is answered with version 1.1.
  const int major = version & 0xFF;
  const int minor = (version >> 8) & 0xFF;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  std::memset(data, 0, sizeof *data);
  data->wVersion = MakeWord(1, 1);
  data->wHighVersion = MakeWord(2, 2);
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  NetState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // Starts are counted, and WinsockStarted stays true until each has been matched by one
  // WSACleanup.
  ++state.start_count;
  return 0;
}

int WSACleanup() {
  NetState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.start_count == 0) {
    t_last_error = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  --state.start_count;
  return 0;
}

int WSAGetLastError() { return t_last_error; }

void WSASetLastError(int error) { t_last_error = error; }

}  // namespace plat

namespace plat::net {

bool WinsockStarted() {
  NetState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.start_count > 0;
}

}  // namespace plat::net
