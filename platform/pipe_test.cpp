#include "platform/pipe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "platform/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/pipe_test_util.h"
#include "platform/testing/run_program.h"

namespace plat {
namespace {

using plat::testing::ChildChannel;
using plat::testing::ChildProcess;
using plat::testing::PatternBytes;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::size_t kRecordSize = 41232;

std::string RandomRecord() {
  std::mt19937 generator(41232);
  std::string record(kRecordSize, '\0');
  for (char& c : record) c = static_cast<char>(generator());
  return record;
}

long ElapsedMs(steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - since).count());
}

class PipeTest : public plat::testing::PipeTestBase {};

TEST_F(PipeTest, ARecordMakesTheRoundTripToAnotherUsersClientByteForByte) {
  HANDLE server = Serve(u"QVTKRLService");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  auto client = Client(u"QVTKRLService", true, {"echo=41232"});
  // The client came before the call, as a requester may.
  EXPECT_EQ(ConnectWithin(server), std::optional<DWORD>(ERROR_PIPE_CONNECTED));
  const std::string record = RandomRecord();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(server, record.data(), kRecordSize, &written, nullptr));
  EXPECT_EQ(written, kRecordSize);
  const std::string back = ReadExactly(server, kRecordSize);
  EXPECT_EQ(back.size(), kRecordSize);
  EXPECT_TRUE(back == record) << "the record came back changed";
  std::string line;
  EXPECT_TRUE(client->ReadLine(&line) && line == "done");
  EXPECT_EQ(client->Wait(), 0);
}

TEST_F(PipeTest, TheLayersOwnClientAsAnotherUserSendsARecord) {
  HANDLE server = Serve(u"from-the-layer");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::u16string path = PipePath(u"From-The-Layer");  // names ignore case
  ChildProcess child([&path](const ChildChannel&) {
    if (!plat::testing::BecomeUser()) return 10;
    HANDLE pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 11;
    const std::string record = PatternBytes(kRecordSize);
    DWORD written = 0;
    if (!WriteFile(pipe, record.data(), kRecordSize, &written, nullptr)) return 12;
    // The server reads everything before the client leaves.
    if (!FlushFileBuffers(pipe)) return 13;
    return written == kRecordSize && CloseHandle(pipe) ? 0 : 14;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(ConnectWithin(server).has_value());
  EXPECT_TRUE(ReadExactly(server, kRecordSize) == PatternBytes(kRecordSize));
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(PipeTest, AReadReturnsWhatHasArrivedAndLeavesTheRest) {
  HANDLE server = Serve(u"partial");
  auto client = Client(u"partial", true, {"send=100", "hold"});
  ASSERT_TRUE(ConnectWithin(server).has_value());
  ASSERT_EQ(WaitAvailable(server, 100), std::optional<DWORD>(100));
  const std::string sent = PatternBytes(100);
  char peeked[10];
  DWORD peeked_count = 0, available = 0, left = 7;
  ASSERT_TRUE(PeekNamedPipe(server, peeked, sizeof peeked, &peeked_count, &available, &left));
  EXPECT_EQ(std::string(peeked, peeked_count), sent.substr(0, 10));
  EXPECT_EQ(available, 100u);
  EXPECT_EQ(left, 0u);
  std::string first(30, '\0');
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(server, first.data(), 30, &got, nullptr));
  EXPECT_EQ(got, 30u);
  EXPECT_EQ(first, sent.substr(0, 30));
  EXPECT_EQ(WaitAvailable(server, 0), std::optional<DWORD>(70));
  std::string rest(1000, '\0');
  ASSERT_TRUE(ReadFile(server, rest.data(), 1000, &got, nullptr));
  EXPECT_EQ(got, 70u);
  EXPECT_EQ(rest.substr(0, got), sent.substr(30));
  // Nothing left, the client still there: no error.
  EXPECT_EQ(WaitAvailable(server, 0), std::optional<DWORD>(0));
  client->CloseInput();
  EXPECT_EQ(client->Wait(), 0);
}

TEST_F(PipeTest, ThePipeBreaksOnceTheClientIsGoneAndItsBytesAreRead) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "client killed" : "client ended");
    HANDLE server = Serve(killed ? u"killed" : u"ended");
    auto client = Client(killed ? u"killed" : u"ended", true, {"send=10", "hold"});
    ASSERT_TRUE(ConnectWithin(server).has_value());
    ASSERT_TRUE(WaitAvailable(server, 10).has_value());
    if (killed) {
      client->Kill();
      EXPECT_EQ(client->Wait(), -1);
    } else {
      client->CloseInput();
      EXPECT_EQ(client->Wait(), 0);
    }
    // What the client sent before it went is still there.
    EXPECT_EQ(ReadExactly(server, 10), PatternBytes(10));
    DWORD error = 0;
    EXPECT_FALSE(WaitAvailable(server, 1, 10000, &error).has_value());
    EXPECT_EQ(error, ERROR_BROKEN_PIPE);
    char byte;
    DWORD got = 5;
    EXPECT_FALSE(ReadFile(server, &byte, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(WriteFile(server, "x", 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    // The client came and went: ConnectNamedPipe says so until the instance is disconnected.
    EXPECT_EQ(ConnectWithin(server), std::optional<DWORD>(ERROR_NO_DATA));
    EXPECT_TRUE(DisconnectNamedPipe(server));
  }
}

TEST_F(PipeTest, AMissingPipeIsNotFoundAndAPipeWithoutAListeningInstanceIsBusy) {
  EXPECT_EQ(Open(u"nobody-serves-this"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE server = Serve(u"single", 1);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Serve(u"single", 1), INVALID_HANDLE_VALUE);  // its one instance exists
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  HANDLE first = Open(u"single");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(u"SINGLE"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(first, "hello", 5, &count, nullptr));
  EXPECT_EQ(ReadExactly(server, 5), "hello");
  // Disconnected, the instance takes no client until it is connected again.
  ASSERT_TRUE(DisconnectNamedPipe(server));
  char byte;
  EXPECT_FALSE(ReadFile(first, &byte, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(ReadFile(server, &byte, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_EQ(Open(u"single"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  auto waiting =
      std::async(std::launch::async, [server] { return ConnectNamedPipe(server, nullptr); });
  HANDLE second = INVALID_HANDLE_VALUE;
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (second == INVALID_HANDLE_VALUE && steady_clock::now() < deadline) {
    second = Open(u"single");
    if (second == INVALID_HANDLE_VALUE) std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  // The last instance's close takes the socket away: the pipe is gone.
  for (HANDLE handle : handles_) CloseHandle(handle);
  handles_.clear();
  struct stat st;
  EXPECT_NE(::lstat(SocketPath(u"single").c_str(), &st), 0);
  EXPECT_EQ(Open(u"single"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A client that waits for the pipe to appear and connects the moment its name does is taken by
// the instance being made, never told that the pipe is busy. (The server's thread had to be
// stopped just after the name appeared to show the fault, so many rounds are tried.)
TEST_F(PipeTest, AClientThatConnectsAsThePipeIsMadeIsTakenNotTurnedAway) {
  const std::u16string path = PipePath(u"appearing");
  for (int round = 0; round < 300; ++round) {
    std::atomic<bool> started{false};
    auto client = std::async(std::launch::async, [&path, &started] {
      started = true;
      for (;;) {
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
          CloseHandle(handle);
          return DWORD{0};
        }
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return GetLastError();
      }
    });
    while (!started) std::this_thread::yield();
    HANDLE server = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     PIPE_UNLIMITED_INSTANCES, 4096, 4096, 1000, nullptr);
    const DWORD error = client.get();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    CloseHandle(server);
    ASSERT_EQ(error, DWORD{0}) << "turned away in round " << round;
  }
}

TEST_F(PipeTest, AnInstanceWithoutAClientRefusesItsCalls) {
  HANDLE server = Serve(u"listening");
  char byte;
  DWORD count = 0;
  EXPECT_FALSE(ReadFile(server, &byte, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
  EXPECT_FALSE(PeekNamedPipe(server, nullptr, 0, nullptr, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
  EXPECT_FALSE(DisconnectNamedPipe(server));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
  EXPECT_FALSE(ImpersonateNamedPipeClient(server));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
  HANDLE client = Open(u"listening");
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DisconnectNamedPipe(client));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(ConnectNamedPipe(server, reinterpret_cast<OVERLAPPED*>(&byte)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PipeTest, CreationRefusesWhatIsNotOffered) {
  const struct {
    const char16_t* name;
    DWORD open_mode, pipe_mode, max_instances, error;
  } cases[] = {
      {u"\\\\.\\pipe\\m", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, ERROR_INVALID_PARAMETER},
      {u"\\\\.\\pipe\\m", PIPE_ACCESS_DUPLEX, PIPE_NOWAIT, 1, ERROR_INVALID_PARAMETER},
      {u"\\\\.\\pipe\\m", 0, PIPE_TYPE_BYTE, 1, ERROR_INVALID_PARAMETER},
      {u"\\\\.\\pipe\\m", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 0, ERROR_INVALID_PARAMETER},
      {u"\\\\.\\pipe\\m", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 256, ERROR_INVALID_PARAMETER},
      {u"\\\\.\\pipe\\", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, ERROR_INVALID_NAME},
      {u"C:\\pipe\\m", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateNamedPipeW(c.name, c.open_mode, c.pipe_mode, c.max_instances, 0, 0, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  HANDLE first = Serve(u"first-only", 2);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateNamedPipeW(PipePath(u"first-only").c_str(),
                             PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE, 2,
                             0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A flush to a client that never reads gives up at its bound; one to a client that reads returns
// once it has read everything, while the other still waits.
TEST_F(PipeTest, FlushReturnsOnceTheClientHasReadEverythingElseAtItsBound) {
  // Begun first, the flush to a client that holds its end unread until told: its returning at
  // all shows it gave up.
  HANDLE stalled = Serve(u"flush-never");
  auto never = Client(u"flush-never", true, {"hold"});
  ASSERT_TRUE(ConnectWithin(stalled).has_value());
  const std::string record = RandomRecord();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(stalled, record.data(), kRecordSize, &written, nullptr));
  std::atomic<bool> stalled_ended{false};
  std::thread bounded([&] {
    const auto start = steady_clock::now();
    EXPECT_FALSE(FlushFileBuffers(stalled));
    stalled_ended = true;
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), static_cast<long>(kPipeFlushBoundMs) - 50);
  });
  HANDLE server = Serve(u"flush-read");
  auto client = Client(u"flush-read", true, {"sleep=0.5", "read=41232"});
  ASSERT_TRUE(ConnectWithin(server).has_value());
  ASSERT_TRUE(WriteFile(server, record.data(), kRecordSize, &written, nullptr));
  const auto start = steady_clock::now();
  EXPECT_TRUE(FlushFileBuffers(server));
  const bool before_the_bound = !stalled_ended;
  EXPECT_GE(ElapsedMs(start), 300) << "the flush did not wait for the reader";
  bounded.join();
  // It returned with the reading, not at its bound: the one begun before it still waited.
  EXPECT_TRUE(before_the_bound);
  std::string line;
  EXPECT_TRUE(client->ReadLine(&line) && line == "done");
  EXPECT_EQ(client->Wait(), 0);
  // What the other never read goes with the connection; the instance serves the next client.
  EXPECT_TRUE(DisconnectNamedPipe(stalled));
  never->CloseInput();
  EXPECT_EQ(never->Wait(), 0);
}

TEST_F(PipeTest, TheServiceLoopServesOneClientAfterAnother) {
  HANDLE server = Serve(u"loop");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto waiting = std::async(std::launch::async, [server]() -> DWORD {
      return ConnectNamedPipe(server, nullptr) ? 0 : GetLastError();
    });
    // The client retries while the instance does not listen yet.
    auto client = Client(u"loop", round % 2 == 0, {"send=41232"});
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const DWORD connected = waiting.get();
    EXPECT_TRUE(connected == 0 || connected == ERROR_PIPE_CONNECTED) << connected;
    EXPECT_TRUE(ReadExactly(server, kRecordSize) == PatternBytes(kRecordSize));
    EXPECT_EQ(client->Wait(), 0);
    // The client is gone and read nothing: the flush does not wait (at its bound it would fail
    // with ERROR_SEM_TIMEOUT), the disconnect frees the instance.
    EXPECT_TRUE(FlushFileBuffers(server)) << GetLastError();
    EXPECT_TRUE(DisconnectNamedPipe(server));
  }
}

TEST_F(PipeTest, LongAndEscapedNamesHaveSocketsOfTheirOwn) {
  const std::u16string long_name(200, u'n');
  const std::string file = pipe::SocketFileName(long_name);
  EXPECT_EQ(file.size(), 33u);
  EXPECT_EQ(file[0], '#');
  EXPECT_NE(file, pipe::SocketFileName(std::u16string(199, u'n')));
  EXPECT_EQ(pipe::SocketFileName(u"A/b\\C%#"), "a%2Fb%5Cc%25%23");
  EXPECT_EQ(pipe::SocketFileName(u".."), "%2E.");
  for (const std::u16string& name :
       {long_name, std::u16string(u"A/b\\C%#"), std::u16string(u"..")}) {
    ASSERT_NE(Serve(name), INVALID_HANDLE_VALUE);
    std::u16string other_case = name;
    for (char16_t& c : other_case) c = c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c;
    HANDLE client = Open(other_case);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    struct stat st;
    EXPECT_EQ(::lstat(SocketPath(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
  }
}

TEST_F(PipeTest, TheFolderIsRootsAndStickyAndASocketIsItsServers) {
  ASSERT_NE(Serve(u"everyone", 1, true), INVALID_HANDLE_VALUE);
  ASSERT_NE(Serve(u"private", 1, false), INVALID_HANDLE_VALUE);
  struct stat st;
  ASSERT_EQ(::lstat((root_.path() + "/run/pipe").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  ASSERT_EQ(::lstat(SocketPath(u"everyone").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  ASSERT_EQ(::lstat(SocketPath(u"private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The default security keeps other users out; root comes in.
  auto outsider = plat::testing::StartPipeClient(SocketPath(u"private"), true, {});
  EXPECT_NE(outsider->Wait(), 0);
  auto insider = plat::testing::StartPipeClient(SocketPath(u"private"), false, {});
  EXPECT_EQ(insider->Wait(), 0);
}

TEST_F(PipeTest, AnotherUserCanNeitherReplaceNorRemoveNorTakeAPipe) {
  ASSERT_NE(Serve(u"QVTKRLService"), INVALID_HANDLE_VALUE);
  const std::string path = SocketPath(u"QVTKRLService");
  // nobody tries the socket file itself: remove it, rename its own socket over it, bind it.
  const char* script = R"(
import os, socket, sys
path = sys.argv[1]
results = []
for attempt in ('unlink', 'rename', 'bind'):
    try:
        if attempt == 'unlink':
            os.unlink(path)
        elif attempt == 'rename':
            own = os.path.join(os.path.dirname(path), 'squat')
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(own)
            os.rename(own, path)
        else:
            socket.socket(socket.AF_UNIX, socket.SOCK_STREAM).bind(path)
        results.append(attempt + ':done')
    except OSError:
        results.append(attempt + ':refused')
print(' '.join(results))
)";
  auto tried =
      plat::testing::RunProgram({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                 plat::testing::Python(), "-c", script, path});
  ASSERT_TRUE(tried.has_value());
  EXPECT_EQ(tried->out, "unlink:refused rename:refused bind:refused\n") << tried->err;
  // Through the layer: root's live name cannot be taken; a name of its own can be made.
  const std::u16string taken = PipePath(u"QVTKRLService");
  const std::u16string own = PipePath(u"nobodys-own");
  ChildProcess child([&](const ChildChannel&) {
    if (!plat::testing::BecomeUser()) return 10;
    if (CreateNamedPipeW(taken.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr) !=
        INVALID_HANDLE_VALUE) {
      return 11;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED) return 12;
    HANDLE mine =
        CreateNamedPipeW(own.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    if (mine == INVALID_HANDLE_VALUE) return 13;
    struct stat st;
    if (::lstat(SocketPath(u"nobodys-own").c_str(), &st) != 0 || st.st_uid != 65534) return 14;
    return CloseHandle(mine) ? 0 : 15;
  });
  EXPECT_EQ(child.Wait(), 0);
  // Root's server still answers.
  EXPECT_NE(Open(u"QVTKRLService"), INVALID_HANDLE_VALUE);
}

TEST_F(PipeTest, AClientLearnsItsServersProcessAndUserFromTheKernel) {
  HANDLE server = Serve(u"whose");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = Open(u"whose");
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ULONG process = 0;
  ASSERT_TRUE(GetNamedPipeServerProcessId(client, &process));
  EXPECT_EQ(process, static_cast<ULONG>(::getpid()));
  std::string sid;
  ASSERT_TRUE(GetNamedPipeServerUserSid(client, &sid));
  EXPECT_EQ(sid, kLocalSystemSid);
  // A server's own end has no server to name.
  EXPECT_FALSE(GetNamedPipeServerUserSid(server, &sid));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(GetNamedPipeServerProcessId(client, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Another user's client sees root's server as root's, whatever it is told.
  SECURITY_DESCRIPTOR open_to_all;
  InitializeSecurityDescriptor(&open_to_all, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&open_to_all, 1, nullptr, 0);
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = &open_to_all;
  const std::u16string path = PipePath(u"whose-to-all");
  ASSERT_NE(CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 0, 0, 0,
                             &attributes),
            INVALID_HANDLE_VALUE);
  ChildProcess child([&](const ChildChannel&) {
    if (!plat::testing::BecomeUser()) return 10;
    HANDLE end = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (end == INVALID_HANDLE_VALUE) return 11;
    std::string seen;
    if (!GetNamedPipeServerUserSid(end, &seen)) return 12;
    return seen == kLocalSystemSid ? 0 : 13;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(PipeTest, RootsServerTakesANameThatAUserSquatted) {
  ASSERT_NE(Serve(u"make-the-folder"), INVALID_HANDLE_VALUE);
  // nobody holds the name first, and says so: with a socket it listens on, or with a folder (that
  // no socket can be renamed over) holding a file.
  struct Case {
    const char16_t* name;
    const char* squat;
  } const cases[] = {
      {u"worker-4242",
       "import socket, sys\ns = socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\n"
       "s.listen(5)\nprint('holding', flush=True)\nsys.stdin.read()"},
      {u"worker-4343",
       "import os, sys\nos.mkdir(sys.argv[1])\nopen(sys.argv[1] + '/kept', 'w').close()\n"
       "print('holding', flush=True)\nsys.stdin.read()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::testing::Python() + " " + c.squat);
    const std::string path = SocketPath(c.name);
    auto squatter = plat::testing::SpawnedProgram({"setpriv", "--reuid=nobody", "--regid=nogroup",
                                                   "--clear-groups", plat::testing::Python(), "-c",
                                                   c.squat, path});
    std::string line;
    ASSERT_TRUE(squatter.ReadLine(&line));
    ASSERT_EQ(line, "holding");
    HANDLE server = Serve(c.name);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    HANDLE client = Open(c.name);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(client, "mine", 4, &count, nullptr));
    EXPECT_EQ(ReadExactly(server, 4), "mine");
    squatter.CloseInput();
    EXPECT_EQ(squatter.Wait(), 0);
  }
}

// nobody opens many connections to root's pipe and never greets: the server process's thread
// still reads the greeting of root's client and gives it the listening instance.
TEST_F(PipeTest, OneUsersSilentConnectionsKeepNoOtherUsersClientWaiting) {
  HANDLE server = Serve(u"crowded");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  auto crowd = plat::testing::SpawnedProgram(
      {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", plat::testing::Python(),
       "-c",
       "import socket, sys\nheld = []\nfor i in range(200):\n"
       "    s = socket.socket(socket.AF_UNIX)\n    s.connect(sys.argv[1])\n    held.append(s)\n"
       "print('holding', flush=True)\nsys.stdin.read()",
       SocketPath(u"crowded")});
  std::string line;
  ASSERT_TRUE(crowd.ReadLine(&line));
  ASSERT_EQ(line, "holding");
  HANDLE client = Open(u"crowded");
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(ConnectWithin(server).has_value());
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(client, "root", 4, &count, nullptr));
  EXPECT_EQ(ReadExactly(server, 4), "root");
  crowd.CloseInput();
  EXPECT_EQ(crowd.Wait(), 0);
}

}  // namespace
}  // namespace plat

namespace plat {
namespace {

// A wait on a pipe handle ends when the client's bytes come, or when the client goes, and not
// before: a reader that pumps window messages meanwhile wakes for its data.
TEST_F(PipeTest, AWaitOnThePipeEndsWhenDataComesOrTheClientGoes) {
  HANDLE server = Serve(u"waited");
  auto client = Client(u"waited", true, {"sleep=0.3", "send=5", "hold"});
  ASSERT_TRUE(ConnectWithin(server).has_value());
  // Nothing yet: the wait times out.
  EXPECT_EQ(WaitForSingleObject(server, 50), WAIT_TIMEOUT);
  // The waits below are long so that only the data, then the client's going, ends them.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &server, 0, 120000, QS_ALLINPUT), WAIT_OBJECT_0);
  // The five bytes may come in pieces; waiting takes nothing.
  ASSERT_TRUE(WaitAvailable(server, 5).has_value());
  EXPECT_EQ(WaitForSingleObject(server, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ReadExactly(server, 5), PatternBytes(5));
  EXPECT_EQ(WaitForSingleObject(server, 50), WAIT_TIMEOUT);
  client->CloseInput();
  EXPECT_EQ(WaitForSingleObject(server, 120000), WAIT_OBJECT_0);
  DWORD error = 0;
  EXPECT_FALSE(WaitAvailable(server, 1, 120000, &error).has_value());
  EXPECT_EQ(error, ERROR_BROKEN_PIPE);
  EXPECT_EQ(client->Wait(), 0);
}

}  // namespace
}  // namespace plat
