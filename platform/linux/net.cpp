// Winsock's start, address texts and host lookups over getaddrinfo and getnameinfo. An
// asynchronous lookup is a request record shared by the registry of pending requests and its
// helper thread; the registry's lock orders the helper's delivery against a cancel, so that a
// cancelled request never writes to the caller's buffer or queue.
#include "platform/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/linux/sync_internal.h"
#include "platform/sysinfo.h"

namespace plat {
namespace {

thread_local int t_last_error = 0;

struct NetState {
  std::mutex lock;
  int start_count = 0;
  std::uintptr_t next_handle = 1;
  struct Request {
    DWORD thread_id;
    UINT message;
    char* buffer;
    int buffer_length;
  };
  std::unordered_map<std::uintptr_t, Request> pending;
};

// A forked child has none of the parent's helper threads: what they held or owed is gone.
void ForgetRequestsInChild();

NetState& State() {
  static NetState* state = [] {
    sync::AddForkChildHandler(&ForgetRequestsInChild);
    return new NetState;  // helper threads may outlive static destruction
  }();
  return *state;
}

void ForgetRequestsInChild() {
  NetState& state = State();
  new (&state.lock) std::mutex;  // may have been copied while held
  state.pending.clear();
}

// One answer of a lookup, before it is laid out as a HOSTENT.
struct HostAnswer {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::uint32_t> addresses;  // network order
};

int ResolverError(int eai) {
  switch (eai) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_MEMORY:
      return WSAENOBUFS;
    default:
      return WSANO_RECOVERY;
  }
}

int LookUpName(const std::string& name, HostAnswer* answer) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (result != 0) return ResolverError(result);
  answer->name = list->ai_canonname != nullptr ? list->ai_canonname : name;
  if (answer->name != name) answer->aliases.push_back(name);
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    const std::uint32_t address =
        reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
    bool seen = false;
    for (std::uint32_t known : answer->addresses) seen = seen || known == address;
    if (!seen) answer->addresses.push_back(address);
  }
  ::freeaddrinfo(list);
  return answer->addresses.empty() ? WSANO_DATA : 0;
}

int LookUpAddress(std::uint32_t address, HostAnswer* answer) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_addr.s_addr = address;
  char host[NI_MAXHOST];
  const int result =
      ::getnameinfo(reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address, host,
                    sizeof host, nullptr, 0, NI_NAMEREQD);
  if (result != 0) return ResolverError(result);
  answer->name = host;
  answer->addresses.push_back(address);
  return 0;
}

// The answer laid out as a HOSTENT at `base` (pointers relative to it), or only measured when
// `out` is null. Returns the bytes needed.
std::size_t LayOut(const HostAnswer& answer, char* base, char* out) {
  const std::size_t pointer = sizeof(char*);
  std::size_t size = sizeof(HOSTENT);
  const std::size_t aliases_at = size;
  size += (answer.aliases.size() + 1) * pointer;
  const std::size_t addresses_at = size;
  size += (answer.addresses.size() + 1) * pointer;
  const std::size_t address_bytes_at = size;
  size += answer.addresses.size() * 4;
  const std::size_t name_at = size;
  size += answer.name.size() + 1;
  std::vector<std::size_t> alias_at;
  for (const std::string& alias : answer.aliases) {
    alias_at.push_back(size);
    size += alias.size() + 1;
  }
  if (out == nullptr) return size;
  HOSTENT host{};
  host.h_name = base + name_at;
  host.h_aliases = reinterpret_cast<char**>(base + aliases_at);
  host.h_addrtype = kAfInet;
  host.h_length = 4;
  host.h_addr_list = reinterpret_cast<char**>(base + addresses_at);
  std::memcpy(out, &host, sizeof host);
  for (std::size_t i = 0; i <= answer.aliases.size(); ++i) {
    char* value = i < answer.aliases.size() ? base + alias_at[i] : nullptr;
    std::memcpy(out + aliases_at + i * pointer, &value, pointer);
    if (value != nullptr) {
      std::memcpy(out + alias_at[i], answer.aliases[i].c_str(), answer.aliases[i].size() + 1);
    }
  }
  for (std::size_t i = 0; i <= answer.addresses.size(); ++i) {
    char* value = i < answer.addresses.size() ? base + address_bytes_at + i * 4 : nullptr;
    std::memcpy(out + addresses_at + i * pointer, &value, pointer);
    if (value != nullptr) std::memcpy(out + address_bytes_at + i * 4, &answer.addresses[i], 4);
  }
  std::memcpy(out + name_at, answer.name.c_str(), answer.name.size() + 1);
  return size;
}

// Runs on the helper thread: looks up, then delivers unless the request was cancelled.
void Complete(std::uintptr_t handle, int error, const HostAnswer& answer) {
  NetState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  auto it = state.pending.find(handle);
  if (it == state.pending.end()) return;  // cancelled
  const NetState::Request request = it->second;
  state.pending.erase(it);
  std::size_t needed = 0;
  if (error == 0) {
    needed = LayOut(answer, nullptr, nullptr);
    if (needed > 0xFFFF) {
      error = WSANO_RECOVERY;
    } else if (needed > static_cast<std::size_t>(request.buffer_length)) {
      error = WSAENOBUFS;
    } else {
      LayOut(answer, request.buffer, request.buffer);
    }
  }
  const std::uint16_t length = error == 0 || error == WSAENOBUFS
                                   ? static_cast<std::uint16_t>(needed)
                                   : static_cast<std::uint16_t>(0);
  PostThreadMessageA(request.thread_id, request.message, static_cast<WPARAM>(handle),
                     WSAMAKEASYNCREPLY(length, static_cast<std::uint16_t>(error)));
}

HANDLE StartRequest(HWND window, UINT message, char* buffer, int buffer_length,
                    std::optional<std::string> name, std::uint32_t address) {
  NetState& state = State();
  std::uintptr_t handle = 0;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.start_count == 0) {
      t_last_error = WSANOTINITIALISED;
      return nullptr;
    }
    if (window != nullptr) {
      t_last_error = WSAEINVAL;
      return nullptr;
    }
    if (buffer == nullptr || buffer_length < 0) {
      t_last_error = WSAEFAULT;
      return nullptr;
    }
    sync::CurrentThreadQueue();  // the answer needs a queue to go to
    handle = state.next_handle++;
    state.pending[handle] = {GetCurrentThreadId(), message, buffer, buffer_length};
  }
  std::thread([handle, name = std::move(name), address] {
    HostAnswer answer;
    const int error = name ? LookUpName(*name, &answer) : LookUpAddress(address, &answer);
    Complete(handle, error, answer);
  }).detach();
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

int WSAStartup(WORD version, WSADATA* data) {
  if (data == nullptr) return WSAEFAULT;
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

std::uint32_t inet_addr(const char* text) {
  if (text == nullptr) return kInaddrNone;
  in_addr address{};
  // inet_aton reads the same one-to-four-part forms (and radix prefixes) as Winsock.
  if (::inet_aton(text, &address) == 0) return kInaddrNone;
  return address.s_addr;
}

const char* inet_ntoa(IN_ADDR address) {
  thread_local char text[INET_ADDRSTRLEN];
  in_addr value{};
  value.s_addr = address.S_addr;
  return ::inet_ntop(AF_INET, &value, text, sizeof text);
}

HOSTENT* gethostbyaddr(const char* address, int length, int type) {
  if (address == nullptr || length != 4 || type != kAfInet) {
    t_last_error = WSAEINVAL;
    return nullptr;
  }
  std::uint32_t value;
  std::memcpy(&value, address, 4);
  HostAnswer answer;
  if (const int error = LookUpAddress(value, &answer)) {
    t_last_error = error;
    return nullptr;
  }
  thread_local std::vector<char> storage;
  storage.assign(LayOut(answer, nullptr, nullptr), 0);
  LayOut(answer, storage.data(), storage.data());
  return reinterpret_cast<HOSTENT*>(storage.data());
}

HANDLE WSAAsyncGetHostByName(HWND window, UINT message, const char* name, char* buffer,
                             int buffer_length) {
  if (name == nullptr) {
    t_last_error = WSAEINVAL;
    return nullptr;
  }
  return StartRequest(window, message, buffer, buffer_length, std::string(name), 0);
}

HANDLE WSAAsyncGetHostByAddr(HWND window, UINT message, const char* address, int length, int type,
                             char* buffer, int buffer_length) {
  if (address == nullptr || length != 4 || type != kAfInet) {
    t_last_error = WSAEINVAL;
    return nullptr;
  }
  std::uint32_t value;
  std::memcpy(&value, address, 4);
  return StartRequest(window, message, buffer, buffer_length, std::nullopt, value);
}

int WSACancelAsyncRequest(HANDLE request) {
  NetState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.pending.erase(reinterpret_cast<std::uintptr_t>(request)) == 0) {
    t_last_error = WSAEINVAL;
    return SOCKET_ERROR;
  }
  return 0;
}

}  // namespace plat
