// The shell link binary format: writing a link's bytes and reading them back.
#include <cstring>

#include "platform/shell_link.h"

namespace plat {
namespace {

// The header's fixed size, 0x4C or 76 bytes: the 4-byte size, the 16-byte class id, flags and
// attributes (4 each), three 8-byte times, file size, icon index and show command (4 each), hotkey
// and a reserved 16-bit word, and two reserved 32-bit words. ParseShellLink accepts only this
// exact value.
constexpr DWORD kHeaderSize = 0x4C;
// Seven 32-bit fields (28 bytes), matching the seven Put32 calls at the start of PutLinkInfo;
// offsets inside the link info are counted from its first byte.
constexpr DWORD kLinkInfoHeaderSize = 0x1C;
// Link info flag bit: when it is set, ReadLinkInfo reads the local base path at the base offset;
// otherwise the target stays empty.
constexpr DWORD kVolumeIdAndLocalBasePath = 0x1;
constexpr DWORD kDriveFixed = 3;
// The string data's texts, in their order in the file, with the flag that says each is there.
constexpr DWORD kStringFlags[] = {SLDF_HAS_NAME, SLDF_HAS_RELPATH, SLDF_HAS_WORKINGDIR,
                                  SLDF_HAS_ARGS, SLDF_HAS_ICONLOCATION};

// Parallel to kStringFlags: index i pairs a flag with its field, and the loops in
// SerializeShellLink and ParseShellLink walk both arrays in this order, so reordering either array
// changes the file layout.
std::u16string ShellLinkDataC::*const kStringFields[] = {
    &ShellLinkDataC::name, &ShellLinkDataC::relative_path, &ShellLinkDataC::working_directory,
    &ShellLinkDataC::arguments, &ShellLinkDataC::icon_location};

// Values are stored little-endian, low byte first, and the ReaderC methods read them back the same
// way.
void Put16(std::string* out, std::uint16_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>(value >> 8));
}
void Put32(std::string* out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>(value >> shift));
}
void Put64(std::string* out, std::uint64_t value) {
  Put32(out, static_cast<std::uint32_t>(value));
  Put32(out, static_cast<std::uint32_t>(value >> 32));
}

// The link class id in its stored form: Data1 to Data3 little-endian, then Data4's bytes.
void PutLinkClass(std::string* out) {
  Put32(out, CLSID_ShellLink.Data1);
  Put16(out, CLSID_ShellLink.Data2);
  Put16(out, CLSID_ShellLink.Data3);
  out->append(reinterpret_cast<const char*>(CLSID_ShellLink.Data4), 8);
}

// A reader over the bytes that never goes past their end.
class ReaderC {
 public:
  // Every read checks Left() first and moves the position only on success. A failed read leaves
  // the position unchanged, and callers then give up on the whole parse.
  explicit ReaderC(std::string_view bytes) : bytes_(bytes) {}
  std::size_t Position() const { return position_; }
  std::size_t Left() const { return bytes_.size() - position_; }
  bool Skip(std::size_t count) {
    if (count > Left()) return false;
    position_ += count;
    return true;
  }
  // The view points into the reader's bytes without copying them, so it is valid only while those
  // bytes live.
  bool Take(std::size_t count, std::string_view* out) {
    if (count > Left()) return false;
    *out = bytes_.substr(position_, count);
    position_ += count;
    return true;
  }
  bool U16(std::uint16_t* value) {
    std::string_view raw;
    if (!Take(2, &raw)) return false;
    *value = static_cast<std::uint16_t>(static_cast<unsigned char>(raw[0]) |
                                        static_cast<unsigned char>(raw[1]) << 8);
    return true;
  }
  bool U32(std::uint32_t* value) {
    std::string_view raw;
    if (!Take(4, &raw)) return false;
    *value = 0;
    // Builds the value from the highest byte down, so raw[0] ends up lowest: the bytes 01 02 03 04
    // give 0x04030201.
    for (int i = 3; i >= 0; --i) *value = *value << 8 | static_cast<unsigned char>(raw[i]);
    return true;
  }
  bool U64(std::uint64_t* value) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (!U32(&low) || !U32(&high)) return false;
    *value = static_cast<std::uint64_t>(high) << 32 | low;
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// Reads without moving any reader. The caller must make sure that offset + 4 is within the bytes;
// ParseShellLink checks Left() >= 4 first.
std::uint32_t Read32At(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  }
  return value;
}

// The link info of a target on a fixed drive: a volume id without label and the local base path.
void PutLinkInfo(std::string* out, const std::string& target) {
  // 16 bytes for the four 32-bit fields plus 1 byte for the label's terminator, giving 17.
  constexpr DWORD kVolumeIdSize = 0x11;  // four fields and an empty label
  const DWORD volume_offset = kLinkInfoHeaderSize;
  const DWORD base_offset = volume_offset + kVolumeIdSize;
  // With the target "C:\a" (4 bytes), the volume id starts at 28, the base path at 45, the suffix
  // at 45 + 4 + 1 = 50, and the total size is 51.
  const DWORD suffix_offset = base_offset + static_cast<DWORD>(target.size()) + 1;
  const DWORD size = suffix_offset + 1;
  Put32(out, size);
  Put32(out, kLinkInfoHeaderSize);
  Put32(out, kVolumeIdAndLocalBasePath);
  Put32(out, volume_offset);
  Put32(out, base_offset);
  Put32(out, 0);  // no network part
  Put32(out, suffix_offset);
  Put32(out, kVolumeIdSize);
  Put32(out, kDriveFixed);
  Put32(out, 0);     // serial number
  // This offset is relative to the volume id. It points at byte 16, the single '\0' written next,
  // which makes the label empty.
  Put32(out, 0x10);  // label offset
  out->push_back('\0');
  out->append(target);
  out->push_back('\0');
  out->push_back('\0');  // empty common path suffix
}

// Reads the five leading fields, checks that the declared size fits the remaining bytes, copies
// the base path when its flag is set, and then skips to the end of the structure. The skip is
// measured from the structure's start, so unread fields and trailing data are passed over.
bool ReadLinkInfo(ReaderC* reader, std::string_view bytes, std::string* target) {
  const std::size_t start = reader->Position();
  std::uint32_t size = 0;
  std::uint32_t header_size = 0;
  std::uint32_t info_flags = 0;
  std::uint32_t volume_offset = 0;
  std::uint32_t base_offset = 0;
  if (!reader->U32(&size) || !reader->U32(&header_size) || !reader->U32(&info_flags) ||
      !reader->U32(&volume_offset) || !reader->U32(&base_offset)) {
    return false;
  }
  if (size < kLinkInfoHeaderSize || header_size < kLinkInfoHeaderSize || header_size > size ||
      size > bytes.size() - start) {
    return false;
  }
  const std::string_view info = bytes.substr(start, size);
  target->clear();
  if (info_flags & kVolumeIdAndLocalBasePath) {
    // The base path must begin after the header and inside the structure, and it must end with a
    // '\0' within the structure.
    if (base_offset < header_size || base_offset >= size) return false;
    const std::string_view rest = info.substr(base_offset);
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return false;
    target->assign(rest.substr(0, end));
  }
  // 20 bytes have been read at this point, and size is at least 28, so the skip count is never
  // negative.
  return reader->Skip(size - (reader->Position() - start));
}

}  // namespace

std::string SerializeShellLink(const ShellLinkDataC& data) {
  // The flags follow the data, not the caller. Text is always written as UTF-16, so the unicode
  // flag is forced on. No ID list is ever written, so its flag is cleared. Link info is flagged
  // only when there is a target.
  DWORD flags = data.flags | SLDF_UNICODE;
  flags &= ~(SLDF_HAS_ID_LIST | SLDF_HAS_LINK_INFO);
  if (!data.target.empty()) flags |= SLDF_HAS_LINK_INFO;
  // Each string flag is set exactly when its field is non-empty, so a flag set on an empty field
  // is dropped.
  for (std::size_t i = 0; i < std::size(kStringFlags); ++i) {
    if ((data.*kStringFields[i]).empty()) {
      flags &= ~kStringFlags[i];
    } else {
      flags |= kStringFlags[i];
    }
  }
  std::string out;
  Put32(&out, kHeaderSize);
  PutLinkClass(&out);
  Put32(&out, flags);
  Put32(&out, data.file_attributes);
  Put64(&out, data.creation_time);
  Put64(&out, data.access_time);
  Put64(&out, data.write_time);
  Put32(&out, data.file_size);
  Put32(&out, static_cast<std::uint32_t>(data.icon_index));
  Put32(&out, data.show_command);
  Put16(&out, data.hotkey);
  // The reserved words (2 + 4 + 4 bytes) are zero; ParseShellLink reads them back as the reserved
  // U16 followed by Skip(8).
  Put16(&out, 0);
  Put32(&out, 0);
  Put32(&out, 0);
  if (flags & SLDF_HAS_LINK_INFO) PutLinkInfo(&out, data.target);
  for (std::size_t i = 0; i < std::size(kStringFlags); ++i) {
    if (!(flags & kStringFlags[i])) continue;
    const std::u16string& text = data.*kStringFields[i];
    // The count is stored in 16 bits, so longer text is cut to its first 0xFFFF code units.
    const std::size_t count = text.size() < 0xFFFF ? text.size() : 0xFFFF;
    Put16(&out, static_cast<std::uint16_t>(count));
    for (std::size_t c = 0; c < count; ++c) Put16(&out, text[c]);
  }
  // Each block is written exactly as stored. ParseShellLink keeps every block whole, including its
  // own size field, so the blocks survive a round trip.
  for (const std::string& block : data.extra_blocks) out.append(block);
  Put32(&out, 0);  // the terminal block
  return out;
}

bool ParseShellLink(std::string_view bytes, ShellLinkDataC* data) {
  ReaderC reader(bytes);
  std::uint32_t header_size = 0;
  std::string_view clsid;
  if (!reader.U32(&header_size) || header_size != kHeaderSize || !reader.Take(16, &clsid)) {
    return false;
  }
  std::string expected;
  PutLinkClass(&expected);
  if (clsid != expected) return false;
  // Filled separately so that *data changes only when the whole parse succeeds.
  ShellLinkDataC result;
  std::uint32_t icon_index = 0;
  std::uint16_t reserved = 0;
  if (!reader.U32(&result.flags) || !reader.U32(&result.file_attributes) ||
      !reader.U64(&result.creation_time) || !reader.U64(&result.access_time) ||
      !reader.U64(&result.write_time) || !reader.U32(&result.file_size) ||
      !reader.U32(&icon_index) || !reader.U32(&result.show_command) ||
      !reader.U16(&result.hotkey) || !reader.U16(&reserved) || !reader.Skip(8)) {
    return false;
  }
  result.icon_index = static_cast<std::int32_t>(icon_index);
  if (result.flags & SLDF_HAS_ID_LIST) {
    std::uint16_t list_size = 0;
    // The ID list is skipped, not kept, and SerializeShellLink never writes one back.
    if (!reader.U16(&list_size) || !reader.Skip(list_size)) return false;
  }
  if ((result.flags & SLDF_HAS_LINK_INFO) && !ReadLinkInfo(&reader, bytes, &result.target)) {
    return false;
  }
  const bool unicode = (result.flags & SLDF_UNICODE) != 0;
  for (std::size_t i = 0; i < std::size(kStringFlags); ++i) {
    if (!(result.flags & kStringFlags[i])) continue;
    std::uint16_t count = 0;
    std::string_view raw;
    // count is in characters: two bytes each with the unicode flag, one byte each without. Single
    // bytes are widened one to one, with no code page conversion.
    if (!reader.U16(&count) || !reader.Take(unicode ? count * 2u : count, &raw)) return false;
    std::u16string& text = result.*kStringFields[i];
    text.clear();
    for (std::size_t c = 0; c < count; ++c) {
      text.push_back(unicode
                         ? static_cast<char16_t>(static_cast<unsigned char>(raw[2 * c]) |
                                                 static_cast<unsigned char>(raw[2 * c + 1]) << 8)
                         : static_cast<char16_t>(static_cast<unsigned char>(raw[c])));
    }
  }
  // The extra data: blocks until one whose size is below 4 (the terminal block).
  for (;;) {
    // Fewer than 4 bytes left means the terminal block is missing, which fails the parse.
    if (reader.Left() < 4) return false;
    const std::uint32_t size = Read32At(bytes, reader.Position());
    // The terminal block is neither consumed nor kept, and any bytes after it are ignored.
    if (size < 4) break;
    std::string_view block;
    // A block's size includes its own 4-byte size field; any size from 4 to 7 is rejected.
    if (size < 8 || !reader.Take(size, &block)) return false;
    result.extra_blocks.emplace_back(block);
  }
  *data = std::move(result);
  return true;
}

}  // namespace plat
