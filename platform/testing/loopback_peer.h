// Test helper: a real server beside the tests of one test program (nginx, vsftpd, tinyproxy,
// dante, a Kerberos KDC, apache2, `openssl s_server`, Xvfb, a Python stub, ...), on a free port
// of the loopback address, with a configuration the test writes into a folder of the server's
// own.
//
// A server is started the first time a test asks for it by its name, waited for until it
// answers, and shared by every later case of the program that asks for the same name; it is
// stopped when the program's tests end, and with the program if that dies first. A server whose
// program is not installed, that does not start, or that does not answer fails the test that
// asked: it never skips.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plat::testing {

// Where a server runs: the port it is to listen on (127.0.0.1 only) and its folder, where its
// configuration, logs and files go (made for it, removed when it stops).
struct PeerPlaceT {
  int port = 0;
  std::string folder;
};

struct LoopbackPeerSpecT {
  // The peer's name within the test program: one server per name.
  std::string name;
  // The program (looked up on PATH when it has no '/').
  std::string program;
  // Writes the configuration into the place's folder; the command line that starts the server in
  // the foreground (its first word is the program). Null: the program with the port as its one
  // argument.
  std::function<std::vector<std::string>(const PeerPlaceT& place)> prepare;
  // Whether the server answers; null: a TCP connection to 127.0.0.1 at the port is accepted.
  std::function<bool(const PeerPlaceT& place)> ready;
};

class LoopbackPeerC {
 public:
  // The program's server of the given name: started when no server of that name runs yet.
  // Null, with the test failed, when the server cannot be had.
  static LoopbackPeerC* Shared(const LoopbackPeerSpecT& spec);
  // Stops every server of the program (the program's last step; Shared arranges it).
  static void StopAll();

  const std::string& name() const { return name_; }
  const PeerPlaceT& place() const { return place_; }
  int port() const { return place_.port; }
  int pid() const { return pid_; }
  // Whether the server's process still runs.
  bool Running() const;

  LoopbackPeerC(const LoopbackPeerC&) = delete;
  LoopbackPeerC& operator=(const LoopbackPeerC&) = delete;
  ~LoopbackPeerC();

 private:
  LoopbackPeerC() = default;
  bool Start(const LoopbackPeerSpecT& spec, std::string* why);
  void Stop();

  std::string name_;
  PeerPlaceT place_;
  int pid_ = -1;
};

// nginx serving the place's folder "www" over HTTP, single process, its logs in the folder; the
// extra text goes into its server block (locations, say). The http extra goes into the http
// block before the access log, which then takes the log format named there when one is given.
LoopbackPeerSpecT NginxPeer(const std::string& name = "nginx",
                            const std::string& server_extra = std::string(),
                            const std::string& http_extra = std::string(),
                            const std::string& log_format_name = std::string());

// A Python program of the test's own (its text), started as `python3 script PORT`.
LoopbackPeerSpecT PythonStubPeer(const std::string& name, const std::string& script);

// A free TCP port of 127.0.0.1 at the time of the call.
int FreeLoopbackPort();

// A TCP port of 127.0.0.1 that nothing listens on while the object lives: bound by it and never
// listened on, so that a connection to it is refused and no other program's server takes it.
class ClosedLoopbackPortC {
 public:
  ClosedLoopbackPortC();
  ~ClosedLoopbackPortC();
  ClosedLoopbackPortC(const ClosedLoopbackPortC&) = delete;
  ClosedLoopbackPortC& operator=(const ClosedLoopbackPortC&) = delete;

  // The port; -1 when none could be bound.
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

}  // namespace plat::testing
