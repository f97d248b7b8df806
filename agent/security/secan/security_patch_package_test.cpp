/*
 * Tests security-patch package detection, the SecurityPatchName value, the subtype filter and the
 * install decision, through a SecanTest fixture that provides descriptions, preferences and a
 * captured log. Detection cases check the three outputs, the SecurityPatchName and AdoptionPackage
 * preferences and the log together. Status cases give each SecurityPatchSessionC a scripted
 * analysis through a plain getter and global pointers, so every new session obtains and loads it
 * again. They then compare the result, the log lines and the RunSecurityPatchInstaller and
 * SecurityPatchStatus preferences. The last test drives the process's own session through
 * CheckSecurityPatchStatus.
 */
#include "agent/security/secan/security_patch_package.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/security/secan/security_patch_information.h"
#include "agent/security/secan/testing/secan_test_util.h"
#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using secan_testing::DescriptionText;
using secan_testing::LoggedT;

// Severities that captured log lines carry for the informational and the error messages; they are
// compared as they stand.
constexpr std::int32_t kInfo = 2;
constexpr std::int32_t kError = 4;

// Expected record for a message of category 'G' at level 0, the category and level of every
// message in the header's table.
LoggedT General(std::uint32_t id, std::int32_t severity, const std::string& text) {
  return {id, 'G', 0, severity, text};
}

// ---- detection -------------------------------------------------------------------------------

class DetectSecurityPatchTest : public secan_testing::SecanTest {
 protected:
  // The three detection outputs as UTF-8, so cases can compare them with == and print them on
  // failure.
  struct OutsT {
    std::string bulletin, patch, location;
    bool operator==(const OutsT&) const = default;
  };
  friend std::ostream& operator<<(std::ostream& out, const OutsT& outs) {
    return out << outs.bulletin << " / " << outs.patch << " / " << outs.location;
  }

  // The outputs are seeded from outs before the call, so a test can tell an untouched output from
  // one that was written. They are copied back whatever the result.
  bool Detect(const osd_DocumentI* description, OutsT* outs) {
    StringC bulletin = S(outs->bulletin);
    StringC patch = S(outs->patch);
    StringC location = S(outs->location);
    const bool result = DetectSecurityPatchPackage(description, &bulletin, &patch, &location);
    *outs = {Utf8(bulletin), Utf8(patch), Utf8(location)};
    return result;
  }
};

// The stored preference has every backslash of the location doubled, so the leading two become
// four. Splitting the stored value must give the original location back.
TEST_F(DetectSecurityPatchTest, APatchPackageIsLoggedAndRemembered) {
  OutsT outs;
  EXPECT_TRUE(
      Detect(Description(DescriptionText({{"SecurityPatch", "Yes"},
                                          {"BulletinID", "MS05-001"},
                                          {"PatchName", "KB1"},
                                          {"DownloadLocation", "\\\\server\\share\\kb1.exe"}})),
             &outs));
  EXPECT_EQ(outs, (OutsT{"MS05-001", "KB1", "\\\\server\\share\\kb1.exe"}));
  EXPECT_EQ(Logged(), std::vector<LoggedT>{General(
                          0xE00A0002, kInfo, "Detected security patch package: MS05-001/KB1")});
  const std::string value = Preference("SecurityPatchName");
  EXPECT_EQ(value, "MS05-001|KB1|\\\\\\\\server\\\\share\\\\kb1.exe");
  StringC bulletin, patch, location;
  ASSERT_TRUE(SplitSecurityPatchName(S(value), &bulletin, &patch, &location));
  EXPECT_EQ(Utf8(location), "\\\\server\\share\\kb1.exe");
}

// Each case starts from empty preferences and an empty log, because detection writes both. A
// SecurityPatchName left over from a patch case would be read as already set and would mark the
// next package as a patch.
TEST_F(DetectSecurityPatchTest, PropertiesDecideAsTheirNamesAndOrderSay) {
  using Props = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* what;
    Props props;
    bool is_patch;
    OutsT outs;
    const char* adoption;  // the AdoptionPackage preference afterwards
  } cases[] = {
      {"not a patch, adoption copied all the same",
       {{"SecurityPatch", "False"},
        {"BulletinID", "MS05-001"},
        {"PatchName", "KB1"},
        {"AdoptionPackage", "adopt me"}},
       false,
       {"MS05-001", "KB1", ""},
       "adopt me"},
      {"one true SecurityPatch is enough",
       {{"SecurityPatch", "No"}, {"securitypatch", "TRUE"}, {"SecurityPatch", "False"}},
       true,
       {"", "", ""},
       ""},
      {"only True and Yes read true",
       {{"SecurityPatch", "1"}, {"SecurityPatch", "Y"}, {"SecurityPatch", "on"}},
       false,
       {"", "", ""},
       ""},
      {"names ignore case, the last of each counts",
       {{"SECURITYPATCH", "yes"},
        {"bulletinid", "MS05-001"},
        {"BulletinID", "MS05-002"},
        {"patchname", "KB1;KB2"},
        {"DOWNLOADLOCATION", "a|b"},
        {"AdoptionPackage", "first"},
        {"adoptionpackage", "second"}},
       true,
       {"MS05-002", "KB1;KB2", "a|b"},
       "second"},
      {"other properties are passed over",
       {{"Vendor", "x"}, {"SecurityPatchX", "yes"}},
       false,
       {"", "", ""},
       ""},
  };
  // The first case shows that outputs and AdoptionPackage are filled even when the package is no
  // patch. The second shows that any one true SecurityPatch wins over false ones, while the
  // outputs keep the last value of each name.
  for (const auto& c : cases) {
    SetPreference("SecurityPatchName", "");
    SetPreference("AdoptionPackage", "");
    ClearLogged();
    OutsT outs;
    EXPECT_EQ(Detect(Description(DescriptionText(c.props)), &outs), c.is_patch) << c.what;
    EXPECT_EQ(outs, c.outs) << c.what;
    EXPECT_EQ(Preference("AdoptionPackage"), c.adoption) << c.what;
    EXPECT_EQ(Logged().size(), c.is_patch ? 1u : 0u) << c.what;
    // The expected name is built with JoinSecurityPatchName so the escaping is not hard-coded
    // here; e.g. "a|b" is stored as "a\|b". A package that is no patch leaves the preference
    // empty.
    const std::string expected_name =
        c.is_patch
            ? Utf8(JoinSecurityPatchName(S(c.outs.bulletin), S(c.outs.patch), S(c.outs.location)))
            : "";
    EXPECT_EQ(Preference("SecurityPatchName"), expected_name) << c.what;
  }
}

// The description says False and names another bulletin, yet a set SecurityPatchName marks the
// package. Because the description is not read, AdoptionPackage stays empty in every case.
TEST_F(DetectSecurityPatchTest, ASetSecurityPatchNameWinsOverTheDescription) {
  const osd_DocumentI* description = Description(DescriptionText(
      {{"SecurityPatch", "False"}, {"BulletinID", "OTHER"}, {"AdoptionPackage", "not read"}}));
  const struct {
    const char* value;
    OutsT outs;
    const char* written;
  } cases[] = {
      {"MS05-001|KB1|", {"MS05-001", "KB1", ""}, "MS05-001|KB1|"},
      {" MS05-001 | KB1 |\\\\srv\\\\x\\|y ",
       {"MS05-001", "KB1", "\\srv\\x|y"},
       "MS05-001|KB1|\\\\srv\\\\x\\|y"},
      // A value without three parts still marks the package; the outputs stay as passed.
      {"MS05-001|KB1", {"in-b", "in-p", "in-l"}, "in-b|in-p|in-l"},
      {"a|b|c|d", {"in-b", "in-p", "in-l"}, "in-b|in-p|in-l"},
  };
  // In the second case the blanks are trimmed and the location's escapes removed, so the location
  // comes out as \srv\x|y. It is then joined back as "MS05-001|KB1|\\srv\\x\|y", so the preference
  // is rewritten without the blanks.
  for (const auto& c : cases) {
    SetPreference("SecurityPatchName", c.value);
    SetPreference("AdoptionPackage", "");
    ClearLogged();
    // Seeded so that the last two cases show outputs left as passed; the name written back and the
    // logged bulletin/patch then come from these seeds.
    OutsT outs{"in-b", "in-p", "in-l"};
    EXPECT_TRUE(Detect(description, &outs)) << c.value;
    EXPECT_EQ(outs, c.outs) << c.value;
    EXPECT_EQ(Preference("SecurityPatchName"), c.written) << c.value;
    EXPECT_EQ(Preference("AdoptionPackage"), "") << c.value;
    EXPECT_EQ(Logged(), std::vector<LoggedT>{General(0xE00A0002, kInfo,
                                                     "Detected security patch package: " +
                                                         c.outs.bulletin + "/" + c.outs.patch)})
        << c.value;
  }
}

// A null description has no properties, so there is no patch and nothing is logged.
TEST_F(DetectSecurityPatchTest, ANullDescriptionIsNoPatchPackage) {
  OutsT outs;
  EXPECT_FALSE(Detect(nullptr, &outs));
  EXPECT_TRUE(Logged().empty());
}

// ---- the SecurityPatchName value ----------------------------------------------------------------

TEST(SecurityPatchNameTest, JoinEscapesOnlyTheLocation) {
  // The first two parts go in unchanged, even when they hold "|" or "\". In the location "a|b\c",
  // each "|" and "\" gets a "\" in front, giving "a\|b\\c". Three empty parts give just the two
  // separators.
  const struct {
    const char* bulletin;
    const char* patch;
    const char* location;
    const char* joined;
  } cases[] = {
      {"MS05-001", "KB1", "\\\\server\\share\\kb1.exe",
       "MS05-001|KB1|\\\\\\\\server\\\\share\\\\kb1.exe"},
      {"B", "P", "a|b\\c", "B|P|a\\|b\\\\c"},
      {"", "", "", "||"},
      {"B\\", "P|Q", "", "B\\|P|Q|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8(JoinSecurityPatchName(S(c.bulletin), S(c.patch), S(c.location))), c.joined);
  }
}

// Outputs start as "unset" so a rejected value can be shown to leave all three untouched.
TEST(SecurityPatchNameTest, SplitAcceptsExactlyThreePartsAndUnescapesTheThird) {
  const struct {
    const char* value;
    bool accepted;
    const char* bulletin;
    const char* patch;
    const char* location;
  } cases[] = {
      {"MS05-001|KB1|\\\\\\\\srv\\\\kb.exe", true, "MS05-001", "KB1", "\\\\srv\\kb.exe"},
      {" \tB \t|  P |  L\t", true, "B", "P", "L"},
      {"||", true, "", "", ""},
      {"B|P|a\\|b", true, "B", "P", "a|b"},
      {"B\\|x|P|L", true, "B\\|x", "P", "L"},  // the first two parts are taken as they are
      {"B|P|L\\", true, "B", "P", "L"},        // a trailing escape is dropped
      {"B|P|\\x\\y", true, "B", "P", "xy"},
      {"", false, "", "", ""},
      {"B|P", false, "", "", ""},
      {"B|P|L|X", false, "", "", ""},
      {"|||", false, "", "", ""},
      {"B|P\\|L", false, "", "", ""},
  };
  // "|||" has four parts and is rejected. "B|P\|L" has only two, since its escaped bar is no split
  // point. "B|P|L\" is accepted with its trailing lone escape dropped, and "\x\y" unescapes to
  // "xy".
  for (const auto& c : cases) {
    StringC bulletin = S("unset");
    StringC patch = S("unset");
    StringC location = S("unset");
    EXPECT_EQ(SplitSecurityPatchName(S(c.value), &bulletin, &patch, &location), c.accepted)
        << c.value;
    if (c.accepted) {
      EXPECT_EQ(Utf8(bulletin) + "/" + Utf8(patch) + "/" + Utf8(location),
                std::string(c.bulletin) + "/" + c.patch + "/" + c.location)
          << c.value;
    } else {
      EXPECT_EQ(Utf8(bulletin) + Utf8(patch) + Utf8(location), "unsetunsetunset") << c.value;
    }
  }
}

// Round trip through Join and Split. A lone "\" is joined as "\\" and split back to "\". A "|" is
// joined as "\|" and so is no split point. The patch "KB1;KB2" needs no escaping.
TEST(SecurityPatchNameTest, SplitGivesBackWhatJoinJoined) {
  const char* locations[] = {
      "", "\\", "\\\\", "|", "a\\|b", "\\\\srv\\share|x\\", "http://h/p?a|b"};
  for (const char* location : locations) {
    StringC bulletin, patch, back;
    ASSERT_TRUE(SplitSecurityPatchName(
        JoinSecurityPatchName(S("MS05-001"), S("KB1;KB2"), S(location)), &bulletin, &patch, &back))
        << location;
    EXPECT_EQ(Utf8(bulletin), "MS05-001");
    EXPECT_EQ(Utf8(patch), "KB1;KB2");
    EXPECT_EQ(Utf8(back), location);
  }
}

// ---- subtypes -----------------------------------------------------------------------------------

// An analysis whose answers the test scripts, and which records what it is asked.
class ScriptedAnalysisC : public SecurityPatchInformationC {
 public:
  // Each query is recorded as bulletin|patches|location. With no_record the answer is null.
  // Otherwise the same member record is returned every time, carrying the scripted status.
  SecurityPatchC* GetPatch(const StringC& bulletin_id, const StringC& patch_names,
                           const StringC& location_path) override {
    asked.push_back(Utf8(bulletin_id) + "|" + Utf8(patch_names) + "|" + Utf8(location_path));
    if (no_record) return nullptr;
    record.Status = status;
    return &record;
  }
  // Records the kinds and replace flag of each load, so tests can count the loads and check their
  // arguments.
  std::int32_t LoadPatchInformation(std::uint32_t kinds, bool replace) override {
    loads.push_back({kinds, replace});
    return load_status;
  }

  std::int32_t status = kPatchStatusNotApplied;
  std::int32_t load_status = 0;
  bool no_record = false;
  SecurityPatchC record;
  std::vector<std::string> asked;
  std::vector<std::pair<std::uint32_t, bool>> loads;
};

// The session takes a plain function pointer with no context, so the getter reaches the scripted
// analysis through these globals. SetUp points them at the fixture's analysis and TearDown clears
// the pointer.
ScriptedAnalysisC* g_scripted = nullptr;
int g_getter_calls = 0;
// Counts its calls so a test can check that a session asks the getter only once.
VldSecurityAnalysisI* Scripted() {
  ++g_getter_calls;
  return g_scripted;
}

class SecurityPatchStatusTest : public secan_testing::SecanTest {
 protected:
  void SetUp() override {
    SecanTest::SetUp();
    g_scripted = &analysis_;
    g_getter_calls = 0;
    SetPreference("InstallProfile", "Public");
  }
  void TearDown() override {
    g_scripted = nullptr;
    SecanTest::TearDown();
  }

  ScriptedAnalysisC analysis_;
};

// A new analysis and session per case makes the one-time load run again under each
// AllowedPkgSubtypes value. By the table, Windows alone loads kinds 0x01, Office alone 0x02 and
// both 0x03, and the replace flag is false. "SecurityPatch:MicrosoftWindowsXP" admits neither,
// because pieces must match whole, not as prefixes.
TEST_F(SecurityPatchStatusTest, SubtypesAdmittedByAllowedPkgSubtypesDecideTheKindsLoaded) {
  const struct {
    const char* allowed;
    bool windows;
    bool office;
    bool application;
    std::uint32_t kinds;
  } cases[] = {
      {"", true, true, true, 0x03},
      {"SecurityPatch", true, true, false, 0x03},
      {"securitypatch:microsoftoffice", false, true, false, 0x02},
      {"Application", false, false, true, 0x00},
      {" Application ;SecurityPatch:MicrosoftWindows", true, false, true, 0x01},
      {"Application,SECURITYPATCH", true, true, true, 0x03},
      {" ; , ", false, false, false, 0x00},
      {"SecurityPatch:MicrosoftWindowsXP", false, false, false, 0x00},
  };
  // A value of only separators, " ; , ", admits nothing, unlike the empty value, which admits
  // everything.
  for (const auto& c : cases) {
    SetPreference("AllowedPkgSubtypes", c.allowed);
    EXPECT_EQ(IsPackageSubtypeAllowed(S("SecurityPatch:MicrosoftWindows")), c.windows) << c.allowed;
    EXPECT_EQ(IsPackageSubtypeAllowed(S("securitypatch:MICROSOFToffice")), c.office) << c.allowed;
    EXPECT_EQ(IsPackageSubtypeAllowed(S("Application")), c.application) << c.allowed;

    ScriptedAnalysisC analysis;
    g_scripted = &analysis;
    SecurityPatchSessionC session(&Scripted);
    session.CheckStatus(nullptr, S("B"), S("P"), S(""));
    ASSERT_EQ(analysis.loads.size(), 1u) << c.allowed;
    EXPECT_EQ(analysis.loads[0].first, c.kinds) << c.allowed;
    EXPECT_FALSE(analysis.loads[0].second) << c.allowed;
  }
  // The local analysis dies with the loop, so the global is pointed back at the fixture's
  // analysis.
  g_scripted = &analysis_;
}

// ---- statuses -------------------------------------------------------------------------------

TEST_F(SecurityPatchStatusTest, EveryStatusHasItsDecisionMessagesAndPreferences) {
  // The name and version expected here are those of the property-less description built below. The
  // profile is the "Public" set in SetUp.
  const std::string profile =
      "InstallProfile = Public, PackageName = patchpkg, PackageVersion = 1,2,0,0";
  // Statuses 0 and 1 install and set RunSecurityPatchInstaller to "True". Statuses 2 to 5 skip,
  // logging the profile line first. Status 6 goes on without the installer flag. 7 and -1 are
  // refused silently, and their status name is "Unknown".
  const struct {
    std::int32_t status;
    bool result;
    std::vector<LoggedT> lines;
    const char* run_installer;
    const char* status_name;
  } cases[] = {
      {0,
       true,
       {General(0xE00A0013, kInfo,
                "Security patch MS05-001/KB1 is not installed on this computer so its package "
                "will be installed")},
       "True",
       "NotApplied"},
      {1,
       true,
       {General(0xE00A0013, kInfo,
                "Security patch MS05-001/KB1 is not installed on this computer so its package "
                "will be installed")},
       "True",
       "Unknown"},
      {2,
       false,
       {General(0xE00200A5, kInfo, profile),
        General(0xE00A0003, kInfo,
                "Skipping installation of security patch MS05-001/KB1 because it has not been "
                "analyzed")},
       "",
       "NotAnalysed"},
      {3,
       false,
       {General(0xE00200A5, kInfo, profile),
        General(0xE00A0005, kInfo,
                "Skipping installation of security patch MS05-001/KB1 because is has been "
                "obsoleted")},
       "",
       "Warning"},
      {4,
       false,
       {General(0xE00200A5, kInfo, profile),
        General(0xE00A0004, kInfo,
                "Skipping installation of security patch MS05-001/KB1 because it is not "
                "applicable to this computer")},
       "",
       "NotApplicable"},
      {5,
       false,
       {General(0xE00200A5, kInfo, profile),
        General(0xE00A0012, kInfo,
                "Skipping installation of security patch MS05-001/KB1 because it has been "
                "superseded")},
       "",
       "Superseded"},
      {6,
       true,
       {General(0xE00A0014, kInfo,
                "Security patch MS05-001/KB1 has been previously applied to this computer so its "
                "package will NOT be installed")},
       "",
       "Applied"},
      {7, false, {}, "", "Unknown"},
      {-1, false, {}, "", "Unknown"},
  };
  // One session serves every case, so only the first case's log holds the load line, and it is
  // removed before comparing.
  const osd_DocumentI* description = Description(DescriptionText({}));
  SecurityPatchSessionC session(&Scripted);
  for (const auto& c : cases) {
    SetPreference("RunSecurityPatchInstaller", "");
    SetPreference("SecurityPatchStatus", "");
    analysis_.status = c.status;
    analysis_.asked.clear();
    ClearLogged();
    EXPECT_EQ(session.CheckStatus(description, S("MS05-001"), S("KB1"), S("\\\\s\\kb1.exe")),
              c.result)
        << c.status;
    std::vector<LoggedT> logged = Logged();
    // The load is logged before the first package's lines only.
    if (!logged.empty() && logged.front().id == 0xE00A0007) logged.erase(logged.begin());
    EXPECT_EQ(logged, c.lines) << c.status;
    EXPECT_EQ(Preference("RunSecurityPatchInstaller"), c.run_installer) << c.status;
    EXPECT_EQ(Preference("SecurityPatchStatus"), c.status_name) << c.status;
    // Each check asks the analysis exactly once, with the three values as passed.
    EXPECT_EQ(analysis_.asked, std::vector<std::string>{"MS05-001|KB1|\\\\s\\kb1.exe"});
  }
}

// A description without name or version logs both empty. The profile line is the second of the
// three, after the load line.
TEST_F(SecurityPatchStatusTest, ASkippedPackageWithoutNameOrVersionLogsThemEmpty) {
  analysis_.status = kPatchStatusSuperseded;
  SetPreference("InstallProfile", "Private");
  SecurityPatchSessionC session(&Scripted);
  EXPECT_FALSE(session.CheckStatus(Description("<SOFTPKG></SOFTPKG>"), S("B"), S("P"), S("")));
  ASSERT_EQ(Logged().size(), 3u);
  EXPECT_EQ(Logged()[1].text, "InstallProfile = Private, PackageName = , PackageVersion = ");
}

// Two packages through one session: one getter call, one load, two queries in order, with the load
// logged once and first.
TEST_F(SecurityPatchStatusTest, TheAnalysisIsObtainedAndLoadedOnceForEveryPackage) {
  SecurityPatchSessionC session(&Scripted);
  const osd_DocumentI* first = Description(DescriptionText({}, "first"));
  const osd_DocumentI* second = Description(DescriptionText({}, "second"));
  EXPECT_TRUE(session.CheckStatus(first, S("B1"), S("P1"), S("")));
  EXPECT_TRUE(session.CheckStatus(second, S("B2"), S("P2"), S("L2")));
  EXPECT_EQ(g_getter_calls, 1);
  EXPECT_EQ(analysis_.loads.size(), 1u);
  EXPECT_EQ(analysis_.asked, (std::vector<std::string>{"B1|P1|", "B2|P2|L2"}));
  int loaded_lines = 0;
  for (const LoggedT& line : Logged()) {
    if (line.id == 0xE00A0007) {
      ++loaded_lines;
      EXPECT_EQ(line, General(0xE00A0007, kInfo, "Security patch information loaded successfully"));
    }
    EXPECT_NE(line.id, 0xE00A0008u);
  }
  EXPECT_EQ(loaded_lines, 1);
  EXPECT_EQ(Logged().front().id, 0xE00A0007u);
}

// A failed load is logged as an error once and is not retried on the second call. The record's
// Applied status still lets both packages go on.
TEST_F(SecurityPatchStatusTest, AFailedLoadIsLoggedOnceAndTheRecordStillDecides) {
  analysis_.load_status = static_cast<std::int32_t>(0x80004005u);
  analysis_.status = kPatchStatusApplied;
  SecurityPatchSessionC session(&Scripted);
  EXPECT_TRUE(session.CheckStatus(nullptr, S("B"), S("P"), S("")));
  EXPECT_TRUE(session.CheckStatus(nullptr, S("B"), S("P"), S("")));
  EXPECT_EQ(analysis_.loads.size(), 1u);
  ASSERT_FALSE(Logged().empty());
  EXPECT_EQ(Logged().front(),
            General(0xE00A0008, kError, "FAILED to load security patch information"));
  int failed_lines = 0;
  for (const LoggedT& line : Logged()) failed_lines += line.id == 0xE00A0008 ? 1 : 0;
  EXPECT_EQ(failed_lines, 1);
  EXPECT_EQ(Preference("SecurityPatchStatus"), "Applied");
}

// A null record and a null analysis both end as NotApplicable. With no analysis there is nothing
// to load, so only the profile and skip lines are logged.
TEST_F(SecurityPatchStatusTest, NoRecordOrNoAnalysisCountsAsAPatchNotApplicable) {
  analysis_.no_record = true;
  SecurityPatchSessionC with_analysis(&Scripted);
  EXPECT_FALSE(with_analysis.CheckStatus(nullptr, S("B"), S("P"), S("")));
  EXPECT_EQ(Preference("SecurityPatchStatus"), "NotApplicable");
  EXPECT_EQ(Logged().back().id, 0xE00A0004u);

  g_scripted = nullptr;
  ClearLogged();
  SetPreference("SecurityPatchStatus", "");
  SecurityPatchSessionC without_analysis(&Scripted);
  EXPECT_FALSE(without_analysis.CheckStatus(nullptr, S("B"), S("P"), S("")));
  EXPECT_EQ(Preference("SecurityPatchStatus"), "NotApplicable");
  ASSERT_EQ(Logged().size(), 2u);  // nothing to load: only the skip
  EXPECT_EQ(Logged().back().id, 0xE00A0004u);
}

// ---- the process's own session ------------------------------------------------------------------

class SecurityPatchProcessTest : public secan_testing::SecanTest {};

// This test runs the process-wide session, which logs the load line only on the process's first
// call. So it assumes no earlier test in the process called CheckSecurityPatchStatus.
TEST_F(SecurityPatchProcessTest, TheBuiltInAnalysisSkipsUnknownPatchesAndLoadsOnce) {
  // The machine's own setting: one from a user's layer would be refused (and logged).
  SetMachinePreference("TOLVInstallDir", "C:\\NoAnalysisHere\\");
  SetMachinePreference("SecurityPlugins", "*");
  SetPreference("InstallProfile", "Public");
  SetPreference("PkgCacheDirectory", "");
  SetPreference("AllowedPkgSubtypes", "");
  const osd_DocumentI* first = Description(DescriptionText({}, "first", "1"));
  const osd_DocumentI* second = Description(DescriptionText({}, "second", "2"));

  EXPECT_FALSE(CheckSecurityPatchStatus(first, S("MS05-001"), S("KB1"), S("")));
  EXPECT_EQ(Preference("SecurityPatchStatus"), "NotApplicable");
  EXPECT_EQ(Logged(),
            (std::vector<LoggedT>{
                General(0xE00A0007, kInfo, "Security patch information loaded successfully"),
                General(0xE00200A5, kInfo,
                        "InstallProfile = Public, PackageName = first, PackageVersion = 1"),
                General(0xE00A0004, kInfo,
                        "Skipping installation of security patch MS05-001/KB1 because it is not "
                        "applicable to this computer")}));
  // An empty AllowedPkgSubtypes admits both security-patch subtypes, so both kinds were loaded.
  EXPECT_EQ(GetBuiltInSecurityAnalysis()->GetLoadedKinds(), 0x03u);

  ClearLogged();
  // The second package shares the process's loaded session, so only its profile and skip lines are
  // logged.
  EXPECT_FALSE(CheckSecurityPatchStatus(second, S("MS05-002"), S("KB2"), S("")));
  ASSERT_EQ(Logged().size(), 2u);
  EXPECT_EQ(Logged()[0].text, "InstallProfile = Public, PackageName = second, PackageVersion = 2");
}

}  // namespace
