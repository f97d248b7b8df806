/*
 * Tests PrefsC::ReadFile through files written byte for byte to kPath and compared, after reading,
 * with Dump of the set. The table tests show how each kind of line is taken: headers, keys,
 * comments, line ends, code page text and NULs. Other tests cover joining continued lines,
 * clearing at the first bad line, and paths that cannot be opened. They also check the recorded
 * file name, that values go through the virtual SetValue, and that error entries raised while
 * reading are dropped.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/appprefs/prefs_file.h"
#include "common/appprefs/testing/prefs_file_test_util.h"
#include "common/kitcore_api/error_buffer.h"
#include "platform/fs.h"

namespace {

using prefs_testing::Dump;
using prefs_testing::kPath;
using prefs_testing::Lines;
using prefs_testing::WriteFileBytes;

class PrefsReadTest : public ::testing::Test {
 protected:
  prefs_testing::PrefsRootC root_;
};

// Bad lines are skipped here because clear_on_error is false. A blank or empty header still sets
// the current section to the empty name, so "k=v" after "[ ]" is offered with no section and
// refused until "[B]". A header without ']' leaves the section as it was, so "k=v" lands in A.
// Keys match in any case: "KEY=2" overwrites "Key" and keeps the first spelling.
TEST_F(PrefsReadTest, ReadsLinesAsThePartsOfTheFileSay) {
  const struct {
    const char* name;
    std::string file;
    std::string dump;
  } cases[] = {
      {"key before any header", Lines({"a=1", "[S]", "b=2"}), "[S]\nb=2\n"},
      {"header trimmed", Lines({"[ Net ]", "k=v"}), "[Net]\nk=v\n"},
      {"text after header", Lines({"[Net] trailing", "k=v"}), "[Net]\nk=v\n"},
      {"header without ]", Lines({"[A]", "[Net", "k=v"}), "[A]\nk=v\n"},
      {"blank header", Lines({"[A]", "[ ]", "k=v", "[B]", "j=w"}), "[A]\n[B]\nj=w\n"},
      {"empty header", Lines({"[A]", "[]", "k=v"}), "[A]\n"},
      {"spaces around", Lines({"[S]", "key = some value "}), "[S]\nkey=some value\n"},
      {"empty value", Lines({"[S]", "key="}), "[S]\nkey=\n"},
      {"no key", Lines({"[S]", "=x", "ok=1"}), "[S]\nok=1\n"},
      {"second equals", Lines({"[S]", "a=b=c"}), "[S]\na=b=c\n"},
      {"no equals", Lines({"[S]", "just text", "#x"}), "[S]\n"},
      {"comments", Lines({"; top", "[S]", "  ; note", ";k=v", "k=1"}), "[S]\nk=1\n"},
      {"one key in any case", Lines({"[S]", "Key=1", "KEY=2"}), "[S]\nKey=2\n"},
      {"sections in any case", Lines({"[Net]", "a=1", "[NET]", "b=2"}), "[Net]\na=1\nb=2\n"},
      {"indented lines", Lines({"  [S]  ", "\t k \t=\t v \t"}), "[S]\nk=v\n"},
      {"empty section kept", Lines({"[S]", "[T]", "k=v"}), "[S]\n[T]\nk=v\n"},
      {"every line end", "[S]\r\na=1\rb=2\nc=3", "[S]\na=1\nb=2\nc=3\n"},
      {"code page 1252", "[Caf\xe9]\r\nprice=5 \x80\r\n", "[Caf\xc3\xa9]\nprice=5 \xe2\x82\xac\n"},
      {"empty file", "", ""},
      {"backslash not joined", Lines({"[S]", "x=a\\", "y=b"}), "[S]\nx=a\\\ny=b\n"},
  };
  // Each case gets a fresh set. ReadFile returns true even when lines were dropped, and it records
  // kPath as the file name.
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileBytes(kPath, c.file));
    PrefsC prefs;
    EXPECT_TRUE(prefs.ReadFile(kPath, false, false)) << c.name;
    EXPECT_EQ(Dump(prefs), c.dump) << c.name;
    EXPECT_STREQ(prefs.GetFileName(), kPath) << c.name;
  }
}

// Trace of "odd run of three": "x=a" plus three backslashes is an odd run, so one backslash is
// popped and "b" is appended, giving two backslashes then b. In "empty line continues", the empty
// line adds nothing to "x=a", and the result no longer ends in a backslash, so x=a is stored.
TEST_F(PrefsReadTest, JoinsContinuedLinesOnlyWhenAsked) {
  const struct {
    const char* name;
    std::string file;
    std::string dump;
  } cases[] = {
      {"joined", Lines({"[S]", "x=a\\", "  b"}), "[S]\nx=ab\n"},
      {"three lines", Lines({"[S]", "x=a\\", "b\\", "c", "y=1"}), "[S]\nx=abc\ny=1\n"},
      {"even backslashes kept", Lines({"[S]", "x=a\\\\", "y=b"}), "[S]\nx=a\\\\\ny=b\n"},
      {"odd run of three", Lines({"[S]", "x=a\\\\\\", "b"}), "[S]\nx=a\\\\b\n"},
      {"empty line continues", Lines({"[S]", "x=a\\", "", "y=b"}), "[S]\nx=a\ny=b\n"},
      {"pending at the end dropped", Lines({"[S]", "y=1", "x=a\\"}), "[S]\ny=1\n"},
      {"header continued", Lines({"[S\\", "]", "k=v"}), "[S]\nk=v\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileBytes(kPath, c.file));
    PrefsC prefs;
    EXPECT_TRUE(prefs.ReadFile(kPath, false, true)) << c.name;
    EXPECT_EQ(Dump(prefs), c.dump) << c.name;
  }
}

// Each file has one bad line: a key before any header (refused by SetValue), "[Net" without ']', a
// blank header, a key starting with '=', and text with no '='. Clearing also removes the Old
// section set before reading. The name stays null because it is recorded only after the last line.
// The last file shows that comments, empty lines and empty values are not errors.
TEST_F(PrefsReadTest, ClearOnErrorEmptiesTheSetAtTheFirstBadLine) {
  const std::string bad_files[] = {
      Lines({"a=1", "[S]", "good=1"}),         Lines({"[S]", "good=1", "[Net", "later=2"}),
      Lines({"[S]", "good=1", "[ ]", "k=v"}),  Lines({"[S]", "good=1", "=x"}),
      Lines({"[S]", "good=1", "text", "k=v"}),
  };
  for (const std::string& bad : bad_files) {
    ASSERT_TRUE(WriteFileBytes(kPath, bad));
    PrefsC prefs;
    ASSERT_TRUE(prefs.SetValue("Old", "k", "v", true));
    EXPECT_FALSE(prefs.ReadFile(kPath, true, false)) << bad;
    EXPECT_EQ(Dump(prefs), "") << bad;
    EXPECT_EQ(prefs.GetFileName(), nullptr) << bad;
  }
  ASSERT_TRUE(WriteFileBytes(kPath, Lines({"; fine", "[S]", "good=1", "", "k="})));
  PrefsC prefs;
  EXPECT_TRUE(prefs.ReadFile(kPath, true, false));
  EXPECT_EQ(Dump(prefs), "[S]\ngood=1\nk=\n");
}

// A missing file, a folder, an empty path and a null path all fail before Clear, so the content
// and the name given at construction stay.
TEST_F(PrefsReadTest, FileThatCannotBeOpenedKeepsTheContent) {
  PrefsC prefs("C:\\work\\named.ini");
  ASSERT_TRUE(prefs.SetValue("S", "k", "v", true));
  EXPECT_FALSE(prefs.ReadFile("C:\\work\\missing.ini", false, false));
  EXPECT_FALSE(prefs.ReadFile("C:\\work", false, false));
  EXPECT_FALSE(prefs.ReadFile("", false, false));
  EXPECT_FALSE(prefs.ReadFile(nullptr, false, false));
  EXPECT_EQ(Dump(prefs), "[S]\nk=v\n");
  EXPECT_STREQ(prefs.GetFileName(), "C:\\work\\named.ini");
}

// Both the section and the entry read from the file are marked kPrefsFromFile.
TEST_F(PrefsReadTest, ReadingReplacesTheWholeContent) {
  ASSERT_TRUE(WriteFileBytes(kPath, Lines({"[New]", "k=v"})));
  PrefsC prefs;
  ASSERT_TRUE(prefs.SetValue("Old", "k", "v", true));
  ASSERT_TRUE(prefs.ReadFile(kPath, false, false));
  EXPECT_EQ(Dump(prefs), "[New]\nk=v\n");
  EXPECT_EQ(prefs.FirstSection()->origin, kPrefsFromFile);
  EXPECT_EQ(prefs.FirstSection()->entries.First()->origin, kPrefsFromFile);
}

// ReadFile copies the path before Clear frees the recorded name, so passing GetFileName() is
// allowed.
TEST_F(PrefsReadTest, ReadsItsOwnRecordedFileAgain) {
  ASSERT_TRUE(WriteFileBytes(kPath, Lines({"[S]", "k=1"})));
  PrefsC prefs;
  ASSERT_TRUE(prefs.ReadFile(kPath, false, false));
  ASSERT_TRUE(WriteFileBytes(kPath, Lines({"[S]", "k=2"})));
  // The path is the set's own name, which reading frees and records again.
  EXPECT_TRUE(prefs.ReadFile(prefs.GetFileName(), false, false));
  EXPECT_STREQ(prefs.GetFileName(), kPath);
  EXPECT_STREQ(prefs.GetValue("S", "k", nullptr), "2");
}

// A set that counts the values reading stores, to show that reading stores through SetValue.
class CountingPrefsC : public PrefsC {
 public:
  // Reading passes changed as false for every value it stores.
  bool SetValue(const char* section, const char* key, const char* value, bool changed) override {
    ++stored;
    EXPECT_FALSE(changed);
    return PrefsC::SetValue(section, key, value, changed);
  }
  int stored = 0;
};

// Four calls: a=0 (offered with no section and refused), k=1, j=2 and k=3.
TEST_F(PrefsReadTest, StoresEveryValueThroughTheVirtualSetValue) {
  ASSERT_TRUE(WriteFileBytes(kPath, Lines({"a=0", "[S]", "k=1", "j=2", "[T]", "k=3"})));
  CountingPrefsC prefs;
  ASSERT_TRUE(prefs.ReadFile(kPath, false, false));
  // The line before the first header is offered too, and refused.
  EXPECT_EQ(prefs.stored, 4);
}

// The service makes each open raise an error entry. The count after both reads equals the count
// before, so neither the successful read nor the failed one leaves an entry behind.
TEST_F(PrefsReadTest, ErrorsRaisedWhileReadingAreDropped) {
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  ASSERT_NE(buffer, nullptr);
  ErrBufMarkC outer(buffer);
  buffer->AddError(0xE0110001, kSeverityError, StringC::FromText("older", kEncUtf8));
  const std::uint32_t count = buffer->GetCount();
  ASSERT_TRUE(WriteFileBytes(kPath, Lines({"[S]", "k=v"})));
  prefs_testing::RecordingFileServiceC service;
  service.raise_errors = true;
  PrefsC prefs;
  EXPECT_TRUE(prefs.ReadFile(kPath, false, false));
  EXPECT_FALSE(prefs.ReadFile("C:\\work\\missing.ini", false, false));
  EXPECT_EQ(service.opened.size(), 2u);  // both raised an entry
  EXPECT_EQ(buffer->GetCount(), count);
  EXPECT_STREQ(prefs.GetValue("S", "k", nullptr), "v");
}

// Trace: "k " cut at the NUL has no '=' and is dropped. "j=1 " trims to j=1. "[T " has no ']', so
// i=2 stays in S. The line " " before the NUL trims to empty, so skipped=3 is never seen. Writing
// this set and reading it back with clear_on_error then gives the same dump.
TEST_F(PrefsReadTest, ANulEndsTheTextOfItsLine) {
  // A key or section name cut at a NUL after trimming kept the blanks before the NUL, which a
  // file written from the set cannot give back.
  constexpr char kBytes[] =
      "[S]\r\nk \0\0=old\r\nj=1 \0x\r\n[T \0]\r\ni=2\r\n[U]\r\n \0skipped=3\r\n";
  ASSERT_TRUE(WriteFileBytes(kPath, std::string(kBytes, sizeof kBytes - 1)));
  PrefsC prefs;
  ASSERT_TRUE(prefs.ReadFile(kPath, false, false));
  EXPECT_EQ(Dump(prefs), "[S]\nj=1\ni=2\n[U]\n");

  const char kWritten[] = "C:\\work\\written.ini";
  ASSERT_TRUE(prefs.WriteFile(kWritten));
  PrefsC again;
  ASSERT_TRUE(again.ReadFile(kWritten, true, false));
  EXPECT_EQ(Dump(again), Dump(prefs));
}

// In case 1, "[S] " is still a header, "k" followed by a tab has no '=', and "k=w " trims to w.
TEST_F(PrefsReadTest, ALineReadsAsIfItEndedAtItsNul) {
  // Blanks before the NUL are trimmed as at the end of a line: the backslash still continues
  // the line, and the header and key read as without the NUL.
  const struct {
    std::string with_nul;
    std::string without;
  } cases[] = {
      {std::string("[S]\r\nx=a\\ \0tail\r\nb=1\r\n", 22), "[S]\r\nx=a\\ \r\nb=1\r\n"},
      {std::string("[S] \0]\r\nk\t\0=v\r\nk=w \0\r\n", 22), "[S] \r\nk\t\r\nk=w \r\n"},
  };
  for (const auto& c : cases) {
    for (const bool join : {false, true}) {
      ASSERT_TRUE(WriteFileBytes(kPath, c.with_nul));
      PrefsC with_nul;
      ASSERT_TRUE(with_nul.ReadFile(kPath, false, join));
      ASSERT_TRUE(WriteFileBytes(kPath, c.without));
      PrefsC without;
      ASSERT_TRUE(without.ReadFile(kPath, false, join));
      EXPECT_EQ(Dump(with_nul), Dump(without)) << c.without << (join ? " (joined)" : "");
    }
  }
  // With joining, "x=a" plus a backslash continues the line, so "b=1" is appended. The key is x
  // and the value is everything after the first '=': "ab=1".
  ASSERT_TRUE(WriteFileBytes(kPath, cases[0].with_nul));
  PrefsC joined;
  ASSERT_TRUE(joined.ReadFile(kPath, false, true));
  EXPECT_EQ(Dump(joined), "[S]\nx=ab=1\n");
}

}  // namespace
