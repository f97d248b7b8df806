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

}  // namespace plat
