/*
 * Table tests for each paths.h function. Most cases run once into a separate out buffer and once
 * in place, and separate checks cover buffer size, empty input and null arguments. The source text
 * is copied into a fresh buffer before each call that may write into it.
 */
#include "common/runtime/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::TextOrNull;

TEST(JoinPathTest, AddsABackslashOnlyWhereNeeded) {
  struct Case {
    const char* directory;
    const char* name;
    const char* joined;
  };
  // "C:" gets no backslash because ':' counts as a separator, "dir/" keeps its slash, and an empty
  // name still gets a backslash.
  const Case cases[] = {
      {"C:\\dir", "a.ini", "C:\\dir\\a.ini"}, {"C:", "a", "C:a"},     {"", "a", "a"},
      {"C:\\dir\\", "a", "C:\\dir\\a"},       {"dir/", "a", "dir/a"}, {"dir", "", "dir\\"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(TextOrNull(JoinPath(const_cast<char*>(c.directory), c.name, out, sizeof(out))),
              c.joined);
    char in_place[64];
    std::strcpy(in_place, c.directory);
    EXPECT_EQ(TextOrNull(AppendPath(in_place, sizeof(in_place), c.name)), c.joined);
  }
}

TEST(JoinPathTest, RefusesWhatDoesNotFit) {
  // The 8-byte buffer holds "C:\dir" but not the 9 bytes the join needs, so the call fails and the
  // buffer is unchanged. An out of exactly 9 bytes succeeds.
  char directory[8] = "C:\\dir";
  EXPECT_EQ(AppendPath(directory, sizeof(directory), "a"), nullptr);  // "C:\dir\a" needs 9
  EXPECT_STREQ(directory, "C:\\dir");
  char out[9];
  EXPECT_STREQ(JoinPath(directory, "a", out, sizeof(out)), "C:\\dir\\a");
  EXPECT_EQ(JoinPath(nullptr, "a", out, sizeof(out)), nullptr);
  EXPECT_EQ(JoinPath(directory, nullptr, out, sizeof(out)), nullptr);
}

TEST(JoinPathTrimmedTest, RemovesTrailingSeparatorsOfTheName) {
  struct Case {
    const char* directory;
    const char* name;
    const char* joined;
  };
  const Case cases[] = {
      {"C:\\W", "SYSTEM32\\", "C:\\W\\SYSTEM32"},
      {"C:\\W", "a\\\\//", "C:\\W\\a"},
      {"C:\\W", "\\", "C:\\W\\\\"},  // the name keeps its first character
      {"", "D:\\", "D:\\"},          // never one that follows a ':'
      {"C:\\W", "x", "C:\\W\\x"},
      {"C:\\W", "x:", "C:\\W\\x:"},      // a ':' itself is never removed
      {"C:\\W", "x:\\", "C:\\W\\x:\\"},  // nor a separator after it
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.directory);
    EXPECT_EQ(TextOrNull(JoinPathTrimmed(buffer, c.name, nullptr, sizeof(buffer))), c.joined)
        << c.directory << " + " << c.name;
  }
}

TEST(GetFileNamePartTest, IsTheTextAfterTheLastSeparator) {
  EXPECT_STREQ(GetFileNamePart("C:\\dir\\file.txt"), "file.txt");
  EXPECT_STREQ(GetFileNamePart("C:file"), "file");
  EXPECT_STREQ(GetFileNamePart("a/b"), "b");
  EXPECT_STREQ(GetFileNamePart("plain"), "plain");
  // A trailing separator gives an empty name that points at the path's NUL.
  EXPECT_STREQ(GetFileNamePart("dir\\"), "");
  EXPECT_EQ(GetFileNamePart(static_cast<const char*>(nullptr)), nullptr);
}

TEST(GetDirectoryPartTest, CutsTheNameAndTrailingSeparators) {
  struct Case {
    const char* path;
    const char* directory;
  };
  // "C:\dir\sub\" loses its trailing '\' first and then "sub". "C:file" gives "C:" because ':' is
  // a separator. "C:\" keeps its root because the '\' follows ':'.
  const Case cases[] = {
      {"C:\\dir\\file", "C:\\dir"},
      {"C:\\file", "C:\\"},
      {"file", "."},
      {"C:\\dir\\sub\\", "C:\\dir"},
      {"C:\\dir\\\\file", "C:\\dir"},
      {"\\file", "\\"},
      {"C:file", "C:"},
      {"C:\\", "C:\\"},
      {"a/b/c", "a/b"},
  };
  for (const Case& c : cases) {
    char path[64];
    std::strcpy(path, c.path);
    char out[64];
    EXPECT_EQ(TextOrNull(GetDirectoryPart(path, out, sizeof(out))), c.directory) << c.path;
    // The path is copied again because the first call already trimmed it in place.
    std::strcpy(path, c.path);
    EXPECT_EQ(TextOrNull(GetDirectoryPart(path, nullptr, 0)), c.directory) << c.path << " in place";
  }
  // An empty path gives null in place but "." into a separate buffer.
  char empty[1] = "";
  EXPECT_EQ(GetDirectoryPart(empty, nullptr, 0), nullptr);
  char out[64];
  EXPECT_STREQ(GetDirectoryPart(empty, out, sizeof(out)), ".");
  char path[] = "C:\\dir\\file";
  char small[4];
  // "C:\dir" needs 7 bytes, which is more than the 4 available.
  EXPECT_EQ(GetDirectoryPart(path, small, sizeof(small)), nullptr);
  EXPECT_EQ(GetDirectoryPart(nullptr, out, sizeof(out)), nullptr);
}

TEST(GetBaseNameWithoutSuffixTest, CutsTheSuffixIgnoringCase) {
  struct Case {
    const char* path;
    const char* suffix;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\Prog\\Agent.EXE", ".exe", "Agent"},
      {"C:\\Prog\\Agent.EXE", nullptr, "Agent.EXE"},
      {".exe", ".exe", ""},
      {"a/b/tool", ".exe", "tool"},
      {"x.exe.bak", ".exe", "x.exe.bak"},
      {"ex", ".exe", "ex"},
  };
  for (const Case& c : cases) {
    char path[64];
    std::strcpy(path, c.path);
    char out[64];
    EXPECT_EQ(TextOrNull(GetBaseNameWithoutSuffix(path, out, sizeof(out), c.suffix)), c.name)
        << c.path;
    // The call with out never writes into path, so the same text is reused here for the in-place
    // call.
    EXPECT_EQ(TextOrNull(GetBaseNameWithoutSuffix(path, nullptr, 0, c.suffix)), c.name) << c.path;
  }
  char path[] = "C:\\long_name.txt";
  char small[4];
  // "long_name.txt" needs 14 bytes.
  EXPECT_EQ(GetBaseNameWithoutSuffix(path, small, sizeof(small), nullptr), nullptr);
}

TEST(NormalizeDirectoryPathTest, CollapsesRunsAndTrimsTheEnd) {
  struct Case {
    const char* path;
    const char* normalized;
  };
  const Case cases[] = {
      {"\\\\srv\\\\x\\\\", "\\\\srv\\x"},
      {"C:\\", "C:\\"},
      {"C:\\dir\\\\", "C:\\dir"},
      {"C:\\a\\\\\\b", "C:\\a\\b"},
      {"\\", "\\"},
      {"\\\\", "\\\\"},
      {"dir", "dir"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextOrNull(NormalizeDirectoryPath(c.path).get()), c.normalized) << c.path;
  }
  EXPECT_EQ(NormalizeDirectoryPath(nullptr), nullptr);
}

}  // namespace
