// What a server sends back to the chain engine's fetch of a revocation list: the reply read in
// pieces as they arrive, its body read as a list, and the same bytes as the URL a certificate
// names. The first byte is the size of the pieces (0: one piece); the second (bit 0) says whether
// the connection ends after the last piece; the rest is the reply.
//
// Checks: the reply read in pieces ends as it does read whole (state, status, location, body); a
// body is never longer than allowed and comes only with a whole 200 reply; once ended, the state
// stays; a URL that is taken is a plain http: one of printable bytes with a host and a path.
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "platform/linux/crl_fetch.h"

namespace {

using plat::crl::ReplyReaderC;
using plat::crl::ReplyStateT;

// A small bound, so that inputs reach the checks of a body that is too long.
constexpr std::size_t kSmallBody = 64;

ReplyStateT ReadInPieces(std::string_view reply, std::size_t piece, bool ends,
                         ReplyReaderC* reader) {
  ReplyStateT state = ReplyStateT::kMore;
  if (piece == 0) piece = reply.size() + 1;
  for (std::size_t at = 0; at < reply.size() && state == ReplyStateT::kMore; at += piece) {
    state = reader->Feed(reply.substr(at, piece));
  }
  if (state == ReplyStateT::kMore && ends) state = reader->End();
  return state;
}

void CheckAlike(const ReplyReaderC& whole, const ReplyReaderC& pieces) {
  FUZZ_CHECK(whole.state() == pieces.state());
  if (whole.state() != ReplyStateT::kDone) return;
  FUZZ_CHECK(whole.status() == pieces.status());
  FUZZ_CHECK(whole.location() == pieces.location());
  FUZZ_CHECK(whole.body() == pieces.body());
}

void CheckReply(std::string_view reply, std::size_t piece, bool ends, std::size_t most) {
  ReplyReaderC whole(most);
  ReplyReaderC pieces(most);
  const ReplyStateT state = ReadInPieces(reply, 0, ends, &whole);
  ReadInPieces(reply, piece, ends, &pieces);
  CheckAlike(whole, pieces);
  FUZZ_CHECK(whole.body().size() <= most && pieces.body().size() <= most);
  if (state == ReplyStateT::kDone) {
    FUZZ_CHECK(whole.status() >= 200 && whole.status() <= 999);
    if (whole.status() != 200) FUZZ_CHECK(whole.body().empty());
    FUZZ_CHECK(whole.body().size() <= reply.size());
  }
  if (state != ReplyStateT::kMore) {
    // An ended reply takes nothing more.
    FUZZ_CHECK(whole.Feed("HTTP/1.1 200 OK\r\n\r\nmore") == state);
    FUZZ_CHECK(whole.End() == state);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::size_t piece = input.Byte();
  const bool ends = input.Bool();
  const std::string reply = input.Rest();

  CheckReply(reply, piece, ends, plat::crl::kMostCrlBytes);
  CheckReply(reply, piece, ends, kSmallBody);

  ReplyReaderC reader;
  if (ReadInPieces(reply, piece, ends, &reader) == ReplyStateT::kDone) {
    X509_CRL_free(plat::crl::DecodeCrl(reader.body()));
  }
  X509_CRL_free(plat::crl::DecodeCrl(reply));

  plat::crl::HttpUrlT url;
  if (plat::crl::ParseHttpUrl(reply, &url)) {
    FUZZ_CHECK(reply.size() <= plat::crl::kMostUrlBytes);
    FUZZ_CHECK(reply.size() >= 7 && (reply[0] == 'h' || reply[0] == 'H'));
    FUZZ_CHECK(!url.host.empty() && url.port != 0);
    FUZZ_CHECK(!url.target.empty() && url.target.front() == '/');
    for (char c : url.host + url.target) FUZZ_CHECK(c > 0x20 && c < 0x7F);
    FUZZ_CHECK(url.host.find_first_of("@:/[]") == std::string::npos);
    FUZZ_CHECK(url.target.find('#') == std::string::npos);
  }
  return 0;
}
