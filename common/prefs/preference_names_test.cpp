/*
 * Checks the generated preference-name constants against their expected texts, flags and list
 * contents, and checks that the handles and lists are constant-initialised. Name texts come from
 * the shared name table through PreferenceNameC::Get or its conversion to const StringC&.
 * Identifier names and flags come through PreferenceIdC into env_EnvOptsC. Each list is an array
 * of pointers to the name constants, ended by a null pointer, so the helpers walk a list until
 * they reach that null.
 */
#include "common/prefs/preference_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/prefs/env_param.h"

namespace {

using foundation_testing::Utf8;

namespace pn = PreferenceNames;

// The handles and the lists are constants that need no code to make (constinit does not compile
// otherwise), so any code may use them however early; their texts are made on first use.
constinit const PreferenceNameC kNameAtCompileTime = pn::LogFile;
constinit const PreferenceIdC kIdAtCompileTime = pn::TrustedLocations;
// A list decays to a pointer to its first element, so this pointer is also fixed at compile time;
// only what it points at needs the texts.
constinit const PreferenceNameC* const* kListAtCompileTime = pn::SecurityPreferenceNames;
// A handle's index is its place in the whole name table, not its place in any list: LogFile is 38
// here but sits at position 12 of RegistryPreferenceNames.
static_assert(pn::LogFile.Index() == 38);
// Identifier handles count in their own table of kPreferenceIdCount entries, apart from the name
// table.
static_assert(pn::TrustedLocations.Index() == 4);
// SecurityPreferenceNames holds six names, so element 6 is the null that ends it.
static_assert(pn::SecurityPreferenceNames[6] == nullptr);

// Splits on whitespace, so an expected list below cannot hold a text with a space in it; such
// texts are checked one by one in ConstantsHoldTheirTexts.
std::vector<std::string> Words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Needs the closing null; a list without one would be read past its end.
std::vector<std::string> ListTexts(const PreferenceNameC* const* list) {
  std::vector<std::string> texts;
  for (; *list; ++list) texts.push_back(Utf8(**list));
  return texts;
}

// Taking const StringC& makes a PreferenceNameC argument go through its conversion operator, so
// the test reads the same table that callers use.
std::string TextOf(const StringC& name) { return Utf8(name); }

TEST(PreferenceNamesTest, CountsTheConstants) {
  // The name count is not checked on its own, but it follows from the last line: 544 minus 16
  // identifiers leaves 528 names.
  EXPECT_EQ(kPreferenceTextCount, 526);
  EXPECT_EQ(kPreferenceCharCount, 2);
  EXPECT_EQ(kPreferenceIdCount, 16);
  EXPECT_EQ(kPreferenceNameCount + kPreferenceIdCount, 544);
}

TEST(PreferenceNamesTest, ListsHoldTheirNamesInOrder) {
  const struct {
    const char* list_name;
    const PreferenceNameC* const* list;
    const char* names;
  } cases[] = {
      {"RegistryPreferenceNames", pn::RegistryPreferenceNames,
       "http_proxy PROXY no_proxy AlertExecute AutoAlertExecute VirusScan VirusScanCommand "
       "VerifyFilesSigned VerifyCatalogSigned VerifyTrustOrSign CacheDirectory PkgCacheDirectory "
       "LogFile LogFileBak LogFileOld LogFileSize DownloadOnly NoStage UninstallString "
       "BaseURLAlgo ServiceConnectTimeout ServiceCreateTimeout NetworkTimeout "
       "UserInteractionLevel PublicAppAccess PrivateAppAccess NetworkRetries "
       "NetworkRetryPeriodIncrement MaximumNetworkRetryPeriod ConnectionAttempts "
       "RotateConnectionsOnFailedConnectionAttempt NetworkSense NetworkMinSpeed "
       "NetworkHighSpeed NetworkLowUsage NetworkLowUsageLowerLimit NetworkLowUsageUpperLimit "
       "NetworkHighUsage NetworkHighUsageLowerLimit NetworkHighUsageUpperLimit NetworkMaxRate "
       "NetworkMaxByteLevelSpeed AllowByteLevel ServerAuthentication BaseURLDll UIMsgCatPath "
       "LogLevel LogModules LogMsgCatPath LogFlags LogType PluginDirectory SelfUpdateURL "
       "CheckRegistry ForceCOMRegistration ForceValidSignature DisplayAllAuthcode "
       "AskAboutDependencies AskBeforeInstalling PromptOnInstallCompletion "
       "PromptOnUninstallCompletion AutoPromptOnInstallCompletion "
       "AutoPromptOnUninstallCompletion CmdLineOverrides AddRemove RemoveKRAppsGroup "
       "SupplyWorstCaseReturnValue MigrationState SaveAllUserSymbols RetainMachinePrefs "
       "RetainUserPrefs DiskReservedKB PromptOnCOMRegFailures AutoRedundancy QuietUntilUpdate "
       "ShowIcon ConfirmSharedFileRemoval GenerateComplianceLog ReportCompliance "
       "PostponeUserInteractionLevel PostponeByDefault SplashScreenFile RebootIfRequired "
       "AlwaysDisplayReboot UITimeoutWait RenotifyTimeout ForceReboot ForceRebootIfLocked "
       "AllowRebootIfLocked AllowRebootIfServer SecurityPatchRebootIfRequired MsiUILevel "
       "MsiRepair MsiRepairLevel MsiUninstallArgs MsiSourceLocation MsiSourceListUpdate "
       "InstallerARPModify InstallerARPRemove InstallerARPShowSystemComponent "
       "MsiReInstallModeLevel MsiReInstallFeatures ForceSharedFileRemove LowProfile "
       "PropagatePkgChanged UninstallIShieldSilently UseLastUpdateLocation "
       "PolicyServerPriority DetectApplicationVersionConflicts SecurityProductsPath "
       "MBSACmdLine MBSAPATH MSSECUREPath MBSA2CmdLine MBSA2PATH WSUSSCANPath QChainPath "
       "StageInactivePackages RebootPath RebootCmdLine FileFilters NeverMoveOnReboot "
       "InstallationStatusRefreshPeriod ReInstallRequiresVersionChange RebootPromptCycles "
       "RebootPromptUnlimited RebootPromptWait AllowTimeoutIfLocked RebootPreCommand "
       "RebootPostCommand RebootContinueAfterCmdFailure RebootForceWindowToTop "
       "RebootShowShutdown DisableUninstallBehaviour PostponementQueryBefore PostponePath "
       "PostponeCmdLine PolicyStep"},
      {"RegistryPreferenceNamesExtra", pn::RegistryPreferenceNamesExtra,
       "BROWSER BROWSEREXE UserId MachineId RunAllUsersInstallAsUser SelfHeal StrictInstall"},
      {"SecurityPreferenceNames", pn::SecurityPreferenceNames,
       "UseTrustDatabase TrustDatabase CheckCatalogDigest CheckFileDigest GlobalConfigSource "
       "CheckCertificateRevocation"},
      {"EnvironmentSectionNames", pn::EnvironmentSectionNames,
       "http_proxy PROXY no_proxy BROWSER BROWSEREXE"},
      {"RebootToolPreferenceNames", pn::RebootToolPreferenceNames,
       "AllowTimeoutIfLocked AllowRebootIfLocked AlwaysDisplayReboot UserInteractionLevel "
       "RebootIfRequired ForceReboot ForceRebootIfLocked UITimeoutWait RenotifyTimeout "
       "RebootPromptCycles RebootPromptUnlimited RebootPromptWait RebootPreCommand "
       "RebootPostCommand RebootContinueAfterCmdFailure RebootForceWindowToTop "
       "RebootShowShutdown"},
  };
  // Each word count is checked first, so a missing space or an extra one in a name string stops
  // the test with a clear size error before the lists are compared.
  const std::map<std::string, std::size_t> sizes = {
      {"RegistryPreferenceNames", 138},  {"RegistryPreferenceNamesExtra", 7},
      {"SecurityPreferenceNames", 6},    {"EnvironmentSectionNames", 5},
      {"RebootToolPreferenceNames", 17},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> expected = Words(c.names);
    // ASSERT rather than EXPECT: a wrong count would make the comparison below report every later
    // name as shifted.
    ASSERT_EQ(expected.size(), sizes.at(c.list_name)) << c.list_name;
    EXPECT_EQ(ListTexts(c.list), expected) << c.list_name;
  }
}

TEST(PreferenceNamesTest, ListsPointAtTheNameConstants) {
  // Lists store the addresses of the named constants, so identity is checked with pointer
  // equality.
  EXPECT_EQ(pn::RegistryPreferenceNames[12], &pn::LogFile);
  EXPECT_EQ(pn::RebootToolPreferenceNames[5], &pn::ForceReboot);
  EXPECT_EQ(pn::EnvironmentSectionNames[3], &pn::BROWSER);
  EXPECT_EQ(pn::RegistryPreferenceNamesExtra[3], &pn::MachineId);
  // The same constant wherever it is listed.
  EXPECT_EQ(pn::RegistryPreferenceNames[0], pn::EnvironmentSectionNames[0]);
  // Both handles index the same entry in the table, so Get returns the very same StringC object,
  // not just equal text.
  EXPECT_EQ(&pn::RegistryPreferenceNames[12]->Get(), &pn::LogFile.Get());
}

// Only checks which lists hold BROWSER; nothing here reads or writes a value.
TEST(PreferenceNamesTest, BrowserIsReadOnlyThroughTheExtraAndEnvironmentLists) {
  const auto contains = [](const PreferenceNameC* const* list, const PreferenceNameC& name) {
    for (; *list; ++list) {
      if (*list == &name) return true;
    }
    return false;
  };
  EXPECT_FALSE(contains(pn::RegistryPreferenceNames, pn::BROWSER));
  EXPECT_TRUE(contains(pn::RegistryPreferenceNamesExtra, pn::BROWSER));
  EXPECT_TRUE(contains(pn::EnvironmentSectionNames, pn::BROWSER));
}

// These cases cover texts that a C++ identifier cannot spell, such as a hyphen ("BaseURL-Root"), a
// leading digit, spaces, the empty text and escaped characters. They also cover constants whose
// identifier differs from their text, such as ScanForceReboot.
TEST(PreferenceNamesTest, ConstantsHoldTheirTexts) {
  const struct {
    const PreferenceNameC& name;
    const char* text;
  } cases[] = {
      {pn::LogFile, "LogFile"},
      {pn::MBSAPATH, "MBSAPATH"},
      {pn::http_proxy, "http_proxy"},
      {pn::GlobalConfigSource, "GlobalConfigSource"},
      {pn::MachineAlternateRegistryHive, "MachineAlternateRegistryHive"},
      {pn::BaseURL_Root, "BaseURL-Root"},
      {pn::BaseURL_Added, "BaseURL-Added"},
      {pn::_3rdPartySoftUninstall, "3rdPartySoftUninstall"},
      {pn::szUserStartMenuKey, "szUserStartMenuKey"},
      {pn::USERDNSDOMAIN, "USERDNSDOMAIN"},
      {pn::PolicyStep, "PolicyStep"},
      {pn::ScanForceReboot, "ForceReboot"},
      {pn::ShellCommonStartMenu, "Common Start Menu"},
      {pn::ShellAdministrativeTools, "Administrative Tools"},
      {pn::ShellProgramFilesDir, "ProgramFilesDir"},
      {pn::ShellCache, "Cache"},
      {pn::Cache, "Cache"},
      {pn::PkgCache, "PkgCache"},
      {pn::Install, "Install"},
      {pn::Protocol, "Protocol"},
      {pn::True, "True"},
      {pn::TrueValue, "True"},
      {pn::FalseValue, "False"},
      {pn::Full, "Full"},
      {pn::FullScan, "Full"},
      {pn::NoAccess, "NoAccess"},
      {pn::NotAnalysed, "NotAnalysed"},
      {pn::Fixed, "Fixed"},
      {pn::Fxd, "Fxd"},
      {pn::EmptyText, ""},
      {pn::LauncherIni, "launcher.ini"},
      {pn::DotDefault, ".DEFAULT"},
      {pn::passEnv, "passEnv"},
      {pn::Backslash, "\\"},
      {pn::Newline, "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.name), c.text) << c.text;
}

// Counts every index of the name table by its text; a new duplicate text, or one that is no longer
// shared, changes the map of shared texts and fails the test.
TEST(PreferenceNamesTest, OnlyTheKnownTextsAreHeldByTwoConstants) {
  std::map<std::string, int> counts;
  for (std::int32_t i = 0; i < kPreferenceNameCount; ++i) {
    ++counts[Utf8(PreferenceNameC(i).Get())];
  }
  std::map<std::string, int> shared;
  for (const auto& [text, count] : counts) {
    if (count > 1) shared[text] = count;
  }
  const std::map<std::string, int> expected = {
      {"Cache", 2}, {"False", 2}, {"ForceReboot", 2}, {"Full", 2}, {"True", 2}};
  EXPECT_EQ(shared, expected);
  // Separate constants, one text.
  EXPECT_NE(&pn::True.Get(), &pn::TrueValue.Get());
  EXPECT_NE(&pn::ForceReboot.Get(), &pn::ScanForceReboot.Get());
}

// Compares each of the 16 identifier names with each of the 528 name texts, ignoring case, so no
// identifier can be mistaken for a plain name.
TEST(PreferenceNamesTest, NoIdentifierNameIsAlsoATextConstant) {
  for (std::int32_t id = 0; id < kPreferenceIdCount; ++id) {
    const StringC name = PreferenceIdC(id).Get().GetName();
    for (std::int32_t i = 0; i < kPreferenceNameCount; ++i) {
      EXPECT_FALSE(StringEqualsIgnoreCase(name, PreferenceNameC(i).Get())) << Utf8(name);
    }
  }
}

// The cases must cover every identifier; the ASSERT on their count makes a newly added identifier
// fail here until it gets a case.
TEST(PreferenceNamesTest, IdentifiersCarryTheirFlags) {
  const struct {
    const PreferenceIdC& id;
    const char* name;
    std::int32_t flags;
  } cases[] = {
      {pn::SecurityPluginReboot, "SecurityPluginReboot", 3},
      {pn::SecurityPluginRebootTimeout, "SecurityPluginRebootTimeout", 3},
      {pn::SecurityPluginRebootMessage, "SecurityPluginRebootMessage", 3},
      {pn::SecurityPluginRebootNoUser, "SecurityPluginRebootNoUser", 3},
      {pn::TrustedLocations, "TrustedLocations", 3},
      {pn::ExcludedLocations, "ExcludedLocations", 3},
      {pn::BaseURL_Good, "BaseURL-Good", 3},
      {pn::BaseURL_Bad, "BaseURL-Bad", 3},
      {pn::c_sMsiFailoverURLList, "c_sMsiFailoverURLList", 3},
      {pn::MsiCustomBaseURLList, "MsiCustomBaseURLList", 3},
      {pn::ComputerDN, "ComputerDN", 0x40},
      {pn::ComputerUniqueId, "ComputerUniqueId", 0x40},
      {pn::UserDN, "UserDN", 0x40},
      {pn::UserDisplayName, "UserDisplayName", 0x40},
      {pn::UserPrincipalName, "UserPrincipalName", 0x40},
      {pn::UserUniqueId, "UserUniqueId", 0x40},
  };
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(kPreferenceIdCount));
  for (const auto& c : cases) {
    const env_EnvOptsC& opts = c.id;
    EXPECT_EQ(Utf8(opts.GetName()), c.name);
    EXPECT_EQ(opts.GetFlags(), c.flags) << c.name;
  }
}

// Reading these constinit objects may be the first use of the names, which builds the tables on
// the spot.
TEST(PreferenceNamesTest, ConstantsNeedNoCodeToBeMade) {
  EXPECT_EQ(Utf8(kNameAtCompileTime), "LogFile");
  // Compared with named flag constants, so the check does not depend on how those flags are
  // numbered.
  EXPECT_EQ(kIdAtCompileTime.Get().GetFlags(), kEnvOptMultiValued | kEnvOptUniqueValues);
  EXPECT_EQ(kListAtCompileTime[0], &pn::UseTrustDatabase);
}

TEST(PreferenceNamesTest, ConstantsGoWhereTextsAndIdentifiersAreExpected) {
  // Copying through the conversion gives a StringC that shares its representation with the table
  // entry, as the next check shows.
  const StringC copy = pn::Launcher;
  EXPECT_EQ(Utf8(copy), "Launcher");
  EXPECT_EQ(copy.Impl(), pn::Launcher.Get().Impl());  // shares the representation
  // The handles convert where StringC operands are expected, so they can be joined with +
  // directly.
  EXPECT_EQ(Utf8(pn::LogFile.Get() + pn::Fixed), "LogFileFixed");
  // An env_EnvOptsC made from a plain name carries no flags; only identifier constants bring
  // theirs.
  const env_EnvOptsC by_name(pn::MBSAPATH);
  EXPECT_EQ(by_name.GetFlags(), 0);
  const env_EnvOptsC copied = pn::ExcludedLocations;
  EXPECT_TRUE(copied.HasFlags(kEnvOptMultiValued | kEnvOptUniqueValues));
  // The names are matched without regard to case, so a lower-case text finds the constant.
  EXPECT_TRUE(StringEqualsIgnoreCase(pn::MBSAPATH, StringC::FromText("mbsapath", kEncAscii)));
}

TEST(PreferenceNamesTest, MultiValuedIdentifierKeepsOneOfEachValue) {
  // The parameter takes its behaviour from the identifier's flags: SecurityPluginReboot makes it
  // multi-valued.
  auto param = env_ParamRefC::FromOptions(pn::SecurityPluginReboot);
  EXPECT_TRUE(param->IsMulti());
  EXPECT_TRUE(param->AddValue(pn::Launcher, false));
  // A second equal value is refused and not stored, so the count stays at one.
  EXPECT_FALSE(param->AddValue(pn::Launcher, false));
  EXPECT_EQ(param->GetCount(), 1);
  // Each FromOptions call builds a new parameter; UserDN's flags make it single-valued and mark it
  // as computed on read.
  EXPECT_FALSE(env_ParamRefC::FromOptions(pn::UserDN)->IsMulti());
  EXPECT_TRUE(
      env_ParamRefC::FromOptions(pn::UserDN)->GetOptions()->HasFlags(kEnvOptComputedOnRead));
}

}  // namespace
