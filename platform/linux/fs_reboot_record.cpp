// The stored form of moves at restart: PendingFileRenameOperations, a REG_MULTI_SZ value of
// string pairs, and the "\??\" paths in it.
#include <string>

#include "platform/linux/fs_internal.h"

namespace plat {
namespace {

constexpr std::u16string_view kStoredPrefix = u"\\??\\";
constexpr std::u16string_view kLongPrefix = u"\\\\?\\";

}  // namespace

// Reads the value as little-endian UTF-16, one unit per pair of bytes, ignoring an odd last byte,
// and cuts it at each NUL; the strings then pair up as source and target. For example, the bytes
// of "a", NUL, "b", NUL, NUL give "a", "b" and a closing empty string, which is dropped, so one
// entry moves a to b.
std::vector<PendingFileRename> ParsePendingFileRenames(const std::uint8_t* data, std::size_t size) {
  std::vector<std::u16string> strings;
  std::u16string current;
  bool open = false;  // a string has begun and has not met its NUL
  for (std::size_t i = 0; data != nullptr && i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      strings.push_back(std::move(current));
      current.clear();
      open = false;
    } else {
      current += unit;
      open = true;
    }
  }
  // A last string that lost its NUL still counts.
  if (open) strings.push_back(std::move(current));
  // The list's own closing NUL reads as one more empty string.
  if (strings.size() % 2 == 1 && strings.back().empty()) strings.pop_back();

  std::vector<PendingFileRename> entries;
  for (std::size_t i = 0; i < strings.size(); i += 2) {
    PendingFileRename entry;
    entry.source = std::move(strings[i]);
    if (i + 1 < strings.size()) {
      entry.target = std::move(strings[i + 1]);
    } else {
      // A source left over without a target is kept, marked unpaired.
      entry.paired = false;
    }
    // A pair of two empty strings carries nothing and is skipped.
    if (entry.paired && entry.source.empty() && entry.target.empty()) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The inverse of ParsePendingFileRenames: each paired entry becomes two NUL-ended strings, one
// more empty string closes the list, and unpaired entries are left out.
std::vector<std::uint8_t> FormatPendingFileRenames(const std::vector<PendingFileRename>& entries) {
  std::vector<std::uint8_t> bytes;
  const auto put = [&bytes](std::u16string_view text) {
    for (char16_t unit : text) {
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
  };
  for (const PendingFileRename& entry : entries) {
    if (!entry.paired) continue;
    put(entry.source);
    put(entry.target);
  }
  put(std::u16string_view());
  return bytes;
}

bool PendingRenamePathToWindows(std::u16string_view stored, bool allow_replace,
                                std::u16string* windows_path, bool* replace) {
  *replace = false;
  if (!stored.empty() && stored.front() == u'!') {
    if (!allow_replace) return false;
    *replace = true;
    stored.remove_prefix(1);
  }
  if (stored.size() <= kStoredPrefix.size() ||
      stored.substr(0, kStoredPrefix.size()) != kStoredPrefix) {
    return false;
  }
  *windows_path = std::u16string(kLongPrefix);
  *windows_path += stored.substr(kStoredPrefix.size());
  return true;
}

}  // namespace plat
