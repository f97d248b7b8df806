/*
 * Starts server programs as forked children on a free loopback port, waits until they answer, and
 * keeps one per name in a process-wide map, so later requests for the same name get the same
 * object. Shared is the entry point: it looks up the map, replaces a server that has exited, and
 * otherwise calls Start. Start makes a temporary folder, picks a port, lets the spec write the
 * configuration and command, forks and execs, then polls for readiness. Stop ends the child's
 * process group and removes the folder, and StopAll runs it for every entry from a gtest
 * environment's TearDown.
 */
#include "platform/testing/loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/testing/run_program.h"

namespace plat::testing {
namespace {

// A guard against a server that never answers, so that no test hangs; not a measure of speed.
constexpr auto kStartBound = std::chrono::seconds(60);
// How long Stop waits after SIGTERM before it sends SIGKILL.
constexpr auto kStopBound = std::chrono::seconds(10);
// Interval between readiness checks in Start and between exit checks in Stop; 60 s of 50 ms polls
// is at most about 1200 checks.
constexpr auto kPoll = std::chrono::milliseconds(50);

// The program's servers by name. Kept until StopAll, which the environment below calls after the
// last test; never destroyed at exit (a server outliving a crash dies with the program anyway).
std::map<std::string, std::unique_ptr<LoopbackPeerC>>& Peers() {
  static auto* peers = new std::map<std::string, std::unique_ptr<LoopbackPeerC>>();
  return *peers;
}

// Registered by Shared so that gtest calls StopAll after the last test, stopping servers and
// removing their folders at the end of the run.
class StopPeersEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { LoopbackPeerC::StopAll(); }
};

bool TcpAnswers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool answered =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

// Returns the last 2000 bytes of a file for failure messages, so a 5000-byte log gives its bytes
// 3000 to 4999. A file that cannot be opened yields an empty string.
std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

// Binding to port 0 lets the kernel pick an unused port, which getsockname then reports. The
// socket is closed before returning, so another process can take the port before the server binds
// it. Returns -1 when the socket, bind or lookup fails.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Chooses a port the same way as FreeLoopbackPort, but the socket stays bound and never listens
// until the destructor closes fd_, so connections are refused. When bind or lookup fails, port_
// stays -1.
ClosedLoopbackPortC::ClosedLoopbackPortC() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

ClosedLoopbackPortC::~ClosedLoopbackPortC() {
  if (fd_ >= 0) ::close(fd_);
}

// A live entry is returned as is. A dead entry fails the current test with its log tail, is
// stopped (reaping it and removing its folder) and erased, and a new server is then started under
// the same name. A failed Start is followed by Stop, because Start can leave a folder or a running
// child behind.
LoopbackPeerC* LoopbackPeerC::Shared(const LoopbackPeerSpecT& spec) {
  auto& peers = Peers();
  auto found = peers.find(spec.name);
  if (found != peers.end() && found->second->Running()) return found->second.get();
  if (found != peers.end()) {
    ADD_FAILURE() << "the server " << spec.name << " has stopped by itself; log:\n"
                  << Tail(found->second->place_.folder + "/peer.log");
    found->second->Stop();
    peers.erase(found);
  }
  // Registers an environment whenever the map is empty here: on the first request, and again after
  // StopAll or an erase has emptied it.
  if (peers.empty()) ::testing::AddGlobalTestEnvironment(new StopPeersEnvironment());
  std::unique_ptr<LoopbackPeerC> peer(new LoopbackPeerC());
  std::string why;
  if (!peer->Start(spec, &why)) {
    ADD_FAILURE() << "the server " << spec.name << " (" << spec.program
                  << ") cannot be had: " << why;
    peer->Stop();
    return nullptr;
  }
  // The pointer is taken before the move; it stays valid until StopAll or a replacement of this
  // name destroys the object.
  LoopbackPeerC* shared = peer.get();
  peers[spec.name] = std::move(peer);
  return shared;
}

// Clearing destroys the objects, whose destructor calls Stop again; that second call does nothing,
// because pid_ is -1 and the folder is empty.
void LoopbackPeerC::StopAll() {
  auto& peers = Peers();
  for (auto& [name, peer] : peers) peer->Stop();
  peers.clear();
}

LoopbackPeerC::~LoopbackPeerC() { Stop(); }

// waitpid with WNOHANG returns 0 only while the child has not exited. Once it has, the call reaps
// the child, and later calls fail, so Running stays false.
bool LoopbackPeerC::Running() const {
  if (pid_ <= 0) return false;
  int status = 0;
  return ::waitpid(pid_, &status, WNOHANG) == 0;
}

// Each step records its failure in *why and returns false without cleaning up; the caller's Stop
// removes the folder and ends any child still running.
bool LoopbackPeerC::Start(const LoopbackPeerSpecT& spec, std::string* why) {
  name_ = spec.name;
  if (!HaveProgram(spec.program)) {
    *why = "the program is not installed (tools/setup installs the test peers)";
    return false;
  }
  char folder[] = "/tmp/veldrane-peer-XXXXXX";
  // mkdtemp replaces the XXXXXX in this writable array with a unique suffix and creates the folder
  // for its owner only.
  if (::mkdtemp(folder) == nullptr) {
    *why = "no folder for it";
    return false;
  }
  place_.folder = folder;
  place_.port = FreeLoopbackPort();
  if (place_.port <= 0) {
    *why = "no free port";
    return false;
  }
  // Without prepare, the command is the program followed by the port: for port 40123, that is
  // spec.program and "40123".
  std::vector<std::string> command =
      spec.prepare ? spec.prepare(place_)
                   : std::vector<std::string>{spec.program, std::to_string(place_.port)};
  // An empty command is how prepare reports that it could not write its configuration.
  if (command.empty()) {
    *why = "its configuration could not be written";
    return false;
  }
  const std::string log = place_.folder + "/peer.log";
  // argv points into command's strings and is built before fork, so the child only makes system
  // calls before exec.
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    *why = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // The server's own process group, so that Stop reaches its children too; it dies with the
    // test program.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PR_SET_PDEATHSIG only covers a parent death after the call. If the parent already died,
    // getppid no longer matches, and the child exits instead of running on.
    if (::getppid() != parent) ::_exit(127);
    // Both descriptors are close-on-exec but their dup2 copies are not, so the log and /dev/null
    // stay as stdout, stderr and stdin across exec. If the log cannot be opened, the child keeps
    // the test program's output.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    if (none >= 0) ::dup2(none, STDIN_FILENO);
    // The server runs in its folder, so relative paths resolve there. Exit status 127 marks any
    // failure before exec, which Start then sees as an early end.
    if (::chdir(place_.folder.c_str()) != 0) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  for (;;) {
    const bool answers = spec.ready ? spec.ready(place_) : TcpAnswers(place_.port);
    if (answers) return true;
    if (!Running()) {
      // Running has already reaped the child, so pid_ is cleared to keep Stop from signalling that
      // pid.
      pid_ = -1;
      *why = "it ended before it answered; its output:\n" + Tail(log);
      return false;
    }
    // On timeout pid_ is kept, so the caller's Stop still ends the child.
    if (std::chrono::steady_clock::now() > deadline) {
      *why = "it did not answer; its output:\n" + Tail(log);
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

// SIGTERM goes to the group (-pid_) and to the pid itself; the latter reaches a child that has not
// yet made its own group. Stop waits up to 10 s, then sends SIGKILL to both and waits without a
// bound.
void LoopbackPeerC::Stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(kPoll);
    }
    // What the server left running in its group goes too.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
  }
  // Removal errors go into an error_code instead of being thrown, so Stop can run in the
  // destructor. Clearing the path makes a second Stop do nothing.
  if (!place_.folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(place_.folder, ignored);
    place_.folder.clear();
  }
}

LoopbackPeerSpecT NginxPeer(const std::string& name, const std::string& server_extra,
                            const std::string& http_extra, const std::string& log_format_name) {
  LoopbackPeerSpecT spec;
  spec.name = name;
  spec.program = "nginx";
  // The strings are captured by value, because prepare runs in Start after NginxPeer has returned.
  // The ready check is left null, so a TCP connect to the port decides readiness.
  spec.prepare = [server_extra, http_extra,
                  log_format_name](const PeerPlaceT& place) -> std::vector<std::string> {
    std::error_code error;
    std::filesystem::create_directories(place.folder + "/www", error);
    std::filesystem::create_directories(place.folder + "/temp", error);
    // An empty command tells Start that preparation failed.
    if (error) return {};
    std::ofstream config(place.folder + "/nginx.conf");
    // One process in the foreground, everything in the folder, listening on loopback only. As
    // root it keeps root's rights, so that it reads the test's private folder.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << (::geteuid() == 0 ? "user root;\n" : "") << "pid " << place.folder
           << "/nginx.pid;\nerror_log " << place.folder << "/error.log;\n"
           << "events { worker_connections 256; }\n"
           << "http {\n" << http_extra << "\n  access_log " << place.folder << "/access.log"
           << (log_format_name.empty() ? "" : " " + log_format_name) << ";\n"
           << "  client_body_temp_path " << place.folder << "/temp/body;\n"
           << "  proxy_temp_path " << place.folder << "/temp/proxy;\n"
           << "  fastcgi_temp_path " << place.folder << "/temp/fastcgi;\n"
           << "  uwsgi_temp_path " << place.folder << "/temp/uwsgi;\n"
           << "  scgi_temp_path " << place.folder << "/temp/scgi;\n"
           << "  server {\n    listen 127.0.0.1:" << place.port << ";\n    root " << place.folder
           << "/www;\n" << server_extra << "\n  }\n}\n";
    // A failed stream after all the writes means the file was not fully written.
    if (!config) return {};
    // -p sets the prefix to the folder, and -c names the file just written.
    return {"nginx", "-p", place.folder, "-c", place.folder + "/nginx.conf"};
  };
  return spec;
}

LoopbackPeerSpecT PythonStubPeer(const std::string& name, const std::string& script) {
  LoopbackPeerSpecT spec;
  spec.name = name;
  spec.program = "python3";
  spec.prepare = [script](const PeerPlaceT& place) -> std::vector<std::string> {
    const std::string path = place.folder + "/stub.py";
    std::ofstream file(path);
    file << script;
    if (!file) return {};
    return {"python3", path, std::to_string(place.port)};
  };
  return spec;
}

}  // namespace plat::testing
