// Host lookups over the hosts file that machine.conf may name, then getaddrinfo and getnameinfo;
// services over the system's services database; IPv4 address texts. An asynchronous lookup is a
// request record shared by the registry of pending requests and its helper thread; the registry's
// lock orders the helper's delivery against a cancel, so that a cancelled request never writes to
// the caller's buffer or queue.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/linux/net_lookup_internal.h"
#include "platform/linux/sync_internal.h"
#include "platform/machine.h"
#include "platform/net.h"
#include "platform/sysinfo.h"
#include "platform/ui.h"

namespace plat {
namespace net {
namespace {

// ---- The hosts file ----------------------------------------------------------------------------

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded, so any other byte must match exactly, and strings of different
  // lengths never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The blank-separated words of each line, comments left out; calls visit(words) per line until
// it answers false.
template <typename VisitF>
void ForEachLine(std::string_view hosts, VisitF visit) {
  // One vector is reused for every line, so its storage is allocated once per scan rather than
  // once per line.
  std::vector<std::string_view> words;
  while (!hosts.empty()) {
    const std::size_t end = hosts.find('\n');
    std::string_view line = hosts.substr(0, end);
    // The last line needs no trailing newline: npos takes the rest as the line and leaves hosts
    // empty, which ends the loop.
    hosts = end == std::string_view::npos ? std::string_view() : hosts.substr(end + 1);
    line = line.substr(0, line.find('#'));
    words.clear();
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t start = line.find_first_not_of(" \t\r\f\v", at);
      if (start == std::string_view::npos) break;
      // A word that runs to the end of the line has no blank after it, so find_first_of gives npos
      // and the min clamps the stop to the line's size.
      const std::size_t stop = std::min(line.find_first_of(" \t\r\f\v", start), line.size());
      words.push_back(line.substr(start, stop - start));
      at = stop;
    }
    // Lines with fewer than two words (blank, comment only, or an address with no names) never
    // reach visit, so every visitor may read words[0] and words[1] without checking.
    if (words.size() >= 2 && !visit(words)) return;
  }
}

// A plain dotted quad, as a hosts file gives addresses.
std::optional<std::uint32_t> DottedQuad(std::string_view word) {
  // inet_pton needs a terminated string; a word shorter than the zeroed buffer always leaves a
  // zero byte after the copy, and a longer word cannot be a dotted quad.
  if (word.size() >= INET_ADDRSTRLEN) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  word.copy(text, word.size());
  in_addr address{};
  if (::inet_pton(AF_INET, text, &address) != 1) return std::nullopt;
  // s_addr is in network order, the order HostAnswer keeps addresses in.
  return address.s_addr;
}

// A linear search that appends keeps addresses in the order they were first seen, which is the
// order of the hosts file's lines.
void AddUnique(std::vector<std::uint32_t>* addresses, std::uint32_t address) {
  for (std::uint32_t known : *addresses) {
    if (known == address) return;
  }
  addresses->push_back(address);
}

void TakeNames(const std::vector<std::string_view>& words, HostAnswer* answer) {
  // words[1], the line's first name, becomes the canonical name; words from index 2 on become the
  // aliases.
  answer->name = std::string(words[1]);
  answer->aliases.assign(words.begin() + 2, words.end());
}

}  // namespace

bool HostsFindName(std::string_view hosts, std::string_view name, HostAnswer* answer) {
  *answer = HostAnswer();
  bool found = false;
  ForEachLine(hosts, [&](const std::vector<std::string_view>& words) {
    const std::optional<std::uint32_t> address = DottedQuad(words[0]);
    // A line whose first word is not an address is skipped, and the scan goes on.
    if (!address) return true;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!EqualNoCase(words[i], name)) continue;
      if (!found) TakeNames(words, answer);
      found = true;
      AddUnique(&answer->addresses, *address);
      // Stops at the first match in the line, so a line that lists the name twice adds its address
      // once.
      break;
    }
    return true;
  });
  return found;
}

bool HostsFindAddress(std::string_view hosts, std::uint32_t address, HostAnswer* answer) {
  *answer = HostAnswer();
  bool found = false;
  ForEachLine(hosts, [&](const std::vector<std::string_view>& words) {
    // A line without a valid address gives nullopt, which never equals address, so such lines are
    // skipped.
    if (DottedQuad(words[0]) != address) return true;
    TakeNames(words, answer);
    answer->addresses.push_back(address);
    found = true;
    // Returning false ends the scan: only the first line with the address gives the names.
    return false;
  });
  return found;
}

std::uint32_t HostsHoldMilliseconds(std::string_view hosts, std::string_view key) {
  std::uint32_t hold = 0;
  ForEachLine(hosts, [&](const std::vector<std::string_view>& words) {
    // The word "hold" is compared exactly, not ignoring case, and at least one key must follow the
    // count.
    if (words[0] != "hold" || words.size() < 3) return true;
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (!EqualNoCase(words[i], key)) continue;
      const std::string milliseconds(words[1]);
      // A count that is not a number parses as 0, meaning no hold; the first hold line that lists
      // the key decides.
      hold = static_cast<std::uint32_t>(std::strtoul(milliseconds.c_str(), nullptr, 10));
      return false;
    }
    return true;
  });
  return hold;
}

std::size_t FillHostent(const HostAnswer& answer, char* buffer, std::size_t size) {
  // The record is laid out as the header, the alias pointer array ended by a null, the address
  // pointer array ended by a null, the 4-byte addresses, the name, then each alias's text with its
  // terminator.
  const std::size_t pointer = sizeof(char*);
  std::size_t needed = sizeof(HOSTENT);
  const std::size_t aliases_at = needed;
  needed += (answer.aliases.size() + 1) * pointer;
  const std::size_t addresses_at = needed;
  needed += (answer.addresses.size() + 1) * pointer;
  const std::size_t address_bytes_at = needed;
  needed += answer.addresses.size() * 4;
  const std::size_t name_at = needed;
  needed += answer.name.size() + 1;
  const std::size_t first_alias_at = needed;
  // Example with 8-byte pointers, name "a", alias "bb" and one address: sizeof(HOSTENT) + 16 + 16
  // + 4 + 2 + 3 bytes.
  for (const std::string& alias : answer.aliases) needed += alias.size() + 1;
  // A null buffer or too small a size makes this a size query: nothing is written, and the caller
  // learns how much room to give.
  if (buffer == nullptr || needed > size) return needed;

  HOSTENT host{};
  host.h_name = buffer + name_at;
  host.h_aliases = reinterpret_cast<char**>(buffer + aliases_at);
  host.h_addrtype = kAfInet;
  host.h_length = 4;
  host.h_addr_list = reinterpret_cast<char**>(buffer + addresses_at);
  // The header is built aside and copied in, like every pointer slot below, with memcpy into the
  // raw buffer.
  std::memcpy(buffer, &host, sizeof host);
  std::size_t text_at = first_alias_at;
  // The loop runs one past the last alias, so the final slot gets the null pointer that ends the
  // array.
  for (std::size_t i = 0; i <= answer.aliases.size(); ++i) {
    char* value = nullptr;
    if (i < answer.aliases.size()) {
      value = buffer + text_at;
      std::memcpy(value, answer.aliases[i].c_str(), answer.aliases[i].size() + 1);
      text_at += answer.aliases[i].size() + 1;
    }
    std::memcpy(buffer + aliases_at + i * pointer, &value, pointer);
  }
  for (std::size_t i = 0; i <= answer.addresses.size(); ++i) {
    char* value = nullptr;
    if (i < answer.addresses.size()) {
      value = buffer + address_bytes_at + i * 4;
      // The four bytes are copied as stored, so the record's addresses stay in network order.
      std::memcpy(value, &answer.addresses[i], 4);
    }
    std::memcpy(buffer + addresses_at + i * pointer, &value, pointer);
  }
  // The name is written last, but at name_at, which lies before the alias texts.
  std::memcpy(buffer + name_at, answer.name.c_str(), answer.name.size() + 1);
  return needed;
}

// ---- Lookups -----------------------------------------------------------------------------------

std::string HostsText() {
  // No configured path, or an empty one, means no hosts file, and lookups go straight to the
  // system's resolver.
  const std::optional<std::string> path = MachineConfValue("hosts_file");
  if (!path || path->empty()) return {};
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  struct stat status {};
  // The file is read only when it is a regular file owned by root or by the effective user that
  // neither group nor others may write; otherwise the text stays empty, as if no file were named.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      (status.st_uid == 0 || status.st_uid == ::geteuid()) &&
      (status.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    char chunk[4096];
    ssize_t got = 0;
    // A read error ends the loop like end of file, and the text read so far is kept.
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

namespace {

// Turns a getaddrinfo or getnameinfo code into a Winsock error; any code not listed becomes
// WSANO_RECOVERY.
int ResolverError(int eai) {
  switch (eai) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    // EAI_NODATA and EAI_ADDRFAMILY are not defined by every C library, hence the guards.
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

// Names under "invalid" never exist (RFC 6761): no resolver is asked.
bool IsInvalidName(std::string_view name) {
  // A trailing root dot is dropped first, so "host.invalid." is treated like "host.invalid".
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  constexpr std::string_view kInvalid = "invalid";
  if (name.size() < kInvalid.size()) return false;
  const std::string_view last = name.substr(name.size() - kInvalid.size());
  // Example: "foo.INVALID" matches because the byte before the suffix is '.', "invalid" alone
  // matches, but "notinvalid" does not, the byte before being 't'.
  return EqualNoCase(last, kInvalid) &&
         (name.size() == kInvalid.size() || name[name.size() - kInvalid.size() - 1] == '.');
}

}  // namespace

int LookUpName(const std::string& hosts, const std::string& name, HostAnswer* answer) {
  // HostsFindName resets answer before searching, so the resolver path below starts from an empty
  // answer.
  if (HostsFindName(hosts, name, answer)) return 0;
  if (IsInvalidName(name)) return WSAHOST_NOT_FOUND;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Fixing the socket type keeps getaddrinfo from listing each address once per socket type;
  // AddUnique below still drops any repeats.
  hints.ai_socktype = SOCK_STREAM;
  // AI_CANONNAME puts the canonical name in the list's first entry, the only one whose name is
  // read.
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (result != 0) return ResolverError(result);
  answer->name = list->ai_canonname != nullptr ? list->ai_canonname : name;
  // When the resolver's canonical name differs, the name asked for is kept as an alias.
  if (answer->name != name) answer->aliases.push_back(name);
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    AddUnique(&answer->addresses,
              reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
  }
  ::freeaddrinfo(list);
  // A lookup that succeeded but gave no IPv4 address reports WSANO_DATA.
  return answer->addresses.empty() ? WSANO_DATA : 0;
}

namespace {

int LookUpAddress(const std::string& hosts, std::uint32_t address, HostAnswer* answer) {
  if (HostsFindAddress(hosts, address, answer)) return 0;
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

// Gives the dotted text that hold lines use as the key of a lookup by address.
std::string DottedText(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr value{};
  value.s_addr = address;
  ::inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

// The pending asynchronous requests.
struct LookupState {
  std::mutex lock;
  std::condition_variable cancelled;  // a held-back answer stops waiting for a cancelled request
  // Starts at 1, so no request ever gets handle 0, the null HANDLE that StartRequest returns on
  // failure.
  std::uintptr_t next_handle = 1;
  struct Request {
    DWORD thread_id;
    HWND window;
    UINT message;
    char* buffer;
    int buffer_length;
  };
  // Where each request's reply goes. A request is here from StartRequest until either Complete
  // delivers it or WSACancelAsyncRequest removes it; whichever takes it out first under the lock,
  // the other finds nothing.
  std::unordered_map<std::uintptr_t, Request> pending;
};

// A forked child has none of the parent's helper threads: what they held or owed is gone.
void ForgetRequestsInChild();

LookupState& State() {
  // The initializer runs once, so the fork handler is registered once, on the first use of the
  // state.
  static LookupState* state = [] {
    sync::AddForkChildHandler(&ForgetRequestsInChild);
    return new LookupState;  // helper threads may outlive static destruction
  }();
  return *state;
}

void ForgetRequestsInChild() {
  LookupState& state = State();
  // The lock and condition variable are constructed again in place rather than unlocked, since a
  // thread that held them in the parent does not run in the child.
  new (&state.lock) std::mutex;  // may have been copied while held
  new (&state.cancelled) std::condition_variable;
  // With pending empty, no helper's reply is ever posted in the child for requests started before
  // the fork.
  state.pending.clear();
}

// Runs on the helper thread: holds the answer back as the hosts file says, then delivers unless
// the request was cancelled.
void Complete(std::uintptr_t handle, int error, const HostAnswer& answer,
              std::uint32_t hold_milliseconds) {
  LookupState& state = State();
  // The lock is held through delivery, so a cancel either runs first, and the lookup below finds
  // nothing, or waits until the buffer is written and the reply posted.
  std::unique_lock<std::mutex> guard(state.lock);
  if (hold_milliseconds > 0) {
    // wait_for releases the lock while waiting and returns early once the handle has left pending,
    // which WSACancelAsyncRequest signals with notify_all.
    state.cancelled.wait_for(guard, std::chrono::milliseconds(hold_milliseconds),
                             [&] { return state.pending.count(handle) == 0; });
  }
  auto it = state.pending.find(handle);
  if (it == state.pending.end()) return;  // cancelled
  // Copied before erase, which destroys the map's entry.
  const LookupState::Request request = it->second;
  state.pending.erase(it);
  std::size_t needed = 0;
  if (error == 0) {
    needed = FillHostent(answer, request.buffer, static_cast<std::size_t>(request.buffer_length));
    // The reply's length field has 16 bits, so a record over 0xFFFF bytes cannot be reported and
    // fails as WSANO_RECOVERY.
    if (needed > 0xFFFF) {
      error = WSANO_RECOVERY;
    } else if (needed > static_cast<std::size_t>(request.buffer_length)) {
      // FillHostent wrote nothing in this case. Example: buffer_length 100 and needed 140 give
      // WSAENOBUFS with length 140.
      error = WSAENOBUFS;
    }
  }
  // The length goes out on success and with WSAENOBUFS, where it tells the caller the buffer size
  // to retry with; other errors carry 0.
  const std::uint16_t length = error == 0 || error == WSAENOBUFS
                                   ? static_cast<std::uint16_t>(needed)
                                   : static_cast<std::uint16_t>(0);
  const LPARAM reply = WSAMAKEASYNCREPLY(length, static_cast<std::uint16_t>(error));
  if (request.window != nullptr) {
    // The handle travels in wParam so the receiver can match the reply to the call that started
    // it.
    PostMessageA(request.window, request.message, static_cast<WPARAM>(handle), reply);
  } else {
    // With no window, the reply goes to the queue of the thread that started the request, recorded
    // in pending.
    PostThreadMessageA(request.thread_id, request.message, static_cast<WPARAM>(handle), reply);
  }
}

HANDLE StartRequest(HWND window, UINT message, char* buffer, int buffer_length,
                    std::optional<std::string> name, std::uint32_t address) {
  if (!WinsockStarted()) {
    WSASetLastError(WSANOTINITIALISED);
    return nullptr;
  }
  if (window != nullptr && !IsWindow(window)) {
    WSASetLastError(WSAEINVAL);
    return nullptr;
  }
  // A buffer_length of 0 passes here; any host that is found then ends with WSAENOBUFS from
  // Complete.
  if (buffer == nullptr || buffer_length < 0) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  sync::CurrentThreadQueue();  // the answer needs a queue to go to
  LookupState& state = State();
  std::uintptr_t handle = 0;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    handle = state.next_handle++;
    // The request is registered before the helper starts, so a cancel straight after this call
    // finds it, and Complete never sees a handle that was not yet recorded.
    state.pending[handle] = {GetCurrentThreadId(), window, message, buffer, buffer_length};
  }
  // The helper owns its copy of the name and reads the hosts file itself; of the caller's data it
  // touches only the buffer recorded in pending, and only under the lock. The thread is detached
  // and never joined.
  std::thread([handle, name = std::move(name), address] {
    const std::string hosts = HostsText();
    HostAnswer answer;
    const int error =
        name ? LookUpName(hosts, *name, &answer) : LookUpAddress(hosts, address, &answer);
    // The hold key is the name asked for, or the dotted text of the address.
    Complete(handle, error, answer,
             HostsHoldMilliseconds(hosts, name ? *name : DottedText(address)));
  }).detach();
  // The counter's value itself serves as the handle.
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace
}  // namespace net

std::uint32_t inet_addr(const char* text) {
  // Null or unparsable text gives kInaddrNone.
  if (text == nullptr) return kInaddrNone;
  in_addr address{};
  // inet_aton reads the same one-to-four-part forms (and radix prefixes) as Winsock.
  if (::inet_aton(text, &address) == 0) return kInaddrNone;
  return address.s_addr;
}

const char* inet_ntoa(IN_ADDR address) {
  // thread_local gives each thread its own text, which that thread's next call overwrites.
  thread_local char text[INET_ADDRSTRLEN];
  in_addr value{};
  value.s_addr = address.S_addr;
  return ::inet_ntop(AF_INET, &value, text, sizeof text);
}

HOSTENT* gethostbyaddr(const char* address, int length, int type) {
  // Only 4-byte addresses of kAfInet are accepted.
  if (address == nullptr || length != 4 || type != kAfInet) {
    WSASetLastError(WSAEINVAL);
    return nullptr;
  }
  std::uint32_t value;
  // memcpy reads the four bytes whatever the caller's alignment; they stay in network order.
  std::memcpy(&value, address, 4);
  net::HostAnswer answer;
  if (const int error = net::LookUpAddress(net::HostsText(), value, &answer)) {
    WSASetLastError(error);
    return nullptr;
  }
  // Pointer-sized units, so that the record's pointer arrays are aligned.
  thread_local std::vector<char*> storage;
  // The first call, with a null buffer, only measures.
  const std::size_t needed = net::FillHostent(answer, nullptr, 0);
  // Rounded up to whole pointers: 41 bytes with 8-byte pointers gives 6 slots, 48 bytes.
  storage.assign((needed + sizeof(char*) - 1) / sizeof(char*), nullptr);
  char* bytes = reinterpret_cast<char*>(storage.data());
  net::FillHostent(answer, bytes, storage.size() * sizeof(char*));
  // The record lives in thread-local storage, so it stays valid until the same thread calls this
  // again.
  return reinterpret_cast<HOSTENT*>(bytes);
}

SERVENT* getservbyname(const char* name, const char* protocol) {
  if (name == nullptr) {
    WSASetLastError(WSAEINVAL);
    return nullptr;
  }
  // getservbyname_r fills entry with pointers into text; the strings and alias_list below copy
  // those values so that answer points only at this record's own members.
  struct Record {
    servent entry;
    char text[1024];
    std::string name;
    std::vector<std::string> aliases;
    std::vector<char*> alias_list;
    std::string protocol;
    SERVENT answer;
  };
  // One record per thread: the returned pointer stays valid until that thread calls again.
  thread_local Record record;
  servent* found = nullptr;
  if (::getservbyname_r(name, protocol, &record.entry, record.text, sizeof record.text, &found) !=
          0 ||
      found == nullptr) {
    // A failing call, including one whose text buffer was too small, and an unknown service both
    // give WSANO_DATA.
    WSASetLastError(WSANO_DATA);
    return nullptr;
  }
  record.name = found->s_name;
  record.aliases.clear();
  for (char** alias = found->s_aliases; alias != nullptr && *alias != nullptr; ++alias) {
    record.aliases.emplace_back(*alias);
  }
  record.alias_list.clear();
  // alias_list is built only after aliases stops growing, since growing it could move the strings'
  // characters and leave stale pointers.
  for (std::string& alias : record.aliases) record.alias_list.push_back(alias.data());
  // The null entry ends the alias array.
  record.alias_list.push_back(nullptr);
  record.protocol = found->s_proto != nullptr ? found->s_proto : "";
  record.answer.s_name = record.name.data();
  record.answer.s_aliases = record.alias_list.data();
  record.answer.s_port = static_cast<std::int16_t>(found->s_port);  // network order already
  record.answer.s_proto = record.protocol.data();
  return &record.answer;
}

HANDLE WSAAsyncGetHostByName(HWND window, UINT message, const char* name, char* buffer,
                             int buffer_length) {
  if (name == nullptr) {
    WSASetLastError(WSAEINVAL);
    return nullptr;
  }
  // The name is copied into a std::string, so the caller's text need not outlive this call; the
  // address argument is not used on this path.
  return net::StartRequest(window, message, buffer, buffer_length, std::string(name), 0);
}

HANDLE WSAAsyncGetHostByAddr(HWND window, UINT message, const char* address, int length, int type,
                             char* buffer, int buffer_length) {
  if (address == nullptr || length != 4 || type != kAfInet) {
    WSASetLastError(WSAEINVAL);
    return nullptr;
  }
  std::uint32_t value;
  // Four bytes are read with memcpy, so the caller's pointer needs no alignment.
  std::memcpy(&value, address, 4);
  return net::StartRequest(window, message, buffer, buffer_length, std::nullopt, value);
}

int WSACancelAsyncRequest(HANDLE request) {
  net::LookupState& state = net::State();
  std::lock_guard<std::mutex> guard(state.lock);
  // erase finds nothing for a handle already delivered, already cancelled or never issued, and
  // each of these gives WSAEINVAL.
  if (state.pending.erase(reinterpret_cast<std::uintptr_t>(request)) == 0) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  // Wakes a Complete that is holding back this answer, so it sees the request gone and returns
  // without delivering.
  state.cancelled.notify_all();
  return 0;
}

}  // namespace plat
