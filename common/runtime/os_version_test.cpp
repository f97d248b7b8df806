/*
 * Tests OsVersionC against a table of machine configurations, and checks IsNative64BitSystem
 * against the platform's own answer and with kernel32 or its export hidden. It also tests the
 * Windows-root helpers from system_dirs.h. ScopedVariables sets SystemRoot and windir for one case
 * and puts the earlier values back when the case ends. The last test checks that the cached root
 * and system-directory texts come back as the same pointers in concurrent threads.
 */
#include "common/runtime/os_version.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/system_dirs.h"
#include "platform/env.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

TEST(OsVersionTest, ReadsTheVersionMachineConfGives) {
  struct Case {
    const char* conf;
    std::uint32_t code, family, product, major, minor, sp_major;
    const char* name;
    bool nt51;
  };
  // An empty configuration gives NT 5.1 workstation. "3.51" splits into major 3 and minor 51, and
  // family 1 follows because major is not above 3. Platform 7 gives code 3 with no name.
  // os_version_info_ex = 0 forces the basic record, so the product type and service pack read 0
  // even though os_service_pack is 6.
  const Case cases[] = {
      {"", 4, 2, 1, 5, 1, 0, "WIN32_NT", true},
      {"os_version = 5.0\nos_service_pack = 4\n", 4, 2, 1, 5, 0, 4, "WIN32_NT", false},
      {"os_version = 6.1\nos_product_type = server\n", 4, 2, 3, 6, 1, 0, "WIN32_NT", true},
      {"os_version = 3.51\n", 4, 1, 1, 3, 51, 0, "WIN32_NT", false},
      {"os_version = 4.10\nos_platform = 1\n", 3, 2, 1, 4, 10, 0, "WIN32_WINDOWS", false},
      {"os_version = 3.10\nos_platform = 0\n", 2, 1, 1, 3, 10, 0, "WIN16", false},
      {"os_platform = 7\n", 3, 2, 1, 5, 1, 0, nullptr, false},
      // Without the extended record there is no service pack and no product type.
      {"os_version = 4.0\nos_service_pack = 6\nos_version_info_ex = 0\n", 4, 2, 0, 4, 0, 0,
       "WIN32_NT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    plat::testing::TempMachineRoot root;
    root.WriteMachineConf(c.conf);
    OsVersionC version;
    EXPECT_EQ(version.PlatformCode(), c.code);
    EXPECT_EQ(version.Family(), c.family);
    EXPECT_EQ(version.ProductType(), c.product);
    EXPECT_EQ(version.MajorVersion(), c.major);
    EXPECT_EQ(version.MinorVersion(), c.minor);
    EXPECT_EQ(version.ServicePackMajor(), c.sp_major);
    if (c.name) {
      EXPECT_STREQ(version.PlatformName(), c.name);
    } else {
      EXPECT_EQ(version.PlatformName(), nullptr);
    }
    EXPECT_EQ(IsNt51OrLater(version), c.nt51);
  }
}

TEST(IsNative64BitSystemTest, AsksKernel32AndHandlesItsAbsence) {
  plat::testing::TempMachineRoot root;
  plat::SYSTEM_INFO info{};
  plat::GetNativeSystemInfo(&info);
  EXPECT_EQ(IsNative64BitSystem(),
            info.wProcessorArchitecture == plat::PROCESSOR_ARCHITECTURE_AMD64);
  // Hiding only the export and hiding the whole library must both give false.
  for (const char* conf : {"absent = kernel32.dll!GetNativeSystemInfo\n", "absent = kernel32\n"}) {
    root.WriteMachineConf(conf);
    EXPECT_FALSE(IsNative64BitSystem()) << conf;
  }
}

// Sets environment variables for the life of the object and puts the old values back.
class ScopedVariables {
 public:
  void Set(const char* name, const char* value) {
    // Only the first value seen for a name is saved. Setting the same name twice still restores
    // the value from before the object existed.
    if (saved_.find(name) == saved_.end()) saved_[name] = Read(name);
    plat::SetEnvironmentVariableA(name, value);
  }
  ~ScopedVariables() {
    for (const auto& [name, value] : saved_) {
      // A name that had no value is set back with null, so it is unset again.
      plat::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
    }
  }

 private:
  static std::optional<std::string> Read(const char* name) {
    char buffer[1024];
    const plat::DWORD length = plat::GetEnvironmentVariableA(name, buffer, sizeof(buffer));
    // A zero length alone cannot tell a missing variable from an empty one, so the error code
    // decides.
    if (length == 0 && plat::GetLastError() == plat::ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string(buffer, length < sizeof(buffer) ? length : 0);
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(WindowsRootTest, EnvironmentNamesTheWindowsDirectory) {
  struct Case {
    const char* conf;
    const char* system_root;
    const char* windir;
    const char* root;
    const char* system;
  };
  // On NT, SystemRoot wins over windir, and empty values count as unset, falling back to
  // C:\WINDOWS. With platform 1, SystemRoot is ignored and windir is used as given, trailing
  // backslash included. The system directory is then SYSTEM, as in "D:\W\" giving "D:\W\SYSTEM".
  const Case cases[] = {
      {"", nullptr, "D:\\W", "D:\\W", "D:\\W\\SYSTEM32"},
      {"", "E:\\NT", "D:\\W", "E:\\NT", "E:\\NT\\SYSTEM32"},
      {"", nullptr, nullptr, "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM32"},
      {"", "", "", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM32"},
      {"os_platform = 1\n", "E:\\NT", "D:\\W\\", "D:\\W\\", "D:\\W\\SYSTEM"},
      {"os_platform = 1\n", "E:\\NT", nullptr, "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.conf) + (c.system_root ? c.system_root : "-") + " " +
                 (c.windir ? c.windir : "-"));
    plat::testing::TempMachineRoot root;
    root.WriteMachineConf(c.conf);
    ScopedVariables variables;
    variables.Set("SystemRoot", c.system_root);
    variables.Set("windir", c.windir);
    const std::string windows_root = ReadWindowsRoot();
    EXPECT_EQ(windows_root, c.root);
    EXPECT_EQ(SystemDirectoryOf(windows_root), c.system);
  }
}

TEST(WindowsRootTest, CachedAnswersAreTheSameForEveryThread) {
  // Eight threads ask at once; every pointer must equal the first thread's.
  std::vector<const char*> roots(8), systems(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      roots[static_cast<size_t>(i)] = GetWindowsRoot();
      systems[static_cast<size_t>(i)] = GetSystemDirectoryText();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(roots[static_cast<size_t>(i)], roots[0]);
    EXPECT_EQ(systems[static_cast<size_t>(i)], systems[0]);
  }
  ASSERT_NE(roots[0], nullptr);
  // rfind with position 0 only matches at the start, so this checks that the system directory
  // begins with the root.
  EXPECT_EQ(std::string(systems[0]).rfind(roots[0], 0), 0u);
}

}  // namespace
