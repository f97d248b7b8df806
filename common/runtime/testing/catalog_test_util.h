// Helpers of the message catalogue tests: catalogue files built byte by byte from the file
// layout, written below the test's machine root.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace catalog_test {

// One index entry. By default the text is stored after the index and the entry's length and
// offset point at it; set offset/length to store other values (a damaged entry).
struct CatalogEntryT {
  std::uint16_t set;
  std::uint32_t number;
  std::string text;
  std::int64_t offset = -1;  // -1: where the text is stored
  std::int32_t length = -1;  // -1: the text's length
};

inline void PutBigEndian(std::string* out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The bytes of an "openuict" file: magic, count, the entries sorted by (set, number), the texts.
// count_override replaces the stored count.
inline std::string CatalogBytes(std::vector<CatalogEntryT> entries,
                                std::int64_t count_override = -1,
                                const std::string& magic = "openuict") {
  std::sort(entries.begin(), entries.end(), [](const CatalogEntryT& a, const CatalogEntryT& b) {
    return a.set != b.set ? a.set < b.set : a.number < b.number;
  });
  std::string out = magic;
  PutBigEndian(&out, count_override >= 0 ? count_override : entries.size(), 4);
  std::uint64_t text_offset = 12 + 12 * entries.size();
  std::string texts;
  for (const CatalogEntryT& entry : entries) {
    PutBigEndian(&out, entry.set, 2);
    PutBigEndian(&out, entry.length >= 0 ? entry.length : entry.text.size(), 2);
    PutBigEndian(&out, entry.number, 4);
    PutBigEndian(&out, entry.offset >= 0 ? entry.offset : text_offset + texts.size(), 4);
    texts += entry.text;
  }
  return out + texts;
}

// Writes the bytes to the Linux path, creating its folders.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

}  // namespace catalog_test
