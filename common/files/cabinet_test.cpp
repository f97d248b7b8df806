/*
 * Tests ParseCabinetHeader and CabinetC against cabinets built by the gcab tool, and against
 * hand-made and foreign files. Each test gets a fresh machine root with the folder C:\work. The
 * code under test reaches files by their Windows path, while python3, gcab and cp get the Linux
 * path of the same file. A small Python script reads the header on its own with struct, so every
 * field the C++ code decodes is checked against a second, independent reader.
 */
#include "common/files/cabinet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/files/testing/file_helpers.h"
#include "platform/fs.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::ReadFileBytes;
using files_testing::WriteFileBytes;

// Prints the header's fields as Python's struct reads them: size, version, folders, files,
// flags, set identifier, number in the set.
constexpr char kReadHeader[] = R"(
import struct, sys
with open(sys.argv[1], 'rb') as f:
    h = f.read(36)
sig, _, size, _, _, _, version, folders, files, flags, set_id, index = struct.unpack('<4sIIIIIHHHHHH', h)
assert sig == b'MSCF'
print(size, version, folders, files, flags, set_id, index)
)";

// Gives the cabinet the set identifier (decimal argument).
constexpr char kWriteSetId[] = R"(
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    h = bytearray(f.read(36))
    struct.pack_into('<H', h, 32, int(sys.argv[2]))
    f.seek(0)
    f.write(h)
)";

// Writes a real deflated zip archive, a file with a valid format that is not a cabinet.
constexpr char kWriteZip[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('readme.txt', 'a file in a zip archive\n' * 20)
)";

// The header as the cabinet interface would write it, with the version bytes given.
std::string MakeCabinetHeader(std::uint8_t minor, std::uint8_t major) {
  // All other bytes stay zero, so flags, reserved fields and the cabinet index are 0.
  std::string header(kCabinetHeaderSize, '\0');
  header.replace(0, 4, "MSCF");
  // A size of 36 equals the header length, so the file holds exactly the header.
  header[8] = 36;
  // The version is a little-endian word: (3, 1) gives 0x0103, which is kCabinetVersion, and (2, 1)
  // gives 0x0102.
  header[24] = static_cast<char>(minor);
  header[25] = static_cast<char>(major);
  header[26] = 1;
  header[28] = 1;
  // Bytes 32 and 33 read back as the set identifier 0x1234.
  header[32] = 0x34;
  header[33] = 0x12;
  return header;
}

// A private machine root with C:\work, where the tests and the programs they run make files; the
// root goes with the fixture.
class CabinetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CabinetC names files in the system code page, so the root fixes one before any path is used.
    root_.WriteMachineConf("system_code_page = 1252\n");
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\work", nullptr));
    // work_ holds the Linux form of C:\work, for the external programs that Linux() builds
    // commands for.
    ASSERT_TRUE(plat::WindowsPathToLinux(u"C:\\work", &work_));
  }

  static std::string Windows(const std::string& name) { return "C:\\work\\" + name; }
  std::string Linux(const std::string& name) const { return work_ + "/" + name; }

  // Runs the command and fails the test unless it ends with 0; gives its standard output.
  static std::string Run(const std::vector<std::string>& command) {
    const auto result = plat::testing::RunProgram(command);
    // EXPECT rather than ASSERT, so a failed command is reported and the test goes on with empty
    // output.
    EXPECT_TRUE(result && result->exit_code == 0)
        << command[0] << ": " << (result ? result->err : "not started");
    return result ? result->out : std::string();
  }

  // The header fields that Python reads from the file, in kReadHeader's order.
  std::vector<std::uint32_t> PythonFields(const std::string& name) const {
    std::istringstream out(Run({"python3", "-c", kReadHeader, Linux(name)}));
    std::vector<std::uint32_t> fields;
    // Reads numbers until extraction fails; non-numeric output ends the list early.
    for (std::uint32_t value; out >> value;) fields.push_back(value);
    EXPECT_EQ(fields.size(), 7u) << name;
    // Padding to seven keeps indexes up to python[6] in range even when Python printed nothing.
    fields.resize(7);
    return fields;
  }

  plat::testing::TempMachineRoot root_;
  std::string work_;
};

TEST_F(CabinetTest, RecognisesCabinetsMadeByGcab) {
  ASSERT_TRUE(plat::testing::HaveProgram("gcab"));
  ASSERT_TRUE(WriteFileBytes(Windows("one.txt").c_str(), "one\n"));
  ASSERT_TRUE(WriteFileBytes(Windows("two.txt").c_str(), std::string(5000, 't')));
  ASSERT_TRUE(WriteFileBytes(Windows("three.txt").c_str(), "three\n"));
  Run({"gcab", "-c", "-n", Linux("plain.cab"), Linux("one.txt")});
  // -z compresses the data; the three files give a file count of 3.
  Run({"gcab", "-c", "-n", "-z", Linux("zipped.cab"), Linux("one.txt"), Linux("two.txt"),
       Linux("three.txt")});
  Run({"cp", Linux("zipped.cab"), Linux("in-set.cab")});
  // Patches the set identifier at offset 32 of a copy, so one real cabinet carries a nonzero set.
  Run({"python3", "-c", kWriteSetId, Linux("in-set.cab"), "48879"});

  struct Expected {
    const char* name;
    std::uint32_t files;
    std::uint32_t set_id;
  };
  for (const Expected& cabinet : {Expected{"plain.cab", 1, 0}, Expected{"zipped.cab", 3, 0},
                                  Expected{"in-set.cab", 3, 48879}}) {
    SCOPED_TRACE(cabinet.name);
    const std::vector<std::uint32_t> python = PythonFields(cabinet.name);
    EXPECT_EQ(python[3], cabinet.files);
    EXPECT_EQ(python[5], cabinet.set_id);

    CabinetC file(Windows(cabinet.name).c_str());
    // 0x5A5A is a marker that IsCabinet must overwrite with the file's set identifier.
    std::uint16_t set_id = 0x5A5A;
    EXPECT_TRUE(file.IsCabinet(&set_id));
    EXPECT_EQ(set_id, python[5]);
    EXPECT_FALSE(file.Error().error);
    // A second probe on the same object, with a null output, still succeeds.
    EXPECT_TRUE(file.IsCabinet(nullptr));

    // Every field as Python reads it.
    const std::string bytes = ReadFileBytes(Windows(cabinet.name).c_str());
    CabinetInfoC info;
    ASSERT_TRUE(ParseCabinetHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size(), &info, nullptr));
    EXPECT_EQ(info.cabinet_size, python[0]);
    // gcab writes the whole file length into the size field.
    EXPECT_EQ(info.cabinet_size, bytes.size());
    // CabinetInfoC has no version field, so Python's reading is checked against the accepted
    // constant.
    EXPECT_EQ(kCabinetVersion, python[1]);
    EXPECT_EQ(info.folder_count, python[2]);
    EXPECT_EQ(info.file_count, python[3]);
    EXPECT_EQ(info.has_previous, (python[4] & 1) != 0);
    EXPECT_EQ(info.has_next, (python[4] & 2) != 0);
    EXPECT_EQ(info.has_reserve, (python[4] & 4) != 0);
    EXPECT_EQ(info.set_id, python[5]);
    EXPECT_EQ(info.cabinet_index, python[6]);
  }
}

TEST_F(CabinetTest, OtherFilesAreNotCabinets) {
  std::string header = MakeCabinetHeader(3, 1);
  ASSERT_TRUE(WriteFileBytes(Windows("header.cab").c_str(), header));
  // 35 bytes, one short of the header, so the parser rejects the file without recording an error.
  ASSERT_TRUE(WriteFileBytes(Windows("short.cab").c_str(), header.substr(0, 35)));
  ASSERT_TRUE(WriteFileBytes(Windows("empty.cab").c_str(), ""));
  ASSERT_TRUE(WriteFileBytes(Windows("old.cab").c_str(), MakeCabinetHeader(2, 1)));
  std::string signature = header;
  // Only the fourth signature byte differs.
  signature[3] = 'G';
  ASSERT_TRUE(WriteFileBytes(Windows("signature.cab").c_str(), signature));
  Run({"python3", "-c", kWriteZip, Linux("archive.zip")});
  // A copied executable serves as a binary that is not an archive.
  Run({"cp", "/bin/true", Linux("program.exe")});

  struct Case {
    const char* name;
    bool cabinet;
    bool version_error;
  };
  const Case cases[] = {
      {"header.cab", true, false},
      {"short.cab", false, false},
      {"empty.cab", false, false},
      {"old.cab", false, true},
      {"signature.cab", false, false},
      {"archive.zip", false, false},
      {"program.exe", false, false},
      {"missing.cab", false, false},
      {"", false, false},  // the folder C:\work itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CabinetC file(Windows(c.name).c_str());
    std::uint16_t set_id = 0x5A5A;
    EXPECT_EQ(file.IsCabinet(&set_id), c.cabinet);
    // set_id is written only on success: 0x1234 from MakeCabinetHeader, otherwise the marker
    // stays.
    EXPECT_EQ(set_id, c.cabinet ? 0x1234 : 0x5A5A);
    EXPECT_EQ(file.Error().error, c.version_error);
    EXPECT_EQ(file.Error().code, c.version_error ? kCabinetErrorUnknownVersion : 0);
    // old.cab alone sets the record, with its version word 0x0102; a missing file, the folder and
    // short files leave it zeroed.
    EXPECT_EQ(file.Error().type, c.version_error ? 0x0102 : 0);
  }
}

TEST_F(CabinetTest, NullPathIsNoCabinet) {
  CabinetC file(nullptr);
  std::uint16_t set_id = 7;
  EXPECT_FALSE(file.IsCabinet(&set_id));
  // A null path returns before set_id is touched.
  EXPECT_EQ(set_id, 7);
  EXPECT_FALSE(file.Error().error);
}

}  // namespace
