/*
 * Tests DynLoadC and its error text against a temporary machine root. A probe shared object built
 * beside the tests is installed as a system library and loaded by its ".dll" name. System
 * libraries are bound by name, the common services library by ordinal, and failed loads are
 * checked for their last error and their text.
 */
#include "common/runtime/dyn_load.h"

#include <gtest/gtest.h>

#include "common/foundation/testing/text.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// The probe, a library of the system's for these tests: a bare name is looked for in the system
// directory.
void InstallProbe(plat::testing::TempMachineRoot& root) {
  // The probe is copied into the root's system directory, so the bare name "runtime_probe" with
  // ".dll" appended finds it.
  root.InstallSystemLibrary(plat::testing::ProgramDirectory() + "/libruntime_probe.so");
}

TEST(DynLoadTest, LoadsARealSharedObjectByItsDllName) {
  plat::testing::TempMachineRoot root;
  InstallProbe(root);
  {
    // add_suffix appends ".dll", so this loads "runtime_probe.dll".
    DynLoadC library(S("runtime_probe"), true);
    ASSERT_TRUE(library.IsLoaded());
    auto answer = reinterpret_cast<int (*)()>(library.GetProcAddress("RuntimeProbeAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library.GetProcAddress("NoSuchExport"), nullptr);
    // An empty name and a null name are both refused before any lookup.
    EXPECT_EQ(library.GetProcAddress(""), nullptr);
    EXPECT_EQ(library.GetProcAddress(nullptr), nullptr);
    // The module can be found by name only while the object holds it.
    EXPECT_NE(plat::GetModuleHandleA("runtime_probe.dll"), nullptr);
  }
  // The destructor freed it.
  EXPECT_EQ(plat::GetModuleHandleA("runtime_probe.dll"), nullptr);
}

TEST(DynLoadTest, UnloadLeavesNothingToLookUp) {
  plat::testing::TempMachineRoot root;
  InstallProbe(root);
  // The name already ends in ".dll", so no suffix is asked for.
  DynLoadC library(S("runtime_probe.dll"), false);
  ASSERT_TRUE(library.IsLoaded());
  library.Unload();
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.GetProcAddress("RuntimeProbeAnswer"), nullptr);
  // Unload clears module_ after freeing it, so the second call has nothing to free.
  library.Unload();  // twice is harmless
}

TEST(DynLoadTest, BindsTheStandInSystemLibraries) {
  plat::testing::TempMachineRoot root;
  DynLoadC kernel32(S("kernel32"), true);
  ASSERT_TRUE(kernel32.IsLoaded());
  auto get_native_system_info = reinterpret_cast<void (*)(plat::SYSTEM_INFO*)>(
      kernel32.GetProcAddress("GetNativeSystemInfo"));
  ASSERT_NE(get_native_system_info, nullptr);
  plat::SYSTEM_INFO info{};
  get_native_system_info(&info);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  // The suffix is appended as asked, so a name that has one gets a second.
  DynLoadC doubled(S("kernel32.dll"), true);
  // This asks for "kernel32.dll.dll", which names no library.
  EXPECT_FALSE(doubled.IsLoaded());
}

TEST(DynLoadTest, CommonServicesLibraryBindsByOrdinal) {
  plat::testing::TempMachineRoot root;
  // The library's path comes from a build macro as UTF-8 and is used as it stands.
  DynLoadC kitcore(StringC::FromText(VELDRANE_KITCORE_LIBRARY, kEncUtf8), false);
  ASSERT_TRUE(kitcore.IsLoaded());
  const plat::FARPROC by_name = kitcore.GetProcAddress("GetStringImplFactory");
  ASSERT_NE(by_name, nullptr);
  // OrdinalName gives a pointer value below 0x10000, which GetProcAddress passes on without
  // reading it as text. Ordinal 5 is the same export as the name.
  EXPECT_EQ(kitcore.GetProcAddress(plat::OrdinalName(5)), by_name);
  EXPECT_EQ(kitcore.GetProcAddress(plat::OrdinalName(4)), nullptr);  // not in the table
  // A failed export lookup sets the last error.
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_PROC_NOT_FOUND);
}

TEST(DynLoadTest, FailedLoadsAnswerNullAndExplain) {
  plat::testing::TempMachineRoot root;
  // The machine configuration marks netapi32 as absent, so it fails like a missing library.
  root.WriteMachineConf("absent = netapi32\n");
  // The empty name becomes ".dll" and fails as well.
  for (const char* name : {"netapi32", "veldrane_missing_library", ""}) {
    DynLoadC library(S(name), true);
    EXPECT_FALSE(library.IsLoaded()) << name;
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_MOD_NOT_FOUND) << name;
    EXPECT_EQ(library.GetProcAddress("Anything"), nullptr);
    // The system's message tables know the code.
    EXPECT_EQ(Utf8(DynLoadC::GetErrorText()), "The specified module could not be found.");
  }
  // A code that no message table knows.
  plat::SetLastError(0x3039);
  // 0x3039 becomes 0x80073039, which no table knows, so the fixed text is returned.
  EXPECT_EQ(Utf8(DynLoadC::GetErrorText()), "LoadLibrary failed.");
}

}  // namespace
