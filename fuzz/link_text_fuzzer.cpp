// The address of a dialog's "&Web site..." button or of an image's link: a text of the package or
// its description, whoever wrote them.
//
// Checks: a text is a link only when it starts with http:// or https:// and a host, and holds
// nothing but printable ASCII without blanks, quotes, backslashes or angle brackets; its opener
// command is the opener and the text as one quoted argument, and no other text gets a command.
#include <cstring>
#include <string>

#include "agent/ui/hyperlink.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool web = IsWebLink(text.c_str());
  const std::string command = LinkOpenerCommandLine(text.c_str());
  FUZZ_CHECK(web == !command.empty());
  if (!web) return 0;
  const std::string link = text.c_str();  // up to the first NUL
  std::string scheme = link.substr(0, link.find(':'));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  FUZZ_CHECK(scheme == "http" || scheme == "https");
  FUZZ_CHECK(link.size() > scheme.size() + 3 && link.compare(scheme.size(), 3, "://") == 0);
  for (char c : link) {
    FUZZ_CHECK(c > ' ' && c < 0x7F);
    FUZZ_CHECK(std::strchr("\"'\\<>`", c) == nullptr);
  }
  FUZZ_CHECK(command == std::string(kLinkOpenerProgram) + " \"" + link + "\"");
  return 0;
}
