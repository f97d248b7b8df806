/*
 * Reads string values from a module's version resource. LoadFileVersionInfo fills buffer_ with the
 * file's raw version data. FindValue then walks its UTF-16 block tree: the root block, the fixed
 * information, and the first table of the StringFileInfo block. ReadBlock keeps every offset
 * inside the enclosing block, and AnsiText converts the found UTF-16 value to the system code
 * page. GetOwnVersionText runs this chain on the application's own instance and shortens the
 * result.
 */
#include "common/runtime/version_info.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/runtime/app_context.h"
#include "common/runtime/c_text.h"
#include "common/runtime/os_version.h"
#include "platform/text.h"
#include "platform/version.h"

namespace {

// Indexed by a VersionC key index. Each name is compared unit by unit with the keys in the
// resource's string table.
constexpr const char* kKeys[VersionC::kKeyCount] = {
    "Build Number",    "CompanyName",     "LegalCopyright",  "OriginalFilename",
    "ProductName",     "Target Platform", "ProductVersion",  "Comments",
    "FileVersion",     "WinPE Version",   "FileDescription", "InternalName",
    "LegalTrademarks", "PrivateBuild",    "SpecialBuild",    "Language",
};

constexpr std::size_t kFixedInfoSize = 52;
constexpr std::size_t kOwnTextLimit = 64;

// Rounds up to a multiple of 4, the alignment between blocks: 13 gives 16, and 16 stays 16.
std::uint32_t Align4(std::uint32_t value) { return (value + 3u) & ~3u; }

// Reads a little-endian 16-bit unit byte by byte, so p needs no alignment.
std::uint16_t Get16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// One block of the UTF-16 layout, bounded by its parent.
struct BlockC {
  std::uint32_t offset = 0;
  std::uint32_t end = 0;  // offset + wLength
  std::uint32_t key_offset = 0;
  std::uint32_t key_units = 0;     // without the NUL
  std::uint32_t value_offset = 0;  // 32-bit aligned after the key
  std::uint32_t value_bytes = 0;   // clamped to the block
  std::uint32_t children = 0;
};

bool ReadBlock(const unsigned char* buffer, std::uint32_t offset, std::uint32_t limit,
               BlockC* block) {
  if (offset + 6 > limit) return false;
  const std::uint32_t length = Get16(buffer + offset);
  if (length < 6 || offset + length > limit) return false;
  block->offset = offset;
  block->end = offset + length;
  block->key_offset = offset + 6;
  std::uint32_t cursor = block->key_offset;
  for (;;) {
    if (cursor + 2 > block->end) return false;
    if (Get16(buffer + cursor) == 0) break;
    cursor += 2;
  }
  block->key_units = (cursor - block->key_offset) / 2;
  block->value_offset = std::min(Align4(cursor + 2), block->end);
  const std::uint32_t value_length = Get16(buffer + offset + 2);
  const bool text = Get16(buffer + offset + 4) == 1;
  const std::uint32_t bytes = text ? value_length * 2 : value_length;
  block->value_bytes = std::min(bytes, block->end - block->value_offset);
  block->children = std::min(Align4(block->value_offset + block->value_bytes), block->end);
  return true;
}

// Compares unit by unit against the ASCII key, so the lengths must match exactly and the match is
// case-sensitive.
bool KeyIs(const unsigned char* buffer, const BlockC& block, std::string_view key) {
  if (block.key_units != key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (Get16(buffer + block.key_offset + 2 * i) != static_cast<unsigned char>(key[i])) {
      return false;
    }
  }
  return true;
}

// The UTF-16 units at the pointer (bytes long) as system code page text.
std::unique_ptr<char[]> AnsiText(const unsigned char* units, std::uint32_t bytes) {
  std::u16string wide(bytes / 2, u'\0');
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = Get16(units + 2 * i);
  while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  // A value may hold a NUL before its end; the text ends there.
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  if (wide.empty()) return DuplicateText("");
  const int length = plat::WideCharToMultiByte(
      plat::CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return nullptr;
  std::unique_ptr<char[]> text(new char[static_cast<std::size_t>(length) + 1]);
  plat::WideCharToMultiByte(plat::CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.get(),
                            length, nullptr, nullptr);
  text[static_cast<std::size_t>(length)] = '\0';
  return text;
}

}  // namespace

const char* VersionC::KeyName(int key_index) {
  return key_index >= 0 && key_index < kKeyCount ? kKeys[key_index] : nullptr;
}

VersionC::VersionC(int key_index) : key_index_(key_index) {}

VersionC::~VersionC() = default;

// Releases any previous buffer first, so a failed load leaves nothing for FindValue to read.
// Returns 0 on success, 1 for a null path, and 5 when the size or the data cannot be read.
int VersionC::LoadFileVersionInfo(const char* path) {
  buffer_.reset();
  buffer_size_ = 0;
  if (!path) return 1;
  plat::DWORD handle = 0;
  const plat::DWORD size = plat::GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return 5;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]());
  if (!plat::GetFileVersionInfoA(path, handle, size, buffer.get())) return 5;
  buffer_ = std::move(buffer);
  buffer_size_ = size;
  return 0;
}

// The root key and the signature in the first 32 bits of the fixed information must both match
// before any child block is searched.
const unsigned char* VersionC::FindValue(bool utf16_layout, std::uint32_t* value_bytes) const {
  if (!buffer_ || !utf16_layout || !KeyName(key_index_)) return nullptr;
  const unsigned char* buffer = buffer_.get();
  BlockC root;
  if (!ReadBlock(buffer, 0, buffer_size_, &root) || !KeyIs(buffer, root, "VS_VERSION_INFO") ||
      root.value_bytes < kFixedInfoSize ||
      (Get16(buffer + root.value_offset) |
       (std::uint32_t{Get16(buffer + root.value_offset + 2)} << 16)) != plat::VS_FFI_SIGNATURE) {
    return nullptr;
  }
  auto answer = [&](std::uint32_t offset, std::uint32_t bytes) {
    if (value_bytes) *value_bytes = bytes;
    return buffer + offset;
  };
  // This key is answered with the fixed information block itself, kFixedInfoSize bytes long.
  if (key_index_ == kWinPeVersion) return answer(root.value_offset, kFixedInfoSize);

  BlockC child;
  bool found = false;
  // Children after the fixed information start on 4-byte boundaries. A malformed block ends the
  // search with null instead of being skipped.
  for (std::uint32_t at = Align4(root.value_offset + kFixedInfoSize); at + 6 <= root.end;
       at = Align4(child.end)) {
    if (!ReadBlock(buffer, at, root.end, &child)) return nullptr;
    if (KeyIs(buffer, child, "StringFileInfo")) {
      found = true;
      break;
    }
  }
  if (!found) return nullptr;
  // The first string table decides, whatever its language.
  BlockC table;
  if (!ReadBlock(buffer, child.children, child.end, &table)) return nullptr;
  // This key is answered with the table's own key, as UTF-16 bytes without its NUL.
  if (key_index_ == kLanguage) return answer(table.key_offset, table.key_units * 2);
  BlockC string;
  for (std::uint32_t at = table.children; at + 6 <= table.end; at = Align4(string.end)) {
    if (!ReadBlock(buffer, at, table.end, &string)) return nullptr;
    if (KeyIs(buffer, string, kKeys[key_index_])) {
      std::uint32_t bytes = string.value_bytes;
      // The text ends at its NUL.
      for (std::uint32_t i = 0; i + 1 < bytes; i += 2) {
        if (Get16(buffer + string.value_offset + i) == 0) {
          bytes = i;
          break;
        }
      }
      // Clearing the low bit drops an odd trailing byte, so AnsiText always receives whole UTF-16
      // units.
      return answer(string.value_offset, bytes & ~1u);
    }
  }
  return nullptr;
}

std::unique_ptr<char[]> VersionC::GetFileVersionString(const char* path) {
  if (LoadFileVersionInfo(path) != 0) return nullptr;
  // The fixed information is not text, so this key has no string form.
  if (key_index_ == kWinPeVersion) return nullptr;
  // The platform delivers the UTF-16 layout on the NT family only.
  if (GetOsVersion().PlatformCode() != OsVersionC::kWin32Nt) return nullptr;
  std::uint32_t bytes = 0;
  const unsigned char* value = FindValue(true, &bytes);
  if (!value) return nullptr;
  return AnsiText(value, bytes);
}

std::unique_ptr<char[]> VersionC::GetModuleVersionString(plat::HMODULE module) {
  char path[260];
  const plat::DWORD length = plat::GetModuleFileNameA(module, path, sizeof(path));
  // A full buffer holds a cut path, which names another file.
  if (length == 0 || length >= sizeof(path)) return nullptr;
  return GetFileVersionString(path);
}

std::unique_ptr<char[]> GetOwnVersionText(int key_index) {
  // Only these key indices are looked up. Any other index, and any failure to read a value, gives
  // an empty text instead of null.
  const bool has_text = (key_index >= 0 && key_index <= 8) || key_index == 10 || key_index == 12;
  if (!has_text) return DuplicateText("");
  AppContextC* context = GetAppContext();
  plat::HMODULE module = context ? context->GetInstance() : nullptr;
  VersionC version(key_index);
  std::unique_ptr<char[]> value = version.GetModuleVersionString(module);
  if (!value) return DuplicateText("");
  // Cut to 64 characters without splitting a double-byte character.
  const char* end = value.get();
  // Steps character by character in the system code page and stops before any character that would
  // end past 64 bytes. Example: with a double-byte character at bytes 63 and 64, next is 65, so
  // the text is cut to 63 bytes.
  while (*end) {
    const char* next = plat::CharNextExA(plat::CP_ACP, end, 0);
    if (static_cast<std::size_t>(next - value.get()) > kOwnTextLimit) break;
    end = next;
  }
  value[static_cast<std::size_t>(end - value.get())] = '\0';
  // Runs on the already shortened text, so text exposed by the cut is trimmed as well.
  TrimTextRight(value.get());
  return value;
}
