// The "File" line of the line format: the input is the line's text (up to its first NUL), read
// as a file line with the header parser beneath it.
//
// Checks: a line is valid exactly when it has a value proper, which is then its destination; the
// text keeps no trailing white space; the digest holds at most 32 characters; an href loses its
// flag only for an empty file; a stage name built from the destination gives a compressed name of
// the same length that differs in at most one character, a 'z' where the stage name has a 'g'.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "agent/describe/lines/web_file.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

namespace {

bool EndsInLineSpace(const char* text) {
  const std::size_t length = std::strlen(text);
  return length != 0 && std::strchr(" \t\n\v\f\r", text[length - 1]) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  WebFileC line(text.c_str(), nullptr, nullptr);

  FUZZ_CHECK(line.GetKind() == kWebLineFile);
  FUZZ_CHECK(line.IsValid() == (line.GetValue() != nullptr));
  FUZZ_CHECK(!EndsInLineSpace(line.GetText()));
  FUZZ_CHECK(std::strlen(line.GetDigest()) <= 32);
  // An href loses its flag only where the file is empty and so never fetched.
  if (line.GetHref() != nullptr && (line.GetFileFlags() & kWebFileHasHref) == 0) {
    FUZZ_CHECK(line.GetSize() == 0 && line.GetTransferSize() == 0 &&
               EqualsAsciiNoCase(line.GetDigest(), kEmptyInputMd5));
  }
  if (!line.IsValid()) return 0;
  FUZZ_CHECK(line.GetDestination() == line.GetValue());

  line.SetStageName(line.GetDestination());
  FUZZ_CHECK(std::strcmp(line.GetStageName(), line.GetDestination()) == 0);
  if (const char* compressed = line.GetCompressedStageName()) {
    const std::string stage = line.GetStageName();
    FUZZ_CHECK(std::strlen(compressed) == stage.size());
    std::size_t differences = 0;
    for (std::size_t i = 0; i < stage.size(); ++i) {
      if (compressed[i] == stage[i]) continue;
      ++differences;
      FUZZ_CHECK(stage[i] == 'g' && compressed[i] == 'z');
    }
    FUZZ_CHECK(differences == 1);
  }
  return 0;
}
