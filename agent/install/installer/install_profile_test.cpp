/*
 * Drives lod_PkgInstallerC::ChooseInstallProfile and AskInstallProfile against a fresh test
 * environment for each case. Reset rebuilds the preferences, the package cache indexes and the
 * interaction manager. Description loads a SOFTPKG, and Choose calls the choice with all four
 * requests and out flags. ProfileManagerC hands the installer a ScriptedQueryC, so each case sets
 * the question's reply and can check what was asked. Results are read back through the
 * InstallProfile preference, the log texts and the reports the recording manager was shown.
 */
#include "agent/install/installer/install_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/rules/testing/rules_test_util.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/interact_api/interactions.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace install_profile_test {
namespace {

using install_testing::RawPreference;
using PreferencesT = std::vector<std::pair<const char*, const char*>>;

// Machine configuration that Reset writes to run a case on the 9x family instead of the default NT
// family; there the USERDOMAIN is ignored.
constexpr char kWin9x[] = "os_version = 4.10\nos_platform = 1\n";

std::string TextOf(const ngi_OutputStringI* text) {
  return text != nullptr ? text->GetText() : "<none>";
}

// A query that answers the choice question from a script and records what it was asked.
class ScriptedQueryC : public ngi_QueryInteractionC {
 public:
  ScriptedQueryC() : ngi_QueryInteractionC(nullptr, nullptr) {}
  // Records every argument, then replies with the scripted index and answer. The unnamed
  // parameters are the ones the profile question passes as null.
  std::int32_t AskRadioSelection(std::uint32_t offered, std::int32_t default_answer,
                                 const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                                 const char*, const HelpTopicC*, const ngi_OutputStringI*,
                                 const ngi_OutputStringI* choices,
                                 std::int32_t* chosen_index) override {
    ++asked;
    this->offered = offered;
    this->default_answer = default_answer;
    this->message = TextOf(message);
    this->caption = TextOf(caption);
    this->choices = TextOf(choices);
    // Read before the scripted index overwrites it, so preselected holds the index the installer
    // offered: 1 for Private, 0 otherwise.
    preselected = *chosen_index;
    *chosen_index = index;
    return answer;
  }
  // Counts calls, so a case without the install run flag can check that the question was never
  // asked.
  int asked = 0;
  std::uint32_t offered = 0;
  std::int32_t default_answer = 0;
  std::string message, caption, choices;
  std::int32_t preselected = -1;
  // The reply.
  std::int32_t answer = QueryAnswerOk;
  // Written back as the selection: 0 is all users, 1 is personal, and anything else makes the
  // question fail.
  std::int32_t index = 0;
};

// Serves the one scripted query for InteractionIdQuery and records the id in taken. Every other
// interaction comes from the recording base, whose inform reports and returned list the tests
// read.
class ProfileManagerC : public install_testing::RecordingManagerC {
 public:
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    if (id == InteractionIdQuery) {
      taken.push_back(id);
      return &query;
    }
    return RecordingManagerC::GetInteraction(id);
  }
  ScriptedQueryC query;
};

// Opening of a cached package index; WritePackageIndex appends one Package entry and the closing
// tag.
constexpr char kPackageIndexStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE CachedPackages>\n\n"
    "<CachedPackages Version=\"2.0\">\n";

// Writes the index of a package cache of the application category that lists the package Tool.
void WritePackageIndex(const char* cache) {
  std::string text = kPackageIndexStart;
  text += "<Package Name=\"Tool\" Directory=\"pkg00001\"/>\n</CachedPackages>\n";
  // The cache name picks the folder. Reset passes "jane" for the private cache, "Common" for the
  // public one and "Callout" for the callout one, all under the Application category that PkgType
  // names.
  ASSERT_TRUE(log_testing::WriteFile(
      (std::string("C:\\pkgs\\Application\\") + cache + "\\dir2pkg.xml").c_str(), text));
}

// Where the package Tool is before the choice.
enum PlaceE : unsigned {
  // Bit flags that Reset tests each with &, so places combine with |. For example, kPrivateCache |
  // kPublicCache puts Tool in both user caches.
  kNowhere = 0,
  kPrivateCache = 1,
  kPublicCache = 2,
  kCalloutCache = 4,
  kPrivateApps = 8,
};

// What Choose captured: the returned code and the three out flags.
struct ChoiceT {
  std::int32_t result;
  bool found, keep, launcher;
};

class InstallProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // Detaches the manager from the context before the fixture destroys it, and drops the store set
  // and log manager so no state reaches the next test.
  void TearDown() override {
    GetCurrentContext()->SetInteractionManager(nullptr);
    DestroyAppStoreSet();
    ReleaseLogManager(true);
  }

  // A fresh machine with the user jane, multi-user support, the application category and the
  // rights given.
  void Reset(const char* os = nullptr, bool public_ok = true, bool private_ok = true,
             unsigned places = kNowhere, const PreferencesT& preferences = {}) {
    // The store set and log manager go first, so caches and logs opened for the previous case are
    // not reused by the next one in the same test.
    DestroyAppStoreSet();
    ReleaseLogManager(true);
    GetCurrentContext()->SetInteractionManager(nullptr);
    documents_.clear();
    // The installer is built from the manager's pointer, so it is released before the manager it
    // was given is replaced.
    installer_.reset();
    manager_ = std::make_unique<ProfileManagerC>();
    // The old environment is destroyed before the new one is built, so the two never coexist.
    env_.reset();
    env_ = std::make_unique<log_testing::LogTestEnvironment>();
    foundation_testing::ClearThreadErrors();
    // Requests are cleared so a lookup filled in an earlier case cannot pass for one filled now. A
    // cleared request has a null name, as the request test checks.
    public_ = private_ = launcher_ = callout_ = LaunchRequestC();
    // A null os keeps the environment's default machine, which is the NT family.
    if (os != nullptr) env_->WriteMachineConf(os);
    GetCurrentContext()->SetInteractionManager(manager_.get());
    env_->Set("PkgCacheDirectory", "C:\\pkgs");
    env_->Set("CalloutPkgCache", "C:\\pkgs\\Application\\Callout");
    env_->Set("UserAccountName", "jane");
    env_->Set("MultiUserSupport", "True");
    env_->Set("PkgType", "Application");
    env_->Set("PrivateAppCache", "C:\\apps\\jane");
    env_->Set("CanModifyPublic", public_ok ? "True" : "False");
    env_->Set("CanModifyPrivate", private_ok ? "True" : "False");
    // Case preferences are set after the defaults, so they override them. For example,
    // {"InstallProfile", "Callout"} forces the callout path.
    for (const auto& [name, value] : preferences) env_->Set(name, value);
    if ((places & kPrivateCache) != 0) WritePackageIndex("jane");
    if ((places & kPublicCache) != 0) WritePackageIndex("Common");
    if ((places & kCalloutCache) != 0) WritePackageIndex("Callout");
    // A contents file in the private application cache, with no package index written, places Tool
    // where only the application cache lookup can see it.
    if ((places & kPrivateApps) != 0) {
      ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\jane\\Tool\\contents.krc", "Title: app\n"));
    }
    installer_ = std::make_unique<lod_PkgInstallerC>(manager_.get(), SymbolSetC());
  }

  // Wraps the attributes and inner elements in a SOFTPKG named Tool, version 1. documents_ keeps
  // each loaded document alive because only a raw pointer is returned.
  const osd_DocumentI* Description(const std::string& attributes, const std::string& inner) {
    documents_.push_back(descriptions_.Load("<SOFTPKG NAME='Tool' VERSION='1'" + attributes + ">" +
                                            inner + "</SOFTPKG>"));
    return documents_.back().get();
  }

  ChoiceT Choose(const osd_DocumentI* description) {
    // The out flags start true and the result -1, so a flag the choice failed to write would show
    // as true and an unset result as -1.
    ChoiceT choice{-1, true, true, true};
    choice.result =
        installer_->ChooseInstallProfile(description, &public_, &private_, &launcher_, &callout_,
                                         &choice.found, &choice.keep, &choice.launcher);
    return choice;
  }

  std::unique_ptr<log_testing::LogTestEnvironment> env_;
  rules_testing::DescriptionsC descriptions_;
  std::vector<rules_testing::DocumentT> documents_;
  std::unique_ptr<ProfileManagerC> manager_;
  std::unique_ptr<lod_PkgInstallerC> installer_;
  // Requests handed to Choose for the public, private, launcher and callout lookups; a test reads
  // them to see which lookup filled its request.
  LaunchRequestC public_, private_, launcher_, callout_;
};

// One row of the choice table: the environment to build, the USERDOMAIN to put in the description,
// and what the choice must return, leave in InstallProfile and log last.
struct ChooseCaseT {
  const char* what;
  const char* os;  // null: the NT family
  bool public_ok, private_ok;
  unsigned places;
  const char* user_domain;  // the USERDOMAIN element, "" for none
  PreferencesT preferences;
  std::int32_t result;
  bool found, keep;
  const char* profile;  // InstallProfile afterwards
  const char* logged;   // the choice's last log line
};

// On a refusal the last log line only has to start with this; NoPermissionIsLoggedAndShown checks
// the full denial sequence.
constexpr char kDenied[] = "Package installation profile: ";

// Each row follows the branch order of ChooseInstallProfile. For example, "in the private cache,
// which the user may not change" skips the private search and finds nothing public. With one right
// missing it cannot offer a choice, so it resolves Highest to Public with found false.
TEST_F(InstallProfileTest, TheProfileFollowsRightsCachesAndTheUserDomain) {
  // "DEFAULT PRIVATE without INHERIT" and its 9x twin differ only in the platform. On NT the
  // default Private is kept but is not writable, so the choice is refused. On 9x the USERDOMAIN is
  // ignored and Highest resolves to Public.
  const ChooseCaseT cases[] = {
      {"may write both, in neither: the user chooses",
       nullptr,
       true,
       true,
       kNowhere,
       "",
       {},
       2,
       false,
       true,
       "Highest",
       " Package install default choice: Highest"},
      {"the same with Install set",
       nullptr,
       true,
       true,
       kNowhere,
       "",
       {{"Install", "1"}},
       2,
       false,
       false,
       "Public",
       "Package installation profile: Public"},
      {"in the private cache only",
       nullptr,
       true,
       true,
       kPrivateCache,
       "",
       {},
       2,
       true,
       false,
       "Private",
       "Package installation profile: Private"},
      {"in the public cache only",
       nullptr,
       true,
       true,
       kPublicCache,
       "",
       {},
       2,
       true,
       false,
       "Public",
       "Package installation profile: Public"},
      {"in the private application cache only",
       nullptr,
       true,
       true,
       kPrivateApps,
       "",
       {},
       2,
       true,
       false,
       "Private",
       "Package installation profile: Private"},
      {"in both: the user chooses, private preselected",
       nullptr,
       true,
       true,
       kPrivateCache | kPublicCache,
       "",
       {},
       2,
       true,
       true,
       "Private",
       " Package install default choice: Private"},
      {"in both with Install set",
       nullptr,
       true,
       true,
       kPrivateCache | kPublicCache,
       "",
       {{"Install", "1"}},
       2,
       true,
       false,
       "Private",
       "Package installation profile: Private"},
      {"in the private cache, which the user may not change",
       nullptr,
       true,
       false,
       kPrivateCache,
       "",
       {},
       2,
       false,
       false,
       "Public",
       "Package installation profile: Public"},
      {"public access refused by PublicAppAccess",
       nullptr,
       true,
       true,
       kPublicCache,
       "",
       {{"PublicAppAccess", "NoAccess"}},
       2,
       false,
       false,
       "Private",
       "Package installation profile: Private"},
      {"may write only the public cache",
       nullptr,
       true,
       false,
       kNowhere,
       "",
       {},
       2,
       false,
       false,
       "Public",
       "Package installation profile: Public"},
      {"may write only the private cache",
       nullptr,
       false,
       true,
       kNowhere,
       "",
       {},
       2,
       false,
       false,
       "Private",
       "Package installation profile: Private"},
      {"may write neither",
       nullptr,
       false,
       false,
       kNowhere,
       "",
       {},
       0,
       false,
       false,
       "Highest",
       "Package installation profile: Highest"},
      {"DEFAULT PRIVATE without INHERIT, only public allowed",
       nullptr,
       true,
       false,
       kNowhere,
       "<USERDOMAIN DEFAULT='PRIVATE'/>",
       {},
       0,
       false,
       false,
       "Private",
       "Package installation profile: Private"},
      {"the same on the 9x family ignores the USERDOMAIN",
       kWin9x,
       true,
       false,
       kNowhere,
       "<USERDOMAIN DEFAULT='PRIVATE'/>",
       {},
       2,
       false,
       false,
       "Public",
       "Package installation profile: Public"},
      {"DEFAULT public with USERSELECT: the user chooses, public preselected",
       nullptr,
       true,
       true,
       kNowhere,
       "<USERDOMAIN DEFAULT='public' USERSELECT='true' INHERIT='true'/>",
       {},
       2,
       false,
       true,
       "Public",
       " Package install default choice: Public"},
      {"DEFAULT Private without USERSELECT stays",
       nullptr,
       true,
       true,
       kNowhere,
       "<USERDOMAIN DEFAULT='Private'/>",
       {},
       2,
       false,
       false,
       "Private",
       "Package installation profile: Private"},
      {"DEFAULT Highest without USERSELECT takes public",
       nullptr,
       true,
       true,
       kNowhere,
       "<USERDOMAIN DEFAULT='HIGHEST'/>",
       {},
       2,
       false,
       false,
       "Public",
       "Package installation profile: Public"},
      {"an unknown DEFAULT counts as Highest",
       nullptr,
       false,
       true,
       kNowhere,
       "<USERDOMAIN DEFAULT='Everyone'/>",
       {},
       2,
       false,
       false,
       "Private",
       "Package installation profile: Private"},
      {"DEFAULT callout chooses the callout profile without rights",
       nullptr,
       false,
       false,
       kCalloutCache,
       "<USERDOMAIN DEFAULT='callout'/>",
       {},
       2,
       true,
       false,
       "Callout",
       "Package installation profile: Callout"},
      {"DEFAULT callout on the 9x family is ignored",
       kWin9x,
       true,
       true,
       kCalloutCache,
       "<USERDOMAIN DEFAULT='callout'/>",
       {},
       2,
       false,
       true,
       "Highest",
       " Package install default choice: Highest"},
      {"InstallProfile Callout forces the callout profile",
       nullptr,
       false,
       false,
       kNowhere,
       "",
       {{"InstallProfile", "Callout"}},
       2,
       false,
       false,
       "Callout",
       "Package installation profile: Callout"},
      {"InstallProfile callout in other letters is no callout",
       nullptr,
       false,
       false,
       kCalloutCache,
       "",
       {{"InstallProfile", "callout"}},
       0,
       false,
       false,
       "Highest",
       kDenied},
      {"an imposed profile where the package is",
       nullptr,
       true,
       true,
       kPrivateCache,
       "",
       {{"InstallerSetUserDomain", "Yes"}, {"InstallProfile", "Private"}},
       2,
       true,
       false,
       "Private",
       "Package installation profile: Private"},
      {"an imposed profile where the package is not",
       nullptr,
       true,
       true,
       kPrivateCache,
       "",
       {{"InstallerSetUserDomain", "true"}, {"InstallProfile", "Public"}},
       2,
       false,
       false,
       "Public",
       "Package installation profile: Public"},
      {"InstallerSetUserDomain that does not read true imposes nothing",
       nullptr,
       true,
       true,
       kPrivateCache,
       "",
       {{"InstallerSetUserDomain", "1"}, {"InstallProfile", "Public"}},
       2,
       true,
       false,
       "Private",
       "Package installation profile: Private"},
      {"a USERDOMAIN without INHERIT imposes nothing",
       nullptr,
       true,
       true,
       kNowhere,
       "<USERDOMAIN USERSELECT='true'/>",
       {{"InstallerSetUserDomain", "True"}, {"InstallProfile", "Private"}},
       2,
       false,
       true,
       "Highest",
       " Package install default choice: Highest"},
      {"on the 9x family the profile is imposed whatever the USERDOMAIN says",
       kWin9x,
       true,
       true,
       kNowhere,
       "<USERDOMAIN USERSELECT='true'/>",
       {{"InstallerSetUserDomain", "True"}, {"InstallProfile", "Private"}},
       2,
       false,
       false,
       "Private",
       "Package installation profile: Private"},
  };
  for (const ChooseCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh environment, so preferences written by the previous choice,
    // notably InstallerSetUserDomain True, cannot impose its profile.
    Reset(c.os, c.public_ok, c.private_ok, c.places, c.preferences);
    const ChoiceT choice = Choose(Description("", c.user_domain));
    EXPECT_EQ(choice.result, c.result);
    EXPECT_EQ(choice.found, c.found);
    EXPECT_EQ(choice.keep, c.keep);
    // No row describes a self-update package, so the launcher flag must stay false throughout.
    EXPECT_FALSE(choice.launcher);
    EXPECT_EQ(RawPreference("InstallProfile"), c.profile);
    // The choice sets InstallerSetUserDomain to True even when it refuses.
    EXPECT_EQ(RawPreference("InstallerSetUserDomain"), "True");
    const std::vector<std::string> log = log_testing::ReadLogTexts();
    ASSERT_FALSE(log.empty());
    // A chosen profile reports nothing to the user. A refusal reports exactly one error and still
    // ends the log with the profile line.
    if (c.result == 2) {
      EXPECT_EQ(log.back(), c.logged);
      EXPECT_TRUE(manager_->inform.reports.empty());
    } else {
      // rfind from position 0 works as a starts-with test, since it can only match at the start of
      // the line.
      EXPECT_EQ(log.back().rfind(kDenied, 0), 0u) << log.back();
      ASSERT_EQ(manager_->inform.reports.size(), 1u);
    }
  }
}

// Checks the four refusal lines in order, with their category and level prefix, and the single
// error shown. The second case is refused although public is writable, because the USERDOMAIN
// fixes Private and offers no choice.
TEST_F(InstallProfileTest, NoPermissionIsLoggedAndShown) {
  const struct {
    bool public_ok;
    const char* user_domain;
    std::vector<std::string> logged;
  } cases[] = {
      {false,
       "",
       {"(G, 6)] No permission to install package.",
        "(G, 6)]  Access to install to public cache: False",
        "(G, 6)]  Access to install to private cache: False",
        "(G, 6)] Package installation profile: Highest"}},
      {true,
       "<USERDOMAIN DEFAULT='PRIVATE'/>",
       {"(G, 6)] No permission to install package.",
        "(G, 6)]  Access to install to public cache: True",
        "(G, 6)]  Access to install to private cache: False",
        "(G, 6)] Package installation profile: Private"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_domain);
    // Private rights are refused in both cases; only public rights vary.
    Reset(nullptr, c.public_ok, false);
    EXPECT_EQ(Choose(Description("", c.user_domain)).result, 0);
    // LogLines keeps the "(G, 6)]" prefix that ReadLogTexts leaves out, so the level of each
    // refusal line is checked too.
    std::vector<std::string> lines = rules_testing::LogLines();
    ASSERT_GE(lines.size(), c.logged.size());
    // Drops all but the last c.logged.size() lines; the ASSERT above keeps the iterator arithmetic
    // inside the vector.
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(c.logged.size()));
    EXPECT_EQ(lines, c.logged);
    const std::vector<install_testing::RecordingInformC::ReportT> shown = {
        {kInstallNotPermitted,
         "You do not have permission to install this application. Refer to you system "
         "administrator for assistance."}};
    EXPECT_EQ(manager_->inform.reports, shown);
    EXPECT_EQ(RawPreference("InstallerSetUserDomain"), "True");
  }
}

// Covers the two paths that rewrite cache preferences. Callout points both user caches at
// CalloutPkgCache, and self-update points PublicPkgCache at PkgCacheDirectory.
TEST_F(InstallProfileTest, TheCalloutAndLauncherCasesSetTheCachePreferences) {
  // Forced by InstallProfile, and chosen by the USERDOMAIN.
  for (const auto& [preferences, user_domain] : std::vector<std::pair<PreferencesT, const char*>>{
           {{{"InstallProfile", "Callout"}}, ""}, {{}, "<USERDOMAIN DEFAULT='Callout'/>"}}) {
    SCOPED_TRACE(user_domain);
    // Tool is in the private cache too, yet found and the callout request come from the callout
    // lookup alone.
    Reset(nullptr, true, true, kCalloutCache | kPrivateCache, preferences);
    const ChoiceT choice = Choose(Description("", user_domain));
    EXPECT_EQ(choice.result, 2);
    EXPECT_TRUE(choice.found);
    EXPECT_STREQ(callout_.GetName(), "Tool");
    EXPECT_STREQ(callout_.GetInstallProfile().CStr(), "Callout");
    EXPECT_EQ(RawPreference("PublicPkgCache"), "C:\\pkgs\\Application\\Callout");
    EXPECT_EQ(RawPreference("PrivatePkgCache"), "C:\\pkgs\\Application\\Callout");
    // Only the self-update path writes IsDependent; the test expects "<missing>" for a preference
    // never set.
    EXPECT_EQ(RawPreference("IsDependent"), "<missing>");
  }

  // A self-update package always counts as found and goes to the launcher profile, whatever the
  // rights and the preferences say.
  for (const char* attributes : {" SELFUPDATE='1'", " TYPE='Policy' SELFUPDATE='yes'"}) {
    SCOPED_TRACE(attributes);
    // No rights, a forced Callout and an imposed profile are all set, to show the self-update
    // branch wins over each of them.
    Reset(nullptr, false, false, kNowhere,
          {{"InstallProfile", "Callout"}, {"InstallerSetUserDomain", "True"}});
    // The USERDOMAIN default Public is ignored too. SELFUPDATE='yes' and '1' both mark
    // self-update, and TYPE='Policy' changes only the store searched.
    const ChoiceT choice = Choose(Description(attributes, "<USERDOMAIN DEFAULT='Public'/>"));
    EXPECT_EQ(choice.result, 2);
    EXPECT_TRUE(choice.found);
    EXPECT_FALSE(choice.keep);
    EXPECT_TRUE(choice.launcher);
    EXPECT_EQ(RawPreference("InstallProfile"), "Launcher");
    EXPECT_EQ(RawPreference("IsDependent"), "False");
    EXPECT_EQ(RawPreference("PublicPkgCache"), "C:\\pkgs");
    // PrivatePkgCache stays unset because self-update rewrites only the public cache preference.
    EXPECT_EQ(RawPreference("PrivatePkgCache"), "<missing>");
    EXPECT_EQ(log_testing::ReadLogTexts().back(), "Package installation profile: Launcher");
  }
}

// Only the request of the profile where the store found Tool is filled. The private search ran and
// missed, and the callout lookup never ran.
TEST_F(InstallProfileTest, TheRequestOfTheProfileWhereThePackageIsIsFilled) {
  Reset(nullptr, true, true, kPublicCache);
  EXPECT_TRUE(Choose(Description("", "")).found);
  EXPECT_STREQ(public_.GetName(), "Tool");
  EXPECT_STREQ(public_.GetInstallProfile().CStr(), "Public");
  EXPECT_EQ(private_.GetName(), nullptr);
  EXPECT_EQ(callout_.GetName(), nullptr);

  // The description's TYPE picks the category, before PkgType: no policy cache holds Tool.
  Reset(nullptr, true, true, kPublicCache);
  // With nothing found in the policy store and both profiles writable, the decision goes to the
  // user: keep is true and found is false.
  const ChoiceT choice = Choose(Description(" TYPE='Policy'", ""));
  EXPECT_FALSE(choice.found);
  EXPECT_TRUE(choice.keep);
  EXPECT_EQ(public_.GetName(), nullptr);
}

// One row of the question table: the run flag, the profile passed in, the scripted reply, and what
// the question must return, leave in the profile and leave in InstallProfile.
struct AskCaseT {
  const char* what;
  bool install_flag;
  const char* profile;
  std::int32_t answer, index;  // the user's reply
  std::int32_t result;
  const char* chosen;  // the profile afterwards
  const char* preference;
};

// Without the install run flag the query is never asked, so answer and index in those rows are
// ignored. The result comes from the preselected index alone; for example, "private" in lower case
// preselects 0 and so becomes Public.
TEST_F(InstallProfileTest, AskInstallProfileAnswers) {
  // An index of 2 or -1, or an answer other than Ok or Cancel, fails with 0 and leaves the profile
  // and InstallProfile untouched. Cancel returns 3 and also changes nothing.
  const AskCaseT cases[] = {
      {"all users", true, "Highest", QueryAnswerOk, 0, 2, "Public", "Public"},
      {"personal", true, "Highest", QueryAnswerOk, 1, 2, "Private", "Private"},
      {"personal preselected, all users chosen", true, "Private", QueryAnswerOk, 0, 2, "Public",
       "Public"},
      {"cancelled", true, "Private", QueryAnswerCancel, 0, 3, "Private", "<missing>"},
      {"an index out of range", true, "Public", QueryAnswerOk, 2, 0, "Public", "<missing>"},
      {"a negative index", true, "Public", QueryAnswerOk, -1, 0, "Public", "<missing>"},
      {"another answer", true, "Public", QueryAnswerNo, 1, 0, "Public", "<missing>"},
      {"no install flag keeps Private", false, "Private", QueryAnswerCancel, 0, 2, "Private",
       "Private"},
      {"no install flag chooses Public", false, "Highest", QueryAnswerCancel, 1, 2, "Public",
       "Public"},
      {"no install flag, private in other letters", false, "private", QueryAnswerCancel, 1, 2,
       "Public", "Public"},
  };
  for (const AskCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    const std::uint32_t flags = KRContextC::kRunFlagsDefault;
    // Clearing only the install bit keeps the other default run flags, so that bit alone is why
    // the question is skipped.
    GetCurrentContext()->SetRunFlags(c.install_flag ? flags : flags & ~KRContextC::kRunFlagInstall);
    manager_->query.answer = c.answer;
    manager_->query.index = c.index;
    // The profile passed in decides the preselected choice, and the question writes the chosen
    // profile back into it.
    QVTStringC profile = QVTStringC::FromText(c.profile);
    EXPECT_EQ(installer_->AskInstallProfile(false, QVTStringC::FromText("Tool"), &profile),
              c.result);
    EXPECT_STREQ(profile.CStr(), c.chosen);
    EXPECT_EQ(RawPreference("InstallProfile"), c.preference);
    EXPECT_EQ(manager_->query.asked, c.install_flag ? 1 : 0);
    if (c.install_flag) {
      EXPECT_EQ(manager_->query.preselected, std::string(c.profile) == "Private" ? 1 : 0);
      // 9 is kProfileQuestionStyle, the style the installer passes for its radio question.
      EXPECT_EQ(manager_->query.offered, 9u);
      EXPECT_EQ(manager_->query.default_answer, QueryAnswerOk);
      // The manager's returned list must hold one entry after the question, matching the single
      // ReleaseInteraction call.
      EXPECT_EQ(manager_->returned.size(), 1u);
    }
    const std::vector<std::string> log = log_testing::ReadLogTexts();
    // Only a chosen profile is logged; cancel and failure leave the log empty.
    if (c.result == 2) {
      EXPECT_EQ(log,
                std::vector<std::string>{std::string("Package installation profile: ") + c.chosen});
    } else {
      EXPECT_TRUE(log.empty());
    }
    // The run flags live on the shared context, which Reset does not restore, so they are put back
    // before the next case.
    GetCurrentContext()->SetRunFlags(flags);
  }
}

// The choices replace ';' in the title with ',' while the question keeps it, since only the
// choices are split at ';'.
TEST_F(InstallProfileTest, TheProfileQuestionIsWordedForInstallAndUpdate) {
  const struct {
    bool update;
    const char* title;
    const char* choices;
    const char* question;
  } cases[] = {
      {false, "Tool", "Install \"Tool\" for all users;Install \"Tool\" for your personal use only",
       "Select the user(s) that will have access to\n\"Tool\" after it is installed\n"},
      {true, "Tool",
       "Update existing installation of \"Tool\" for all users;"
       "Update your existing personal installation of \"Tool\"",
       "Select the user(s) that will have access to\n\"Tool\" after it is installed\n"},
      // A ';' in the title would split a choice in two.
      {false, "A;B", "Install \"A,B\" for all users;Install \"A,B\" for your personal use only",
       "Select the user(s) that will have access to\n\"A;B\" after it is installed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Reset();
    QVTStringC profile;
    // The scripted query answers Ok with index 0 by default, so each case returns kProfileChosen.
    EXPECT_EQ(installer_->AskInstallProfile(c.update, QVTStringC::FromText(c.title), &profile), 2);
    EXPECT_EQ(manager_->query.choices, c.choices);
    EXPECT_EQ(manager_->query.message, c.question);
    EXPECT_EQ(manager_->query.caption, "Choose user(s) to install for");
  }
}

}  // namespace
}  // namespace install_profile_test
