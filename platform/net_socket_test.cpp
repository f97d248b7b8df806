#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace plat {
namespace {

SOCKADDR* Generic(SOCKADDR_IN* address) { return reinterpret_cast<SOCKADDR*>(address); }

class NetSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MakeWord(1, 1), &data));
  }
  void TearDown() override {
    for (SOCKET socket : open_) closesocket(socket);
    EXPECT_EQ(0, WSACleanup());
  }

  SOCKET Make() {
    const SOCKET made = socket(kAfInet, kSockStream, 0);
    if (made != INVALID_SOCKET) open_.push_back(made);
    return made;
  }
  // A listening socket on a free port of 127.0.0.1; its address.
  SOCKET Listen(SOCKADDR_IN* address) {
    const SOCKET listener = Make();
    *address = SOCKADDR_IN{};
    address->sin_family = kAfInet;
    address->sin_addr.S_addr = HostToNet32(kInaddrLoopback);
    int length = sizeof *address;
    EXPECT_EQ(0, bind(listener, Generic(address), sizeof *address));
    EXPECT_EQ(0, listen(listener, 4));
    EXPECT_EQ(0, getsockname(listener, Generic(address), &length));
    return listener;
  }
  // A connected pair: *near_end connected to *far_end.
  void Pair(SOCKET* near_end, SOCKET* far_end) {
    SOCKADDR_IN address;
    const SOCKET listener = Listen(&address);
    *near_end = Make();
    ASSERT_EQ(0, connect(*near_end, Generic(&address), sizeof address));
    *far_end = accept(listener, nullptr, nullptr);
    ASSERT_NE(INVALID_SOCKET, *far_end);
    open_.push_back(*far_end);
  }

  // A non-blocking connect under way, then one select on it for writing and exceptions: false
  // when the connect did not wait or select did not report one socket.
  static bool ConnectWithoutBlocking(SOCKET client, SOCKADDR_IN* address, FdSetC* write,
                                     FdSetC* except) {
    std::uint32_t on = 1;
    if (ioctlsocket(client, kFionbio, &on) != 0) return false;
    if (connect(client, Generic(address), sizeof *address) != SOCKET_ERROR ||
        WSAGetLastError() != WSAEWOULDBLOCK) {
      return false;
    }
    write->Add(client);
    except->Add(client);
    const TIMEVAL ten_seconds{10, 0};
    return select(0, nullptr, write, except, &ten_seconds) == 1;
  }

  std::vector<SOCKET> open_;
};

TEST(NetErrorTableTest, SystemErrorsBecomeWinsockCodes) {
  const struct {
    int error_number;
    int winsock;
  } cases[] = {
      {0, 0},
      {EWOULDBLOCK, WSAEWOULDBLOCK},
      {EAGAIN, WSAEWOULDBLOCK},
      {EINPROGRESS, WSAEWOULDBLOCK},
      {ECONNREFUSED, WSAECONNREFUSED},
      {ETIMEDOUT, WSAETIMEDOUT},
      {ECONNRESET, WSAECONNRESET},
      {ENOBUFS, WSAENOBUFS},
      {EPIPE, WSAECONNRESET},
      {ENOTSOCK, WSAENOTSOCK},
      {EADDRINUSE, WSAEADDRINUSE},
      {EHOSTUNREACH, WSAEHOSTUNREACH},
      {EROFS, WSASYSCALLFAILURE},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(each.winsock, WinsockErrorFromErrno(each.error_number)) << each.error_number;
  }
}

TEST(FdSetTest, HoldsASocketOnceAndAtMostSixtyFour) {
  FdSetC set;
  for (SOCKET socket = 1000; socket < 1000 + kFdSetSize; ++socket) EXPECT_TRUE(set.Add(socket));
  EXPECT_TRUE(set.Add(1000));
  EXPECT_EQ(static_cast<std::uint32_t>(kFdSetSize), set.fd_count);
  EXPECT_FALSE(set.Add(5));
  EXPECT_FALSE(set.Contains(5));
  set.Remove(1003);
  EXPECT_FALSE(set.Contains(1003));
  EXPECT_TRUE(set.Contains(1063));
  EXPECT_TRUE(set.Add(5));
}

// Descriptors above 1023 (where the C library's fd_set ends) are waited on like any other.
TEST_F(NetSocketTest, SelectWaitsOnDescriptorsBeyondTheCLibrarysLimit) {
  SOCKET near_end;
  SOCKET far_end;
  Pair(&near_end, &far_end);
  const int high = ::dup2(static_cast<int>(near_end), 1500);
  ASSERT_EQ(1500, high);
  open_.push_back(high);
  FdSetC read;
  read.Add(high);
  const TIMEVAL poll_only{0, 0};
  EXPECT_EQ(0, select(0, &read, nullptr, nullptr, &poll_only));
  EXPECT_EQ(0u, read.fd_count);
  ASSERT_EQ(3, send(far_end, "abc", 3, 0));
  read.Add(high);
  const TIMEVAL ten_seconds{10, 0};
  EXPECT_EQ(1, select(0, &read, nullptr, nullptr, &ten_seconds));
  EXPECT_TRUE(read.Contains(high));
  char buffer[8];
  EXPECT_EQ(3, recv(high, buffer, sizeof buffer, 0));
}

// A refused non-blocking connect ends in the exception set, not the write set, and SO_ERROR
// tells why in Winsock's number.
TEST_F(NetSocketTest, ARefusedConnectIsExceptional) {
  SOCKADDR_IN address;
  const SOCKET listener = Listen(&address);
  ASSERT_EQ(0, closesocket(listener));
  std::erase(open_, listener);
  const SOCKET client = Make();
  FdSetC write;
  FdSetC except;
  ASSERT_TRUE(ConnectWithoutBlocking(client, &address, &write, &except));
  EXPECT_FALSE(write.Contains(client));
  EXPECT_TRUE(except.Contains(client));
  std::int32_t error = 0;
  int length = sizeof error;
  ASSERT_EQ(0, getsockopt(client, kSolSocket, kSoError, reinterpret_cast<char*>(&error), &length));
  EXPECT_EQ(WSAECONNREFUSED, error);
}

// A non-blocking connect that succeeds is writable; then the pair carries bytes both ways.
TEST_F(NetSocketTest, ACompletedConnectIsWritable) {
  SOCKADDR_IN address;
  const SOCKET listener = Listen(&address);
  const SOCKET client = Make();
  FdSetC write;
  FdSetC except;
  ASSERT_TRUE(ConnectWithoutBlocking(client, &address, &write, &except));
  EXPECT_TRUE(write.Contains(client));
  EXPECT_FALSE(except.Contains(client));
  const SOCKET server = accept(listener, nullptr, nullptr);
  ASSERT_NE(INVALID_SOCKET, server);
  open_.push_back(server);
  char byte = 0;
  EXPECT_EQ(SOCKET_ERROR, recv(client, &byte, 1, 0));
  EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
  ASSERT_EQ(1, send(server, "z", 1, 0));
  std::uint32_t waiting = 0;
  FdSetC read;
  read.Add(client);
  const TIMEVAL ten_seconds{10, 0};
  ASSERT_EQ(1, select(0, &read, nullptr, nullptr, &ten_seconds));
  ASSERT_EQ(0, ioctlsocket(client, kFionread, &waiting));
  EXPECT_EQ(1u, waiting);
  EXPECT_EQ(1, recv(client, &byte, 1, 0));
  EXPECT_EQ('z', byte);
}

// A buffer size asks for at least that much: one the buffer already has leaves Linux's own size
// (which grows with the connection), a larger one is set.
TEST_F(NetSocketTest, BufferSizesAreAtLeastWhatIsAsked) {
  for (const int name : {kSoSndBuf, kSoRcvBuf}) {
    SCOPED_TRACE(name);
    const SOCKET made = Make();
    std::int32_t before = 0;
    int length = sizeof before;
    ASSERT_EQ(0, getsockopt(made, kSolSocket, name, reinterpret_cast<char*>(&before), &length));
    const std::int32_t small = 4096;  // below every default of Linux
    ASSERT_EQ(0, setsockopt(made, kSolSocket, name, reinterpret_cast<const char*>(&small),
                            sizeof small));
    std::int32_t after = 0;
    ASSERT_EQ(0, getsockopt(made, kSolSocket, name, reinterpret_cast<char*>(&after), &length));
    EXPECT_EQ(before, after);
    const std::int32_t large = before;  // more than the buffer holds (Linux reports twice)
    ASSERT_EQ(0, setsockopt(made, kSolSocket, name, reinterpret_cast<const char*>(&large),
                            sizeof large));
    ASSERT_EQ(0, getsockopt(made, kSolSocket, name, reinterpret_cast<char*>(&after), &length));
    EXPECT_GT(after, before);
  }
}

// A send to a peer that has gone raises no signal: it fails with a reset.
TEST_F(NetSocketTest, SendingToAClosedPeerFailsWithoutASignal) {
  SOCKET near_end;
  SOCKET far_end;
  Pair(&near_end, &far_end);
  const LINGER abortive{1, 0};  // the close resets the connection
  ASSERT_EQ(0, setsockopt(far_end, kSolSocket, kSoLinger, reinterpret_cast<const char*>(&abortive),
                          sizeof abortive));
  ASSERT_EQ(0, closesocket(far_end));
  std::erase(open_, far_end);
  FdSetC read;
  read.Add(near_end);
  const TIMEVAL ten_seconds{10, 0};
  ASSERT_EQ(1, select(0, &read, nullptr, nullptr, &ten_seconds));  // a reset is readable
  char block[4096] = {};
  int result = 0;
  for (int i = 0; i < 4 && result != SOCKET_ERROR; ++i) {
    result = send(near_end, block, sizeof block, 0);
  }
  EXPECT_EQ(SOCKET_ERROR, result);
  EXPECT_EQ(WSAECONNRESET, WSAGetLastError());
}

TEST_F(NetSocketTest, SelectRefusesEmptySetsAndClosedSockets) {
  FdSetC read;
  const TIMEVAL poll_only{0, 0};
  EXPECT_EQ(SOCKET_ERROR, select(0, &read, nullptr, nullptr, &poll_only));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
  const SOCKET closed = Make();
  ASSERT_EQ(0, closesocket(closed));
  std::erase(open_, closed);
  read.Add(closed);
  EXPECT_EQ(SOCKET_ERROR, select(0, &read, nullptr, nullptr, &poll_only));
  EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
}

// The last error belongs to the thread that failed.
TEST_F(NetSocketTest, TheLastErrorIsPerThread) {
  WSASetLastError(0);
  std::thread other([] {
    EXPECT_EQ(INVALID_SOCKET, socket(kAfInet + 1, kSockStream, 0));
    EXPECT_EQ(WSAEAFNOSUPPORT, WSAGetLastError());
  });
  other.join();
  EXPECT_EQ(0, WSAGetLastError());
}

// A recv on a silent peer waits until another thread cancels it; WSAIsBlocking says so meanwhile.
TEST_F(NetSocketTest, ACancelEndsABlockingReceive) {
  SOCKET near_end;
  SOCKET far_end;
  ASSERT_NO_FATAL_FAILURE(Pair(&near_end, &far_end));
  EXPECT_FALSE(WSAIsBlocking());
  EXPECT_EQ(SOCKET_ERROR, WSACancelBlockingCall());
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
  int result = 0;
  int error = 0;
  std::thread reader([&] {
    char buffer[16];
    result = recv(near_end, buffer, sizeof buffer, 0);
    error = WSAGetLastError();
  });
  while (!WSAIsBlocking()) std::this_thread::yield();
  EXPECT_EQ(0, WSACancelBlockingCall());
  reader.join();
  EXPECT_EQ(SOCKET_ERROR, result);
  EXPECT_EQ(WSAEINTR, error);
  EXPECT_FALSE(WSAIsBlocking());
  // The socket still works afterwards, and a blocking recv returns what arrives.
  ASSERT_EQ(3, send(far_end, "abc", 3, 0));
  char buffer[16];
  EXPECT_EQ(3, recv(near_end, buffer, sizeof buffer, 0));
}

// A blocking send to a peer that reads nothing waits once the buffers are full, and a cancel
// ends it with the count that went.
TEST_F(NetSocketTest, ACancelEndsABlockingSendWithWhatWent) {
  SOCKET near_end;
  SOCKET far_end;
  ASSERT_NO_FATAL_FAILURE(Pair(&near_end, &far_end));
  const std::vector<char> data(16 * 1024 * 1024, 'x');
  int result = 0;
  std::thread writer(
      [&] { result = send(near_end, data.data(), static_cast<int>(data.size()), 0); });
  while (!WSAIsBlocking()) std::this_thread::yield();
  EXPECT_EQ(0, WSACancelBlockingCall());
  writer.join();
  EXPECT_GT(result, 0);
  EXPECT_LT(result, static_cast<int>(data.size()));
}

// A blocking send hands over all of its data, however slowly the peer reads.
TEST_F(NetSocketTest, ABlockingSendSendsEverything) {
  SOCKET near_end;
  SOCKET far_end;
  ASSERT_NO_FATAL_FAILURE(Pair(&near_end, &far_end));
  const int size = 8 * 1024 * 1024;
  std::size_t received = 0;
  std::thread reader([&] {
    char buffer[4096];
    for (int n; (n = recv(far_end, buffer, sizeof buffer, 0)) > 0;) {
      received += static_cast<std::size_t>(n);
    }
  });
  const std::vector<char> data(size, 'y');
  EXPECT_EQ(size, send(near_end, data.data(), size, 0));
  EXPECT_EQ(0, shutdown(near_end, kSdSend));
  reader.join();
  EXPECT_EQ(static_cast<std::size_t>(size), received);
}

}  // namespace
}  // namespace plat
