/*
 * Tests VersionC and GetOwnVersionText against the version resources of the test program and of a
 * probe library. Each test sets up its own TempMachineRoot first. The tests cover the key names of
 * the table, the banner texts with their cuts and trims, the switch to the context's instance
 * handle, the fixed block and the table key of a loaded file, and the null results of missing
 * paths, modules and keys.
 */
#include "common/runtime/version_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/runtime/app_context.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"
#include "platform/version.h"

namespace {

// Maps null to "<null>", so a null result and an empty text stay distinct in the expectations.
std::string Text(const std::unique_ptr<char[]>& text) {
  return text ? std::string(text.get()) : std::string("<null>");
}

// The full path of the running program's main module; the version tests load the program's own
// resource from it.
std::string OwnPath() {
  char path[1024];
  const plat::DWORD length = plat::GetModuleFileNameA(nullptr, path, sizeof(path));
  return std::string(path, length);
}

// Only indexes 0 to 15 have names; 16 (kKeyCount) and -1 both give null.
TEST(VersionKeyTest, TableNamesTheKeys) {
  EXPECT_STREQ(VersionC::KeyName(0), "Build Number");
  EXPECT_STREQ(VersionC::KeyName(5), "Target Platform");
  EXPECT_STREQ(VersionC::KeyName(9), "WinPE Version");
  EXPECT_STREQ(VersionC::KeyName(15), "Language");
  EXPECT_EQ(VersionC::KeyName(16), nullptr);
  EXPECT_EQ(VersionC::KeyName(-1), nullptr);
}

TEST(OwnVersionTextTest, GivesTheBannerStringsOfTheProgram) {
  plat::testing::TempMachineRoot root;
  // The system code page is fixed here because the texts come back converted to it, and index 2
  // holds a byte outside ASCII.
  root.WriteMachineConf("system_code_page = 1252\n");
  struct Case {
    int index;
    std::string text;
  };
  const Case cases[] = {
      {0, "1234"},
      {1, "Veldrane Corp"},
      {2, "Copyright \xA9 Veldrane Corp"},
      {3, "runtime_test.exe"},
      {4, "Veldrane Runtime Tests"},
      {5, "Linux x86-64"},  // trailing blanks removed
      {6, "4.2"},
      {7, "A comment longer than sixty-four characters, which the own-versi"},
      {8, "4.2.1.7"},
      {10, "Runtime unit tests"},
      {12, "Veldrane"},
      // Indexes outside the banner list, even with a value, give the empty text.
      {9, ""},
      {11, ""},
      {13, ""},
      {14, ""},
      {15, ""},
      {16, ""},
      {-1, ""},
  };
  // The index is streamed so that a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(Text(GetOwnVersionText(c.index)), c.text) << c.index;
}

// After SetInstance(probe) the texts come from the probe's resource, and a key the probe lacks
// gives "" rather than the main module's value. Resetting the handle before FreeLibrary brings the
// main module back and keeps the context from holding a freed handle.
TEST(OwnVersionTextTest, FollowsTheContextsInstanceHandle) {
  plat::testing::TempMachineRoot root;
  root.InstallSystemLibrary(plat::testing::ProgramDirectory() + "/libruntime_probe.so");
  const plat::HMODULE probe = plat::LoadLibraryA("runtime_probe");
  ASSERT_NE(probe, nullptr);
  AppContextC* context = GetAppContext();
  context->SetInstance(probe);
  EXPECT_EQ(Text(GetOwnVersionText(VersionC::kProductName)), "Veldrane Runtime Probe");
  EXPECT_EQ(Text(GetOwnVersionText(VersionC::kCompanyName)), "");  // the probe has none
  context->SetInstance(nullptr);
  plat::FreeLibrary(probe);
  EXPECT_EQ(Text(GetOwnVersionText(VersionC::kProductName)), "Veldrane Runtime Tests");
}

TEST(VersionTest, FindsTheFixedBlockAndTheTableKey) {
  plat::testing::TempMachineRoot root;
  VersionC fixed(VersionC::kWinPeVersion);
  ASSERT_EQ(fixed.LoadFileVersionInfo(OwnPath().c_str()), 0);
  EXPECT_GT(fixed.BufferSize(), 0u);
  std::uint32_t bytes = 0;
  const unsigned char* block = fixed.FindValue(true, &bytes);
  ASSERT_NE(block, nullptr);
  // The value length is exactly the fixed block, and memcpy copies it out because the pointer goes
  // into a byte buffer.
  ASSERT_EQ(bytes, sizeof(plat::VS_FIXEDFILEINFO));
  plat::VS_FIXEDFILEINFO info;
  std::memcpy(&info, block, sizeof(info));
  EXPECT_EQ(info.dwSignature, plat::VS_FFI_SIGNATURE);
  EXPECT_EQ(info.dwFileVersionMS, 0x00040002u);
  EXPECT_EQ(info.dwFileVersionLS, 0x00010007u);
  EXPECT_EQ(info.dwProductVersionMS, 0x00040002u);
  EXPECT_EQ(info.dwProductVersionLS, 0u);
  EXPECT_EQ(fixed.FindValue(false), nullptr);  // only the UTF-16 layout is delivered
  // The fixed block is no text, so the string call gives null even though the block exists.
  EXPECT_EQ(Text(fixed.GetFileVersionString(OwnPath().c_str())), "<null>");

  VersionC language(VersionC::kLanguage);
  EXPECT_EQ(Text(language.GetFileVersionString(OwnPath().c_str())), "040904b0");
}

// Covers each way of failing. A null path gives 1, and a missing file gives 5 with an empty
// buffer. An address that is not a module gives null, while nullptr means the main module. A key
// missing from the resource gives null. An index outside the table still loads (0), but FindValue
// finds nothing.
TEST(VersionTest, MissingFilesKeysAndModulesGiveNull) {
  plat::testing::TempMachineRoot root;
  VersionC version(VersionC::kProductName);
  EXPECT_EQ(version.LoadFileVersionInfo(nullptr), 1);
  EXPECT_EQ(version.LoadFileVersionInfo("C:\\no\\such.exe"), 5);
  EXPECT_EQ(version.BufferSize(), 0u);
  EXPECT_EQ(version.FindValue(true), nullptr);
  EXPECT_EQ(Text(version.GetFileVersionString("C:\\no\\such.exe")), "<null>");
  EXPECT_EQ(Text(version.GetModuleVersionString(reinterpret_cast<plat::HMODULE>(&version))),
            "<null>");
  EXPECT_EQ(Text(version.GetModuleVersionString(nullptr)), "Veldrane Runtime Tests");

  VersionC private_build(VersionC::kPrivateBuild);
  EXPECT_EQ(Text(private_build.GetFileVersionString(OwnPath().c_str())), "<null>");
  VersionC out_of_table(42);
  EXPECT_EQ(out_of_table.LoadFileVersionInfo(OwnPath().c_str()), 0);
  EXPECT_EQ(out_of_table.FindValue(true), nullptr);
}

}  // namespace
