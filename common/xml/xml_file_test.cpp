#include "common/xml/xml_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/files/testing/file_helpers.h"
#include "common/foundation/testing/text.h"
#include "common/xml/testing/xml_test_util.h"
#include "common/xml/xml_writer.h"
#include "platform/fs.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using files_testing::P;
using files_testing::PathExists;
using files_testing::ReadFileBytes;
using files_testing::WriteFileBytes;
using foundation_testing::S;
using xml_testing::AttrsC;
using xml_testing::DocumentC;
using xml_testing::ExampleDocument;
using xml_testing::FullDocument;
using xml_testing::kExampleBytes;
using xml_testing::kFullBytes;
using xml_testing::ParentC;
using xml_testing::TextNode;

// The names in the folder that end in ".tmp".
std::vector<std::string> TemporariesIn(const std::u16string& folder) {
  std::vector<std::string> names;
  plat::WIN32_FIND_DATAW found;
  plat::HANDLE search = plat::FindFirstFileW((folder + u"\\*.tmp").c_str(), &found);
  if (search == plat::INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(plat::testing::Utf8(found.cFileName));
  } while (plat::FindNextFileW(search, &found));
  plat::FindClose(search);
  return names;
}

// A private machine root with the folder C:\work, in which the tests save their documents.
class XmlFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.WriteMachineConf("system_code_page = 1252\n");
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\work", nullptr));
  }

  // What xmllint --noout says about the file: empty when it accepts it.
  static std::string XmllintComplaints(const char* windows_path) {
    std::string linux_path;
    EXPECT_TRUE(plat::WindowsPathToLinux(plat::testing::Widen(windows_path), &linux_path));
    const auto result = plat::testing::RunProgram({"xmllint", "--noout", linux_path});
    if (!result) return "xmllint did not run";
    if (result->exit_code != 0) return "exit " + std::to_string(result->exit_code) + result->err;
    return result->err;
  }

  const plat::testing::TempMachineRoot& root() const { return root_; }

 private:
  plat::testing::TempMachineRoot root_;
};

class XmlFileTest : public XmlFileFixture {};

TEST_F(XmlFileTest, SavesDocumentsByteForByteAndAgainIntoTheSameBytes) {
  struct Case {
    const char* path;
    std::unique_ptr<XmlDocumentI> (*make)();
    const char* bytes;
  };
  const Case kCases[] = {{"C:\\work\\example.xml", ExampleDocument, kExampleBytes},
                         {"C:\\work\\full.xml", FullDocument, kFullBytes}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<XmlDocumentI> document = c.make();
    const FileNameC path = P(c.path);
    ASSERT_EQ(WriteXmlFile(&path, document.get()), 0u);
    EXPECT_EQ(ReadFileBytes(c.path), c.bytes);
    EXPECT_EQ(XmllintComplaints(c.path), "");
    // Saved again over itself, and from a second tree of the same content.
    ASSERT_EQ(WriteXmlFile(&path, document.get()), 0u);
    EXPECT_EQ(ReadFileBytes(c.path), c.bytes);
    ASSERT_EQ(WriteXmlFile(&path, c.make().get()), 0u);
    EXPECT_EQ(ReadFileBytes(c.path), c.bytes);
  }
  EXPECT_EQ(TemporariesIn(u"C:\\work"), std::vector<std::string>());
}

TEST_F(XmlFileTest, NullArgumentsTouchNothing) {
  const FileNameC path = P("C:\\work\\null.xml");
  EXPECT_EQ(WriteXmlFile(nullptr, ExampleDocument().get()), kXmlNullPointer);
  EXPECT_EQ(WriteXmlFile(&path, nullptr), kXmlNullPointer);
  EXPECT_FALSE(PathExists("C:\\work\\null.xml"));
}

TEST_F(XmlFileTest, AFailedSaveLeavesTheTargetAsItWas) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\readonly.xml", "old read-only"));
  ASSERT_TRUE(files_testing::SetReadOnlyAttribute("C:\\work\\readonly.xml", true));
  ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\work\\folder.xml", nullptr));
  struct Case {
    const char* path;
    const char* folder;
    const char* before;  // null: the target does not exist
  };
  const Case kCases[] = {
      {"C:\\work\\missing\\a.xml", "C:\\work", nullptr},        // a folder that is not there
      {"C:\\work\\readonly.xml", "C:\\work", "old read-only"},  // the rename is refused
      {"C:\\work\\folder.xml", "C:\\work", nullptr},            // a folder in the way
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const FileNameC path = P(c.path);
    const std::uint32_t status = WriteXmlFile(&path, ExampleDocument().get());
    EXPECT_NE(status, 0u);
    EXPECT_EQ(status & 0xFFFF0000u, 0x80070000u) << std::hex << status;
    if (c.before != nullptr) {
      EXPECT_EQ(ReadFileBytes(c.path), c.before);
    }
    EXPECT_EQ(TemporariesIn(plat::testing::Widen(c.folder)), std::vector<std::string>());
  }
  EXPECT_TRUE(plat::testing::IsDirectory(root().path() + "/drive_c/work/folder.xml"));
}

TEST_F(XmlFileTest, APathTheCodePageCannotExpressIsRefused) {
  const FileNameC path = P("C:\\work\\\xe6\x97\xa5.xml");  // not in code page 1252
  EXPECT_EQ(WriteXmlFile(&path, ExampleDocument().get()), kXmlPathNotInCodePage);
  EXPECT_EQ(TemporariesIn(u"C:\\work"), std::vector<std::string>());
}

TEST_F(XmlFileTest, TheWriterReportsAFailedOpenAtOnce) {
  XmlStdioOutputStreamC stream("C:\\work\\missing\\a.xml", "w");
  EXPECT_EQ(stream.status(), 0x80070002u);  // ENOENT
  EXPECT_EQ(stream.WriteDocument(ExampleDocument().get()), 0x80070002u);
  EXPECT_EQ(stream.Close(), 0x80070002u);
}

// ---- A save that runs out of room ----------------------------------------------------------
//
// The save runs in a child process (this program again, with only the case below) whose files
// may not grow beyond 64 blocks, with the signal of an exceeded limit ignored so that the write
// fails instead; the document is several times larger than that.

constexpr char kLimitChildVariable[] = "VELDRANE_XML_LIMIT_CHILD";
constexpr char kLimitTarget[] = "C:\\work\\limited.xml";

std::unique_ptr<XmlDocumentI> LargeDocument() {
  auto document = std::make_unique<DocumentC>("Large", "", "");
  for (int i = 0; i < 20000; ++i) {
    EXPECT_EQ(document->AddChild(TextNode("Entry", "some text of the entry")), 0u);
  }
  return document;
}

class XmlFileLimitTest : public XmlFileFixture {};

TEST_F(XmlFileLimitTest, ASaveThatCannotWriteEverythingLeavesTheOldFile) {
  ASSERT_TRUE(WriteFileBytes(kLimitTarget, kExampleBytes));
  const std::string script =
      std::string("trap '' XFSZ; ulimit -f 64 && VELDRANE_ROOT=\"$1\" ") + kLimitChildVariable +
      "=1 exec \"$0\" --gtest_filter=XmlFileLimitChild.SavesTheLargeDocument";
  const auto result =
      plat::testing::RunProgram({"sh", "-c", script, plat::testing::ProgramPath(), root().path()});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 0) << result->out << result->err;
  const std::size_t at = result->out.find("status=");
  ASSERT_NE(at, std::string::npos) << result->out;
  const std::uint32_t status =
      static_cast<std::uint32_t>(std::strtoul(result->out.c_str() + at + 7, nullptr, 16));
  EXPECT_EQ(status & 0xFFFF0000u, 0x80070000u) << std::hex << status;
  EXPECT_NE(status & 0xFFFFu, 0u);
  EXPECT_EQ(ReadFileBytes(kLimitTarget), kExampleBytes);
  EXPECT_EQ(TemporariesIn(u"C:\\work"), std::vector<std::string>());
}

// The child's part, run only by the case above.
TEST(XmlFileLimitChild, SavesTheLargeDocument) {
  if (std::getenv(kLimitChildVariable) == nullptr) GTEST_SKIP() << "run by XmlFileLimitTest";
  const FileNameC path = P(kLimitTarget);
  std::printf("status=%08X\n", static_cast<unsigned>(WriteXmlFile(&path, LargeDocument().get())));
}

}  // namespace
