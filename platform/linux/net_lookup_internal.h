// The host lookups' parts that need no resolver: the hosts file that machine.conf may name, and
// the HOSTENT layout written into a caller's buffer. platform/linux/ includes this (and the fuzz
// target of the layout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::net {

// One answer of a lookup, before it is laid out as a HOSTENT.
struct HostAnswer {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::uint32_t> addresses;  // network order
};

// The hosts file ("hosts_file" in machine.conf), read before the system's resolver. Its lines
// are those of /etc/hosts: a dotted IPv4 address and the host's names, the first of them its
// canonical name, '#' starting a comment; lines with anything else first are skipped. A name
// that several lines give has all their addresses, in the order of the lines. A line
// "hold MILLISECONDS KEY..." holds back the answer for each key (a name, or the dotted text of an
// address looked up by address) for that long, as a slow server would.
//
// A name (ASCII case ignored): the first line that names it gives the canonical name and the
// aliases, every line that names it an address. False when no line names it.
bool HostsFindName(std::string_view hosts, std::string_view name, HostAnswer* answer);
// An address: the first line of that address gives the names. False when none has it.
bool HostsFindAddress(std::string_view hosts, std::uint32_t address, HostAnswer* answer);
// The milliseconds the answer for the key is held back (0: none).
std::uint32_t HostsHoldMilliseconds(std::string_view hosts, std::string_view key);

// The hosts file's text; empty without one, and for a file that another user owns or that its
// group or others could write (the agent's lookups run as root).
std::string HostsText();
// Looks a name up in the hosts file's text, then (unless it is a name under "invalid") with the
// system's resolver, IPv4 only: 0, or the Winsock error. Waits for the resolver.
int LookUpName(const std::string& hosts, const std::string& name, HostAnswer* answer);

// The answer as a HOSTENT at the start of the buffer, every pointer into the buffer (which must
// be aligned for a pointer): written only when it fits in size bytes. Returns the bytes needed.
std::size_t FillHostent(const HostAnswer& answer, char* buffer, std::size_t size);

// Whether WSAStartup has been called more often than WSACleanup (linux/net.cpp).
bool WinsockStarted();

}  // namespace plat::net
