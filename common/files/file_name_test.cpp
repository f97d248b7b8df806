/*
 * Tests how FileNameC analyses a path text and the functions built on that analysis. Each case
 * turns a UTF-8 literal into a FileNameC through S. It then compares Utf8 of the stored text, and
 * the drive, rooted and UNC flags, with expected values. Separators of either kind fold to single
 * backslashes, trailing ones are dropped and a drive letter is upper-cased. Resolution of . and
 * .., parents, roots, joins and system path texts are checked against that analysis, and
 * FromParentAndChild is held equal, field by field, to FromTwoTexts. The Compare tests run inside
 * a TempMachineRoot, the second on a file made there through the platform layer.
 */
#include "common/files/file_name.h"

#include <gtest/gtest.h>

#include <string>

#include "common/files/system_path.h"
#include "common/foundation/testing/text.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// Each row gives an input and its expected text, drive (0 for none), rooted and UNC flags. A colon
// that does not follow a single leading character becomes a separator ("ab:c" gives "ab\c"). A
// digit counts as a drive, but a non-ASCII letter does not.
TEST(FileNameTest, AnalysisSplitsDriveRootAndUnc) {
  struct Case {
    const char* input;
    const char* text;
    char drive;
    bool rooted;
    bool unc;
  };
  // Traced: in "c:/a//b/" the drive c is upper-cased, the slashes become backslashes, the doubled
  // one collapses and the trailing one is dropped. That gives "C:\a\b", which is rooted because a
  // separator follows the drive.
  const Case cases[] = {
      {"c:/a//b/", "C:\\a\\b", 'C', true, false},
      {"\\\\server\\share\\", "\\\\server\\share", 0, true, true},
      {"a:b", "A:b", 'A', false, false},
      {"ab:c", "ab\\c", 0, false, false},
      {"C:", "C:", 'C', false, false},
      {"\\\\", "\\", 0, true, false},  // two backslashes alone are no UNC path
      {"1:x", "1:x", '1', false, false},
      {"\\\\C:\\x", "\\\\x", 'C', true, true},  // the drive is kept but not shown
      {"a/b:c", "a\\b\\c", 0, false, false},
      {"", "", 0, false, false},
      {"\\", "\\", 0, true, false},
      {"///", "\\", 0, true, false},
      {"a\\\\\\b", "a\\b", 0, false, false},
      {"a\\/b", "a\\b", 0, false, false},
      {"dir\\", "dir", 0, false, false},
      {"\xc3\xa9:x", "\xc3\xa9\\x", 0, false, false},  // a non-ASCII letter is no drive
      {"C:\\Program Files\\x", "C:\\Program Files\\x", 'C', true, false},
  };
  for (const Case& c : cases) {
    // All rows share one body, so the trace names the input of a failing row.
    SCOPED_TRACE(c.input);
    FileNameC path(S(c.input));
    EXPECT_EQ(Utf8(path.GetText()), c.text);
    EXPECT_EQ(path.GetDrive(), c.drive);
    EXPECT_EQ(path.IsRooted(), c.rooted);
    EXPECT_EQ(path.IsUnc(), c.unc);
  }
}

// A default-made path answers as the empty text does, and unlike a lone backslash it is not a
// root.
TEST(FileNameTest, DefaultIsTheEmptyPath) {
  FileNameC path;
  EXPECT_TRUE(path.GetText().IsEmpty());
  EXPECT_EQ(path.GetDrive(), 0);
  EXPECT_FALSE(path.IsRooted());
  EXPECT_FALSE(path.IsUnc());
  EXPECT_FALSE(path.IsRoot());
}

// The stored texts of the two spellings must be equal; the rest of the text keeps its case, as the
// "Program Files" row of the analysis test shows.
TEST(FileNameTest, DriveLetterIsUpperCased) {
  EXPECT_EQ(FileNameC(S("c:\\x")).GetText(), FileNameC(S("C:\\x")).GetText());
}

TEST(FileNameTest, ResolvesDotAndDotDotInTheTextOnly) {
  // GetResolvedText drops . components and cancels each .. against the component before it; a ..
  // with nothing before it stays. Only this text is resolved: the stored text and fields stay
  // unresolved. Where all components cancel, the result is "." or "C:\.", a lone "." gives the
  // empty text, and a .. straight after a drive root stays.
  const struct {
    const char* input;
    const char* resolved;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"a\\b\\..", "a\\"},  // two characters: the backslash stays
      {"ab\\c\\..", "ab"},
      {"..\\..\\x", "..\\..\\x"},
      {"C:\\a\\..", "C:\\."},
      {"a\\..", "."},
      {"C:\\..", "C:\\.."},
      {"..\\a", "..\\a"},
      {"a\\...\\b", "a\\...\\b"},
      {"x\\..\\..\\y", "..\\y"},
      {"\\\\server\\share\\..\\x", "\\\\server\\x"},
      {".", ""},
      {"C:\\a\\b", "C:\\a\\b"},
  };
  // Traced: in "C:\a\.\b\..\c" the . is dropped and b is cancelled by the .., leaving "C:\a\c".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Utf8(FileNameC(S(c.input)).GetResolvedText()), c.resolved);
  }
}

// GetParentText cuts at the last separator. It keeps that separator when it belongs to a drive
// root ("C:\a" gives "C:\") or to the leading pair of a UNC path ("\\server" gives the pair
// alone). A root is its own parent, and a single component gives the empty text.
TEST(FileNameTest, ParentTextAndParent) {
  const struct {
    const char* input;
    const char* parent;
  } cases[] = {
      {"C:\\a\\b", "C:\\a"},  {"C:\\a", "C:\\"},
      {"C:\\", "C:\\"},       {"a", ""},
      {"a\\b", "a"},          {"\\\\server\\share", "\\\\server"},
      {"\\\\server", "\\\\"}, {"C:a\\b", "C:a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    FileNameC path(S(c.input));
    EXPECT_EQ(Utf8(path.GetParentText()), c.parent);
    // GetParent must agree with a fresh analysis of the parent text, compared through the stored
    // texts.
    EXPECT_EQ(path.GetParent().GetText(), FileNameC(S(c.parent)).GetText());
  }
  // The parent of '\\server' is analysed from two backslashes: a rooted empty path.
  FileNameC server_parent = FileNameC(S("\\\\server")).GetParent();
  EXPECT_FALSE(server_parent.IsUnc());
  EXPECT_TRUE(server_parent.IsRoot());
}

// IsRoot holds for a drive with or without its backslash, a lone backslash, and a server name with
// no share. A server with its share, the empty path and a relative name are not roots.
TEST(FileNameTest, RootsAreRecognised) {
  const struct {
    const char* input;
    bool root;
  } cases[] = {
      {"C:\\", true},
      {"C:", true},
      {"C:\\x", false},
      {"\\\\server", true},
      {"\\\\server\\share", false},
      {"\\", true},
      {"", false},
      {"a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(FileNameC(S(c.input)).IsRoot(), c.root);
  }
}

// GetLastComponent gives the text after the last separator, or after the colon of "C:x". The
// suffix is cut only when it ends the component and matches ignoring case. A suffix that does not
// match or is too long leaves the component whole, and a root gives the empty text.
TEST(FileNameTest, LastComponentLessSuffix) {
  const struct {
    const char* input;
    const char* suffix;
    const char* component;
  } cases[] = {
      {"c:\\pkg\\a.OSD", ".osd", "a"},
      {"abc", "", "abc"},
      {"C:\\", "", ""},
      {"C:\\dir\\file.txt", "", "file.txt"},
      {"a.osd", ".OSD", "a"},
      {"x", "longer suffix", "x"},
      {"C:\\dir\\file.txt", ".osd", "file.txt"},
      {"C:x", "", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Utf8(FileNameC(S(c.input)).GetLastComponent(S(c.suffix))), c.component);
  }
}

// TextAfterLast searches the whole path text, not the last component, so the dot of a directory
// gives "d\b". A missing character, or one at the very end, gives the empty text.
TEST(FileNameTest, TextAfterLastCharacter) {
  const struct {
    const char* input;
    const char* after;
  } cases[] = {
      {"C:\\a\\b.txt", "txt"},
      {"C:\\a.d\\b", "d\\b"},
      {"noext", ""},
      {"x.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Utf8(FileNameC(S(c.input)).TextAfterLast('.')), c.after);
  }
}

// FromTwoTexts meets the two texts at one backslash, whatever separators either brings, and
// analyses the result. A "." directory vanishes, an empty directory leaves the name rooted, and
// after a bare drive no separator is added, so "C:" + "x" stays relative.
TEST(FileNameTest, JoinMeetsAtExactlyOneSeparator) {
  const struct {
    const char* directory;
    const char* name;
    const char* text;
    bool rooted;
  } cases[] = {
      {"dir", "\\file", "dir\\file", false},
      {".", "\\file", "file", false},
      {".", "\\\\file", "file", false},
      {"", "\\file", "\\file", true},
      {"a", "b", "a\\b", false},
      {"a", "\\b", "a\\b", false},
      {"a\\", "\\b", "a\\b", false},
      {"a/", "b", "a\\b", false},
      {"C:", "x", "C:x", false},
      {"C:\\", "x", "C:\\x", true},
      {"C:\\dir", "sub/x", "C:\\dir\\sub\\x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " + " + c.name);
    FileNameC path = FileNameC::FromTwoTexts(S(c.directory), S(c.name));
    EXPECT_EQ(Utf8(path.GetText()), c.text);
    EXPECT_EQ(path.IsRooted(), c.rooted);
  }
}

// The join starts from the parent's stored full text, here a UNC path, so the child keeps the UNC
// flag.
TEST(FileNameTest, FromParentAndChildUsesTheParentsFullText) {
  FileNameC parent(S("\\\\server\\share"));
  FileNameC child = FileNameC::FromParentAndChild(&parent, S("dir\\x"));
  EXPECT_EQ(Utf8(child.GetText()), "\\\\server\\share\\dir\\x");
  EXPECT_TRUE(child.IsUnc());
  // A null parent gives the empty path; the child is ignored.
  FileNameC none = FileNameC::FromParentAndChild(nullptr, S("x"));
  EXPECT_TRUE(none.GetText().IsEmpty());
  EXPECT_FALSE(none.IsRooted());
}

// Joining a plain name below a parent takes a short way; every pair must come out as the
// analysis of the joined texts makes it.
TEST(FileNameTest, FromParentAndChildMatchesTheAnalysisOfTheJoinedText) {
  // Parents cover drives with and without roots, relative and dot forms, UNC paths (one with a
  // drive of its own), the empty text and a digit drive. Children add separators at either end, a
  // drive-like colon, the empty text and non-ASCII text.
  const char* parents[] = {"C:\\a\\b", "C:\\", "C:",           "c:a",       "a",
                           ".",        "..",   "\\\\s\\share", "\\\\C:\\x", "\\x",
                           "x\\.\\y",  "",     "1:\\q",        "a\\..",     "\\\\s"};
  const char* children[] = {"f.txt", "..",  ".", "x y",     "\\lead",       "mid\\dle",
                            "a/b",   "c:d", "",  "trail\\", "\u00e9t\u00e9"};
  for (const char* p : parents) {
    const FileNameC parent{S(p)};
    for (const char* c : children) {
      const FileNameC fast = FileNameC::FromParentAndChild(&parent, S(c));
      // Both ways start from the parent as analysed: the slow way re-analyses its stored text
      // joined to the child.
      const FileNameC slow = FileNameC::FromTwoTexts(parent.GetText(), S(c));
      SCOPED_TRACE(std::string(p) + " + " + c);
      // Every field and the resolved text are compared, so any field the short way sets
      // differently fails here.
      EXPECT_EQ(Utf8(fast.GetText()), Utf8(slow.GetText()));
      EXPECT_EQ(fast.GetDrive(), slow.GetDrive());
      EXPECT_EQ(fast.IsRooted(), slow.IsRooted());
      EXPECT_EQ(fast.IsUnc(), slow.IsUnc());
      EXPECT_EQ(Utf8(fast.GetResolvedText()), Utf8(slow.GetResolvedText()));
    }
  }
}

TEST(FileNameTest, CopiesKeepTheFieldsAsTheyAre) {
  // The stored text "\\x" holds no drive, so a copy made by re-analysing the text would lose the
  // 'C'.
  FileNameC original(S("\\\\C:\\x"));  // UNC with a hidden drive
  FileNameC copy = original;
  EXPECT_EQ(copy.GetDrive(), 'C');
  EXPECT_TRUE(copy.IsUnc());
  FileNameC assigned;
  assigned = original;
  EXPECT_EQ(assigned.GetText(), original.GetText());
  EXPECT_EQ(assigned.GetDrive(), 'C');
}

TEST(FileNameTest, SystemPathTextCarriesTheLongPathPrefixForFullPaths) {
  const struct {
    const char* input;
    const char* system;
  } cases[] = {
      {"C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"a\\b", "a\\b"},
      {"\\a", "\\a"},  // rooted on the current drive: no prefix
      {"C:a", "C:a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Utf8(GetSystemPathText(FileNameC(S(c.input)))), c.system);
  }
  EXPECT_EQ(Utf8(WithoutLongPathPrefix(S("\\\\?\\C:\\x"))), "C:\\x");
  EXPECT_EQ(Utf8(WithoutLongPathPrefix(S("C:\\x"))), "C:\\x");
}

TEST(FileNameTest, CompareIgnoresCaseForPathsThatDoNotExist) {
  plat::testing::TempMachineRoot root;
  // For paths absent from the temporary root, Compare ignores case, works on resolved texts (the
  // .. row), and its sign orders the paths.
  EXPECT_EQ(FileNameC(S("C:\\No\\Such\\File")).Compare(FileNameC(S("c:\\no\\such\\FILE"))), 0);
  EXPECT_LT(FileNameC(S("C:\\a")).Compare(FileNameC(S("C:\\b"))), 0);
  EXPECT_GT(FileNameC(S("C:\\b")).Compare(FileNameC(S("C:\\a"))), 0);
  EXPECT_EQ(FileNameC(S("C:\\a\\..\\B")).Compare(FileNameC(S("c:\\b"))), 0);
}

TEST(FileNameTest, CompareOfAnExistingFileSpeltTwoWays) {
  plat::testing::TempMachineRoot root;
  // The directory and file are made inside the temporary root, so Compare meets an existing path.
  // The two spellings differ only in case and must compare equal, while the file and its directory
  // must not.
  ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\Program Files\\Veldrane", nullptr));
  plat::HANDLE file = plat::CreateFileW(u"C:\\Program Files\\Veldrane\\x.txt", plat::GENERIC_WRITE,
                                        0, nullptr, plat::CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, plat::INVALID_HANDLE_VALUE);
  plat::CloseHandle(file);
  EXPECT_EQ(FileNameC(S("C:\\Program Files\\Veldrane\\x.txt"))
                .Compare(FileNameC(S("c:\\PROGRAM FILES\\veldrane\\X.TXT"))),
            0);
  EXPECT_NE(FileNameC(S("C:\\Program Files\\Veldrane\\x.txt"))
                .Compare(FileNameC(S("C:\\Program Files\\Veldrane"))),
            0);
}

}  // namespace
