#include "common/netlib/ssl_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/netlib/cert_chain.h"
#include "common/netlib/client_socket.h"
#include "common/netlib/inet_address.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/library.h"
#include "common/netlib/testing/test_ca.h"
#include "common/netlib/testing/tls_socket.h"
#include "platform/crypt32.h"
#include "platform/sspi.h"
#include "platform/testing/loopback_peer.h"
#include "platform/testing/memory_tls_server.h"
#include "platform/testing/temp_root.h"

namespace {

using netlib_testing::TestCa;
using plat::testing::LoopbackPeerC;
using plat::testing::LoopbackPeerSpecT;
using plat::testing::PeerPlaceT;

// openssl s_server answering "GET /" with its status page, with a certificate of the test CA.
LoopbackPeerC* SServer(const std::string& name, const std::string& certificate,
                       const std::vector<std::string>& extra = {}) {
  LoopbackPeerSpecT spec;
  spec.name = "s_server-" + name;
  spec.program = "openssl";
  spec.prepare = [certificate, extra](const PeerPlaceT& place) {
    std::vector<std::string> command = {"openssl", "s_server",
                                        "-accept", "127.0.0.1:" + std::to_string(place.port),
                                        "-cert",   TestCa().Path(certificate + ".pem"),
                                        "-key",    TestCa().Path(certificate + ".key"),
                                        "-www",    "-quiet"};
    command.insert(command.end(), extra.begin(), extra.end());
    return command;
  };
  return LoopbackPeerC::Shared(spec);
}

// The start of a Python server's loop: a listening socket at the port of its command line, and
// each connection accepted as c.
constexpr char kAcceptLoop[] =
    "s = socket.socket()\n"
    "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
    "s.listen(16)\n"
    "while True:\n"
    "    c, _ = s.accept()\n";

// A TLS server of Python's own with the good certificate: after the handshake it runs the body.
LoopbackPeerC* PythonTlsServer(const std::string& name, const std::string& body) {
  const std::string script =
      "import socket, ssl, sys\n"
      "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      "ctx.load_cert_chain('" +
      TestCa().Path("good.pem") + "', '" + TestCa().Path("good.key") + "')\n" + kAcceptLoop +
      "    try:\n"
      "        t = ctx.wrap_socket(c, server_side=True)\n"
      "    except (OSError, ssl.SSLError):\n"
      "        c.close()\n"
      "        continue\n" +
      body;
  return LoopbackPeerC::Shared(plat::testing::PythonStubPeer(name, script));
}

// A relay to the target that passes the server's bytes on one at a time, so that every record
// reaches the client in many pieces.
LoopbackPeerC* ByteRelay(const std::string& name, int target_port) {
  const std::string script =
      std::string("import socket, sys, threading, time\n") +
      "def pump(src, dst, bytewise):\n"
      "    try:\n"
      "        while True:\n"
      "            data = src.recv(65536)\n"
      "            if not data:\n"
      "                break\n"
      "            if not bytewise:\n"
      "                dst.sendall(data)\n"
      "                continue\n"
      "            for i in range(len(data)):\n"
      "                dst.sendall(data[i:i + 1])\n"
      "                time.sleep(0.0002)\n"
      "    except OSError:\n"
      "        pass\n"
      "    try:\n"
      "        dst.shutdown(socket.SHUT_WR)\n"
      "    except OSError:\n"
      "        pass\n" +
      kAcceptLoop + "    u = socket.create_connection(('127.0.0.1', " +
      std::to_string(target_port) +
      "))\n"
      "    for each in (c, u):\n"
      "        each.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)\n"
      "    threading.Thread(target=pump, args=(c, u, False), daemon=True).start()\n"
      "    threading.Thread(target=pump, args=(u, c, True), daemon=True).start()\n";
  return LoopbackPeerC::Shared(plat::testing::PythonStubPeer(name, script));
}

// The stream's watcher: reads whatever becomes readable, and keeps the events.
class ReaderC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override {
    events.push_back({event, code});
    if (event == kNetEventEnd) ended = true;
    if (event != kNetEventReadable) return;
    char buffer[8192];
    for (;;) {
      const std::int32_t n = static_cast<StreamC*>(stream)->Read(buffer, sizeof buffer);
      if (n <= 0) {
        if (n == 0) last_read_zero = true;
        return;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override {
    return kNetEventReadable | kNetEventError | kNetEventEnd | kNetEventStatus;
  }
  bool Heard(std::uint32_t event) const {
    for (const auto& each : events) {
      if (each.first == event) return true;
    }
    return false;
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> events;
  std::string text;
  bool ended = false;
  bool last_read_zero = false;
};

class SslStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestCa().made()) << TestCa().problem();
    WriteMachineConf("");
    ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_));
    destination_ = new InetAddressC("127.0.0.1");
  }
  void TearDown() override {
    if (tls_ != nullptr) StreamC::Dispose(tls_);
    StreamC::Dispose(destination_);
    NetLibraryShutdown();
    CertChainFunctionsC::Forget();
  }

  // machine.conf names the test CA and its CRL folder, and the extra lines; crypt32 is bound
  // again afterwards.
  void WriteMachineConf(const std::string& extra) {
    root_.WriteMachineConf("tls_ca_file = " + TestCa().Path("root/ca.pem") +
                           "\ntls_crl_folder = " + TestCa().Path("crl") + "\n" + extra);
    CertChainFunctionsC::Forget();
  }

  bool Failed() { return tls_->GetError() != 0 && tls_->GetError() != kSslWouldBlock; }

  // Connects to the port and runs the loop until the handshake completed or failed.
  void Handshake(int port, const char* server_name) {
    auto* socket =
        new ClientSocketC(destination_, static_cast<std::uint16_t>(port), nullptr, nullptr, 0);
    ASSERT_EQ(ClientSocketC::kConnected, socket->GetState());
    tls_ = new SSLStreamC(socket, &reader_);
    if (server_name != nullptr) tls_->SetParameter(kNetParamServerName, server_name);
    for (int step = 0; step < 100000; ++step) {
      if (tls_->GetHandshakeState() == SSLStreamC::kComplete || Failed()) return;
      RunEventLoopStep();
    }
    ADD_FAILURE() << "the handshake neither completed nor failed";
  }

  // Writes the bytes and sends them.
  void Send(const std::string& bytes) {
    ASSERT_EQ(static_cast<std::int32_t>(bytes.size()),
              tls_->Write(bytes.data(), static_cast<std::int32_t>(bytes.size())));
    tls_->Flush();
  }

  // Runs the loop until the reader met the end or the stream failed.
  void ReadToEnd() {
    for (int step = 0; step < 100000; ++step) {
      if (reader_.ended || Failed()) return;
      RunEventLoopStep();
    }
    ADD_FAILURE() << "the stream never ended";
  }

  plat::testing::TempMachineRoot root_;
  netlib_testing::RecordingHostC host_;
  InetAddressC* destination_ = nullptr;
  SSLStreamC* tls_ = nullptr;
  ReaderC reader_;
};

TEST_F(SslStreamTest, TheRightNameGivesTheBytes) {
  LoopbackPeerC* server = SServer("good", "good");
  ASSERT_NE(nullptr, server);
  Handshake(server->port(), "localhost");
  ASSERT_EQ(0u, tls_->GetError());
  ASSERT_EQ(SSLStreamC::kComplete, tls_->GetHandshakeState());
  Send("GET / HTTP/1.0\r\n\r\n");
  ReadToEnd();
  EXPECT_EQ(0u, tls_->GetError());
  EXPECT_EQ(0u, reader_.text.rfind("HTTP/1.0 200 ok", 0)) << reader_.text;
  // s_server's page names the protocol it spoke.
  EXPECT_NE(std::string::npos, reader_.text.find("TLSv1.3")) << reader_.text;
  EXPECT_TRUE(reader_.last_read_zero);
}

// Each server certificate and setting with the verdict the handshake ends with.
struct VerdictCaseT {
  const char* name;
  const char* certificate;
  const char* chain;        // extra certificates the server sends, or null
  const char* server_name;  // parameter 17, or null
  const char* revocation;   // "CheckCertificateRevocation", or null
  std::uint32_t expected;
};

class VerdictTest : public SslStreamTest, public ::testing::WithParamInterface<VerdictCaseT> {};

TEST_P(VerdictTest, TheHandshakeEndsWithTheVerdict) {
  const VerdictCaseT& c = GetParam();
  std::vector<std::string> extra;
  if (c.chain != nullptr) extra = {"-cert_chain", TestCa().Path(c.chain)};
  LoopbackPeerC* server = SServer(c.certificate, c.certificate, extra);
  ASSERT_NE(nullptr, server);
  if (c.revocation != nullptr) host_.SetSetting("CheckCertificateRevocation", c.revocation);
  Handshake(server->port(), c.server_name);
  EXPECT_EQ(c.expected, tls_->GetError()) << std::hex << tls_->GetError();
  if (c.expected != 0) {
    // Nothing is ever readable from a server that failed the check.
    EXPECT_NE(SSLStreamC::kComplete, tls_->GetHandshakeState());
    EXPECT_TRUE(reader_.Heard(kNetEventError));
    char byte;
    EXPECT_EQ(-1, tls_->Read(&byte, 1));
    EXPECT_EQ(-1, tls_->Write("x", 1));
  } else {
    Send("GET / HTTP/1.0\r\n\r\n");
    ReadToEnd();
    EXPECT_EQ(0u, reader_.text.rfind("HTTP/1.0 200 ok", 0)) << reader_.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, VerdictTest,
    ::testing::Values(
        VerdictCaseT{"OtherName", "other", nullptr, "localhost", nullptr, plat::CERT_E_CN_NO_MATCH},
        VerdictCaseT{"AddressInTheName", "good", nullptr, "127.0.0.1", nullptr, 0},
        VerdictCaseT{"NoServerName", "good", nullptr, nullptr, nullptr, plat::CERT_E_CN_NO_MATCH},
        VerdictCaseT{"SelfSigned", "self", nullptr, "localhost", nullptr,
                     plat::CERT_E_UNTRUSTEDROOT},
        VerdictCaseT{"Expired", "expired", nullptr, "localhost", nullptr, plat::CERT_E_EXPIRED},
        VerdictCaseT{"RevokedChecked", "revoked", nullptr, "localhost", "TRUE",
                     plat::CRYPT_E_REVOKED},
        VerdictCaseT{"RevokedNotChecked", "revoked", nullptr, "localhost", "false", 0},
        VerdictCaseT{"GoodChecked", "good", nullptr, "localhost", "true", 0},
        // The intermediates below the first name no distribution point, and no list of the
        // folder is theirs.
        VerdictCaseT{"IntermediatesWithoutCrl", "deep", "deep-chain.pem", "localhost", "TRUE",
                     plat::CRYPT_E_NO_REVOCATION_CHECK},
        VerdictCaseT{"IntermediatesUnchecked", "deep", "deep-chain.pem", "localhost", nullptr, 0}),
    [](const ::testing::TestParamInfo<VerdictCaseT>& info) { return info.param.name; });

// A server that speaks nothing newer than TLS 1.0 is refused.
TEST_F(SslStreamTest, ATls10ServerIsRefused) {
  LoopbackPeerC* server = SServer("tls1", "good", {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"});
  ASSERT_NE(nullptr, server);
  Handshake(server->port(), "localhost");
  EXPECT_NE(SSLStreamC::kComplete, tls_->GetHandshakeState());
  EXPECT_EQ(static_cast<std::uint32_t>(plat::SEC_E_ALGORITHM_MISMATCH), tls_->GetError())
      << std::hex << tls_->GetError();
}

// Every record of the handshake arrives in pieces: each step waits for the rest of its record.
TEST_F(SslStreamTest, AChainRelayedByteByByteCompletes) {
  LoopbackPeerC* server = SServer("deep", "deep", {"-cert_chain", TestCa().Path("deep-chain.pem")});
  ASSERT_NE(nullptr, server);
  LoopbackPeerC* relay = ByteRelay("relay", server->port());
  ASSERT_NE(nullptr, relay);
  Handshake(relay->port(), "localhost");
  ASSERT_EQ(0u, tls_->GetError()) << std::hex << tls_->GetError();
  ASSERT_EQ(SSLStreamC::kComplete, tls_->GetHandshakeState());
  Send("GET / HTTP/1.0\r\n\r\n");
  ReadToEnd();
  EXPECT_EQ(0u, reader_.text.rfind("HTTP/1.0 200 ok", 0)) << reader_.text;
}

TEST_F(SslStreamTest, ACloseAfterTheHandshakeReadsAsTheEnd) {
  LoopbackPeerC* server = PythonTlsServer("closer", "    t.close()\n");
  ASSERT_NE(nullptr, server);
  Handshake(server->port(), "localhost");
  ASSERT_EQ(SSLStreamC::kComplete, tls_->GetHandshakeState());
  ReadToEnd();
  EXPECT_EQ(0u, tls_->GetError()) << std::hex << tls_->GetError();
  EXPECT_TRUE(reader_.ended);
  EXPECT_TRUE(reader_.last_read_zero);
  EXPECT_TRUE(reader_.text.empty());
  char byte;
  EXPECT_EQ(0, tls_->Read(&byte, 1));
}

// 100,000 bytes with a maximum message of 16,384 go out as seven records, and arrive whole.
TEST_F(SslStreamTest, ALargeWriteGoesOutInSevenRecords) {
  LoopbackPeerC* server = PythonTlsServer("sink",
                                          "    data = b''\n"
                                          "    while len(data) < 100000:\n"
                                          "        chunk = t.recv(65536)\n"
                                          "        if not chunk:\n"
                                          "            break\n"
                                          "        data += chunk\n"
                                          "    t.sendall(('%d %d\\n' % (len(data), sum(data)))"
                                          ".encode())\n"
                                          "    t.close()\n");
  ASSERT_NE(nullptr, server);
  Handshake(server->port(), "localhost");
  ASSERT_EQ(SSLStreamC::kComplete, tls_->GetHandshakeState());
  std::string data(100000, '\0');
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    sum += static_cast<unsigned char>(data[i]);
  }
  const std::uint32_t before = tls_->RecordsWritten();
  Send(data);
  EXPECT_EQ(7u, tls_->RecordsWritten() - before);
  ReadToEnd();
  EXPECT_EQ("100000 " + std::to_string(sum) + "\n", reader_.text);
}

// A TLS stream over a socket connected to a server in memory that may start a new handshake,
// with its first handshake done.
class SslStreamMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string ca_file = root_.path() + "/memory-ca.pem";
    std::ofstream(ca_file) << plat::testing::MemoryTlsServerC::CertificatePem();
    root_.WriteMachineConf("tls_ca_file = " + ca_file + "\n");
    CertChainFunctionsC::Forget();
    ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_));
    started_ = true;
    socket = new netlib_testing::MemoryServerSocketC(&server, 0);
    tls = new SSLStreamC(socket, &reader);
    tls->SetParameter(kNetParamServerName, "localhost");
    tls->Flush();
    RunHandshake(false);
    ASSERT_EQ(SSLStreamC::kComplete, tls->GetHandshakeState());
  }
  void TearDown() override {
    if (tls != nullptr) StreamC::Dispose(tls);
    if (started_) NetLibraryShutdown();
    CertChainFunctionsC::Forget();
  }
  // Runs handshake steps until the handshake completes (flushing first when asked).
  void RunHandshake(bool flush_first) {
    for (int round = 0; round < 100 && tls->GetHandshakeState() != SSLStreamC::kComplete; ++round) {
      if (flush_first) tls->Flush();
      tls->OnStreamEvent(socket, kNetEventReadable, 0);
      if (!flush_first) tls->Flush();
    }
  }

  plat::testing::MemoryTlsServerC server{true};
  netlib_testing::MemoryServerSocketC* socket = nullptr;
  ReaderC reader;
  SSLStreamC* tls = nullptr;

 private:
  plat::testing::TempMachineRoot root_;
  netlib_testing::RecordingHostC host_;
  bool started_ = false;
};

// A server in memory that starts a new handshake after the first: the stream runs it, checks the
// certificate again, and reading and writing go on. Two records in one piece are both read.
TEST_F(SslStreamMemoryTest, ARenegotiationAndReadingGoOn) {
  ASSERT_EQ(0u, tls->GetError()) << std::hex << tls->GetError();
  std::string wire = server.Send("before ");
  wire += server.Send("renegotiation, ");
  socket->Queue(wire);
  tls->OnStreamEvent(socket, kNetEventReadable, 0);
  EXPECT_EQ("before renegotiation, ", reader.text);

  socket->Queue(server.Renegotiate());
  tls->OnStreamEvent(socket, kNetEventReadable, 0);
  EXPECT_EQ(SSLStreamC::kInProgress, tls->GetHandshakeState());
  EXPECT_EQ(-1, tls->Write("x", 1));  // nothing is sent in the middle of a handshake
  RunHandshake(true);
  tls->Flush();  // the client's last token (the server may resume the session and end first)
  EXPECT_TRUE(server.Done());
  ASSERT_EQ(SSLStreamC::kComplete, tls->GetHandshakeState());
  EXPECT_EQ(0u, tls->GetError()) << std::hex << tls->GetError();
  socket->Queue(server.Send("after"));
  tls->OnStreamEvent(socket, kNetEventReadable, 0);
  EXPECT_EQ("before renegotiation, after", reader.text);
  ASSERT_EQ(4, tls->Write("back", 4));
  tls->Flush();
  EXPECT_EQ("back", socket->Received());
}

// Data that arrives in the same piece as the server's request for a new handshake is handed out
// (not dropped), and the new handshake then runs to its end.
TEST_F(SslStreamMemoryTest, DataBeforeARenegotiationInOnePieceIsKept) {
  std::string wire = server.Send("first ");
  wire += server.Send("second ");
  wire += server.Renegotiate();
  socket->Queue(wire);
  tls->OnStreamEvent(socket, kNetEventReadable, 0);
  EXPECT_EQ("first second ", reader.text);
  RunHandshake(true);
  tls->Flush();
  EXPECT_TRUE(server.Done());
  ASSERT_EQ(SSLStreamC::kComplete, tls->GetHandshakeState());
  EXPECT_EQ(0u, tls->GetError()) << std::hex << tls->GetError();
  socket->Queue(server.Send("after"));
  tls->OnStreamEvent(socket, kNetEventReadable, 0);
  EXPECT_EQ("first second after", reader.text);
}

// Reads one piece per readable event, as the buffered stream above a connection does.
class ReadOnceReaderC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t) override {
    if (event == kNetEventEnd) ++ends;
    if (event != kNetEventReadable) return;
    char buffer[8192];
    const std::int32_t n = static_cast<StreamC*>(stream)->Read(buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override {
    return kNetEventReadable | kNetEventError | kNetEventEnd;
  }

  std::string text;
  int ends = 0;
};

// The server's close in the same piece as its last record: once the data is read, the loop's
// next look at the stream offers the end (no socket event would), once.
TEST_F(SslStreamMemoryTest, ACloseThatCameWithTheLastRecordIsOfferedAfterIt) {
  ReadOnceReaderC once;
  tls->SetWatcher(&once);
  std::string wire = server.Send("the last bytes");
  wire += server.CloseNotify();
  socket->Queue(wire);
  tls->OnStreamEvent(socket, kNetEventReadable, 0);
  EXPECT_EQ("the last bytes", once.text);
  EXPECT_EQ(0, once.ends);
  for (int step = 0; step < 3; ++step) tls->GetSocket(tls->GetWantedEvents());
  EXPECT_EQ(1, once.ends);
  EXPECT_EQ("the last bytes", once.text);
  EXPECT_EQ(0u, tls->GetError()) << std::hex << tls->GetError();
  tls->SetWatcher(&reader);
}

TEST_F(SslStreamTest, WithoutCrypt32EveryHandshakeFails) {
  WriteMachineConf("absent = crypt32.dll\n");
  LoopbackPeerC* server = SServer("good", "good");
  ASSERT_NE(nullptr, server);
  Handshake(server->port(), "localhost");
  EXPECT_EQ(kCertNoCreateEngine, tls_->GetError()) << std::hex << tls_->GetError();
  EXPECT_NE(SSLStreamC::kComplete, tls_->GetHandshakeState());
}

// The bound functions report their missing codes, and the library's absence first.
TEST(CertChainFunctionsTest, MissingFunctionsGiveTheirCodes) {
  plat::testing::TempMachineRoot root;
  struct CaseT {
    const char* absent;
    bool loaded;
    std::uint32_t engine;
    std::uint32_t chain;
  } cases[] = {
      {"crypt32.dll", false, kCertNoCreateEngine, kCertNoGetChain},
      {"crypt32.dll!CertGetCertificateChain", true, 0, kCertNoGetChain},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.absent);
    root.WriteMachineConf(std::string("absent = ") + c.absent + "\n");
    CertChainFunctionsC::Forget();
    CertChainFunctionsC& functions = CertChainFunctionsC::Instance();
    EXPECT_EQ(c.loaded, functions.IsLoaded());
    if (!c.loaded) {
      EXPECT_EQ(kCertNoCrypt32, functions.GetLastStatus());
    }
    plat::CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    plat::HCERTCHAINENGINE engine = nullptr;
    EXPECT_EQ(c.engine == 0, functions.CreateEngine(&config, &engine));
    EXPECT_EQ(c.engine, functions.GetLastStatus());
    plat::PCCERT_CHAIN_CONTEXT chain = nullptr;
    plat::CERT_CHAIN_PARA para{};
    EXPECT_FALSE(functions.GetChain(engine, nullptr, nullptr, &para, 0, &chain));
    EXPECT_EQ(c.chain, functions.GetLastStatus());
    if (engine != nullptr) {
      EXPECT_TRUE(functions.FreeEngine(engine));
    }
  }
  CertChainFunctionsC::Forget();
}

}  // namespace
