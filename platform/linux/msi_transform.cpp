// Transform files: the compound file's streams, the string pool and the rows of each table.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/linux/msi_transform.h"
#include "platform/text.h"

namespace plat::msi_internal {
namespace {

// Sector numbers above kMaxRegularSector are markers rather than places in the file: a FAT chain
// ends at kEndOfChain, and a directory link of kNoStream points at no entry.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::size_t kEntrySize = 128;
constexpr char16_t kTableMarker = 0x4840;

// Little-endian reads with no bounds check, so callers must keep at+1 (at+3 for Read32) inside
// bytes.
std::uint32_t Read16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

std::uint32_t Read32(std::string_view bytes, std::size_t at) {
  return Read16(bytes, at) | (Read16(bytes, at + 2) << 16);
}

// Read is the only entry point and fills the members in a fixed order: the header's sizes, then
// the FAT through ReadFat, then the directory, mini stream and mini FAT through ReadChain, and
// only then the walk of the root's children that uses Entry and ReadMiniChain.
class CompoundFileC {
 public:
  explicit CompoundFileC(std::string_view file) : file_(file) {}

  bool Read(std::vector<std::pair<std::u16string, std::string>>* streams) {
    static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // Anything shorter than one 512-byte header, or lacking the fixed signature, is rejected
    // before any header field is read.
    if (file_.size() < 512 || std::memcmp(file_.data(), kSignature, 8) != 0) return false;
    const std::uint32_t sector_shift = Read16(file_, 30);
    const std::uint32_t mini_shift = Read16(file_, 32);
    // Only 512- or 4096-byte sectors and 64-byte mini sectors are accepted; ReadMiniChain relies
    // on the 64.
    if ((sector_shift != 9 && sector_shift != 12) || mini_shift != 6) return false;
    sector_size_ = std::size_t{1} << sector_shift;
    if (file_.size() < 2 * sector_size_) return false;
    // Sector n lies at (n+1)*sector_size_; e.g. a 2048-byte file with 512-byte sectors gives
    // sector_count_ 3, and bytes past the last whole sector are never read.
    sector_count_ = file_.size() / sector_size_ - 1;  // the header takes the first
    cutoff_ = Read32(file_, 56);
    if (!ReadFat()) return false;
    std::string directory;
    if (!ReadChain(Read32(file_, 48), &directory)) return false;
    const std::size_t entries = directory.size() / kEntrySize;
    // Entry 0 must be the root storage; its start and size locate the mini stream that holds every
    // stream smaller than cutoff_.
    if (entries == 0 || Entry(directory, 0).type != 5) return false;
    const EntryS root = Entry(directory, 0);
    std::string mini_stream;
    // A chain covers whole sectors, so it may be longer than the root's size and is cut back to
    // root.size.
    if (!ReadChain(root.start, &mini_stream) || mini_stream.size() < root.size) return false;
    mini_stream.resize(root.size);
    std::string mini_fat_bytes;
    // The mini FAT is read only when the header gives it a nonzero count; otherwise mini_fat_
    // stays empty and every non-empty mini stream read fails.
    if (Read32(file_, 64) != 0 && !ReadChain(Read32(file_, 60), &mini_fat_bytes)) return false;
    for (std::size_t at = 0; at + 4 <= mini_fat_bytes.size(); at += 4) {
      mini_fat_.push_back(Read32(mini_fat_bytes, at));
    }
    // The root's children, walked without recursion; each entry at most once.
    std::vector<bool> seen(entries, false);
    // Only the root's child is pushed as a child; each visited entry then pushes its left and
    // right siblings, so storages below the root are passed through but never entered.
    std::vector<std::uint32_t> pending = {root.child};
    std::size_t total = 0;
    while (!pending.empty()) {
      const std::uint32_t index = pending.back();
      pending.pop_back();
      if (index == kNoStream) continue;
      // An index out of range, or one reached twice through a loop or a shared link, fails the
      // whole read rather than skipping the entry.
      if (index >= entries || seen[index]) return false;
      seen[index] = true;
      const EntryS entry = Entry(directory, index);
      pending.push_back(entry.left);
      pending.push_back(entry.right);
      if (entry.type != 2) continue;
      std::string data;
      // e.g. with cutoff_ 4096, a 100-byte stream is gathered from two 64-byte mini sectors, while
      // a 5000-byte one comes from ordinary sectors.
      if (entry.size < cutoff_) {
        if (!ReadMiniChain(mini_stream, entry.start, entry.size, &data)) return false;
      } else if (!ReadChain(entry.start, &data) || data.size() < entry.size) {
        return false;
      }
      // Both readers gather whole sectors, so the data is trimmed to the entry's exact size.
      data.resize(entry.size);
      // Streams share no sectors: together they hold no more than the file.
      total += data.size();
      if (total > file_.size()) return false;
      streams->emplace_back(entry.name, std::move(data));
    }
    return true;
  }

 private:
  // One decoded directory entry; left, right and child are indexes of other entries in the
  // directory, or kNoStream.
  struct EntryS {
    std::u16string name;
    std::uint8_t type = 0;
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    std::uint32_t start = kEndOfChain;
    std::uint64_t size = 0;
  };

  // The caller keeps index below the entry count, so the 128-byte slice lies inside directory. The
  // stored name length is capped at 64 bytes and reading stops at the first zero unit; e.g. a
  // length of 10 yields at most 5 UTF-16 units.
  EntryS Entry(const std::string& directory, std::size_t index) const {
    const std::string_view bytes(directory.data() + index * kEntrySize, kEntrySize);
    EntryS entry;
    const std::uint32_t name_bytes = std::min<std::uint32_t>(Read16(bytes, 64), 64);
    for (std::uint32_t at = 0; at + 1 < name_bytes; at += 2) {
      const char16_t c = static_cast<char16_t>(Read16(bytes, at));
      if (c == 0) break;
      entry.name.push_back(c);
    }
    entry.type = static_cast<std::uint8_t>(bytes[66]);
    entry.left = Read32(bytes, 68);
    entry.right = Read32(bytes, 72);
    entry.child = Read32(bytes, 76);
    entry.start = Read32(bytes, 116);
    // Files of 512-byte sectors keep only the low half of the size.
    entry.size = sector_size_ == 512 ? Read32(bytes, 120)
                                     : Read32(bytes, 120) | (std::uint64_t{Read32(bytes, 124)} << 32);
    return entry;
  }

  // Callers check sector < sector_count_ first, so the slice is always one whole sector inside the
  // file.
  std::string_view Sector(std::uint32_t sector) const {
    return file_.substr((std::size_t{sector} + 1) * sector_size_, sector_size_);
  }

  // Collects fat_count FAT sector numbers, up to 109 from the header and the rest from DIFAT
  // sectors whose last slot links to the next one; difat_seen bounds that chain so a loop fails
  // instead of spinning. Each FAT sector then adds sector_size_/4 entries to fat_.
  bool ReadFat() {
    const std::size_t per_sector = sector_size_ / 4;
    std::vector<std::uint32_t> fat_sectors;
    const std::uint32_t fat_count = Read32(file_, 44);
    // A count above the number of sectors is rejected here, keeping fat_sectors and fat_ no larger
    // than the file allows.
    if (fat_count > sector_count_) return false;
    for (std::size_t i = 0; i < 109 && fat_sectors.size() < fat_count; ++i) {
      fat_sectors.push_back(Read32(file_, 76 + i * 4));
    }
    std::uint32_t difat = Read32(file_, 68);
    std::size_t difat_seen = 0;
    while (fat_sectors.size() < fat_count) {
      if (difat >= sector_count_ || ++difat_seen > sector_count_) return false;
      const std::string_view sector = Sector(difat);
      for (std::size_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_count; ++i) {
        fat_sectors.push_back(Read32(sector, i * 4));
      }
      difat = Read32(sector, (per_sector - 1) * 4);
    }
    for (std::uint32_t sector : fat_sectors) {
      if (sector >= sector_count_) return false;
      const std::string_view bytes = Sector(sector);
      for (std::size_t i = 0; i < per_sector; ++i) fat_.push_back(Read32(bytes, i * 4));
    }
    return true;
  }

  // The sectors of a chain, each once; false for a chain that leaves the file or loops.
  bool ReadChain(std::uint32_t start, std::string* out) const {
    std::size_t steps = 0;
    // Each sector is range-checked before Sector and fat_[sector] use it; the step bound equals
    // the sector count, since a chain visiting no sector twice cannot be longer.
    for (std::uint32_t sector = start; sector != kEndOfChain; sector = fat_[sector]) {
      if (sector > kMaxRegularSector || sector >= sector_count_ || sector >= fat_.size() ||
          ++steps > sector_count_) {
        return false;
      }
      out->append(Sector(sector));
    }
    return true;
  }

  bool ReadMiniChain(const std::string& mini_stream, std::uint32_t start, std::uint64_t size,
                     std::string* out) const {
    const std::size_t sectors = mini_stream.size() / 64;
    std::size_t steps = 0;
    // The loop ends once size bytes are gathered rather than at an end marker, so a size of 0
    // reads nothing and succeeds. Mini sector n sits at n*64 in mini_stream, and a partial last
    // mini sector is never counted.
    for (std::uint32_t sector = start; out->size() < size; sector = mini_fat_[sector]) {
      if (sector >= sectors || sector >= mini_fat_.size() || ++steps > sectors) return false;
      out->append(mini_stream, std::size_t{sector} * 64, 64);
    }
    return true;
  }

  std::string_view file_;
  std::size_t sector_size_ = 512;
  std::size_t sector_count_ = 0;
  std::uint32_t cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
};

// Maps a 6-bit value to one of 64 characters; higher bits are masked off, so callers may pass an
// unshifted remainder.
char NameCharacter(int code) {
  static const char kCharacters[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
  return kCharacters[code & 0x3F];
}

// Two passes per conversion, sizing first and then filling. Empty input is answered before
// converting, because a zero result from the sizing call is treated as failure.
std::optional<std::string> Utf8OfCodePage(std::uint32_t codepage, std::string_view bytes) {
  if (bytes.empty()) return std::string();
  const int length = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(codepage, 0, bytes.data(), length, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(codepage, 0, bytes.data(), length, wide.data(), units);
  const int out = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (out <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(out), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, utf8.data(), out, nullptr, nullptr);
  return utf8;
}

}  // namespace

bool ReadCompoundStreams(std::string_view file,
                         std::vector<std::pair<std::u16string, std::string>>* streams) {
  streams->clear();
  // Clearing first drops streams from an earlier call, though a read that fails midway can leave
  // the streams it had already added.
  return CompoundFileC(file).Read(streams);
}

// A unit from 0x3800 to 0x47FF carries two characters, low six bits first; e.g. 0x3881 is 0x3800 +
// 1 + (2 << 6) and decodes to "12". Units 0x4800-0x483F carry one, and nonzero ASCII units pass
// through. A name that is only the marker decodes to an empty table name.
std::optional<std::string> DecodeTableStreamName(const std::u16string& name) {
  if (name.empty() || name[0] != kTableMarker) return std::nullopt;
  std::string table;
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c >= 0x3800 && c < 0x4800) {
      table.push_back(NameCharacter(c - 0x3800));
      table.push_back(NameCharacter((c - 0x3800) >> 6));
    } else if (c >= 0x4800 && c < 0x4840) {
      table.push_back(NameCharacter(c - 0x4800));
    } else if (c < 0x80 && c > 0) {
      table.push_back(static_cast<char>(c));
    } else {
      return std::nullopt;  // no table name holds it
    }
  }
  return table;
}

bool ReadTransform(std::string_view file, TransformS* transform) {
  std::vector<std::pair<std::u16string, std::string>> streams;
  if (!ReadCompoundStreams(file, &streams)) return false;
  // These point into streams, which is not changed after the loop; a later _StringPool or
  // _StringData stream replaces an earlier one.
  const std::string* pool = nullptr;
  const std::string* data = nullptr;
  transform->tables.clear();
  for (const auto& [name, bytes] : streams) {
    const std::optional<std::string> table = DecodeTableStreamName(name);
    if (!table) continue;
    if (*table == "_StringPool") {
      pool = &bytes;
    } else if (*table == "_StringData") {
      data = &bytes;
    } else {
      transform->tables.emplace_back(*table, bytes);
    }
  }
  if (pool == nullptr || data == nullptr || pool->size() < 4) return false;
  // The pool's first 4-byte entry is its header: the low 16 bits of the code page, then flags
  // whose low 15 bits extend it and whose top bit selects 3-byte string ids.
  const std::uint32_t flags = Read16(*pool, 2);
  const std::uint32_t codepage = Read16(*pool, 0) | ((flags & 0x7FFF) << 16);
  transform->bytes_per_string = (flags & 0x8000) != 0 ? 3 : 2;
  // Id 0 is the empty no-string entry. Each later pool entry gives a length and a reference count,
  // and the strings lie end to end in _StringData in id order, with offset tracking the position.
  transform->strings.assign(1, std::string());
  const std::size_t count = pool->size() / 4;
  std::size_t offset = 0;
  for (std::size_t i = 1; i < count;) {
    std::size_t length = Read16(*pool, i * 4);
    const std::uint32_t references = Read16(*pool, i * 4 + 2);
    if (length == 0 && references == 0) {  // an unused id
      transform->strings.emplace_back();
      ++i;
      continue;
    }
    if (length == 0) {  // a string of 64 KiB or more: its length in the next entry
      if (i + 1 >= count) return false;
      // e.g. a 70000-byte string: the next entry holds 0x1170 then 0x0001, giving 0x11170; the two
      // pool entries yield a single id.
      length = Read16(*pool, (i + 1) * 4) | (std::size_t{Read16(*pool, (i + 1) * 4 + 2)} << 16);
      i += 2;
    } else {
      ++i;
    }
    // offset never passes data->size(), so this subtraction cannot wrap, and a length running past
    // the data fails.
    if (length > data->size() - offset) return false;
    const std::optional<std::string> text =
        Utf8OfCodePage(codepage, std::string_view(*data).substr(offset, length));
    if (!text) return false;
    transform->strings.push_back(*text);
    offset += length;
  }
  return true;
}

bool ReadTransformRows(const TransformS& transform, std::string_view stream,
                       const std::vector<TransformColumnS>& columns,
                       std::vector<TransformRowS>* rows) {
  rows->clear();
  const std::size_t reference = transform.bytes_per_string;
  // Text and stream fields are string ids of bytes_per_string bytes (2 or 3); integer fields take
  // the column's own width.
  const auto width = [reference](const TransformColumnS& column) {
    return column.text || column.binary ? reference : static_cast<std::size_t>(column.bytes);
  };
  for (std::size_t at = 0; at < stream.size();) {
    if (stream.size() - at < 2) return false;
    // Low bit set means insert, with the top byte counting leading columns; e.g. 0x0301 inserts a
    // row holding columns 0-2. Otherwise 0 deletes with only key columns following, and any other
    // mask updates the flagged columns plus every key column.
    const std::uint32_t mask = Read16(stream, at);
    at += 2;
    TransformRowS row;
    row.present.assign(columns.size(), false);
    row.fields.resize(columns.size());
    if ((mask & 1) != 0) {
      const std::size_t count = mask >> 8;
      if (count > columns.size()) return false;
      row.op = TransformRowOp::kInsert;
      for (std::size_t i = 0; i < count; ++i) row.present[i] = true;
    } else {
      row.op = mask == 0 ? TransformRowOp::kDelete : TransformRowOp::kUpdate;
      // With fewer than 16 columns, a bit above the last column fails the stream; columns from 16
      // on can only appear as keys.
      if (columns.size() < 16 && (mask >> columns.size()) != 0) return false;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        row.present[i] = columns[i].key || (i < 16 && ((mask >> i) & 1) != 0);
      }
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!row.present[i]) continue;
      const std::size_t bytes = width(columns[i]);
      if (stream.size() - at < bytes) return false;
      std::uint32_t value = 0;
      for (std::size_t b = 0; b < bytes; ++b) {
        value |= std::uint32_t{static_cast<std::uint8_t>(stream[at + b])} << (8 * b);
      }
      at += bytes;
      if (columns[i].binary) continue;  // the stream's bytes are not carried over
      if (columns[i].text) {
        if (value >= transform.strings.size()) return false;
        // Id 0 leaves the field empty, which stands for null.
        if (value != 0) row.fields[i] = transform.strings[value];
      } else if (value != 0) {
        // Integers are stored offset: 2-byte values by 0x8000, 4-byte ones with the top bit
        // flipped; e.g. 0x8005 gives 5, 0x7FFF gives -1 and 0x80000005 gives 5.
        const long long number = bytes == 2 ? static_cast<long long>(value) - 0x8000
                                            : static_cast<std::int32_t>(value ^ 0x80000000u);
        row.fields[i] = std::to_string(number);
      }
    }
    rows->push_back(std::move(row));
  }
  return true;
}

}  // namespace plat::msi_internal
