/*
 * Tests the uninstall entry's name and path against preferences set for each case. It also checks
 * that deleting an entry removes its key and subkey under the machine hive, and under the user
 * hive only for a private profile. A sibling key must stay, and a repeated deletion must log
 * nothing.
 */
#include "agent/install/uninstall_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/install/records/install_text.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/reg_key.h"

namespace {

std::string Text(const StringC& text) { return Sys8StringBufC(text).Text(); }

struct EntryNameCaseT {
  const char* uninstall_key;  // null: the preference does not exist
  const char* multi_user;
  const char* profile;
  const char* name;
};

TEST(UninstallEntryTest, TheEntryNameCarriesBrandAndUser) {
  // The cases cover an overriding UninstallKey, a lower-case private profile that brings in
  // UserAccountName, a public or empty profile that gives "Common", and no multi-user support,
  // which drops the user part.
  const EntryNameCaseT cases[] = {
      {"Custom Entry", "True", "Private", "Custom Entry"},
      {nullptr, "True", "private", "Editor [jane] (Veldrane)"},
      {nullptr, "True", "Public", "Editor [Common] (Veldrane)"},
      {nullptr, "True", "", "Editor [Common] (Veldrane)"},
      {nullptr, "False", "Private", "Editor (Veldrane)"},
  };
  for (const EntryNameCaseT& c : cases) {
    SCOPED_TRACE(c.name);
    log_testing::LogTestEnvironment env;
    env.Set("UserAccountName", "jane");
    env.Set("MultiUserSupport", c.multi_user);
    env.Set("InstallProfile", c.profile);
    if (c.uninstall_key != nullptr) env.Set("UninstallKey", c.uninstall_key);
    EXPECT_EQ(Text(GetUninstallEntryName(SystemText("Editor"))), c.name);
    EXPECT_EQ(Text(GetUninstallKeyPath(SystemText("Editor"))),
              std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + c.name);
  }
}

bool KeyExists(plat::HKEY root, const char* path) {
  bool exists = false;
  RegKeyC key(root, path);
  // A failed existence check counts as absent.
  return key.ExistsKey(&exists).Succeeded() && exists;
}

struct DeleteCaseT {
  const char* profile;
  bool user_entry_deleted;
};

TEST(UninstallEntryTest, DeletingRemovesTheEntryWithItsSubKeys) {
  constexpr char kEntry[] =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Editor (Veldrane)";
  constexpr char kSibling[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other";
  const DeleteCaseT cases[] = {{"Private", true}, {"PRIVATE", true}, {"Public", false}};
  for (const DeleteCaseT& c : cases) {
    SCOPED_TRACE(c.profile);
    log_testing::LogTestEnvironment env;
    env.Set("InstallProfile", c.profile);
    for (plat::HKEY root : {plat::HKEY_LOCAL_MACHINE, plat::HKEY_CURRENT_USER}) {
      // The entry is made with a Details subkey, so the check shows that deletion takes the whole
      // tree and not just an empty key.
      ASSERT_TRUE(
          RegKeyC(root, (std::string(kEntry) + "\\Details").c_str()).CreateKey().Succeeded());
      // The sibling under the same root shows that only the entry's own key is deleted.
      ASSERT_TRUE(RegKeyC(root, kSibling).CreateKey().Succeeded());
    }
    DeleteUninstallEntry(SystemText("Editor"));
    EXPECT_FALSE(KeyExists(plat::HKEY_LOCAL_MACHINE, kEntry));
    // For both private spellings the user hive's entry goes as well; for Public it must still be
    // there.
    EXPECT_EQ(KeyExists(plat::HKEY_CURRENT_USER, kEntry), !c.user_entry_deleted);
    EXPECT_TRUE(KeyExists(plat::HKEY_LOCAL_MACHINE, kSibling));
    EXPECT_TRUE(KeyExists(plat::HKEY_CURRENT_USER, kSibling));
    // A second deletion finds nothing and says nothing.
    DeleteUninstallEntry(SystemText("Editor"));
    // The log must be empty after both deletions, the second of which finds no key.
    EXPECT_TRUE(log_testing::ReadLogTexts().empty());
  }
}

}  // namespace
