// Makes the version block (VS_VERSIONINFO, UTF-16 layout) of one of the system's programs or
// libraries, as a C++ source that puts it into the ELF section ".veldrane_version", where the
// platform layer's GetFileVersionInfo finds it. Used by cmake/version_resource.cmake.
//
//   make_version_resource --output FILE.cpp --type app|dll --file-version A.B.C.D
//                         [--product-version A.B.C.D] [--string Key=Value]...
//
// Strings go into one table for US English and Unicode ("040904b0"), in the order given; values
// are UTF-8.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// One node of the version tree. Serialize writes a node as a 16-bit length, value_length and type,
// then the NUL-terminated UTF-16 key, the value bytes and the children. Each part starts on a
// 4-byte boundary.
struct Block {
  std::u16string key;
  std::vector<unsigned char> value;
  std::uint16_t value_length = 0;  // characters for text, bytes for binary
  std::uint16_t type = 0;          // 1 text, 0 binary
  std::vector<Block> children;
};

// Decodes UTF-8 by the pattern of each lead byte. It rejects bad lead bytes, truncated or
// malformed continuation bytes, values above 0x10FFFF and surrogate code points. After a false
// return, out may hold a partial result.
bool Utf8ToUtf16(const std::string& text, std::u16string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::uint32_t code = 0;
    int extra = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // A two-byte sequence whose lead is the last byte has i + 1 equal to the size, so it is
    // rejected before any byte past the end is read.
    if (extra > 0 && i + static_cast<std::size_t>(extra) >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    // A code point above the BMP becomes a surrogate pair. For U+1F600, subtracting 0x10000 leaves
    // 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(code));
    }
  }
  return true;
}

// Reads one to four decimal numbers separated by dots, and missing parts stay 0, so "1.2" gives ms
// 0x00010002 and ls 0. The digit check before strtoul rejects signs, spaces and empty parts, so
// "1." and "1..2" both fail. A fifth part fails at the i == 3 test.
bool ParseVersion(const std::string& text, std::uint32_t* ms, std::uint32_t* ls) {
  unsigned long parts[4] = {0, 0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    char* end = nullptr;
    parts[i] = std::strtoul(text.c_str() + pos, &end, 10);
    if (parts[i] > 0xFFFF) return false;
    pos = static_cast<std::size_t>(end - text.c_str());
    if (pos == text.size()) break;
    if (text[pos] != '.' || i == 3) return false;
    ++pos;
  }
  *ms = static_cast<std::uint32_t>((parts[0] << 16) | parts[1]);
  *ls = static_cast<std::uint32_t>((parts[2] << 16) | parts[3]);
  return true;
}

// Writes little-endian, low byte first, and keeps only the low 16 bits of value.
void Put16(std::vector<unsigned char>* out, std::uint32_t value) {
  out->push_back(static_cast<unsigned char>(value));
  out->push_back(static_cast<unsigned char>(value >> 8));
}

void Put32(std::vector<unsigned char>* out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

void Pad4(std::vector<unsigned char>* out) {
  while (out->size() % 4 != 0) out->push_back(0);
}

// The patched length covers the block from its header through its last child. Padding after the
// block is not counted; the next block's Pad4 adds it. The call fails for a block over 65535
// bytes, which the 16-bit field cannot hold.
bool Serialize(const Block& block, std::vector<unsigned char>* out) {
  Pad4(out);
  const std::size_t start = out->size();
  Put16(out, 0);  // the length, patched below
  Put16(out, block.value_length);
  Put16(out, block.type);
  for (char16_t unit : block.key) Put16(out, unit);
  Put16(out, 0);
  Pad4(out);
  out->insert(out->end(), block.value.begin(), block.value.end());
  for (const Block& child : block.children) {
    if (!Serialize(child, out)) return false;
  }
  const std::size_t length = out->size() - start;
  if (length > 0xFFFF) return false;
  (*out)[start] = static_cast<unsigned char>(length);
  (*out)[start + 1] = static_cast<unsigned char>(length >> 8);
  return true;
}

// value_length counts UTF-16 units including the terminator, so "1.0" gives 4 while the value
// holds 8 bytes.
Block TextBlock(const std::u16string& key, const std::u16string& text) {
  Block block;
  block.key = key;
  block.type = 1;
  std::u16string with_nul = text;
  with_nul.push_back(u'\0');
  for (char16_t unit : with_nul) Put16(&block.value, unit);
  block.value_length = static_cast<std::uint16_t>(with_nul.size());
  return block;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "make_version_resource: %s\n", message.c_str());
  return 1;
}

// Writes the source to the output, rewriting a regular file only when its text changes, so a
// build does not recompile for nothing. Only a regular file is read back: a folder cannot be
// read, and a device such as /dev/zero or /dev/full never ends.
int WriteOutput(const std::string& output, const std::string& source) {
  std::error_code error;
  // If the path is missing or its status fails, it is neither a folder nor a regular file, so the
  // code goes straight to writing.
  const std::filesystem::file_status status = std::filesystem::status(output, error);
  if (std::filesystem::is_directory(status)) return Fail(output + " is a folder, not a file");
  if (std::filesystem::is_regular_file(status)) {
    std::ifstream in(output, std::ios::binary);
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // If the file cannot be read in full, in is false and the file is rewritten.
    if (in && old == source) return 0;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (!out) return Fail("cannot open " + output + ": " + std::strerror(errno));
  out << source;
  // Closing flushes the stream, so a late write error shows up in the check that follows.
  out.close();
  if (!out) return Fail("cannot write " + output + ": " + std::strerror(errno));
  return 0;
}

// Every option takes exactly one value, so an option without a value at the end fails. A repeated
// option replaces the earlier one, except --string, which appends in the order given.
int Run(int argc, char** argv) {
  std::string output, type = "app", file_version, product_version;
  std::vector<std::pair<std::u16string, std::u16string>> strings;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Fail("an option lacks its value");
    const std::string value = argv[++i];
    if (option == "--output") {
      output = value;
    } else if (option == "--type") {
      type = value;
    } else if (option == "--file-version") {
      file_version = value;
    } else if (option == "--product-version") {
      product_version = value;
    } else if (option == "--string") {
      // The key is everything before the first '=', and it must not be empty. The text may be
      // empty or may contain more '=' signs.
      const std::size_t eq = value.find('=');
      std::u16string key, text;
      if (eq == std::string::npos || eq == 0 || !Utf8ToUtf16(value.substr(0, eq), &key) ||
          !Utf8ToUtf16(value.substr(eq + 1), &text)) {
        return Fail("a --string is not Key=Value in UTF-8");
      }
      strings.emplace_back(key, text);
    } else {
      return Fail("unknown option");
    }
  }
  if (output.empty() || file_version.empty()) return Fail("--output and --file-version are needed");
  if (type != "app" && type != "dll") return Fail("--type is app or dll");
  if (product_version.empty()) product_version = file_version;
  std::uint32_t file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
  if (!ParseVersion(file_version, &file_ms, &file_ls) ||
      !ParseVersion(product_version, &product_ms, &product_ls)) {
    return Fail("a version is not up to four numbers of 0-65535 separated by dots");
  }

  Block root;
  root.key = u"VS_VERSION_INFO";
  root.type = 0;
  // These are the thirteen 32-bit fields of the fixed part. Each version is split into its high
  // and low halves, and the tenth field is 1 for app and 2 for dll. This makes value_length below
  // 52 bytes.
  for (std::uint32_t field : {0xFEEF04BDu, 0x00010000u, file_ms, file_ls, product_ms, product_ls,
                              0x3Fu, 0u, 0x00040004u, type == "app" ? 1u : 2u, 0u, 0u, 0u}) {
    Put32(&root.value, field);
  }
  root.value_length = static_cast<std::uint16_t>(root.value.size());

  Block table;
  table.key = u"040904b0";
  table.type = 1;
  for (const auto& [key, text] : strings) table.children.push_back(TextBlock(key, text));
  Block string_info;
  string_info.key = u"StringFileInfo";
  string_info.type = 1;
  string_info.children.push_back(table);

  Block translation;
  translation.key = u"Translation";
  translation.type = 0;
  Put16(&translation.value, 0x0409);
  Put16(&translation.value, 0x04B0);
  // For this binary value, value_length is in bytes (4 for the two words), unlike the text blocks,
  // which count UTF-16 units.
  translation.value_length = 4;
  Block var_info;
  var_info.key = u"VarFileInfo";
  var_info.type = 1;
  var_info.children.push_back(translation);

  root.children.push_back(string_info);
  root.children.push_back(var_info);
  std::vector<unsigned char> bytes;
  if (!Serialize(root, &bytes)) return Fail("the version block exceeds 65535 bytes");

  std::string source =
      "// Generated by tools/make_version_resource.cpp: the version block of this module.\n"
      "__attribute__((section(\".veldrane_version\"), used, aligned(4)))\n"
      "static const unsigned char kVersionResource[] = {";
  // The bytes become an array literal, sixteen per line, each as " 0xNN,". That is six characters
  // plus the terminator, which fits in hex's 8.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) source += "\n   ";
    char hex[8];
    std::snprintf(hex, sizeof(hex), " 0x%02x,", bytes[i]);
    source += hex;
  }
  source += "\n};\n";
  return WriteOutput(output, source);
}

}  // namespace

int main(int argc, char** argv) {
  // A failure is a message and exit status 1, never an abort.
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}
