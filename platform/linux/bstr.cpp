/*
 * Allocates each BSTR as one malloc block holding a 4-byte byte length, the text, then a NUL unit.
 * Callers get a pointer just past the length, and freeing and the length queries step back to it.
 * For length 3, the block is 4 + 6 + 2 = 12 bytes, the prefix holds 6, and SysStringLen answers 6
 * / 2 = 3.
 */
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace plat {
namespace {

// A BSTR points just behind a 4-byte prefix that holds the text's length in bytes (not
// counting the NUL that always follows the text).
constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);
// The largest unit count whose prefix, text and NUL together still fit in 32 bits, so byte_length
// never wraps.
constexpr std::uint32_t kMaxLength = (UINT32_MAX - kPrefixBytes - sizeof(WCHAR)) / sizeof(WCHAR);

std::uint32_t* Prefix(BSTR bstr) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(bstr) - kPrefixBytes);
}

}  // namespace

BSTR SysAllocStringLen(const WCHAR* text, std::uint32_t length) {
  if (length > kMaxLength) return nullptr;
  const std::size_t text_bytes = std::size_t{length} * sizeof(WCHAR);
  char* block = static_cast<char*>(std::malloc(kPrefixBytes + text_bytes + sizeof(WCHAR)));
  if (!block) return nullptr;
  const auto byte_length = static_cast<std::uint32_t>(text_bytes);
  std::memcpy(block, &byte_length, kPrefixBytes);
  BSTR bstr = reinterpret_cast<BSTR>(block + kPrefixBytes);
  if (text) {
    std::memcpy(bstr, text, text_bytes);
  } else {
    // Without text, the block holds length zero units, still followed by the NUL.
    std::memset(bstr, 0, text_bytes);
  }
  bstr[length] = 0;
  return bstr;
}

BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  if (length > kMaxLength) return nullptr;
  return SysAllocStringLen(text, static_cast<std::uint32_t>(length));
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(Prefix(bstr));
}

std::uint32_t SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(WCHAR); }

std::uint32_t SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  std::uint32_t byte_length = 0;
  std::memcpy(&byte_length, Prefix(bstr), kPrefixBytes);
  return byte_length;
}

}  // namespace plat
