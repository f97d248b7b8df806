/*
 * Exercises env_EnvDefaultBuilderC against a temporary machine root whose machine.conf decides the
 * OS version, user-interface language and domain facts the builder sees. BuildValues changes
 * process-wide default texts that outlive a store, so the fixture resets them before and after
 * each test. The tests cover a full Build, expansion of table rows over computed values, and
 * domain names. They also check unexpanded data directories and language values, that computed
 * steps honour locks while the table ignores them, that computed defaults persist for later
 * stores, the security table, empty location lists and null stores.
 */
#include "common/prefs/default_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "common/foundation/testing/text.h"
#include "common/identity/user_token.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/computed_names.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_defaults.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/shell_folders.h"
#include "common/prefs/testing/pref_store.h"
#include "common/prefs/testing/prefs_machine_test_util.h"
#include "common/prefs/trusted_location.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

using env_test::ComputerName;
using env_test::IsDirectory;
using env_test::Lower;
using foundation_testing::S;
using foundation_testing::Utf8;

// The directory of the test program as the layer names it.
std::string ProgramDirectory() {
  plat::WCHAR buffer[4096];
  // 4096 is the limit GetProgramDirectory uses. A return equal to the size would mean a truncated
  // name, hence the EXPECT_LT.
  const plat::DWORD length = plat::GetModuleFileNameW(nullptr, buffer, 4096);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, 4096u);
  const std::string name = Utf8(StringC::FromWideText(buffer));
  // Keeps everything before the last backslash, the same cut the builder makes.
  return name.substr(0, name.rfind('\\'));
}

class DefaultBuilderTest : public ::testing::Test {
 protected:
  // Resetting in both the constructor and destructor keeps one test's computed defaults from
  // leaking into the next.
  DefaultBuilderTest() { ResetComputedPreferenceDefaultsForTesting(); }
  ~DefaultBuilderTest() override { ResetComputedPreferenceDefaultsForTesting(); }

  // The raw value, or "<unset>" when the store has no such preference.
  std::string Raw(const StringC& name) { return env_test::StoredValue(&store_, name); }
  std::string Expanded(const StringC& name) {
    return Utf8(EnvPreferencesC(&store_).GetValueByName(name, true));
  }

  // Members are built in declaration order, so the machine root exists before the context, and
  // store_ binds to a context_ already constructed.
  plat::testing::TempMachineRoot root_;
  env_test::ContextScope context_;
  env_EnvironmentC& store_ = context_.Store();
  env_EnvDefaultBuilderC builder_;
};

TEST_F(DefaultBuilderTest, BuildFillsTheDefaultLayerWithTheMachinesFacts) {
  namespace N = PreferenceNames;
  // Build runs the whole layer, security values included, as the later checks show.
  ASSERT_EQ(builder_.Build(&store_), &store_);

  const std::string program = ProgramDirectory();
  EXPECT_EQ(Raw(N::ProgramPath), program);
  EXPECT_EQ(Raw(N::PluginDirectory), program + "\\plugins");
  // Both texts come from the temporary root's default machine.conf.
  EXPECT_EQ(Raw(N::OS), "WinNT");
  EXPECT_EQ(Raw(N::OSVERSION), "5,1,0,0");
  EXPECT_EQ(Raw(N::PID), std::to_string(plat::GetCurrentProcessId()));
  plat::SYSTEM_INFO native{};
  plat::GetNativeSystemInfo(&native);
  // Comparing through ArchitectureNameOf keeps the check independent of the host's processor.
  EXPECT_EQ(Raw(N::Architecture), ArchitectureNameOf(native.wProcessorArchitecture));

  // A workstation without service pack (the default machine.conf).
  EXPECT_EQ(Raw(N::OsType), "Workstation");
  EXPECT_EQ(Raw(N::MswServerLevel), "Professional");
  EXPECT_EQ(Raw(N::OsServicePackString), "");
  // The zeroed service-pack numbers pass through VersionPair to give "0.0".
  EXPECT_EQ(Raw(N::OsServicePackVersion), "0.0");

  // The stored computer name is lower-cased, so the comparison lower-cases the platform's name
  // too.
  EXPECT_EQ(Raw(N::ComputerName), Lower(ComputerName()));
  // The driver names the token's account (LocalSystem for root).
  StringC user, domain;
  ASSERT_GE(GetUserAndDomainName(&user, &domain), 0);
  EXPECT_EQ(Raw(N::UserName), Lower(Utf8(user)));
  EXPECT_EQ(Raw(N::UserNTDomain), Utf8(domain));

  // Every shell folder is found and exists afterwards.
  for (const ShellFolderEntryC& entry : MakeShellFolderTable(true)) {
    SCOPED_TRACE(Utf8(*entry.name));
    const std::string folder = Raw(*entry.name);
    EXPECT_NE(folder, "<unset>");
    EXPECT_TRUE(IsDirectory(folder)) << folder;
  }
  EXPECT_EQ(Raw(N::HaveProfiles), "True");

  // The Windows folders and the temporary folder replace the table's defaults.
  const std::string temp = Raw(N::TempFolder);
  ASSERT_FALSE(temp.empty());
  // The trailing backslash is what lets OfficePatchOutputFolder's row join without a separator.
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_EQ(Raw(N::TempDirectory), temp);
  EXPECT_EQ(Raw(N::TEMP), temp);
  // The folder step gives the Windows-directory defaults the same text as the matching shell
  // folders.
  EXPECT_EQ(Raw(N::WinDirectory), Raw(N::WindowsFolder));
  EXPECT_EQ(Raw(N::SysDirectory), Raw(N::SystemFolder));
  EXPECT_EQ(Raw(N::ProgramFiles), Raw(N::ProgramFilesFolder));

  // The language of the user-interface locale (machine.conf's default, U.S. English).
  EXPECT_EQ(Raw(N::Language), "eng");
  EXPECT_EQ(Raw(N::Locale), "eng-US");
  EXPECT_EQ(Raw(N::MSLocaleID), "1033");

  // No browser is registered: the table's defaults stay.
  EXPECT_EQ(Raw(N::BROWSER), "Netscape");
  // With no registered command, GetDefaultBrowserPath is empty and neither browser default is
  // replaced.
  EXPECT_EQ(Raw(N::BROWSEREXE), "netscape.exe");

  // The security defaults.
  EXPECT_EQ(Raw(N::UseTrustDatabase), "False");
  EXPECT_EQ(Raw(N::CheckCatalogDigest), "False");
  EXPECT_EQ(Raw(N::CheckFileDigest), "False");
  EXPECT_EQ(Raw(N::CheckCertificateRevocation), "True");
}

TEST_F(DefaultBuilderTest, TableRowsExpandOverTheComputedValues) {
  namespace N = PreferenceNames;
  // Only BuildValues runs here, without the security table.
  builder_.BuildValues(&store_);
  const std::string temp = Raw(N::TempFolder);
  const std::string program = Raw(N::ProgramPath);
  // With a temporary folder "C:\T\", the LogFile row expands to "C:\T\\Veldrane\launcher.log", two
  // backslashes in a row, and the expected text is built the same way.
  const struct {
    const PreferenceNameC& name;
    std::string raw;
    std::string expanded;
  } rows[] = {
      {N::LogLevel, "A-z", "A-z"},
      {N::LogModules, "default", "default"},
      {N::LogFileSize, "4000000", "4000000"},
      {N::NetworkTimeout, "30", "30"},
      {N::LogFile, "$(TempDirectory)\\Veldrane\\launcher.log", temp + "\\Veldrane\\launcher.log"},
      {N::LogFileOld, "$(TempDirectory)\\Veldrane\\launcher.old",
       temp + "\\Veldrane\\launcher.old"},
      // The temporary folder ends in a backslash, which this row relies on.
      {N::OfficePatchOutputFolder, "$(TempDirectory)Veldrane\\OfficePatch",
       temp + "Veldrane\\OfficePatch"},
      // Two levels of references: the output folder, then the temporary folder inside it.
      {N::OfficePatchInventoryPath, "$(OfficePatchOutputFolder)\\OfficePatchInventory.xml",
       temp + "Veldrane\\OfficePatch\\OfficePatchInventory.xml"},
      // "$(MBSAPath)" names MBSAPATH: references ignore letter case.
      {N::MBSAVulnerabilityCmdLine,
       "\"$(MBSAPath)\\mbsacli.exe\" /n Updates /o mbsaresults.xml /nvc",
       "\"" + Raw(N::ProgramFilesFolder) +
           "\\Microsoft Baseline Security Analyzer\\mbsacli.exe\" /n Updates /o mbsaresults.xml "
           "/nvc"},
      {N::Action, "Remove", "Remove"},
      {N::Quarantine, "Quarantine", "Quarantine"},
      {N::ForceReboot, "False", "False"},
      {N::RebootPath, "$(ProgramPath)\\reboot.exe", program + "\\reboot.exe"},
      {N::RebootCmdLine, "\"$(RebootPath)\"", "\"" + program + "\\reboot.exe\""},
      {N::LauncherAppCache, "$(ProgramPath)", program},
      {N::PackageDatabasePath, "$(CommonAppDataFolder)\\cache\\packagedb.cdb",
       Raw(N::CommonAppDataFolder) + "\\cache\\packagedb.cdb"},
      {N::MBSAPATH, "$(ProgramFiles)\\Microsoft Baseline Security Analyzer",
       Raw(N::ProgramFilesFolder) + "\\Microsoft Baseline Security Analyzer"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Utf8(row.name));
    EXPECT_EQ(Raw(row.name), row.raw);
    // Expanded asks for full expansion, so nested references such as OfficePatchInventoryPath
    // resolve through two levels.
    EXPECT_EQ(Expanded(row.name), row.expanded);
  }

  // The log file lies inside the machine root's drive C.
  std::string log_file;
  // Maps the expanded Windows path to a host path; drive C of the machine root lies under
  // root_.path() + "/drive_c/".
  ASSERT_TRUE(plat::WindowsPathToLinux(WideStringBufC(S(Expanded(N::LogFile))).Text(), &log_file));
  const std::string drive_c = root_.path() + "/drive_c/";
  // compare over the prefix length is zero only when log_file starts with the drive directory.
  EXPECT_EQ(log_file.compare(0, drive_c.size(), drive_c), 0) << log_file;
  EXPECT_NE(log_file.find("/Veldrane/launcher.log"), std::string::npos) << log_file;
}

TEST_F(DefaultBuilderTest, DomainNamesFollowMachineConf) {
  namespace N = PreferenceNames;
  const struct {
    const char* conf;
    std::string nt_domain, dns_domain, url_domain;
  } cases[] = {
      {"", "", "", "_domain/"},
      {"domain = EXAMPLE\ndns_domain = example.com\n", "EXAMPLE", "example.com",
       "example.com_domain/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    // Each case writes its own machine.conf and builds a fresh context, so no value from the
    // earlier case survives.
    root_.WriteMachineConf(c.conf);
    env_test::ContextScope context;
    env_EnvironmentC& store = context.Store();
    builder_.Build(&store);
    EnvPreferencesC preferences(&store);
    EXPECT_EQ(Utf8(preferences.GetValueByName(N::ComputerNTDomain)), c.nt_domain);
    EXPECT_EQ(Utf8(preferences.GetValueByName(N::OSComputerDomain)), c.dns_domain);
    EXPECT_EQ(Utf8(preferences.GetValueByName(N::ComputerDomain)), c.dns_domain);
    // The URL form appends "_domain/" to the DNS domain: "example.com" gives
    // "example.com_domain/", and none gives "_domain/".
    EXPECT_EQ(Utf8(preferences.GetValueByName(N::URLComputerDomain)), c.url_domain);
    // The directory names are looked up only inside a domain.
    EXPECT_EQ(store.Contains(PreferenceNames::UserDN.Get().GetName()), !c.nt_domain.empty());
  }
}

TEST_F(DefaultBuilderTest, DataDirectoriesAreStoredUnexpanded) {
  namespace N = PreferenceNames;
  builder_.BuildValues(&store_);
  const std::string m = "$(CommonAppDataFolder)\\Veldrane Corp\\Veldrane";
  const std::string u = "$(AppDataFolder)\\Veldrane Corp\\Veldrane";
  const struct {
    const PreferenceNameC& name;
    std::string value;
  } rows[] = {
      {N::MachineUploadDirectory, m + "\\Common\\Uploads"},
      {N::UserUploadDirectory, u + "\\Common\\Uploads"},
      {N::MachineInventoryDirectory, m + "\\Tracker\\Inventories"},
      {N::UserInventoryDirectory, u + "\\Tracker\\Inventories"},
      {N::TaskDirectory, m + "\\Schedule Agent\\Tasks"},
      {N::MachineScheduleDirectory, m + "\\Schedule Agent\\Schedules"},
      {N::UserScheduleDirectory, u + "\\Schedule Agent\\Schedules"},
      {N::MachinePolicyDirectory, m + "\\Policy Client\\Policies\\Merged\\Machine"},
      {N::UserPolicyDirectory, u + "\\Policy Client\\Policies\\Merged\\User"},
      {N::MachinePolicyPackageDirectory, m + "\\Policy Client\\Packages"},
      {N::UserPolicyPackageDirectory, u + "\\Policy Client\\Packages"},
      {N::MachineComplianceDirectory, m + "\\Policy Client\\Policy Compliance Logs"},
      {N::UserComplianceDirectory, u + "\\Policy Client\\Policy Compliance Logs"},
      {N::MachineSecurityAnalysisDirectory, m + "\\Dorozaze Ridiv\\Security Analysis"},
      {N::SecurityAnalysisFile, "$(UserName) on $(MachineId).msa"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Utf8(row.name));
    EXPECT_EQ(Raw(row.name), row.value);
  }
  // Expansion substitutes the store's folder for the leading reference.
  EXPECT_EQ(Expanded(N::MachineUploadDirectory),
            Raw(N::CommonAppDataFolder) + "\\Veldrane Corp\\Veldrane\\Common\\Uploads");
  EXPECT_EQ(Expanded(N::UserUploadDirectory),
            Raw(N::AppDataFolder) + "\\Veldrane Corp\\Veldrane\\Common\\Uploads");

  // A later layer that moves the machine's application data moves the directories with it.
  std::unique_ptr<env_EnvironmentC> layer = env_EnvironmentC::FromBase(&store_);
  EnvPreferencesC over_layer(layer.get());
  over_layer.SetValueByName(N::CommonAppDataFolder, S("D:\\Data"));
  // The one-argument read returns expanded text here, as the expected value shows.
  EXPECT_EQ(Utf8(over_layer.GetValueByName(N::MachineUploadDirectory)),
            "D:\\Data\\Veldrane Corp\\Veldrane\\Common\\Uploads");
  EXPECT_EQ(Utf8(over_layer.GetValueByName(N::TaskDirectory)),
            "D:\\Data\\Veldrane Corp\\Veldrane\\Schedule Agent\\Tasks");
}

TEST_F(DefaultBuilderTest, LanguageValuesFollowTheUserInterfaceLanguage) {
  namespace N = PreferenceNames;
  const struct {
    const char* conf;
    const char* language;
    const char* locale;
    const char* lcid;
  } cases[] = {
      {"", "eng", "eng-US", "1033"},
      {"ui_language = 0407\n", "deu", "deu-DE", "1031"},
      {"ui_language = 040C\n", "fra", "fra-FR", "1036"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    root_.WriteMachineConf(c.conf);
    // A bare store without a context is enough for the static data-directory step.
    env_EnvironmentC store;
    env_EnvDefaultBuilderC::BuildDataDirectoryValues(&store);
    EnvPreferencesC preferences(&store);
    EXPECT_EQ(Utf8(preferences.GetValueByName(N::Language)), c.language);
    EXPECT_EQ(Utf8(preferences.GetValueByName(N::Locale)), c.locale);
    EXPECT_EQ(Utf8(preferences.GetValueByName(N::MSLocaleID)), c.lcid);
  }
}

TEST_F(DefaultBuilderTest, ComputedValuesHonourLocks) {
  namespace N = PreferenceNames;
  EnvPreferencesC preferences(&store_);
  // Two companions with different suffixes ("Fixed", "Fxd") and values ("True", "Yes"); the test
  // expects each to lock its value.
  preferences.SetValueByName(N::Architecture, S("sparc"));
  preferences.SetValueByName(S("ArchitectureFixed"), S("True"));
  preferences.SetValueByName(N::TaskDirectory, S("E:\\Tasks"));
  preferences.SetValueByName(S("TaskDirectoryFxd"), S("Yes"));
  env_EnvDefaultBuilderC::BuildArchitectureValue(&store_);
  env_EnvDefaultBuilderC::BuildDataDirectoryValues(&store_);
  EXPECT_EQ(Raw(N::Architecture), "sparc");
  EXPECT_EQ(Raw(N::TaskDirectory), "E:\\Tasks");
  // An unlocked name is still written in the same call.
  EXPECT_EQ(Raw(N::MachineUploadDirectory),
            "$(CommonAppDataFolder)\\Veldrane Corp\\Veldrane\\Common\\Uploads");
}

TEST_F(DefaultBuilderTest, ApplyDefaultTableOverwritesAndIgnoresLocks) {
  namespace N = PreferenceNames;
  store_.Get(env_EnvOptsC(N::LogLevel, 0))->SetValue(S("E"));
  store_.Get(env_EnvOptsC(S("LogLevelFixed"), 0))->SetValue(S("True"));
  EXPECT_EQ(env_EnvDefaultBuilderC::ApplyDefaultTable(&store_, BuiltInPreferenceDefaults), &store_);
  // The table writes through the store directly, so the lock companion set above has no effect.
  EXPECT_EQ(Raw(N::LogLevel), "A-z");
  // 215 rows, two names twice, and the companion set above.
  EXPECT_EQ(store_.GetCount(), 213 + 1);
  EXPECT_EQ(Raw(N::LogFile), "$(TempDirectory)\\Veldrane\\launcher.log");
  EXPECT_EQ(Raw(N::ForceReboot), "False");
  EXPECT_EQ(Raw(N::PolicyStep), "Install");

  // A table of its own, ended by the null row; a name with two rows keeps the last text.
  const PreferenceDefaultRowC table[] = {
      {&N::BROWSER, PreferenceDefaults::BROWSER},
      {&N::AlertExecute, BuiltInPreferenceDefaults[0].value},
      {&N::AlertExecute, BuiltInPreferenceDefaults[23].value},
      {nullptr, PreferenceDefaultC{-1}},
      {&N::Logging, BuiltInPreferenceDefaults[0].value},
  };
  env_EnvironmentC store;
  // The null row is fourth, so the Logging row after it is never applied, leaving BROWSER and
  // AlertExecute: 2 entries.
  env_EnvDefaultBuilderC::ApplyDefaultTable(&store, table);
  EXPECT_EQ(store.GetCount(), 2);
  // The second AlertExecute row is applied later and its text wins.
  EXPECT_EQ(Utf8(store.Get(env_EnvOptsC(N::AlertExecute, 0))->GetValue()), "True");
  EXPECT_FALSE(store.Contains(N::Logging));
}

TEST_F(DefaultBuilderTest, ComputedDefaultsStayForLaterStores) {
  namespace N = PreferenceNames;
  builder_.BuildValues(&store_);
  // A store filled from the table alone carries the machine's values.
  env_EnvironmentC later;
  // No computation runs for this store. Its rows still show the machine's values because
  // BuildValues replaced the process-wide default texts.
  env_EnvDefaultBuilderC::ApplyDefaultTable(&later, BuiltInPreferenceDefaults);
  for (const PreferenceNameC* name :
       {&N::ProgramPath, &N::PluginDirectory, &N::OS, &N::OSVERSION, &N::TempDirectory,
        &N::WinDirectory, &N::SysDirectory, &N::FontDirectory, &N::ProgramFiles, &N::TEMP, &N::WIN,
        &N::SYS, &N::PROGFILES}) {
    SCOPED_TRACE(Utf8(*name));
    EXPECT_EQ(Utf8(later.Get(env_EnvOptsC(*name, 0))->GetValue()), Raw(*name));
  }
  // Still the computed text at the end of the test; only the fixture's reset restores it.
  EXPECT_EQ(Utf8(PreferenceDefaults::OSVERSION.Get()), "5,1,0,0");
}

TEST_F(DefaultBuilderTest, SecurityValuesAreTheFourSecurityDefaults) {
  EXPECT_EQ(builder_.BuildSecurityValues(&store_), &store_);
  // The security table has exactly four rows, and nothing else is written.
  EXPECT_EQ(store_.GetCount(), 4);
  EXPECT_EQ(Raw(PreferenceNames::CheckCertificateRevocation), "True");
  EXPECT_EQ(Raw(PreferenceNames::UseTrustDatabase), "False");
}

TEST_F(DefaultBuilderTest, DefaultsNameNoLocations) {
  TrustListsC lists;
  builder_.ReadTrustedLocations(&lists);
  builder_.ReadExcludedLocations(&lists);
  EXPECT_TRUE(lists.GetTrusted().empty());
  EXPECT_TRUE(lists.GetExcluded().empty());
  // Nothing named, nothing saved.
  StringArrayC names;
  // An empty name list adds nothing, and the test expects Save to report false for this layer.
  EXPECT_EQ(builder_.BuildNamed(&store_, &names), &store_);
  EXPECT_EQ(store_.GetCount(), 0);
  EXPECT_FALSE(builder_.Save(&store_));
}

TEST_F(DefaultBuilderTest, NullStoreIsLeftAlone) {
  // Each entry point hands back the null store unchanged.
  EXPECT_EQ(builder_.BuildValues(nullptr), nullptr);
  EXPECT_EQ(builder_.BuildSecurityValues(nullptr), nullptr);
  EXPECT_EQ(env_EnvDefaultBuilderC::ApplyDefaultTable(nullptr, BuiltInPreferenceDefaults), nullptr);
}

}  // namespace
