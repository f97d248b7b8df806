// Host lookups against the hosts file that machine.conf names, answers posted to a window, the
// services database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/sync.h"
#include "platform/testing/host_answers.h"
#include "platform/testing/temp_root.h"
#include "platform/ui.h"

namespace plat {
namespace {

// The message number every lookup in these tests asks for; the recording procedure keeps only this
// message and the waits match on it.
constexpr UINT kHostAnswer = WM_USER + 1;

// The answers a window's procedure was given.
std::vector<MSG>& WindowAnswers() {
  // Created on first use and never deleted, so the list lives for the whole process; tests that
  // use it must clear it first.
  static std::vector<MSG>* answers = new std::vector<MSG>;
  return *answers;
}

// Records each kHostAnswer the window receives and returns 1, the value the dispatch loop checks;
// every other message goes to the default procedure.
LRESULT AnswerRecordingProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kHostAnswer) {
    MSG each{};
    each.hwnd = window;
    each.message = message;
    each.wParam = wparam;
    each.lParam = lparam;
    WindowAnswers().push_back(each);
    return 1;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

class NetLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown's WSACleanup balances this start, and WSACleanup would fail with no start to undo.
    ASSERT_EQ(0, WSAStartup(MakeWord(1, 1), &data_));
    hosts_path_ = root_.path() + "/hosts";
    // From here every lookup in the test reads the file at hosts_path_, which WriteHosts fills
    // later.
    root_.WriteMachineConf("hosts_file = " + hosts_path_ + "\n");
  }
  void TearDown() override { EXPECT_EQ(0, WSACleanup()); }

  void WriteHosts(const std::string& text, mode_t mode = 0644) {
    // Truncating makes each call replace the whole file; the chmod then sets the mode, which one
    // test varies.
    std::ofstream(hosts_path_, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(0, ::chmod(hosts_path_.c_str(), mode));
  }

  // The ten-second default bounds a lookup that never answers, so the test fails instead of
  // hanging.
  static bool WaitForAnswer(HANDLE request, MSG* answer, DWORD timeout_ms = 10000) {
    return testing::WaitForLookupAnswer(request, kHostAnswer, answer, timeout_ms);
  }

  // The answer to a lookup by name into a buffer of the size, as a thread message.
  static MSG AskByName(const char* name, std::vector<char>* buffer) {
    // A null window makes the answer a thread message to this thread, which WaitForAnswer finds by
    // the request's handle.
    HANDLE request = WSAAsyncGetHostByName(nullptr, kHostAnswer, name, buffer->data(),
                                           static_cast<int>(buffer->size()));
    MSG answer{};
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_NE(nullptr, request);
    EXPECT_TRUE(WaitForAnswer(request, &answer)) << name;
    return answer;
  }

  static std::vector<std::string> Texts(char** list) {
    std::vector<std::string> texts;
    // Walks a null-ended list such as h_aliases, copying each text out of the answer buffer.
    for (char** entry = list; *entry != nullptr; ++entry) texts.emplace_back(*entry);
    return texts;
  }

  static std::vector<std::string> Addresses(const HOSTENT* host) {
    return testing::HostAddressTexts(host);
  }

  testing::TempMachineRoot root_;
  std::string hosts_path_;
  WSADATA data_{};
};

TEST_F(NetLookupTest, HostsFileNameWithManyAddressesNeedsALargerBuffer) {
  std::string hosts = "# test hosts\n10.9.9.9 other.test\n";
  std::vector<std::string> expected;
  for (int i = 1; i <= 100; ++i) {
    const std::string address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    // A tab, runs of spaces and a trailing comment on each line, and a different alias on each.
    hosts += address + "\tmany.test  alias-" + std::to_string(i) + "   # comment\n";
    expected.push_back(address);
  }
  WriteHosts(hosts);
  // Filled with 0x5A so that a later comparison shows the too-small buffer received nothing.
  std::vector<char> small(MAXGETHOSTSTRUCT, '\x5A');
  // Asked in capitals, yet h_name comes back as the file spells it, so the match ignores case.
  MSG answer = AskByName("MANY.test", &small);
  ASSERT_EQ(WSAENOBUFS, WSAGETASYNCERROR(answer.lParam));
  // The reply's low 16 bits give the size the answer needs; a hundred addresses need more than
  // 1024 bytes.
  const int needed = WSAGETASYNCBUFLEN(answer.lParam);
  EXPECT_GT(needed, MAXGETHOSTSTRUCT);
  EXPECT_EQ(std::vector<char>(MAXGETHOSTSTRUCT, '\x5A'), small);  // nothing written

  std::vector<char> exact(static_cast<std::size_t>(needed));
  answer = AskByName("MANY.test", &exact);
  ASSERT_EQ(0, WSAGETASYNCERROR(answer.lParam));
  EXPECT_EQ(needed, WSAGETASYNCBUFLEN(answer.lParam));
  const auto* host = reinterpret_cast<const HOSTENT*>(exact.data());
  EXPECT_STREQ("many.test", host->h_name);
  // Only the first line's alias is kept; the aliases on later lines for the same name are not.
  EXPECT_EQ(std::vector<std::string>{"alias-1"}, Texts(host->h_aliases));
  // The addresses, by contrast, come from all hundred lines, in the file's order.
  EXPECT_EQ(expected, Addresses(host));
  // The name must lie inside the buffer, like every pointer of the answer.
  EXPECT_LT(host->h_name, exact.data() + needed);
}

TEST_F(NetLookupTest, ReverseLookupGivesTheHostsFileName) {
  // Both lines carry one address; the reverse answer takes the first line's name and aliases.
  WriteHosts("127.0.0.1 loopback.test lb\n127.0.0.1 second.test\n");
  const std::uint32_t loopback = inet_addr("127.0.0.1");
  std::vector<char> buffer(MAXGETHOSTSTRUCT);
  HANDLE request =
      WSAAsyncGetHostByAddr(nullptr, kHostAnswer, reinterpret_cast<const char*>(&loopback), 4,
                            kAfInet, buffer.data(), MAXGETHOSTSTRUCT);
  MSG answer;
  ASSERT_TRUE(WaitForAnswer(request, &answer));
  ASSERT_EQ(0, WSAGETASYNCERROR(answer.lParam));
  const auto* host = reinterpret_cast<const HOSTENT*>(buffer.data());
  EXPECT_STREQ("loopback.test", host->h_name);
  EXPECT_EQ(std::vector<std::string>{"lb"}, Texts(host->h_aliases));

  // The synchronous reverse lookup reads the same file and gives the same name.
  const HOSTENT* same = gethostbyaddr(reinterpret_cast<const char*>(&loopback), 4, kAfInet);
  ASSERT_NE(nullptr, same);
  EXPECT_STREQ("loopback.test", same->h_name);
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, Addresses(same));
}

TEST_F(NetLookupTest, HostsFileOthersCouldWriteIsNotRead) {
  // The name lies under invalid, so only the hosts file can answer it: not found at 0666 shows the
  // file was skipped, found at 0644 shows it was read.
  WriteHosts("10.1.1.1 planted.invalid\n", 0666);
  std::vector<char> buffer(MAXGETHOSTSTRUCT);
  EXPECT_EQ(WSAHOST_NOT_FOUND, WSAGETASYNCERROR(AskByName("planted.invalid", &buffer).lParam));
  WriteHosts("10.1.1.1 planted.invalid\n", 0644);
  EXPECT_EQ(0, WSAGETASYNCERROR(AskByName("planted.invalid", &buffer).lParam));
}

TEST_F(NetLookupTest, NamesUnderInvalidAreNotFound) {
  // An empty file, so none of the names has an entry.
  WriteHosts("");
  std::vector<char> buffer(MAXGETHOSTSTRUCT);
  // Case and a trailing dot do not matter, and invalid itself counts as under invalid.
  for (const char* name : {"host.invalid", "a.b.INVALID.", "invalid"}) {
    EXPECT_EQ(WSAHOST_NOT_FOUND, WSAGETASYNCERROR(AskByName(name, &buffer).lParam)) << name;
  }
}

TEST_F(NetLookupTest, HeldBackAnswerComesLateOrNotAtAllOnceCancelled) {
  WriteHosts(
      "10.2.2.2 slow.test\n10.3.3.3 stuck.test\nhold 300 slow.test\nhold 600000 stuck.test\n");
  std::vector<char> buffer(MAXGETHOSTSTRUCT);
  const auto start = std::chrono::steady_clock::now();
  MSG answer = AskByName("slow.test", &buffer);
  EXPECT_EQ(0, WSAGETASYNCERROR(answer.lParam));
  // The answer arrives only after the 300 ms hold has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  std::vector<char> stuck(MAXGETHOSTSTRUCT, '\x5A');
  HANDLE request =
      WSAAsyncGetHostByName(nullptr, kHostAnswer, "stuck.test", stuck.data(), MAXGETHOSTSTRUCT);
  ASSERT_NE(nullptr, request);
  EXPECT_FALSE(WaitForAnswer(request, &answer, 200));
  // The request is still pending, so the cancel succeeds; afterwards no message comes and the
  // buffer keeps its fill.
  EXPECT_EQ(0, WSACancelAsyncRequest(request));
  EXPECT_FALSE(WaitForAnswer(request, &answer, 200));
  EXPECT_EQ(std::vector<char>(MAXGETHOSTSTRUCT, '\x5A'), stuck);
}

TEST_F(NetLookupTest, AnswerPostedToAWindowReachesItsProcedure) {
  WriteHosts("10.4.4.4 window.test\n");
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = &AnswerRecordingProcedure;
  window_class.lpszClassName = "NetLookupTestWindow";
  ASSERT_NE(0, RegisterClassA(&window_class));
  HWND window = CreateWindowExA(0, "NetLookupTestWindow", "a", 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  // Cleared because the list is shared by every test in the process.
  WindowAnswers().clear();
  std::vector<char> buffer(MAXGETHOSTSTRUCT);
  HANDLE request =
      WSAAsyncGetHostByName(window, kHostAnswer, "window.test", buffer.data(), MAXGETHOSTSTRUCT);
  ASSERT_NE(nullptr, request);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MSG message;
  // Pumps the window's messages until its procedure has recorded an answer or ten seconds pass.
  while (WindowAnswers().empty() && std::chrono::steady_clock::now() < end) {
    // Thread messages are not the window's: it takes only its own.
    while (PeekMessageA(&message, window, 0, 0, PM_REMOVE)) {
      EXPECT_EQ(window, message.hwnd);
      // DispatchMessageA returns the procedure's result, which is 1 for a recorded answer.
      EXPECT_EQ(1, DispatchMessageA(&message));
    }
    // Sleeps up to 50 ms or until input arrives, so the loop does not spin.
    MsgWaitForMultipleObjects(0, nullptr, 0, 50, QS_ALLINPUT);
  }
  ASSERT_EQ(1u, WindowAnswers().size());
  // wParam carries the handle the request returned.
  EXPECT_EQ(reinterpret_cast<WPARAM>(request), WindowAnswers()[0].wParam);
  EXPECT_EQ(0, WSAGETASYNCERROR(WindowAnswers()[0].lParam));
  EXPECT_STREQ("window.test", reinterpret_cast<const HOSTENT*>(buffer.data())->h_name);
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(UnregisterClassA("NetLookupTestWindow", nullptr));
  // A handle that is no window any more is refused.
  EXPECT_EQ(nullptr, WSAAsyncGetHostByName(window, kHostAnswer, "window.test", buffer.data(),
                                           MAXGETHOSTSTRUCT));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
}

TEST_F(NetLookupTest, ServicesComeFromTheServicesDatabase) {
  const SERVENT* http = getservbyname("http", "tcp");
  ASSERT_NE(nullptr, http);
  EXPECT_STREQ("http", http->s_name);
  EXPECT_STREQ("tcp", http->s_proto);
  // Swaps the two bytes of the network-order port so it can be compared with 80.
  EXPECT_EQ(80, (static_cast<std::uint16_t>(http->s_port) >> 8) |
                    ((static_cast<std::uint16_t>(http->s_port) & 0xFF) << 8));
  // An unknown service gives null with WSANO_DATA, and a null name gives WSAEINVAL.
  EXPECT_EQ(nullptr, getservbyname("no-such-service-here", "tcp"));
  EXPECT_EQ(WSANO_DATA, WSAGetLastError());
  EXPECT_EQ(nullptr, getservbyname(nullptr, nullptr));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
}

}  // namespace
}  // namespace plat
