/*
 * Tests of WebAppC and PlatformSpecificAppC over small files made on the fly. The fixture sets the
 * preferences "OS" and "OSVERSION" before any description exists, because a description works out
 * its platform names once and keeps them. The helpers turn a file into one string (logical lines,
 * effective line texts, or header keys), so each case compares a single expected text. The digest
 * tests check DigestFile two ways: against md5sum run over shell-filtered text, and against the
 * MD5 of the texts that ReadLine gives. Either way, a DigestedAs answer that does not match
 * CreateLine shows up as a different digest.
 */
#include "agent/describe/lines/web_app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/describe/lines/testing/describe_test_util.h"
#include "agent/describe/lines/web_file.h"
#include "common/files/digester.h"
#include "common/files/file_name.h"
#include "common/files/testing/file_helpers.h"
#include "common/foundation/testing/text.h"
#include "common/log/testing/log_test_util.h"
#include "platform/fs.h"
#include "platform/testing/run_program.h"

namespace {

using describe_testing::FileOf;
using describe_testing::TempFileT;
using files_testing::Md5Of;
using foundation_testing::S;
using Reported = describe_testing::ReportedErrorsC;

// A machine root of the test's own whose preferences say WinNT 5,1,0,0 (msw2000, msw95).
class DescriptionTest : public ::testing::Test {
 protected:
  // These values give the names msw2000 and msw95 (see the platform table below); tests that need
  // other names set them before making their description.
  DescriptionTest() {
    environment_.Set("OS", "WinNT");
    environment_.Set("OSVERSION", "5,1,0,0");
  }

  // Every logical line of the bytes, joined by '|'.
  static std::string RawLines(const std::string& bytes) {
    WebAppC description;
    TempFileT file = FileOf(bytes);
    std::string lines;
    bool first = true;
    // The loop ends only on nullopt, so a final line without a line end still counts ("a\nb" gives
    // "a|b").
    while (std::optional<std::string> line = description.RawLine(file.get())) {
      // The separator goes before every line but the first, so an empty logical line shows as two
      // bars: "a\n\nb\n" gives "a||b".
      lines += (first ? "" : "|") + *line;
      first = false;
    }
    return lines;
  }

  // The texts of the lines in effect, joined by '|'.
  static std::string ReadAll(WebAppC* description, std::FILE* file) {
    std::string lines;
    // ReadLine also gives null after a directive error, so a stray "#endif" cuts the result short
    // rather than failing the loop.
    while (std::unique_ptr<WebLineC> line = description->ReadLine(file)) {
      // ReadLine never gives empty lines, so an empty result means only that no line has been
      // added yet.
      lines += (lines.empty() ? "" : "|") + std::string(line->GetText());
    }
    return lines;
  }

  // The keys of the lines, joined by '|'.
  static std::string Keys(const std::vector<std::unique_ptr<WebLineC>>& lines) {
    std::string keys;
    for (const std::unique_ptr<WebLineC>& line : lines) {
      // Every line that ReadHeaders stores has a key, since the header section ends at the first
      // line without a key and a value.
      keys += (keys.empty() ? "" : "|") + std::string(line->GetKey());
    }
    return keys;
  }

  // Writes the bytes to the Windows path; its Linux path.
  static std::string WriteDescription(const char* path, const std::string& bytes) {
    EXPECT_TRUE(log_testing::WriteFile(path, bytes));
    std::string linux_path;
    std::u16string wide;
    // Widening each byte to one char16_t holds only for ASCII paths, and every path in these tests
    // is ASCII.
    for (const char* p = path; *p != '\0'; ++p) wide.push_back(static_cast<char16_t>(*p));
    // The Linux path is what sh and md5sum are given; the description itself is opened through its
    // Windows path.
    EXPECT_TRUE(plat::WindowsPathToLinux(wide, &linux_path));
    return linux_path;
  }

  static std::string DigestOf(WebAppC* description, const char* path) {
    DigesterMD5C digester;
    // "<failed>" can never equal a 32-digit hex digest, so a failed digest always shows as a
    // mismatch.
    if (!description->DigestFile(FileNameC(S(path)), &digester)) return "<failed>";
    return digester.hex();
  }

  log_testing::LogTestEnvironment environment_;
};

TEST_F(DescriptionTest, LogicalLinesJoinContinuationsAndAcceptEveryLineEnd) {
  // Lines of 600 and 511 bytes, and two 511-byte pieces joined by a continuation, must come back
  // whole and unsplit.
  const std::string long_line(600, 'x');
  const std::string full_piece(511, 'y');
  const struct {
    std::string bytes;
    std::string lines;
  } cases[] = {
      {"", ""},
      {"\n", ""},
      {"a\nb", "a|b"},
      {"a\r\nb\rc\n\rd\n", "a|b|c|d"},
      {"a\n\nb\n", "a||b"},
      {long_line + "\n" + long_line, long_line + "|" + long_line},
      {full_piece + "\nz\n", full_piece + "|z"},
      {full_piece + "\\\n" + full_piece, full_piece + full_piece},
      {"a\\\nb\\\r\nc\nd", "abc|d"},
      {"a\\\nb\\\n\nc", "ab|c"},
      {"a\\\\\n\nb", "a\\|b"},
      {"a\\", "a"},
      {"a\\ \nb", "a\\ |b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    // "a\\\\\n\nb" is a, two backslashes, LF, LF, b. The last backslash joins the empty next line,
    // giving "a\" then "b". A backslash followed by a space is kept, and a backslash at the end of
    // the file is dropped.
    EXPECT_EQ(RawLines(c.bytes), c.lines);
  }
  WebAppC description;
  TempFileT empty = FileOf("");
  // An empty file gives nullopt at once; "\n" gives one empty line, which RawLines cannot tell
  // apart from no line.
  EXPECT_EQ(description.RawLine(empty.get()), std::nullopt);
}

// In the first case the "#if OS == mac" is passed over, not evaluated, so "Installer" and
// "InstExecute" still reach the command list. "reboot" shows that command keys are matched
// ignoring case. The empty line ends the section, so only "After: 1" is left for ReadLine.
TEST_F(DescriptionTest, TheHeaderSectionEndsAtAnEmptyLineOrALineThatIsNoHeader) {
  const struct {
    const char* text;
    bool read;
    const char* headers;
    const char* commands;
    const char* rest;
  } cases[] = {
      {"Title: T\nApplication: a.b\nExecute: run\nAppDir: x\nreboot: yes\n; note\n"
       "#if OS == mac\nInstaller: i\nInstExecute: e\nComment: c\n\nAfter: 1\n",
       true, "Title|Application|Comment", "Execute|AppDir|reboot|Installer|InstExecute",
       "After: 1"},
      {"Title: T\nno colon\nAfter: 1\n", true, "Title", "", "After: 1"},
      {"Title: T\nEmpty:\nAfter: 1\n", true, "Title", "", "After: 1"},
      {"\nTitle: T\n", false, "", "", "Title: T"},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WebAppC description;
    TempFileT file = FileOf(c.text);
    EXPECT_EQ(description.ReadHeaders(file.get()), c.read);
    EXPECT_EQ(Keys(description.GetHeaderLines()), c.headers);
    EXPECT_EQ(Keys(description.GetCommandLines()), c.commands);
    EXPECT_EQ(ReadAll(&description, file.get()), c.rest);
  }
  WebAppC description;
  TempFileT file = FileOf("Title: first\ntitle: second\nFile: f.exe; size=1\n");
  ASSERT_TRUE(description.ReadHeaders(file.get()));
  // Of "Title" and "title", the first one wins; the "File" value is the name alone, without its
  // attributes.
  EXPECT_STREQ(description.FindHeaderValue("TITLE"), "first");
  EXPECT_STREQ(description.FindHeaderValue("File"), "f.exe");
  EXPECT_EQ(description.FindHeaderValue("Execute"), nullptr);
}

// A self-update by comment needs both a "Self-Update" prefix and the launcher title, each matched
// ignoring case; "Self-Updat" is one letter short. "SelfUpdate" accepts "Yes" and "true" but not
// "1" or "no". Only the first "Application" is cut to its last dotted part: "a.b.c" becomes "c"
// while "d.e" stays.
TEST_F(DescriptionTest, SelfUpdatesAndSelfPatchesAreRecognised) {
  const struct {
    const char* text;
    std::uint32_t flags;
    const char* application;
  } cases[] = {
      {"Comment: Self-Update of x\nTitle: Other\nApplication: a.b.c\n", 0, "a.b.c"},
      {"Comment: self-update 2\nTitle: korrimat launcher\nApplication: com.korrimat.launcher\n",
       kWebAppSelfUpdate, "launcher"},
      {"Comment: Self-Updat\nTitle: Korrimat Launcher\nApplication: a.b\n", 0, "a.b"},
      {"SelfUpdate: Yes\nApplication: a.b.c\nApplication: d.e\n", kWebAppSelfUpdate, "c"},
      {"SelfUpdate: true\nApplication: a.b..\n", kWebAppSelfUpdate, "b"},
      {"SelfUpdate: no\nSelfPatch: TRUE\nApplication: a.b\n", kWebAppSelfPatch, "a.b"},
      {"SelfUpdate: 1\nApplication: a.b\n", 0, "a.b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WebAppC description;
    TempFileT file = FileOf(c.text);
    ASSERT_TRUE(description.ReadHeaders(file.get()));
    EXPECT_EQ(description.GetFlags(), c.flags);
    EXPECT_STREQ(description.FindHeaderValue("Application"), c.application);
  }
}

TEST(GetLastDottedPartTest, TakesThePartAfterTheLastDot) {
  const struct {
    const char* text;
    const char* part;
  } cases[] = {
      {nullptr, ""}, {"", ""},         {"abc", "abc"}, {"a.b.c", "c"}, {"a.b.c..", "c"},
      {"...", ""},   {"abc..", "abc"}, {".x", "x"},    {"x.", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetLastDottedPart(c.text), c.part) << (c.text ? c.text : "<null>");
  }
}

TEST_F(DescriptionTest, AnExcludedLineSkipsTheDataItAnnounces) {
  // The excluded "Data" line announces 10 bytes, so "0123456789" is skipped and "#endif" is read
  // straight after it on the same physical line.
  const std::string text = "#if OS == mac\nData: x; length=10\n0123456789#endif\nLast: 2\n";
  WebAppC description;
  TempFileT file = FileOf(text);
  EXPECT_EQ(ReadAll(&description, file.get()), "Last: 2");

  // A line in effect leaves its data to the caller.
  TempFileT in_effect = FileOf("Data: x; length=4\nabcdNext: 1\n");
  WebAppC reader;
  // A line in effect does not consume its data: the test reads the 4 bytes itself before ReadLine
  // continues at "Next: 1".
  std::unique_ptr<WebLineC> line = reader.ReadLine(in_effect.get());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->GetLength(), 4u);
  char data[5] = {};
  ASSERT_EQ(std::fread(data, 1, 4, in_effect.get()), 4u);
  EXPECT_STREQ(data, "abcd");
  EXPECT_EQ(ReadAll(&reader, in_effect.get()), "Next: 1");
}

TEST_F(DescriptionTest, TheLineFactoryBuildsFileIconAndHeaderLines) {
  Reported reported;
  WebAppC description;
  const struct {
    const char* text;
    // kind -1 means CreateLine gives null; file_kind -1 means the line is not a WebFileC, and 0, 1
    // and 2 are File/Font, SAFile and InstFile.
    std::int32_t kind;  // -1: no line
    std::int32_t file_kind;
  } cases[] = {
      {"", kWebLineEmpty, -1},
      {"; c", kWebLineComment, -1},
      {"#else", kWebLineDirective, -1},
      {"File: a.exe; size=1", kWebLineFile, 0},
      {"font: a.ttf", kWebLineFile, 0},
      {"SAFile: s.exe", kWebLineFile, 1},
      {"InstFile: i.exe", kWebLineFile, 2},
      {"Icon: x; group=g", kWebLineIcon, -1},
      {"Registry: k", kWebLineRegistry, -1},
      {"Other: k", kWebLineHeader, -1},
      {"File:", -1, -1},
      {"File: ; size=1", -1, -1},
      {"Icon:", -1, -1},
      {"no colon", -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<WebLineC> line = description.CreateLine(c.text);
    if (c.kind == -1) {
      EXPECT_EQ(line, nullptr);
      continue;
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->GetKind(), c.kind);
    auto* file = dynamic_cast<WebFileC*>(line.get());
    EXPECT_EQ(file != nullptr, c.file_kind != -1);
    if (file != nullptr) {
      EXPECT_EQ(file->GetFileKind(), c.file_kind);
      // Every file line that CreateLine makes is owned by the description that made it.
      EXPECT_EQ(file->GetOwner(), &description);
    }
  }
  EXPECT_TRUE(Reported::Texts().empty());  // rejected lines are dropped without a message
  // A null text is treated as the empty text and gives an empty line, not null.
  EXPECT_EQ(description.CreateLine(nullptr)->GetKind(), kWebLineEmpty);

  PlatformSpecificAppC platform;
  // The platform variant keeps even a keyless "File:" as a header line, with its trailing blanks
  // cut, so that the digest counts its text.
  std::unique_ptr<WebLineC> kept = platform.CreateLine("File:   ");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->GetKind(), kWebLineHeader);
  EXPECT_EQ(kept->GetKey(), nullptr);
  EXPECT_STREQ(kept->GetText(), "File:");
}

TEST_F(DescriptionTest, DefineAppDirSetsTheFirstAppDirHeaderOrAddsOne) {
  WebAppC description;
  description.AddHeaderLine(std::make_unique<WebHdrC>("AppDir: old; directory=a"));
  description.AddHeaderLine(std::make_unique<WebHdrC>("appdir: other"));
  // The directory holds a backslash, "%" and "$" to show that DefineAppDir stores it quoted, with
  // backslashes doubled, and leaves "%" and "$" alone.
  description.DefineAppDir("C:\\apps\\50%$", nullptr);
  const auto& headers = description.GetHeaderLines();
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_STREQ(headers[0]->GetValue(), "set");
  EXPECT_STREQ(headers[0]->GetText(), "AppDir: set; directory = \"C:\\\\apps\\\\50%$\"");
  // kWebLineExpanded marks the value as final, so the directory is not expanded again.
  EXPECT_EQ(headers[0]->GetFlags(), kWebLineExpanded);
  // Only the first "AppDir" header is rewritten; the second one ("appdir: other") is left as it
  // was.
  EXPECT_STREQ(headers[1]->GetValue(), "other");
  EXPECT_STREQ(description.GetVariables().GetOwnerText(), "C:\\apps\\50%$");

  WebAppC fresh;
  // With neither a directory nor an AppDir header, nothing is added and the owner text stays null.
  fresh.DefineAppDir(nullptr, nullptr);
  EXPECT_TRUE(fresh.GetHeaderLines().empty());
  EXPECT_EQ(fresh.GetVariables().GetOwnerText(), nullptr);
  fresh.DefineAppDir("D:\\x", nullptr);
  ASSERT_EQ(fresh.GetHeaderLines().size(), 1u);
  EXPECT_STREQ(fresh.GetHeaderLines()[0]->GetText(), "AppDir: set; directory = \"D:\\\\x\"");
  EXPECT_EQ(fresh.GetHeaderLines()[0]->GetKind(), kWebLineAppDir);
}

// The AppDir line inside "#if OS == mac" is excluded and defines nothing. The one in effect
// matches "Set" ignoring case. "$(Base)/app$(ServerAuthentication)" becomes "C:/base\app": the
// slash inside Base's value stays, the literal slash becomes a backslash, and ServerAuthentication
// expands to nothing.
TEST_F(DescriptionTest, AnAppDirLineInEffectDefinesTheDirectoryFromItsExpandedAttribute) {
  environment_.Set("Base", "C:/base");
  environment_.Set("ServerAuthentication", "secret");
  WebAppC description;
  TempFileT file = FileOf(
      "#if OS == mac\nAppDir: set; directory=$(Base)/skipped\n#endif\n"
      "AppDir: Set; directory=$(Base)/app$(ServerAuthentication); x=1\n");
  std::unique_ptr<WebLineC> line = description.ReadLine(file.get());
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line->GetText(), "AppDir: set; directory = \"C:/base\\\\app\"; x = 1");
  EXPECT_STREQ(description.GetVariables().GetOwnerText(), "C:/base\\app");
  EXPECT_EQ(line->GetFlags(), kWebLineExpanded);
}

struct PlatformCaseT {
  const char* os;
  const char* version;
  const char* name;
  const char* gui_type;
};

// WinNT gives msw2000 when the first version number is 5 or more, and mswnt40 otherwise, including
// for an empty or unreadable version. For Win95, any version above 4,0,0,0 gives msw98, while
// 4,0,0,0 and the empty version give msw95. An unknown OS keeps its name as given, with the GUI
// type "unknown".
TEST_F(DescriptionTest, PlatformNamesComeFromTheOsAndItsVersionNumbers) {
  const PlatformCaseT cases[] = {
      {"WinNT", "5,1,0,0", "msw2000", "msw95"},
      {"winnt", "5,0,0,0", "msw2000", "msw95"},
      {"WinNT", "10,0,0,0", "msw2000", "msw95"},
      {"WinNT", "4,0,1381,0", "mswnt40", "msw95"},
      {"WinNT", "", "mswnt40", "msw95"},
      {"WinNT", "unreadable", "mswnt40", "msw95"},
      {"Win95", "4,10,0,0", "msw98", "msw95"},
      {"Win95", "4,0,0,1", "msw98", "msw95"},
      {"Win95", "10,0,0,0", "msw98", "msw95"},
      {"Win95", "4,0,0,0", "msw95", "msw95"},
      {"Win95", "", "msw95", "msw95"},  // the running system is not of the 9x platform
      {"Win31", "", "msw31", "msw31"},
      {"Mac OS X", "", "mac", "mac"},
      {"OS/2", "", "os2", "pm"},
      {"AIX", "", "aix", "motif"},
      {"HP-UX", "", "hpux", "motif"},
      {"linux", "", "linux", "motif"},
      {"Solaris", "", "solaris", "motif"},
      {"SunOS", "", "sunos", "motif"},
      {"BeOS", "1", "BeOS", "unknown"},
      {"", "", "", "unknown"},
  };
  for (const PlatformCaseT& c : cases) {
    SCOPED_TRACE(std::string(c.os) + " " + c.version);
    environment_.Set("OS", c.os);
    environment_.Set("OSVERSION", c.version);
    WebAppC description;
    EXPECT_EQ(description.GetOsName(), c.name);
    EXPECT_EQ(description.GetGuiType(), c.gui_type);
    // Worked out once for the description's life.
    environment_.Set("OS", "Linux");
    EXPECT_EQ(description.GetOsName(), c.name);
  }
}

TEST_F(DescriptionTest, ReadLineEvaluatesAgainstTheNamesItIsGiven) {
  WebAppC description;
  TempFileT file = FileOf("#if OS == linux && GUIType == msw95\na: 1\n#endif\nb: 2\n");
  // The given "Linux" matches "linux" ignoring case. The null GUI type falls back to the
  // description's own msw95, so the whole condition is true.
  std::unique_ptr<WebLineC> line = description.ReadLine(file.get(), "Linux", nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line->GetText(), "a: 1");
}

// Checked against md5sum and the shell's text tools.
class DescriptionDigestOracleTest : public DescriptionTest {};

// Files without directives or continuations: the digest is md5sum's digest of the file without
// its comments and blank lines, trailing blanks and line ends.
TEST_F(DescriptionDigestOracleTest, TheDigestIsThatOfTheEffectiveLinesJoined) {
  // Missing tools fail the test rather than skip it, so the oracle check cannot pass unseen.
  if (!plat::testing::HaveProgram("md5sum") || !plat::testing::HaveProgram("sh")) {
    FAIL() << "md5sum or sh is not installed";
  }
  const std::string files[] = {
      "Title: T\n",
      "Title: My App  \nApplication: a.b.c\n\n; a comment\n   \nFile: bin\\a.exe; size=10; "
      "MD5=0123456789abcdef0123456789abcdef\n\t\nIcon: i; group=g \nRegistry: k; value=\"a b\"\n",
      "Title: crlf \r\n;c\r\n\r\nFile: x; size=0\r\nX: \"$ % 50%\"\r\n",
      "; only a comment\n\n",
      "",
      "Key: last line without an end",
  };
  int index = 0;
  for (const std::string& bytes : files) {
    SCOPED_TRACE(bytes);
    const std::string path = "C:\\d\\contents" + std::to_string(index++) + ".krc";
    const std::string linux_path = WriteDescription(path.c_str(), bytes);
    // sed strips trailing white space, which also removes CR and turns blank-only lines into empty
    // ones. grep then drops comments and empty lines, and tr joins what is left without
    // separators, as the digest does.
    const auto md5sum = plat::testing::RunProgram(
        {"sh", "-c",
         "sed 's/[[:space:]]*$//' \"$0\" | grep -v -e '^;' -e '^$' | tr -d '\\n' | md5sum",
         linux_path});
    ASSERT_TRUE(md5sum);
    ASSERT_EQ(md5sum->exit_code, 0);
    // md5sum prints the 32 hex digits first, followed by its name for standard input.
    ASSERT_GE(md5sum->out.size(), 32u);
    WebAppC description;
    EXPECT_EQ(DigestOf(&description, path.c_str()), md5sum->out.substr(0, 32));
  }
}

TEST_F(DescriptionTest, TheDigestFollowsDirectivesContinuationsAndTheAppDir) {
  environment_.Set("Base", "C:\\base");
  const struct {
    const char* text;
    const char* digested;       // by WebAppC
    const char* platform_text;  // by PlatformSpecificAppC
  } cases[] = {
      {"#if OS == msw2000\na: 1\n#else\nb: 2\n#endif\nc: \\\n3\n", "a: 1c: 3", "a: 1c: 3"},
      {"#if OS == mac\na: 1\n#endif\nplain\nEmpty:\n", "", "plainEmpty:"},
      {"AppDir: set; directory=$(Base)\nFile: f\n",
       "AppDir: set; directory = \"C:\\\\base\"File: f", "AppDir: set; directory=$(Base)File: f"},
      {"a: 1\n#endif\nb: 2\n", "a: 1", "a: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteDescription("C:\\d\\digest.krc", c.text);
    WebAppC description;
    EXPECT_EQ(DigestOf(&description, "C:\\d\\digest.krc"), Md5Of(c.digested));
    PlatformSpecificAppC platform;
    EXPECT_EQ(DigestOf(&platform, "C:\\d\\digest.krc"), Md5Of(c.platform_text));
  }
  WebAppC description;
  EXPECT_EQ(DigestOf(&description, "C:\\d\\missing.krc"), "<failed>");
  EXPECT_FALSE(description.DigestFile(FileNameC(S("C:\\d\\digest.krc")), nullptr));
}

TEST_F(DescriptionTest, OpenFileJoinsPathsOfAnyLength) {
  const std::string part(100, 'p');
  const std::string directory = "C:\\" + part + "\\" + part;
  const std::string subdirectory = part + "\\sub";
  const std::string path = directory + "\\" + subdirectory + "\\contents.krc";
  // 260 is the classic Windows path limit; OpenFile must join and open paths beyond it.
  ASSERT_GT(path.size(), 260u);
  WriteDescription(path.c_str(), "Title: long\n");

  WebAppC description;
  std::FILE* file = description.OpenFile(directory.c_str(), subdirectory.c_str(), "contents.krc");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(description.ReadHeaders(file));
  std::fclose(file);
  EXPECT_STREQ(description.FindHeaderValue("Title"), "long");
  EXPECT_EQ(description.GetDirectory(), directory);
  EXPECT_EQ(description.GetFileDirectory(), directory + "\\" + subdirectory);
  EXPECT_EQ(description.GetFlags(), 0u);

  WebAppC plain;
  // A directory that already ends in a backslash, with a null subdirectory, still opens the same
  // file.
  file = plain.OpenFile((directory + "\\" + subdirectory + "\\").c_str(), nullptr, "contents.krc");
  ASSERT_NE(file, nullptr);
  std::fclose(file);

  WebAppC missing;
  EXPECT_EQ(missing.OpenFile(directory.c_str(), nullptr, "none.krc"), nullptr);
  // A failed open sets kWebAppNotOpened and gives null.
  EXPECT_EQ(missing.GetFlags(), kWebAppNotOpened);
}

// The digest against the digest of the texts of the lines that ReadLine makes, with a fresh
// description of the same kind each, over inputs at the edges of the line reading.
TEST_F(DescriptionTest, TheDigestIsThatOfTheLinesReadLineGives) {
  // The cases cover very long values, pieces near 509 bytes, NUL bytes (each text ends at its
  // first NUL on both sides), malformed lines, excluded data longer than the file, stray
  // directives and every line end. In the last two cases, "File: " plus 65,529 x's is 65,535
  // bytes, so the CR is the last byte of the first 65,536-byte block.
  const std::string long_value(1500, 'v');
  const std::string at_piece(509, 'p');
  const std::string nul_in_piece = "File: a" + std::string(1, '\0') + std::string(700, 'q');
  const std::string cases[] = {
      "",
      "Application: x\r\nTitle: T\r\n\r\nFile: a.dll; size=1\r\nRegistry: HKLM\\K; name=n\r\n",
      "File: a.dll \t \nIcon: P; group=\"G\" \t\r\nRegistry: k; value=\"x\"   ",
      "; comment\n\n   \n\t\nFile: b\n;File: c\n #not a directive\n",
      "File: " + long_value + "\nRegistry: " + long_value + "; name=" + long_value + "\n",
      "Registry: " + at_piece + "\r\nRegistry: " + at_piece + "x\r\nFile: " + at_piece + "\\\n",
      "File: a\\\n  ; size=2\\\r\n\\\nIcon: i",
      std::string("File: a\0b\nRegistry: k\0\nFile: c\n", 31) + nul_in_piece + "\nFile: d\n",
      "no colon here\nFile:\nFile: ;size=1\nIcon: ; group=x\n:value only\nKey: value; =x; "
      "\"quoted\" junk; length\n",
      "#if OS == msw2000\nFile: in\n#else\nFile: out; length=5\nABCDE#endif\nFile: after\n",
      "#if OS == mac\nFile: skipped; length=3\nxyzFile: shown\n#endif\nRegistry: r\n",
      "#if OS == mac\nFile: s; length=100000\n" + std::string(100000, 'z') +
          "#endif\nFile: after the data\n#if OS == mac\nFile: past the end; length=99\n",
      "#endif\nFile: after a stray directive\n",
      "AppDir: set; directory=\"C:\\App\"\nFile: $(AppDir)\\x\nAppDir: other\n",
      "Title: no final line end; x=\"a\\\"b\"",
      "File: lf cr\n\rFile: cr cr\r\rFile: cr lf\r\n\nFile: end\n",
      // A CR LF split across the reader's blocks of 65,536 bytes.
      "File: " + std::string(65529, 'x') + "\r\nFile: next\r\n",
      "File: " + std::string(65529, 'x') + "\rFile: next\r\n",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 80));
    WriteDescription("C:\\d\\oracle.krc", bytes);
    // Each side gets a fresh description, because a description carries its directive nesting,
    // application directory and variables from one line to the next.
    const auto read_lines = [&bytes](WebAppC* description) {
      TempFileT file = FileOf(bytes);
      DigesterMD5C digester;
      while (std::unique_ptr<WebLineC> line = description->ReadLine(file.get())) {
        digester.Update(line->GetText(), std::strlen(line->GetText()));
      }
      digester.Finish();
      return std::string(digester.hex());
    };
    WebAppC read, digested;
    // One description only digests the file while another makes every line, so any case where
    // DigestedAs disagrees with CreateLine shows up here.
    EXPECT_EQ(DigestOf(&digested, "C:\\d\\oracle.krc"), read_lines(&read));
    PlatformSpecificAppC platform_read, platform_digested;
    EXPECT_EQ(DigestOf(&platform_digested, "C:\\d\\oracle.krc"), read_lines(&platform_read));
  }
}

}  // namespace
