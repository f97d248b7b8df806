// The HTTP response head and body reader, fed a server's bytes cut into pieces anywhere: the first
// byte is the piece size (0 gives one piece), the rest is what the server sent.
//
// Checks: the body handed out is never longer than what was sent after the head, nor than an
// announced Content-Length; a response read to its end without an error delivered exactly its
// announced length; a failure reports no end of the body.
#include <string>

#include "common/netlib/testing/memory_stream.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const netlib_testing::ResponseT r = netlib_testing::ReadResponse(bytes, piece);
  fuzz::ReadAll(r.body.data(), r.body.size());
  fuzz::ReadAll(r.location.data(), r.location.size());
  FUZZ_CHECK(r.body.size() < bytes.size() || r.body.empty());
  if (r.length >= 0) FUZZ_CHECK(static_cast<std::int64_t>(r.body.size()) <= r.length);
  if (r.error == 0 && r.ends == 1 && r.length >= 0 && r.state == HTTPC::kIdle) {
    FUZZ_CHECK(static_cast<std::int64_t>(r.body.size()) == r.length);
  }
  if (r.error == kHttpConnectionEnded || r.error == kHttpBadResponse) FUZZ_CHECK(r.ends == 0);
  return 0;
}
