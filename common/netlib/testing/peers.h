// Test support: the servers on loopback that several of the network library's tests use.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/loopback_peer.h"

namespace netlib_testing {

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
