/*
 * Exercises zud_StagingAreaC in a faked environment: each test sets preferences through env_,
 * plants files and index text under the public cache's "Launcher" area, builds an area, asks it
 * for temporary names, digests and offsets through WebFileC lines, and then checks the bytes of
 * stage.idx, the files left in the stage directory and the reports recorded by manager_. The index
 * is written only when the area is destroyed, so each test ends the area's scope before it reads
 * kIndex. Helpers build the expected names with this process's owner prefix and turn expected
 * index text into its CR LF form. External md5sum and python3 runs check digests and index fields
 * independently of the area's own code.
 */
#include "agent/install/installer/staging_area.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/describe/lines/web_file.h"
#include "agent/install/installer/owned_temp_files.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "common/files/md5_file.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/log/testing/log_test_util.h"
#include "common/runtime/text_utils.h"
#include "platform/testing/planted_files.h"
#include "platform/testing/run_program.h"
#include "platform/testing/spawned_program.h"

namespace {

using install_testing::EndedProcessId;
using log_testing::ReadFile;
using log_testing::WriteFile;

// These follow from the PublicAppCache value set in SetUp and the cache name "Launcher" that
// MakeArea passes, with no InstallProfile set.
constexpr char kCache[] = "C:\\cache\\public\\Launcher\\";
constexpr char kStage[] = "C:\\cache\\public\\Launcher\\stage\\";
constexpr char kIndex[] = "C:\\cache\\public\\Launcher\\stage.idx";
// The digest that the tests expect for a staged file holding the five bytes "hello".
constexpr char kHelloMd5[] = "5d41402abc4b2a76b9719d911017c592";

// The comment block that the area writes before its entries; every expected index that holds
// entries starts with it.
std::string IndexHeaderText() {
  return "#\n"
         "# This file maps the final file name destinations to their temporary names\n"
         "# while in the staging area.\n"
         "# The first column contains the final destination name of the file.\n"
         "# The second column is the temporary staging name.\n"
         "# The third column is the digest of the destination file.\n"
         "# The fourth column is the byte offset to resume download from for BLU.\n"
         "#\n";
}

// Index entries hold full temporary paths, so expected names are built inside the stage directory.
std::string Stage(const std::string& name) { return std::string(kStage) + name; }
// A staged file's name owned by this process: "00003.txt" gives "stg<pid>-00003.txt".
std::string Own(const std::string& rest) { return OwnedTempPrefix("stg") + rest; }
// The temporary name that this process's area hands out for a new destination.
std::string Fresh(const std::string& rest) { return Stage(Own(rest)); }

// The index is a text file: each line ends in CR LF on disk.
std::string OnDisk(const std::string& text) {
  // Each LF gets a CR in front of it, so "a\tb\n" becomes "a\tb\r\n"; the expected texts passed in
  // use bare LF only.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A "File" line whose quoted value is the destination, escapes and all, so that any character
// reaches the staging area.
std::string QuotedFileLine(const std::string& destination) {
  // The first call, with no buffer, gives the encoded length; the extra byte holds the terminator
  // that the second call writes, and pop_back drops it.
  std::string escaped(EncodeEscapes(destination.c_str(), nullptr, 0) + 1, '\0');
  EncodeEscapes(destination.c_str(), escaped.data(), escaped.size());
  escaped.pop_back();
  return "File: \"" + escaped + "\"";
}

// What md5sum says of the bytes.
std::string Md5sumOf(const std::string& bytes) {
  // md5sum reads the bytes from standard input within 30 seconds; any failure yields a marker that
  // can never equal a 32-character digest, so the comparison fails visibly.
  const std::optional<plat::testing::ProgramResult> md5 =
      plat::testing::RunProgram({"md5sum"}, bytes, std::chrono::seconds(30));
  if (!md5.has_value() || md5->exit_code != 0 || md5->out.size() < 32) return "<md5sum failed>";
  return md5->out.substr(0, 32);
}

// The index's data rows as Python's csv module reads them (tab-separated, no quoting); comment
// rows left out. Fields are joined by US and rows end in LF.
std::string RowsByPythonCsv(const std::string& index_bytes) {
  // latin-1 maps every byte to one character, newline='' leaves CR LF for csv to handle, and
  // QUOTE_NONE keeps quote characters in destinations literal; joining with US (0x1f) keeps fields
  // that hold commas or quotes apart.
  static constexpr char kScript[] =
      "import csv, io, sys\n"
      "text = sys.stdin.buffer.read().decode('latin-1')\n"
      "for row in csv.reader(io.StringIO(text, newline=''), delimiter='\\t',\n"
      "                      quoting=csv.QUOTE_NONE):\n"
      "    if row and not row[0].startswith('#'):\n"
      "        sys.stdout.write('\\x1f'.join(row) + '\\n')\n";
  const std::optional<plat::testing::ProgramResult> python =
      plat::testing::RunProgram({"python3", "-c", kScript}, index_bytes, std::chrono::seconds(30));
  // The marker carries python3's error output so that a failed run shows why in the comparison.
  if (!python.has_value() || python->exit_code != 0) {
    return "<python3 failed: " + (python.has_value() ? python->err : std::string()) + ">";
  }
  return python->out;
}

// Used to list staged files in upper case, which checks that listed names are matched ignoring
// case.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class StagingAreaTest : public ::testing::Test {
 protected:
  // Thread errors are cleared so that none left by an earlier test reaches this one's reports.
  void SetUp() override {
    foundation_testing::ClearThreadErrors();
    env_.Set("PublicAppCache", "C:\\cache\\public");
  }
  std::unique_ptr<zud_StagingAreaC> MakeArea() {
    // Reports go to manager_.inform, whose recorded list the tests compare.
    return std::make_unique<zud_StagingAreaC>("Launcher", &manager_.inform, &manager_.strings);
  }
  // The text becomes the line's value, so it may carry attributes after the path, such as ";
  // MD5=...".
  static std::unique_ptr<WebFileC> Line(const std::string& text) {
    return std::make_unique<WebFileC>(("File: " + text).c_str(), nullptr, nullptr);
  }
  // The temporary name of the destination in the area.
  static std::string TemporaryName(zud_StagingAreaC* area, const std::string& destination) {
    const auto line = Line(destination);
    const char* name = area->GetTemporaryName(line.get());
    return name != nullptr ? name : "<null>";
  }

  // Holds the preferences that the area reads: the app caches and InstallProfile.
  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
};

struct StagePathCaseT {
  // A profile of null means InstallProfile stays unset.
  const char* profile;  // null: not set
  const char* cache_directory;
};

TEST_F(StagingAreaTest, TheCacheOfTheInstallProfileHoldsTheArea) {
  env_.Set("CalloutAppCache", "C:\\cache\\callout\\");
  env_.Set("PrivateAppCache", "C:\\cache\\private");
  // "Public" and no profile both give the public cache; the callout preference already ends in '\'
  // and gets no second one; "private" in lower case falls back to the public cache, so the profile
  // is matched with its case.
  const StagePathCaseT cases[] = {
      {nullptr, "C:\\cache\\public\\Launcher\\"},    {"Public", "C:\\cache\\public\\Launcher\\"},
      {"Callout", "C:\\cache\\callout\\Launcher\\"}, {"Private", "C:\\cache\\private\\Launcher\\"},
      {"private", "C:\\cache\\public\\Launcher\\"},
  };
  for (const StagePathCaseT& c : cases) {
    SCOPED_TRACE(c.profile != nullptr ? c.profile : "<none>");
    // env_ keeps a set profile for the cases after it, so the unset case must come first.
    if (c.profile != nullptr) env_.Set("InstallProfile", c.profile);
    const auto area = MakeArea();
    EXPECT_EQ(area->GetCacheDirectory(), c.cache_directory);
    EXPECT_EQ(std::string(area->GetStageDirectory()), std::string(c.cache_directory) + "stage\\");
    EXPECT_EQ(area->GetIndexPath(), std::string(c.cache_directory) + "stage.idx");
  }
}

// Each new destination takes the next number, and the extension is the part after the last dot of
// the last component.
TEST_F(StagingAreaTest, NewDestinationsGetNumberedNamesWithTheirExtension) {
  auto area = MakeArea();
  EXPECT_EQ(TemporaryName(area.get(), "C:\\app\\bin\\a.exe"), Fresh("00000.exe"));
  // The dot lies in a directory name, so "README" gets no extension.
  EXPECT_EQ(TemporaryName(area.get(), "C:\\app.d\\README"), Fresh("00001"));
  // The same destination in other letter case finds the existing entry and gets its name back,
  // without using a number.
  EXPECT_EQ(TemporaryName(area.get(), "C:\\APP\\BIN\\A.EXE"), Fresh("00000.exe"));
  // Only the final ".gz" is kept from "lib.tar.gz".
  EXPECT_EQ(TemporaryName(area.get(), "C:\\app\\lib.tar.gz"), Fresh("00002.gz"));
  // A '/' ends a component too: no extension leads out of the stage directory.
  EXPECT_EQ(TemporaryName(area.get(), "C:\\app\\x./../../evil"), Fresh("00003"));
  // The last component after '/' is "z.cab", so its extension is kept.
  EXPECT_EQ(TemporaryName(area.get(), "C:\\app\\y./z.cab"), Fresh("00004.cab"));
  const auto line = Line("C:\\app\\x.dll");
  EXPECT_STREQ(area->GetTemporaryName(line.get()), Fresh("00005.dll").c_str());
  // Asking for the name also stores it as the line's stage name; the compressed name swaps the
  // "stg" prefix for "stz", which is what substr(3) drops.
  EXPECT_STREQ(line->GetStageName(), Fresh("00005.dll").c_str());
  EXPECT_STREQ(line->GetCompressedStageName(), Stage("stz" + Own("00005.dll").substr(3)).c_str());
  // The stage directory is made by the first request.
  EXPECT_TRUE(log_testing::FileExists(kStage));
  // The first request made an empty index beside the stage directory.
  EXPECT_EQ(ReadFile(kIndex), "");
}

TEST_F(StagingAreaTest, TheIndexIsWrittenInFullAndReadBack) {
  {
    // The area is destroyed at the closing brace, and that writes the index.
    auto area = MakeArea();
    // A 32-character MD5 attribute becomes the entry's digest, with its letter case kept as
    // written.
    const auto a = Line("C:\\app\\a.exe; MD5=0123456789abcdef0123456789ABCDEF");
    area->GetTemporaryName(a.get());
    const auto b = Line("C:\\app\\b.dll");
    area->GetTemporaryName(b.get());
    // Both setters change the entry that the call above made; its offset and digest show up in the
    // second row.
    area->SetResumeOffset(b.get(), 4096);
    area->SetDigest(b.get(), "fedcba9876543210fedcba9876543210");
  }
  // Columns are destination, temporary name, digest and resume offset, separated by tabs; a.exe
  // was never given an offset, so it shows 0.
  const std::string expected = IndexHeaderText() + "C:\\app\\a.exe\t" + Fresh("00000.exe") +
                               "\t0123456789abcdef0123456789ABCDEF\t0\n"
                               "C:\\app\\b.dll\t" +
                               Fresh("00001.dll") + "\tfedcba9876543210fedcba9876543210\t4096\n";
  EXPECT_EQ(ReadFile(kIndex), OnDisk(expected));

  {
    auto area = MakeArea();
    // The entry is found again by a destination in other letter case, and keeps the name it was
    // given in the first run.
    EXPECT_EQ(TemporaryName(area.get(), "c:\\APP\\b.DLL"), Fresh("00001.dll"));
    const auto b = Line("C:\\app\\b.dll");
    EXPECT_STREQ(area->GetDigest(b.get()), "fedcba9876543210fedcba9876543210");
    EXPECT_EQ(area->GetResumeOffset(b.get()), 4096);
  }
  // Read and written back unchanged.
  EXPECT_EQ(ReadFile(kIndex), OnDisk(expected));
}

// The planted index mixes lines to be skipped, lines with too few fields, empty fields, a
// hexadecimal offset, a file that is missing and a temporary name outside this stage directory.
TEST_F(StagingAreaTest, IndexLinesAreReadByTheirFields) {
  // The file of three.txt holds "hello", so its missing digest is taken from it.
  ASSERT_TRUE(WriteFile(Stage("stg00003.txt").c_str(), "hello"));
  ASSERT_TRUE(WriteFile(
      kIndex, IndexHeaderText() + "# a comment\n\nonly-one-field\n" + "C:\\t\\three.txt\t" +
                  Stage("stg00003.txt") + "\n" + "C:\\t\\seven.txt\t\t" + Stage("stg00007.txt") +
                  "\t\tabc\t0x10\r\n" + "C:\\t\\missing.txt\t" + Stage("stg00005.txt") + "\n" +
                  "C:\\other\\x.txt\tC:\\elsewhere\\stage\\stg00099.txt\tabc\t1\n"));
  {
    auto area = MakeArea();
    // The highest number read is 7; stg00099 belongs to a line that is dropped, so it does not
    // count, and the next name is 00008.
    EXPECT_EQ(TemporaryName(area.get(), "C:\\t\\new.bin"), Fresh("00008.bin"));
    const auto three = Line("C:\\t\\three.txt");
    EXPECT_STREQ(area->GetDigest(three.get()), kHelloMd5);
    EXPECT_EQ(area->GetResumeOffset(three.get()), 0);
    const auto seven = Line("C:\\t\\seven.txt");
    // The empty fields of seven.txt are skipped, so "abc" is its digest and "0x10" its offset,
    // read as hexadecimal 16.
    EXPECT_STREQ(area->GetDigest(seven.get()), "abc");
    EXPECT_EQ(area->GetResumeOffset(seven.get()), 16);
    const auto missing = Line("C:\\t\\missing.txt");
    // No file stands at missing.txt's temporary name, so its digest is the unknown one.
    EXPECT_STREQ(area->GetDigest(missing.get()), kUnknownDigest);
    const auto other = Line("C:\\other\\x.txt");
    // The line whose temporary name lies outside the stage directory has no entry.
    EXPECT_EQ(area->GetDigest(other.get()), nullptr);
    EXPECT_EQ(area->GetResumeOffset(other.get()), 0);
  }
  // The other area's line is gone; the rest is written back in the order read.
  EXPECT_EQ(
      ReadFile(kIndex),
      OnDisk(IndexHeaderText() + "C:\\t\\three.txt\t" + Stage("stg00003.txt") + "\t" + kHelloMd5 +
             "\t0\n" + "C:\\t\\seven.txt\t" + Stage("stg00007.txt") + "\tabc\t16\n" +
             "C:\\t\\missing.txt\t" + Stage("stg00005.txt") + "\t" + kUnknownDigest + "\t0\n" +
             "C:\\t\\new.bin\t" + Fresh("00008.bin") + "\t" + kUnknownDigest + "\t0\n"));
}

// "abc" is too short to be a digest, so the digest comes from the planted file that already holds
// "hello" at the first fresh name.
TEST_F(StagingAreaTest, AShortDigestIsTakenFromTheFileAtTheTemporaryName) {
  ASSERT_TRUE(WriteFile(Fresh("00000.txt").c_str(), "hello"));
  auto area = MakeArea();
  const auto line = Line("C:\\x\\a.txt; MD5=abc");
  area->GetTemporaryName(line.get());
  EXPECT_STREQ(area->GetDigest(line.get()), kHelloMd5);
  const auto bare = Line("C:\\x\\b.txt");
  area->GetTemporaryName(bare.get());
  // No file stands at b.txt's name, so its digest is the unknown one.
  EXPECT_STREQ(area->GetDigest(bare.get()), kUnknownDigest);
}

TEST_F(StagingAreaTest, AnUnusedAreaLeavesTheIndexAlone) {
  // The content is no valid index, which shows that an area without entries leaves the file
  // untouched.
  ASSERT_TRUE(WriteFile(kIndex, "kept as it is\n"));
  { auto area = MakeArea(); }
  EXPECT_EQ(ReadFile(kIndex), "kept as it is\n");
  {
    // Without entries nothing is written either, even after the index was read.
    auto area = MakeArea();
    // A null line gets no name and makes no entry.
    EXPECT_EQ(area->GetTemporaryName(nullptr), nullptr);
  }
  EXPECT_EQ(ReadFile(kIndex), "kept as it is\n");
}

// Both setters find no entry and do nothing, so the getters return null and 0.
TEST_F(StagingAreaTest, OperationsWithoutAnEntryChangeNothing) {
  auto area = MakeArea();
  const auto line = Line("C:\\x\\a.txt");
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
    // A failed read still leaves a working area that hands out fresh names.
    EXPECT_EQ(TemporaryName(area.get(), "C:\\x\\a.txt"), Fresh("00000.txt"));
  }
  // The read fails at the first request and the write fails at destruction, so the two reports
  // come in that order.
  const std::vector<install_testing::RecordingInformC::ReportT> reports = {
      {kCannotReadStagingIndex, std::string("Cannot read staging index \"") + kIndex + "\""},
      {kCannotOpenStagingIndex, std::string("Cannot open staging index \"") + kIndex + "\""}};
  EXPECT_EQ(manager_.inform.reports, reports);
}

struct CsvEntryT {
  // The line's value is passed through QuotedFileLine, so quotes and other characters reach the
  // area intact.
  const char* line;         // the File line's value
  const char* destination;  // as the index holds it
  const char* stage_file;   // the temporary name's file part after the owner's prefix
  const char* digest;       // null: set none
  std::int64_t offset;
};

TEST_F(StagingAreaTest, PythonsCsvReadsTheIndexFieldForField) {
  // The destination is over 400 characters, longer than one read of an index line.
  const std::string long_name = "C:\\deep\\" + std::string(400, 'n') + ".dat";
  // The second entry holds quotes, an apostrophe and a comma, and an offset beyond 32 bits; the
  // third has offset -1.
  const CsvEntryT entries[] = {
      {"C:\\app\\a.exe", "C:\\app\\a.exe", "00000.exe", "0123456789abcdef0123456789abcdef", 0},
      {"C:\\Program Files\\it's, \"quoted\".dll", "C:\\Program Files\\it's, \"quoted\".dll",
       "00001.dll", nullptr, 9'000'000'000},
      {long_name.c_str(), long_name.c_str(), "00002.dat", "ffffffffffffffffffffffffffffffff", -1},
  };
  std::string expected;
  {
    auto area = MakeArea();
    for (const CsvEntryT& e : entries) {
      const auto line =
          std::make_unique<WebFileC>(QuotedFileLine(e.line).c_str(), nullptr, nullptr);
      // The names are asked for in order, so their numbers run 00000, 00001 and 00002.
      ASSERT_STREQ(area->GetTemporaryName(line.get()), Fresh(e.stage_file).c_str());
      if (e.digest != nullptr) area->SetDigest(line.get(), e.digest);
      area->SetResumeOffset(line.get(), e.offset);
      expected += std::string(e.destination) + "\x1f" + Fresh(e.stage_file) + "\x1f" +
                  (e.digest != nullptr ? e.digest : kUnknownDigest) + "\x1f" +
                  std::to_string(e.offset) + "\n";
    }
  }
  // python3's csv reader must find exactly the fields set, with an unknown digest where none was
  // set.
  EXPECT_EQ(RowsByPythonCsv(ReadFile(kIndex)), expected);

  // Lines longer than one read come back whole: the same names, digests and offsets.
  auto again = MakeArea();
  // A second area reads the index back and must return the same name, digest and offset for every
  // entry.
  for (const CsvEntryT& e : entries) {
    SCOPED_TRACE(e.stage_file);
    const auto line = std::make_unique<WebFileC>(QuotedFileLine(e.line).c_str(), nullptr, nullptr);
    EXPECT_STREQ(again->GetTemporaryName(line.get()), Fresh(e.stage_file).c_str());
    EXPECT_STREQ(again->GetDigest(line.get()), e.digest != nullptr ? e.digest : kUnknownDigest);
    EXPECT_EQ(again->GetResumeOffset(line.get()), e.offset);
  }
}

TEST_F(StagingAreaTest, DigestsOfStagedFilesAreMd5sums) {
  std::string binary;
  // 70,000 bytes of a varying pattern make a file larger than a single small read buffer.
  for (int i = 0; i < 70'000; ++i) binary += static_cast<char>((i * 7 + i / 256) & 0xFF);
  // Empty content and content holding NUL and CR LF check that digests come from the raw bytes.
  const std::string contents[] = {"hello", "", std::string("a\0b\r\n", 5), binary};
  std::string index = IndexHeaderText();
  for (std::size_t i = 0; i < std::size(contents); ++i) {
    // These names carry no owner prefix, and the index lists them by their full paths.
    const std::string name = Stage("stg0000" + std::to_string(i) + ".bin");
    ASSERT_TRUE(WriteFile(name.c_str(), contents[i]));
    // A line without a digest takes the file's.
    index += "C:\\d\\listed" + std::to_string(i) + ".bin\t" + name + "\n";
  }
  ASSERT_TRUE(WriteFile(kIndex, index));
  auto area = MakeArea();
  for (std::size_t i = 0; i < std::size(contents); ++i) {
    SCOPED_TRACE(i);
    // md5sum gives the reference digest, computed apart from the area's code.
    const std::string sum = Md5sumOf(contents[i]);
    const auto listed = Line("C:\\d\\listed" + std::to_string(i) + ".bin");
    EXPECT_EQ(TemporaryName(area.get(), "C:\\d\\listed" + std::to_string(i) + ".bin"),
              Stage("stg0000" + std::to_string(i) + ".bin"));
    EXPECT_STREQ(area->GetDigest(listed.get()), sum.c_str());
    // A new entry whose file already stands at its temporary name takes that file's.
    const std::string next = Fresh("0000" + std::to_string(std::size(contents) + i) + ".new");
    ASSERT_TRUE(WriteFile(next.c_str(), contents[i]));
    const auto fresh = Line("C:\\d\\fresh" + std::to_string(i) + ".new");
    ASSERT_STREQ(area->GetTemporaryName(fresh.get()), next.c_str());
    EXPECT_STREQ(area->GetDigest(fresh.get()), sum.c_str());
  }
}

struct NumberingCaseT {
  // Each listed file gets its own destination, C:\n\0, C:\n\1 and so on.
  std::vector<const char*> stage_files;  // read from the index in this order
  const char* next;  // the next new temporary name after the owner's prefix; null: none is left
};

TEST_F(StagingAreaTest, TheNextNumberFollowsTheHighestRead) {
  // The next number is one past the highest read, in any order; "stgabc" is ignored, numbers grow
  // past five digits, an owner's number counts whoever the owner is, and a highest number of
  // 2147483646 is expected to leave no new name.
  const NumberingCaseT cases[] = {
      {{"stg00003.txt", "stg00007.txt"}, "00008.x"},
      {{"stg00007.txt", "stg00003.txt"}, "00008.x"},
      {{}, "00000.x"},
      // Consecutive numbers from the first: the next one is never a number already read.
      {{"stg00000.txt"}, "00001.x"},
      {{"stg00000.txt", "stg00001.txt", "stg00002.txt"}, "00003.x"},
      {{"stg99999"}, "100000.x"},
      {{"stgabc.txt", "stg00002"}, "00003.x"},
      // Names with an owner count by the number after it, whoever the owner.
      {{"stg4711-00009.txt", "stg00004.txt"}, "00010.x"},
      {{"stg00012.txt", "stg99-00003"}, "00013.x"},
      {{"stg2147483646"}, nullptr},
  };
  for (const NumberingCaseT& c : cases) {
    SCOPED_TRACE(c.next != nullptr ? c.next : "<none>");
    std::string index;
    for (std::size_t i = 0; i < c.stage_files.size(); ++i) {
      // These index texts have no header, which the area does not require.
      index += "C:\\n\\" + std::to_string(i) + "\t" + Stage(c.stage_files[i]) + "\n";
    }
    ASSERT_TRUE(WriteFile(kIndex, index));
    auto area = MakeArea();
    EXPECT_EQ(TemporaryName(area.get(), "C:\\n\\new.x"),
              c.next != nullptr ? Fresh(c.next) : "<null>");
  }
}

TEST_F(StagingAreaTest, DestinationsThatWouldBreakTheIndexGetNoName) {
  // Each one holds a tab, CR or LF, which would split or add an index line.
  const std::string refused[] = {
      "C:\\a\tb.txt",
      "C:\\a\rb.txt",
      "C:\\a\nb.txt",
      // The line break would add a line mapping another destination to a staged file.
      std::string("C:\\x.txt\nC:\\Windows\\evil.exe\t") + Stage("stg00000.exe"),
  };
  {
    auto area = MakeArea();
    EXPECT_EQ(TemporaryName(area.get(), "C:\\ok\\first.exe"), Fresh("00000.exe"));
    for (const std::string& destination : refused) {
      SCOPED_TRACE(destination);
      // Cleared each time so that exactly one report is expected for each refused destination.
      manager_.inform.reports.clear();
      const auto line =
          std::make_unique<WebFileC>(QuotedFileLine(destination).c_str(), nullptr, nullptr);
      // The quoted and escaped line must yield the destination whole, control characters included,
      // before the area sees it.
      ASSERT_STREQ(line->GetDestination(), destination.c_str());
      EXPECT_EQ(area->GetTemporaryName(line.get()), nullptr);
      EXPECT_EQ(line->GetStageName(), nullptr);
      EXPECT_EQ(area->GetDigest(line.get()), nullptr);
      const std::vector<install_testing::RecordingInformC::ReportT> reports = {
          {kCannotStageDestination,
           "Cannot stage \"" + destination + "\": the name holds a tab or a line break"}};
      EXPECT_EQ(manager_.inform.reports, reports);
    }
    // The numbering goes on as if they had never been asked for.
    EXPECT_EQ(TemporaryName(area.get(), "C:\\ok\\second.exe"), Fresh("00001.exe"));
  }
  // Only the two accepted destinations are written, numbered with no gap between them.
  EXPECT_EQ(ReadFile(kIndex),
            OnDisk(IndexHeaderText() + "C:\\ok\\first.exe\t" + Fresh("00000.exe") + "\t" +
                   kUnknownDigest + "\t0\n" + "C:\\ok\\second.exe\t" + Fresh("00001.exe") + "\t" +
                   kUnknownDigest + "\t0\n"));
}

TEST_F(StagingAreaTest, TheIndexIsReplacedNotRewrittenInPlace) {
  // The old index has no header, so the new one, which does, can be told apart from it.
  const std::string old_index = "C:\\old\\a.txt\t" + Stage("stg00004.txt") + "\tabc\t5\n";
  const std::string new_index =
      OnDisk(IndexHeaderText() + "C:\\old\\a.txt\t" + Stage("stg00004.txt") + "\tabc\t5\n" +
             "C:\\new\\b.txt\t" + Fresh("00005.txt") + "\t" + kUnknownDigest + "\t0\n");
  ASSERT_TRUE(WriteFile(kIndex, old_index));
  // A reader that holds the index does not keep it from being replaced: the reader goes on
  // reading the old index whole, where a rewrite in place would have truncated it under the
  // reader, and the name leads to the new one.
  std::FILE* reader = OpenFileOrStdStream(kIndex, "rb");
  ASSERT_NE(reader, nullptr);
  {
    auto area = MakeArea();
    // The highest number in the old index is 4, so the new destination gets 00005.
    EXPECT_EQ(TemporaryName(area.get(), "C:\\new\\b.txt"), Fresh("00005.txt"));
  }
  std::string seen;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, reader)) > 0;) {
    seen.append(buffer, n);
  }
  std::fclose(reader);
  // The reader sees the old bytes whole, while a new open by name sees the new index.
  EXPECT_EQ(seen, old_index);
  EXPECT_EQ(ReadFile(kIndex), new_index);
  // Replacing the index while a reader holds it open raises no report.
  EXPECT_TRUE(manager_.inform.reports.empty());
}

TEST_F(StagingAreaTest, IndexLinesNamingNoStagedFileAreDropped) {
  // These names make temporary paths that are the stage directory itself or its "." and "..",
  // which no staged file can be.
  const char* const names[] = {"", ".", ".."};
  std::string index;
  for (const char* name : names)
    index += std::string("C:\\x\\") + name + "y\t" + Stage(name) + "\n";
  ASSERT_TRUE(WriteFile(kIndex, index));
  auto area = MakeArea();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const auto line = Line(std::string("C:\\x\\") + name + "y");
    EXPECT_EQ(area->GetDigest(line.get()), nullptr);
  }
  // The dropped lines give no number, so numbering starts at 00000.
  EXPECT_EQ(TemporaryName(area.get(), "C:\\x\\z"), Fresh("00000"));
}

TEST_F(StagingAreaTest, AnEmptyApplicationCachePreferenceGivesNoArea) {
  // An empty preference is expected to be reported by its name, with every path left empty.
  env_.Set("PublicAppCache", "");
  {
    auto area = MakeArea();
    EXPECT_EQ(area->GetCacheDirectory(), "");
    EXPECT_STREQ(area->GetStageDirectory(), "");
    EXPECT_EQ(area->GetIndexPath(), "");
    EXPECT_EQ(TemporaryName(area.get(), "C:\\x\\a.txt"), "<null>");
  }
  const std::vector<install_testing::RecordingInformC::ReportT> reports = {
      {kStagingCacheNotSet, "The application cache preference \"PublicAppCache\" is empty"}};
  EXPECT_EQ(manager_.inform.reports, reports);
}

struct LeftoverCaseT {
  std::string name;  // in the stage directory
  bool listed;       // named by the index
  bool kept;
};

TEST_F(StagingAreaTest, FilesOfEndedRunsThatTheIndexDoesNotListAreRemoved) {
  // The id of a process that has already ended; 0 means that none was found.
  const std::uint32_t ended_id = EndedProcessId();
  ASSERT_NE(ended_id, 0u);
  const std::string ended = "stg" + std::to_string(ended_id) + "-";
  // A run of another process that is staging its files right now.
  plat::testing::SpawnedProgram other({"sh", "-c", "echo $$; exec sleep 600"});
  std::string other_id;
  ASSERT_TRUE(other.ReadLine(&other_id));
  const std::string running = "stg" + other_id + "-";
  // Listed files stay; unlisted files of the ended run go, with their stz downloads; files of the
  // running process, of this run and without an owner stay; an stz file stays when its stg file is
  // listed, and readme.txt, which has no stg name, stays too.
  const LeftoverCaseT cases[] = {
      {"stg00001.exe", true, true},
      {ended + "00002.exe", true, true},
      {ended + "00003.exe", false, false},
      {ended + "00004.cab", false, false},
      {running + "00005.exe", false, true},
      {Own("00006.exe"), false, true},
      // Without an owner nothing tells whether its run is over.
      {"stg00007.exe", false, true},
      // Compressed downloads go with their staged files.
      {"stz" + ended.substr(3) + "00003.exe", false, false},
      {"stz" + ended.substr(3) + "00010.cab", false, false},
      {"stz" + ended.substr(3) + "00002.exe", false, true},
      {"stz" + running.substr(3) + "00005.exe", false, true},
      {"stz" + Own("00006.exe").substr(3), false, true},
      {"stz00003.exe", false, true},
      {"readme.txt", false, true},
  };
  std::string index;
  for (const LeftoverCaseT& c : cases) {
    ASSERT_TRUE(WriteFile(Stage(c.name).c_str(), "data"));
    // Listed names are matched ignoring case, as destinations are.
    if (c.listed) index += "C:\\d\\" + c.name + "\t" + Stage(Upper(c.name)) + "\n";
  }
  // A run killed while it staged a folder; and a link, never followed.
  ASSERT_TRUE(WriteFile(Stage(ended + "00008\\inside.txt").c_str(), "data"));
  ASSERT_TRUE(WriteFile("C:\\elsewhere\\target.txt", "theirs"));
  ASSERT_TRUE(plat::testing::PlantSymbolicLink(Stage(ended + "00009.lnk"), "C:\\elsewhere"));
  ASSERT_TRUE(WriteFile(kIndex, index));
  {
    auto area = MakeArea();
    // The listed numbers reach 00002, so the new name is 00003; the unlisted 00003 of the ended
    // run has been removed and counts for nothing.
    EXPECT_EQ(TemporaryName(area.get(), "C:\\d\\new.exe"), Fresh("00003.exe"));
    for (const LeftoverCaseT& c : cases) {
      EXPECT_EQ(log_testing::FileExists(Stage(c.name).c_str()), c.kept) << c.name;
    }
    EXPECT_FALSE(log_testing::FileExists(Stage(ended + "00008").c_str()));
    EXPECT_TRUE(plat::testing::IsSymbolicLink(Stage(ended + "00009.lnk")));
    EXPECT_EQ(ReadFile("C:\\elsewhere\\target.txt"), "theirs");
  }
  // The next area of this run removes nothing of its own either.
  auto again = MakeArea();
  EXPECT_EQ(TemporaryName(again.get(), "C:\\d\\new.exe"), Fresh("00003.exe"));
  EXPECT_TRUE(log_testing::FileExists(Stage(Own("00006.exe")).c_str()));
  EXPECT_TRUE(log_testing::FileExists(Stage(running + "00005.exe").c_str()));
}

TEST_F(StagingAreaTest, AnIndexRewriteKilledBeforeItsRenameLosesNoEntry) {
  const std::uint32_t ended_id = EndedProcessId();
  ASSERT_NE(ended_id, 0u);
  // Listed under two.exe, so it stays; the unlisted file of the same ended run goes.
  const std::string listed = Stage("stg" + std::to_string(ended_id) + "-00002.exe");
  const std::string unlisted = Stage("stg" + std::to_string(ended_id) + "-00003.exe");
  ASSERT_TRUE(WriteFile(listed.c_str(), "hello"));
  ASSERT_TRUE(WriteFile(unlisted.c_str(), "hello"));
  const std::string old_index = IndexHeaderText() + "C:\\a\\one.exe\t" + Stage("stg00001.exe") +
                                "\tabc\t7\n" + "C:\\a\\two.exe\t" + listed + "\tdef\t9\n";
  ASSERT_TRUE(WriteFile(kIndex, old_index));
  // What a rewrite killed halfway leaves: its temporary file beside the whole old index.
  const std::string torn = std::string(kIndex) + ".4.tmp";
  ASSERT_TRUE(WriteFile(torn.c_str(), IndexHeaderText() + "C:\\a\\one.exe\t"));
  {
    auto area = MakeArea();
    // The entries come from the old index, with two.exe's offset 9 intact.
    EXPECT_EQ(TemporaryName(area.get(), "C:\\a\\two.exe"), listed);
    const auto two = Line("C:\\a\\two.exe");
    EXPECT_EQ(area->GetResumeOffset(two.get()), 9);
    EXPECT_EQ(TemporaryName(area.get(), "C:\\a\\one.exe"), Stage("stg00001.exe"));
    EXPECT_TRUE(log_testing::FileExists(listed.c_str()));
    EXPECT_FALSE(log_testing::FileExists(unlisted.c_str()));
  }
  // The old entries are written back unchanged in CR LF form, and the partial temporary file is
  // gone.
  EXPECT_EQ(ReadFile(kIndex), OnDisk(old_index));
  EXPECT_FALSE(log_testing::FileExists(torn.c_str()));
}

TEST_F(StagingAreaTest, AnIndexThatCannotBeReadRemovesNothing) {
  const std::uint32_t ended_id = EndedProcessId();
  ASSERT_NE(ended_id, 0u);
  // A file of an ended run that the index might have listed.
  const std::string stale = Stage("stg" + std::to_string(ended_id) + "-00003.exe");
  ASSERT_TRUE(WriteFile(stale.c_str(), "hello"));
  // A directory stands where the index should be: which files it lists is unknown.
  ASSERT_TRUE(WriteFile((std::string(kIndex) + "\\inside").c_str(), "x"));
  auto area = MakeArea();
  // Names are still handed out, but with the index unreadable no file is removed.
  EXPECT_EQ(TemporaryName(area.get(), "C:\\x\\a.txt"), Fresh("00000.txt"));
  EXPECT_TRUE(log_testing::FileExists(stale.c_str()));
}

}  // namespace
