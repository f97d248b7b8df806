/*
 * Tests the desktop start steps in a logging test environment. The trace settings path stays empty
 * until the installation directory value is written under the component's registry root, and then
 * ends in the settings file name. The LowProfile preference lowers only the current thread's
 * priority, leaving the process's class normal.
 */
#include "programs/agentgui/desktop_start.h"

#include <gtest/gtest.h>

#include <string>

#include "common/foundation/text_conversions.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/registry_locations.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/security.h"

namespace {

class DesktopStartTest : public ::testing::Test {
 protected:
  log_testing::LogTestEnvironment environment_;
};

TEST_F(DesktopStartTest, TheTraceSettingsAreInTheSuitesFolder) {
  // Before the registry value exists the suite names no directory, so the path is empty.
  EXPECT_EQ(DesktopTraceSettingsFile(), "");
  const std::string root = ToSystem8(GetComponentRegistryKey(FromSystem8("Root")));
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, root.c_str(), 0, nullptr, 0,
                                  plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  const char kFolder[] = "C:\\Program Files\\Veldrane";
  ASSERT_EQ(plat::RegSetValueExA(key, "TOLVInstallDir", 0, plat::REG_SZ,
                                 reinterpret_cast<const std::uint8_t*>(kFolder), sizeof kFolder),
            0);
  plat::RegCloseKey(key);
  EXPECT_EQ(DesktopTraceSettingsFile(), "C:\\Program Files\\Veldrane\\tolv.trace");
}

TEST_F(DesktopStartTest, LowProfileLowersTheThreadAndKeepsTheClass) {
  ApplyLowProfile();
  EXPECT_EQ(plat::GetThreadPriority(plat::GetCurrentThread()), plat::THREAD_PRIORITY_NORMAL);
  environment_.Set("LowProfile", "True");
  ApplyLowProfile();
  EXPECT_EQ(plat::GetThreadPriority(plat::GetCurrentThread()), plat::THREAD_PRIORITY_LOWEST);
  EXPECT_EQ(plat::GetPriorityClass(plat::GetCurrentProcess()), plat::NORMAL_PRIORITY_CLASS);
  // Restores normal priority so later tests on this thread do not run at the lowest one.
  ASSERT_TRUE(plat::SetThreadPriority(plat::GetCurrentThread(), plat::THREAD_PRIORITY_NORMAL));
}

}  // namespace
