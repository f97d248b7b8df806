// A TLS server's bytes to the client stream's handshake and record loops: whatever a server (or
// anyone on the way) sends, cut anywhere. The first byte is the size of the pieces the rest
// arrives in (0: one piece); the second says whether the connection ends after the last piece
// (bit 0). The stream is driven as the loop would drive it: flushed once to start the handshake,
// then told that the socket is readable for each piece.
//
// Checks: the stream never reads beyond what came, its error is a failure code (high bit set)
// or none, a handshake that is not complete hands out nothing, and the end shows as a read of 0
// only after a complete handshake.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "common/netlib/net_library.h"
#include "common/netlib/ssl_stream.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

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

bool IsFailureCode(std::uint32_t code) { return code == 0 || (code & 0x80000000u) != 0; }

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
  data += 2;
  size -= 2;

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
