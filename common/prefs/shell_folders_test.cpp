/*
 * Tests the shell-folder step on a machine where the shell libraries are present. It covers the
 * table's content and order for both OS families, the values and defaults BuildFolderValues
 * produces, and the impersonation around the step. Each source of GetShellFolderPath is also
 * tested alone through ShellFolderApisC. Registry values and machine configuration are written
 * under temporary roots the tests set up. Because ReplaceFolderDefaults changes process-wide
 * defaults, those defaults are reset after every test.
 */
#include "common/prefs/shell_folders.h"

#include <gtest/gtest.h>

#include <string>

#include "common/foundation/testing/text.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/computed_names.h"
#include "common/prefs/preference_defaults.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "common/prefs/testing/prefs_machine_test_util.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

using env_test::IsDirectory;
using foundation_testing::S;
using foundation_testing::Utf8;

// Must match the key texts the table carries; the table test compares them, and the registry tests
// write values under them.
constexpr const char* kSF =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\";
constexpr const char* kCV = "Software\\Microsoft\\Windows\\CurrentVersion\\";

std::string Profile() { return "C:\\Users\\" + plat::AccountNameOfUid(plat::CurrentTokenUid()); }

using env_test::Registry;

class ShellFoldersTest : public ::testing::Test {
 protected:
  // Undoes the default texts ReplaceFolderDefaults sets, so values such as WIN do not carry over
  // into the next test.
  ~ShellFoldersTest() override { ResetComputedPreferenceDefaultsForTesting(); }

  // Returns the stored text; the tests compare against "<unset>" for a preference that holds no
  // value.
  std::string Value(const StringC& name) { return env_test::StoredValue(&store_, name); }

  // Machine root of the fixture; WriteMachineConf on it changes what the code under test finds,
  // such as which libraries are absent.
  plat::testing::TempMachineRoot root_;
  env_EnvironmentC store_;
};

// The table in lookup order: number, preference, root, key, value name on the NT family and on
// Windows 9x (the same where the folder is the user's own).
struct TableRow {
  int folder;
  const char* name;
  bool nt_machine;  // the NT root is HKLM (the 9x root of the common folders is HKCU)
  const char* key;  // kSF, kCV or null
  const char* nt_value;
  const char* other_value;
};

// Mirrors MakeShellFolderTable entry by entry in the same order, so it must keep 34 rows.
const TableRow kTable[] = {
    {35, "CommonAppDataFolder", true, kSF, "Common AppData", "AppData"},
    {0, "DesktopFolder", false, kSF, "Desktop", "Desktop"},
    {2, "ProgramMenuFolder", false, kSF, "Programs", "Programs"},
    {5, "PersonalFolder", false, kSF, "Personal", "Personal"},
    {6, "FavoritesFolder", false, kSF, "Favorites", "Favorites"},
    {7, "StartupFolder", false, kSF, "Startup", "Startup"},
    {8, "RecentFolder", false, kSF, "Recent", "Recent"},
    {9, "SendToFolder", false, kSF, "SendTo", "SendTo"},
    {11, "StartMenuFolder", false, kSF, "Start Menu", "Start Menu"},
    {16, "DesktopDirectory", false, kSF, "Desktop", "Desktop"},
    {19, "NethoodFolder", false, kSF, "NetHood", "NetHood"},
    {20, "FontsFolder", false, kSF, "Fonts", "Fonts"},
    {21, "TemplateFolder", false, kSF, "Templates", "Templates"},
    {22, "CommonStartMenuFolder", true, kSF, "Common Start Menu", "Start Menu"},
    {23, "CommonProgramMenuFolder", true, kSF, "Common Programs", "Programs"},
    {24, "CommonStartupFolder", true, kSF, "Common Startup", "Startup"},
    {25, "CommonDesktopDirectory", true, kSF, "Common Desktop", "Desktop"},
    {26, "AppDataFolder", false, kSF, "AppData", "AppData"},
    {27, "PrinthoodFolder", false, kSF, "PrintHood", "PrintHood"},
    {28, "LocalAppDataFolder", false, kSF, "Local AppData", "Local AppData"},
    {31, "CommonFavoritesFolder", true, kSF, "Common Favorites", "Favorites"},
    {32, "InternetCacheFolder", false, kSF, "Cache", "Cache"},
    {33, "CookiesFolder", false, kSF, "Cookies", "Cookies"},
    {34, "HistoryFolder", false, kSF, "History", "History"},
    {36, "WindowsFolder", true, nullptr, nullptr, nullptr},
    {37, "SystemFolder", true, nullptr, nullptr, nullptr},
    {38, "ProgramFilesFolder", true, kCV, "ProgramFilesDir", "ProgramFilesDir"},
    {39, "MyPicturesFolder", false, kSF, "My Pictures", "My Pictures"},
    {40, "ProfileFolder", true, nullptr, nullptr, nullptr},
    {43, "CommonFilesFolder", true, kCV, "CommonFilesDir", "CommonFilesDir"},
    {45, "CommonTemplatesFolder", true, kSF, "Common Templates", "Templates"},
    {46, "CommonDocumentsFolder", true, kSF, "Common Documents", "Personal"},
    {47, "CommonAdminToolsFolder", true, kSF, "Common Administrative Tools",
     "Administrative Tools"},
    {48, "AdminToolsFolder", false, kSF, "Administrative Tools", "Administrative Tools"},
};

TEST_F(ShellFoldersTest, TableListsTheThirtyFourFoldersInOrder) {
  for (const bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "9x");
    const auto table = MakeShellFolderTable(nt);
    ASSERT_EQ(table.size(), std::size(kTable));
    for (std::size_t i = 0; i < table.size(); ++i) {
      const TableRow& row = kTable[i];
      const ShellFolderEntryC& entry = table[i];
      SCOPED_TRACE(row.name);
      EXPECT_EQ(entry.folder, row.folder);
      ASSERT_NE(entry.name, nullptr);
      EXPECT_EQ(Utf8(*entry.name), row.name);
      // Fixed machine folders (no key, or the CurrentVersion key) stay in HKLM on 9x too.
      const bool machine = row.nt_machine && (nt || row.key != kSF);
      // Row 22 uses kSF, so on 9x its root is HKCU; row 38 uses kCV and stays HKLM.
      EXPECT_EQ(entry.root, machine ? plat::HKEY_LOCAL_MACHINE : plat::HKEY_CURRENT_USER);
      // A row without a key expects a null key and value on both families.
      if (!row.key) {
        EXPECT_EQ(entry.key, nullptr);
        EXPECT_EQ(entry.value, nullptr);
        continue;
      }
      ASSERT_NE(entry.key, nullptr);
      EXPECT_EQ(Utf8(*entry.key), row.key);
      ASSERT_NE(entry.value, nullptr);
      // The value name switches with the family: row 46 expects "Common Documents" on NT and
      // "Personal" on 9x.
      EXPECT_EQ(Utf8(*entry.value), nt ? row.nt_value : row.other_value);
    }
  }
}

// With both shell libraries available and create set, each table folder must come back set and
// existing as a directory.
TEST_F(ShellFoldersTest, EveryFolderIsSetAndExistsAfterTheStep) {
  BuildFolderValues(&store_, env_IdentityServicesC());
  for (const TableRow& row : kTable) {
    SCOPED_TRACE(row.name);
    const std::string path = Value(S(row.name));
    ASSERT_NE(path, "<unset>");
    EXPECT_TRUE(IsDirectory(path)) << path;
  }
  EXPECT_EQ(Value(PreferenceNames::ProfileFolder), Profile());
  EXPECT_EQ(Value(PreferenceNames::AppDataFolder), Profile() + "\\AppData\\Roaming");
  EXPECT_EQ(Value(PreferenceNames::WindowsFolder), "C:\\Windows");
  EXPECT_EQ(Value(PreferenceNames::HaveProfiles), "True");
  // TempFolder keeps the trailing backslash that GetTempPathA returns.
  EXPECT_EQ(Value(PreferenceNames::TempFolder), Profile() + "\\AppData\\Local\\Temp\\");
}

// FontDirectory is expected as C:\Windows\Fonts, taken from FontsFolder; the fallback would have
// given "\FONTS" in upper case, so the fallback was not taken.
TEST_F(ShellFoldersTest, FolderDefaultsFollowTheFoldersFound) {
  BuildFolderValues(&store_, env_IdentityServicesC());
  const struct {
    PreferenceDefaultC value;
    std::string expected;
  } cases[] = {
      {PreferenceDefaults::WIN, "C:\\Windows"},
      {PreferenceDefaults::WinDirectory, "C:\\Windows"},
      {PreferenceDefaults::FontDirectory, "C:\\Windows\\Fonts"},
      {PreferenceDefaults::SYS, "C:\\Windows\\System32"},
      {PreferenceDefaults::SysDirectory, "C:\\Windows\\System32"},
      {PreferenceDefaults::PROGFILES, "C:\\Program Files"},
      {PreferenceDefaults::ProgramFiles, "C:\\Program Files"},
      {PreferenceDefaults::TEMP, Profile() + "\\AppData\\Local\\Temp\\"},
      {PreferenceDefaults::TempDirectory, Profile() + "\\AppData\\Local\\Temp\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Utf8(c.value.Get()), c.expected);
  }
}

TEST_F(ShellFoldersTest, FontDirectoryFallsBackToTheWindowsFolder) {
  // Only WindowsFolder is stored, so FontsFolder reads empty and the "\FONTS" fallback applies.
  store_.Get(env_EnvOptsC(PreferenceNames::WindowsFolder, 0))->SetValue(S("D:\\WinNT"));
  ReplaceFolderDefaults(&store_);
  EXPECT_EQ(Utf8(PreferenceDefaults::FontDirectory.Get()), "D:\\WinNT\\FONTS");
  EXPECT_EQ(Utf8(PreferenceDefaults::WIN.Get()), "D:\\WinNT");
  // Folders not found leave their defaults alone.
  EXPECT_EQ(Utf8(PreferenceDefaults::SYS.Get()), "C:\\WINDOWS\\SYSTEM");
  // Untouched defaults are predictable only because the fixture resets them after each test.
  EXPECT_EQ(Utf8(PreferenceDefaults::TEMP.Get()), "C:\\TEMP");
}

TEST_F(ShellFoldersTest, MinimizeSetsOnlyTheCommonApplicationData) {
  // "yes" parses as true, so the loop stops after CommonAppDataFolder.
  store_.Get(env_EnvOptsC(PreferenceNames::MinimizeSHFolder, 0))->SetValue(S("yes"));
  BuildFolderValues(&store_, env_IdentityServicesC());
  EXPECT_EQ(Value(PreferenceNames::CommonAppDataFolder), "C:\\ProgramData");
  // The others are unset, or empty where the defaults step read them.
  EXPECT_EQ(Value(PreferenceNames::DesktopFolder), "<unset>");
  EXPECT_EQ(Value(PreferenceNames::AppDataFolder), "<unset>");
  EXPECT_EQ(Value(PreferenceNames::WindowsFolder), "");
  EXPECT_EQ(Value(PreferenceNames::HaveProfiles), "True");
}

TEST_F(ShellFoldersTest, StepRunsImpersonatingTheRequester) {
  // Static so the capture-less lambdas can reach the counters; reset because statics keep their
  // values between runs.
  static int impersonations, reverts;
  impersonations = reverts = 0;
  env_IdentityServicesC services;
  services.ImpersonateClient = [] { ++impersonations; };
  services.Revert = [] { ++reverts; };
  BuildFolderValues(&store_, services);
  // One of each: the impersonation spans the whole step rather than each lookup.
  EXPECT_EQ(impersonations, 1);
  EXPECT_EQ(reverts, 1);
}

// Finds an entry by folder number. On a miss it records a failure and returns the first entry, so
// the test goes on to a failing expectation.
const ShellFolderEntryC& Entry(const std::array<ShellFolderEntryC, 34>& table, int folder) {
  for (const ShellFolderEntryC& entry : table) {
    if (entry.folder == folder) return entry;
  }
  ADD_FAILURE() << "no folder " << folder;
  return table[0];
}

TEST_F(ShellFoldersTest, EachLibraryCreatesTheFolderItIsAskedFor) {
  const auto table = MakeShellFolderTable(true);
  const struct {
    const char* name;
    ShellFolderApisC apis;
  } cases[] = {{"shfolder", {true, false}}, {"shell32", {false, true}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs under its own machine root.
    plat::testing::TempMachineRoot root;
    char path[260];
    ASSERT_EQ(GetShellFolderPath(Entry(table, 33), true, path, c.apis), plat::S_OK);
    EXPECT_EQ(std::string(path), Profile() + "\\AppData\\Roaming\\Microsoft\\Windows\\Cookies");
    EXPECT_TRUE(IsDirectory(path));
  }
}

TEST_F(ShellFoldersTest, WithoutShellLibrariesTheRegistryAndSystemAnswer) {
  const auto table = MakeShellFolderTable(true);
  // Values are written for folders 33, 38 and 35 only; Desktop (0) gets none, so its lookup must
  // fail.
  ASSERT_EQ(Registry()->WriteString(plat::HKEY_CURRENT_USER, S(kSF), S("Cookies"), S("E:\\Ck")),
            0u);
  ASSERT_EQ(Registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kCV), S("ProgramFilesDir"),
                                    S("E:\\Programs")),
            0u);
  ASSERT_EQ(Registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kSF), S("Common AppData"),
                                    S("E:\\All Users")),
            0u);
  // Both flags are false, so only ByFolderNumber can answer.
  const ShellFolderApisC none;
  const struct {
    int folder;
    plat::HRESULT status;
    std::string path;
  } cases[] = {
      {33, plat::S_OK, "E:\\Ck"},
      {38, plat::S_OK, "E:\\Programs"},
      {35, plat::S_OK, "E:\\All Users"},
      {36, plat::S_OK, "C:\\Windows"},
      {37, plat::S_OK, "C:\\Windows\\System32"},
      {40, plat::S_OK, Profile()},
      {0, plat::E_FAIL, ""},  // no registry value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // The buffer starts as "x" to show that a failure clears it.
    char path[260] = "x";
    EXPECT_EQ(GetShellFolderPath(Entry(table, c.folder), true, path, none), c.status);
    EXPECT_EQ(std::string(path), c.path);
  }
  ShellFolderEntryC unknown = Entry(table, 33);
  // Number 3 is not in ByFolderNumber's list, so the lookup fails even though the entry keeps the
  // Cookies key.
  unknown.folder = 3;
  char path[260];
  EXPECT_EQ(GetShellFolderPath(unknown, true, path, none), plat::E_FAIL);
}

TEST_F(ShellFoldersTest, ProfileWithoutTheProfileLibraryIsUnderTheWindowsFolder) {
  // Marks userenv.dll absent, which forces the Windows-directory fallback in FromProfile.
  root_.WriteMachineConf("absent = userenv.dll\n");
  const auto table = MakeShellFolderTable(true);
  char user[260];
  plat::DWORD size = sizeof(user);
  ASSERT_TRUE(plat::GetUserNameA(user, &size));
  char path[260];
  ASSERT_EQ(GetShellFolderPath(Entry(table, 40), true, path, ShellFolderApisC()), plat::S_OK);
  EXPECT_EQ(std::string(path), std::string("C:\\Windows\\Profiles\\") + user);
}

TEST_F(ShellFoldersTest, RegistryPathTooLongForTheBufferFails) {
  const auto table = MakeShellFolderTable(true);
  // 303 characters exceed the 259 that CopyPath accepts, so the registry source fails.
  const std::string long_path = "E:\\" + std::string(300, 'a');
  ASSERT_EQ(Registry()->WriteString(plat::HKEY_CURRENT_USER, S(kSF), S("Cookies"), S(long_path)),
            0u);
  char path[260];
  EXPECT_EQ(GetShellFolderPath(Entry(table, 33), true, path, ShellFolderApisC()), plat::E_FAIL);
  // The failed lookup leaves an empty string.
  EXPECT_EQ(path[0], '\0');
}

TEST_F(ShellFoldersTest, ShellLibraryVersionsAreProbed) {
  // 6.0 encoded as major << 16 | minor.
  EXPECT_EQ(GetDllVersion("shell32.dll"), 0x60000u);
  EXPECT_EQ(GetDllVersion("no-such-library.dll"), 0u);
  // The library still loads, but without its DllGetVersion export the version is 0.
  root_.WriteMachineConf("absent = shell32.dll!DllGetVersion\n");
  EXPECT_EQ(GetDllVersion("shell32.dll"), 0u);
}

}  // namespace
