/*
 * Tests LoadLibrary, GetProcAddress, FreeLibrary, GetModuleHandle and GetModuleFileName against
 * the rules in module.h. The tests cover built-in system libraries, machine.conf's absent list,
 * failing names, shared objects found by bare name, full Windows path or Linux path, and the
 * program's own module. Most run under a TempMachineRoot, which holds the machine.conf they write
 * and a system directory for InstallSystemLibrary. One test runs a child program, so that the
 * working folder and the environment can be set for it alone. Shared-object tests copy or install
 * the probe library built beside the test program and call its VeldraneProbeAnswer export.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::ProgramDirectory;
using plat::testing::ProgramPath;
using plat::testing::Widen;
using plat::testing::WindowsPathOf;
using GetNativeSystemInfoFunction = void (*)(plat::SYSTEM_INFO*);
using ProbeFunction = int (*)();

std::u16string ModuleFileName(plat::HMODULE module) {
  char16_t buffer[1024];
  const plat::DWORD length = plat::GetModuleFileNameW(module, buffer, 1024);
  // The result counts characters without the NUL, so the string takes exactly the name; 1024
  // characters leave room for the test paths.
  return std::u16string(buffer, length);
}

TEST(BuiltinModuleTest, AnySpellingOfTheNameGivesTheSameModule) {
  plat::testing::TempMachineRoot root;
  const plat::HMODULE module = plat::LoadLibraryA("kernel32.dll");
  ASSERT_NE(module, nullptr);
  // Upper case, no suffix and a full Windows path all pick the same built-in by its file-name
  // part.
  for (const char* name : {"KERNEL32.DLL", "kernel32", "C:\\Windows\\System32\\kernel32.dll"}) {
    EXPECT_EQ(plat::LoadLibraryA(name), module) << name;
  }
  EXPECT_EQ(plat::LoadLibraryW(u"kernel32.dll"), module);
  EXPECT_EQ(plat::GetModuleHandleA("kernel32.dll"), module);
  // FreeLibrary succeeds on a built-in module, but the module stays, as the next check shows.
  EXPECT_TRUE(plat::FreeLibrary(module));
  // Built-in modules stay.
  EXPECT_EQ(plat::GetModuleHandleW(u"KERNEL32"), module);
}

TEST(BuiltinModuleTest, ExportsAreOurImplementations) {
  plat::testing::TempMachineRoot root;
  const plat::HMODULE module = plat::LoadLibraryA("kernel32.dll");
  auto function = reinterpret_cast<GetNativeSystemInfoFunction>(
      plat::GetProcAddress(module, "GetNativeSystemInfo"));
  ASSERT_NE(function, nullptr);
  // The export and the direct call must agree, which shows the export is this layer's own
  // implementation.
  plat::SYSTEM_INFO by_export{}, direct{};
  function(&by_export);
  plat::GetNativeSystemInfo(&direct);
  EXPECT_EQ(by_export.wProcessorArchitecture, direct.wProcessorArchitecture);
  EXPECT_EQ(by_export.dwNumberOfProcessors, direct.dwNumberOfProcessors);

  plat::SetLastError(0);
  EXPECT_EQ(plat::GetProcAddress(module, "NoSuchFunction"), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_PROC_NOT_FOUND);
  // Export names keep their case, as on Windows.
  EXPECT_EQ(plat::GetProcAddress(module, "getnativesysteminfo"), nullptr);
  // OrdinalName(1) is a pointer value below 0x10000, which GetProcAddress reads as an ordinal;
  // kernel32 resolves no ordinal.
  EXPECT_EQ(plat::GetProcAddress(module, plat::OrdinalName(1)), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(plat::GetProcAddress(module, nullptr), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

TEST(BuiltinModuleTest, FiberLocalStorageIsBoundByName) {
  plat::testing::TempMachineRoot root;
  const plat::HMODULE module = plat::LoadLibraryA("kernel32.dll");
  auto fls_alloc = reinterpret_cast<plat::DWORD (*)(plat::PFLS_CALLBACK_FUNCTION)>(
      plat::GetProcAddress(module, "FlsAlloc"));
  auto fls_set = reinterpret_cast<plat::BOOL (*)(plat::DWORD, void*)>(
      plat::GetProcAddress(module, "FlsSetValue"));
  auto fls_get =
      reinterpret_cast<void* (*)(plat::DWORD)>(plat::GetProcAddress(module, "FlsGetValue"));
  auto fls_free =
      reinterpret_cast<plat::BOOL (*)(plat::DWORD)>(plat::GetProcAddress(module, "FlsFree"));
  ASSERT_TRUE(fls_alloc && fls_set && fls_get && fls_free);
  // Allocated with no callback; FLS_OUT_OF_INDEXES is the failure result.
  const plat::DWORD slot = fls_alloc(nullptr);
  ASSERT_NE(slot, plat::FLS_OUT_OF_INDEXES);
  int value = 7;
  EXPECT_TRUE(fls_set(slot, &value));
  EXPECT_EQ(fls_get(slot), &value);
  EXPECT_TRUE(fls_free(slot));

  root.WriteMachineConf("absent = kernel32.dll!FlsAlloc\n");
  // The handle obtained earlier stays valid, yet the lookup now fails: absence is checked at each
  // GetProcAddress.
  EXPECT_EQ(plat::GetProcAddress(module, "FlsAlloc"), nullptr);
}

TEST(BuiltinModuleTest, FileNameIsInTheSystemDirectory) {
  plat::testing::TempMachineRoot root;
  // Loaded without the .dll suffix, it still reports its name with .dll under C:\Windows\System32.
  EXPECT_EQ(ModuleFileName(plat::LoadLibraryA("kernel32")), u"C:\\Windows\\System32\\kernel32.dll");
}

TEST(AbsentModuleTest, MachineConfRemovesModulesAndExports) {
  plat::testing::TempMachineRoot root;
  // The module part matches without regard to case, and psapi is named without .dll.
  root.WriteMachineConf("absent = KERNEL32.dll!GetNativeSystemInfo, psapi\n");
  const plat::HMODULE module = plat::LoadLibraryA("kernel32.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(plat::GetProcAddress(module, "GetNativeSystemInfo"), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_PROC_NOT_FOUND);

  // Each write replaces the whole list, so GetNativeSystemInfo is no longer absent; now the whole
  // module is.
  root.WriteMachineConf("absent = kernel32\n");
  plat::SetLastError(0);
  EXPECT_EQ(plat::LoadLibraryA("kernel32.dll"), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_MOD_NOT_FOUND);
  // An absent built-in has no handle either, even though built-ins otherwise always have one.
  EXPECT_EQ(plat::GetModuleHandleA("kernel32.dll"), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_MOD_NOT_FOUND);

  // A shared object can be absent as well.
  root.WriteMachineConf("absent = platform_test_probe.dll\n");
  // A bare name without a suffix implies .dll, so it matches the absent entry
  // platform_test_probe.dll.
  EXPECT_EQ(plat::LoadLibraryA("platform_test_probe"), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_MOD_NOT_FOUND);
}

TEST(LoadLibraryTest, MissingAndEmptyNamesFail) {
  plat::testing::TempMachineRoot root;
  struct Case {
    const char* name;
    plat::DWORD error;
  };
  const Case cases[] = {
      {"veldrane_no_such_library.dll", plat::ERROR_MOD_NOT_FOUND},
      {"libveldrane_no_such_library.so", plat::ERROR_MOD_NOT_FOUND},
      {"C:\\Windows\\no_such.dll", plat::ERROR_MOD_NOT_FOUND},
      {"", plat::ERROR_INVALID_PARAMETER},
      {nullptr, plat::ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared so that a stale error from an earlier case cannot satisfy the check.
    plat::SetLastError(0);
    EXPECT_EQ(plat::LoadLibraryA(c.name), nullptr) << (c.name ? c.name : "null");
    EXPECT_EQ(plat::GetLastError(), c.error) << (c.name ? c.name : "null");
  }
  EXPECT_FALSE(plat::FreeLibrary(nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
}

// Copies the probe library into the folder (made when missing) under the name given.
void PlaceProbe(const std::string& directory, const std::string& file_name) {
  // An existing directory is left as it is, so the probe can be placed in one folder under several
  // names.
  std::filesystem::create_directories(directory);
  std::ifstream in(ProgramDirectory() + "/libplatform_test_probe.so", std::ios::binary);
  std::ofstream out(directory + "/" + file_name, std::ios::binary);
  out << in.rdbuf();
}

TEST(SharedObjectTest, BareNameLoadsTheSharedObjectFromTheSystemDirectory) {
  plat::testing::TempMachineRoot root;
  ASSERT_EQ(plat::GetModuleHandleA("platform_test_probe.dll"), nullptr);
  // Beside the program is not where a bare name is looked for.
  EXPECT_EQ(plat::LoadLibraryA("platform_test_probe.dll"), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_MOD_NOT_FOUND);

  const std::string linux_file =
      root.InstallSystemLibrary(ProgramDirectory() + "/libplatform_test_probe.so");
  const plat::HMODULE module = plat::LoadLibraryA("platform_test_probe.dll");
  ASSERT_NE(module, nullptr);
  auto answer =
      reinterpret_cast<ProbeFunction>(plat::GetProcAddress(module, "VeldraneProbeAnswer"));
  ASSERT_NE(answer, nullptr);
  // The probe's export returns 42, proving the call reached the loaded shared object.
  EXPECT_EQ(answer(), 42);

  // Every other way of naming it finds the same module, each taking a reference.
  const std::u16string windows_file = u"C:\\Windows\\System32\\platform_test_probe.dll";
  EXPECT_EQ(ModuleFileName(module), windows_file);
  EXPECT_EQ(plat::LoadLibraryW(windows_file.c_str()), module);
  EXPECT_EQ(plat::LoadLibraryA(linux_file.c_str()), module);
  EXPECT_EQ(plat::LoadLibraryW(u"PLATFORM_TEST_PROBE"), module);
  EXPECT_EQ(plat::GetModuleHandleA("platform_test_probe"), module);

  // LoadLibrary ran four times (the bare name, the Windows path, the Linux path and the upper-case
  // name); GetModuleHandle takes no reference. Three frees leave one.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(plat::FreeLibrary(module));
  EXPECT_EQ(plat::GetModuleHandleA("platform_test_probe"), module);  // one reference left
  EXPECT_TRUE(plat::FreeLibrary(module));
  EXPECT_EQ(plat::GetModuleHandleA("platform_test_probe"), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_MOD_NOT_FOUND);
}

// A program run as root (the tests are) whose working folder and LD_LIBRARY_PATH hold a library
// of the name never loads it; the same name in the system directory loads.
TEST(SharedObjectTest, BareNameNeverLoadsFromTheWorkingFolderOrTheEnvironment) {
  plat::testing::TempMachineRoot root;
  const std::string planted = plat::testing::MakeTempDirectory("veldrane-planted-");
  // The three names cover lib<name>.so, <name>.so and the .dll name itself.
  PlaceProbe(planted, "libveldrane_planted.so");
  PlaceProbe(planted, "veldrane_planted.so");
  PlaceProbe(planted, "veldrane_planted.dll");
  const std::string child = ProgramDirectory() + "/platform_test_child";
  // env -C makes the planted folder the child's working folder, and LD_LIBRARY_PATH and PATH also
  // point there; the child loads the bare name veldrane_planted.
  const std::vector<std::string> command = {
      "env", "-C", planted, "LD_LIBRARY_PATH=" + planted, "PATH=" + planted + ":/usr/bin:/bin",
      "VELDRANE_ROOT=" + root.path(), child, "load", "veldrane_planted"};
  std::optional<plat::testing::ProgramResult> result = plat::testing::RunProgram(command);
  ASSERT_TRUE(result.has_value());
  // On failure the child is expected to print the last error, here ERROR_MOD_NOT_FOUND, and exit
  // with 1.
  EXPECT_EQ(result->out, "not loaded 126\n");
  EXPECT_EQ(result->exit_code, 1) << result->err;

  // Installed as lib<name>.so in the system directory, the same command now loads it and prints
  // its Windows file name.
  root.InstallSystemLibrary(ProgramDirectory() + "/libplatform_test_probe.so",
                            "libveldrane_planted.so");
  result = plat::testing::RunProgram(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->out, "C:\\Windows\\System32\\veldrane_planted.dll\n") << result->err;
  EXPECT_EQ(result->exit_code, 0);
  plat::testing::RemoveTree(planted);
}

TEST(SharedObjectTest, BareNameFindsAModuleLoadedFromElsewhere) {
  plat::testing::TempMachineRoot root;
  const std::string directory = plat::testing::MakeTempDirectory("veldrane-module-");
  const std::string copy = directory + "/libplatform_test_probe.so";
  {
    std::ifstream in(ProgramDirectory() + "/libplatform_test_probe.so", std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  // WindowsPathOf maps the temporary directory into the Windows view; the .dll name in it stands
  // for libplatform_test_probe.so there.
  const std::u16string windows_copy = WindowsPathOf(directory) + u"\\platform_test_probe.dll";
  const plat::HMODULE module = plat::LoadLibraryW(windows_copy.c_str());
  ASSERT_NE(module, nullptr);
  // The file name reported is the directory it came from, not the system directory.
  EXPECT_EQ(ModuleFileName(module), windows_copy);
  // A bare name finds an already loaded module by its file-name part, wherever it was loaded from.
  EXPECT_EQ(plat::GetModuleHandleA("platform_test_probe.dll"), module);
  EXPECT_TRUE(plat::FreeLibrary(module));
  EXPECT_EQ(plat::GetModuleHandleA("platform_test_probe.dll"), nullptr);
  plat::testing::RemoveTree(directory);
}

TEST(SharedObjectTest, LibrariesTheProgramLinksHaveHandlesThatStay) {
  const plat::HMODULE libc = plat::GetModuleHandleA("libc.so.6");
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(plat::GetProcAddress(libc, "strlen"), nullptr);
  // FreeLibrary reports success, but a library the program links is not unloaded, so its handle
  // still resolves.
  EXPECT_TRUE(plat::FreeLibrary(libc));
  EXPECT_EQ(plat::GetModuleHandleA("libc.so.6"), libc);
}

TEST(ProgramModuleTest, ReportsTheProgramAsAnExe) {
  plat::testing::TempMachineRoot root;
  const plat::HMODULE program = plat::GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  // A program without a suffix is reported with .exe added to its Windows path.
  const std::u16string expected = WindowsPathOf(ProgramPath()) + u".exe";
  EXPECT_EQ(ModuleFileName(nullptr), expected);
  EXPECT_EQ(ModuleFileName(program), expected);
  // "\platform_test.exe" is 18 characters: the backslash, 13 for the name and 4 for ".exe".
  EXPECT_EQ(expected.substr(expected.size() - 18), u"\\platform_test.exe");

  char narrow[1024];
  const plat::DWORD length = plat::GetModuleFileNameA(nullptr, narrow, sizeof(narrow));
  // The narrow result counts the same characters as the wide name.
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(Widen(narrow), expected);
}

TEST(ProgramModuleTest, SmallBufferGetsACutNulTerminatedName) {
  char buffer[8];
  // Filling the buffer with 'x' makes a missing NUL visible to strlen.
  std::memset(buffer, 'x', sizeof(buffer));
  plat::SetLastError(0);
  // When the buffer is too small, the result equals the size (8): seven characters and a NUL in
  // the last slot.
  EXPECT_EQ(plat::GetModuleFileNameA(nullptr, buffer, sizeof(buffer)), sizeof(buffer));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buffer[7], '\0');
  EXPECT_EQ(std::strlen(buffer), 7u);
  // The address of a stack buffer is not a loaded module, so the call fails before using the null
  // buffer of size 0.
  EXPECT_EQ(plat::GetModuleFileNameW(reinterpret_cast<plat::HMODULE>(buffer), nullptr, 0), 0u);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
}

}  // namespace
