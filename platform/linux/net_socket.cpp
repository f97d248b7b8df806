// Stream sockets, select over poll, and the one table from errno to Winsock codes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/net.h"

namespace plat {
namespace {

// One row of kErrnoMap: an errno value and the Winsock code it is reported as.
struct ErrnoMapT {
  int error_number;
  int winsock;
};

// EAGAIN is EWOULDBLOCK here; a non-blocking connect under way (EINPROGRESS) is, as Winsock says
// it, a call that would block. A send to a connection the peer has gone from (EPIPE) is a reset.
constexpr ErrnoMapT kErrnoMap[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

// Sets the thread's last error from errno and gives the failure value.
template <class T>
T Fail(T value) {
  // errno is read here, so Fail must be reached before anything else after the failing call can
  // change errno.
  WSASetLastError(WinsockErrorFromErrno(errno));
  return value;
}

// For failures detected here rather than by the system, where errno says nothing.
int FailWith(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

// A descriptor fits an int; anything else names no socket.
bool ToDescriptor(SOCKET socket, int* descriptor) {
  // Winsock handles wider than an int, or negative, cannot be Linux descriptors and are reported
  // as not a socket.
  if (socket < 0 || socket > 0x7FFFFFFF) return false;
  *descriptor = static_cast<int>(socket);
  return true;
}

bool ToSockaddr(const SOCKADDR* address, int length, sockaddr_in* out) {
  // A length shorter than Winsock's structure gives false, which callers report as WSAEFAULT.
  if (address == nullptr || length < static_cast<int>(sizeof(SOCKADDR_IN))) return false;
  SOCKADDR_IN in;
  // Copied with memcpy, so the caller's address needs no alignment, then moved field by field
  // because the two layouts are separate types.
  std::memcpy(&in, address, sizeof in);
  *out = sockaddr_in{};
  out->sin_family = static_cast<sa_family_t>(in.sin_family);
  out->sin_port = in.sin_port;
  out->sin_addr.s_addr = in.sin_addr.S_addr;
  return true;
}

// Writes a system address back in Winsock's layout; false when the caller's room is too small.
bool FromSockaddr(const sockaddr_in& in, SOCKADDR* address, int* length) {
  // A null address means the caller wants none back, which is not an error.
  if (address == nullptr) return true;
  if (length == nullptr || *length < static_cast<int>(sizeof(SOCKADDR_IN))) return false;
  SOCKADDR_IN out{};
  out.sin_family = static_cast<std::int16_t>(in.sin_family);
  out.sin_port = in.sin_port;
  out.sin_addr.S_addr = in.sin_addr.s_addr;
  std::memcpy(address, &out, sizeof out);
  *length = sizeof out;
  return true;
}

struct OptionMapT {
  int level;
  int name;
  int system_level;
  int system_name;
};

// Each row pairs a Winsock level and name with the Linux ones; FindOption compares both, so an
// option asked for at the wrong level is not found.
constexpr OptionMapT kOptions[] = {
    {kSolSocket, kSoReuseAddr, SOL_SOCKET, SO_REUSEADDR},
    {kSolSocket, kSoKeepAlive, SOL_SOCKET, SO_KEEPALIVE},
    {kSolSocket, kSoLinger, SOL_SOCKET, SO_LINGER},
    {kSolSocket, kSoSndBuf, SOL_SOCKET, SO_SNDBUF},
    {kSolSocket, kSoRcvBuf, SOL_SOCKET, SO_RCVBUF},
    {kSolSocket, kSoError, SOL_SOCKET, SO_ERROR},
    {kIpProtoTcp, kTcpNoDelay, IPPROTO_TCP, TCP_NODELAY},
};

const OptionMapT* FindOption(int level, int name) {
  for (const OptionMapT& option : kOptions) {
    if (option.level == level && option.name == name) return &option;
  }
  return nullptr;
}

// Sockets whose non-blocking connect is under way. poll cannot tell a failed connect from a
// connection reset later, and Winsock reports the two differently (the first in the exception
// set only), so connect records the socket here until select has reported how it ended.
struct ConnectingT {
  std::mutex lock;
  std::vector<int> descriptors;
  // count mirrors descriptors.size() so that the common case, no connect under way, can skip the
  // lock.
  std::atomic<int> count{0};
};

ConnectingT& Connecting() {
  static ConnectingT* connecting = new ConnectingT;  // select may run in any thread at exit
  return *connecting;
}

void SetConnecting(int descriptor, bool on) {
  ConnectingT& connecting = Connecting();
  // Removing when nothing is recorded takes no lock, which keeps closesocket cheap for ordinary
  // sockets.
  if (!on && connecting.count.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> hold(connecting.lock);
  auto it = std::find(connecting.descriptors.begin(), connecting.descriptors.end(), descriptor);
  // A descriptor is recorded at most once.
  if (on && it == connecting.descriptors.end()) connecting.descriptors.push_back(descriptor);
  if (!on && it != connecting.descriptors.end()) {
    *it = connecting.descriptors.back();
    connecting.descriptors.pop_back();
  }
  // count is republished after each change, still under the lock; the release pairs with the
  // acquire loads that read it without the lock.
  connecting.count.store(static_cast<int>(connecting.descriptors.size()),
                         std::memory_order_release);
}

bool IsConnecting(int descriptor) {
  ConnectingT& connecting = Connecting();
  if (connecting.count.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> hold(connecting.lock);
  return std::find(connecting.descriptors.begin(), connecting.descriptors.end(), descriptor) !=
         connecting.descriptors.end();
}

// The poll entries of a select: each socket once, with the events of every set that holds it.
struct PollListT {
  // Each Add puts in at most kFdSetSize entries, so all three sets always fit.
  pollfd entries[3 * kFdSetSize];
  nfds_t count = 0;

  // False when a set names something that is not a descriptor.
  bool Add(const FdSetC* set, short events) {
    if (set == nullptr) return true;
    // The i < kFdSetSize bound keeps a bad fd_count from reading past fd_array.
    for (std::uint32_t i = 0; i < set->fd_count && i < kFdSetSize; ++i) {
      int descriptor;
      if (!ToDescriptor(set->fd_array[i], &descriptor)) return false;
      pollfd* entry = Find(descriptor);
      if (entry == nullptr) {
        // A socket new to the list is appended; one already there from an earlier set only gains
        // events, so socket 7 in both read and write sets becomes one entry with POLLIN|POLLOUT.
        entry = &entries[count++];
        *entry = pollfd{descriptor, 0, 0};
      }
      entry->events = static_cast<short>(entry->events | events);
    }
    return true;
  }
  pollfd* Find(int descriptor) {
    for (nfds_t i = 0; i < count; ++i) {
      if (entries[i].fd == descriptor) return &entries[i];
    }
    return nullptr;
  }
};

enum class SetKindT { kRead, kWrite, kExcept };

bool IsReady(SetKindT kind, short revents, bool connecting) {
  // POLLERR stands both for a connect that failed and for a later error on a connected socket.
  const bool failed = (revents & POLLERR) != 0;
  if (connecting) {
    // A connect under way ends writable when it succeeded and exceptional when it failed.
    if (kind == SetKindT::kWrite) return (revents & POLLOUT) != 0 && !failed;
    if (kind == SetKindT::kExcept) return failed;
    return false;
  }
  switch (kind) {
    case SetKindT::kRead:
      // POLLHUP and POLLERR count as readable, so select reports a closed or failed socket and the
      // recv that follows returns its 0 or its error.
      return (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    case SetKindT::kWrite:
      return (revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
    case SetKindT::kExcept:
      // For a socket that is not connecting, the exception set reports only urgent data, POLLPRI.
      return (revents & POLLPRI) != 0;
  }
  return false;
}

// Keeps in the set the sockets that are ready for its kind; their number.
int KeepReady(FdSetC* set, SetKindT kind, PollListT* list) {
  // A null set has nothing to keep and counts 0.
  if (set == nullptr) return 0;
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < set->fd_count && i < kFdSetSize; ++i) {
    // The cast holds because Add already checked every fd_array value with ToDescriptor.
    const pollfd* entry = list->Find(static_cast<int>(set->fd_array[i]));
    if (entry == nullptr || entry->revents == 0) continue;
    // Only POLLOUT or POLLERR can end a connect, so the connecting list is consulted only then.
    const bool connecting = (entry->revents & (POLLOUT | POLLERR)) != 0 && IsConnecting(entry->fd);
    // Ready sockets are compacted to the front in their original order, and fd_count then shrinks
    // to them.
    if (IsReady(kind, entry->revents, connecting)) set->fd_array[kept++] = set->fd_array[i];
  }
  set->fd_count = kept;
  return static_cast<int>(kept);
}

}  // namespace

int WinsockErrorFromErrno(int error_number) {
  // 0 means no error and maps to 0.
  if (error_number == 0) return 0;
  for (const ErrnoMapT& entry : kErrnoMap) {
    if (entry.error_number == error_number) return entry.winsock;
  }
  // An errno value not in the table becomes WSASYSCALLFAILURE.
  return WSASYSCALLFAILURE;
}

std::uint16_t HostToNet16(std::uint16_t value) { return ::htons(value); }
std::uint16_t NetToHost16(std::uint16_t value) { return ::ntohs(value); }
std::uint32_t HostToNet32(std::uint32_t value) { return ::htonl(value); }
std::uint32_t NetToHost32(std::uint32_t value) { return ::ntohl(value); }

bool FdSetC::Add(SOCKET socket) {
  // Adding a socket already present succeeds without storing a second copy.
  if (Contains(socket)) return true;
  // A full set refuses the socket and reports false.
  if (fd_count >= kFdSetSize) return false;
  fd_array[fd_count++] = socket;
  return true;
}

void FdSetC::Remove(SOCKET socket) {
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < fd_count && i < kFdSetSize; ++i) {
    // Every copy of the socket is removed, the rest keeping their order.
    if (fd_array[i] != socket) fd_array[kept++] = fd_array[i];
  }
  fd_count = kept;
}

bool FdSetC::Contains(SOCKET socket) const {
  for (std::uint32_t i = 0; i < fd_count && i < kFdSetSize; ++i) {
    if (fd_array[i] == socket) return true;
  }
  return false;
}

// The first parameter is ignored; the sets alone say which sockets to watch.
int select(int, FdSetC* read, FdSetC* write, FdSetC* except, const TIMEVAL* timeout) {
  PollListT list;
  // A set entry that is not a descriptor fails the whole call before any wait.
  if (!list.Add(read, POLLIN) || !list.Add(write, POLLOUT) || !list.Add(except, POLLPRI)) {
    return FailWith(WSAENOTSOCK);
  }
  // All sets null or empty gives WSAEINVAL rather than a wait on nothing.
  if (list.count == 0) return FailWith(WSAEINVAL);
  int wait_ms = -1;
  if (timeout != nullptr) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return FailWith(WSAEINVAL);
    // Rounded up: a wait is never shorter than asked.
    const std::int64_t ms = std::int64_t{timeout->tv_sec} * 1000 + (timeout->tv_usec + 999) / 1000;
    // Capped to the largest wait poll's int can hold.
    wait_ms = static_cast<int>(std::min<std::int64_t>(ms, 0x7FFFFFFF));
  }
  // end is read only when a finite wait is retried; for an infinite wait of -1 it is never used.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const int result = ::poll(list.entries, list.count, wait_ms);
    if (result >= 0) break;
    if (errno != EINTR) return Fail(SOCKET_ERROR);
    // After a signal the wait resumes with the time left, rounded up, so a timed select is not
    // stretched; an infinite wait stays -1 and a zero wait stays 0.
    if (wait_ms > 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
  }
  for (nfds_t i = 0; i < list.count; ++i) {
    // A closed descriptor in any set fails the whole call with WSAENOTSOCK and leaves the sets as
    // passed.
    if ((list.entries[i].revents & POLLNVAL) != 0) return FailWith(WSAENOTSOCK);
  }
  // A socket kept in two sets counts once for each.
  const int ready = KeepReady(read, SetKindT::kRead, &list) +
                    KeepReady(write, SetKindT::kWrite, &list) +
                    KeepReady(except, SetKindT::kExcept, &list);
  // A connect that select has reported as ended is no longer under way.
  for (nfds_t i = 0; i < list.count; ++i) {
    const pollfd& entry = list.entries[i];
    if ((entry.revents & (POLLOUT | POLLERR)) == 0 || !IsConnecting(entry.fd)) continue;
    const bool failed = (entry.revents & POLLERR) != 0;
    const SOCKET socket = entry.fd;
    // A socket is forgotten only when the caller watched the set that reports this outcome, so a
    // select over the read set alone leaves it recorded for a later select.
    if ((failed && except != nullptr && except->Contains(socket)) ||
        (!failed && write != nullptr && write->Contains(socket))) {
      SetConnecting(entry.fd, false);
    }
  }
  return ready;
}

namespace {

// The blocking calls in progress in the process. A blocking send or recv waits in poll on its
// socket and on its thread's eventfd; WSACancelBlockingCall marks every call in progress as
// cancelled and makes their eventfds readable.
struct BlockingCallT {
  // -1 when the thread's eventfd could not be made; a cancel then only sets the flag.
  int wake = -1;
  bool cancelled = false;  // under the list's lock
};

struct BlockingCallsT {
  std::mutex lock;
  // Each entry points at the BlockingCallT inside the BlockingScopeC of a call that is waiting
  // now.
  std::vector<BlockingCallT*> calls;
};

BlockingCallsT& BlockingCalls() {
  static BlockingCallsT* calls = new BlockingCallsT;  // used by threads still running at exit
  return *calls;
}

// The calling thread's eventfd, made on first use and closed with the thread.
class ThreadWakeC {
 public:
  // Non-blocking, so draining can read until the counter is empty without waiting.
  ThreadWakeC() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~ThreadWakeC() {
    // A descriptor that failed to open is -1 and is not closed.
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

int ThreadWake() {
  // thread_local: made at the thread's first send or recv and closed when the thread exits.
  thread_local ThreadWakeC wake;
  return wake.fd();
}

// Registers the call for its lifetime.
class BlockingScopeC {
 public:
  explicit BlockingScopeC(int wake) {
    call_.wake = wake;
    std::uint64_t drained;
    // Drains counts left by an earlier cancel, so a new call is not woken at once by it; once
    // empty, the read fails with EAGAIN and the loop ends.
    while (::read(wake, &drained, sizeof drained) > 0) {
    }
    std::lock_guard<std::mutex> hold(BlockingCalls().lock);
    // The address of call_ is registered, so a scope must not move while it lives; recv and send
    // keep it in an optional that stays put.
    BlockingCalls().calls.push_back(&call_);
  }
  ~BlockingScopeC() {
    std::lock_guard<std::mutex> hold(BlockingCalls().lock);
    // Unregistered before call_ is destroyed, so WSACancelBlockingCall never reaches a call that
    // has ended.
    std::erase(BlockingCalls().calls, &call_);
  }
  // Read under the lock because WSACancelBlockingCall sets the flag from another thread.
  bool Cancelled() {
    std::lock_guard<std::mutex> hold(BlockingCalls().lock);
    return call_.cancelled;
  }

 private:
  BlockingCallT call_;
};

bool IsBlockingSocket(int descriptor) {
  // A failing fcntl counts as non-blocking, so the caller returns the error rather than wait.
  const int flags = ::fcntl(descriptor, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// Waits until the socket is ready for the events (or has failed), or the call is cancelled: 0,
// or the Winsock error (WSAEINTR when cancelled).
int WaitBlocking(int descriptor, short events, BlockingScopeC* scope, int wake) {
  for (;;) {
    // Checked before each wait, so a cancel that came before poll started is seen.
    if (scope->Cancelled()) return WSAEINTR;
    pollfd entries[2] = {{descriptor, events, 0}, {wake, POLLIN, 0}};
    // Without an eventfd, only the socket is watched.
    const int result = ::poll(entries, wake >= 0 ? 2 : 1, -1);
    if (result < 0) {
      // A signal only restarts the wait.
      if (errno == EINTR) continue;
      return WinsockErrorFromErrno(errno);
    }
    // A cancel makes the eventfd readable, which wakes poll; the flag is checked here rather than
    // the eventfd's events.
    if (scope->Cancelled()) return WSAEINTR;
    // Any event on the socket, POLLERR and POLLHUP included, returns 0 so the caller retries and
    // gets the real result or error from recv or send; a wake without one loops.
    if (entries[0].revents != 0) return 0;
  }
}

}  // namespace

BOOL WSAIsBlocking() {
  std::lock_guard<std::mutex> hold(BlockingCalls().lock);
  // A call waiting in any thread counts.
  return BlockingCalls().calls.empty() ? 0 : 1;
}

int WSACancelBlockingCall() {
  std::lock_guard<std::mutex> hold(BlockingCalls().lock);
  // With no call waiting, there is nothing to cancel and the result is WSAEINVAL.
  if (BlockingCalls().calls.empty()) return FailWith(WSAEINVAL);
  const std::uint64_t one = 1;
  for (BlockingCallT* call : BlockingCalls().calls) {
    call->cancelled = true;
    // Adding 1 to each eventfd wakes its poll; the write's result is not checked, since
    // WaitBlocking goes by the flag set above.
    if (call->wake >= 0) static_cast<void>(::write(call->wake, &one, sizeof one));
  }
  return 0;
}

SOCKET socket(int family, int type, int protocol) {
  // Only IPv4 stream sockets over TCP are supported.
  if (family != kAfInet) return FailWith(WSAEAFNOSUPPORT);
  if (type != kSockStream) return FailWith(WSAESOCKTNOSUPPORT);
  if (protocol != 0 && protocol != kIpProtoTcp) return FailWith(WSAEPROTONOSUPPORT);
  // The new descriptor is closed on exec.
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (descriptor < 0) return Fail(INVALID_SOCKET);
  // The descriptor itself serves as the SOCKET value.
  return descriptor;
}

int closesocket(SOCKET socket) {
  int descriptor;
  if (!ToDescriptor(socket, &descriptor)) return FailWith(WSAENOTSOCK);
  // Cleared before close, so a descriptor number that a later socket reuses is not taken for a
  // connect under way.
  SetConnecting(descriptor, false);
  if (::close(descriptor) != 0) return Fail(SOCKET_ERROR);
  return 0;
}

int bind(SOCKET socket, const SOCKADDR* address, int length) {
  int descriptor;
  sockaddr_in in;
  if (!ToDescriptor(socket, &descriptor)) return FailWith(WSAENOTSOCK);
  if (!ToSockaddr(address, length, &in)) return FailWith(WSAEFAULT);
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) {
    return Fail(SOCKET_ERROR);
  }
  return 0;
}

int listen(SOCKET socket, int backlog) {
  int descriptor;
  if (!ToDescriptor(socket, &descriptor)) return FailWith(WSAENOTSOCK);
  if (::listen(descriptor, backlog) != 0) return Fail(SOCKET_ERROR);
  return 0;
}

SOCKET accept(SOCKET socket, SOCKADDR* address, int* length) {
  int descriptor;
  if (!ToDescriptor(socket, &descriptor)) return FailWith(WSAENOTSOCK);
  // The room is checked before accept, so a connection is never taken off the queue and then
  // failed over a short address buffer.
  if (address != nullptr &&
      (length == nullptr || *length < static_cast<int>(sizeof(SOCKADDR_IN)))) {
    return FailWith(WSAEFAULT);
  }
  sockaddr_in in{};
  socklen_t in_length = sizeof in;
  const int accepted =
      ::accept4(descriptor, reinterpret_cast<sockaddr*>(&in), &in_length, SOCK_CLOEXEC);
  if (accepted < 0) return Fail(INVALID_SOCKET);
  // The result is not needed: the room was checked above, and a null address asks for none.
  FromSockaddr(in, address, length);
  return accepted;
}

int connect(SOCKET socket, const SOCKADDR* address, int length) {
  int descriptor;
  sockaddr_in in;
  if (!ToDescriptor(socket, &descriptor)) return FailWith(WSAENOTSOCK);
  if (!ToSockaddr(address, length, &in)) return FailWith(WSAEFAULT);
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0) return 0;
  // A non-blocking connect under way is recorded for select; the call still fails, and EINPROGRESS
  // is reported as WSAEWOULDBLOCK.
  if (errno == EINPROGRESS) SetConnecting(descriptor, true);
  return Fail(SOCKET_ERROR);
}

namespace {

// getsockname and getpeername.
int GetName(int (*get)(int, sockaddr*, socklen_t*), SOCKET socket, SOCKADDR* address, int* length) {
  int descriptor;
  if (!ToDescriptor(socket, &descriptor)) return FailWith(WSAENOTSOCK);
  sockaddr_in in{};
  socklen_t in_length = sizeof in;
  if (get(descriptor, reinterpret_cast<sockaddr*>(&in), &in_length) != 0) {
    return Fail(SOCKET_ERROR);
  }
  // Unlike accept, a null address here is an error.
  if (address == nullptr || !FromSockaddr(in, address, length)) return FailWith(WSAEFAULT);
  return 0;
}

}  // namespace

int getsockname(SOCKET socket, SOCKADDR* address, int* length) {
  return GetName(&::getsockname, socket, address, length);
}

int getpeername(SOCKET socket, SOCKADDR* address, int* length) {
  return GetName(&::getpeername, socket, address, length);
}

int recv(SOCKET socket, char* buffer, int length, int flags) {
  int descriptor;
  if (!ToDescriptor(socket, &descriptor)) return FailWith(WSAENOTSOCK);
  if (flags != 0) return FailWith(WSAEOPNOTSUPP);
  // A null buffer is allowed only with a length of 0.
  if (length < 0 || (buffer == nullptr && length > 0)) return FailWith(WSAEFAULT);
  // The scope is made only when a wait is needed, so a call that finishes at once never shows as
  // blocking.
  std::optional<BlockingScopeC> scope;
  const int wake = ThreadWake();
  for (;;) {
    const ssize_t result =
        ::recv(descriptor, buffer, static_cast<std::size_t>(length), MSG_DONTWAIT);
    // A result of 0 means the peer closed its side.
    if (result >= 0) return static_cast<int>(result);
    if (errno == EINTR) continue;
    // On a non-blocking socket, EAGAIN goes back to the caller as WSAEWOULDBLOCK.
    if (errno != EAGAIN || !IsBlockingSocket(descriptor)) return Fail(SOCKET_ERROR);
    if (!scope) scope.emplace(wake);
    const int error = WaitBlocking(descriptor, POLLIN, &*scope, wake);
    // A cancelled wait ends the call with WSAEINTR.
    if (error != 0) return FailWith(error);
  }
}

// A blocking send returns when all of the data went, or fails; cancelled after part of it went,
// it answers that part.
int send(SOCKET socket, const char* data, int length, int flags) {
  int descriptor;
  if (!ToDescriptor(socket, &descriptor)) return FailWith(WSAENOTSOCK);
  if (flags != 0) return FailWith(WSAEOPNOTSUPP);
  if (length < 0 || (data == nullptr && length > 0)) return FailWith(WSAEFAULT);
  std::optional<BlockingScopeC> scope;
  const int wake = ThreadWake();
  int sent = 0;
  for (;;) {
    const ssize_t result = ::send(descriptor, data + sent, static_cast<std::size_t>(length - sent),
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
    if (result >= 0) {
      sent += static_cast<int>(result);
      // A length of 0 returns 0 after a single send.
      if (sent == length) return sent;
      // A partial send goes on from where it stopped.
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !IsBlockingSocket(descriptor)) {
      // Data already sent wins over the error: 600 of 1000 bytes sent before a failure returns
      // 600, and the error is not reported.
      return sent > 0 ? sent : Fail(SOCKET_ERROR);
    }
    if (!scope) scope.emplace(wake);
    const int error = WaitBlocking(descriptor, POLLOUT, &*scope, wake);
    // The same holds for a cancel: part of the data sent returns that part, otherwise WSAEINTR.
    if (error != 0) return sent > 0 ? sent : FailWith(error);
  }
}

int shutdown(SOCKET socket, int how) {
  int descriptor;
  if (!ToDescriptor(socket, &descriptor)) return FailWith(WSAENOTSOCK);
  // kHow is indexed by how once the range check below has passed.
  constexpr int kHow[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
  if (how < kSdReceive || how > kSdBoth) return FailWith(WSAEINVAL);
  if (::shutdown(descriptor, kHow[how]) != 0) return Fail(SOCKET_ERROR);
  return 0;
}

int ioctlsocket(SOCKET socket, long command, std::uint32_t* argument) {
  int descriptor;
  if (!ToDescriptor(socket, &descriptor)) return FailWith(WSAENOTSOCK);
  if (argument == nullptr) return FailWith(WSAEFAULT);
  if (command == kFionbio) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0) return Fail(SOCKET_ERROR);
    // Only O_NONBLOCK changes, the flag IsBlockingSocket reads, so this switches recv and send
    // between waiting and WSAEWOULDBLOCK.
    const int wanted = *argument != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (::fcntl(descriptor, F_SETFL, wanted) != 0) return Fail(SOCKET_ERROR);
    return 0;
  }
  if (command == kFionread) {
    int waiting = 0;
    if (::ioctl(descriptor, FIONREAD, &waiting) != 0) return Fail(SOCKET_ERROR);
    *argument = static_cast<std::uint32_t>(waiting);
    return 0;
  }
  // Any other command gives WSAEINVAL.
  return FailWith(WSAEINVAL);
}

int setsockopt(SOCKET socket, int level, int name, const char* value, int length) {
  int descriptor;
  if (!ToDescriptor(socket, &descriptor)) return FailWith(WSAENOTSOCK);
  const OptionMapT* option = FindOption(level, name);
  // SO_ERROR can be read but not set.
  if (option == nullptr || name == kSoError) return FailWith(WSAENOPROTOOPT);
  if (value == nullptr) return FailWith(WSAEFAULT);
  if (name == kSoLinger) {
    if (length < static_cast<int>(sizeof(LINGER))) return FailWith(WSAEFAULT);
    LINGER given;
    std::memcpy(&given, value, sizeof given);
    // l_onoff is reduced to 0 or 1.
    const linger system{given.l_onoff != 0 ? 1 : 0, given.l_linger};
    if (::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &system, sizeof system) != 0) {
      return Fail(SOCKET_ERROR);
    }
    return 0;
  }
  // Every option besides SO_LINGER takes a 32-bit integer.
  if (length < static_cast<int>(sizeof(std::int32_t))) return FailWith(WSAEFAULT);
  std::int32_t number;
  std::memcpy(&number, value, sizeof number);
  const int system = number;
  if (name == kSoSndBuf || name == kSoRcvBuf) {
    // Linux reports twice what was asked for, the room its bookkeeping takes included; a buffer
    // that already holds the size is left to grow as Linux sees fit.
    int current = 0;
    socklen_t current_length = sizeof current;
    if (::getsockopt(descriptor, SOL_SOCKET, option->system_name, &current, &current_length) == 0 &&
        current / 2 >= system) {
      return 0;
    }
  }
  if (::setsockopt(descriptor, option->system_level, option->system_name, &system, sizeof system) !=
      0) {
    return Fail(SOCKET_ERROR);
  }
  return 0;
}

int getsockopt(SOCKET socket, int level, int name, char* value, int* length) {
  int descriptor;
  if (!ToDescriptor(socket, &descriptor)) return FailWith(WSAENOTSOCK);
  const OptionMapT* option = FindOption(level, name);
  if (option == nullptr) return FailWith(WSAENOPROTOOPT);
  if (value == nullptr || length == nullptr) return FailWith(WSAEFAULT);
  if (name == kSoLinger) {
    if (*length < static_cast<int>(sizeof(LINGER))) return FailWith(WSAEFAULT);
    linger system{};
    socklen_t system_length = sizeof system;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_LINGER, &system, &system_length) != 0) {
      return Fail(SOCKET_ERROR);
    }
    // Converted into LINGER's two 16-bit fields, l_onoff again as 0 or 1.
    const LINGER out{static_cast<std::uint16_t>(system.l_onoff != 0 ? 1 : 0),
                     static_cast<std::uint16_t>(system.l_linger)};
    std::memcpy(value, &out, sizeof out);
    *length = sizeof out;
    return 0;
  }
  // The caller must leave room for a 32-bit integer.
  if (*length < static_cast<int>(sizeof(std::int32_t))) return FailWith(WSAEFAULT);
  int system = 0;
  socklen_t system_length = sizeof system;
  if (::getsockopt(descriptor, option->system_level, option->system_name, &system,
                   &system_length) != 0) {
    return Fail(SOCKET_ERROR);
  }
  // SO_ERROR reads and clears the socket's pending error, in Winsock's numbers.
  const std::int32_t number = name == kSoError ? WinsockErrorFromErrno(system) : system;
  // The value is copied with memcpy, so the caller's buffer needs no alignment.
  std::memcpy(value, &number, sizeof number);
  *length = sizeof number;
  return 0;
}

}  // namespace plat
