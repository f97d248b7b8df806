/*
 * Checks that EnumProcessModules, the tool-help snapshot and GetModuleBaseName list the calling
 * process's modules in the order module_list.h promises, and that the list follows LoadLibrary and
 * FreeLibrary. Two helpers collect the list: one through the two-call EnumProcessModules pattern,
 * one by walking a snapshot from Module32First to ERROR_NO_MORE_FILES. Each compares handles with
 * those GetModuleHandle returns. The last tests cover refusals for other processes, short records
 * and closed handles, and the effect of machine.conf's absent list on both bindings.
 */
#include "platform/module_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::ProgramDirectory;

std::vector<plat::HMODULE> EnumeratedModules() {
  plat::DWORD needed = 0;
  // A null buffer of 0 bytes only asks for the size; needed comes back as bytes, not as a count of
  // handles.
  EXPECT_TRUE(plat::EnumProcessModules(plat::GetCurrentProcess(), nullptr, 0, &needed));
  // Sizes the buffer from the first call's count plus eight spare slots; the resize below trims it
  // to the count the second call reports.
  std::vector<plat::HMODULE> modules(needed / sizeof(plat::HMODULE) + 8);
  EXPECT_TRUE(plat::EnumProcessModules(
      plat::GetCurrentProcess(), modules.data(),
      static_cast<plat::DWORD>(modules.size() * sizeof(plat::HMODULE)), &needed));
  modules.resize(needed / sizeof(plat::HMODULE));
  return modules;
}

std::vector<plat::HMODULE> SnapshotModules(std::vector<std::string>* names = nullptr) {
  std::vector<plat::HMODULE> modules;
  plat::HANDLE snapshot = plat::CreateToolhelp32Snapshot(plat::TH32CS_SNAPMODULE, 0);
  EXPECT_NE(snapshot, plat::INVALID_HANDLE_VALUE);
  plat::MODULEENTRY32 entry{};
  entry.dwSize = sizeof entry;
  // Stops at the first FALSE, so the last error checked below shows whether the walk ended at the
  // list's end or on a failure.
  for (plat::BOOL more = plat::Module32First(snapshot, &entry); more;
       more = plat::Module32Next(snapshot, &entry)) {
    modules.push_back(entry.hModule);
    if (names != nullptr) names->push_back(entry.szModule);
  }
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_MORE_FILES);
  EXPECT_TRUE(plat::CloseHandle(snapshot));
  return modules;
}

bool Contains(const std::vector<plat::HMODULE>& modules, plat::HMODULE module) {
  return std::find(modules.begin(), modules.end(), module) != modules.end();
}

// The position of the module in the list; the list's size when it is not there.
std::size_t IndexOf(const std::vector<plat::HMODULE>& modules, plat::HMODULE module) {
  return static_cast<std::size_t>(std::find(modules.begin(), modules.end(), module) -
                                  modules.begin());
}

TEST(ModuleListTest, ListsTheProgramThenSystemLibrariesThenSharedObjects) {
  plat::testing::TempMachineRoot root;
  const std::vector<plat::HMODULE> modules = EnumeratedModules();
  // The program, kernel32, psapi and libc make at least four entries.
  ASSERT_GE(modules.size(), 4u);
  EXPECT_EQ(modules[0], plat::GetModuleHandleW(nullptr));
  const std::size_t kernel32 = IndexOf(modules, plat::GetModuleHandleA("kernel32.dll"));
  const std::size_t psapi = IndexOf(modules, plat::GetModuleHandleA("psapi.dll"));
  const std::size_t libc = IndexOf(modules, plat::GetModuleHandleA("libc.so.6"));
  EXPECT_GT(kernel32, 0u);
  EXPECT_LT(kernel32, libc);
  EXPECT_LT(psapi, libc);
  // Confirms libc itself was found, which the checks above take for granted.
  EXPECT_LT(libc, modules.size());
  // The platform's own shared object is looked up under its Windows-style .dll name.
  EXPECT_TRUE(Contains(modules, plat::GetModuleHandleA("veldrane_platform.dll")));
}

TEST(ModuleListTest, ASmallBufferGetsTheFirstModulesAndTheSizeOfAll) {
  plat::HMODULE first[2] = {nullptr, nullptr};
  plat::DWORD needed = 0;
  ASSERT_TRUE(plat::EnumProcessModules(plat::GetCurrentProcess(), first, sizeof first, &needed));
  // needed larger than two handles' bytes shows the list was cut to fit rather than being only two
  // long.
  EXPECT_GT(needed, sizeof first);
  EXPECT_EQ(first[0], plat::GetModuleHandleW(nullptr));
  EXPECT_NE(first[1], nullptr);
}

TEST(ModuleListTest, ModulesLoadedLaterAreListedUntilTheyAreFreed) {
  plat::testing::TempMachineRoot root;
  const std::string directory = plat::testing::MakeTempDirectory("veldrane-modlist-");
  {
    // The copy sits in a fresh directory and is loaded by its full Linux path, so this handle is a
    // module loaded after start-up.
    std::ifstream in(ProgramDirectory() + "/libplatform_test_probe.so", std::ios::binary);
    std::ofstream(directory + "/libplatform_test_probe.so", std::ios::binary) << in.rdbuf();
  }
  const plat::HMODULE probe =
      plat::LoadLibraryA((directory + "/libplatform_test_probe.so").c_str());
  ASSERT_NE(probe, nullptr);
  EXPECT_TRUE(Contains(EnumeratedModules(), probe));
  std::vector<std::string> names;
  EXPECT_TRUE(Contains(SnapshotModules(&names), probe));
  EXPECT_NE(std::find(names.begin(), names.end(), "platform_test_probe.dll"), names.end());
  char16_t base[64];
  // "platform_test_probe.dll" is 23 characters: the lib prefix is dropped and .so becomes .dll, as
  // for GetModuleFileName.
  EXPECT_EQ(plat::GetModuleBaseNameW(plat::GetCurrentProcess(), probe, base, 64), 23u);
  EXPECT_EQ(std::u16string(base), u"platform_test_probe.dll");
  // This was the only reference, so the module is unloaded and no longer listed.
  ASSERT_TRUE(plat::FreeLibrary(probe));
  EXPECT_FALSE(Contains(EnumeratedModules(), probe));
  plat::testing::RemoveTree(directory);
}

TEST(ModuleListTest, TheSnapshotWalksTheSameList) {
  plat::testing::TempMachineRoot root;
  std::vector<std::string> names;
  const std::vector<plat::HMODULE> snapshot = SnapshotModules(&names);
  // Both walks must give the same handles in the same order.
  EXPECT_EQ(snapshot, EnumeratedModules());
  ASSERT_EQ(names.size(), snapshot.size());
  // Each entry names its own module.
  const std::size_t kernel32 = IndexOf(snapshot, plat::GetModuleHandleA("kernel32.dll"));
  ASSERT_LT(kernel32, names.size());
  EXPECT_EQ(names[kernel32], "kernel32.dll");
  const std::size_t psapi = IndexOf(snapshot, plat::GetModuleHandleA("psapi.dll"));
  ASSERT_LT(psapi, names.size());
  EXPECT_EQ(names[psapi], "psapi.dll");
}

TEST(ModuleListTest, RefusesOtherProcessesAndShortRecords) {
  EXPECT_EQ(
      plat::CreateToolhelp32Snapshot(plat::TH32CS_SNAPMODULE, plat::GetCurrentProcessId() + 1),
      plat::INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
  // 0x4 asks for neither modules nor processes, so the flags are refused.
  EXPECT_EQ(plat::CreateToolhelp32Snapshot(0x4, 0), plat::INVALID_HANDLE_VALUE);  // threads
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  plat::HANDLE snapshot =
      plat::CreateToolhelp32Snapshot(plat::TH32CS_SNAPMODULE, plat::GetCurrentProcessId());
  ASSERT_NE(snapshot, plat::INVALID_HANDLE_VALUE);
  plat::MODULEENTRY32 entry{};
  // A dwSize below sizeof(MODULEENTRY32) is refused before any entry is written.
  entry.dwSize = 548;  // the 32-bit record: smaller than this one
  EXPECT_FALSE(plat::Module32First(snapshot, &entry));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_BAD_LENGTH);
  EXPECT_TRUE(plat::CloseHandle(snapshot));
  // The handle was closed on the line before, so it no longer names a snapshot.
  EXPECT_FALSE(plat::Module32Next(snapshot, &entry));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
  plat::HMODULE modules[4];
  plat::DWORD needed = 0;
  // A handle value that is not the calling process's pseudo handle, so it counts as another
  // process.
  plat::HANDLE file = reinterpret_cast<plat::HANDLE>(std::intptr_t{0x4321});
  EXPECT_FALSE(plat::EnumProcessModules(file, modules, sizeof modules, &needed));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
}

TEST(ModuleListTest, TheBindingsCanBeMadeAbsent) {
  plat::testing::TempMachineRoot root;
  // Before machine.conf is written, both libraries and their exports are present.
  plat::HMODULE psapi = plat::LoadLibraryA("psapi.dll");
  ASSERT_NE(psapi, nullptr);
  EXPECT_NE(plat::GetProcAddress(psapi, "EnumProcessModules"), nullptr);
  plat::HMODULE kernel32 = plat::GetModuleHandleA("kernel32.dll");
  EXPECT_NE(plat::GetProcAddress(kernel32, "Module32First"), nullptr);
  EXPECT_NE(plat::GetProcAddress(kernel32, "GetSystemDefaultUILanguage"), nullptr);

  // The file is read again on later calls, so the new list applies without restarting.
  root.WriteMachineConf("absent = psapi.dll, kernel32.dll!Module32First\n");
  EXPECT_EQ(plat::LoadLibraryA("psapi.dll"), nullptr);
  EXPECT_EQ(plat::GetProcAddress(kernel32, "Module32First"), nullptr);
  // Absence is per export: Module32First is gone while Module32Next of the same module stays.
  EXPECT_NE(plat::GetProcAddress(kernel32, "Module32Next"), nullptr);
  // An absent built-in library is left out of the module list.
  EXPECT_FALSE(Contains(EnumeratedModules(), psapi));
}

}  // namespace
