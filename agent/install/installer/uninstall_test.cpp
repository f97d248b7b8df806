/*
 * Tests the package installer's Uninstall against a recording interaction manager. UninstallTest
 * registers a counting context class by name, then checks three things: the self-update name, the
 * self-patch flag and requests without a name all finish before any context is made; with no class
 * registered the uninstall fails quietly; and a callout package that cannot be activated is
 * reported, and its context is released. UninstallInstalledTest installs "Tool" in one run and
 * creates its uninstall registry key. It then builds a fresh installer and summary for a second
 * run. The checks cover handler calls, the cache index, the key, the last log outcome line, the
 * question shown and the callout records.
 */
#include "agent/install/installer/uninstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/describe/lines/self_update.h"
#include "agent/install/installer/callout_packages.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_package_fixture.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/installer/testing/object_model.h"
#include "agent/install/installer/uninstall_entry.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/pkgcache/launcher_app.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/class_factory.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/pkg_summary.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/reg_key.h"
#include "common/runtime/file_queries.h"

namespace {

using install_testing::RawPreference;

// {6A1C5D20-3B7E-4F0A-9C51-2E8D4B7A1F03}
constexpr plat::CLSID kTestContextClass = {
    0x6A1C5D20, 0x3B7E, 0x4F0A, {0x9C, 0x51, 0x2E, 0x8D, 0x4B, 0x7A, 0x1F, 0x03}};

// An object-model context that counts how many are made and how many are still alive.
class CountedContextC final : public KrlContextC {
 public:
  // Both counters are static, so every instance made through the factory adds to them; made goes
  // back to 0 only in ContextRegistrationC's constructor, and alive falls only in the destructor.
  CountedContextC() {
    ++made;
    ++alive;
  }
  static int made;
  static int alive;

 private:
  // Private, so no outside code can delete an instance directly; alive returning to 0 after a run
  // means every context the run made was destroyed.
  ~CountedContextC() override { --alive; }
};
int CountedContextC::made = 0;
int CountedContextC::alive = 0;

using ContextFactoryC = objects_testing::TestClassFactoryC<CountedContextC>;

// Serves "QVT.kR.Launcher.Context" with CountedContextC for the life of the object.
class ContextRegistrationC {
 public:
  // Resets made so each test counts from zero, then registers the factory before binding the name
  // to the class id, so a lookup by name finds a class object; the destructor undoes the two steps
  // in reverse order.
  ContextRegistrationC() {
    CountedContextC::made = 0;
    GetComRegistry()->RegisterClassObject(kTestContextClass, &factory_, &cookie_);
    GetComRegistry()->RegisterName(Name(), kTestContextClass);
  }
  ~ContextRegistrationC() {
    GetComRegistry()->UnregisterName(Name());
    GetComRegistry()->RevokeClassObject(cookie_);
  }
  ContextRegistrationC(const ContextRegistrationC&) = delete;
  ContextRegistrationC& operator=(const ContextRegistrationC&) = delete;

 private:
  static StringC Name() { return StringC::FromText("QVT.kR.Launcher.Context", kEncAscii); }

  ContextFactoryC factory_;
  // Filled by RegisterClassObject and needed by RevokeClassObject.
  plat::DWORD cookie_ = 0;
};

class UninstallTest : public ::testing::Test {
 protected:
  // Uninstalls a request of that name (null: none) and self-patch flag, with the record when
  // one is given; checks that nothing was asked or logged, or, with callout_refused, that only
  // the missing callout manager was logged and shown.
  std::int32_t Uninstall(const char* name, bool self_patch, zud_LauncherAppC* record,
                         bool callout_refused = false) {
    std::int32_t result = -1;
    {
      // The installer lives only in this inner scope, so it is destroyed before the checks below
      // read the manager and the log.
      lod_PkgInstallerC installer(&manager_, SymbolSetC());
      LaunchRequestC request;
      request.SetName(name);
      request.SetSelfPatch(self_patch);
      PkgSummaryC summary;
      result = installer.Uninstall(&summary, request, record);
    }
    // The run must take the log, progress and inform interactions first and in that order; at most
    // the first three taken ids are compared, so a run that took only two gives a shorter vector
    // and fails the check.
    const std::vector<std::int32_t> borrowed = {InteractionIdLog, InteractionIdProgress,
                                                InteractionIdInform};
    EXPECT_EQ(std::vector<std::int32_t>(
                  manager_.taken.begin(),
                  manager_.taken.begin() + std::min(manager_.taken.size(), borrowed.size())),
              borrowed);
    if (callout_refused) {
      EXPECT_EQ(manager_.inform.reports.size(), 1u);
      // Guards the index so a failed size check does not also read past an empty vector.
      if (!manager_.inform.reports.empty()) {
        EXPECT_EQ(manager_.inform.reports[0].text, kCalloutPackageRequiredText + 4);
      }
      // The activation failure must be the last line the run logged.
      EXPECT_EQ(log_testing::ReadLogTexts().back(), "Callout manager activation failed");
    } else {
      EXPECT_TRUE(manager_.inform.reports.empty());
      EXPECT_TRUE(log_testing::ReadLogTexts().empty());
    }
    // Cleared so the next call in a loop starts with no taken ids or reports; otherwise the prefix
    // check above would see the earlier run's ids.
    manager_.taken.clear();
    manager_.inform.reports.clear();
    return result;
  }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
};

// The self-update name, the self-patch flag without a name, and the self-patch flag with a name
// all return done without making a context.
TEST_F(UninstallTest, TheAgentsOwnPackagesAreLeftInPlace) {
  const ContextRegistrationC contexts;
  EXPECT_EQ(Uninstall(kSelfUpdatePackageId, false, nullptr), kInstallDone);
  EXPECT_EQ(Uninstall(nullptr, true, nullptr), kInstallDone);
  EXPECT_EQ(Uninstall("Editor", true, nullptr), kInstallDone);
  EXPECT_EQ(CountedContextC::made, 0);
}

// No usable name exists in any case: none in the request, an empty one, or an empty one beside a
// record that has no name either.
TEST_F(UninstallTest, APackageWithoutANameFailsBeforeAnyContextIsMade) {
  const ContextRegistrationC contexts;
  zud_LauncherAppImpC unnamed;
  const struct {
    const char* what;
    const char* name;
    zud_LauncherAppC* record;
  } cases[] = {
      {"no name, no record", nullptr, nullptr},
      {"empty name, no record", "", nullptr},
      {"empty name, unnamed record", "", &unnamed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Uninstall(c.name, false, c.record), kInstallFailed);
  }
  EXPECT_EQ(CountedContextC::made, 0);
}

// No ContextRegistrationC here, so the name resolves to nothing; the helper's default checks
// require that nothing was shown or logged.
TEST_F(UninstallTest, WithoutAContextItFailsSilently) {
  EXPECT_EQ(Uninstall("Editor", false, nullptr), kInstallFailed);
}

TEST_F(UninstallTest, ACalloutPackageThatCannotBeActivatedIsShownAndFailsAndReleasesTheContext) {
  const ContextRegistrationC contexts;
  zud_LauncherAppImpC record;
  record.SetName("Viewer");
  record.SetTitle("The Viewer");
  record.SetVersion("3.0");
  const struct {
    const char* what;
    const char* name;
    zud_LauncherAppC* record;
  } cases[] = {
      {"the request's name", "Editor", nullptr},
      {"the record's name when the request has none", nullptr, &record},
      {"the request's name beside a record", "Editor", &record},
  };
  // The refusal is shown through the interactions of the run's context.
  GetCurrentContext()->SetInteractionManager(&manager_);
  // Each case must make exactly one new context (made rises by one per case) and leave alive at 0,
  // so the context was destroyed before Uninstall returned; the name comes from the request, from
  // the record, or from the request when both are given.
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Uninstall(c.name, false, c.record, true), kInstallFailed);
    EXPECT_EQ(CountedContextC::made, ++made);
    EXPECT_EQ(CountedContextC::alive, 0);
  }
  // Detaches the fixture's manager from the current context before the fixture is destroyed.
  GetCurrentContext()->SetInteractionManager(nullptr);
  DestroyAppStoreSet();
}

// A package installed in a run of its own ("Tool", through the tests' launchers), with its
// Add/Remove Programs entry, and then uninstalled in the next run.
class UninstallInstalledTest : public install_testing::InstallPackageTest {
 protected:
  // Stops when the base setup failed fatally, so InstallTool never runs on a broken fixture.
  void SetUp() override {
    InstallPackageTest::SetUp();
    if (HasFatalFailure()) return;
    InstallTool();
  }
  void TearDown() override {
    // The object model is released before the base fixture's teardown runs.
    object_model_.reset();
    InstallPackageTest::TearDown();
  }

  // Installs Tool with the preference Install=1 and a fresh object model, then checks the index
  // lists it. It creates the uninstall key and copies the request into installed_. It also builds
  // a new installer and summary for the uninstall run and clears the launcher calls and the
  // callout script. Tests that loop call it again for each case.
  void InstallTool() {
    object_model_.reset();
    Reset({{"Install", "1"}});
    object_model_ = std::make_unique<install_testing::ObjectModelC<>>();
    ASSERT_EQ(Install(Tool()), kInstallDone);
    ASSERT_TRUE(InCache());
    // The test creates the key itself, so HasEntry afterwards reflects only what the uninstall did
    // to it.
    ASSERT_TRUE(RegKeyC(plat::HKEY_LOCAL_MACHINE, EntryPath().c_str()).CreateKey().Succeeded());
    installed_ = request_;
    // The uninstall is a run of its own.
    installer_ = std::make_unique<lod_PkgInstallerC>(manager_.get(), SymbolSetC());
    summary_ = std::make_unique<PkgSummaryC>();
    launchers_->calls.clear();
    install_testing::Callouts() = install_testing::CalloutScriptT();
    // The log manager is released and the log file deleted, so Outcome and ReadLogTexts see only
    // the uninstall run's lines.
    ReleaseLogManager(true);
    RemoveFileForced(log_testing::kLogFile, true);
  }
  // The application record as the application caches would give it.
  void SetRecord(const char* copyright = nullptr) {
    record_.SetName("Tool");
    record_.SetTitle("The tool");
    record_.SetVersion("1,2,0,0");
    record_.SetCopyright(copyright);
    record_.SetCacheName(QVTStringC::FromText("Public"));
    record_.SetDirectory("C:\\apps\\public");
  }
  // Without a record, a null pointer is passed, and no handler is launched (see the test at the
  // end).
  std::int32_t Uninstall(bool with_record = true) {
    return installer_->Uninstall(summary_.get(), installed_, with_record ? &record_ : nullptr);
  }

  static std::string EntryPath() {
    return Sys8StringBufC(GetUninstallKeyPath(FromSystem8("Tool"))).Text();
  }
  // A failed key query counts as no entry; true needs both a successful query and an existing key.
  static bool HasEntry() {
    bool exists = false;
    return RegKeyC(plat::HKEY_LOCAL_MACHINE, EntryPath().c_str()).ExistsKey(&exists).Succeeded() &&
           exists;
  }
  static bool InCache() {
    // A plain text search of the public index for the name attribute, with no XML parsing.
    return log_testing::ReadFile(install_testing::kPublicIndex).find("Name=\"Tool\"") !=
           std::string::npos;
  }
  // The last outcome line of the log.
  static std::string Outcome() {
    // Keeps the last line that starts with "Uninstall "; rfind at position 0 is a prefix test. The
    // result is empty when no line matches.
    std::string outcome;
    for (const std::string& line : log_testing::ReadLogTexts()) {
      if (line.rfind("Uninstall ", 0) == 0) outcome = line;
    }
    return outcome;
  }

  std::unique_ptr<install_testing::ObjectModelC<>> object_model_;
  LaunchRequestC installed_;
  zud_LauncherAppImpC record_;
};

TEST_F(UninstallInstalledTest, TheHandlerRunsOnTheContentsFileAndThePackageAndEntryGo) {
  SetRecord();
  EXPECT_EQ(Uninstall(), kInstallDone);
  ASSERT_EQ(Calls(), std::vector<std::string>{"krc:Uninstall"});
  // The handler's stage file is contents.krc in the package's folder under the record's directory.
  EXPECT_EQ(launchers_->calls[0].attributes.at("stageName"),
            "C:\\apps\\public\\Tool\\contents.krc");
  EXPECT_FALSE(InCache());
  EXPECT_FALSE(HasEntry());
  EXPECT_EQ(Outcome(), "Uninstall completed OK \x93Tool[public](1,2,0,0)\x94");
  // The question (Yes the default of No and Yes), the callout package before, its actions after.
  EXPECT_EQ(manager_->query.offered, 6u);
  EXPECT_EQ(manager_->query.default_answer, 4);
  EXPECT_EQ(install_testing::Callouts().packages, std::vector<std::string>{"Tool"});
  EXPECT_EQ(install_testing::Callouts().invoked, std::vector<std::string>{"Tool"});
  // After the run the preferences hold the record's name, title and version, with the
  // security-patch flag "False".
  EXPECT_EQ(RawPreference("PkgName"), "Tool");
  EXPECT_EQ(RawPreference("PkgTitle"), "The tool");
  EXPECT_EQ(RawPreference("PkgVersion"), "1,2,0,0");
  EXPECT_EQ(RawPreference("IsSecurityPatch"), "False");
}

TEST_F(UninstallInstalledTest, UnpackFoldersThatACutShortInstallLeftGoWithThePackage) {
  SetRecord();
  // The host folder under the test root that the path C:\apps\public\Tool is written to.
  const std::string folder = env_->RootPath() + "/drive_c/apps/public/Tool";
  for (const char* name : {"~unpack0\\0", "~unpack12\\3", "~unpackx\\0"}) {
    ASSERT_TRUE(log_testing::WriteFile(("C:\\apps\\public\\Tool\\" + std::string(name)).c_str(),
                                       "unpacked"));
  }
  EXPECT_EQ(Uninstall(), kInstallDone);
  EXPECT_FALSE(std::filesystem::exists(folder + "/~unpack0"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/~unpack12"));
  // Only "~unpack" and digits name an unpack folder; a folder that still holds something stays.
  EXPECT_TRUE(std::filesystem::exists(folder + "/~unpackx/0"));

  // A folder that held nothing but leftovers goes with them.
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\public\\Tool\\~unpack1\\0", "unpacked"));
  // Called directly, with no uninstall, on a folder holding only one unpack leftover.
  RemoveInterruptedUnpacks(record_);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(UninstallInstalledTest, NoKeepsEverythingButStillRunsTheCalloutActions) {
  SetRecord();
  // With the answer this test treats as No, the run is cancelled, nothing is launched, the cache
  // entry and the key stay, and the callout actions still run.
  manager_->query.message_answer = 2;
  EXPECT_EQ(Uninstall(), kInstallCancelled);
  EXPECT_TRUE(launchers_->calls.empty());
  EXPECT_TRUE(InCache());
  EXPECT_TRUE(HasEntry());
  EXPECT_EQ(install_testing::Callouts().invoked, std::vector<std::string>{"Tool"});
  EXPECT_EQ(Outcome(), "Uninstall CANCELLED \x93Tool[public](1,2,0,0)\x94");
}

TEST_F(UninstallInstalledTest, TheQuestionFollowsThePackageFilesAndTheDetailsTheRecord) {
  // Each package file is named pkg plus its suffix in the installed application directory.
  const std::string folder = std::string(installed_.GetApplicationDirectory()) + "\\pkg";
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;  // suffix and contents
    const char* copyright;
    const char* heading;
    const char* details;
  } cases[] = {
      {"no package file", {}, nullptr, "Uninstall \"The tool\"?", "Version 1,2,0,0\n"},
      {"a ZIP archive", {{".zip", "zip"}}, nullptr, "Uninstall ZIP archive?", "Version 1,2,0,0\n"},
      {"a setup program",
       {{".exe", "exe"}},
       "(c) Tools Inc.",
       "Uninstall setup program?",
       "(c) Tools Inc."},
      {"both: the archive counts",
       {{".exe", "exe"}, {".zip", "zip"}},
       nullptr,
       "Uninstall ZIP archive?",
       "Version 1,2,0,0\n"},
      {"an empty archive does not count",
       {{".zip", ""}},
       nullptr,
       "Uninstall \"The tool\"?",
       "Version 1,2,0,0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reinstalls for each case, which also gives each case a new installer and summary.
    InstallTool();
    SetRecord(c.copyright);
    for (const auto& [suffix, bytes] : c.files) {
      ASSERT_TRUE(log_testing::WriteFile((folder + suffix).c_str(), bytes));
    }
    manager_->query.message_answer = 2;  // nothing removed, so that the next case can install
    manager_->query.asked.clear();
    manager_->shown.headings.clear();
    manager_->shown.titles.clear();
    EXPECT_EQ(Uninstall(), kInstallCancelled);
    ASSERT_EQ(manager_->query.asked.size(), 1u);
    // The question must begin with the case's heading followed by ": " (a prefix test), and must
    // name the title in quotes.
    EXPECT_EQ(manager_->query.asked[0].rfind(std::string(c.heading) + ": ", 0), 0u)
        << manager_->query.asked[0];
    EXPECT_NE(manager_->query.asked[0].find("\"The tool\""), std::string::npos);
    EXPECT_EQ(manager_->shown.titles, std::vector<std::string>{"Uninstall \"The tool\""});
    EXPECT_EQ(manager_->shown.headings, std::vector<std::string>{c.details});
    // The case's files are removed so the next case sees only its own.
    for (const auto& [suffix, bytes] : c.files) {
      RemoveFileForced((folder + suffix).c_str(), true);
    }
  }
}

TEST_F(UninstallInstalledTest, AHandlerThatFailsOrCancelsKeepsThePackageAndItsEntry) {
  const struct {
    const char* what;
    std::uint32_t flags;  // the summary's word after the handler
    std::int32_t result;
    const char* outcome;
  } cases[] = {
      // The summary starts as succeeded: a handler that only adds its failure leaves 0x3.
      {"failed over succeeded", kPkgSucceeded | kPkgFailed, kInstallFailed, "FAILED"},
      {"failed alone", kPkgFailed, kInstallFailed, "FAILED"},
      {"cancelled over succeeded", kPkgSucceeded | kPkgCancelled, kInstallCancelled, "CANCELLED"},
      {"cancelled and failed: the cancel counts", kPkgFailed | kPkgCancelled, kInstallCancelled,
       "CANCELLED"},
      {"succeeded, with a reboot wanted", kPkgSucceeded | kPkgRebootWanted, kInstallDone,
       "completed OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallTool();
    SetRecord();
    // Sets the summary word the test launcher leaves behind, which decides the result; for example
    // kPkgFailed | kPkgCancelled gives cancelled.
    launchers_->flags = c.flags;
    EXPECT_EQ(Uninstall(), c.result);
    EXPECT_EQ(Calls(), std::vector<std::string>{"krc:Uninstall"});
    EXPECT_NE(Outcome().find(c.outcome), std::string::npos) << Outcome();
    // The package and its key stay exactly when the run did not finish as done.
    EXPECT_EQ(InCache(), c.result != kInstallDone);
    EXPECT_EQ(HasEntry(), c.result != kInstallDone);
    EXPECT_EQ(install_testing::Callouts().invoked, std::vector<std::string>{"Tool"});
    if (c.result == kInstallDone) break;  // nothing left to uninstall
    // Removes Tool from the current Application store, so the next case's InstallTool starts from
    // a cache without it.
    GetAppStoreSet(QVTStringC::FromText("Application"))
        ->GetCurrentStore()
        ->RemovePackageByName(QVTStringC::FromText("Tool"), installed_.GetInstallProfile());
  }
}

TEST_F(UninstallInstalledTest,
       WithoutARecordNoHandlerRunsAndAFailedCacheRemovalStillDeletesTheEntry) {
  // Without a record, no handler runs, yet both the cache entry and the key are removed.
  EXPECT_EQ(Uninstall(false), kInstallDone);
  EXPECT_TRUE(launchers_->calls.empty());
  EXPECT_FALSE(InCache());
  EXPECT_FALSE(HasEntry());

  // Already gone from its cache: the removal fails, the entry (made again) still goes.
  ASSERT_TRUE(RegKeyC(plat::HKEY_LOCAL_MACHINE, EntryPath().c_str()).CreateKey().Succeeded());
  // A fresh summary, as InstallTool makes, for the second run.
  summary_ = std::make_unique<PkgSummaryC>();
  EXPECT_EQ(Uninstall(false), kInstallFailed);
  EXPECT_FALSE(HasEntry());
  EXPECT_NE(Outcome().find("Uninstall FAILED"), std::string::npos) << Outcome();
}

}  // namespace
