/*
 * Tests the built-in default tables: BuiltInPreferenceDefaults and BuiltInSecurityDefaults are
 * arrays of PreferenceDefaultRowC, each ended by a row with a null name. Static asserts and a
 * constinit copy check at compile time that the tables need no code to be made. The run-time tests
 * check row counts, the names and texts of chosen rows, and the computed rows' own handles. They
 * also check that only computed defaults accept Set and that Get may run while another thread sets
 * one.
 */
#include "common/prefs/preference_defaults.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::Utf8;

namespace pn = PreferenceNames;
namespace pd = PreferenceDefaults;

// The tables are constants that need no code to make (constinit does not compile otherwise), so
// any code may read them however early; their texts are made on first use.
constinit const PreferenceDefaultRowC kRowAtCompileTime = BuiltInPreferenceDefaults[38];
// Index 38 is row number 39 in Row's numbering, and the end row of each table sits at its count.
static_assert(BuiltInPreferenceDefaults[38].name == &pn::LogFile);
static_assert(BuiltInPreferenceDefaults[kBuiltInPreferenceDefaultsCount].name == nullptr);
static_assert(BuiltInSecurityDefaults[kBuiltInSecurityDefaultsCount].name == nullptr);

// Counts rows until the null-named end row, so it relies on each table being ended by one.
std::int32_t RowCount(const PreferenceDefaultRowC* table) {
  std::int32_t count = 0;
  while (table[count].name) ++count;
  return count;
}

// Row numbers count from 1.
const PreferenceDefaultRowC& Row(std::int32_t number) {
  // Row 1 is index 0, so Row(39) is the same row the constinit copy holds.
  return BuiltInPreferenceDefaults[number - 1];
}

// Each test that sets computed defaults leaves the fallbacks behind it.
class PreferenceDefaultsTest : public ::testing::Test {
 protected:
  // Reset runs in the destructor, so computed texts go back to their fallbacks even after a failed
  // expectation.
  ~PreferenceDefaultsTest() override { ResetComputedPreferenceDefaultsForTesting(); }
};

TEST_F(PreferenceDefaultsTest, TablesHaveTheirRowCounts) {
  EXPECT_EQ(RowCount(BuiltInPreferenceDefaults), 215);
  EXPECT_EQ(RowCount(BuiltInSecurityDefaults), 4);
  EXPECT_EQ(kBuiltInPreferenceDefaultsCount, 215);
  EXPECT_EQ(kBuiltInSecurityDefaultsCount, 4);
  // The end row's default handle names no text, so Get gives an empty string.
  EXPECT_TRUE(BuiltInPreferenceDefaults[215].value.Get().IsEmpty());
}

// Rows 39 and 41 both carry LogFile with the same text, so a table may hold a name more than once.
TEST_F(PreferenceDefaultsTest, RowsHoldTheirNamesAndDefaults) {
  const struct {
    std::int32_t row;
    const char* name;
    const char* value;
  } cases[] = {
      {1, "AlertExecute", "False"},
      {8, "BROWSER", "Netscape"},
      {9, "BROWSEREXE", "netscape.exe"},
      {15, "UserInteractionLevel", "Full"},
      {18, "LauncherAppCache", "$(ProgramPath)"},
      {34, "NetworkMaxByteLevelSpeed", "262144"},
      {35, "ServerAuthentication", ""},
      {36, "LogLevel", "A-z"},
      {37, "LogModules", "default"},
      {39, "LogFile", "$(TempDirectory)\\Veldrane\\launcher.log"},
      {40, "LogFileBak", ""},
      {41, "LogFile", "$(TempDirectory)\\Veldrane\\launcher.log"},
      {42, "LogFileOld", "$(TempDirectory)\\Veldrane\\launcher.old"},
      {43, "LogFileSize", "4000000"},
      {54, "OS", "unknown"},
      {55, "OSVERSION", ""},
      {56, "TempDirectory", "C:\\TEMP"},
      {57, "WinDirectory", "C:\\WINDOWS"},
      {58, "SysDirectory", "C:\\WINDOWS\\SYSTEM"},
      {59, "FontDirectory", "C:\\WINDOWS\\FONTS"},
      {60, "ProgramPath", "C:\\PROGRA~1\\KORRIMAT\\LAUNCHER"},
      {61, "ProgramFiles", "C:\\PROGRA~1"},
      {68, "TEMP", "C:\\TEMP"},
      {69, "WIN", "C:\\WINDOWS"},
      {70, "SYS", "C:\\WINDOWS\\SYSTEM"},
      {71, "PROGFILES", "C:\\PROGRA~1"},
      {72, "PluginDirectory", ""},
      {81, "ForceReboot", "False"},
      {88, "AllowTimeoutIfLocked", "true"},
      {90, "RebootPromptUnlimited", "false"},
      {94, "RebootContinueAfterCmdFailure", "true"},
      {104, "MsiReInstallModeLevel", "vomus"},
      {112, "URLComputerDomain", "$(ComputerDomain)_domain/"},
      {116, "DetectApplicationVersionConflicts", "True"},
      {117, "SecurityProductsPath", "$(TOLVInstallDir)SecurityPatch\\securityproducts.xml"},
      {119, "MBSACmdLine",
       "\"$(MBSAPath)\\mbsacli.exe\" /hf -o tab -history 3 -x \"$(MSSECUREPath)\" -f \"{}\" /nvc"},
      {122, "MBSA2CmdLine",
       "\"$(MBSA2Path)\\mbsacli.exe\" /catalog \"$(WSUSSCANPath)\" /n OS+Password+IIS+SQL /o "
       "mbsaresults.xml /nvc /nai"},
      {132, "RebootCmdLine", "\"$(RebootPath)\""},
      {134, "SecurityPlugins", "*"},
      {141, "OfficePatchOutputFolder", "$(TempDirectory)Veldrane\\OfficePatch"},
      {152, "DatFilePath", "$(ProgramPath)\\..\\Dorozaze Ridiv\\data\\malware\\Definition Files"},
      {158, "Action", "Remove"},
      {159, "Quarantine", "Quarantine"},
      {175, "ForceReboot", "False"},
      {179, "AutoRebootMessage",
       "Malware infections have been repaired on your computer. To complete the process, your "
       "computer must be rebooted."},
      {197, "LocalDeviceAutoRebootMessage",
       "Security settings have been applied to restrict the devices that can be used on your "
       "computer."},
      {199, "PackageDatabasePath", "$(CommonAppDataFolder)\\cache\\packagedb.cdb"},
      {207, "InstallationStatusRefreshPeriod", "604800"},
      {213, "PostponeCmdLine", "\"$(PostponePath)\""},
      {215, "PolicyStep", "Install"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(Utf8(*Row(c.row).name), c.name);
    EXPECT_EQ(Utf8(Row(c.row).value.Get()), c.value);
  }
}

TEST_F(PreferenceDefaultsTest, ForceRebootRowsHaveTwoNameConstantsOfOneText) {
  EXPECT_EQ(Row(81).name, &pn::ForceReboot);
  EXPECT_EQ(Row(175).name, &pn::ScanForceReboot);
  // Distinct Index values show two name handles that share the text "ForceReboot".
  EXPECT_NE(Row(81).name->Index(), Row(175).name->Index());
  EXPECT_EQ(Utf8(*Row(81).name), "ForceReboot");
  EXPECT_EQ(Utf8(*Row(175).name), "ForceReboot");
  EXPECT_EQ(Utf8(Row(81).value.Get()), "False");
  EXPECT_EQ(Utf8(Row(175).value.Get()), "False");
}

TEST_F(PreferenceDefaultsTest, ComputedRowsHaveDefaultConstantsOfTheirOwn) {
  const struct {
    std::int32_t row;
    PreferenceDefaultC constant;
  } computed[] = {
      {8, pd::BROWSER},       {9, pd::BROWSEREXE},     {54, pd::OS},
      {55, pd::OSVERSION},    {56, pd::TempDirectory}, {57, pd::WinDirectory},
      {58, pd::SysDirectory}, {59, pd::FontDirectory}, {60, pd::ProgramPath},
      {61, pd::ProgramFiles}, {68, pd::TEMP},          {69, pd::WIN},
      {70, pd::SYS},          {71, pd::PROGFILES},     {72, pd::PluginDirectory},
  };
  std::set<std::int32_t> computed_rows;
  std::set<std::int32_t> constants;
  for (const auto& c : computed) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(Row(c.row).value.Index(), c.constant.Index());
    EXPECT_TRUE(c.constant.IsComputed());
    computed_rows.insert(c.row);
    constants.insert(c.constant.Index());
  }
  // Fifteen distinct indices mean no two computed rows share a handle; shared handles would let
  // one Set change several rows.
  EXPECT_EQ(constants.size(), 15u);
  // Every other row's default is fixed and shared with no computed row.
  for (std::int32_t row = 1; row <= 215; ++row) {
    if (computed_rows.count(row)) continue;
    SCOPED_TRACE(row);
    EXPECT_FALSE(Row(row).value.IsComputed());
    // A fixed row that shared a computed handle would change whenever that default is computed.
    EXPECT_EQ(constants.count(Row(row).value.Index()), 0u);
  }
}

TEST_F(PreferenceDefaultsTest, SettingAComputedDefaultChangesItsRowOnly) {
  const StringC program = StringC::FromText("/opt/veldrane/bin", kEncUtf8);
  EXPECT_TRUE(pd::ProgramPath.Set(program));
  // Set changes the text that every reader of the handle sees, here through the table row.
  EXPECT_EQ(Utf8(Row(60).value.Get()), "/opt/veldrane/bin");
  // TEMP and TempDirectory share a fallback text but not a constant.
  EXPECT_TRUE(pd::TEMP.Set(StringC::FromText("/tmp/", kEncUtf8)));
  EXPECT_EQ(Utf8(Row(68).value.Get()), "/tmp/");
  EXPECT_EQ(Utf8(Row(56).value.Get()), "C:\\TEMP");

  ResetComputedPreferenceDefaultsForTesting();
  EXPECT_EQ(Utf8(Row(60).value.Get()), "C:\\PROGRA~1\\KORRIMAT\\LAUNCHER");
  EXPECT_EQ(Utf8(Row(68).value.Get()), "C:\\TEMP");
}

TEST_F(PreferenceDefaultsTest, FixedDefaultsCannotBeSet) {
  // Rows 1 and 3 share the constant of "False"; setting it would change both.
  EXPECT_FALSE(Row(1).value.Set(StringC::FromText("True", kEncUtf8)));
  EXPECT_EQ(Utf8(Row(1).value.Get()), "False");
  EXPECT_EQ(Utf8(Row(3).value.Get()), "False");
  // The end row's handle is not computed, so Set refuses it too.
  EXPECT_FALSE(BuiltInPreferenceDefaults[215].value.Set(StringC::FromText("x", kEncUtf8)));
}

// The writer alternates two texts while this thread reads. Because Get and Set take the same lock,
// each read is a whole text: either one of the two or the untouched fallback.
TEST_F(PreferenceDefaultsTest, ComputedDefaultMayBeReadWhileAnotherThreadSetsIt) {
  const StringC first = StringC::FromText("first", kEncUtf8);
  const StringC second = StringC::FromText("second", kEncUtf8);
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) pd::BROWSEREXE.Set(i % 2 ? first : second);
  });
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) seen.insert(Utf8(Row(9).value.Get()));
  writer.join();
  for (const std::string& text : seen) {
    EXPECT_TRUE(text == "first" || text == "second" || text == "netscape.exe") << text;
  }
}

TEST_F(PreferenceDefaultsTest, TablesNeedNoCodeToBeMade) {
  EXPECT_EQ(Utf8(*kRowAtCompileTime.name), "LogFile");
  // The copy was made at compile time; its text is built from the table on this first use.
  EXPECT_EQ(Utf8(kRowAtCompileTime.value.Get()), "$(TempDirectory)\\Veldrane\\launcher.log");
}

}  // namespace
