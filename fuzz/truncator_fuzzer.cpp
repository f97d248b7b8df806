// Truncators: the input is a choice byte (which truncator, and the maximum) and a text, which
// URLs and paths of package descriptions reach. The text is truncated into a heap block of
// exactly its length and a NUL, also in place.
//
// Checks: the result is NUL-terminated inside the block and never longer than the source; the
// path truncator's result is never longer than the maximum; the simple truncator's keeps both ends
// of a longer text around "..." at exactly the maximum; truncating in place gives the same text.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/files/truncators.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

namespace {

// The source truncated into a block of exactly its size; the result's text.
std::string TruncateExactly(krk_StringTruncatorI* truncator, const std::string& source,
                            int maximum) {
  const std::size_t room = source.size() + 1;
  const std::unique_ptr<char[]> block(new char[room]);
  std::memset(block.get(), 'X', room);
  truncator->Truncate(source.c_str(), block.get(), maximum);
  const void* nul = std::memchr(block.get(), '\0', room);
  FUZZ_CHECK(nul != nullptr);
  return std::string(block.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  krk_URLTruncatorC url;
  krk_FilePathTruncatorC path;
  krk_SimpleStringTruncatorC simple;
  krk_StringTruncatorI* const truncators[] = {&url, &path, &simple};
  const int which = data[0] % 3;
  const int maximum = static_cast<int>(data[1]) - 8;  // a few negative maximums too
  // The text ends at its first NUL, as a C string does.
  const std::string source(reinterpret_cast<const char*>(data + 2),
                           strnlen(reinterpret_cast<const char*>(data + 2), size - 2));

  const std::string result = TruncateExactly(truncators[which], source, maximum);
  FUZZ_CHECK(result.size() <= source.size());
  if (which == 1) FUZZ_CHECK(static_cast<int>(result.size()) <= std::max(maximum, 0));
  if (which == 2 && maximum > 2 && static_cast<int>(source.size()) > maximum) {
    FUZZ_CHECK(static_cast<int>(result.size()) == maximum);
    FUZZ_CHECK(result.find("...") != std::string::npos);
  }

  std::string in_place = source;
  truncators[which]->Truncate(in_place.data(), in_place.data(), maximum);
  FUZZ_CHECK(std::string(in_place.c_str()) == result);
  return 0;
}
