#include "common/kit/file_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/files/testing/file_helpers.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/kit_context.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/testing/pe_tool.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::PathExists;
using files_testing::ReadFileBytes;
using files_testing::WriteFileBytes;
using foundation_testing::S;

// Maps a null result to "<null>", so EXPECT_EQ can compare and print null and non-null results
// alike.
std::string Result(const std::unique_ptr<char[]>& text) { return text ? text.get() : "<null>"; }

class FileHelpersTest : public ::testing::Test {
 protected:
  // Every fixture test writes below C:\h, so a failed creation stops the test before its checks
  // run.
  void SetUp() override { ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\h", nullptr)); }

  // The Linux path of a path below C:\ in the test's machine root.
  std::string LinuxPath(const std::string& below_c) const {
    // Example: "h" gives "<root>/drive_c/h", the folder that the DLL builder writes into.
    return root_.path() + "/drive_c/" + below_c;
  }

  // Members are built before SetUp runs, so the root is in place when SetUp creates C:\h.
  plat::testing::TempMachineRoot root_;
};

// A leading '\', '/' or ':' is enough by itself. A drive form needs an ASCII letter, so a digit or
// a non-ASCII byte before the colon fails, and "C:x" without a separator is not absolute.
TEST(FileHelpersTextTest, IsAbsolutePath) {
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {
      {"\\x", true},    {"/x", true},        {":x", true},    {"C:\\x", true}, {"C:/x", true},
      {"c::", true},    {"C:x", false},      {"x\\y", false}, {"", false},     {nullptr, false},
      {"1:\\x", false}, {"\xC9:\\x", false}, {"C", false},
  };
  for (const auto& c : cases) {
    // Null is printed as "(null)" because streaming a null char pointer is not allowed.
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << (c.path ? c.path : "(null)");
  }
}

TEST_F(FileHelpersTest, CreatesDirectoryTreesAndRecognisesDirectories) {
  // A file at C:\h\file lets the test check that a tree through a file creates nothing and leaves
  // the file as it is.
  ASSERT_TRUE(WriteFileBytes("C:\\h\\file", "f"));
  CreateDirectoryTree("C:\\h\\a\\b\\c");
  EXPECT_TRUE(IsDirectoryName("C:\\h\\a\\b\\c"));
  // The directory is found through '/' separators and a different letter case.
  EXPECT_TRUE(IsDirectoryName("c:/h/A/b"));
  // A file where a directory is expected: nothing is made and the file stays.
  CreateDirectoryTree("C:\\h\\file\\x");
  EXPECT_EQ(ReadFileBytes("C:\\h\\file"), "f");
  EXPECT_FALSE(IsDirectoryName("C:\\h\\file"));
  EXPECT_FALSE(IsDirectoryName("C:\\h\\file\\x"));
  EXPECT_FALSE(IsDirectoryName("C:\\h\\missing"));
  EXPECT_FALSE(IsDirectoryName(""));
  EXPECT_FALSE(IsDirectoryName(nullptr));
  // Null and empty must simply return; the test only needs them not to fail.
  CreateDirectoryTree("");
  CreateDirectoryTree(nullptr);
}

TEST_F(FileHelpersTest, LongPathTextDropsTheErrorsItMeets) {
  // Clears the thread's error record, so the later empty check sees only what GetLongPathText
  // left.
  foundation_testing::ClearThreadErrors();
  EXPECT_EQ(Result(GetLongPathText("C:\\h\\missing")), "<null>");
  EXPECT_TRUE(foundation_testing::ThreadErrors().empty());
  EXPECT_EQ(Result(GetLongPathText(nullptr)), "<null>");
  // Only the length and the drive prefix of the long form are checked, not the case of the rest.
  const std::string long_path = Result(GetLongPathText("C:\\h"));
  EXPECT_EQ(long_path.size(), 4u) << long_path;
  EXPECT_EQ(long_path.substr(0, 3), "C:\\");
}

TEST_F(FileHelpersTest, FileVersionTextOfAPeFileBuiltHere) {
  std::string message;
  // Builds a 64-bit DLL named probe, with a version resource, in the Linux folder of C:\h.
  const std::string dll = plat::testing::MakePeDll(
      "x86_64",
      "1 VERSIONINFO\nFILEVERSION 5,2,3790,1830\nPRODUCTVERSION 1,0,0,0\nFILETYPE 0x2L\n"
      "BEGIN\nEND\n",
      LinuxPath("h"), "probe", &message);
  // When the tool cannot build the DLL, the test is skipped with the tool's message instead of
  // failing.
  if (dll.empty()) GTEST_SKIP() << message;

  // FILEVERSION 5,2,3790,1830 comes back with its four parts joined by dots.
  EXPECT_EQ(Result(GetFileVersionText("C:\\h\\probe.dll")), "5.2.3790.1830");
  // A file that starts with "MZ" but has no resources has no version.
  ASSERT_TRUE(WriteFileBytes("C:\\h\\plain.dll", "MZ no resources"));
  EXPECT_EQ(Result(GetFileVersionText("C:\\h\\plain.dll")), "<null>");
  EXPECT_EQ(Result(GetFileVersionText("C:\\h\\missing.dll")), "<null>");
  EXPECT_EQ(Result(GetFileVersionText(nullptr)), "<null>");
}

TEST_F(FileHelpersTest, PackageFileKinds) {
  // 512 bytes of filler, used to push "softpkg" into later blocks.
  const std::string block(512, 'x');
  // A cabinet header built byte by byte; notcab.cab holds only a wrong four-byte signature and is
  // refused.
  std::string cabinet = "MSCF" + std::string(4, '\0') + "\x24" + std::string(15, '\0');
  cabinet += std::string("\x03\x01", 2) + std::string(12, '\0');
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"C:\\h\\catalog.cat", "FORMAT: 2\r\nrest"},
      {"C:\\h\\late.cat", "\nFormat: 2"},
      {"C:\\h\\short.cat", "Forma"},
      {"C:\\h\\first.osd", "<?xml?><SOFTPKG NAME=\"x\">"},
      {"C:\\h\\second.osd", block + "<softpkg>"},
      {"C:\\h\\fourth.osd", block + block + block + "SoftPkg"},
      {"C:\\h\\fifth.osd", block + block + block + block + "softpkg"},
      {"C:\\h\\split.osd", std::string(509, 'x') + "softpkg"},
      {"C:\\h\\nul.osd", std::string("\0\0", 2) + "softpkg"},
      {"C:\\h\\pack.cab", cabinet},
      {"C:\\h\\notcab.cab", "MSCX"},
  };
  // All files are written before any case runs, so each case can probe any file under any kind.
  for (const auto& f : files) ASSERT_TRUE(WriteFileBytes(f.name, f.bytes)) << f.name;
  // Catalog needs "Format:" at the very start, with case ignored. "softpkg" is found at offset
  // 1536 but not at offset 2048. Leading NULs do not stop the search. The case that starts at 509
  // and crosses the 512 boundary is expected to be missed, so the blocks are searched one at a
  // time. Zip and program are judged by the name alone: ".zipx" passes, while ".zi" and a folder
  // named dir.zip do not.
  const struct {
    const char* path;
    int kind;
    bool is;
  } cases[] = {
      {"C:\\h\\catalog.cat", kPackageFileCatalog, true},
      {"C:\\h\\late.cat", kPackageFileCatalog, false},
      {"C:\\h\\short.cat", kPackageFileCatalog, false},
      {"C:\\h\\missing.cat", kPackageFileCatalog, false},
      {"C:\\h\\first.osd", kPackageFileDescription, true},
      {"C:\\h\\second.osd", kPackageFileDescription, true},
      {"C:\\h\\fourth.osd", kPackageFileDescription, true},
      {"C:\\h\\fifth.osd", kPackageFileDescription, false},
      {"C:\\h\\split.osd", kPackageFileDescription, false},
      {"C:\\h\\nul.osd", kPackageFileDescription, true},
      {"C:\\h\\catalog.cat", kPackageFileDescription, false},
      {"C:\\h\\missing.osd", kPackageFileDescription, false},
      {"C:\\h\\pack.cab", kPackageFileCabinet, true},
      {"C:\\h\\notcab.cab", kPackageFileCabinet, false},
      {"C:\\h\\a.ZIP", kPackageFileZip, true},
      {"C:\\h\\a.zipx", kPackageFileZip, true},
      {"C:\\h\\a.zi", kPackageFileZip, false},
      {"C:\\h\\zip", kPackageFileZip, false},
      {"C:\\h\\dir.zip\\file", kPackageFileZip, false},
      {"C:\\h\\setup.Exe", kPackageFileProgram, true},
      {"C:\\h\\setup.zip", kPackageFileProgram, false},
      {"C:\\h\\catalog.cat", 5, false},
      {"C:\\h\\catalog.cat", -1, false},
      {"", kPackageFileZip, false},
      {nullptr, kPackageFileCatalog, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPackageFileOfKind(c.path, c.kind), c.is)
        << (c.path ? c.path : "(null)") << " kind " << c.kind;
  }
}

// The module directory is global state; this test leaves it forgotten.
TEST(FileHelpersTextTest, ModuleDirectoryIsRemembered) {
  SetModuleDirectory("C:\\Program Files\\Agent");
  EXPECT_STREQ(GetModuleDirectory(), "C:\\Program Files\\Agent");
  SetModuleDirectory(nullptr);
  // After forgetting, the result is the empty text and not null, which EXPECT_STREQ relies on.
  EXPECT_STREQ(GetModuleDirectory(), "");
}

// TMP's value, "<unset>" when it is not set.
std::string TmpValue() {
  char value[1024];
  plat::DWORD length = plat::GetEnvironmentVariableA("TMP", value, sizeof(value));
  // A zero length can also mean that TMP is set to the empty text, so only the error code decides
  // "<unset>".
  if (length == 0 && plat::GetLastError() == plat::ERROR_ENVVAR_NOT_FOUND) return "<unset>";
  return std::string(value, length);
}

TEST_F(FileHelpersTest, TempFileNamesStayInTheirDirectory) {
  ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\h\\other", nullptr));
  // TMP is saved and then pointed at another folder, so the test can show that MakeTempFileName
  // keeps to the directory it is given and leaves TMP unchanged.
  const std::string saved = TmpValue();
  ASSERT_TRUE(plat::SetEnvironmentVariableA("TMP", "C:\\h\\other"));
  std::vector<std::string> names;
  // Covers a named prefix, an empty prefix and a null prefix.
  for (const char* prefix : {"DEP", "", static_cast<const char*>(nullptr)}) {
    const std::string name = Result(MakeTempFileName("C:\\h", prefix));
    ASSERT_NE(name, "<null>");
    // The name starts with "C:\h\" and has no backslash after index 5, so it lies directly in
    // C:\h.
    EXPECT_EQ(name.rfind("C:\\h\\", 0), 0u) << name;
    EXPECT_EQ(name.find('\\', 5), std::string::npos) << name;
    if (prefix) {
      EXPECT_EQ(name.substr(5, std::strlen(prefix)), prefix) << name;
    }
    // The name is only chosen; no file is created for it.
    EXPECT_FALSE(PathExists(name.c_str())) << name;
    names.push_back(name);
  }
  EXPECT_EQ(TmpValue(), "C:\\h\\other");
  // A prefix that would lead out of the directory, and characters no name may hold.
  for (const char* prefix : {"..\\x", "a/b", "C:", "a*", "a?", "a|", "a\"", "a<", "a>", "\t"}) {
    EXPECT_EQ(Result(MakeTempFileName("C:\\h", prefix)), "<null>") << prefix;
  }
  // A '*' in the directory gives null as well.
  EXPECT_EQ(Result(MakeTempFileName("C:\\h*", "x")), "<null>");
  EXPECT_EQ(TmpValue(), "C:\\h\\other");
  // Restores TMP; passing null removes TMP again when it was unset before.
  ASSERT_TRUE(plat::SetEnvironmentVariableA("TMP", saved == "<unset>" ? nullptr : saved.c_str()));
}

TEST_F(FileHelpersTest, TempFileNameWithoutDirectoryUsesThePreference) {
  // The preference is set on a pushed copy of the current context, and that copy is popped at the
  // end, so the change does not outlast the test.
  KRContextC* context = GetCurrentContext()->PushCopy();
  context->GetEnvironment()->Get(env_EnvOptsC(S("TempDirectory")))->SetValue(S("C:\\h\\pref"));
  for (const char* directory : {static_cast<const char*>(nullptr), ""}) {
    const std::string name = Result(MakeTempFileName(directory, "TMP"));
    // A null and an empty directory both take the preference. C:\h\pref is never created, and only
    // the start of the name is checked.
    EXPECT_EQ(name.rfind("C:\\h\\pref\\TMP", 0), 0u) << name;
  }
  context->GetEnvironment()->Get(env_EnvOptsC(S("TempDirectory")))->SetValue(S(""));
  // With the preference empty there is no directory left, so the result is null.
  EXPECT_EQ(Result(MakeTempFileName(nullptr, "TMP")), "<null>");
  context->Pop();
}

}  // namespace
