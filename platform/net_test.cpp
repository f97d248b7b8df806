/*
 * Tests the Winsock-style layer: start-up counting, dotted address parsing, and the asynchronous
 * host lookups. A lookup answers on the asking thread's queue with a message whose hwnd is null,
 * whose wParam is the request handle, and whose lParam packs the error and the buffer length.
 * Every test runs between the fixture's WSAStartup and WSACleanup, so a test that cleans up more
 * often must start again before it returns. The cancellation and bad-argument tests check that a
 * refused or cancelled request writes nothing to its buffer and posts nothing to the queue.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/testing/host_answers.h"

namespace plat {
namespace {

// Each request is told to post this message id; WaitForAnswer and the PeekMessageA loop filter on
// it alone.
constexpr UINT kAnswer = WM_USER + 1;

class NetTest : public ::testing::Test {
 protected:
  // ASSERT ends the test at once if start-up fails, so no test body runs uninitialised.
  void SetUp() override { ASSERT_EQ(0, WSAStartup(MakeWord(1, 1), &data_)); }
  void TearDown() override { EXPECT_EQ(0, WSACleanup()); }

  // Hands the request and kAnswer to the testing helper; by default a test waits up to ten seconds
  // for its answer.
  static bool WaitForAnswer(HANDLE request, MSG* answer, DWORD timeout_ms = 10000) {
    return testing::WaitForLookupAnswer(request, kAnswer, answer, timeout_ms);
  }

  static std::vector<std::string> Addresses(const HOSTENT* host) {
    return testing::HostAddressTexts(host);
  }

  WSADATA data_{};
};

TEST_F(NetTest, StartIsCountedAndCleanupWithoutStartFails) {
  WSADATA second;
  EXPECT_EQ(0, WSAStartup(MakeWord(2, 2), &second));
  EXPECT_EQ(MakeWord(1, 1), second.wVersion);
  EXPECT_EQ(WSAVERNOTSUPPORTED, WSAStartup(MakeWord(1, 0), &second));
  EXPECT_EQ(WSAEFAULT, WSAStartup(MakeWord(1, 1), nullptr));
  EXPECT_EQ(0, WSACleanup());
  EXPECT_EQ(0, WSACleanup());
  EXPECT_EQ(SOCKET_ERROR, WSACleanup());
  EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
  char buffer[MAXGETHOSTSTRUCT];
  EXPECT_EQ(nullptr, WSAAsyncGetHostByName(nullptr, kAnswer, "localhost", buffer, sizeof buffer));
  EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
  // Restores the count of 1 that TearDown's expected cleanup needs.
  ASSERT_EQ(0, WSAStartup(MakeWord(1, 1), &second));  // for TearDown
}

TEST_F(NetTest, DottedTextsReadAsWinsockReadsThem) {
  const struct {
    const char* text;
    std::uint32_t host_order;
  } cases[] = {
      {"10.1.2.3", 0x0A010203},   {"127.1", 0x7F000001},     {"0x7f.0.0.1", 0x7F000001},
      {"010.0.0.1", 0x08000001},  {"1.2.65535", 0x0102FFFF}, {"255.255.255.255", 0xFFFFFFFF},
      {"1.2.3.4.5", kInaddrNone}, {"host", kInaddrNone},     {"1.2.3.256", kInaddrNone},
  };
  for (const auto& c : cases) {
    const std::uint32_t value = inet_addr(c.text);
    // The table is in host order; the expression swaps the four bytes, e.g. 0x0A010203 becomes
    // 0x0302010A, to compare with inet_addr's network-order result. The cases cover a short form
    // ("127.1", where the last part fills 24 bits), hexadecimal and octal parts ("010" is 8), and
    // a 16-bit last part.
    const std::uint32_t expected = c.host_order == kInaddrNone
                                       ? kInaddrNone
                                       : ((c.host_order >> 24) | ((c.host_order >> 8) & 0xFF00) |
                                          ((c.host_order << 8) & 0xFF0000) | (c.host_order << 24));
    EXPECT_EQ(expected, value) << c.text;
  }
  // A round trip: the network-order value inet_addr gives prints back as the same dotted text.
  EXPECT_STREQ("10.1.2.3", inet_ntoa(IN_ADDR{inet_addr("10.1.2.3")}));
}

TEST_F(NetTest, NameLookupAnswersOnTheAskingThreadsQueue) {
  std::vector<char> buffer(MAXGETHOSTSTRUCT);
  HANDLE request =
      WSAAsyncGetHostByName(nullptr, kAnswer, "localhost", buffer.data(), MAXGETHOSTSTRUCT);
  ASSERT_NE(nullptr, request);
  MSG answer;
  ASSERT_TRUE(WaitForAnswer(request, &answer));
  EXPECT_EQ(nullptr, answer.hwnd);
  EXPECT_EQ(0, WSAGETASYNCERROR(answer.lParam));
  const auto* host = reinterpret_cast<const HOSTENT*>(buffer.data());
  // The used length exceeds the HOSTENT header because the name and the address list are stored
  // after it in the same buffer.
  EXPECT_GT(WSAGETASYNCBUFLEN(answer.lParam), sizeof(HOSTENT));
  EXPECT_LE(WSAGETASYNCBUFLEN(answer.lParam), MAXGETHOSTSTRUCT);
  EXPECT_EQ(kAfInet, host->h_addrtype);
  EXPECT_EQ(4, host->h_length);
  EXPECT_STREQ("localhost", host->h_name);
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, Addresses(host));
  // Everything the record points to lies inside the caller's buffer.
  EXPECT_GE(host->h_name, buffer.data());
  EXPECT_LT(host->h_name, buffer.data() + WSAGETASYNCBUFLEN(answer.lParam));
  // Answered once: the request is no longer pending.
  EXPECT_EQ(SOCKET_ERROR, WSACancelAsyncRequest(request));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
}

TEST_F(NetTest, AddressLookupAnswersTheName) {
  std::vector<char> buffer(MAXGETHOSTSTRUCT);
  const std::uint32_t loopback = inet_addr("127.0.0.1");
  // The address is passed as its 4 raw network-order bytes with family kAfInet.
  HANDLE request = WSAAsyncGetHostByAddr(nullptr, kAnswer, reinterpret_cast<const char*>(&loopback),
                                         4, kAfInet, buffer.data(), MAXGETHOSTSTRUCT);
  ASSERT_NE(nullptr, request);
  MSG answer;
  ASSERT_TRUE(WaitForAnswer(request, &answer));
  ASSERT_EQ(0, WSAGETASYNCERROR(answer.lParam));
  const auto* host = reinterpret_cast<const HOSTENT*>(buffer.data());
  EXPECT_STREQ("localhost", host->h_name);
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, Addresses(host));

  const HOSTENT* same = gethostbyaddr(reinterpret_cast<const char*>(&loopback), 4, kAfInet);
  ASSERT_NE(nullptr, same);
  EXPECT_STREQ("localhost", same->h_name);
}

// The 0x5A fill shows any write. A too-small buffer gets WSAENOBUFS with the size it needs in the
// length field, and a second request of exactly that size then succeeds.
TEST_F(NetTest, SmallBufferGetsTheSizeNeededAndNothingWritten) {
  std::vector<char> small(16, '\x5A');
  HANDLE request = WSAAsyncGetHostByName(nullptr, kAnswer, "localhost", small.data(), 16);
  ASSERT_NE(nullptr, request);
  MSG answer;
  ASSERT_TRUE(WaitForAnswer(request, &answer));
  EXPECT_EQ(WSAENOBUFS, WSAGETASYNCERROR(answer.lParam));
  const int needed = WSAGETASYNCBUFLEN(answer.lParam);
  EXPECT_GT(needed, 16);
  EXPECT_EQ(std::vector<char>(16, '\x5A'), small);

  std::vector<char> exact(needed);
  request = WSAAsyncGetHostByName(nullptr, kAnswer, "localhost", exact.data(), needed);
  ASSERT_TRUE(WaitForAnswer(request, &answer));
  EXPECT_EQ(0, WSAGETASYNCERROR(answer.lParam));
  EXPECT_STREQ("localhost", reinterpret_cast<const HOSTENT*>(exact.data())->h_name);
}

TEST_F(NetTest, NameThatCannotExistIsNotFound) {
  // A label longer than 63 characters cannot be asked of any server: the resolver refuses it.
  const std::string name = std::string(70, 'a') + ".invalid";
  std::vector<char> buffer(MAXGETHOSTSTRUCT);
  HANDLE request =
      WSAAsyncGetHostByName(nullptr, kAnswer, name.c_str(), buffer.data(), MAXGETHOSTSTRUCT);
  ASSERT_NE(nullptr, request);
  MSG answer;
  ASSERT_TRUE(WaitForAnswer(request, &answer));
  const int error = WSAGETASYNCERROR(answer.lParam);
  // Either refusal is accepted as not-found.
  EXPECT_TRUE(error == WSAHOST_NOT_FOUND || error == WSANO_RECOVERY) << error;
}

// A cancel can fail when its answer was already posted, so each failed cancel counts as one answer
// still due.
TEST_F(NetTest, CancelledRequestNeverTouchesBufferOrQueue) {
  constexpr int kRequests = 40;
  std::vector<std::vector<char>> buffers(kRequests, std::vector<char>(MAXGETHOSTSTRUCT, '\x5A'));
  std::vector<HANDLE> requests;
  for (auto& buffer : buffers) {
    requests.push_back(
        WSAAsyncGetHostByName(nullptr, kAnswer, "localhost", buffer.data(), MAXGETHOSTSTRUCT));
    ASSERT_NE(nullptr, requests.back());
  }
  std::vector<bool> cancelled;
  std::size_t answers_due = 0;
  for (HANDLE request : requests) {
    cancelled.push_back(WSACancelAsyncRequest(request) == 0);
    answers_due += cancelled.back() ? 0 : 1;
  }
  // Every answer that comes, for half a second after the last one due.
  std::set<WPARAM> answered;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  // The loop keeps draining until 500 ms pass with no new answer and every due answer has come,
  // but never beyond the 10-second limit.
  while (std::chrono::steady_clock::now() < std::min(limit, quiet_until) ||
         (answered.size() < answers_due && std::chrono::steady_clock::now() < limit)) {
    MSG answer;
    // An HWND of -1 restricts PeekMessageA to thread messages, the ones posted with a null window.
    while (PeekMessageA(&answer, reinterpret_cast<HWND>(-1), kAnswer, kAnswer, PM_REMOVE)) {
      answered.insert(answer.wParam);
      quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    }
    // Sleeps up to 50 ms, or less if input reaches the queue, between drains.
    MsgWaitForMultipleObjects(0, nullptr, 0, 50, QS_ALLINPUT);
  }
  for (int i = 0; i < kRequests; ++i) {
    const bool came = answered.count(reinterpret_cast<WPARAM>(requests[i])) != 0;
    // Exactly the requests that were not cancelled were answered, and each cancelled request's
    // buffer keeps its fill.
    EXPECT_EQ(!cancelled[i], came) << i;
    if (cancelled[i]) {
      EXPECT_EQ(std::vector<char>(MAXGETHOSTSTRUCT, '\x5A'), buffers[i]) << i;
    }
  }
}

TEST_F(NetTest, BadArgumentsAreRefused) {
  char buffer[MAXGETHOSTSTRUCT];
  // Any non-null window is refused with WSAEINVAL, since answers go only to the thread queue.
  HWND window = reinterpret_cast<HWND>(0x10);
  const std::uint32_t address = 0x0100007F;
  const char* bytes = reinterpret_cast<const char*>(&address);
  const struct {
    std::function<HANDLE()> call;
    int error;
  } cases[] = {
      {[&] { return WSAAsyncGetHostByName(window, kAnswer, "localhost", buffer, 8); }, WSAEINVAL},
      {[&] { return WSAAsyncGetHostByName(nullptr, kAnswer, nullptr, buffer, 8); }, WSAEINVAL},
      {[&] { return WSAAsyncGetHostByName(nullptr, kAnswer, "localhost", nullptr, 0); }, WSAEFAULT},
      {[&] { return WSAAsyncGetHostByName(nullptr, kAnswer, "localhost", buffer, -1); }, WSAEFAULT},
      {[&] { return WSAAsyncGetHostByAddr(nullptr, kAnswer, bytes, 16, kAfInet, buffer, 8); },
       WSAEINVAL},
      {[&] { return WSAAsyncGetHostByAddr(nullptr, kAnswer, bytes, 4, 23, buffer, 8); }, WSAEINVAL},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Clears the last error so a value left by an earlier case cannot satisfy the check.
    WSASetLastError(0);
    EXPECT_EQ(nullptr, cases[i].call()) << i;
    EXPECT_EQ(cases[i].error, WSAGetLastError()) << i;
  }
  // A handle that was never issued is refused like an already-answered one.
  EXPECT_EQ(SOCKET_ERROR, WSACancelAsyncRequest(reinterpret_cast<HANDLE>(0x7FFFFFFF)));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
}

}  // namespace
}  // namespace plat
