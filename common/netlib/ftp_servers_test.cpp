// FTP downloads from real servers on loopback: vsftpd, and pyftpdlib handlers that misbehave in
// the ways a client must survive, each checked against the server's own command log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/netlib/credentials.h"
#include "common/netlib/ftp_connection.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/ftp_get.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/library.h"
#include "common/netlib/testing/peers.h"
#include "platform/testing/loopback_peer.h"

namespace {

using netlib_testing::ExpectBytes;
using netlib_testing::FtpGet;
using netlib_testing::FtpWatcherC;
using netlib_testing::MakeData;
using netlib_testing::ReadFile;
using plat::testing::LoopbackPeerC;

// 2^32 = 4294967296. The sparse-file case puts bytes on both sides of it, so sizes and offsets
// must travel in 64 bits.
constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;

// The lines of a log from the given line on.
std::vector<std::string> Lines(const std::string& path, std::size_t from = 0) {
  // Reads the whole log on each call. A mark taken as the line count before a case lets later
  // reads see only the lines added since.
  std::vector<std::string> lines;
  std::istringstream text(ReadFile(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // A start at or past the end gives an empty list instead of an iterator out of range.
  if (from >= lines.size()) return {};
  return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()};
}

// Counts lines that hold part anywhere, so "REST" also matches "REST 0". The vsftpd patterns are
// quoted to pin whole commands.
std::size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

class FtpServerTest : public ::testing::Test {
 protected:
  // A fatal failure here stops the case before its body runs.
  void SetUp() override { ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_)); }
  // The library is shut down after each case, and the event-loop done flag is set back to false,
  // so no case inherits it set.
  void TearDown() override {
    NetLibraryShutdown();
    SetEventLoopDone(false);
  }

  static std::string Url(const LoopbackPeerC* peer, const std::string& login,
                         const std::string& path) {
    return "ftp://" + (login.empty() ? "" : login + "@") +
           "127.0.0.1:" + std::to_string(peer->port()) + path;
  }

  netlib_testing::RecordingHostC host_{"N10"};
  // Handed to every FtpGet. Cases that need an authoriser insert it here.
  RequestOptionsC options_;
};

// ---- vsftpd

class VsftpdTest : public FtpServerTest {
 protected:
  void SetUp() override {
    FtpServerTest::SetUp();
    // Files and the log in this server's folder persist from case to case. That is why Publish
    // writes only once and each case reads the log from a mark.
    peer_ = LoopbackPeerC::Shared(netlib_testing::VsftpdPeer("vsftpd"));
    ASSERT_NE(nullptr, peer_);
  }
  // A file of the server's root with the content (written once per program).
  std::string Publish(LoopbackPeerC* peer, const std::string& name, std::size_t size) {
    // The content is computed on every call, so a case can compare bytes even when the file was
    // written by an earlier case. MakeData must give the same bytes for the same size.
    const std::string data = MakeData(size);
    const std::string path = peer->place().folder + "/pub/" + name;
    if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary) << data;
    return data;
  }
  // Its lines do not say which connection they are of: a case counts the lines since its mark of
  // commands that only its own connections send. vsftpd logs a command as it reads it, before the
  // answer the client waits for, so an earlier case's connection adds only its QUIT later.
  std::string Log() const { return peer_->place().folder + "/vsftpd.log"; }
  // Used only by the named parametrisation; the anonymous one passes an empty login.
  static std::string Named() { return std::string(netlib_testing::kFtpTestUser) + ":any"; }

  LoopbackPeerC* peer_ = nullptr;
};

// name becomes the parametrised test's suffix. named picks the test user instead of an anonymous
// login.
struct LoginCaseT {
  const char* name;
  bool named;
};

class VsftpdLoginTest : public VsftpdTest, public ::testing::WithParamInterface<LoginCaseT> {};

TEST_P(VsftpdLoginTest, DownloadsWithTheSizeFirst) {
  const std::string data = Publish(peer_, "data.bin", 300000);
  // Log length before the download. Only lines written after it are counted.
  const std::size_t from = Lines(Log()).size();
  const auto got = FtpGet(&options_, Url(peer_, GetParam().named ? Named() : "", "/data.bin"));
  EXPECT_EQ(0u, got->error);
  // The case requires one end, the full 300000 bytes, and the size known before any data.
  EXPECT_EQ(1, got->ends);
  EXPECT_EQ(300000, got->size);
  EXPECT_TRUE(got->size_before_data);
  ExpectBytes(data, got->bytes);
  const std::vector<std::string> log = Lines(Log(), from);
  const std::string user = GetParam().named ? netlib_testing::kFtpTestUser : "anonymous";
  // Each command is expected exactly once among the new lines, so a repeated login, SIZE or RETR
  // fails the case. The anonymous case must log in as "anonymous".
  EXPECT_EQ(1u, CountContaining(log, "\"USER " + user + "\""));
  EXPECT_EQ(1u, CountContaining(log, "\"SIZE data.bin\""));
  EXPECT_EQ(1u, CountContaining(log, "\"RETR data.bin\""));
}

INSTANTIATE_TEST_SUITE_P(Logins, VsftpdLoginTest,
                         ::testing::Values(LoginCaseT{"anonymous", false},
                                           LoginCaseT{"named", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A user the server does not know. The download fails with kFtpLoginRefused and no bytes, and the
// log must hold exactly one PASS line, written with the password masked.
TEST_F(VsftpdTest, UnknownUserIsRefusedOnce) {
  Publish(peer_, "data.bin", 300000);
  const std::size_t from = Lines(Log()).size();
  const auto got = FtpGet(&options_, Url(peer_, "intruder:any", "/data.bin"));
  EXPECT_EQ(kFtpLoginRefused, got->error);
  EXPECT_TRUE(got->bytes.empty());
  EXPECT_EQ(1u, CountContaining(Lines(Log(), from), "\"PASS <password>\""));
}

TEST_F(VsftpdTest, ResumeGetsTheFilesTail) {
  const std::string data = Publish(peer_, "data.bin", 300000);
  const std::size_t from = Lines(Log()).size();
  // Offset 123457 must be sent as REST 123457. Only the tail must arrive: 300000 - 123457 = 176543
  // bytes.
  const auto got = FtpGet(&options_, Url(peer_, "", "/data.bin"), 123457);
  EXPECT_EQ(0u, got->error);
  EXPECT_TRUE(got->resumed);
  ExpectBytes(data.substr(123457), got->bytes);
  const std::vector<std::string> log = Lines(Log(), from);
  EXPECT_EQ(1u, CountContaining(log, "\"REST 123457\""));
}

// The bytes are checked as they arrive: zeros everywhere but at the marks.
TEST_F(VsftpdTest, SparseFileAboveFourGiBArrivesWhole) {
  const std::string path = peer_->place().folder + "/pub/sparse.bin";
  // 4294967296 + 268435456 + 3 = 4563402755 bytes.
  const std::int64_t size = kFourGiB + (std::int64_t{1} << 28) + 3;
  // Each mark byte is 1 + (offset & 0x7F), between 1 and 128 and so never zero. The sink can
  // therefore tell marks from the zero fill. Offset 0 gives 1, 4 GiB - 1 gives 128, 4 GiB gives 1,
  // and size - 1, whose low seven bits are 2, gives 3.
  const std::int64_t marks[] = {0, kFourGiB - 1, kFourGiB, size - 1};
  {
    std::ofstream file(path, std::ios::binary);
    for (std::int64_t mark : marks) {
      // Seeking past the end before each put leaves gaps of zeros. The last mark fixes the file's
      // length.
      file.seekp(mark);
      file.put(static_cast<char>(1 + (mark & 0x7F)));
    }
  }
  // Confirms the last mark set the full size before anything is downloaded.
  ASSERT_EQ(static_cast<std::uintmax_t>(size), std::filesystem::file_size(path));
  std::int64_t offset = 0;
  std::vector<std::int64_t> marks_seen;
  bool wrong_byte = false;
  const std::string zeros(65536, '\0');
  // Called with each chunk in order. offset keeps the absolute position, so the index of any
  // nonzero byte can be recorded and its value checked against the formula above.
  auto sink = [&](const char* bytes, std::size_t n) {
    // Comparing the chunk against zeros in one step spares the byte loop for chunks that are all
    // fill.
    if (std::memcmp(bytes, zeros.data(), n) != 0) {
      for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == 0) continue;
        const std::int64_t at = offset + static_cast<std::int64_t>(i);
        marks_seen.push_back(at);
        if (bytes[i] != static_cast<char>(1 + (at & 0x7F))) wrong_byte = true;
      }
    }
    offset += static_cast<std::int64_t>(n);
  };
  // Offset 0 and no error pointer. The sink receives the body as it arrives.
  const auto got = FtpGet(&options_, Url(peer_, "", "/sparse.bin"), 0, nullptr, sink);
  // Removed before the expectations, so a failing case does not leave the large file behind.
  // Unlike Publish's files, this one is written anew on every run.
  std::filesystem::remove(path);
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(size, got->size);
  EXPECT_EQ(size, got->received);
  // The marks must arrive exactly once each and in file order.
  EXPECT_EQ(std::vector<std::int64_t>(std::begin(marks), std::end(marks)), marks_seen);
  EXPECT_FALSE(wrong_byte);
}

TEST_F(VsftpdTest, DataGoesToTheControlPeerWhateverPasvAddressSays) {
  LoopbackPeerC* elsewhere =
      LoopbackPeerC::Shared(netlib_testing::VsftpdPeer("vsftpd-pasv", "10.0.0.5"));
  ASSERT_NE(nullptr, elsewhere);
  const std::string data = Publish(elsewhere, "data.bin", 300000);
  const std::string log = elsewhere->place().folder + "/vsftpd.log";
  const std::size_t from = Lines(log).size();
  const auto got = FtpGet(&options_, Url(elsewhere, "", "/data.bin"));
  EXPECT_EQ(0u, got->error);
  ExpectBytes(data, got->bytes);
  // The server did name the other address.
  EXPECT_EQ(1u, CountContaining(Lines(log, from), "227 Entering Passive Mode (10,0,0,5,"));
}

// ---- pyftpdlib

// pyftpdlib with a handler whose user names choose how it misbehaves; every command line goes to
// commands.txt as "<connection> <line>" ("<connection> DECOY" when the decoy listener that
// connection named is reached). files/data.bin: 100000 bytes.
constexpr char kPyftpd[] = R"PY(
import itertools, os, re, socket, sys, threading
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
folder = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(folder, 'files')
os.makedirs(root, exist_ok=True)
with open(os.path.join(root, 'data.bin'), 'wb') as f:
    f.write(bytes((i * 7 + 3) % 251 for i in range(100000)))
lock = threading.Lock()
numbers = itertools.count(1)
def log(number, line):
    with lock:
        with open(os.path.join(folder, 'commands.txt'), 'a') as f:
            f.write('%d %s\n' % (number, line))
def decoy(listener, number):
    while True:
        c, _ = listener.accept()
        log(number, 'DECOY')
        c.close()
class Handler(FTPHandler):
    auth_failed_timeout = 0
    def __init__(self, *args, **kwargs):
        FTPHandler.__init__(self, *args, **kwargs)
        self.number = next(numbers)
    def pre_process_command(self, line, cmd, arg):
        log(self.number, line)
        return FTPHandler.pre_process_command(self, line, cmd, arg)
    def ftp_REST(self, line):
        if self.username == 'norest':
            return self.respond('502 Command not implemented.')
        return FTPHandler.ftp_REST(self, line)
    def ftp_SIZE(self, path):
        if self.username == 'nosize':
            return self.respond('500 Command "SIZE" not understood.')
        return FTPHandler.ftp_SIZE(self, path)
    def ftp_PASV(self, line):
        if self.username == 'pasv5':
            return self.respond('227 Entering passive mode (127,0,0,1,4).')
        return FTPHandler.ftp_PASV(self, line)
    def respond(self, resp, *args, **kwargs):
        m = re.match(r'227 .*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)', resp)
        if m and self.username == 'pasvother':
            # A listener of another loopback address on the same port, named in the reply.
            port = int(m.group(5)) * 256 + int(m.group(6))
            listener = socket.socket()
            listener.bind(('127.0.0.2', port))
            listener.listen(4)
            threading.Thread(target=decoy, args=(listener, self.number), daemon=True).start()
            resp = '227 Entering passive mode (127,0,0,2,%d,%d).' % (port >> 8, port & 255)
        return FTPHandler.respond(self, resp, *args, **kwargs)
authorizer = DummyAuthorizer()
authorizer.add_anonymous(root)
for user in ('named', 'norest', 'nosize', 'pasv5', 'pasvother'):
    authorizer.add_user(user, 'right', root, perm='elr')
Handler.authorizer = authorizer
server = FTPServer(('127.0.0.1', int(sys.argv[1])), Handler)
server.serve_forever()
)PY";

// Recomputes the pattern the script writes to files/data.bin, byte for byte, to compare downloads
// against.
std::string PyftpdData() {
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>((i * 7 + 3) % 251));
  return bytes;
}

// Gives the answers in turn, then none (a cancelled prompt).
class ScriptedAuthoriserC : public AuthoriserC {
 public:
  // Each GetCredential call returns the next password for user "named". Once the list is used up,
  // it reports kCancelled and returns no credential.
  explicit ScriptedAuthoriserC(std::vector<std::string> passwords)
      : passwords_(std::move(passwords)) {}
  std::unique_ptr<CredentialC> GetCredential(std::uint32_t kind, const AuthScopeC& scope,
                                             std::uint32_t* error,
                                             std::unique_ptr<CredentialC>) override {
    // Counted before the test for exhausted answers, so the call that runs out also counts.
    ++asked;
    // Only kind 1 is handled (see HandlesType), and the realm must be "FTP", or the case fails.
    EXPECT_EQ(1u, kind);
    EXPECT_EQ("FTP", scope.GetRealm());
    if (next_ >= passwords_.size()) {
      *error = kCancelled;
      return nullptr;
    }
    // next_ advances only when a password is handed out.
    return std::make_unique<BasicCredentialC>("named", passwords_[next_++].c_str());
  }
  bool HandlesType(std::uint32_t kind) override { return kind == 1; }

  // The error the client must pass back when the prompt is cancelled, as
  // CancelledPromptFailsTheLogin checks.
  static constexpr std::uint32_t kCancelled = 0x800704C7;
  int asked = 0;

 private:
  std::vector<std::string> passwords_;
  std::size_t next_ = 0;
};

class PyftpdTest : public FtpServerTest {
 protected:
  void SetUp() override {
    FtpServerTest::SetUp();
    // The script runs as the loopback peer. It numbers each connection in commands.txt, which Mark
    // and Commands rely on.
    plat::testing::LoopbackPeerSpecT spec = plat::testing::PythonStubPeer("pyftpd", kPyftpd);
    peer_ = LoopbackPeerC::Shared(spec);
    ASSERT_NE(nullptr, peer_);
  }
  std::string Log() const { return peer_->place().folder + "/commands.txt"; }
  // The length of the command log, taken before a case's connections.
  std::size_t Mark() const { return netlib_testing::CommandLog(Log()).size(); }
  // The commands of the connections begun since the mark.
  std::vector<std::string> Commands(std::size_t mark) const {
    return netlib_testing::CommandsSince(Log(), mark);
  }

  LoopbackPeerC* peer_ = nullptr;
};

// User norest gets 502 for REST, and offset 40000 is asked for twice. The first download must not
// be resumed and must bring the whole file. Across both downloads the log must hold a single REST
// line, "REST 0", one SITE UMASK 022 and two RETR lines, so the second download sends no REST.
TEST_F(PyftpdTest, RestRefusedMeansNoRestLaterAndTheDownloadStartsOver) {
  const std::size_t mark = Mark();
  const auto first = FtpGet(&options_, Url(peer_, "norest:right", "/data.bin"), 40000);
  EXPECT_EQ(0u, first->error);
  EXPECT_FALSE(first->resumed);
  ExpectBytes(PyftpdData(), first->bytes);
  // The same connection once more: still no REST.
  const auto second = FtpGet(&options_, Url(peer_, "norest:right", "/data.bin"), 40000);
  EXPECT_EQ(0u, second->error);
  ExpectBytes(PyftpdData(), second->bytes);
  const std::vector<std::string> log = Commands(mark);
  EXPECT_EQ(1u, CountContaining(log, "REST"));
  EXPECT_EQ(1u, CountContaining(log, "REST 0"));
  EXPECT_EQ(1u, CountContaining(log, "SITE UMASK 022"));
  EXPECT_EQ(2u, CountContaining(log, "RETR data.bin"));
}

TEST_F(PyftpdTest, RefusedLoginWithoutAuthoriserFailsAfterOnePass) {
  const std::size_t mark = Mark();
  // Without an authoriser a wrong password ends the attempt: one PASS, kFtpLoginRefused, and no
  // RETR.
  const auto got = FtpGet(&options_, Url(peer_, "named:wrong", "/data.bin"));
  EXPECT_EQ(kFtpLoginRefused, got->error);
  EXPECT_TRUE(got->bytes.empty());
  const std::vector<std::string> log = Commands(mark);
  EXPECT_EQ(1u, CountContaining(log, "PASS"));
  EXPECT_EQ(0u, CountContaining(log, "RETR"));
}

// The URL carries no login, so both attempts come from the authoriser. "wrong" is refused, the
// authoriser is asked again, and "right" succeeds, each attempt with USER named.
TEST_F(PyftpdTest, RefusedLoginAsksTheAuthoriserAgain) {
  ScriptedAuthoriserC authoriser({"wrong", "right"});
  options_.authorisers.Insert(&authoriser, nullptr, false);
  const std::size_t mark = Mark();
  const auto got = FtpGet(&options_, Url(peer_, "", "/data.bin"));
  EXPECT_EQ(0u, got->error);
  ExpectBytes(PyftpdData(), got->bytes);
  EXPECT_EQ(2, authoriser.asked);
  const std::vector<std::string> log = Commands(mark);
  EXPECT_EQ(2u, CountContaining(log, "USER named"));
  EXPECT_EQ(1u, CountContaining(log, "PASS wrong"));
  EXPECT_EQ(1u, CountContaining(log, "PASS right"));
}

// After "wrong" is refused, the second ask is cancelled. Its error becomes the result, and no
// second PASS is sent.
TEST_F(PyftpdTest, CancelledPromptFailsTheLogin) {
  ScriptedAuthoriserC authoriser({"wrong"});
  options_.authorisers.Insert(&authoriser, nullptr, false);
  const std::size_t mark = Mark();
  const auto got = FtpGet(&options_, Url(peer_, "", "/data.bin"));
  EXPECT_EQ(ScriptedAuthoriserC::kCancelled, got->error);
  EXPECT_EQ(2, authoriser.asked);
  EXPECT_EQ(1u, CountContaining(Commands(mark), "PASS"));
}

// pasv5's 227 holds only five numbers, which the PASV parser refuses. The result is kFtpBadReply,
// and RETR is never sent.
TEST_F(PyftpdTest, PasvOfFiveNumbersFails) {
  const std::size_t mark = Mark();
  const auto got = FtpGet(&options_, Url(peer_, "pasv5:right", "/data.bin"));
  EXPECT_EQ(kFtpBadReply, got->error);
  EXPECT_TRUE(got->bytes.empty());
  EXPECT_EQ(0u, CountContaining(Commands(mark), "RETR"));
}

// Downloads that succeed however the server answers, with what its log must show.
struct DownloadCaseT {
  const char* name;
  const char* login;
  std::vector<std::pair<std::string, std::size_t>> log_counts;
};

class PyftpdDownloadTest : public PyftpdTest,
                           public ::testing::WithParamInterface<DownloadCaseT> {};

// Every case must end once with all 100000 bytes and the size known before the data, however the
// server got there.
TEST_P(PyftpdDownloadTest, DeliversTheFileWithItsSizeFirst) {
  const std::size_t mark = Mark();
  const auto got = FtpGet(&options_, Url(peer_, GetParam().login, "/data.bin"));
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(1, got->ends);
  EXPECT_EQ(100000, got->size);
  EXPECT_TRUE(got->size_before_data);
  ExpectBytes(PyftpdData(), got->bytes);
  const std::vector<std::string> log = Commands(mark);
  for (const auto& [part, count] : GetParam().log_counts) {
    EXPECT_EQ(count, CountContaining(log, part)) << part;
  }
}

// Each case's name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Servers, PyftpdDownloadTest,
    ::testing::Values(
        DownloadCaseT{"plain", "named:right", {{"SIZE data.bin", 1}, {"STAT", 0}, {"RETR", 1}}},
        // SIZE refused: the size comes from the STAT listing.
        DownloadCaseT{"size_refused", "nosize:right", {{"SIZE data.bin", 1}, {"STAT data.bin", 1}}},
        // A 227 naming a listener of another loopback address: the data still comes from the
        // control connection's peer, and that listener is never reached.
        DownloadCaseT{"pasv_elsewhere", "pasvother:right", {{"RETR data.bin", 1}, {"DECOY", 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PyftpdTest, DirectoryPathIsListed) {
  const std::size_t mark = Mark();
  const auto got = FtpGet(&options_, Url(peer_, "named:right", "/"));
  EXPECT_EQ(0u, got->error);
  EXPECT_EQ(1, got->ends);
  EXPECT_NE(std::string::npos, got->bytes.find(" 100000 ")) << got->bytes;
  EXPECT_NE(std::string::npos, got->bytes.find("data.bin")) << got->bytes;
  const std::vector<std::string> log = Commands(mark);
  EXPECT_EQ(1u, CountContaining(log, "LIST"));
  EXPECT_EQ(0u, CountContaining(log, "RETR"));
}

// The CR LF encoded in the path makes the path decoder refuse it. The error comes out through the
// pointer as kFtpBadPath, and the log holds no command at all from the case's connections, not
// even USER.
TEST_F(PyftpdTest, LineEndInThePathFailsBeforeAnyCommand) {
  const std::size_t mark = Mark();
  std::uint32_t error = 0;
  const auto got =
      FtpGet(&options_, Url(peer_, "named:right", "/data.bin%0D%0ADELE%20data.bin"), 0, &error);
  EXPECT_EQ(kFtpBadPath, error);
  EXPECT_TRUE(got->bytes.empty());
  EXPECT_TRUE(Commands(mark).empty());
}

}  // namespace
