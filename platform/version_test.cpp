/*
 * Tests the version-resource calls against PE libraries built at test time from a resource script,
 * and against the test program's own ELF section. Each PE test builds a DLL from kVersionScript
 * for both PE formats. It reads the block with VersionBlock (the size call, then a copy of that
 * size) and queries it through QueryText and FixedInfo, which both go through VerQueryValueW.
 * Other tests check error codes for files without a resource, damaged files, the system-code-page
 * conversion of VerQueryValueA, and the two marker bytes that record whether a copy has room for
 * converted texts. Every test holds a TempMachineRoot while it runs.
 */
#include "platform/version.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/module.h"
#include "platform/testing/pe_tool.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::WindowsPathOf;

// Resource script compiled into every PE test DLL. FILEVERSION 1,2,3,4 becomes dwFileVersionMS
// 0x00010002 and LS 0x00030004, and FILETYPE 2 is VFT_DLL. The empty Comments value checks a
// zero-length string, and the Translation code page 1200 reads back as 0x04B0.
constexpr char kVersionScript[] = R"(1 VERSIONINFO
FILEVERSION 1,2,3,4
PRODUCTVERSION 5,6,7,8
FILEFLAGSMASK 0x3fL
FILEFLAGS 0x0L
FILEOS 0x40004L
FILETYPE 0x2L
FILESUBTYPE 0x0L
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "CompanyName", "Test Company"
      VALUE "ProductName", "Probe Product"
      VALUE "Comments", ""
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
)";

// A script with a string table and no VERSIONINFO, for a PE file that has resources but none of
// the version type.
constexpr char kStringsOnlyScript[] = R"(STRINGTABLE
BEGIN
  1 "no version here"
END
)";

// Replaces the file's contents with exactly these bytes; the damaged-file test reuses one path for
// every variant.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns the whole file as bytes, opened in binary mode so no byte is translated.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fetches a block the way callers must: size first, then a copy of exactly that size. The handle
// starts at 99 so the check shows the size call clears it. A file without version information
// gives an empty vector, and no copy is attempted.
std::vector<unsigned char> VersionBlock(const std::u16string& path) {
  plat::DWORD handle = 99;
  const plat::DWORD size = plat::GetFileVersionInfoSizeW(path.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  std::vector<unsigned char> block(size);
  if (size > 0) {
    EXPECT_TRUE(plat::GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  }
  return block;
}

// Reads a string value as UTF-16. VerQueryValueW gives the length in characters as the resource
// stores them, which may count the terminating NUL, so trailing NULs are dropped before comparing.
// A failed query yields "<missing>", so a case can expect absence.
std::u16string QueryText(const std::vector<unsigned char>& block, const std::u16string& key) {
  void* value = nullptr;
  plat::UINT length = 0;
  if (!plat::VerQueryValueW(block.data(), key.c_str(), &value, &length)) return u"<missing>";
  std::u16string text(static_cast<const char16_t*>(value), length);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// Returns the VS_FIXEDFILEINFO that the root path "\" gives, pointing into the block, or null when
// the query fails. The length reported must be the record's 52 bytes.
const plat::VS_FIXEDFILEINFO* FixedInfo(const std::vector<unsigned char>& block) {
  void* value = nullptr;
  plat::UINT length = 0;
  if (!plat::VerQueryValueW(block.data(), u"\\", &value, &length)) return nullptr;
  EXPECT_EQ(length, sizeof(plat::VS_FIXEDFILEINFO));
  return static_cast<const plat::VS_FIXEDFILEINFO*>(value);
}

// Runs each PE test once per format named by the parameter. SetUp builds the DLL in a fresh
// temporary directory, and skips the test with the tool's message when the build yields no file.
class PeVersionTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    directory_ = plat::testing::MakeTempDirectory("veldrane-pe-");
    std::string message;
    dll_ = plat::testing::MakePeDll(GetParam(), kVersionScript, directory_, "probe", &message);
    if (dll_.empty()) GTEST_SKIP() << message;
    // The calls take Windows paths, so the DLL's host path is mapped once here for every query.
    path_ = WindowsPathOf(dll_);
  }
  // Removes the directory even when SetUp skipped after creating it.
  void TearDown() override { plat::testing::RemoveTree(directory_); }

  // Declared first, so it is constructed before and destroyed after the other members.
  plat::testing::TempMachineRoot root_;
  std::string directory_;
  std::string dll_;
  std::u16string path_;
};

TEST_P(PeVersionTest, ReadsFixedInformationStringsAndTranslations) {
  const std::vector<unsigned char> block = VersionBlock(path_);
  ASSERT_FALSE(block.empty());
  const plat::VS_FIXEDFILEINFO* fixed = FixedInfo(block);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, plat::VS_FFI_SIGNATURE);
  // The MS half is (major << 16) | minor: FILEVERSION 1,2,3,4 gives (1 << 16) | 2 = 0x00010002,
  // and the LS half (3 << 16) | 4 = 0x00030004.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00070008u);
  EXPECT_EQ(fixed->dwFileType, plat::VFT_DLL);

  struct Case {
    const char16_t* key;
    const char16_t* text;
  };
  // Keys match without regard to case and also without a leading backslash. An empty value is
  // found with no text. An unknown string, a string table of another language and code page, and
  // an unknown top block all fail.
  const Case cases[] = {
      {u"\\StringFileInfo\\040904b0\\CompanyName", u"Test Company"},
      {u"\\StringFileInfo\\040904b0\\ProductName", u"Probe Product"},
      {u"\\stringfileinfo\\040904B0\\PRODUCTNAME", u"Probe Product"},
      {u"StringFileInfo\\040904b0\\ProductName", u"Probe Product"},
      {u"\\StringFileInfo\\040904b0\\Comments", u""},
      {u"\\StringFileInfo\\040904b0\\FileDescription", u"<missing>"},
      {u"\\StringFileInfo\\040704b0\\ProductName", u"<missing>"},
      {u"\\NoSuchBlock", u"<missing>"},
  };
  for (const Case& c : cases) {
    const std::u16string key = c.key;
    // The narrowing copy only labels a failure with its key, which is ASCII.
    EXPECT_EQ(QueryText(block, key), c.text) << std::string(key.begin(), key.end());
  }

  void* value = nullptr;
  plat::UINT length = 0;
  // Translation is a binary value, so its length is in bytes: one pair of 16-bit values takes 4.
  ASSERT_TRUE(plat::VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  const auto* pair = static_cast<const unsigned char*>(value);
  // Each 16-bit value is little-endian; the code page is the script's 1200, which is 0x04B0.
  EXPECT_EQ(pair[0] | (pair[1] << 8), 0x0409);
  EXPECT_EQ(pair[2] | (pair[3] << 8), 0x04B0);
}

TEST_P(PeVersionTest, AnsiCallsGiveTextInTheSystemCodePage) {
  // Narrows each character by truncation, which leaves an ASCII path unchanged.
  const std::string narrow_path(path_.begin(), path_.end());
  plat::DWORD handle = 0;
  // The A size counts the block plus room for the converted texts, so the copy below is marked as
  // having that room.
  const plat::DWORD size = plat::GetFileVersionInfoSizeA(narrow_path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(plat::GetFileVersionInfoA(narrow_path.c_str(), 0, size, block.data()));
  void* value = nullptr;
  plat::UINT length = 0;
  ASSERT_TRUE(plat::VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\CompanyName", &value,
                                   &length));
  EXPECT_STREQ(static_cast<const char*>(value), "Test Company");
  // The length is in bytes and counts the NUL: the 12 characters of "Test Company" plus 1 give 13.
  EXPECT_EQ(length, 13u);
  ASSERT_TRUE(
      plat::VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\Comments", &value, &length));
  // An empty string value converts to an empty NUL-terminated text.
  EXPECT_STREQ(static_cast<const char*>(value), "");
  // The UTF-16 text is still there for the wide call.
  EXPECT_EQ(QueryText(block, u"\\StringFileInfo\\040904b0\\ProductName"), u"Probe Product");
}

TEST_P(PeVersionTest, BufferSizesAreChecked) {
  const plat::DWORD size = plat::GetFileVersionInfoSizeW(path_.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  const std::vector<unsigned char> full = VersionBlock(path_);
  // The root's first 16-bit little-endian field is the block's total length. The size from
  // GetFileVersionInfoSize must exceed it by the room for converted texts.
  const plat::DWORD block_length = full[0] | (full[1] << 8);
  ASSERT_LT(block_length, size);

  // Filled with 0xEE so that the check after the failed call shows nothing was written.
  std::vector<unsigned char> small(size, 0xEE);
  plat::SetLastError(0);
  // A length one byte short of the block is refused outright with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_FALSE(plat::GetFileVersionInfoW(path_.c_str(), 0, block_length - 1, small.data()));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[0], 0xEE);

  // Just the block: the wide texts are there, the converted ones have no room.
  std::vector<unsigned char> bare(block_length);
  ASSERT_TRUE(plat::GetFileVersionInfoW(path_.c_str(), 0, block_length, bare.data()));
  EXPECT_EQ(QueryText(bare, u"\\StringFileInfo\\040904b0\\CompanyName"), u"Test Company");
  void* value = nullptr;
  plat::UINT length = 0;
  // A copy made with the block length alone has zeros in bytes 38 and 39. Enlarging the vector
  // adds room but does not set those bytes, and VerQueryValueA decides by them alone, so the
  // string query fails.
  std::vector<unsigned char> padded(bare);
  padded.resize(size, 0);  // room, but not marked as such by GetFileVersionInfo
  EXPECT_FALSE(plat::VerQueryValueA(padded.data(), "\\StringFileInfo\\040904b0\\CompanyName",
                                    &value, &length));
  // Non-text values need no conversion room, so the root path still gives the 52-byte record.
  EXPECT_TRUE(plat::VerQueryValueA(padded.data(), "\\", &value, &length));
  EXPECT_EQ(length, 52u);
}

TEST_P(PeVersionTest, DamagedFilesAreRefusedWithoutReadingOutside) {
  const std::string original = ReadFile(dll_);
  ASSERT_GT(original.size(), 1024u);
  const std::string damaged = directory_ + "/damaged.dll";
  const std::u16string damaged_path = WindowsPathOf(damaged);
  std::vector<std::string> variants;
  // Truncations every 97 bytes, starting from an empty file, then single bytes set to 0x00 and to
  // 0xFF every 11 bytes. Together these break headers, tables and resource data in many places.
  for (size_t cut = 0; cut < original.size(); cut += 97)
    variants.push_back(original.substr(0, cut));
  for (size_t at = 0; at < original.size(); at += 11) {
    for (unsigned char byte : {0x00, 0xFF}) {
      std::string changed = original;
      changed[at] = static_cast<char>(byte);
      variants.push_back(changed);
    }
  }
  int readable = 0;
  for (const std::string& bytes : variants) {
    WriteFile(damaged, bytes);
    const plat::DWORD size = plat::GetFileVersionInfoSizeW(damaged_path.c_str(), nullptr);
    // A variant the size call rejects, or whose copy fails, is skipped; only readable ones are
    // queried.
    if (size == 0) continue;
    std::vector<unsigned char> block(size);
    if (!plat::GetFileVersionInfoW(damaged_path.c_str(), 0, size, block.data())) continue;
    ++readable;
    // Whatever was read, queries stay inside the block.
    QueryText(block, u"\\StringFileInfo\\040904b0\\ProductName");
    QueryText(block, u"\\VarFileInfo\\Translation");
    void* value = nullptr;
    plat::UINT length = 0;
    plat::VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\CompanyName", &value, &length);
  }
  // Most single-byte changes outside the headers leave the resource readable.
  EXPECT_GT(readable, 0);
}

// Instantiates the fixture for the 64-bit and 32-bit PE formats; the name function makes the
// format string the test-name suffix.
INSTANTIATE_TEST_SUITE_P(BothPeFormats, PeVersionTest, ::testing::Values("x86_64", "i686"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST(VersionInfoTest, FilesWithoutVersionResourceHaveNone) {
  plat::testing::TempMachineRoot root;
  const std::string directory = plat::testing::MakeTempDirectory("veldrane-version-");
  // Text that starts with the two letters of an executable header is still no program file, so,
  // like the empty file, it has no version resource.
  WriteFile(directory + "/plain.txt", "MZ is not enough");
  WriteFile(directory + "/empty.bin", "");
  struct Case {
    std::string file;
    plat::DWORD error;
  };
  std::vector<Case> cases = {
      {directory + "/plain.txt", plat::ERROR_RESOURCE_DATA_NOT_FOUND},
      {directory + "/empty.bin", plat::ERROR_RESOURCE_DATA_NOT_FOUND},
      {directory + "/missing.dll", plat::ERROR_FILE_NOT_FOUND},
      {directory + "/no/such/dir.dll", plat::ERROR_PATH_NOT_FOUND},
  };
  std::string message;
  const std::string strings_only =
      plat::testing::MakePeDll("x86_64", kStringsOnlyScript, directory, "strings", &message);
  // The PE file with only a string table is checked only when the tool could build it, and it must
  // report the missing resource type.
  if (!strings_only.empty()) cases.push_back({strings_only, plat::ERROR_RESOURCE_TYPE_NOT_FOUND});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Cleared first, so each expected code comes from this case's call.
    plat::SetLastError(0);
    const std::u16string path = WindowsPathOf(c.file);
    EXPECT_EQ(plat::GetFileVersionInfoSizeW(path.c_str(), nullptr), 0u);
    EXPECT_EQ(plat::GetLastError(), c.error);
    unsigned char buffer[64];
    // With no resource, the copy fails too, whatever the buffer.
    EXPECT_FALSE(plat::GetFileVersionInfoW(path.c_str(), 0, sizeof(buffer), buffer));
  }
  // A null wide path and an empty narrow path both give size 0.
  EXPECT_EQ(plat::GetFileVersionInfoSizeW(nullptr, nullptr), 0u);
  EXPECT_EQ(plat::GetFileVersionInfoSizeA("", nullptr), 0u);
  void* value = nullptr;
  plat::UINT length = 0;
  // Eight bytes that are not version information must be refused rather than walked.
  const unsigned char not_version[8] = {8, 0, 0, 0, 1, 0, 'x', 0};
  EXPECT_FALSE(plat::VerQueryValueW(not_version, u"\\", &value, &length));
  plat::testing::RemoveTree(directory);
}

TEST(OwnVersionTest, ProgramAndLibraryCarryTheirBlockInAnElfSection) {
  plat::testing::TempMachineRoot root;
  char16_t program[1024];
  // The program's name as GetModuleFileName reports it, a Windows path ending in the .exe name,
  // finds its ELF file.
  const plat::DWORD length = plat::GetModuleFileNameW(nullptr, program, 1024);
  ASSERT_GT(length, 0u);
  const std::u16string program_path(program, length);
  const std::vector<unsigned char> block = VersionBlock(program_path);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(QueryText(block, u"\\StringFileInfo\\040904b0\\ProductName"),
            u"Veldrane Platform Tests");
  EXPECT_EQ(QueryText(block, u"\\StringFileInfo\\040904b0\\OriginalFilename"),
            u"platform_test.exe");
  const plat::VS_FIXEDFILEINFO* fixed = FixedInfo(block);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00030001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00040001u);
  EXPECT_EQ(fixed->dwFileType, plat::VFT_APP);

  // The shared object, by the name GetModuleFileName would give it.
  const std::u16string library =
      program_path.substr(0, program_path.rfind(u'\\')) + u"\\platform_test_probe.dll";
  // The library's path is formed beside the program's, with the .dll name under which its shared
  // object is found.
  const std::vector<unsigned char> library_block = VersionBlock(library);
  ASSERT_FALSE(library_block.empty());
  EXPECT_EQ(QueryText(library_block, u"\\StringFileInfo\\040904b0\\ProductName"),
            u"Veldrane Probe");
  const plat::VS_FIXEDFILEINFO* library_fixed = FixedInfo(library_block);
  ASSERT_NE(library_fixed, nullptr);
  EXPECT_EQ(library_fixed->dwFileType, plat::VFT_DLL);
}

TEST(OwnVersionTest, AnsiTextFollowsTheSystemCodePage) {
  plat::testing::TempMachineRoot root;
  char16_t program[1024];
  const plat::DWORD length = plat::GetModuleFileNameW(nullptr, program, 1024);
  // A full-size copy, so it carries the marker for converted texts; each case queries a fresh copy
  // of it.
  const std::vector<unsigned char> original = VersionBlock(std::u16string(program, length));
  ASSERT_FALSE(original.empty());
  struct Case {
    const char* conf;
    const char* text;
  };
  const Case cases[] = {
      {"system_code_page = 1252\n", "Copyright \xA9 Veldrane"},
      {"system_code_page = 65001\n", "Copyright \xC2\xA9 Veldrane"},
  };
  for (const Case& c : cases) {
    // Changes the system code page between queries. VerQueryValueA converts at query time, so the
    // same block gives different bytes.
    root.WriteMachineConf(c.conf);
    std::vector<unsigned char> block = original;
    void* value = nullptr;
    plat::UINT size = 0;
    ASSERT_TRUE(plat::VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\LegalCopyright",
                                     &value, &size));
    EXPECT_STREQ(static_cast<const char*>(value), c.text) << c.conf;
    // The length counts bytes with the NUL. The code page 1252 text is 20 bytes and gives 21; the
    // UTF-8 text is 21 bytes and gives 22.
    EXPECT_EQ(size, std::strlen(c.text) + 1);
  }
}

TEST(OwnVersionTest, ABlockCopiedWithoutRoomGivesNoTextsAndStaysWithinItsLength) {
  plat::testing::TempMachineRoot root;
  char16_t program[1024];
  const plat::DWORD name_length = plat::GetModuleFileNameW(nullptr, program, 1024);
  ASSERT_GT(name_length, 0u);
  const std::u16string path(program, name_length);
  const plat::DWORD size = plat::GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  const char kKey[] = "\\StringFileInfo\\040904b0\\ProductName";
  void* value = nullptr;
  plat::UINT length = 0;

  // One buffer, first filled with room for the converted texts, then reused for the block alone.
  std::vector<unsigned char> buffer(size, 0xEE);
  // The first copy is given the whole size, so the block is marked and VerQueryValueA converts
  // into the room after it.
  ASSERT_TRUE(plat::GetFileVersionInfoW(path.c_str(), 0, size, buffer.data()));
  ASSERT_TRUE(plat::VerQueryValueA(buffer.data(), kKey, &value, &length));
  EXPECT_STREQ(static_cast<const char*>(value), "Veldrane Platform Tests");
  const plat::DWORD block_length = buffer[0] | (buffer[1] << 8);
  ASSERT_LT(block_length, size);
  // Reuses the buffer with the block length only. This copy rewrites the marker bytes to zeros,
  // while the first query's converted text may still lie past the length.
  ASSERT_TRUE(plat::GetFileVersionInfoW(path.c_str(), 0, block_length, buffer.data()));
  // Kept so the bytes past the length can be compared later, showing that no query wrote there.
  const std::vector<unsigned char> beyond(buffer.begin() + block_length, buffer.end());
  // The bytes past the length given are not the caller's to lend: the address sanitizer reports
  // any access to them.
  ASAN_POISON_MEMORY_REGION(buffer.data() + block_length, size - block_length);
  value = nullptr;
  // Refused by the marker alone, without touching the poisoned bytes. The output pointer is left
  // as it was, null here.
  EXPECT_FALSE(plat::VerQueryValueA(buffer.data(), kKey, &value, &length));
  EXPECT_EQ(value, nullptr);
  // The other values and the wide texts are there as in any copy.
  EXPECT_TRUE(plat::VerQueryValueA(buffer.data(), "\\", &value, &length));
  EXPECT_EQ(length, sizeof(plat::VS_FIXEDFILEINFO));
  ASSERT_TRUE(plat::VerQueryValueW(buffer.data(), u"\\StringFileInfo\\040904b0\\ProductName",
                                   &value, &length));
  // The wide length counts the terminating NUL, hence length - 1.
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value), length - 1),
            u"Veldrane Platform Tests");
  ASAN_UNPOISON_MEMORY_REGION(buffer.data() + block_length, size - block_length);
  // Once unpoisoned, the bytes past the length must match the saved copy.
  EXPECT_EQ(std::vector<unsigned char>(buffer.begin() + block_length, buffer.end()), beyond);

  // A heap block of exactly the block's length.
  std::unique_ptr<unsigned char[]> bare(new unsigned char[block_length]);
  // An allocation of exactly the block's length, so any access past it leaves the allocation.
  ASSERT_TRUE(plat::GetFileVersionInfoW(path.c_str(), 0, block_length, bare.get()));
  EXPECT_FALSE(plat::VerQueryValueA(bare.get(), kKey, &value, &length));

  // Copied with room again: the texts come back.
  ASSERT_TRUE(plat::GetFileVersionInfoW(path.c_str(), 0, size, buffer.data()));
  // A later full-size copy into the same buffer sets the marker again.
  ASSERT_TRUE(plat::VerQueryValueA(buffer.data(), kKey, &value, &length));
  EXPECT_STREQ(static_cast<const char*>(value), "Veldrane Platform Tests");
}

TEST(OwnVersionTest, TheCopyRecordsItsRoomInsideTheBlock) {
  plat::testing::TempMachineRoot root;
  char16_t program[1024];
  const plat::DWORD name_length = plat::GetModuleFileNameW(nullptr, program, 1024);
  const std::u16string path(program, name_length);
  const plat::DWORD size = plat::GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> with_room(size, 0xEE);
  ASSERT_TRUE(plat::GetFileVersionInfoW(path.c_str(), 0, size, with_room.data()));
  const plat::DWORD block_length = with_room[0] | (with_room[1] << 8);
  std::vector<unsigned char> without_room(size, 0xEE);
  ASSERT_TRUE(plat::GetFileVersionInfoW(path.c_str(), 0, block_length, without_room.data()));
  // The root's key, then the two padding bytes before its value.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(with_room.data() + 6), 15),
            u"VS_VERSION_INFO");
  // The root has 6 bytes of lengths and type, then a key of 15 characters plus NUL (32 bytes),
  // ending at byte 38. The value starts at the next 32-bit boundary, byte 40, so bytes 38 and 39
  // are padding and hold the marker.
  EXPECT_EQ(with_room[38], 'V');
  EXPECT_EQ(with_room[39], 'A');
  EXPECT_EQ(without_room[38], 0);
  EXPECT_EQ(without_room[39], 0);
  // Every other byte of the block is the file's.
  for (plat::DWORD i = 0; i < block_length; ++i) {
    // Only the two marker bytes may differ between the two copies.
    if (i == 38 || i == 39) continue;
    ASSERT_EQ(with_room[i], without_room[i]) << i;
  }
  // The byte at the given length keeps its 0xEE fill, so the shorter copy wrote nothing past it.
  EXPECT_EQ(without_room[block_length], 0xEE);
}

}  // namespace
