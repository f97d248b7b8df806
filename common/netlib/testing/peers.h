// Test support: the servers on loopback that several of the network library's tests use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/loopback_peer.h"

namespace netlib_testing {

// The whole file, or nothing.
inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// What a shell command prints.
inline std::string Shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r"); pipe != nullptr) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      output.append(buffer, n);
    }
    ::pclose(pipe);
  }
  return output;
}

// Deterministic bytes that differ from offset to offset.
inline std::string MakeData(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return data;
}

// The lines of a peer's log file, fields split at '|'.
inline std::vector<std::vector<std::string>> LogLines(const plat::testing::LoopbackPeerC* peer,
                                                      const std::string& name) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream text(ReadFile(peer->place().folder + "/" + name));
  for (std::string line; std::getline(text, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

// The lines of an nginx peer's access log, fields split at '|'.
inline std::vector<std::vector<std::string>> AccessLog(const plat::testing::LoopbackPeerC* nginx) {
  return LogLines(nginx, "access.log");
}

// dante as a SOCKS 4 server for loopback clients, without authentication.
inline plat::testing::LoopbackPeerSpecT DantePeer() {
  plat::testing::LoopbackPeerSpecT spec;
  spec.name = "dante";
  spec.program = "danted";
  spec.prepare = [](const plat::testing::PeerPlaceT& place) -> std::vector<std::string> {
    const std::string config = place.folder + "/danted.conf";
    std::ofstream file(config);
    file << "logoutput: " << place.folder << "/danted.log\n"
         << "internal: 127.0.0.1 port = " << place.port << "\n"
         << "external: 127.0.0.1\n"
         << "clientmethod: none\nsocksmethod: none\n"
         << "user.privileged: root\nuser.unprivileged: nobody\n"
         << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
         << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n";
    if (!file) return {};
    return {"danted", "-f", config, "-p", place.folder + "/danted.pid", "-N", "1"};
  };
  return spec;
}

// tinyproxy as an HTTP proxy and CONNECT tunnel for loopback clients; with the auth line
// ("BasicAuth user secret") it asks for credentials and answers 407 without them.
inline plat::testing::LoopbackPeerSpecT TinyproxyPeer(const std::string& name,
                                                      const std::string& auth_line) {
  plat::testing::LoopbackPeerSpecT spec;
  spec.name = name;
  spec.program = "tinyproxy";
  spec.prepare = [auth_line](const plat::testing::PeerPlaceT& place) -> std::vector<std::string> {
    const std::string config = place.folder + "/tinyproxy.conf";
    std::ofstream file(config);
    file << "Port " << place.port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
         << "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" << place.folder << "/tinyproxy.log\"\n"
         << auth_line << "\n";
    if (!file) return {};
    return {"tinyproxy", "-d", "-c", config};
  };
  return spec;
}

}  // namespace netlib_testing
