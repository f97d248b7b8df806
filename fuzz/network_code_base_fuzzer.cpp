// The code base of a package described from the network, as its description's HREF has it: the
// input is the reference text (it ends at a NUL, as the C text it is read as).
//
// Checks: a text with a scheme other than http, https and ftp is refused as such, and a URL of a
// network scheme never is; a code base that passes holds no segment, in its path, that names a
// drive, is "..", or holds a separator once its escapes are undone once; every fault has a reason
// to show and passing has none; a whole drive path is refused in any case.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "agent/install/installer/network_code_base.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

namespace {

bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string UnescapedOnce(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The length of the text's scheme: letters, digits, '+', '-' and '.' from a first letter up to a
// ':', two or more of them (one letter before ':' is a drive); 0 when there is none.
std::size_t SchemeLength(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2 || !Letter(text[0])) return 0;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!Letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return colon;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string reference(reinterpret_cast<const char*>(data),
                              strnlen(reinterpret_cast<const char*>(data), size));
  const CodeBaseFaultE fault = NetworkCodeBaseFault(reference);
  const char* reason = CodeBaseFaultReason(fault);
  FUZZ_CHECK(reason != nullptr);
  FUZZ_CHECK((fault == CodeBaseFaultE::kNone) == (reason[0] == '\0'));

  const bool network = IsNetworkUrlText(reference);
  const std::size_t scheme = SchemeLength(reference);
  if (scheme > 0 && !network) FUZZ_CHECK(fault == CodeBaseFaultE::kLocalScheme);
  if (network) FUZZ_CHECK(fault != CodeBaseFaultE::kLocalScheme);
  if (IsWholeDrivePath(reference)) FUZZ_CHECK(fault != CodeBaseFaultE::kNone);
  if (fault != CodeBaseFaultE::kNone) return 0;

  // What passed: its path (after a network URL's host and user part) has clean segments.
  std::string_view path(reference);
  if (network) {
    path.remove_prefix(scheme + 3);
    const std::size_t end = path.find_first_of("/\\?#");
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  for (;;) {
    const std::size_t end = path.find_first_of("/\\");
    const std::string_view segment = path.substr(0, end);
    for (const std::string& text : {std::string(segment), UnescapedOnce(segment)}) {
      FUZZ_CHECK(text != "..");
      FUZZ_CHECK(!(text.size() >= 2 && Letter(text[0]) && text[1] == ':'));
    }
    FUZZ_CHECK(UnescapedOnce(segment).find_first_of("/\\") == std::string::npos);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return 0;
}
