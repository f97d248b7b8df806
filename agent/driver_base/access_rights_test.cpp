/*
 * Checks the profile answers against preferences written into a fresh context scope for each row,
 * and the computed facts against the system. Download priorities are checked three ways in a
 * temporary machine root: with no library, with a test library under a registered install
 * directory, and with a library that lacks the export.
 */
#include "agent/driver_base/access_rights.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "common/prefs/env_preferences.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::S;

TEST(AccessRightsTest, ProfilesFollowTheirAccessAndModifyPreferences) {
  // Each row has its own context scope. The rows show that Private ignores CanModifyPublic and
  // that an unknown profile is refused whatever the preferences say.
  const struct {
    const char* profile;
    const char* public_access;
    const char* can_modify_public;
    const char* private_access;
    const char* can_modify_private;
    const char* multi_user;
    bool expected;
  } cases[] = {
      {"Public", "", "True", "", "", "", true},
      {"Public", "", "", "", "", "", false},  // default false
      {"Public", "NoAccess", "True", "", "", "", false},
      {"Public", "noaccess", "True", "", "", "", true},  // only the exact text denies
      {"Public", "noaccess", "No", "", "", "", false},
      {"Private", "", "", "", "Yes", "True", true},
      {"Private", "", "", "", "Yes", "False", false},  // no multi-user support
      {"Private", "", "", "NoAccess", "Yes", "True", false},
      {"Private", "", "True", "", "", "True", false},
      {"Callout", "", "True", "", "True", "True", false},
      {"public", "", "True", "", "", "", false},  // profile names compare exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.public_access + " " + c.can_modify_public + " " +
                 c.private_access + " " + c.can_modify_private + " " + c.multi_user);
    env_test::ContextScope scope;
    EnvPreferencesC preferences(&scope.Store());
    preferences.SetValueByName(S("PublicAppAccess"), S(c.public_access));
    preferences.SetValueByName(S("CanModifyPublic"), S(c.can_modify_public));
    preferences.SetValueByName(S("PrivateAppAccess"), S(c.private_access));
    preferences.SetValueByName(S("CanModifyPrivate"), S(c.can_modify_private));
    preferences.SetValueByName(S("MultiUserSupport"), S(c.multi_user));
    EXPECT_EQ(CanModifyProfile(c.profile), c.expected);
  }
}

TEST(AccessRightsTest, ComputedFacts) {
  // The expected name is computed the same way, and ASSERT_TRUE requires that it fits in 16 bytes.
  char name[16];
  plat::DWORD size = sizeof name;
  ASSERT_TRUE(plat::GetComputerNameA(name, &size));
  std::string lower(name, size);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(GetMachineName(), lower);
  for (char c : GetMachineName()) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(AreUserProfilesEnabled());
  EXPECT_TRUE(DefaultCanModifyPrivate());
  EXPECT_TRUE(DefaultCanModifyPublic());
  EXPECT_EQ(GetRequesterAccountName(), "");
  SetRequesterAccountName("nobody");
  EXPECT_EQ(GetRequesterAccountName(), "nobody");
  // The account name is process-wide, so it is reset to empty for later tests.
  SetRequesterAccountName("");
}

TEST(AccessRightsTest, DownloadPrioritiesComeFromTheSuitesLibraryOrFail) {
  plat::testing::TempMachineRoot root;
  // This pointer is only passed through. The test library answers 7 for it and 9 for null, which
  // shows the context reaches the export unchanged.
  KrlContextC* context = reinterpret_cast<KrlContextC*>(std::uintptr_t{0x1234});
  // No installation directory and no library anywhere the system looks.
  EXPECT_EQ(CalculateDownloadPriorities(context), plat::E_FAIL);

  const std::string folder = root.path() + "/drive_c/Suite/Common";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(VANTREL_TEST_LIBRARY, folder + "/vantrel.so");
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, "Software\\Veldrane Corp\\Veldrane", 0,
                                  nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  const char directory[] = "C:\\Suite";
  // sizeof directory counts the terminating zero, so the stored REG_SZ value ends properly.
  ASSERT_EQ(
      plat::RegSetValueExA(key, "TOLVInstallDir", 0, plat::REG_SZ,
                           reinterpret_cast<const std::uint8_t*>(directory), sizeof directory),
      0);
  plat::RegCloseKey(key);
  EXPECT_EQ(CalculateDownloadPriorities(context), 7);
  EXPECT_EQ(CalculateDownloadPriorities(nullptr), 9);
  // A library without the export.
  std::filesystem::remove(folder + "/vantrel.so");
  // The library without the export replaces the file in the same place, so the directory still
  // resolves but the symbol lookup fails.
  std::filesystem::copy_file(VANTREL_TEST_NO_EXPORT, folder + "/vantrel.so");
  EXPECT_EQ(CalculateDownloadPriorities(context), plat::E_FAIL);
}

}  // namespace
