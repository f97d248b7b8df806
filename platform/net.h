// Winsock as far as the network library uses it: start and clean-up, the thread's last network
// error, IPv4 address texts, services, and host lookups by name or by address, synchronous and
// asynchronous.
//
// Host lookups read the hosts file that machine.conf may name ("hosts_file", in the format of
// /etc/hosts; see platform/linux/net_lookup_internal.h) before the system's resolver, so that a
// test can give a name many addresses or a long alias list, give an address a name, or hold an
// answer back for a time. A name under "invalid" is never found (RFC 6761) and no resolver is
// asked for it.
//
// An asynchronous lookup (WSAAsyncGetHostByName, WSAAsyncGetHostByAddr) runs on a helper thread.
// Its answer is posted, as on Windows, as one message: wParam the request's handle, lParam
// WSAMAKEASYNCREPLY(bytes needed, Winsock error), to the window the call names (platform/ui.h:
// it waits in the queue of the window's thread), or, with a null window, as a thread message to
// the thread that asked. Before the message is posted the answer is written into the caller's
// buffer as a HOSTENT whose pointers all lie inside that buffer; a buffer too small for it
// receives nothing and the reply carries WSAENOBUFS and the size needed.
// WSACancelAsyncRequest of a pending request guarantees that neither the buffer nor the queue is
// touched afterwards (the helper thread may still be waiting for the resolver, whose own limits
// bound it; its answer is dropped). Only IPv4 (AF_INET) is offered, as Winsock 1.1 did.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/sync.h"

namespace plat {

using WORD = std::uint16_t;

inline constexpr int kAfInet = 2;  // AF_INET
inline constexpr std::uint32_t kInaddrNone = 0xFFFFFFFF;
inline constexpr int SOCKET_ERROR = -1;

// Winsock error codes.
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// The buffer size Winsock's documentation asks callers to give an asynchronous lookup.
inline constexpr int MAXGETHOSTSTRUCT = 1024;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
};

struct HOSTENT {
  char* h_name;
  char** h_aliases;
  std::int16_t h_addrtype;
  std::int16_t h_length;
  char** h_addr_list;  // h_length bytes each, network order
};

struct SERVENT {
  char* s_name;
  char** s_aliases;
  std::int16_t s_port;  // network order
  char* s_proto;
};

struct IN_ADDR {
  std::uint32_t S_addr;  // network order
};

inline constexpr WORD MakeWord(std::uint8_t low, std::uint8_t high) {
  return static_cast<WORD>(low | (high << 8));
}
inline constexpr LPARAM WSAMAKEASYNCREPLY(std::uint16_t buffer_length, std::uint16_t error) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>(buffer_length) |
                             (static_cast<std::uint32_t>(error) << 16));
}
inline constexpr std::uint16_t WSAGETASYNCBUFLEN(LPARAM reply) {
  return static_cast<std::uint16_t>(reply & 0xFFFF);
}
inline constexpr std::uint16_t WSAGETASYNCERROR(LPARAM reply) {
  return static_cast<std::uint16_t>((reply >> 16) & 0xFFFF);
}

// WSAStartup: counted; version 1.1 and later are accepted (the data says 1.1, Winsock 2.2 as the
// highest), a version below 1.1 gives WSAVERNOTSUPPORTED. A null data: WSAEFAULT. Returns the
// error, 0 on success. WSACleanup: 0, or SOCKET_ERROR with WSANOTINITIALISED without a start.
int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
// The calling thread's last Winsock error.
int WSAGetLastError();
void WSASetLastError(int error);

// inet_addr: a dotted text of one to four parts (decimal, octal with 0, hex with 0x, as Winsock
// reads it) in network order; kInaddrNone for anything else. inet_ntoa: the dotted text, in a
// buffer of the calling thread that the next call replaces.
std::uint32_t inet_addr(const char* text);
const char* inet_ntoa(IN_ADDR address);

// gethostbyaddr: synchronous reverse lookup of an IPv4 address (length 4, type kAfInet); a
// record of the calling thread that the next call replaces, or null with the error set.
HOSTENT* gethostbyaddr(const char* address, int length, int type);
// getservbyname: the service of that name (and protocol, when one is given) from the system's
// services database; a record of the calling thread that the next call replaces, or null with
// WSANO_DATA (WSAEINVAL for a null name).
SERVENT* getservbyname(const char* name, const char* protocol);

// The asynchronous lookups: a handle other than null, or null with the thread's error set
// (WSANOTINITIALISED without WSAStartup, WSAEINVAL for what is not a window, a null name or a
// bad address, WSAEFAULT for a null buffer or a size below 0). The answer comes as described at
// the top. A name that is not found replies WSAHOST_NOT_FOUND; a resolver that cannot answer now
// WSATRY_AGAIN.
HANDLE WSAAsyncGetHostByName(HWND window, UINT message, const char* name, char* buffer,
                             int buffer_length);
HANDLE WSAAsyncGetHostByAddr(HWND window, UINT message, const char* address, int length, int type,
                             char* buffer, int buffer_length);
// Cancels a pending request: 0; SOCKET_ERROR with WSAEINVAL when the handle names no pending
// request (already answered, already cancelled or never made).
int WSACancelAsyncRequest(HANDLE request);

// ---- Sockets, select and the Winsock error codes -----------------------------------------------
//
// Stream sockets over BSD sockets. A SOCKET is the descriptor (close-on-exec, so no child process
// inherits a connection). Every call that fails returns SOCKET_ERROR (INVALID_SOCKET for socket
// and accept) and sets the thread's last error (WSAGetLastError) to the Winsock code of the
// system's error, from one table (WinsockErrorFromErrno); a send never raises SIGPIPE.
//
// select keeps Winsock's contract and its FD_SET layout, a count and room for 64 sockets, as a
// record (FdSetC); it waits with poll, so no descriptor number is too large for it, and the
// first argument is ignored as Winsock ignores it. It returns the number of sockets left in the
// sets, 0 on time-out, SOCKET_ERROR with WSAEINVAL when all three sets are empty or the time is
// negative, WSAENOTSOCK when a set names a closed descriptor. As on Windows, a socket whose
// non-blocking connect failed is reported in the exception set only; a connection closed or
// reset by the peer is readable (the receive tells which).

using SOCKET = std::intptr_t;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int kSockStream = 1;                         // SOCK_STREAM
inline constexpr int kIpProtoTcp = 6;                         // IPPROTO_TCP
inline constexpr std::uint32_t kInaddrLoopback = 0x7F000001;  // host order

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSASYSCALLFAILURE = 10107;

// The Winsock code of a system error number (errno); WSASYSCALLFAILURE for one the table does not
// know, 0 for 0.
int WinsockErrorFromErrno(int error_number);

struct SOCKADDR {
  std::uint16_t sa_family;
  char sa_data[14];
};

struct SOCKADDR_IN {
  std::int16_t sin_family;
  std::uint16_t sin_port;  // network order
  IN_ADDR sin_addr;
  char sin_zero[8];
};

// Byte order of ports and addresses (htons, ntohs, htonl, ntohl).
std::uint16_t HostToNet16(std::uint16_t value);
std::uint16_t NetToHost16(std::uint16_t value);
std::uint32_t HostToNet32(std::uint32_t value);
std::uint32_t NetToHost32(std::uint32_t value);

inline constexpr int kFdSetSize = 64;  // FD_SETSIZE

// Winsock's fd_set: a socket is held once, and no more than 64.
struct FdSetC {
  std::uint32_t fd_count = 0;
  SOCKET fd_array[kFdSetSize];

  void Zero() { fd_count = 0; }
  // False when the set is full and the socket not already in it.
  bool Add(SOCKET socket);
  void Remove(SOCKET socket);
  bool Contains(SOCKET socket) const;
};

struct TIMEVAL {
  std::int32_t tv_sec;
  std::int32_t tv_usec;
};

// A null time-out waits without limit.
int select(int ignored, FdSetC* read, FdSetC* write, FdSetC* except, const TIMEVAL* timeout);

// Blocking calls. A send or recv on a blocking socket waits in poll on the socket together with
// its thread's eventfd. WSAIsBlocking is TRUE while any thread of the process is inside such a
// call; WSACancelBlockingCall ends every call in progress (0), or fails with WSAEINVAL when none
// is. A cancelled recv fails with WSAEINTR; a cancelled send answers the bytes that went before
// it, or fails with WSAEINTR when none did. A cancel given while no call waits is not kept.
BOOL WSAIsBlocking();
int WSACancelBlockingCall();

// Only kAfInet and kSockStream are offered (WSAEAFNOSUPPORT, WSAESOCKTNOSUPPORT otherwise).
SOCKET socket(int family, int type, int protocol);
int closesocket(SOCKET socket);
// Addresses are SOCKADDR_IN of length sizeof(SOCKADDR_IN) or more (WSAEFAULT otherwise).
int bind(SOCKET socket, const SOCKADDR* address, int length);
int listen(SOCKET socket, int backlog);
SOCKET accept(SOCKET socket, SOCKADDR* address, int* length);
// A non-blocking connect that has not completed yet: SOCKET_ERROR with WSAEWOULDBLOCK.
int connect(SOCKET socket, const SOCKADDR* address, int length);
int getsockname(SOCKET socket, SOCKADDR* address, int* length);
int getpeername(SOCKET socket, SOCKADDR* address, int* length);
// recv on a blocking socket waits for data or the peer's end; send on one waits until all of the
// data went (see the blocking calls above).
int recv(SOCKET socket, char* buffer, int length, int flags);
int send(SOCKET socket, const char* data, int length, int flags);
inline constexpr int kSdReceive = 0;  // SD_RECEIVE
inline constexpr int kSdSend = 1;     // SD_SEND
inline constexpr int kSdBoth = 2;     // SD_BOTH
int shutdown(SOCKET socket, int how);

// ioctlsocket: kFionbio (argument nonzero: non-blocking) and kFionread (bytes waiting).
inline constexpr long kFionbio = static_cast<long>(0x8004667EL);  // FIONBIO
inline constexpr long kFionread = 0x4004667FL;                    // FIONREAD
int ioctlsocket(SOCKET socket, long command, std::uint32_t* argument);

// Socket options by their Winsock numbers (the system's headers take the Winsock names):
// SOL_SOCKET's SO_REUSEADDR, SO_KEEPALIVE, SO_LINGER, SO_SNDBUF, SO_RCVBUF and SO_ERROR (read
// only, as a Winsock code), IPPROTO_TCP's TCP_NODELAY; others give WSAENOPROTOOPT. Values are
// 32-bit integers; SO_LINGER's is LINGER. SO_SNDBUF and SO_RCVBUF ask for a buffer of at least the
// size: Linux sizes a socket's buffers itself, growing them with the connection's speed, from
// defaults above what Winsock programs ask for, and a fixed size would stop that growth. A size
// the buffer already has leaves it to Linux; a larger one is set (getsockopt answers Linux's size).
inline constexpr int kSolSocket = 0xFFFF;
inline constexpr int kSoReuseAddr = 0x0004;
inline constexpr int kSoKeepAlive = 0x0008;
inline constexpr int kSoLinger = 0x0080;
inline constexpr int kSoSndBuf = 0x1001;
inline constexpr int kSoRcvBuf = 0x1002;
inline constexpr int kSoError = 0x1007;
inline constexpr int kTcpNoDelay = 0x0001;
struct LINGER {
  std::uint16_t l_onoff;
  std::uint16_t l_linger;
};
int setsockopt(SOCKET socket, int level, int name, const char* value, int length);
int getsockopt(SOCKET socket, int level, int name, char* value, int* length);

}  // namespace plat
