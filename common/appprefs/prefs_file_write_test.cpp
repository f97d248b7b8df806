/*
 * Tests writing preference sets to disk. WriteFile renders a fresh layout, UpdateFile and
 * MergeIntoFile copy a source file's lines and change only what the program set, and Save chooses
 * among these. Each test works in a folder managed by the fixture's PrefsRootC, while a local
 * RecordingFileServiceC records the file opens made during its lifetime and can fail renames or
 * writes or raise errors. Expected contents are lines joined with CRLF and compared byte for byte.
 * The tests also check read-back through Dump, that a failed rewrite leaves the original bytes,
 * and that no temporary file stays in the folder.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/appprefs/prefs_file.h"
#include "common/appprefs/testing/prefs_file_test_util.h"
#include "common/files/file_name.h"
#include "common/kitcore_api/error_buffer.h"
#include "platform/fs.h"

namespace {

using prefs_testing::Dump;
using prefs_testing::kPath;
using prefs_testing::Lines;
using prefs_testing::ReadFileBytes;
using prefs_testing::RecordingFileServiceC;
using prefs_testing::WriteFileBytes;

// A second file in the same work folder as kPath, used as a merge target or a layout source.
constexpr char kOther[] = "C:\\work\\other.ini";

// Wraps a UTF-8 path text as the FileNameC that MergeIntoFile takes for its source and target.
FileNameC Path(const char* path) { return FileNameC(StringC::FromText(path, kEncUtf8)); }

// Every written file uses CRLF between lines, so expectations are built with it.
std::string Crlf(const std::vector<std::string>& lines) { return Lines(lines, "\r\n"); }

class PrefsWriteTest : public ::testing::Test {
 protected:
  // Writes the source lines to kPath and reads them.
  void ReadSource(const std::vector<std::string>& lines) {
    ASSERT_TRUE(WriteFileBytes(kPath, Crlf(lines)));
    ASSERT_TRUE(prefs_.ReadFile(kPath, false, false));
  }

  // Only the file itself is left in the work folder.
  void ExpectNoTemporaryFiles(const std::vector<std::string>& expected = {"app.ini"}) {
    // Lists the folder's files; a temporary file left by a finished or failed rewrite would show
    // up beside the expected names.
    EXPECT_EQ(root_.WorkFileNames(), expected);
  }

  // Holds the work folder for each test and lets a test choose the code page used to convert file
  // text.
  prefs_testing::PrefsRootC root_;
  PrefsC prefs_;
};

// Whatever a set takes reads back from its file as given; what reading would change (blanks at
// the ends of a section name or key, bytes that the system code page does not give back) the set
// refuses.
TEST_F(PrefsWriteTest, WhatASetTakesReadsBackAsGiven) {
  // taken_1252 and taken_utf8 say whether each code page accepts the set. Leading or trailing
  // blanks in a key or section name are refused under both, since reading would trim them, while
  // blanks inside names are kept. Byte sequences that are not valid UTF-8 are taken only under
  // 1252, and valid UTF-8 text under both.
  const struct {
    const char* section;
    const char* key;
    const char* value;
    bool taken_1252;
    bool taken_utf8;
  } cases[] = {
      {"S", "k", "v", true, true},
      {"S", " k", "v", false, false},
      {"S", "k ", "v", false, false},
      {"S", "\tk", "v", false, false},
      {"S", "k\t", "v", false, false},
      {" S", "k", "v", false, false},
      {"S ", "k", "v", false, false},
      {"\tS", "k", "v", false, false},
      {"S\t", "k", "v", false, false},
      {"S x", "in ner", "v", true, true},
      {"S", "k", "  v \\", true, true},
      {"S", "k", "\xff", true, false},
      {"S", "caf\xe9", "v", true, false},
      {"caf\xe9", "k", "v", true, false},
      {"S", "caf\xc3\xa9", "\xc3\xa9t\xc3\xa9", true, true},
      {"S", "k\xe2\x82", "v", true, false},
  };
  // Every case runs under both code pages, and the trace labels each failure with the page and the
  // names.
  for (const unsigned code_page : {1252u, 65001u}) {
    root_.UseCodePage(code_page);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(code_page) + " [" + c.section + "] " + c.key);
      PrefsC prefs;
      const bool taken = prefs.SetValue(c.section, c.key, c.value, true);
      EXPECT_EQ(taken, code_page == 1252 ? c.taken_1252 : c.taken_utf8);
      if (!taken) {
        EXPECT_EQ(Dump(prefs), "");
        continue;
      }
      // A set that was taken must survive a full round trip: the file read back gives the same
      // Dump and the same value.
      ASSERT_TRUE(prefs.WriteFile(kPath));
      PrefsC back;
      ASSERT_TRUE(back.ReadFile(kPath, true, false));
      EXPECT_EQ(Dump(back), Dump(prefs));
      EXPECT_STREQ(back.GetValue(c.section, c.key, "<missing>"),
                   prefs.GetValue(c.section, c.key, nullptr));
    }
  }
}

// WriteFile ignores any file already at the path. It renders each section as an empty line, its
// header and another empty line, then its entries, so an empty section such as T shows three lines
// before the next section's leading empty line.
TEST_F(PrefsWriteTest, WriteFileRendersAFreshLayout) {
  ASSERT_TRUE(prefs_.SetValue("S", "k", "v", false));
  EXPECT_TRUE(prefs_.WriteFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), Crlf({"", "[S]", "", "k=v"}));

  // An AddLine entry is written as its bare text, and an empty value as the key followed by '='.
  ASSERT_TRUE(prefs_.AddLine("S", "; note", true));
  ASSERT_TRUE(prefs_.SetValue("S", "empty", "", true));
  ASSERT_NE(prefs_.AddSection("T", true), nullptr);
  // Key and value bytes are written as stored and converted when read, so the reread set's Dump
  // shows other bytes for this line than the file holds.
  ASSERT_TRUE(prefs_.SetValue("U", "caf\xe9", "5 \x80", true));
  EXPECT_TRUE(prefs_.WriteFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), Crlf({"", "[S]", "", "k=v", "; note", "empty=", "", "[T]", "", "",
                                        "[U]", "", "caf\xe9=5 \x80"}));
  ExpectNoTemporaryFiles();

  PrefsC again;
  ASSERT_TRUE(again.ReadFile(kPath, false, false));
  // The comment line is not stored on reading, so Dump of the reread set has no entry for it.
  EXPECT_EQ(Dump(again), "[S]\nk=v\nempty=\n[T]\n[U]\ncaf\xc3\xa9=5 \xe2\x82\xac\n");
}

// A missing folder, a path naming the folder itself, an empty path and a null path all fail, and
// the folder stays empty: nothing was read into it first.
TEST_F(PrefsWriteTest, WriteFileFailsWithoutAPlaceToWrite) {
  ASSERT_TRUE(prefs_.SetValue("S", "k", "v", false));
  EXPECT_FALSE(prefs_.WriteFile("C:\\missing\\app.ini"));
  EXPECT_FALSE(prefs_.WriteFile("C:\\work"));
  EXPECT_FALSE(prefs_.WriteFile(""));
  EXPECT_FALSE(prefs_.WriteFile(nullptr));
  ExpectNoTemporaryFiles({});
}

// The merge keeps the source lines in order and rewrites k in place. It adds the new key n after
// the section's last line, the comment, and appends the new section T in the fresh layout with
// empty lines around its header.
TEST_F(PrefsWriteTest, MergeReproducesTheDocumentedExampleByteForByte) {
  ReadSource({"[S]", "k=v", "", "; c"});
  ASSERT_TRUE(prefs_.SetValue("S", "k", "w", true));
  ASSERT_TRUE(prefs_.SetValue("S", "n", "1", true));
  ASSERT_TRUE(prefs_.SetValue("T", "x", "y", true));
  const std::string expected = "[S]\r\nk=w\r\n\r\n; c\r\nn=1\r\n\r\n[T]\r\n\r\nx=y\r\n";

  // Into another file: the source stays as it was.
  EXPECT_TRUE(prefs_.MergeIntoFile(Path(kPath), Path(kOther)));
  EXPECT_EQ(ReadFileBytes(kOther), expected);
  EXPECT_EQ(ReadFileBytes(kPath), Crlf({"[S]", "k=v", "", "; c"}));

  // UpdateFile merges the file into itself and produces the same bytes as the merge into kOther.
  EXPECT_TRUE(prefs_.UpdateFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), expected);
  ExpectNoTemporaryFiles({"app.ini", "other.ini"});

  // The written flags are clear again, so a second merge gives the same text.
  EXPECT_TRUE(prefs_.MergeIntoFile(Path(kOther), Path(kOther)));
  EXPECT_EQ(ReadFileBytes(kOther), expected);
}

// One merge scenario: the source lines, a change applied after reading, and the file expected
// after UpdateFile.
struct MergeCaseS {
  const char* name;
  std::vector<std::string> source;
  std::function<void(PrefsC*)> change;
  std::vector<std::string> merged;
};

// Across the cases, runs of empty or blank-only lines shrink to one. Untouched lines keep their
// spacing, and a changed key is rewritten as key=value in its first spelling. New keys go after
// the section's last line, sections of the program go at the end, and a header without ']' is
// dropped while the lines after it stay in the section before.
TEST_F(PrefsWriteTest, MergeKeepsTheSourceLayoutAndChangesOnlyWhatChanged) {
  const auto none = [](PrefsC*) {};
  const MergeCaseS cases[] = {
      {"runs of empty lines collapse, a leading one stays",
       {"", "", "[S]", "k=v", "", "", "", "; c", ""},
       none,
       {"", "[S]", "k=v", "", "; c", ""}},
      {"blank lines outside known sections collapse",
       {"  ", "\t", "free text", "", "  "},
       none,
       {"  ", "free text", ""}},
      {"untouched lines are copied as written",
       {"[S]", "  k = v  ", "other line", "  ; indented comment", "K2=x"},
       none,
       {"[S]", "  k = v  ", "other line", "  ; indented comment", "K2=x"}},
      {"changed key rewritten in place with its first spelling",
       {"[S]", "a=1", "  Key = old", "b=2"},
       [](PrefsC* p) { p->SetValue("s", "KEY", "new", true); },
       {"[S]", "a=1", "Key=new", "b=2"}},
      {"new keys after the section's last line",
       {"[S]", "a=1", "", "[T]", "b=2"},
       [](PrefsC* p) { p->SetValue("S", "n", "1", true), p->AddLine("S", "; added", true); },
       {"[S]", "a=1", "", "n=1", "; added", "[T]", "b=2"}},
      {"new section of the program at the end",
       {"[S]", "a=1"},
       [](PrefsC* p) { p->AddSection("Empty", false), p->SetValue("New", "k", "v", false); },
       {"[S]", "a=1", "", "[Empty]", "", "", "[New]", "", "k=v"}},
      {"set unchanged: not written back",
       {"[S]", "a=1"},
       [](PrefsC* p) { p->SetValue("S", "b", "2", false); },
       {"[S]", "a=1"}},
      {"header without ] dropped, its lines stay in the section",
       {"[S]", "k=1", "[Bad", "j=2"},
       none,
       {"[S]", "k=1", "j=2"}},
      // Reading stays in the section across such a line; so do the merge's new keys.
      {"header without ] does not end the section",
       {"[S]", "k=1", "[Bad", "j=2", "", "[T]", "x=1"},
       [](PrefsC* p) { p->SetValue("S", "n", "1", true), p->SetValue("S", "j", "3", true); },
       {"[S]", "k=1", "j=3", "", "n=1", "[T]", "x=1"}},
      {"header without ] before the end of the file",
       {"[S]", "k=1", "  [Bad", "j=2"},
       [](PrefsC* p) { p->SetValue("S", "n", "1", true); },
       {"[S]", "k=1", "j=2", "n=1"}},
      {"unknown section copied as it is", {"[X]", "", "", "q=1"}, none, {"[X]", "", "q=1"}},
      {"lines without a key are copied", {"[S]", "=x", "k"}, none, {"[S]", "=x", "k"}},
  };
  // Each case reads its source into a fresh set, so written flags from one case never reach the
  // next.
  for (const MergeCaseS& c : cases) {
    PrefsC prefs;
    ASSERT_TRUE(WriteFileBytes(kPath, Crlf(c.source)));
    ASSERT_TRUE(prefs.ReadFile(kPath, false, false));
    c.change(&prefs);
    EXPECT_TRUE(prefs.UpdateFile(kPath)) << c.name;
    EXPECT_EQ(ReadFileBytes(kPath), Crlf(c.merged)) << c.name;
  }
  ExpectNoTemporaryFiles();
}

// The first save appends New as a fresh section. Once New is in the file, the change to k is found
// on its line and rewritten in place, and the third save, with nothing changed, gives the same
// bytes instead of appending New again.
TEST_F(PrefsWriteTest, SavingAgainChangesTheProgramsSectionInPlace) {
  ReadSource({"[S]", "a=1"});
  ASSERT_TRUE(prefs_.SetValue("New", "k", "1", true));
  ASSERT_TRUE(prefs_.SetValue("New", "j", "x", true));
  ASSERT_TRUE(prefs_.UpdateFile(kPath));
  ASSERT_TRUE(prefs_.SetValue("New", "k", "2", true));
  ASSERT_TRUE(prefs_.UpdateFile(kPath));
  ASSERT_TRUE(prefs_.UpdateFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), Crlf({"[S]", "a=1", "", "[New]", "", "k=2", "j=x"}));
}

// The target holds a different layout that has S but lacks U and V; merging into it keeps that
// layout and S's line as they are.
TEST_F(PrefsWriteTest, MergeWritesOnlyChangedEntriesOfSectionsTheSourceLacks) {
  ReadSource({"[S]", "a=1", "[U]", "b=2", "[V]", "c=3"});
  ASSERT_TRUE(prefs_.SetValue("U", "changed", "yes", true));
  ASSERT_TRUE(WriteFileBytes(kOther, Crlf({"; other layout", "[S]", "a=1"})));
  EXPECT_TRUE(prefs_.MergeIntoFile(Path(kOther), Path(kOther)));
  // U gives only its changed entry; V, without changes, gives nothing.
  EXPECT_EQ(ReadFileBytes(kOther),
            Crlf({"; other layout", "[S]", "a=1", "", "[U]", "", "changed=yes"}));
}

// A missing source is treated as empty, so every section is appended in the fresh layout. S, read
// from the file, gives only its changed b=3. T, made by SetValue and so the program's, is written
// whole even though x was set with the changed flag false.
TEST_F(PrefsWriteTest, MergeFromAMissingSourceOnlyAppends) {
  ReadSource({"[S]", "a=1", "b=2"});
  ASSERT_TRUE(prefs_.SetValue("S", "b", "3", true));
  ASSERT_TRUE(prefs_.SetValue("T", "x", "y", false));
  EXPECT_TRUE(prefs_.MergeIntoFile(Path("C:\\work\\missing.ini"), Path(kOther)));
  EXPECT_EQ(ReadFileBytes(kOther), Crlf({"", "[S]", "", "b=3", "", "[T]", "", "x=y"}));

  // A set named after a file that does not exist yet can UpdateFile it, creating the file in the
  // fresh layout.
  PrefsC fresh("C:\\work\\new.ini");
  ASSERT_TRUE(fresh.SetValue("S", "k", "v", true));
  EXPECT_TRUE(fresh.UpdateFile("C:\\work\\new.ini"));
  EXPECT_EQ(ReadFileBytes("C:\\work\\new.ini"), Crlf({"", "[S]", "", "k=v"}));
}

// Headers are found even when indented, and the name inside the brackets is trimmed, so '[ C ]' is
// section C; the header lines keep their own spelling in the output.
TEST_F(PrefsWriteTest, MergeFindsIndentedHeadersAndTrimmedSectionNames) {
  ReadSource({"[A]", "k=1", "  [B]", "k=2", "[ C ]", "k=3"});
  std::string source = ReadFileBytes(kPath);
  // Unchanged: the file stays as it was, every key in its section.
  EXPECT_TRUE(prefs_.UpdateFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), source);

  ASSERT_TRUE(prefs_.SetValue("B", "k", "20", true));
  ASSERT_TRUE(prefs_.SetValue("C", "k", "30", true));
  EXPECT_TRUE(prefs_.UpdateFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), Crlf({"[A]", "k=1", "  [B]", "k=20", "[ C ]", "k=30"}));
}

// With a key repeated in a section, the stored value is the last one. The merge writes it on the
// key's first line in its first spelling and drops the later duplicate, so reading back still
// gives 2.
TEST_F(PrefsWriteTest, RepeatedKeyIsSavedWithItsStoredValue) {
  ReadSource({"[S]", "k=1", "; between", "K=2", "j=x"});
  ASSERT_STREQ(prefs_.GetValue("S", "k", nullptr), "2");
  EXPECT_TRUE(prefs_.UpdateFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), Crlf({"[S]", "k=2", "; between", "j=x"}));
  PrefsC again;
  ASSERT_TRUE(again.ReadFile(kPath, false, false));
  EXPECT_STREQ(again.GetValue("S", "k", nullptr), "2");
}

// k is not changed by the program, so the merge takes its value from the file as it reads at save
// time: the duplicates collapse onto the first line with the newer value 5.
TEST_F(PrefsWriteTest, RepeatedKeyKeepsTheValueAnotherWriterGaveIt) {
  ReadSource({"[S]", "k=1", "k=2", "other=1"});
  ASSERT_TRUE(prefs_.SetValue("S", "other", "2", true));
  // Someone else changes the untouched key before the program saves.
  ASSERT_TRUE(WriteFileBytes(kPath, Crlf({"[S]", "k=1", "k=5", "other=1"})));
  EXPECT_TRUE(prefs_.UpdateFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), Crlf({"[S]", "k=5", "other=2"}));
}

// Entries of a repeated section are stored once in S. The merge writes k on its first line and
// drops the later duplicate, while the second [S] header and its other lines stay where they were.
TEST_F(PrefsWriteTest, RepeatedSectionKeepsItsLinesInIt) {
  ReadSource({"[S]", "k=1", "[T]", "j=1", "[S]", "k=2", "; c", "m=3"});
  ASSERT_TRUE(prefs_.SetValue("T", "j", "9", true));
  EXPECT_TRUE(prefs_.UpdateFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), Crlf({"[S]", "k=2", "[T]", "j=9", "[S]", "; c", "m=3"}));
  PrefsC again;
  ASSERT_TRUE(again.ReadFile(kPath, false, false));
  EXPECT_EQ(Dump(again), "[S]\nk=2\nm=3\n[T]\nj=9\n");
}

// Sets and AddLine calls that would carry line breaks into the file are refused, so both the merge
// and the fresh rendering leave a reader only [S] with k=v.
TEST_F(PrefsWriteTest, ValueWithALineBreakCannotInjectLines) {
  ReadSource({"[S]", "k=v"});
  EXPECT_FALSE(prefs_.SetValue("S", "k", "v\r\n[Admin]\r\nallow=1", true));
  EXPECT_FALSE(prefs_.SetValue("S", "k\n[Admin]\nallow", "1", true));
  EXPECT_FALSE(prefs_.SetValue("S]\n[Admin", "allow", "1", true));
  EXPECT_FALSE(prefs_.AddLine("S", "x\n[Admin]", true));
  EXPECT_TRUE(prefs_.UpdateFile(kPath));
  EXPECT_TRUE(prefs_.WriteFile(kOther));
  PrefsC again;
  ASSERT_TRUE(again.ReadFile(kPath, false, false));
  EXPECT_EQ(Dump(again), "[S]\nk=v\n");
  ASSERT_TRUE(again.ReadFile(kOther, false, false));
  EXPECT_EQ(Dump(again), "[S]\nk=v\n");
}

// With the same path as target and layout source, Save reads the current file first, so the
// leading comment survives and only k changes.
TEST_F(PrefsWriteTest, SaveWithItsOwnFileAsLayoutSourceReadsItFirst) {
  ReadSource({"; keep me", "[S]", "k=v", "j=1"});
  ASSERT_TRUE(prefs_.SetValue("S", "k", "w", true));
  EXPECT_TRUE(prefs_.Save(kPath, true, kPath));
  EXPECT_EQ(ReadFileBytes(kPath), Crlf({"; keep me", "[S]", "k=w", "j=1"}));
  ExpectNoTemporaryFiles();
}

// The second argument of Save picks a merge or a fresh rendering, and the third names a separate
// layout source.
TEST_F(PrefsWriteTest, SaveChoosesTheWayOfWriting) {
  ReadSource({"; comment", "[S]", "k=v"});
  ASSERT_TRUE(prefs_.SetValue("S", "k", "w", true));
  // Null path: the recorded file name; with the layout kept, an update.
  EXPECT_TRUE(prefs_.Save(nullptr, true, nullptr));
  EXPECT_EQ(ReadFileBytes(kPath), Crlf({"; comment", "[S]", "k=w"}));
  // Without the layout: a fresh rendering.
  EXPECT_TRUE(prefs_.Save(nullptr, false, nullptr));
  EXPECT_EQ(ReadFileBytes(kPath), Crlf({"", "[S]", "", "k=w"}));
  // With a layout source: merged from it into the path; the source stays.
  ASSERT_TRUE(WriteFileBytes(kOther, Crlf({"; layout", "[S]", "k=old"})));
  EXPECT_TRUE(prefs_.Save("C:\\work\\third.ini", true, kOther));
  EXPECT_EQ(ReadFileBytes("C:\\work\\third.ini"), Crlf({"; layout", "[S]", "k=w"}));
  EXPECT_EQ(ReadFileBytes(kOther), Crlf({"; layout", "[S]", "k=old"}));

  // A set without a recorded file name fails every Save whose path is null, whatever the other
  // arguments are.
  PrefsC unnamed;
  ASSERT_TRUE(unnamed.SetValue("S", "k", "v", true));
  EXPECT_FALSE(unnamed.Save(nullptr, false, nullptr));
  EXPECT_FALSE(unnamed.Save(nullptr, true, nullptr));
  EXPECT_FALSE(unnamed.Save(nullptr, true, kOther));
}

// With error raising switched on, both a successful and a failed Save must leave the thread's
// error buffer at its earlier count, while the open list shows that file calls were made.
TEST_F(PrefsWriteTest, SaveDropsTheErrorsItRaises) {
  ReadSource({"[S]", "k=v"});
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  ASSERT_NE(buffer, nullptr);
  ErrBufMarkC outer(buffer);
  const std::uint32_t count = buffer->GetCount();
  RecordingFileServiceC service;
  service.raise_errors = true;
  EXPECT_TRUE(prefs_.Save(nullptr, true, nullptr));
  EXPECT_FALSE(prefs_.Save("C:\\missing\\x.ini", false, nullptr));
  EXPECT_FALSE(service.opened.empty());
  EXPECT_EQ(buffer->GetCount(), count);
}

// Each open for writing, recorded as 'w' and the path, must name a file built from the target's
// path plus a suffix ending in '.tmp', in the same folder.
TEST_F(PrefsWriteTest, RewritesGoThroughATemporaryFileInTheSameFolder) {
  ReadSource({"[S]", "k=v"});
  ASSERT_TRUE(prefs_.SetValue("S", "k", "w", true));
  RecordingFileServiceC service;
  ASSERT_TRUE(prefs_.UpdateFile(kPath));
  ASSERT_TRUE(prefs_.WriteFile(kPath));
  ASSERT_TRUE(prefs_.MergeIntoFile(Path(kPath), Path(kPath)));
  for (const std::string& open : service.opened) {
    if (open[0] != 'w') continue;
    // Named after the file: "app.ini.<n>.tmp".
    EXPECT_EQ(open.rfind("w C:\\work\\app.ini.", 0), 0u) << open;
    EXPECT_EQ(open.substr(open.size() - 4), ".tmp") << open;
  }
  // Each: the source read (not for WriteFile), the temporary file made, then written.
  EXPECT_EQ(service.opened.size(), 8u);
  ExpectNoTemporaryFiles();
}

// With renames failing, all three ways of rewriting report failure, the original bytes stay, and
// no temporary file is left behind.
TEST_F(PrefsWriteTest, FailedRenameLeavesTheFileAndNoTemporaryFile) {
  ReadSource({"; original", "[S]", "k=v"});
  const std::string original = ReadFileBytes(kPath);
  ASSERT_TRUE(prefs_.SetValue("S", "k", "w", true));
  RecordingFileServiceC service;
  service.fail_rename = true;
  EXPECT_FALSE(prefs_.UpdateFile(kPath));
  EXPECT_FALSE(prefs_.WriteFile(kPath));
  EXPECT_FALSE(prefs_.Save(kPath, true, kPath));
  EXPECT_EQ(ReadFileBytes(kPath), original);
  ExpectNoTemporaryFiles();
}

// With writes failing, both the merge and the fresh rendering fail before replacing anything, and
// no temporary file remains.
TEST_F(PrefsWriteTest, FailedWriteLeavesTheFileAndNoTemporaryFile) {
  ReadSource({"; original", "[S]", "k=v"});
  const std::string original = ReadFileBytes(kPath);
  ASSERT_TRUE(prefs_.SetValue("S", "k", "w", true));
  RecordingFileServiceC service;
  service.fail_writes = true;
  EXPECT_FALSE(prefs_.UpdateFile(kPath));
  EXPECT_FALSE(prefs_.WriteFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), original);
  ExpectNoTemporaryFiles();
}

// A read-only target is not replaced, by the merge or by the fresh rendering; the attribute is
// cleared at the end so the file is writable again after the test.
TEST_F(PrefsWriteTest, ReadOnlyFileIsNotReplaced) {
  ReadSource({"[S]", "k=v"});
  const std::string original = ReadFileBytes(kPath);
  ASSERT_TRUE(prefs_testing::SetReadOnlyAttribute(kPath, true));
  ASSERT_TRUE(prefs_.SetValue("S", "k", "w", true));
  EXPECT_FALSE(prefs_.UpdateFile(kPath));
  EXPECT_FALSE(prefs_.WriteFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), original);
  ExpectNoTemporaryFiles();
  ASSERT_TRUE(prefs_testing::SetReadOnlyAttribute(kPath, false));
}

// A source that exists but cannot be opened fails the merge, instead of being treated as missing
// and appended to; neither app.ini nor other.ini is written.
TEST_F(PrefsWriteTest, SourceThatExistsButCannotBeReadFailsTheMerge) {
  ReadSource({"; original", "[S]", "k=v", "j=1"});
  const std::string original = ReadFileBytes(kPath);
  ASSERT_TRUE(prefs_.SetValue("S", "k", "w", true));
  // Another holder that shares nothing.
  plat::HANDLE held = plat::CreateFileW(u"C:\\work\\app.ini", plat::GENERIC_READ, 0, nullptr,
                                        plat::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, plat::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(prefs_.UpdateFile(kPath));
  EXPECT_FALSE(prefs_.MergeIntoFile(Path(kPath), Path(kOther)));
  plat::CloseHandle(held);
  EXPECT_EQ(ReadFileBytes(kPath), original);
  ExpectNoTemporaryFiles();
}

TEST_F(PrefsWriteTest, ANulEndsTheTextOfALineInTheMergeAsInReading) {
  // Names are cut at the NUL before they are trimmed, so a blank before the NUL never stays in a
  // name: "[T \0]" and "k \0=old" are lines in error for reading and lines without a section or
  // key for the merge, "[U ] \0x" is the header of U, "j=1 \0x" a key line of j.
  constexpr char kBytes[] =
      "[S]\r\nk \0\0=old\r\nj=1 \0x\r\n[T \0]\r\ni=2\r\n[U ] \0x\r\nm=3\r\n \0skipped=3\r\n";
  // Subtracting one keeps the embedded NULs but drops the array's terminator; a string built from
  // the pointer alone would stop at the first NUL.
  const std::string source(kBytes, sizeof kBytes - 1);
  ASSERT_TRUE(WriteFileBytes(kPath, source));
  ASSERT_TRUE(prefs_.ReadFile(kPath, false, false));
  // The '[T \0]' line is dropped on reading, so i=2 falls in S, and the line starting with a blank
  // and a NUL gives no entry.
  ASSERT_EQ(Dump(prefs_), "[S]\nj=1\ni=2\n[U]\nm=3\n");

  // Unchanged: the merge copies every line as it is, but for the header without ']' (as far as
  // its NUL), which it drops.
  EXPECT_TRUE(prefs_.UpdateFile(kPath));
  // The only difference from the source is the dropped '[T \0]' line.
  constexpr char kCopied[] =
      "[S]\r\nk \0\0=old\r\nj=1 \0x\r\ni=2\r\n[U ] \0x\r\nm=3\r\n \0skipped=3\r\n";
  EXPECT_EQ(ReadFileBytes(kPath), std::string(kCopied, sizeof kCopied - 1));

  // Changed keys are found on their lines; new ones go after the section's last line.
  ASSERT_TRUE(prefs_.SetValue("S", "j", "10", true));
  ASSERT_TRUE(prefs_.SetValue("S", "i", "20", true));
  ASSERT_TRUE(prefs_.SetValue("S", "k", "30", true));
  ASSERT_TRUE(prefs_.SetValue("U", "m", "40", true));
  EXPECT_TRUE(prefs_.UpdateFile(kPath));
  constexpr char kMerged[] =
      "[S]\r\nk \0\0=old\r\nj=10\r\ni=20\r\nk=30\r\n[U ] \0x\r\nm=40\r\n \0skipped=3\r\n";
  EXPECT_EQ(ReadFileBytes(kPath), std::string(kMerged, sizeof kMerged - 1));

  // Read back, the names are the set's, and saving again changes nothing.
  PrefsC again;
  ASSERT_TRUE(again.ReadFile(kPath, false, false));
  EXPECT_EQ(Dump(again), "[S]\nj=10\ni=20\nk=30\n[U]\nm=40\n");
  const std::string merged = ReadFileBytes(kPath);
  EXPECT_TRUE(again.UpdateFile(kPath));
  EXPECT_EQ(ReadFileBytes(kPath), merged);
  // The fresh rendering of the reread set must read back to the same contents.
  EXPECT_TRUE(again.WriteFile(kOther));
  PrefsC fresh;
  ASSERT_TRUE(fresh.ReadFile(kOther, true, false));
  EXPECT_EQ(Dump(fresh), Dump(again));
}

}  // namespace
