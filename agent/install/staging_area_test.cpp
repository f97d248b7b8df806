/*
 * Tests the staging area, which gives each destination file a numbered temporary name in a stage
 * directory under the install profile's cache. It keeps a tab-separated index of destination,
 * temporary name, digest and resume offset beside that directory. The index is read on first use
 * and written back in full when the area is destroyed, but only when it holds entries. The fixture
 * points PublicAppCache at a fixed path and records the area's reports through a recording
 * manager.
 */
#include "agent/install/staging_area.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/describe/lines/web_file.h"
#include "agent/install/testing/install_test_util.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/log/testing/log_test_util.h"

namespace {

using log_testing::ReadFile;
using log_testing::WriteFile;

constexpr char kCache[] = "C:\\cache\\public\\Launcher\\";
constexpr char kStage[] = "C:\\cache\\public\\Launcher\\stage\\";
constexpr char kIndex[] = "C:\\cache\\public\\Launcher\\stage.idx";
constexpr char kHelloMd5[] = "5d41402abc4b2a76b9719d911017c592";

// The header the area writes at the top of every index it saves; the expected file contents are
// built from it.
const std::string kIndexHeaderText =
    "#\n"
    "# This file maps the final file name destinations to their temporary names\n"
    "# while in the staging area.\n"
    "# The first column contains the final destination name of the file.\n"
    "# The second column is the temporary staging name.\n"
    "# The third column is the digest of the destination file.\n"
    "# The fourth column is the byte offset to resume download from for BLU.\n"
    "#\n";

// Every temporary name lies in this directory, so expectations are built from it.
std::string Stage(const std::string& name) { return std::string(kStage) + name; }

// The index is a text file: each line ends in CR LF on disk.
std::string OnDisk(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class StagingAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Errors left by an earlier test would otherwise show up in this one.
    foundation_testing::ClearThreadErrors();
    env_.Set("PublicAppCache", "C:\\cache\\public");
  }
  std::unique_ptr<zud_StagingAreaC> MakeArea() {
    return std::make_unique<zud_StagingAreaC>("Launcher", &manager_.inform, &manager_.strings);
  }
  static std::unique_ptr<WebFileC> Line(const std::string& text) {
    return std::make_unique<WebFileC>(("File: " + text).c_str(), nullptr, nullptr);
  }
  // The temporary name of the destination in the area.
  static std::string TemporaryName(zud_StagingAreaC* area, const std::string& destination) {
    const auto line = Line(destination);
    const char* name = area->GetTemporaryName(line.get());
    // "<null>" lets a missing name be compared as a string.
    return name != nullptr ? name : "<null>";
  }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
};

struct StagePathCaseT {
  const char* profile;  // null: not set
  const char* cache_directory;
};

TEST_F(StagingAreaTest, TheCacheOfTheInstallProfileHoldsTheArea) {
  env_.Set("CalloutAppCache", "C:\\cache\\callout\\");
  env_.Set("PrivateAppCache", "C:\\cache\\private");
  // Profile names match exactly: "private" in lower case falls back to the public cache.
  // InstallProfile stays set from one case to the next, and the first case runs before it is set
  // at all.
  const StagePathCaseT cases[] = {
      {nullptr, "C:\\cache\\public\\Launcher\\"},    {"Public", "C:\\cache\\public\\Launcher\\"},
      {"Callout", "C:\\cache\\callout\\Launcher\\"}, {"Private", "C:\\cache\\private\\Launcher\\"},
      {"private", "C:\\cache\\public\\Launcher\\"},
  };
  for (const StagePathCaseT& c : cases) {
    SCOPED_TRACE(c.profile != nullptr ? c.profile : "<none>");
    if (c.profile != nullptr) env_.Set("InstallProfile", c.profile);
    const auto area = MakeArea();
    EXPECT_EQ(area->GetCacheDirectory(), c.cache_directory);
    EXPECT_EQ(std::string(area->GetStageDirectory()), std::string(c.cache_directory) + "stage\\");
    EXPECT_EQ(area->GetIndexPath(), std::string(c.cache_directory) + "stage.idx");
  }
}

TEST_F(StagingAreaTest, NewDestinationsGetNumberedNamesWithTheirExtension) {
  auto area = MakeArea();
  // Names are stg plus a five-digit counter and the destination's last extension.
  EXPECT_EQ(TemporaryName(area.get(), "C:\\app\\bin\\a.exe"), Stage("stg00000.exe"));
  // The dot in the directory name is not an extension, so README gets none.
  EXPECT_EQ(TemporaryName(area.get(), "C:\\app.d\\README"), Stage("stg00001"));
  // Destinations match without regard to case, so this finds entry 0 again instead of numbering a
  // new one.
  EXPECT_EQ(TemporaryName(area.get(), "C:\\APP\\BIN\\A.EXE"), Stage("stg00000.exe"));
  // Only the last extension is kept: lib.tar.gz gives .gz.
  EXPECT_EQ(TemporaryName(area.get(), "C:\\app\\lib.tar.gz"), Stage("stg00002.gz"));
  const auto line = Line("C:\\app\\x.dll");
  EXPECT_STREQ(area->GetTemporaryName(line.get()), Stage("stg00003.dll").c_str());
  EXPECT_STREQ(line->GetStageName(), Stage("stg00003.dll").c_str());
  // The compressed name shares the number but uses the prefix stz.
  EXPECT_STREQ(line->GetCompressedStageName(), Stage("stz00003.dll").c_str());
  EXPECT_TRUE(log_testing::FileExists(kStage));
  // The first request made an empty index beside the stage directory.
  EXPECT_EQ(ReadFile(kIndex), "");
}

TEST_F(StagingAreaTest, TheIndexIsWrittenInFullAndReadBack) {
  {
    auto area = MakeArea();
    // A 32-character MD5 attribute is taken as the digest, its letter case kept.
    const auto a = Line("C:\\app\\a.exe; MD5=0123456789abcdef0123456789ABCDEF");
    area->GetTemporaryName(a.get());
    const auto b = Line("C:\\app\\b.dll");
    area->GetTemporaryName(b.get());
    area->SetResumeOffset(b.get(), 4096);
    area->SetDigest(b.get(), "fedcba9876543210fedcba9876543210");
  }
  // Entries without a digest or offset are written with offset 0, and lines end in CR LF on disk.
  const std::string expected = kIndexHeaderText + "C:\\app\\a.exe\t" + Stage("stg00000.exe") +
                               "\t0123456789abcdef0123456789ABCDEF\t0\n"
                               "C:\\app\\b.dll\t" +
                               Stage("stg00001.dll") + "\tfedcba9876543210fedcba9876543210\t4096\n";
  EXPECT_EQ(ReadFile(kIndex), OnDisk(expected));

  {
    auto area = MakeArea();
    // The reloaded index matches the destination whatever its case.
    EXPECT_EQ(TemporaryName(area.get(), "c:\\APP\\b.DLL"), Stage("stg00001.dll"));
    const auto b = Line("C:\\app\\b.dll");
    EXPECT_STREQ(area->GetDigest(b.get()), "fedcba9876543210fedcba9876543210");
    EXPECT_EQ(area->GetResumeOffset(b.get()), 4096);
  }
  // Read and written back unchanged.
  EXPECT_EQ(ReadFile(kIndex), OnDisk(expected));
}

TEST_F(StagingAreaTest, IndexLinesAreReadByTheirFields) {
  ASSERT_TRUE(WriteFile(Stage("stg00003.txt").c_str(), "hello"));
  // Comment, empty and one-field lines are skipped. Runs of tabs separate the fields without
  // leaving empty ones, the offset 0x10 is read as hex (16), and CR LF endings are accepted. The
  // last line's temporary name lies outside this stage directory.
  ASSERT_TRUE(WriteFile(
      kIndex, kIndexHeaderText + "# a comment\n\nonly-one-field\n" + "C:\\t\\three.txt\t" +
                  Stage("stg00003.txt") + "\n" + "C:\\t\\seven.txt\t\t" + Stage("stg00007.txt") +
                  "\t\tabc\t0x10\r\n" + "C:\\t\\missing.txt\t" + Stage("stg00005.txt") + "\n" +
                  "C:\\other\\x.txt\tC:\\elsewhere\\stage\\stg00099.txt\tabc\t1\n"));
  {
    auto area = MakeArea();
    // The next number is one past the highest kept entry: 7 gives 8, while 99 belongs to the
    // dropped line and does not count.
    EXPECT_EQ(TemporaryName(area.get(), "C:\\t\\new.bin"), Stage("stg00008.bin"));
    const auto three = Line("C:\\t\\three.txt");
    // three.txt has no digest in the index, so it is computed from the five-byte file at its
    // temporary name.
    EXPECT_STREQ(area->GetDigest(three.get()), kHelloMd5);
    EXPECT_EQ(area->GetResumeOffset(three.get()), 0);
    const auto seven = Line("C:\\t\\seven.txt");
    EXPECT_STREQ(area->GetDigest(seven.get()), "abc");
    EXPECT_EQ(area->GetResumeOffset(seven.get()), 16);
    const auto missing = Line("C:\\t\\missing.txt");
    // Without a file at the temporary name, the digest becomes kUnknownDigest.
    EXPECT_STREQ(area->GetDigest(missing.get()), kUnknownDigest);
    const auto other = Line("C:\\other\\x.txt");
    // The line from the other area was dropped, so it has no entry.
    EXPECT_EQ(area->GetDigest(other.get()), nullptr);
    EXPECT_EQ(area->GetResumeOffset(other.get()), 0);
  }
  // The other area's line is gone; the rest is written back in the order read.
  EXPECT_EQ(
      ReadFile(kIndex),
      OnDisk(kIndexHeaderText + "C:\\t\\three.txt\t" + Stage("stg00003.txt") + "\t" + kHelloMd5 +
             "\t0\n" + "C:\\t\\seven.txt\t" + Stage("stg00007.txt") + "\tabc\t16\n" +
             "C:\\t\\missing.txt\t" + Stage("stg00005.txt") + "\t" + kUnknownDigest + "\t0\n" +
             "C:\\t\\new.bin\t" + Stage("stg00008.bin") + "\t" + kUnknownDigest + "\t0\n"));
}

TEST_F(StagingAreaTest, AShortDigestIsTakenFromTheFileAtTheTemporaryName) {
  // The temporary name stg00000.txt is prepared before the area hands it out.
  ASSERT_TRUE(WriteFile(Stage("stg00000.txt").c_str(), "hello"));
  auto area = MakeArea();
  // "abc" is too short to be a digest, so the file's own digest replaces it.
  const auto line = Line("C:\\x\\a.txt; MD5=abc");
  area->GetTemporaryName(line.get());
  EXPECT_STREQ(area->GetDigest(line.get()), kHelloMd5);
  const auto bare = Line("C:\\x\\b.txt");
  area->GetTemporaryName(bare.get());
  EXPECT_STREQ(area->GetDigest(bare.get()), kUnknownDigest);
}

TEST_F(StagingAreaTest, AnUnusedAreaLeavesTheIndexAlone) {
  // Text the area could not parse as entries; it must survive untouched.
  ASSERT_TRUE(WriteFile(kIndex, "kept as it is\n"));
  { auto area = MakeArea(); }
  EXPECT_EQ(ReadFile(kIndex), "kept as it is\n");
  {
    // Without entries nothing is written either, even after the index was read.
    auto area = MakeArea();
    // A null line gets no name, but the index is still read.
    EXPECT_EQ(area->GetTemporaryName(nullptr), nullptr);
  }
  EXPECT_EQ(ReadFile(kIndex), "kept as it is\n");
}

TEST_F(StagingAreaTest, OperationsWithoutAnEntryChangeNothing) {
  auto area = MakeArea();
  const auto line = Line("C:\\x\\a.txt");
  // A line that never got a temporary name has no entry, so both setters do nothing.
  area->SetDigest(line.get(), "0123");
  area->SetResumeOffset(line.get(), 7);
  EXPECT_EQ(area->GetDigest(line.get()), nullptr);
  EXPECT_EQ(area->GetResumeOffset(line.get()), 0);
}

TEST_F(StagingAreaTest, AnIndexThatCanNeitherBeReadNorWrittenIsReportedAndShown) {
  // A directory stands where the index should be.
  ASSERT_TRUE(WriteFile((std::string(kCache) + "stage.idx\\inside").c_str(), "x"));
  {
    auto area = MakeArea();
    // The temporary name is still handed out despite the failed read.
    EXPECT_EQ(TemporaryName(area.get(), "C:\\x\\a.txt"), Stage("stg00000.txt"));
  }
  // The failed read is reported when the index is loaded, and the failed open when it is saved on
  // destruction, in that order.
  const std::vector<install_testing::RecordingInformC::ReportT> reports = {
      {kCannotReadStagingIndex, std::string("Cannot read staging index \"") + kIndex + "\""},
      {kCannotOpenStagingIndex, std::string("Cannot open staging index \"") + kIndex + "\""}};
  EXPECT_EQ(manager_.inform.reports, reports);
}

}  // namespace
