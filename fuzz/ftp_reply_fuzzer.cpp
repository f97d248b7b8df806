// The FTP reply reader and the values read from replies, fed a server's bytes: the first byte
// chooses whether listing lines are wanted and how long a line may be before it counts as
// over-long; the rest is split into lines at LF (CR before it stripped).
//
// Checks: a complete reply has a code of 100-599 and no reply stays open after it; a listing
// line is only handed out inside an open 21x reply; the passive port is never 0; sizes are never
// negative; a decoded path never holds a control character.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/netlib/ftp_reply.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool listing = (data[0] & 1) != 0;
  const std::size_t limit = 16 + (data[0] >> 1) * 4;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  FtpReplyReaderC reader;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool over_long = line.size() > limit;
    const std::int32_t open = reader.OpenCode();
    switch (reader.Feed(over_long ? std::string_view() : line, over_long, listing)) {
      case FtpReplyReaderC::kFinal: {
        FUZZ_CHECK(reader.Code() >= 100 && reader.Code() <= 599);
        FUZZ_CHECK(reader.OpenCode() == 0);
        const std::string& text = reader.Text();
        fuzz::ReadAll(text.data(), text.size());
        if (const auto port = ParsePasvPort(text)) {
          FUZZ_CHECK(*port != 0);
          FUZZ_CHECK(ParsePasvAddress(text).has_value());
        }
        if (const auto n = ParseFtpSize(text)) FUZZ_CHECK(*n >= 0);
        if (const auto name = ParseQuotedName(text)) FUZZ_CHECK(name->size() < text.size());
        break;
      }
      case FtpReplyReaderC::kListing:
        FUZZ_CHECK(listing && open >= 210 && open <= 219);
        if (const auto n = ParseListingSize(line)) FUZZ_CHECK(*n >= 0);
        break;
      case FtpReplyReaderC::kNoCode:
        FUZZ_CHECK(open == 0);
        break;
      case FtpReplyReaderC::kContinues:
        FUZZ_CHECK(reader.OpenCode() != 0);
        break;
    }
    if (const auto path = DecodeFtpPath(line)) {
      for (const char c : *path) {
        const auto u = static_cast<unsigned char>(c);
        FUZZ_CHECK(u >= 0x20 && u != 0x7F);
      }
    }
  }
  return 0;
}
