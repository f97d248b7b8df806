/*
 * Tests the krc reader. Name and application rules are checked through tables, and archives are
 * built in memory by FileEntry and Header and written with log_testing::WriteFile. Full reads go
 * through RecordingSinkC, which shows which files began, what bytes they received and how many
 * ended. That checks order, status, failed name, refusals, contents lines and ReadContents. Each
 * case makes its own reader, so its failed name and kept lines start empty.
 */
#include "agent/describe/archive/krc_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/files/testing/file_helpers.h"
#include "common/log/testing/log_test_util.h"

namespace krc_archive_test {
namespace {

using files_testing::Md5Of;

// A file line and its bytes, as tools/make_sample writes them.
std::string FileEntry(const std::string& name, const std::string& bytes) {
  // The same count goes into "size" and "length", so the line announces exactly the bytes that
  // follow. The CR LF ending keeps a file that starts with CR from losing its first byte.
  const std::string size = std::to_string(bytes.size());
  return "File: " + name + "; size=" + size + "; MD5=" + Md5Of(bytes) + "; length=" + size +
         "\r\n" + bytes;
}

// The final "\r\n\r\n" supplies the empty line that closes the header section.
std::string Header() { return "Application: App\r\nTitle: An app\r\nVersion: 1,2,0,0\r\n\r\n"; }
// The package whose archives these are.
KrcPackageT Package() { return {"App"}; }

// Records what the reader hands over.
class RecordingSinkC final : public KrcFileSinkI {
 public:
  bool BeginFile(const WebFileC& line) override {
    // Each file is recorded by name with no bytes yet; WriteData then appends to it.
    files.emplace_back(line.GetDestination(), "");
    // The count is at least 1 after emplace_back, so the default refuse_at of 0 never refuses. A
    // refuse_at of 2 refuses the second file.
    return refuse_at != files.size();
  }
  bool WriteData(const void* data, std::size_t length) override {
    files.back().second.append(static_cast<const char*>(data), length);
    return true;
  }
  bool EndFile(const WebFileC&) override {
    ++ended;
    return true;
  }

  std::vector<std::pair<std::string, std::string>> files;
  // ended counts EndFile calls, meaning files whose bytes were whole and matched their digest.
  std::size_t ended = 0;
  std::size_t refuse_at = 0;  // 1-based; 0: none
};

class KrcArchiveTest : public ::testing::Test {
 protected:
  // Every archive is written to one fixed path and read as an archive of Package(), the
  // application "App".
  KrcReadStatusE Read(const std::string& bytes, KrcArchiveReaderC* reader, KrcFileSinkI* sink) {
    EXPECT_TRUE(log_testing::WriteFile("C:\\a\\archive.krc", bytes));
    return reader->Read("C:\\a\\archive.krc", Package(), sink);
  }

  log_testing::LogTestEnvironment environment_;
};

TEST_F(KrcArchiveTest, OnlyPlainRelativeNamesAreFileNames) {
  const struct {
    const char* name;
    bool plain;
  } cases[] = {
      {"a.txt", true},
      {"docs\\guide.txt", true},
      {"docs/sub/x.bin", true},
      {"with space.txt", true},
      {"", false},
      {"..\\x.txt", false},
      {"docs\\..\\..\\x.txt", false},
      {"..", false},
      {".\\x.txt", false},
      {"\\x.txt", false},
      {"/etc/passwd", false},
      {"\\\\server\\share\\x", false},
      {"C:\\x.txt", false},
      {"Z:x.txt", false},
      {"x.txt:stream", false},
      {"docs\\\\x.txt", false},
      {"docs\\", false},
      {"x.txt.", false},
      {"x.txt ", false},
      {"a|b", false},
      {"a*b", false},
      {"a\tb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlainRelativeName(c.name), c.plain) << c.name;
  }
  // At the boundary, exactly kMaxNameLength characters pass and one more fails.
  EXPECT_TRUE(IsPlainRelativeName(std::string(kMaxNameLength, 'a')));
  EXPECT_FALSE(IsPlainRelativeName(std::string(kMaxNameLength + 1, 'a')));
}

TEST_F(KrcArchiveTest, AnApplicationIsThePackagesOwnOnlyByItsName) {
  const KrcPackageT hello = {"HelloSample"};
  // The second member puts this package in the launcher profile; its last dotted part is "agent".
  const KrcPackageT agent = {"com.korrimat.launcher.agent", true};
  const struct {
    const char* application;
    KrcPackageT package;
    bool self_update;
    bool own;
  } cases[] = {
      {"HelloSample", hello, false, true},
      {"hellosample", hello, false, true},
      {"HELLOSAMPLE", hello, false, true},
      {"Intruder", hello, false, false},
      {"HelloSample2", hello, false, false},
      {"HelloSampl", hello, false, false},
      {"HelloSample.", hello, false, false},
      {"HelloSample ", hello, false, false},
      {"", hello, false, false},
      {".", hello, false, false},
      {"..", hello, false, false},
      {"..\\HelloSample", hello, false, false},
      {"Intruder\\..\\HelloSample", hello, false, false},
      {"HelloSample\\..\\HelloSample", hello, false, false},
      {"HelloSample\\sub", hello, false, false},
      {"HelloSample/", hello, false, false},
      {"\\HelloSample", hello, false, false},
      {"C:\\cache\\HelloSample", hello, false, false},
      {"C:HelloSample", hello, false, false},
      {"Z:\\tmp\\HelloSample", hello, false, false},
      {"\\\\server\\share\\HelloSample", hello, false, false},
      {"HelloSample:stream", hello, false, false},
      // A package without a name, or with one that names no folder, owns nothing.
      {"HelloSample", {""}, false, false},
      {"", {""}, false, false},
      {"a\\b", {"a\\b"}, false, false},
      {"..", {".."}, false, false},
      // The agent's own self-update archive names its application by the last dotted part, in the
      // launcher profile only.
      {"agent", agent, true, true},
      {"AGENT", agent, true, true},
      {"com.korrimat.launcher.agent", agent, true, true},
      {"agent", agent, false, false},
      {"agent", {"com.korrimat.launcher.agent", false}, true, false},
      {"HelloSample", {"x.HelloSample", false}, true, false},
      {"launcher", agent, true, false},
  };
  for (const auto& c : cases) {
    // The trace message names both the application and the package, since the same application is
    // tried against several packages.
    EXPECT_EQ(IsOwnApplication(c.application, c.package, c.self_update), c.own)
        << "\"" << c.application << "\" of \"" << c.package.name << "\"";
  }
}

// Each case is read twice, header only and in full, and both must give the same status and failed
// name.
TEST_F(KrcArchiveTest, AnArchiveNamingAnotherApplicationHandsOverNoFile) {
  const std::string files = FileEntry("hello.sh", "echo\n") + FileEntry("readme.txt", "r\n");
  const struct {
    const char* what;
    std::string headers;
    KrcPackageT package;
    KrcReadStatusE status;
    const char* failed_name;
  } cases[] = {
      {"its own", "Application: App\r\n", Package(), KrcReadStatusE::kOk, ""},
      {"its own in other letters", "application: APP\r\n", Package(), KrcReadStatusE::kOk, ""},
      {"none named", "Title: T\r\n", Package(), KrcReadStatusE::kOk, ""},
      {"another", "Application: HelloSample\r\n", Package(), KrcReadStatusE::kOtherApplication,
       "HelloSample"},
      {"a second header names another", "Application: App\r\nApplication: HelloSample\r\n",
       Package(), KrcReadStatusE::kOtherApplication, "HelloSample"},
      {"a path into another's folder", "Application: App\\..\\HelloSample\r\n", Package(),
       KrcReadStatusE::kOtherApplication, "App\\..\\HelloSample"},
      {"the cache's root", "Application: .\r\n", Package(), KrcReadStatusE::kOtherApplication, "."},
      {"an absolute path", "Application: C:\\cache\\App\r\n", Package(),
       KrcReadStatusE::kOtherApplication, "C:\\cache\\App"},
      {"a package without a name", "Application: App\r\n", KrcPackageT{},
       KrcReadStatusE::kOtherApplication, "App"},
      {"a self-update archive in the launcher profile",
       "Application: com.korrimat.launcher.agent\r\nSelfUpdate: true\r\n",
       KrcPackageT{"com.korrimat.launcher.agent", true}, KrcReadStatusE::kOk, ""},
      {"a self-update archive in another profile",
       "Application: x.HelloSample\r\nSelfUpdate: true\r\n", KrcPackageT{"x.HelloSample"},
       KrcReadStatusE::kOtherApplication, "HelloSample"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The header lines, the empty line, then two valid files.
    ASSERT_TRUE(log_testing::WriteFile("C:\\a\\x.krc", c.headers + "\r\n" + files));
    KrcArchiveReaderC header;
    EXPECT_EQ(header.ReadHeader("C:\\a\\x.krc", c.package), c.status);
    EXPECT_EQ(header.GetFailedName(), c.failed_name);
    KrcArchiveReaderC reader;
    RecordingSinkC sink;
    EXPECT_EQ(reader.Read("C:\\a\\x.krc", c.package, &sink), c.status);
    EXPECT_EQ(reader.GetFailedName(), c.failed_name);
    // Both files reach the sink only on kOk. On kOtherApplication none do, because the header
    // check runs before any file line.
    EXPECT_EQ(sink.files.size(), c.status == KrcReadStatusE::kOk ? 2u : 0u);
  }
}

TEST_F(KrcArchiveTest, HandsOverEachFileInEffectWithItsBytes) {
  // Bytes that look like lines, a file that starts with CR and one without bytes; an excluded
  // file and a line of another kind that announces data are passed over with their bytes.
  const std::string archive = Header() + FileEntry("a.txt", "File: not a line\n\nx") +
                              FileEntry("docs\\b.bin", std::string("\r\n\0\xff\r", 5)) +
                              FileEntry("empty.txt", "") + "#if OS == nosuchsystem\r\n" +
                              FileEntry("excluded.txt", "skipped\r\nFile: x\r\n") + "#endif\r\n" +
                              "Blob: data; length=4\r\nFile" + FileEntry("last.txt", "end");
  KrcArchiveReaderC reader;
  RecordingSinkC sink;
  ASSERT_EQ(Read(archive, &reader, &sink), KrcReadStatusE::kOk);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a.txt", "File: not a line\n\nx"},
      {"docs\\b.bin", std::string("\r\n\0\xff\r", 5)},
      {"empty.txt", ""},
      {"last.txt", "end"},
  };
  // Neither excluded.txt nor the Blob's bytes appear.
  EXPECT_EQ(sink.files, expected);
  EXPECT_EQ(sink.ended, expected.size());
  ASSERT_EQ(reader.GetFileLines().size(), expected.size());
  // Header lookup ignores case: "title" finds "Title".
  EXPECT_STREQ(reader.GetDescription().FindHeaderValue("title"), "An app");
  EXPECT_STREQ(reader.GetDescription().FindHeaderValue("Version"), "1,2,0,0");
  // Without a receiver the bytes are still read and checked.
  KrcArchiveReaderC checker;
  // With a null sink the reader still reads and checks every byte, and still keeps the lines.
  EXPECT_EQ(Read(archive, &checker, nullptr), KrcReadStatusE::kOk);
  EXPECT_EQ(checker.GetFileLines().size(), expected.size());
}

TEST_F(KrcArchiveTest, StopsAtTheFirstFaultOfTheArchive) {
  const std::string good = FileEntry("good.txt", "good");
  const std::string bytes = "twelve bytes";
  const std::string entry = FileEntry("x.txt", bytes);
  // Changing the last byte keeps the length, so the bytes are whole but their digest no longer
  // matches.
  std::string corrupt = entry;
  corrupt.back() = 'X';
  const std::string digest = Md5Of(bytes);
  const struct {
    const char* what;
    std::string archive;
    KrcReadStatusE status;
    std::string failed_name;
  } cases[] = {
      {"missing file", "", KrcReadStatusE::kNoHeader, ""},
      {"no header section", good, KrcReadStatusE::kNoHeader, "good.txt"},
      {"truncated bytes", Header() + good + entry.substr(0, entry.size() - 3),
       KrcReadStatusE::kTruncated, "x.txt"},
      {"changed byte", Header() + good + corrupt, KrcReadStatusE::kDigestMismatch, "x.txt"},
      {"no digest", Header() + "File: x.txt; size=12; length=12\r\n" + bytes,
       KrcReadStatusE::kNoDigest, "x.txt"},
      {"short digest", Header() + "File: x.txt; MD5=abc; length=12\r\n" + bytes,
       KrcReadStatusE::kNoDigest, "x.txt"},
      {"no length", Header() + "File: x.txt; size=12; MD5=" + digest + "\r\n" + bytes,
       KrcReadStatusE::kBadLength, "x.txt"},
      {"size and length differ",
       Header() + "File: x.txt; size=11; MD5=" + digest + "; length=12\r\n" + bytes,
       KrcReadStatusE::kBadLength, "x.txt"},
      {"parent folder", Header() + FileEntry("..\\x.txt", bytes), KrcReadStatusE::kBadName,
       "..\\x.txt"},
      {"absolute path", Header() + FileEntry("\\x.txt", bytes), KrcReadStatusE::kBadName,
       "\\x.txt"},
      {"drive Z:", Header() + FileEntry("Z:\\tmp\\x.txt", bytes), KrcReadStatusE::kBadName,
       "Z:\\tmp\\x.txt"},
      {"a name twice", Header() + FileEntry("Docs/X.txt", bytes) + FileEntry("docs\\x.TXT", "2"),
       KrcReadStatusE::kBadName, "docs\\x.TXT"},
      {"announced data missing", Header() + good + "Blob: b; length=100\r\nabc",
       KrcReadStatusE::kTruncated, "b"},
      // Too long says so, even where the name would also be refused for what it is made of.
      {"a name too long", Header() + FileEntry(std::string(kMaxNameLength + 1, 'n'), bytes),
       KrcReadStatusE::kNameTooLong, std::string(kMaxNameLength + 1, 'n')},
      {"a path too long", Header() + FileEntry("a\\" + std::string(kMaxNameLength - 1, '.'), bytes),
       KrcReadStatusE::kNameTooLong, "a\\" + std::string(kMaxNameLength - 1, '.')},
      {"a name of the longest length",
       Header() + FileEntry(std::string(kMaxNameLength, 'n'), bytes), KrcReadStatusE::kOk, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KrcArchiveReaderC reader;
    RecordingSinkC sink;
    // The empty case writes no file and reads none.krc, which does not exist.
    const std::string path = std::string("C:\\a\\") + (c.archive.empty() ? "none.krc" : "x.krc");
    if (!c.archive.empty()) {
      ASSERT_TRUE(log_testing::WriteFile(path.c_str(), c.archive));
    }
    const KrcReadStatusE status = reader.Read(path.c_str(), Package(), &sink);
    // For the empty archive, whatever its row says, the expected status is kCannotOpen.
    EXPECT_EQ(status, c.archive.empty() ? KrcReadStatusE::kCannotOpen : c.status);
    EXPECT_EQ(reader.GetFailedName(), c.failed_name);
    // Only files whose bytes were whole and matched their digest were finished and kept.
    ASSERT_EQ(reader.GetFileLines().size(), sink.ended);
    // The kept lines always match the ended files, and the failed file is never among them.
    for (std::size_t i = 0; i < sink.ended; ++i) {
      EXPECT_STRNE(reader.GetFileLines()[i]->GetDestination(), c.failed_name.c_str());
    }
    // At most good.txt is finished in any case.
    EXPECT_LE(sink.ended, 1u);
  }
}

TEST_F(KrcArchiveTest, AReceiverThatGivesUpStopsTheRead) {
  KrcArchiveReaderC reader;
  RecordingSinkC sink;
  // "a" is finished, "b" is refused at BeginFile, and "c" is never begun.
  sink.refuse_at = 2;
  ASSERT_EQ(Read(Header() + FileEntry("a", "1") + FileEntry("b", "2") + FileEntry("c", "3"),
                 &reader, &sink),
            KrcReadStatusE::kRefused);
  EXPECT_EQ(reader.GetFailedName(), "b");
  EXPECT_EQ(sink.ended, 1u);
  // Only "a" is kept, since "b" failed before its bytes.
  EXPECT_EQ(reader.GetFileLines().size(), 1u);
}

TEST_F(KrcArchiveTest, TheContentsLineKeepsAllButTheLength) {
  KrcArchiveReaderC reader;
  // The name is quoted because it holds a space and ';'.
  ASSERT_EQ(Read(Header() + "File: \"a b;c.txt\"; size=3; version=1.2; MD5=" + Md5Of("abc") +
                     "; length=3\r\nabc",
                 &reader, nullptr),
            KrcReadStatusE::kOk);
  ASSERT_EQ(reader.GetFileLines().size(), 1u);
  // "length" is gone and the other attributes stay in order, reformatted with spaces around '='.
  EXPECT_EQ(ContentsLineText(*reader.GetFileLines()[0]),
            "File: \"a b;c.txt\"; size = 3; version = 1.2; MD5 = " + Md5Of("abc"));
}

TEST_F(KrcArchiveTest, AContentsFileListsItsFileLinesAsWritten) {
  // The doubled backslash inside the quotes is read as one, as the expected "docs\\guide.txt"
  // shows.
  const std::string guide = "File: \"docs\\\\guide.txt\"; size = 3; MD5 = " + Md5Of("abc");
  const struct {
    const char* what;
    std::string text;
    KrcReadStatusE status;
    std::vector<std::string> names;
  } cases[] = {
      {"as the launcher writes it",
       Header() + "File: a.txt; size = 3; MD5 = " + Md5Of("abc") + "\r\n" + guide + "\r\n",
       KrcReadStatusE::kOk,
       {"a.txt", "docs\\guide.txt"}},
      // No bytes follow a line: a "length" does not swallow the lines after it.
      {"a line announcing bytes",
       Header() + "File: a.txt; length=40\r\nFont: b.ttf\r\n",
       KrcReadStatusE::kOk,
       {"a.txt", "b.ttf"}},
      // The names are kept as written; whoever removes them checks them.
      {"names leading out",
       Header() + "File: ..\\x\r\nFile: C:\\y\r\n",
       KrcReadStatusE::kOk,
       {"..\\x", "C:\\y"}},
      {"other lines",
       Header() + "Execute: a.txt\r\nFile: a.txt\r\n",
       KrcReadStatusE::kOk,
       {"a.txt"}},
      {"headers only", Header(), KrcReadStatusE::kOk, {}},
      {"no header section", "File: a.txt\r\n", KrcReadStatusE::kNoHeader, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(log_testing::WriteFile("C:\\a\\contents.krc", c.text));
    KrcArchiveReaderC reader;
    // ReadContents is called without visit; the names come only from the kept lines.
    EXPECT_EQ(reader.ReadContents("C:\\a\\contents.krc"), c.status);
    std::vector<std::string> names;
    for (const auto& line : reader.GetFileLines()) names.push_back(line->GetDestination());
    EXPECT_EQ(names, c.names);
  }
  KrcArchiveReaderC reader;
  // A missing contents file gives kCannotOpen.
  EXPECT_EQ(reader.ReadContents("C:\\a\\missing.krc"), KrcReadStatusE::kCannotOpen);
}

}  // namespace
}  // namespace krc_archive_test
