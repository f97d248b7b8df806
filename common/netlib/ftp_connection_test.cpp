/*
 * Runs FTPC downloads end to end against a Python stub FTP server, where the URL's user name picks
 * how the stub behaves. Each case drives one download through the FtpGet helper and checks the
 * bytes, size, resume flag, end count and error that the watcher recorded. The stub appends every
 * command it reads to commands.txt and never truncates it, so a case takes a mark of the log's
 * length before it connects and inspects only the lines after it. That is how the cases check
 * command order, connection reuse and that nothing was sent at all. FileBytes rebuilds the stub's
 * file contents so the downloaded bytes can be compared exactly.
 */
#include "common/netlib/ftp_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/net_library.h"
#include "common/netlib/persist.h"
#include "common/netlib/testing/ftp_get.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/library.h"
#include "common/netlib/testing/peers.h"
#include "common/netlib/url_record.h"
#include "platform/testing/loopback_peer.h"

namespace {

using plat::testing::LoopbackPeerC;

// A stub FTP server. The user name chooses how it misbehaves ("short": the data connection
// carries half of what SIZE told, and the final reply is 226 all the same); every command it
// reads goes to commands.txt as "<connection> <line>". Files: data.bin (10000 bytes) and
// big.bin (1 MiB).
// The passive listener is always on 127.0.0.1; "bounce" names 10.0.0.5 in the 227 reply.
constexpr char kStub[] = R"PY(
import os, socket, sys, threading
folder = os.path.dirname(os.path.abspath(__file__))
files = {'data.bin': bytes((i * 7 + 3) % 251 for i in range(10000)),
         'big.bin': bytes((i * 13) % 256 for i in range(1 << 20))}
lock = threading.Lock()
counter = [0]
def log(n, line):
    with lock:
        with open(os.path.join(folder, 'commands.txt'), 'a') as f:
            f.write('%d %s\n' % (n, line))
def serve(c, n):
    def send(text):
        c.sendall(text.encode('latin1') + b'\r\n')
    send('220-Welcome\r\n220-' + 'x' * 2000 + '\r\n220 ready')
    mode = ''
    rest = 0
    listener = None
    f = c.makefile('rb')
    for raw in f:
        line = raw.decode('latin1').rstrip('\r\n')
        log(n, line)
        cmd, _, arg = line.partition(' ')
        if cmd == 'USER':
            mode = arg
            send('331 password please')
        elif cmd == 'PASS':
            if mode == 'refuse':
                send('530 login incorrect')
            elif mode == 'cut':
                c.sendall(b'230-welcome\r\n230')
                break
            elif mode == 'nocode':
                send('welcome')
            elif mode == 'longfinal':
                send('230 ' + 'y' * 3000)
            elif mode in ('endless', 'endlessline'):
                # A reply without end: lines that go on, or one line that does.
                piece = b'230-more\r\n' * 1000 if mode == 'endless' else b'y' * 10000
                if mode == 'endlessline':
                    c.sendall(b'230 ')
                try:
                    while True:
                        c.sendall(piece)
                except OSError:
                    pass
                break
            else:
                send('230 logged in')
        elif cmd == 'REST':
            if mode == 'norest':
                send('502 not implemented')
            else:
                rest = int(arg)
                send('350 restarting')
        elif cmd in ('SITE', 'TYPE'):
            send('200 ok')
        elif cmd == 'SIZE':
            if mode == 'nosize':
                send('500 unknown command')
            elif mode == 'hugesize':
                send('213 99999999999999999999999')
            elif arg in files:
                send('213 %d' % len(files[arg]))
            else:
                send('550 no such file')
        elif cmd == 'STAT':
            size = len(files.get(arg, b''))
            send('213-status of %s\r\n-rw-r--r--   1 owner    group  %d Jan 01  2020 %s\r\n213 End'
                 % (arg, size, arg))
        elif cmd == 'PASV':
            if mode == 'pasv5':
                send('227 Entering Passive Mode (127,0,0,1,4)')
                continue
            listener = socket.socket()
            listener.bind(('127.0.0.1', 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            host = '10,0,0,5' if mode == 'bounce' else '127,0,0,1'
            send('227 Entering Passive Mode (%s,%d,%d)' % (host, port >> 8, port & 255))
        elif cmd == 'RETR':
            if arg not in files or listener is None:
                send('550 %s: no such file' % arg)
                continue
            d, _ = listener.accept()
            listener.close()
            listener = None
            send('150 opening data connection')
            data = files[arg][rest:]
            if mode == 'short':
                data = data[:len(data) // 2]
            d.sendall(data)
            d.close()
            rest = 0
            send('226 transfer complete')
        elif cmd == 'QUIT':
            send('221 bye')
            break
        else:
            send('502 not implemented')
    c.close()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen(16)
while True:
    c, _ = s.accept()
    with lock:
        counter[0] += 1
        n = counter[0]
    threading.Thread(target=serve, args=(c, n), daemon=True).start()
)PY";

// Uses the same formulas as the stub's files dict, so any name other than data.bin yields
// big.bin's contents, 1 << 20 = 1048576 bytes.
std::string FileBytes(const std::string& name) {
  std::string bytes;
  if (name == "data.bin") {
    for (int i = 0; i < 10000; ++i) bytes.push_back(static_cast<char>((i * 7 + 3) % 251));
  } else {
    for (int i = 0; i < (1 << 20); ++i) bytes.push_back(static_cast<char>((i * 13) % 256));
  }
  return bytes;
}

using netlib_testing::ExpectBytes;

LoopbackPeerC* Stub() {
  return LoopbackPeerC::Shared(plat::testing::PythonStubPeer("ftp-stub", kStub));
}

using WatcherC = netlib_testing::FtpWatcherC;

class FtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp ends the case before its body runs; stub_ is checked because Url and
    // CommandsPath dereference it.
    ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_));
    stub_ = Stub();
    ASSERT_NE(nullptr, stub_);
  }
  void TearDown() override {
    // Shuts the library down and clears the event loop's done flag before the next case starts its
    // own library.
    NetLibraryShutdown();
    SetEventLoopDone(false);
  }

  std::string Url(const std::string& user, const std::string& path) const {
    return "ftp://" + (user.empty() ? "" : user + ":pw@") +
           "127.0.0.1:" + std::to_string(stub_->port()) + path;
  }

  // One download; the connection is handed back and its final reply read before this returns.
  std::unique_ptr<WatcherC> Get(const std::string& text, std::int64_t offset = 0,
                                std::uint32_t* connect_error = nullptr) {
    return netlib_testing::FtpGet(&options_, text, offset, connect_error);
  }

  std::string CommandsPath() const { return stub_->place().folder + "/commands.txt"; }
  // The length of the stub's command log, taken before a case's connections.
  std::size_t Mark() const { return netlib_testing::CommandLog(CommandsPath()).size(); }
  // The commands of the connections begun since the mark, "<connection> <line>".
  std::vector<std::string> Commands(std::size_t mark) const {
    return netlib_testing::CommandsSince(CommandsPath(), mark);
  }
  // The commands only, without the connection number.
  std::vector<std::string> Verbs(std::size_t mark) const {
    std::vector<std::string> verbs;
    // The slice starts after the first space, which ends the connection number; a line without a
    // space gives npos + 1 = 0 and is kept whole.
    for (const std::string& line : Commands(mark)) verbs.push_back(line.substr(line.find(' ') + 1));
    return verbs;
  }

  netlib_testing::RecordingHostC host_{"N10"};
  RequestOptionsC options_;
  LoopbackPeerC* stub_ = nullptr;
};

// Fixes the whole order from login through REST 0, SITE, TYPE, SIZE and PASV to RETR.
// size_before_data checks that SIZE's answer reached the watcher before any data did.
TEST_F(FtpTest, AnonymousDownloadRunsTheWholeConversation) {
  const std::size_t mark = Mark();
  const auto got = Get(Url("", "/data.bin"));
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(1, got->ends);
  ExpectBytes(FileBytes("data.bin"), got->bytes);
  EXPECT_EQ(10000, got->size);
  EXPECT_TRUE(got->size_before_data);
  EXPECT_FALSE(got->resumed);
  const std::vector<std::string> want = {"USER anonymous", "PASS agent@veldrane.invalid",
                                         "REST 0",         "SITE UMASK 022",
                                         "TYPE I",         "SIZE data.bin",
                                         "PASV",           "RETR data.bin"};
  EXPECT_EQ(want, Verbs(mark));
}

// The first line after the first download's commands is TYPE I, not USER. It carries the same
// connection number as the first download's last line, so the persistent connection was reused
// without logging in again.
TEST_F(FtpTest, SecondDownloadReusesTheConnectionFromType) {
  const std::size_t mark = Mark();
  Get(Url("", "/data.bin"));
  const std::size_t first = Commands(mark).size();
  ASSERT_GT(first, 0u);
  const auto got = Get(Url("", "/big.bin"));
  EXPECT_EQ(0u, got->error);
  ExpectBytes(FileBytes("big.bin"), got->bytes);
  const std::vector<std::string> lines = Commands(mark);
  ASSERT_GT(lines.size(), first);
  EXPECT_EQ("TYPE I", lines[first].substr(lines[first].find(' ') + 1));
  // The same connection number as the download before.
  EXPECT_EQ(lines[first - 1].substr(0, lines[first - 1].find(' ')),
            lines[first].substr(0, lines[first].find(' ')));
}

// 700000 is below big.bin's 1048576 bytes, so the expected tail is 348576 bytes. REST with the
// offset must come directly before RETR.
TEST_F(FtpTest, ResumeSendsRestAndGetsTheTail) {
  const std::size_t mark = Mark();
  const auto got = Get(Url("named", "/big.bin"), 700000);
  EXPECT_EQ(0u, got->error);
  EXPECT_TRUE(got->resumed);
  ExpectBytes(FileBytes("big.bin").substr(700000), got->bytes);
  const std::vector<std::string> verbs = Verbs(mark);
  ASSERT_GE(verbs.size(), 2u);
  EXPECT_EQ("REST 700000", verbs[verbs.size() - 2]);
  EXPECT_EQ("RETR big.bin", verbs.back());
  EXPECT_EQ("USER named", verbs.front());
}

// The stub answers 502 to REST, so the client fetches from byte 0 and reports no resume. Counting
// lines that begin with REST shows the offset was never sent in a second REST.
TEST_F(FtpTest, RestRefusedRestartsFromZeroWithoutAnotherRest) {
  const std::size_t mark = Mark();
  const auto got = Get(Url("norest", "/data.bin"), 5000);
  EXPECT_EQ(0u, got->error);
  EXPECT_FALSE(got->resumed);
  ExpectBytes(FileBytes("data.bin"), got->bytes);
  const std::vector<std::string> verbs = Verbs(mark);
  int rests = 0;
  // rfind with position 0 can only match at the start, so this is a starts-with test.
  for (const std::string& verb : verbs) rests += verb.rfind("REST", 0) == 0 ? 1 : 0;
  EXPECT_EQ(1, rests);  // REST 0 only
  EXPECT_EQ("RETR data.bin", verbs.back());
}

// The stub answers 500 to SIZE, but its STAT listing carries 10000 in the size column.
// size_before_data shows the listing was parsed before the data arrived.
TEST_F(FtpTest, SizeRefusedIsTakenFromTheStatListing) {
  const std::size_t mark = Mark();
  const auto got = Get(Url("nosize", "/data.bin"));
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(10000, got->size);
  EXPECT_TRUE(got->size_before_data);
  ExpectBytes(FileBytes("data.bin"), got->bytes);
  const std::vector<std::string> verbs = Verbs(mark);
  EXPECT_NE(verbs.end(), std::find(verbs.begin(), verbs.end(), "STAT data.bin"));
}

TEST_F(FtpTest, DataGoesToTheControlPeerWhateverThePassiveReplyNames) {
  const auto got = Get(Url("bounce", "/data.bin"));
  EXPECT_EQ(0u, got->error);
  ExpectBytes(FileBytes("data.bin"), got->bytes);
}

// A data connection that ends before the size the server gave is no whole file, whatever the
// final reply says; from a resume offset the server took, the size counts from that offset.
TEST_F(FtpTest, DataEndingShortOfItsSizeFails) {
  // The stub sends 5000 of data.bin's 10000 bytes and still replies 226. The watcher must see
  // kHttpConnectionEnded and no end event.
  const auto whole = Get(Url("short", "/data.bin"));
  EXPECT_EQ(kHttpConnectionEnded, whole->error);
  EXPECT_EQ(0, whole->ends);
  EXPECT_EQ(10000, whole->size);
  EXPECT_LE(whole->bytes.size(), 5000u);
  // From offset 700000 the server's size counts 348576 bytes and the stub sends half of them,
  // 174288, which must also fail.
  const auto tail = Get(Url("short", "/big.bin"), 700000);
  EXPECT_EQ(kHttpConnectionEnded, tail->error);
  EXPECT_EQ(0, tail->ends);
  EXPECT_TRUE(tail->resumed);
  EXPECT_LE(tail->bytes.size(), (FileBytes("big.bin").size() - 700000) / 2);
}

TEST_F(FtpTest, PathWithLineEndFailsBeforeAnyConnection) {
  const std::size_t mark = Mark();
  std::uint32_t error = 0;
  // %0D%0A decodes to CR LF, which would have started a second command line. FTPGetC refuses the
  // path, so the log gains no lines since the mark.
  const auto got = Get(Url("", "/data.bin%0D%0ADELE%20data.bin"), 0, &error);
  EXPECT_EQ(kFtpBadPath, error);
  EXPECT_TRUE(got->bytes.empty());
  EXPECT_TRUE(Commands(mark).empty());
}

// One refused download: the stub mode named by user, the requested path and the error the watcher
// must report.
struct FailureCaseT {
  const char* user;
  const char* path;
  std::uint32_t error;
};

class FtpFailureTest : public FtpTest, public ::testing::WithParamInterface<FailureCaseT> {};

// Every failing case must report its error with no end event and no bytes. Counting PASS lines
// also checks that no case sent a second PASS.
TEST_P(FtpFailureTest, Fails) {
  const std::size_t mark = Mark();
  const auto got = Get(Url(GetParam().user, GetParam().path));
  EXPECT_EQ(GetParam().error, got->error);
  EXPECT_EQ(0, got->ends);
  EXPECT_TRUE(got->bytes.empty());
  // A refused login is not tried again with the same credential.
  int passes = 0;
  for (const std::string& verb : Verbs(mark)) passes += verb.rfind("PASS", 0) == 0 ? 1 : 0;
  EXPECT_LE(passes, 1);
}

// missing.bin draws 550 to RETR, and refuse draws 530 to PASS. pasv5 gives a 227 with only five
// numbers, and cut closes in the middle of a multi-line reply. nocode, longfinal, endless and
// endlessline send replies without a code or without an end. hugesize gives a SIZE with more
// digits than 64 bits hold, yet the error is still the transfer refusal for the missing file. Each
// case is named after its user.
INSTANTIATE_TEST_SUITE_P(
    Replies, FtpFailureTest,
    ::testing::Values(FailureCaseT{"named", "/missing.bin", kFtpTransferRefused},
                      FailureCaseT{"refuse", "/data.bin", kFtpLoginRefused},
                      FailureCaseT{"pasv5", "/data.bin", kFtpBadReply},
                      FailureCaseT{"cut", "/data.bin", kFtpServerClosed},
                      FailureCaseT{"nocode", "/data.bin", kFtpNoReplyCode},
                      FailureCaseT{"longfinal", "/data.bin", kFtpNoReplyCode},
                      FailureCaseT{"endless", "/data.bin", kFtpNoReplyCode},
                      FailureCaseT{"endlessline", "/data.bin", kFtpNoReplyCode},
                      FailureCaseT{"hugesize", "/missing.bin", kFtpTransferRefused}),
    [](const auto& info) { return std::string(info.param.user); });

}  // namespace
