// The version-resource reader: the input is a whole file (a PE or ELF program, or anything else),
// written into the fuzz machine root and read as GetFileVersionInfo and VerQueryValue read it, and
// as the runtime's VersionC reads its strings.
//
// Checks: the size asked for holds the copy; every value VerQueryValue points at lies inside the
// buffer it was given (the buffers are heap blocks of the exact size, so the address sanitizer
// sees any read past them); the strings of every translation the block lists are found or not
// without reading outside it. A block copied without the room for converted texts, into a new
// buffer of its length or into the buffer used before with the whole size, gives no converted
// text and is read and written only within its length (the rest of the reused buffer is poisoned
// for the address sanitizer and must keep its bytes).
#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/version_info.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/version.h"

namespace {

constexpr const char* kStringKeys[] = {"ProductName", "FileVersion", "CompanyName", "Comments",
                                       "LegalCopyright"};

// A value that VerQueryValue gives must lie inside the block it was given.
void CheckInside(const unsigned char* block, plat::DWORD size, const void* value,
                 std::uint64_t bytes) {
  const auto* at = static_cast<const unsigned char*>(value);
  FUZZ_CHECK(at >= block && at <= block + size);
  FUZZ_CHECK(bytes <= static_cast<std::uint64_t>(block + size - at));
  fuzz::ReadAll(at, static_cast<std::size_t>(bytes));
}

void QueryWide(const unsigned char* block, plat::DWORD size, const std::string& path) {
  const std::u16string wide(path.begin(), path.end());
  void* value = nullptr;
  plat::UINT length = 0;
  if (!plat::VerQueryValueW(block, wide.c_str(), &value, &length)) return;
  // Texts count characters of two bytes, other values bytes: at least `length` bytes are the
  // value's either way.
  CheckInside(block, size, value, std::uint64_t{length});
}

// A text comes back converted, NUL-terminated within its length, in the room after the block (an
// empty one may be a shared empty text); other values point into the block.
void QueryAnsi(const unsigned char* block, plat::DWORD size, const std::string& path) {
  void* value = nullptr;
  plat::UINT length = 0;
  if (!plat::VerQueryValueA(block, path.c_str(), &value, &length)) return;
  const auto* text = static_cast<const unsigned char*>(value);
  // A value of no bytes at the very end of the block points just past it, converted or not.
  const plat::DWORD root = block[0] | block[1] << 8;
  if (length == 0 && text == block + root) return;
  if (text < block || text >= block + size) {
    FUZZ_CHECK(length == 1 && text[0] == '\0');
    return;
  }
  CheckInside(block, size, value, length);
  if (text >= block + root) FUZZ_CHECK(length > 0 && text[length - 1] == '\0');
}

void QueryBlock(const unsigned char* block, plat::DWORD size) {
  QueryWide(block, size, "\\");
  QueryAnsi(block, size, "\\");
  QueryWide(block, size, "\\VarFileInfo\\Translation");
  void* value = nullptr;
  plat::UINT length = 0;
  if (!plat::VerQueryValueW(block, u"\\VarFileInfo\\Translation", &value, &length)) return;
  CheckInside(block, size, value, length);
  // Each translation is a 16-bit language and a 16-bit code page; a few are enough.
  const auto* pairs = static_cast<const unsigned char*>(value);
  for (plat::UINT i = 0; i + 4 <= length && i < 16; i += 4) {
    const unsigned language = pairs[i] | pairs[i + 1] << 8;
    const unsigned code_page = pairs[i + 2] | pairs[i + 3] << 8;
    char table[32];
    std::snprintf(table, sizeof table, "\\StringFileInfo\\%04x%04x\\", language, code_page);
    for (const char* key : kStringKeys) {
      QueryWide(block, size, table + std::string(key));
      QueryAnsi(block, size, table + std::string(key));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteInputFile(
      "input.dll", std::string_view(reinterpret_cast<const char*>(data), size));
  const std::u16string wide(path.begin(), path.end());

  plat::DWORD handle = 1;
  const plat::DWORD full = plat::GetFileVersionInfoSizeW(wide.c_str(), &handle);
  FUZZ_CHECK(handle == 0);
  if (full != 0) {
    std::unique_ptr<unsigned char[]> block(new unsigned char[full]);
    FUZZ_CHECK(plat::GetFileVersionInfoW(wide.c_str(), 0, full, block.get()));
    const plat::DWORD root = block[0] | block[1] << 8;
    FUZZ_CHECK(root >= 6 && root <= full);
    QueryBlock(block.get(), full);

    // The block alone, without the room for converted texts: the wide queries still work.
    std::unique_ptr<unsigned char[]> bare(new unsigned char[root]);
    FUZZ_CHECK(plat::GetFileVersionInfoW(wide.c_str(), 0, root, bare.get()));
    QueryWide(bare.get(), root, "\\");
    QueryWide(bare.get(), root, "\\StringFileInfo\\040904b0\\ProductName");
    QueryBlock(bare.get(), root);
    FUZZ_CHECK(!plat::GetFileVersionInfoW(wide.c_str(), 0, root - 1, bare.get()));

    // The whole-size buffer used again for the block alone: nothing past the block is touched.
    FUZZ_CHECK(plat::GetFileVersionInfoW(wide.c_str(), 0, root, block.get()));
    const std::vector<unsigned char> beyond(block.get() + root, block.get() + full);
    ASAN_POISON_MEMORY_REGION(block.get() + root, full - root);
    QueryBlock(block.get(), root);
    ASAN_UNPOISON_MEMORY_REGION(block.get() + root, full - root);
    FUZZ_CHECK(std::memcmp(block.get() + root, beyond.data(), beyond.size()) == 0);
  }

  for (int key = 0; key < VersionC::kKeyCount; ++key) {
    VersionC version(key);
    std::unique_ptr<char[]> text = version.GetFileVersionString(path.c_str());
    if (text) FUZZ_CHECK(std::strlen(text.get()) < full);
    std::uint32_t bytes = 0;
    if (const unsigned char* value = version.FindValue(true, &bytes)) {
      // The value lies in the loaded buffer, a heap block of its exact size.
      FUZZ_CHECK(bytes <= version.BufferSize());
      fuzz::ReadAll(value, bytes);
    }
  }
  return 0;
}
