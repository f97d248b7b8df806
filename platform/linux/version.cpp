#include "platform/version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/linux/module_internal.h"

namespace plat {
namespace {

// The section of the system's own ELF files that holds the version block.
constexpr std::string_view kElfVersionSection = ".veldrane_version";

// Where a copy says whether it has the room for VerQueryValueA's texts: the two padding bytes
// between the root's key "VS_VERSION_INFO" (which ends at byte 38) and its value (at byte 40).
// They lie inside the block, so reading them never passes the bytes a caller gave, and every
// copy writes them, so a reused buffer cannot keep a stale answer.
constexpr DWORD kRoomFlagOffset = 38;
constexpr DWORD kRootValueOffset = 40;
constexpr unsigned char kRoomFlag[2] = {'V', 'A'};
constexpr unsigned char kNoRoomFlag[2] = {0, 0};
constexpr std::u16string_view kRootKey = u"VS_VERSION_INFO";

constexpr DWORD Align4(DWORD value) { return (value + 3u) & ~3u; }

// Reads a file by offsets, never past its end.
class FileReader {
 public:
  explicit FileReader(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
      return;
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      error_ = ERROR_ACCESS_DENIED;
      return;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  DWORD error() const { return error_; }

  bool Read(std::uint64_t offset, std::size_t count, void* out) const {
    if (error_ != 0 || offset > size_ || count > size_ - offset) return false;
    auto* bytes = static_cast<char*>(out);
    while (count > 0) {
      const ssize_t got = ::pread(fd_, bytes, count, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      bytes += got;
      offset += static_cast<std::uint64_t>(got);
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }

  template <typename T>
  bool ReadLittle(std::uint64_t offset, T* value) const {
    unsigned char bytes[sizeof(T)];
    if (!Read(offset, sizeof(T), bytes)) return false;
    T result = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) result = static_cast<T>((result << 8) | bytes[i]);
    *value = result;
    return true;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  DWORD error_ = 0;
};

std::uint16_t Get16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The block's own length, checked: at least a header, at most the bytes there are.
bool CheckedRootLength(const std::vector<unsigned char>& blob, DWORD* length) {
  if (blob.size() < 6) return false;
  const DWORD root = Get16(blob.data());
  if (root < 6 || root > blob.size()) return false;
  *length = root;
  return true;
}

// ---- PE ----------------------------------------------------------------------------------------

constexpr std::uint32_t kResourceTypeVersion = 16;  // RT_VERSION

struct PeSection {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

bool RvaToOffset(const std::vector<PeSection>& sections, std::uint32_t rva, std::uint32_t size,
                 std::uint64_t* offset) {
  for (const PeSection& section : sections) {
    const std::uint64_t start = section.virtual_address;
    const std::uint64_t extent = std::max(section.virtual_size, section.raw_size);
    if (rva < start || rva >= start + extent) continue;
    const std::uint64_t within = rva - start;
    // The data must lie in the bytes the file holds for the section.
    if (within + size > section.raw_size) return false;
    *offset = section.raw_offset + within;
    return true;
  }
  return false;
}

// The first entry of a resource directory (by id when `id` >= 0): its subdirectory or data
// offset within the resource section and whether it is a directory.
bool ResourceEntry(const FileReader& file, std::uint64_t section_offset, std::uint32_t directory,
                   std::int64_t id, std::uint32_t* target, bool* is_directory) {
  std::uint16_t named = 0, ids = 0;
  if (!file.ReadLittle(section_offset + directory + 12, &named) ||
      !file.ReadLittle(section_offset + directory + 14, &ids)) {
    return false;
  }
  const std::uint32_t count = std::uint32_t{named} + ids;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = section_offset + directory + 16 + std::uint64_t{i} * 8;
    std::uint32_t name = 0, data = 0;
    if (!file.ReadLittle(entry, &name) || !file.ReadLittle(entry + 4, &data)) return false;
    if (id >= 0 && ((name & 0x80000000u) != 0 || name != static_cast<std::uint32_t>(id))) {
      continue;
    }
    *is_directory = (data & 0x80000000u) != 0;
    *target = data & 0x7FFFFFFFu;
    return true;
  }
  return false;
}

DWORD ReadPeVersion(const FileReader& file, std::vector<unsigned char>* blob) {
  std::uint32_t pe = 0, signature = 0;
  if (!file.ReadLittle(0x3C, &pe) || !file.ReadLittle(pe, &signature) || signature != 0x00004550) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  const std::uint64_t coff = std::uint64_t{pe} + 4;
  std::uint16_t section_count = 0, optional_size = 0, magic = 0;
  if (!file.ReadLittle(coff + 2, &section_count) || !file.ReadLittle(coff + 16, &optional_size) ||
      !file.ReadLittle(coff + 20, &magic)) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  const std::uint64_t optional = coff + 20;
  std::uint64_t directories = 0, count_at = 0;
  if (magic == 0x10B) {
    count_at = optional + 92;
    directories = optional + 96;
  } else if (magic == 0x20B) {
    count_at = optional + 108;
    directories = optional + 112;
  } else {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  std::uint32_t directory_count = 0, resource_rva = 0, resource_size = 0;
  if (!file.ReadLittle(count_at, &directory_count) || directory_count < 3 ||
      directories + 3 * 8 > optional + optional_size ||
      !file.ReadLittle(directories + 2 * 8, &resource_rva) ||
      !file.ReadLittle(directories + 2 * 8 + 4, &resource_size) || resource_rva == 0) {
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  std::vector<PeSection> sections;
  const std::uint64_t table = optional + optional_size;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint64_t header = table + std::uint64_t{i} * 40;
    PeSection section{};
    if (!file.ReadLittle(header + 8, &section.virtual_size) ||
        !file.ReadLittle(header + 12, &section.virtual_address) ||
        !file.ReadLittle(header + 16, &section.raw_size) ||
        !file.ReadLittle(header + 20, &section.raw_offset)) {
      return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    sections.push_back(section);
  }
  std::uint64_t resources = 0;
  if (!RvaToOffset(sections, resource_rva, 16, &resources)) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  // Type, then name, then language; the first name and language serve.
  std::uint32_t target = 0;
  bool is_directory = false;
  if (!ResourceEntry(file, resources, 0, kResourceTypeVersion, &target, &is_directory) ||
      !is_directory) {
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  for (int level = 0; level < 2; ++level) {
    if (!ResourceEntry(file, resources, target, -1, &target, &is_directory)) {
      return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
  }
  if (is_directory) return ERROR_RESOURCE_DATA_NOT_FOUND;
  std::uint32_t data_rva = 0, data_size = 0;
  std::uint64_t data = 0;
  if (!file.ReadLittle(resources + target, &data_rva) ||
      !file.ReadLittle(resources + target + 4, &data_size) || data_size < 6 ||
      data_size > 0xFFFF * 2 || !RvaToOffset(sections, data_rva, data_size, &data)) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  blob->resize(data_size);
  if (!file.Read(data, data_size, blob->data())) return ERROR_RESOURCE_DATA_NOT_FOUND;
  return 0;
}

// ---- ELF ---------------------------------------------------------------------------------------

DWORD ReadElfVersion(const FileReader& file, std::vector<unsigned char>* blob) {
  unsigned char ident[16];
  if (!file.Read(0, sizeof(ident), ident) || ident[5] != 1 /* little-endian */) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  const bool wide = ident[4] == 2;
  if (!wide && ident[4] != 1) return ERROR_RESOURCE_DATA_NOT_FOUND;
  std::uint64_t section_table = 0;
  std::uint16_t entry_size = 0, count16 = 0, names16 = 0;
  if (wide) {
    if (!file.ReadLittle(0x28, &section_table) || !file.ReadLittle(0x3A, &entry_size) ||
        !file.ReadLittle(0x3C, &count16) || !file.ReadLittle(0x3E, &names16)) {
      return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
  } else {
    std::uint32_t table32 = 0;
    if (!file.ReadLittle(0x20, &table32) || !file.ReadLittle(0x2E, &entry_size) ||
        !file.ReadLittle(0x30, &count16) || !file.ReadLittle(0x32, &names16)) {
      return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    section_table = table32;
  }
  if (section_table == 0 || entry_size < (wide ? 64 : 40)) return ERROR_RESOURCE_DATA_NOT_FOUND;
  // Reads name, offset and size of section i.
  auto section = [&](std::uint64_t i, std::uint32_t* name, std::uint64_t* offset,
                     std::uint64_t* size) {
    const std::uint64_t header = section_table + i * entry_size;
    if (!file.ReadLittle(header, name)) return false;
    if (wide) return file.ReadLittle(header + 24, offset) && file.ReadLittle(header + 32, size);
    std::uint32_t offset32 = 0, size32 = 0;
    if (!file.ReadLittle(header + 16, &offset32) || !file.ReadLittle(header + 20, &size32)) {
      return false;
    }
    *offset = offset32;
    *size = size32;
    return true;
  };
  std::uint64_t count = count16, names_index = names16;
  std::uint32_t name0 = 0;
  std::uint64_t offset0 = 0, size0 = 0;
  // Large counts and indexes live in section 0 (size and link).
  if (count == 0 || names_index == 0xFFFF) {
    if (!section(0, &name0, &offset0, &size0)) return ERROR_RESOURCE_DATA_NOT_FOUND;
    if (count == 0) count = size0;
    if (names_index == 0xFFFF) {
      std::uint32_t link = 0;
      if (!file.ReadLittle(section_table + (wide ? 40 : 24), &link)) {
        return ERROR_RESOURCE_DATA_NOT_FOUND;
      }
      names_index = link;
    }
  }
  if (count > 0xFFFFFF || names_index >= count) return ERROR_RESOURCE_DATA_NOT_FOUND;
  std::uint32_t unused = 0;
  std::uint64_t names_offset = 0, names_size = 0;
  if (!section(names_index, &unused, &names_offset, &names_size)) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint32_t name = 0;
    std::uint64_t offset = 0, size = 0;
    if (!section(i, &name, &offset, &size)) return ERROR_RESOURCE_DATA_NOT_FOUND;
    if (name >= names_size || names_size - name < kElfVersionSection.size() + 1) continue;
    char text[kElfVersionSection.size() + 1];
    if (!file.Read(names_offset + name, sizeof(text), text)) continue;
    if (std::string_view(text, sizeof(text) - 1) != kElfVersionSection ||
        text[sizeof(text) - 1] != '\0') {
      continue;
    }
    if (size < 6) return ERROR_RESOURCE_DATA_NOT_FOUND;
    blob->resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, 0xFFFF)));
    if (!file.Read(offset, blob->size(), blob->data())) return ERROR_RESOURCE_DATA_NOT_FOUND;
    return 0;
  }
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

// The version block of a file (cut to its root length), or an error code.
DWORD ReadVersionBlock(const WCHAR* path, std::vector<unsigned char>* block) {
  if (!path || !*path) return ERROR_INVALID_PARAMETER;
  std::string linux_path;
  DWORD error = 0;
  if (!module_internal::ModuleFileOfWindowsPath(path, &linux_path, &error)) return error;
  FileReader file(linux_path);
  if (file.error() != 0) return file.error();
  unsigned char magic[4];
  if (!file.Read(0, sizeof(magic), magic)) return ERROR_RESOURCE_DATA_NOT_FOUND;
  if (magic[0] == 'M' && magic[1] == 'Z') {
    error = ReadPeVersion(file, block);
  } else if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
    error = ReadElfVersion(file, block);
  } else {
    error = ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  if (error != 0) return error;
  DWORD length = 0;
  if (!CheckedRootLength(*block, &length)) return ERROR_RESOURCE_DATA_NOT_FOUND;
  block->resize(length);
  return 0;
}

// The bytes GetFileVersionInfo hands out for a block: the block, padding, 4 reserved bytes and
// twice the block's room for converted texts (a UTF-16 unit becomes at most 3 bytes of UTF-8, and
// each value's slot is twice its UTF-16 bytes).
DWORD FullSize(DWORD block_length) { return Align4(block_length) + 4 + 2 * Align4(block_length); }

// Whether the block starts with the root key, so that its bytes 38 and 39 are the padding before
// the root's value. Only the block's own bytes are read.
bool HasRootPadding(const unsigned char* block) {
  if (Get16(block) < kRootValueOffset) return false;
  for (std::size_t i = 0; i < kRootKey.size(); ++i) {
    if (Get16(block + 6 + 2 * i) != kRootKey[i]) return false;
  }
  return Get16(block + 6 + 2 * kRootKey.size()) == 0;
}

// False for a null or empty text and for text the system code page cannot convert.
bool AnsiPath(const char* path, std::u16string* wide) {
  return path && *path && fs::AnsiToWide(path, wide);
}

DWORD SizeOf(const WCHAR* path, DWORD* handle) {
  if (handle) *handle = 0;
  std::vector<unsigned char> block;
  const DWORD error = ReadVersionBlock(path, &block);
  if (error != 0) {
    SetLastError(error);
    return 0;
  }
  return FullSize(static_cast<DWORD>(block.size()));
}

BOOL Copy(const WCHAR* path, DWORD length, void* data) {
  std::vector<unsigned char> block;
  const DWORD error = ReadVersionBlock(path, &block);
  if (error != 0) {
    SetLastError(error);
    return 0;
  }
  if (!data || length < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  auto* out = static_cast<unsigned char*>(data);
  std::memcpy(out, block.data(), block.size());
  const DWORD full = FullSize(static_cast<DWORD>(block.size()));
  const bool room = length >= full;
  if (room) std::memset(out + block.size(), 0, full - block.size());
  if (HasRootPadding(out)) {
    std::memcpy(out + kRoomFlagOffset, room ? kRoomFlag : kNoRoomFlag, sizeof(kRoomFlag));
  }
  return 1;
}

// ---- Walking a block ---------------------------------------------------------------------------

struct BlockView {
  DWORD offset = 0;  // from the start of the root
  DWORD length = 0;  // wLength
  DWORD value_offset = 0;
  DWORD value_bytes = 0;   // clamped to the block
  DWORD value_length = 0;  // wValueLength as given
  bool text = false;
  DWORD children = 0;  // first child's offset
  std::u16string key;
};

// Reads the block at offset, which must lie within [offset, limit).
bool ReadBlock(const unsigned char* root, DWORD offset, DWORD limit, BlockView* view) {
  if (offset + 6 > limit) return false;
  const unsigned char* p = root + offset;
  view->offset = offset;
  view->length = Get16(p);
  view->value_length = Get16(p + 2);
  view->text = Get16(p + 4) == 1;
  if (view->length < 6 || offset + view->length > limit) return false;
  const DWORD end = offset + view->length;
  DWORD cursor = offset + 6;
  view->key.clear();
  for (;;) {
    if (cursor + 2 > end) return false;
    const char16_t unit = Get16(root + cursor);
    cursor += 2;
    if (unit == 0) break;
    view->key.push_back(unit);
  }
  view->value_offset = std::min(Align4(cursor), end);
  const DWORD bytes = view->text ? view->value_length * 2 : view->value_length;
  view->value_bytes = std::min(bytes, end - view->value_offset);
  view->children = std::min(Align4(view->value_offset + view->value_bytes), end);
  return true;
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

bool KeysEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Finds the block at the key path; false when a key is missing or the block is not version
// information.
bool FindBlock(const void* block, std::u16string_view path, BlockView* found) {
  if (!block) return false;
  const auto* root = static_cast<const unsigned char*>(block);
  const DWORD root_length = Get16(root);
  BlockView view;
  if (!ReadBlock(root, 0, root_length, &view) || view.key != u"VS_VERSION_INFO") return false;
  while (!path.empty()) {
    while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    if (path.empty()) break;
    const std::size_t slash = path.find(u'\\');
    const std::u16string_view key = path.substr(0, slash);
    path = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash);
    const DWORD end = view.offset + view.length;
    BlockView child;
    bool matched = false;
    for (DWORD at = view.children; at + 6 <= end; at = Align4(child.offset + child.length)) {
      if (!ReadBlock(root, at, end, &child)) break;
      if (KeysEqual(child.key, key)) {
        matched = true;
        break;
      }
    }
    if (!matched) return false;
    view = child;
  }
  *found = view;
  return true;
}

BOOL QueryWide(const void* block, std::u16string_view path, void** buffer, UINT* length,
               BlockView* found) {
  if (!buffer || !length || !FindBlock(block, path, found)) return 0;
  const auto* root = static_cast<const unsigned char*>(block);
  *buffer = const_cast<unsigned char*>(root + found->value_offset);
  if (found->text) {
    *length = found->value_bytes / 2;
  } else {
    *length = found->value_bytes;
  }
  return 1;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(const WCHAR* path, DWORD* handle) { return SizeOf(path, handle); }

DWORD GetFileVersionInfoSizeA(const char* path, DWORD* handle) {
  std::u16string wide;
  if (!AnsiPath(path, &wide)) {
    if (handle) *handle = 0;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return SizeOf(wide.c_str(), handle);
}

BOOL GetFileVersionInfoW(const WCHAR* path, DWORD, DWORD length, void* data) {
  return Copy(path, length, data);
}

BOOL GetFileVersionInfoA(const char* path, DWORD, DWORD length, void* data) {
  std::u16string wide;
  if (!AnsiPath(path, &wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Copy(wide.c_str(), length, data);
}

BOOL VerQueryValueW(const void* block, const WCHAR* sub_block, void** buffer, UINT* length) {
  if (!sub_block) return 0;
  BlockView found;
  return QueryWide(block, sub_block, buffer, length, &found);
}

BOOL VerQueryValueA(const void* block, const char* sub_block, void** buffer, UINT* length) {
  std::u16string path;
  if (!sub_block || (*sub_block && !AnsiPath(sub_block, &path))) return 0;
  if (!buffer || !length) return 0;
  // The answer goes out only on success.
  void* value = nullptr;
  UINT value_length = 0;
  BlockView found;
  if (!QueryWide(block, path, &value, &value_length, &found)) return 0;
  if (!found.text) {
    *buffer = value;
    *length = value_length;
    return 1;
  }
  auto* root = static_cast<unsigned char*>(const_cast<void*>(block));
  // FindBlock found the root key, so the root is at least as long as its key; the flag needs the
  // padding after it too.
  if (!HasRootPadding(root) ||
      std::memcmp(root + kRoomFlagOffset, kRoomFlag, sizeof(kRoomFlag)) != 0) {
    return 0;
  }
  const DWORD padded = Align4(Get16(root));
  if (found.value_bytes < 2) {
    static char empty[1] = {'\0'};
    *buffer = empty;
    *length = 1;
    return 1;
  }
  // Each value's slot: twice its UTF-16 bytes, at twice its offset, so slots never overlap.
  unsigned char* slot = root + padded + 4 + 2 * found.value_offset;
  const int room = static_cast<int>(2 * found.value_bytes);
  std::u16string units(found.value_bytes / 2, u'\0');
  std::memcpy(units.data(), root + found.value_offset, units.size() * 2);
  while (!units.empty() && units.back() == u'\0') units.pop_back();  // the NUL is added below
  int bytes = 0;
  if (!units.empty()) {
    bytes = WideCharToMultiByte(CP_ACP, 0, units.data(), static_cast<int>(units.size()),
                                reinterpret_cast<char*>(slot), room - 1, nullptr, nullptr);
    if (bytes <= 0) return 0;
  }
  slot[bytes] = '\0';
  *buffer = slot;
  *length = static_cast<UINT>(bytes + 1);
  return 1;
}

}  // namespace plat
