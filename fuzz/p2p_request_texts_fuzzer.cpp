// The texts the peer-to-peer request action takes from an archive's attributes: the request path
// with its percent escapes decoded, and the expected digest. The first input byte chooses which;
// the rest is the text.
//
// Checks, for the escapes: the decoded text is what a walk over the text's characters gives that
// turns '%' and two hexadecimal digits into the character of that byte in the system code page
// and keeps every other '%' with the two characters after it (a '%' among the last two characters
// stays as it is); it is never longer than the text. For the digest: the length is half the
// bytes of the text after the first ':' (the whole text without one), the algorithm is the name's
// number (kept without a ':'), every byte is readable, and the lower-case hexadecimal form of
// the input's bytes after "md5:" gives those bytes back.
#include <string>
#include <vector>

#include "agent/download/client/p2p_request_action.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

int Hex(std::uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

std::vector<std::uint32_t> CodePoints(const StringC& text) {
  std::vector<std::uint32_t> points;
  for (std::int32_t i = 0; i < text.Length(); ++i) points.push_back(text.CharAt(i));
  return points;
}

void CheckEscapes(const StringC& text) {
  const std::vector<std::uint32_t> in = CodePoints(text);
  std::vector<std::uint32_t> expected;
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    if (in[i] == '%' && i + 2 < n) {
      const int high = Hex(in[i + 1]);
      const int low = Hex(in[i + 2]);
      if (high >= 0 && low >= 0) {
        const char byte = static_cast<char>(high * 16 + low);
        const std::vector<std::uint32_t> one =
            CodePoints(StringC::FromBytes(&byte, 1, kEncSystem8));
        expected.insert(expected.end(), one.begin(), one.end());
      } else {
        expected.insert(expected.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                        in.begin() + static_cast<std::ptrdiff_t>(i + 3));
      }
      i += 3;
    } else {
      expected.push_back(in[i]);
      ++i;
    }
  }
  const std::vector<std::uint32_t> decoded = CodePoints(DecodePercentEscapes(text));
  FUZZ_CHECK(decoded == expected);
  FUZZ_CHECK(decoded.size() <= in.size());
}

void CheckDigest(const StringC& text, const std::uint8_t* data, std::size_t size) {
  DigestSpecC digest;
  digest.Parse(FromAscii("sha1:00"));
  digest.Parse(text);
  const std::int32_t colon = text.FindChar(':');
  const StringC digits = colon >= 0 ? text.Substring(colon + 1) : text;
  FUZZ_CHECK(digest.Length() == ToUtf8(digits).size() / 2);
  FUZZ_CHECK(digest.Algorithm() == (colon >= 0 ? DigestTypeFromName(text.Left(colon)) : 2));
  fuzz::ReadAll(digest.Bytes(), digest.Length());
  const DlDigestC request = digest.ForRequest();
  FUZZ_CHECK(request.length == digest.Length());
  FUZZ_CHECK(request.algorithm == digest.Algorithm());

  static const char kDigits[] = "0123456789abcdef";
  std::string hex = "md5:";
  for (std::size_t k = 0; k < size; ++k) {
    hex += kDigits[data[k] >> 4];
    hex += kDigits[data[k] & 15];
  }
  DigestSpecC round;
  round.Parse(FromAscii(hex.c_str()));
  FUZZ_CHECK(round.Algorithm() == 1);
  FUZZ_CHECK(std::vector<std::uint8_t>(round.Bytes(), round.Bytes() + round.Length()) ==
             std::vector<std::uint8_t>(data, data + size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::EnterFuzzFolder();
  const bool escapes = (data[0] & 1) == 0;
  const StringC text = StringC::FromBytes(data + 1, static_cast<std::uint32_t>(size - 1), kEncUtf8);
  if (escapes) {
    CheckEscapes(text);
  } else {
    CheckDigest(text, data + 1, size - 1);
  }
  return 0;
}
