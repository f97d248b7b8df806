/*
 * Tests the sysinfo calls against what Linux itself reports: each test builds its expectation from
 * uname, sysconf, getpwuid, getpid or gettid and compares the call's answer with it. The version
 * tests first write a machine.conf into a TempMachineRoot, so each case sees only its own
 * configuration while the root lives. Failure checks clear the last error beforehand where they
 * read it, so the code seen can only come from the call under test.
 */
#include "platform/sysinfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_root.h"

namespace {

// One machine.conf text with every field GetVersionExA must report for it; platform is the
// dwPlatformId (2 for NT, 1 for the Windows line).
struct VersionCase {
  const char* conf;
  plat::DWORD major, minor, build, platform;
  const char* csd;
  plat::WORD sp_major, sp_minor, suite;
  plat::BYTE product;
};

TEST(GetVersionExTest, ReportsTheVersionMachineConfNames) {
  // The empty text gives the defaults. The third case also shows that blanks around "=" are
  // optional, that a product type may be given by number (2), and that "4.1" splits into service
  // pack 4, minor 1, with the CSD text "Service Pack 4.1".
  const VersionCase cases[] = {
      {"", 5, 1, 2600, 2, "", 0, 0, 0, plat::VER_NT_WORKSTATION},
      {"os_version = 6.1\nos_build = 7601\nos_service_pack = 1\nos_product_type = server\n"
       "os_suite_mask = 272\n",
       6, 1, 7601, 2, "Service Pack 1", 1, 0, 272, plat::VER_NT_SERVER},
      {"os_version = 5.0\nos_build=2195\nos_service_pack = 4.1\nos_product_type = 2\n", 5, 0, 2195,
       2, "Service Pack 4.1", 4, 1, 0, plat::VER_NT_DOMAIN_CONTROLLER},
      {"os_version = 4.10\nos_build = 1998\nos_platform = 1\n", 4, 10, 1998, 1, "", 0, 0, 0,
       plat::VER_NT_WORKSTATION},
      // Unreadable values leave the defaults.
      {"os_version = five\nos_build = x\nos_service_pack = -3\nos_product_type = tablet\n", 5, 1,
       2600, 2, "", 0, 0, 0, plat::VER_NT_WORKSTATION},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.conf);
    // A fresh root for each case, so no case inherits the previous case's machine.conf.
    plat::testing::TempMachineRoot root;
    root.WriteMachineConf(c.conf);
    plat::OSVERSIONINFOEXA info;
    // Filling with 0xCC makes an unwritten field read 0xCC..., so a field the call skips cannot
    // pass by matching an expected 0 (sp_major, suite).
    std::memset(&info, 0xCC, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(plat::GetVersionExA(&info));
    EXPECT_EQ(info.dwMajorVersion, c.major);
    EXPECT_EQ(info.dwMinorVersion, c.minor);
    EXPECT_EQ(info.dwBuildNumber, c.build);
    EXPECT_EQ(info.dwPlatformId, c.platform);
    EXPECT_STREQ(info.szCSDVersion, c.csd);
    EXPECT_EQ(info.wServicePackMajor, c.sp_major);
    EXPECT_EQ(info.wServicePackMinor, c.sp_minor);
    EXPECT_EQ(info.wSuiteMask, c.suite);
    EXPECT_EQ(info.wProductType, c.product);

    // The wide call must read the same machine.conf; only the build and the CSD text are compared.
    plat::OSVERSIONINFOEXW wide{};
    wide.dwOSVersionInfoSize = sizeof(wide);
    ASSERT_TRUE(plat::GetVersionExW(&wide));
    EXPECT_EQ(wide.dwBuildNumber, c.build);
    // The expected CSD is widened byte by byte, which is exact for these ASCII texts.
    EXPECT_EQ(std::u16string(wide.szCSDVersion), std::u16string(c.csd, c.csd + std::strlen(c.csd)));
  }
}

TEST(GetVersionExTest, RecordSizesAreChecked) {
  plat::testing::TempMachineRoot root;
  // These sizes must match the Windows layouts, since callers pass sizeof: 148 is five DWORDs (20)
  // plus 128 chars.
  EXPECT_EQ(sizeof(plat::OSVERSIONINFOA), 148u);
  EXPECT_EQ(sizeof(plat::OSVERSIONINFOEXA), 156u);
  EXPECT_EQ(sizeof(plat::OSVERSIONINFOW), 276u);
  EXPECT_EQ(sizeof(plat::OSVERSIONINFOEXW), 284u);

  // The basic size through the extended record fills the basic fields only.
  plat::OSVERSIONINFOEXA info;
  std::memset(&info, 0xCC, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(plat::OSVERSIONINFOA);
  ASSERT_TRUE(plat::GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  // Still 0xCCCC, so the call wrote nothing past the basic 148 bytes.
  EXPECT_EQ(info.wServicePackMajor, 0xCCCCu);

  // Too small (0), in between (100) and one byte past the extended record (157) all fail: the size
  // must be one of the two exactly, not merely large enough.
  for (plat::DWORD size : {0u, 100u, 157u}) {
    plat::OSVERSIONINFOEXA bad{};
    bad.dwOSVersionInfoSize = size;
    plat::SetLastError(0);
    EXPECT_FALSE(plat::GetVersionExA(&bad)) << size;
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  }
  // The basic record cannot claim the extended size.
  plat::OSVERSIONINFOA basic{};
  // The basic record is only 148 bytes, so the extended size claimed through it must be refused
  // rather than filled.
  basic.dwOSVersionInfoSize = sizeof(plat::OSVERSIONINFOEXA);
  EXPECT_FALSE(plat::GetVersionExA(&basic));
  // The cast picks the basic overload for the null pointer; only the FALSE is checked.
  EXPECT_FALSE(plat::GetVersionExA(static_cast<plat::OSVERSIONINFOA*>(nullptr)));
}

TEST(GetVersionExTest, VersionWithoutExtendedRecordRefusesIt) {
  plat::testing::TempMachineRoot root;
  // os_version_info_ex = 0 describes a version without the extended record: that size fails while
  // the basic one still reports 4.0 build 1381.
  root.WriteMachineConf("os_version = 4.0\nos_build = 1381\nos_version_info_ex = 0\n");
  plat::OSVERSIONINFOEXA extended{};
  extended.dwOSVersionInfoSize = sizeof(extended);
  EXPECT_FALSE(plat::GetVersionExA(&extended));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  plat::OSVERSIONINFOA basic{};
  basic.dwOSVersionInfoSize = sizeof(basic);
  ASSERT_TRUE(plat::GetVersionExA(&basic));
  EXPECT_EQ(basic.dwMajorVersion, 4u);
  EXPECT_EQ(basic.dwBuildNumber, 1381u);
}

TEST(SystemInfoTest, ProcessorsAndPagesComeFromTheKernel) {
  plat::SYSTEM_INFO info{};
  plat::GetSystemInfo(&info);
  // The count of online processors, which the header promises is at least 1.
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<plat::DWORD>(::sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_EQ(info.dwPageSize, static_cast<plat::DWORD>(::sysconf(_SC_PAGESIZE)));
  // The granularity is a fixed 65536, whatever the page size.
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
#if defined(__x86_64__)
  EXPECT_EQ(info.wProcessorArchitecture, plat::PROCESSOR_ARCHITECTURE_AMD64);
  // 8664 is the processor type reported with AMD64; other build architectures check only counts
  // and pages.
  EXPECT_EQ(info.dwProcessorType, 8664u);
#elif defined(__aarch64__)
  EXPECT_EQ(info.wProcessorArchitecture, plat::PROCESSOR_ARCHITECTURE_ARM64);
#endif
}

TEST(SystemInfoTest, NativeArchitectureIsTheMachines) {
  struct utsname uts;
  // uname's machine is the kernel's own architecture, which GetNativeSystemInfo must report even
  // for a 32-bit build.
  ASSERT_EQ(::uname(&uts), 0);
  plat::SYSTEM_INFO info{};
  plat::GetNativeSystemInfo(&info);
  const std::string machine = uts.machine;
  if (machine == "x86_64") {
    EXPECT_EQ(info.wProcessorArchitecture, plat::PROCESSOR_ARCHITECTURE_AMD64);
  } else if (machine == "aarch64") {
    EXPECT_EQ(info.wProcessorArchitecture, plat::PROCESSOR_ARCHITECTURE_ARM64);
  }
  plat::SYSTEM_INFO own{};
  plat::GetSystemInfo(&own);
  // Both calls count the same processors; only the architecture may differ.
  EXPECT_EQ(info.dwNumberOfProcessors, own.dwNumberOfProcessors);
}

// Rebuilds the reporting rule: the first label of the node name, ASCII upper case, cut to 15
// characters, e.g. "build-host.example.org" gives "BUILD-HOST". Without a dot, find returns npos
// and substr keeps the whole name.
std::string ExpectedComputerName() {
  struct utsname uts;
  ::uname(&uts);
  std::string name = uts.nodename;
  name = name.substr(0, name.find('.'));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name.substr(0, plat::MAX_COMPUTERNAME_LENGTH);
}

TEST(ComputerNameTest, IsTheHostNameAsWindowsReportsIt) {
  const std::string expected = ExpectedComputerName();
  char buffer[64];
  plat::DWORD size = sizeof(buffer);
  ASSERT_TRUE(plat::GetComputerNameA(buffer, &size));
  EXPECT_EQ(std::string(buffer), expected);
  // Here the size excludes the NUL, unlike GetUserName's.
  EXPECT_EQ(size, expected.size());

  char16_t wide[64];
  // The size counts characters, not bytes.
  size = 64;
  ASSERT_TRUE(plat::GetComputerNameW(wide, &size));
  EXPECT_EQ(std::u16string(wide), std::u16string(expected.begin(), expected.end()));
}

TEST(ComputerNameTest, SmallBufferTellsTheSizeNeeded) {
  const std::string expected = ExpectedComputerName();
  char buffer[64] = "untouched";
  // A name of 4 characters with size 4 fails and asks for 5, the NUL included.
  plat::DWORD size = static_cast<plat::DWORD>(expected.size());  // no room for the NUL
  EXPECT_FALSE(plat::GetComputerNameA(buffer, &size));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, expected.size() + 1);
  // A failing call leaves the buffer as it was.
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_FALSE(plat::GetComputerNameA(buffer, nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

TEST(UserNameTest, IsTheProcessUserWithSizesCountingTheNul) {
  // The expectation assumes the effective user has a database entry; the decimal-uid fallback is
  // not exercised.
  const struct passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  const std::string expected = entry->pw_name;
  char buffer[256];
  plat::DWORD size = sizeof(buffer);
  ASSERT_TRUE(plat::GetUserNameA(buffer, &size));
  EXPECT_EQ(std::string(buffer), expected);
  // The size counts the NUL here: "root" gives 5.
  EXPECT_EQ(size, expected.size() + 1);

  char16_t wide[256];
  size = 256;
  ASSERT_TRUE(plat::GetUserNameW(wide, &size));
  EXPECT_EQ(std::u16string(wide), std::u16string(expected.begin(), expected.end()));

  // One character holds only the NUL, so any non-empty name fails and reports the full size
  // needed.
  size = 1;
  EXPECT_FALSE(plat::GetUserNameA(buffer, &size));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, expected.size() + 1);
}

TEST(ProcessIdsTest, AreTheKernelsIds) {
  EXPECT_EQ(plat::GetCurrentProcessId(), static_cast<plat::DWORD>(::getpid()));
  // gettid is the kernel's thread id, which the call must match, not a library thread handle.
  EXPECT_EQ(plat::GetCurrentThreadId(), static_cast<plat::DWORD>(::gettid()));
  plat::DWORD other = 0;
  // other is read only after join, so the write in the thread is complete.
  std::thread thread([&] { other = plat::GetCurrentThreadId(); });
  thread.join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, plat::GetCurrentThreadId());
  // A forked child is a thread of its own, though it starts as a copy of this one.
  plat::testing::ChildProcess child([](const plat::testing::ChildChannel&) {
    // Exit code 0 means the child's answer equals its own gettid, so an id saved in the parent
    // before the fork would fail here.
    return plat::GetCurrentThreadId() == static_cast<plat::DWORD>(::gettid()) ? 0 : 1;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST(TickCountTest, AdvancesAtLeastByTheTimeSlept) {
  const plat::DWORD before = plat::GetTickCount();
  plat::Sleep(5);
  const plat::DWORD after = plat::GetTickCount();
  // A lower bound only: Sleep waits at least the time asked.
  EXPECT_GE(static_cast<plat::DWORD>(after - before), 5u);
  plat::Sleep(0);  // gives up the time slice and returns
}

TEST(PerformanceCounterTest, CountsAtItsFrequencyWithoutGoingBack) {
  std::int64_t frequency = 0;
  ASSERT_TRUE(plat::QueryPerformanceFrequency(&frequency));
  // 10 MHz: one tick is 100 ns.
  EXPECT_EQ(frequency, 10000000);
  std::int64_t first = 0;
  ASSERT_TRUE(plat::QueryPerformanceCounter(&first));
  EXPECT_GT(first, 0);
  // Another thread reads the same counter: never below an earlier reading.
  std::int64_t in_thread = 0;
  // The thread's reading comes after first in time, so a shared monotonic counter cannot give
  // less.
  std::thread thread([&] { plat::QueryPerformanceCounter(&in_thread); });
  thread.join();
  EXPECT_GE(in_thread, first);
  plat::Sleep(5);
  std::int64_t later = 0;
  ASSERT_TRUE(plat::QueryPerformanceCounter(&later));
  // A lower bound only: Sleep waits at least the time asked (5 ms is 50000 ticks).
  EXPECT_GE(later - first, 5 * frequency / 1000);
}

TEST(PerformanceCounterTest, RefusesANullOutput) {
  // Cleared before each call, so ERROR_INVALID_PARAMETER must come from that call.
  plat::SetLastError(0);
  EXPECT_FALSE(plat::QueryPerformanceCounter(nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  plat::SetLastError(0);
  EXPECT_FALSE(plat::QueryPerformanceFrequency(nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

}  // namespace
