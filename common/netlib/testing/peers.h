// Test support: the servers on loopback that several of the network library's tests use.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/loopback_peer.h"
#include "platform/testing/run_program.h"

namespace netlib_testing {

// The whole file, or nothing.
inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// How many times the part occurs in the text.
inline std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A query that makes the request targets of a case its own, told apart from those of every other
// case in a server's log.
inline std::string OwnQuery() {
  static int cases = 0;
  return "?case=" + std::to_string(++cases);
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

// Whether the program is installed; when it is not, the test fails here, naming it.
inline bool NeedProgram(const std::string& name) {
  if (plat::testing::HaveProgram(name)) return true;
  ADD_FAILURE() << name << " is not installed (tools/setup installs it)";
  return false;
}

// What curl writes to its standard output with the arguments, silently and within the seconds.
// The tests prove each peer with it first, so that a peer that does not work is told apart from a
// fault of the code: a function that starts a peer asks for curl before the peer, so that a test
// without it fails at once. Nothing, with the test failed, when curl is not installed.
inline std::string Curl(const std::vector<std::string>& arguments, int seconds = 20) {
  if (!NeedProgram("curl")) return {};
  std::vector<std::string> command = {"curl", "-s", "--max-time", std::to_string(seconds)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto result = plat::testing::RunProgram(command);
  return result ? result->out : std::string();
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

// The lines of an nginx peer's access log, fields split at '|'. nginx logs a request after its
// answer has gone out, so a client can have the answer before the line is there: with at_least,
// the lines once there are that many (or after 10 s).
inline std::vector<std::vector<std::string>> AccessLog(const plat::testing::LoopbackPeerC* nginx,
                                                       std::size_t at_least = 0) {
  std::vector<std::vector<std::string>> lines = LogLines(nginx, "access.log");
  for (int i = 0; i < 500 && lines.size() < at_least; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = LogLines(nginx, "access.log");
  }
  return lines;
}

// The lines of a stub server's command log, one "<connection> <line>" a line.
inline std::vector<std::string> CommandLog(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text(ReadFile(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The lines of the command log from the mark (its length taken before) on, of the connections
// that had logged nothing before it: a case's own. Every connection logs its first command before
// the case that made it goes on, but may log its QUIT later, while the next case runs: the library
// sends that when the case stops it.
inline std::vector<std::string> CommandsSince(const std::string& path, std::size_t mark) {
  const std::vector<std::string> lines = CommandLog(path);
  std::set<std::string> earlier;
  std::vector<std::string> own;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string connection = lines[i].substr(0, lines[i].find(' '));
    if (i < mark) {
      earlier.insert(connection);
    } else if (!earlier.contains(connection)) {
      own.push_back(lines[i]);
    }
  }
  return own;
}

// A guard on waits for a server's log line, so that no test hangs; not a measure of speed.
inline constexpr auto kLogGuard = std::chrono::seconds(30);

// The connection number that an access log line begins with; -1 when it does not.
inline std::int64_t AccessLogConnection(const std::vector<std::string>& fields) {
  std::int64_t connection = -1;
  if (fields.empty()) return -1;
  const std::string& text = fields[0];
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), connection);
  return error == std::errc() && end == text.data() + text.size() ? connection : -1;
}

// A case's own lines of an nginx peer's access log, whose format begins with nginx's connection
// number ($connection): nginx logs a request only after its answer has gone out (or after it
// noticed that the client left), so a line of an earlier case can come after the next case began.
// Before its first request of its own, the case asks for a path of its own with curl (base: the
// server's URL, options: curl's options for it) and waits for that request's line: nginx, one
// process, accepted the connections of every earlier case before that one and accepts the case's
// own after it. The mark is that connection's number; -1, with the test failed, when the line did
// not come.
inline std::int64_t MarkAccessLog(const plat::testing::LoopbackPeerC* nginx,
                                  const std::string& base,
                                  const std::vector<std::string>& options = {}) {
  if (!NeedProgram("curl")) return -1;
  static int marks = 0;
  const std::string path = "/access-log-mark-" + std::to_string(++marks);
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {"-o", "/dev/null", base + path});
  Curl(arguments);
  const std::string request = "GET " + path + " ";
  const auto deadline = std::chrono::steady_clock::now() + kLogGuard;
  do {
    for (const std::vector<std::string>& fields : LogLines(nginx, "access.log")) {
      for (const std::string& field : fields) {
        if (field.rfind(request, 0) == 0) return AccessLogConnection(fields);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  ADD_FAILURE() << "nginx did not log the request for " << path << " within " << kLogGuard.count()
                << " s";
  return -1;
}

// The access log's lines of the connections that nginx accepted after the mark's, in the log's
// order: with at_least, once there are that many (or after the guard).
inline std::vector<std::vector<std::string>> AccessLogSince(
    const plat::testing::LoopbackPeerC* nginx, std::int64_t mark, std::size_t at_least = 0) {
  const auto deadline = std::chrono::steady_clock::now() + kLogGuard;
  for (;;) {
    std::vector<std::vector<std::string>> own;
    for (std::vector<std::string>& fields : LogLines(nginx, "access.log")) {
      if (AccessLogConnection(fields) > mark) own.push_back(std::move(fields));
    }
    if (own.size() >= at_least || std::chrono::steady_clock::now() > deadline) return own;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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

// The named login of the vsftpd peer.
inline constexpr char kFtpTestUser[] = "tester";

// vsftpd in the foreground on the place's port, serving the folder "pub" of its place to
// anonymous logins and to the named login above; every command and reply goes to vsftpd.log.
// pasv_address, when given, is the address its 227 replies name instead of its own.
//
// As root (how the tests run in CI) vsftpd drops to the system's "ftp" and "nobody" users, and a
// named login needs a PAM service: the peer writes /etc/pam.d/veldrane-ftp-<process>, which lets
// in the user names listed in a file of the place's folder (the user above, with any password) as
// guests that act as "ftp", and nobody once that folder is gone; the service file goes when the
// program exits. No system user is made and no password is stored. Run by another user, vsftpd
// serves anonymous logins only.
inline plat::testing::LoopbackPeerSpecT VsftpdPeer(const std::string& name,
                                                   const std::string& pasv_address = "") {
  plat::testing::LoopbackPeerSpecT spec;
  spec.name = name;
  spec.program = "vsftpd";
  spec.prepare =
      [pasv_address](const plat::testing::PeerPlaceT& place) -> std::vector<std::string> {
    namespace fs = std::filesystem;
    const std::string& folder = place.folder;
    std::error_code error;
    // The roots are changed into as root and then read as "ftp": open to all, writable by none.
    for (const char* part : {"/pub", "/empty"}) {
      fs::create_directories(folder + part, error);
      fs::permissions(folder + part, fs::perms(0755), error);
      if (error) return {};
    }
    const bool root = ::geteuid() == 0;
    const std::string pam_service = "veldrane-ftp-" + std::to_string(::getpid());
    if (root) {
      static bool removal_registered = false;
      if (!removal_registered) {
        removal_registered = true;
        std::atexit([] {
          std::error_code ignored;
          std::filesystem::remove("/etc/pam.d/veldrane-ftp-" + std::to_string(::getpid()), ignored);
        });
      }
      const std::string users = folder + "/users";
      std::ofstream(users) << kFtpTestUser << "\n";
      fs::permissions(users, fs::perms(0644), error);
      std::ofstream("/etc/pam.d/" + pam_service)
          << "auth required pam_listfile.so item=user sense=allow onerr=fail file=" << users
          << "\naccount required pam_permit.so\nsession required pam_permit.so\n";
    }
    const std::string config = folder + "/vsftpd.conf";
    std::ofstream file(config);
    file << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << place.port
         << "\nbackground=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
         << "anonymous_enable=YES\nno_anon_password=YES\nanon_root=" << folder << "/pub\n"
         << "secure_chroot_dir=" << folder << "/empty\nwrite_enable=NO\n"
         << "pasv_enable=YES\nport_enable=NO\n"
         << (pasv_address.empty() ? "" : "pasv_address=" + pasv_address + "\n")
         << "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
         << "vsftpd_log_file=" << folder << "/vsftpd.log\n"
         << "dirmessage_enable=NO\nuse_localtime=NO\nconnect_from_port_20=NO\n";
    if (root) {
      file << "local_enable=YES\nguest_enable=YES\nguest_username=ftp\nchroot_local_user=YES\n"
           << "local_root=" << folder << "/pub\npam_service_name=" << pam_service << "\n"
           << "userlist_enable=NO\n";
    } else {
      file << "local_enable=NO\nrun_as_launching_user=YES\n";
    }
    if (!file) return {};
    return {"vsftpd", config};
  };
  return spec;
}

}  // namespace netlib_testing
