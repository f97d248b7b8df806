/*
 * Tests the loopback peer helper against real nginx, python3 and sh servers. They cover sharing by
 * name, serving files the test writes, failing the test for a missing program or an early exit,
 * and starting anew after StopAll. The failure cases catch the ADD_FAILURE that Shared raises with
 * gtest-spi's EXPECT_NONFATAL_FAILURE.
 */
#include "platform/testing/loopback_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace plat::testing {
namespace {

// The whole answer of the server at the port to one request.
std::string Ask(int port, const std::string& request) {
  // Reads until end of stream, so it suits servers that close after one answer, such as HTTP/1.0
  // and the echo stub. A refused connection or a short write gives an empty string.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  }
  ::close(fd);
  return answer;
}

TEST(LoopbackPeerTest, AServerAskedForTwiceIsStartedOnceAndServesWhatTheTestWrote) {
  LoopbackPeerC* first = LoopbackPeerC::Shared(NginxPeer());
  ASSERT_NE(first, nullptr);
  LoopbackPeerC* second = LoopbackPeerC::Shared(NginxPeer());
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->pid(), first->pid());
  EXPECT_TRUE(first->Running());
  // The file is written after nginx has started; the request below then gets its text back.
  std::ofstream(first->place().folder + "/www/hello.txt") << "hello from the test\n";
  const std::string answer = Ask(first->port(), "GET /hello.txt HTTP/1.0\r\n\r\n");
  // rfind from position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\nhello from the test\n"), std::string::npos) << answer;
}

TEST(LoopbackPeerTest, AStubOfTheTestsOwnAnswersOnItsPort) {
  const char kEcho[] =
      "import socket, sys\n"
      "s = socket.socket()\n"
      "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
      "s.listen()\n"
      "while True:\n"
      "    c, _ = s.accept()\n"
      "    c.sendall(b'stub:' + c.recv(100))\n"
      "    c.close()\n";
  LoopbackPeerC* stub = LoopbackPeerC::Shared(PythonStubPeer("echo", kEcho));
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(Ask(stub->port(), "ping"), "stub:ping");
  EXPECT_EQ(LoopbackPeerC::Shared(PythonStubPeer("echo", kEcho)), stub);
}

TEST(LoopbackPeerTest, AMissingProgramFailsTheTestInsteadOfSkippingIt) {
  LoopbackPeerSpecT spec;
  spec.name = "missing";
  spec.program = "veldrane-no-such-server";
  LoopbackPeerC* peer = nullptr;
  // Shared's message carries Start's reason, which says "is not installed" when HaveProgram
  // rejects the program.
  EXPECT_NONFATAL_FAILURE(peer = LoopbackPeerC::Shared(spec), "is not installed");
  EXPECT_EQ(peer, nullptr);
}

TEST(LoopbackPeerTest, AServerThatEndsBeforeItAnswersFailsWithItsOutput) {
  LoopbackPeerSpecT spec;
  spec.name = "broken";
  spec.program = "sh";
  spec.prepare = [](const PeerPlaceT&) -> std::vector<std::string> {
    return {"sh", "-c", "echo bad configuration >&2; exit 3"};
  };
  // sh writes to stderr and exits 3 before any port answers. Its stderr goes to peer.log, whose
  // tail Shared puts in the failure message.
  EXPECT_NONFATAL_FAILURE(LoopbackPeerC::Shared(spec), "bad configuration");
}

TEST(LoopbackPeerTest, StoppingEndsTheServerAndRemovesItsFolder) {
  LoopbackPeerC* peer = LoopbackPeerC::Shared(NginxPeer("nginx-stopped"));
  ASSERT_NE(peer, nullptr);
  const int pid = peer->pid();
  const int port = peer->port();
  const std::string folder = peer->place().folder;
  // StopAll stops every shared server, including those of earlier tests, and empties the map, so
  // the next request starts a new one.
  LoopbackPeerC::StopAll();
  // kill with signal 0 only checks whether the pid exists, and fails once the process has been
  // reaped.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(Ask(port, "GET / HTTP/1.0\r\n\r\n"), "");
  // Asked for again, it is started anew.
  LoopbackPeerC* again = LoopbackPeerC::Shared(NginxPeer("nginx-stopped"));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->Running());
}

}  // namespace
}  // namespace plat::testing
