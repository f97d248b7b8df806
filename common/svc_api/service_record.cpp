/*
 * Reads and writes fields of one fixed-size byte record in little-endian order, whatever the host
 * order. Every access is bounded by the record size. Integers out of range read as 0 and are not
 * written. Field views are clipped to the record, and text is read only when its NUL lies inside
 * the field. SplitEnvironmentBlock turns a block held in a field into its NAME=value strings.
 */
#include "common/svc_api/service_record.h"

#include <algorithm>
#include <cstring>

// Clearing first means no field of an earlier use of the record survives into the new request.
void ServiceRecordC::Start(ServiceRecordCode code) {
  Clear();
  SetInt32At(0, static_cast<std::int32_t>(code));
}

std::int32_t ServiceRecordC::Int32At(std::size_t offset) const {
  // The offset is unsigned, so a single check covers it. The last allowed offset is 41228, which
  // reads the record's final four bytes; 41230 gives 0.
  if (offset > kServiceRecordSize - 4) return 0;
  const std::uint8_t* p = bytes_.data() + offset;
  const std::uint32_t value =
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return static_cast<std::int32_t>(value);
}

void ServiceRecordC::SetInt32At(std::size_t offset, std::int32_t value) {
  // An offset out of range is ignored silently, with no error.
  if (offset > kServiceRecordSize - 4) return;
  const std::uint32_t bits = static_cast<std::uint32_t>(value);
  std::uint8_t* p = bytes_.data() + offset;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::string_view ServiceRecordC::BytesAt(ServiceRecordField field) const {
  // The size is clipped to what is left of the record: a field at 41000 of size 1024 yields 232
  // bytes.
  if (field.offset >= kServiceRecordSize) return {};
  const std::size_t size = std::min(field.size, kServiceRecordSize - field.offset);
  return {reinterpret_cast<const char*>(bytes_.data() + field.offset), size};
}

bool ServiceRecordC::TextAt(ServiceRecordField field, std::string* text) const {
  text->clear();
  const std::string_view bytes = BytesAt(field);
  const std::size_t end = bytes.find('\0');
  // The NUL must lie inside the field. A full field without one is refused and *text stays empty.
  if (end == std::string_view::npos) return false;
  text->assign(bytes.substr(0, end));
  return true;
}

bool ServiceRecordC::SetTextAt(ServiceRecordField field, std::string_view text) {
  const std::string_view room = BytesAt(field);
  // An empty view, from an offset past the end or a size of 0, leaves no room even for the NUL.
  if (room.empty()) return false;
  // Up to the text's own NUL, if it has one.
  text = text.substr(0, text.find('\0'));
  // One byte is kept for the NUL. In a 64-byte field, a 64-character text stores 63 characters,
  // puts its NUL at byte 63 and returns false. Bytes after the NUL are left as they were.
  const std::size_t length = std::min(text.size(), room.size() - 1);
  std::uint8_t* out = bytes_.data() + field.offset;
  std::memcpy(out, text.data(), length);
  out[length] = 0;
  return length == text.size();
}

std::size_t ServiceRecordC::SetBytesAt(ServiceRecordField field, std::string_view bytes) {
  const std::string_view room = BytesAt(field);
  const std::size_t length = std::min(bytes.size(), room.size());
  std::memcpy(bytes_.data() + field.offset, bytes.data(), length);
  return length;
}

// Each string runs up to the next NUL, and an empty string stops the split. For "A=1\0\0B=2\0\0"
// that gives {"A=1"}, and what follows is ignored. A missing NUL anywhere before the end gives
// false and an empty list.
bool SplitEnvironmentBlock(std::string_view block, std::vector<std::string>* entries) {
  entries->clear();
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = block.find('\0', at);
    if (end == std::string_view::npos) {
      entries->clear();
      return false;
    }
    if (end == at) return true;  // the empty string that ends the block
    entries->emplace_back(block.substr(at, end - at));
    at = end + 1;
  }
}
