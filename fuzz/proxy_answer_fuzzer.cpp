// The answers of proxies while a connection is made: a SOCKS 4 server's 8-byte answer and an HTTP
// proxy's answer to CONNECT. The first byte chooses the reader; for the tunnel answer it is also
// the size of the pieces the rest arrives in (0 gives one piece), as a proxy sending slowly would
// cut it.
//
// Checks: the SOCKS answer is granted exactly when whole and beginning 0, 'Z'; the tunnel reader
// never takes more than its buffer holds, stops at the end of the header, and accepts only an
// ended header of at least 12 bytes that begins "HTTP/1." and has "200" at bytes 9 to 11.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/netlib/client_socket.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  ++data;
  --size;
  if ((selector & 1) == 0) {
    const bool granted = IsSocksAnswerGranted(data, size);
    FUZZ_CHECK(granted == (size >= kSocksAnswerSize && data[0] == 0 && data[1] == 'Z'));
    return 0;
  }
  auto answer = std::make_unique<TunnelAnswerC>();
  const std::size_t piece = selector >> 1;
  std::size_t taken = 0;
  bool more = true;
  while (more && taken < size && answer->Room() > 0) {
    std::size_t n = piece == 0 ? size - taken : std::min(piece, size - taken);
    n = std::min(n, answer->Room());
    std::memcpy(answer->Free(), data + taken, n);
    more = answer->Take(n);
    taken += n;
  }
  FUZZ_CHECK(taken <= TunnelAnswerC::kCapacity);
  const std::uint32_t verdict = answer->Verdict();
  FUZZ_CHECK(verdict == 0 || verdict == kNetProxyRefused);
  if (verdict == 0) {
    FUZZ_CHECK(answer->Ended());
    FUZZ_CHECK(taken >= 12);
    FUZZ_CHECK(std::memcmp(data, "HTTP/1.", 7) == 0);
    FUZZ_CHECK(std::memcmp(data + 9, "200", 3) == 0);
  }
  FUZZ_CHECK(answer->Size() == taken);
  FUZZ_CHECK(answer->HeaderSize() <= taken);
  if (answer->Ended()) {
    // The header ends with an empty line; what follows it is kept for the tunnel's peer.
    const std::size_t header = answer->HeaderSize();
    FUZZ_CHECK(header >= 2 && data[header - 1] == '\n');
    FUZZ_CHECK(std::memcmp(answer->Data(), data, taken) == 0);
  } else {
    FUZZ_CHECK(answer->HeaderSize() == taken);
  }
  return 0;
}
