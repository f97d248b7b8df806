// A TLS server's bytes to the client stream's handshake and record loops: whatever a server (or
// anyone on the way) sends, cut anywhere. The first byte is the size of the pieces the bytes
// arrive in (0: one piece); the second chooses (bit 1) between two servers and says (bit 0)
// whether the connection ends after the last piece. The stream is driven as the loop would
// drive it: flushed to send, and told that the socket is readable for each piece.
// - Arbitrary bytes from the start: they go to the handshake.
// - A real handshake with a server in memory whose certificate machine.conf trusts, then the
//   rest of the input in chunks (a length byte, then the bytes; the length's top bit asks for
//   the chunk to go as the server's record of application data, else as raw bytes on the wire).
//
// Checks: the stream never reads beyond what came, its error is a failure code (high bit set)
// or none, a handshake that is not complete hands out nothing, and the end shows as a read of 0
// only after a complete handshake. With the real server and records only, the plaintext read is
// exactly what the server sent, and what the client writes back reaches the server unchanged.
#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>

#include "common/netlib/net_library.h"
#include "common/netlib/ssl_stream.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/machine.h"
#include "platform/testing/memory_tls_server.h"

namespace {

// The socket beneath: hands out the pieces, one per read, then the end when told; takes
// whatever is written.
class PiecesSocketC : public StreamC {
 public:
  PiecesSocketC() : StreamC(nullptr) {}
  void Add(std::string piece) { pieces_.push_back(std::move(piece)); }
  void End() { ended_ = true; }
  std::size_t Left() const { return pieces_.size(); }

  std::int32_t Read(void* buffer, std::int32_t size) override {
    if (pieces_.empty()) {
      if (ended_) Dispatch(kNetEventEnd, 0);
      return ended_ ? 0 : -1;
    }
    std::string& piece = pieces_.front();
    const std::size_t n = std::min(piece.size(), static_cast<std::size_t>(size));
    FUZZ_CHECK(size > 0);
    piece.copy(static_cast<char*>(buffer), n);
    piece.erase(0, n);
    if (piece.empty()) pieces_.pop_front();
    return static_cast<std::int32_t>(n);
  }
  std::int32_t Write(const void*, std::int32_t length) override { return length; }
  bool IsReadable() override { return !pieces_.empty() || ended_; }
  bool IsWritable() override { return true; }

 private:
  std::deque<std::string> pieces_;
  bool ended_ = false;
};

// The socket beneath, connected to the server in memory: what the client writes goes to the
// server, whose answers wait to be read in pieces of the given size.
class ServerSocketC : public PiecesSocketC {
 public:
  ServerSocketC(plat::testing::MemoryTlsServerC* server, std::size_t piece)
      : server_(server), piece_(piece) {}
  void Queue(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = piece_ == 0 ? bytes.size() - at : std::min(piece_, bytes.size() - at);
      Add(bytes.substr(at, n));
      at += n;
    }
  }
  std::int32_t Write(const void* data, std::int32_t length) override {
    const std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(length));
    if (server_->Done()) {
      received_ += server_->Receive(bytes);
    } else {
      Queue(server_->Take(bytes));
    }
    return length;
  }
  const std::string& Received() const { return received_; }

 private:
  plat::testing::MemoryTlsServerC* server_;
  std::size_t piece_;
  std::string received_;
};

bool IsFailureCode(std::uint32_t code) { return code == 0 || (code & 0x80000000u) != 0; }

bool IsStreamError(std::uint32_t code) { return code != 0 && code != kSslWouldBlock; }

// Reads what the stream hands out now.
std::string ReadAll(SSLStreamC* stream, std::size_t most) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const std::int32_t n = stream->Read(buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    FUZZ_CHECK(text.size() <= most);
  }
  return text;
}

// The machine trusts the server in memory, once per process.
void TrustMemoryServer() {
  static const bool done = [] {
    const std::string ca_file = plat::MachinePath("memory-server-ca.pem");
    std::ofstream(ca_file) << plat::testing::MemoryTlsServerC::CertificatePem();
    std::ofstream(plat::MachinePath("machine.conf"), std::ios::app)
        << "tls_ca_file = " << ca_file << "\n";
    plat::ReloadMachineConf();
    return true;
  }();
  FUZZ_CHECK(done);
}

void FuzzAfterHandshake(std::size_t piece, bool ends, const std::uint8_t* data, std::size_t size) {
  TrustMemoryServer();
  plat::testing::MemoryTlsServerC server;
  auto* socket = new ServerSocketC(&server, piece);
  auto* stream = new SSLStreamC(socket, nullptr);
  stream->SetParameter(kNetParamServerName, "localhost");
  stream->Flush();
  for (int round = 0; round < 10000 && socket->Left() > 0; ++round) {
    if (stream->GetHandshakeState() == SSLStreamC::kComplete) break;
    stream->OnStreamEvent(socket, kNetEventReadable, 0);
    stream->Flush();
  }
  FUZZ_CHECK(stream->GetError() == 0);
  FUZZ_CHECK(stream->GetHandshakeState() == SSLStreamC::kComplete);
  FUZZ_CHECK(server.Done());
  std::string sent;
  std::string wire;  // all of it, cut into pieces only as a whole
  bool raw = false;
  std::size_t total = 0;
  for (std::size_t at = 0; at < size;) {
    const std::size_t length = std::min<std::size_t>(data[at] & 0x7F, size - at - 1);
    const std::string chunk(reinterpret_cast<const char*>(data) + at + 1, length);
    if ((data[at] & 0x80) != 0) {
      wire += server.Send(chunk);
      sent += chunk;
    } else {
      wire += chunk;
      raw = raw || length > 0;
    }
    total += length + 64;
    at += 1 + length;
  }
  socket->Queue(wire);
  if (ends) socket->End();
  std::string read;
  // Each round takes one piece, or ends on an error.
  for (std::size_t rounds = 0; socket->Left() > 0 && rounds < (std::size_t{1} << 20); ++rounds) {
    stream->OnStreamEvent(socket, kNetEventReadable, 0);
    FUZZ_CHECK(IsFailureCode(stream->GetError()) || stream->GetError() == kSslWouldBlock);
    read += ReadAll(stream, total);
    if (IsStreamError(stream->GetError())) break;
  }
  if (!raw) {
    FUZZ_CHECK(!IsStreamError(stream->GetError()));
    FUZZ_CHECK(read == sent);
    if (!read.empty()) {
      FUZZ_CHECK(stream->Write(read.data(), static_cast<std::int32_t>(read.size())) ==
                 static_cast<std::int32_t>(read.size()));
      stream->Flush();
      FUZZ_CHECK(socket->Received() == read);
    }
  }
  StreamC::Dispose(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    FUZZ_CHECK(fuzz::EnterFuzzFolder());
    return NetLibraryStartup(0, nullptr);
  }();
  FUZZ_CHECK(started);
  if (size < 2) return 0;
  const std::size_t piece = data[0];
  const bool ends = (data[1] & 1) != 0;
  const bool real_server = (data[1] & 2) != 0;
  data += 2;
  size -= 2;
  if (real_server) {
    FuzzAfterHandshake(piece, ends, data, size);
    return 0;
  }

  auto* socket = new PiecesSocketC;
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = piece == 0 ? size - at : std::min(piece, size - at);
    socket->Add(std::string(reinterpret_cast<const char*>(data) + at, n));
    at += n;
  }
  if (ends) socket->End();
  auto* stream = new SSLStreamC(socket, nullptr);
  stream->SetParameter(kNetParamServerName, "localhost");
  stream->Flush();
  FUZZ_CHECK(stream->GetHandshakeState() == SSLStreamC::kInProgress);
  for (std::size_t rounds = 0; socket->Left() > 0 && rounds < size + 1; ++rounds) {
    stream->OnStreamEvent(socket, kNetEventReadable, 0);
    FUZZ_CHECK(IsFailureCode(stream->GetError()) || stream->GetError() == kSslWouldBlock);
    char buffer[512];
    const std::int32_t n = stream->Read(buffer, sizeof buffer);
    FUZZ_CHECK(n <= static_cast<std::int32_t>(size));
    if (stream->GetHandshakeState() != SSLStreamC::kComplete) FUZZ_CHECK(n <= 0);
    if (n == 0) FUZZ_CHECK(stream->GetHandshakeState() == SSLStreamC::kComplete);
    if (stream->GetError() != 0 && stream->GetError() != kSslWouldBlock) break;
  }
  if (ends && stream->GetError() == 0) {
    stream->OnStreamEvent(socket, kNetEventReadable, 0);
    // A server cannot complete a handshake whose certificate it does not have: the end comes
    // during the handshake, which fails.
    FUZZ_CHECK(stream->GetHandshakeState() == SSLStreamC::kComplete || stream->GetError() != 0);
  }
  StreamC::Dispose(stream);
  return 0;
}
