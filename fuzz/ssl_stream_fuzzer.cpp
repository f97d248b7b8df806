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
#include <fstream>
#include <string>

#include "common/netlib/net_library.h"
#include "common/netlib/ssl_stream.h"
#include "common/netlib/testing/tls_socket.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/machine.h"
#include "platform/testing/memory_tls_server.h"

namespace {

using netlib_testing::MemoryServerSocketC;
using netlib_testing::PiecesSocketC;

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
  auto* socket = new MemoryServerSocketC(&server, piece);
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
