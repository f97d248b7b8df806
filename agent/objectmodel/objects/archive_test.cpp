/*
 * Tests KrlArchiveC against a scripted test launcher registered for the "osd" archive type. Each
 * case embeds an archive on the stack with one reference, sets attributes such as href, stageName,
 * archiveType and lastModified, and calls Install, Uninstall, Launch or Stage. It then checks the
 * launcher's record (calls made, attributes seen, whether the stage file existed), the summary
 * flags, the temporary directory, the logged texts and which kit context is current. The
 * registration keeps one script and one record for the whole test, so loops clear the record
 * before each case. Preferences live in the current kit context, so cases that change them push a
 * copy first and pop it afterwards.
 */
#include "agent/objectmodel/objects/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "agent/objectmodel/objects/testing/test_launcher.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using log_testing::FileExists;
using log_testing::WriteFile;
using objects_testing::kAbsent;
using objects_testing::LauncherRecordT;
using objects_testing::LauncherScriptT;
using objects_testing::LiveObjectCount;
using objects_testing::TestLauncherC;
using objects_testing::TestLauncherRegistrationC;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

using Calls = std::vector<std::string>;

// Written by SetUp. Several tests check that it survives every operation: a local stage file is
// run where it lies and is not deleted.
constexpr char kLocalFile[] = "C:\\pkgs\\local.osd";
// The TempDirectory value of the environment; SetUp creates it under the root as drive_c/temp, and
// fetched packages get their stage files here.
constexpr char kTempDirectory[] = "C:\\temp";

// The value of the preference in the current kit context.
std::string Preference(const char* name) {
  // Reads the value through whichever context is current, so a value set in a pushed copy is seen
  // only until that copy is popped.
  return Utf8(EnvPreferencesC(GetCurrentContext()->GetEnvironment()).GetValueByName(S(name)));
}

// Writes into the current context; callers push a copy first so the value does not leak into later
// cases.
void SetPreference(const char* name, const char* value) {
  EnvPreferencesC(GetCurrentContext()->GetEnvironment()).SetValueByName(S(name), S(value));
}

// A machine root with a temporary directory and a local package file, a launcher registered for
// "osd", and the caller's summary. Each case builds its archive as the driver does: embedded,
// referenced once.
class ArchiveTest : public ::testing::Test {
 protected:
  // The temporary directory must exist before any archive reserves a stage file. The live-object
  // count is taken last, so each test can compare against it.
  void SetUp() override {
    environment_.Set("TempDirectory", kTempDirectory);
    std::filesystem::create_directories(environment_.RootPath() + "/drive_c/temp");
    ASSERT_TRUE(WriteFile(kLocalFile, "<softpkg/>"));
    objects_before_ = LiveObjectCount();
  }
  // Every launcher the registration made must have been released by the end of each test.
  void TearDown() override {
    EXPECT_EQ(osd_.Record().alive, 0);
    ReleaseLogManager(true);
  }

  // The files in the temporary directory.
  std::vector<std::string> TempFiles() const {
    // Only the file names are collected, so a test can assert that a fetched package's stage file
    // was deleted after the run.
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(environment_.RootPath() + "/drive_c/temp")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  log_testing::LogTestEnvironment environment_;
  // Registered with an empty script. Several tests set no archiveType and still reach this
  // launcher.
  TestLauncherRegistrationC osd_{"osd", {}};
  PkgSummaryC summary_;
  // Each embedded archive adds one live object, because its embedding reference is never given
  // back.
  std::int32_t objects_before_ = 0;
};

// With no href the stage name is used as it stands and also becomes fullName. The launcher's
// install status, here a custom success code, becomes the archive's result unchanged. The flags,
// name and type the launcher writes through SummaryHolderI end up in the caller's summary.
TEST_F(ArchiveTest, ALocalFileIsRunWhereItLies) {
  osd_.Script().install = plat::MakeHResult(0x20990002);
  osd_.Script().flags = 0x101;
  osd_.Script().name = "Local Package";
  osd_.Script().type = "Application";
  KRContextC* caller_context = GetCurrentContext();
  {
    // The caller's summary, with no parent launcher and no context. AddRef gives the single
    // reference a driver would hold.
    KrlArchiveC archive(&summary_, nullptr, nullptr);
    archive.AddRef();
    archive.SetAttribute("stageName", kLocalFile);
    archive.SetBooleanAttribute("sourceFromCache", false);
    archive.SetAttribute("P2PRequest", "None");
    EXPECT_EQ(archive.Install(), plat::MakeHResult(0x20990002));
    EXPECT_EQ(Utf8(archive.GetAttribute(S("fullName"))), kLocalFile);
  }
  const LauncherRecordT& record = osd_.Record();
  EXPECT_EQ(record.calls, (Calls{"Initialize", "Install"}));
  EXPECT_EQ(record.href, kAbsent);
  EXPECT_EQ(record.stage_name, kLocalFile);
  EXPECT_EQ(record.full_name, kLocalFile);
  EXPECT_EQ(record.source_from_cache, "False");
  EXPECT_EQ(record.p2p_request, "None");
  EXPECT_TRUE(record.stage_existed);
  EXPECT_TRUE(record.had_summary);
  EXPECT_TRUE(FileExists(kLocalFile));
  EXPECT_EQ(summary_.GetFlags(), 0x101u);
  EXPECT_STREQ(summary_.GetName().get(), "Local Package");
  EXPECT_STREQ(summary_.GetType().get(), "Application");
  EXPECT_EQ(GetCurrentContext(), caller_context);
  // The embedding reference is never given back; nothing else is left.
  EXPECT_EQ(LiveObjectCount(), objects_before_ + 1);
}

// For each href the archive reserves a new stage file KRL<digits> in the temporary directory and
// deletes it after the run, whether the launcher succeeds or fails. The extension follows the
// examples: "pkg.cab.gz" gives ".cab", "pkg.c-b" gives none, and "app.OSD" keeps ".OSD".
TEST_F(ArchiveTest, AFileToFetchGetsATemporaryFileThatTheRunDeletes) {
  const struct {
    const char* href;
    plat::HRESULT status;
    const char* pattern;  // the stage file's name
  } cases[] = {
      {"http://server/pkgs/pkg.cab.gz", plat::S_OK, "KRL[0-9]+\\.cab"},
      {"http://server/pkgs/pkg.c-b", plat::E_FAIL, "KRL[0-9]+"},
      {"http://server/pkgs/app.OSD", plat::MakeHResult(0x80070005), "KRL[0-9]+\\.OSD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    osd_.ClearRecord();
    osd_.Script().install = c.status;
    KrlArchiveC archive(&summary_, nullptr, nullptr);
    archive.AddRef();
    archive.SetAttribute("href", c.href);
    archive.SetAttribute("archiveType", "osd");
    EXPECT_EQ(archive.Install(), c.status);
    const LauncherRecordT& record = osd_.Record();
    EXPECT_EQ(record.calls, (Calls{"Initialize", "Install"}));
    EXPECT_EQ(record.href, c.href);
    EXPECT_TRUE(record.stage_existed);
    // "C:\temp\" is 8 characters, so substr(8) leaves only the file name for the pattern to match.
    ASSERT_THAT(record.stage_name, MatchesRegex("C:\\\\temp\\\\.*"));
    EXPECT_THAT(record.stage_name.substr(8), MatchesRegex(c.pattern));
    EXPECT_EQ(record.full_name, record.stage_name);
    EXPECT_THAT(TempFiles(), IsEmpty());
  }
}

// A stage file already present with no lastModified is deleted before the run, so the launcher
// finds none (stage_existed false). With lastModified the copy is kept and used. An explicit
// fullName passes through unchanged in both cases.
TEST_F(ArchiveTest, AStagedCopyWithoutModificationTimeIsDeletedBeforeTheRun) {
  for (const bool last_modified : {false, true}) {
    SCOPED_TRACE(last_modified ? "lastModified" : "no lastModified");
    osd_.ClearRecord();
    ASSERT_TRUE(WriteFile("C:\\temp\\staged.osd", "old copy"));
    KrlArchiveC archive(&summary_, nullptr, nullptr);
    archive.AddRef();
    archive.SetAttribute("href", "http://server/staged.osd");
    archive.SetAttribute("stageName", "C:\\temp\\staged.osd");
    archive.SetAttribute("fullName", "the full name");
    if (last_modified) archive.SetAttribute("lastModified", "1000");
    EXPECT_EQ(archive.Install(), plat::S_OK);
    EXPECT_EQ(osd_.Record().stage_existed, last_modified);
    EXPECT_EQ(osd_.Record().full_name, "the full name");
    // Not reserved by this run: not deleted after it.
    EXPECT_EQ(FileExists("C:\\temp\\staged.osd"), last_modified);
  }
}

// A stage name that is empty, a folder (with or without a trailing backslash) or the temporary
// directory itself is not deleted. One message is logged and the launcher still runs with that
// stage name.
TEST_F(ArchiveTest, AStageNameThatIsNoFileIsLeftAloneAndTheRunGoesOn) {
  // A file inside the folder proves the folder was not removed.
  ASSERT_TRUE(WriteFile("C:\\temp\\folder\\inner.txt", "kept"));
  const struct {
    const char* stage_name;
    const char* last_modified;  // null: absent
    bool logged;
  } cases[] = {
      {"C:\\temp\\folder", nullptr, true},
      {"C:\\temp\\folder\\", nullptr, true},
      {"C:\\temp", nullptr, true},
      {"", nullptr, true},
      // Present with an empty value: the staged copy is current, nothing to delete.
      {"C:\\temp\\folder", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.stage_name + "\"");
    osd_.ClearRecord();
    // The snapshot lets each case compare only the message it adds.
    const std::vector<std::string> log_before = log_testing::ReadLogTexts();
    KRContextC* caller_context = GetCurrentContext();
    KrlArchiveC archive(&summary_, nullptr, nullptr);
    archive.AddRef();
    archive.SetAttribute("href", "http://server/pkg.osd");
    archive.SetAttribute("stageName", c.stage_name);
    archive.SetAttribute("archiveType", "osd");
    if (c.last_modified != nullptr) archive.SetAttribute("lastModified", c.last_modified);
    EXPECT_EQ(archive.Install(), plat::S_OK);
    EXPECT_EQ(osd_.Record().calls, (Calls{"Initialize", "Install"}));
    EXPECT_EQ(osd_.Record().stage_name, c.stage_name);
    EXPECT_TRUE(FileExists("C:\\temp\\folder\\inner.txt"));
    EXPECT_EQ(GetCurrentContext(), caller_context);
    std::vector<std::string> expected_log = log_before;
    if (c.logged) {
      expected_log.push_back(std::string("The staged file \x93") + c.stage_name +
                             "\x94 is not deleted: the name is empty or names a folder.");
    }
    EXPECT_EQ(log_testing::ReadLogTexts(), expected_log);
  }
}

// For each row and each of the three operations, the scope pushed before the call must still be
// current afterwards. This holds when the launcher succeeds, fails, refuses in Initialize or does
// not exist for "zip". A refusal or a missing launcher gives kNoLauncherRan for every operation;
// otherwise the launcher's status is the result.
TEST_F(ArchiveTest, EveryOperationLeavesTheCallersKitContextCurrent) {
  const struct {
    const char* what;
    const char* type;
    const char* href;  // null: none
    plat::HRESULT initialize;
    plat::HRESULT status;          // of the launcher's operation
    plat::HRESULT install, other;  // the archive's results
  } cases[] = {
      {"success", "osd", nullptr, plat::S_OK, plat::S_OK, plat::S_OK, plat::S_OK},
      {"failure", "osd", "http://server/pkg.osd", plat::S_OK, plat::E_FAIL, plat::E_FAIL,
       plat::E_FAIL},
      {"refusal", "osd", nullptr, plat::E_FAIL, plat::S_OK, kNoLauncherRan, kNoLauncherRan},
      {"no launcher", "zip", "http://server/pkg.zip", plat::S_OK, plat::S_OK, kNoLauncherRan,
       kNoLauncherRan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    osd_.Script().initialize = c.initialize;
    // One status serves all three launcher operations, so a single row checks Install, Uninstall
    // and Launch alike.
    osd_.Script().install = osd_.Script().uninstall = osd_.Script().launch = c.status;
    // The launcher writes PkgType during its run, which must not replace the current context.
    osd_.Script().preferences = {{"PkgType", "Learnt"}};
    using Operation = plat::HRESULT (KrlArchiveC::*)();
    const struct {
      Operation operation;
      plat::HRESULT result;
    } operations[] = {{&KrlArchiveC::Install, c.install},
                      {static_cast<Operation>(&KrlArchiveC::Uninstall), c.other},
                      {&KrlArchiveC::Launch, c.other}};
    for (const auto& o : operations) {
      // Each operation runs in its own pushed copy, and Pop drops whatever the run left in it.
      KRContextC* scope = GetCurrentContext()->PushCopy();
      KrlArchiveC archive(&summary_, nullptr, nullptr);
      archive.AddRef();
      archive.SetAttribute("archiveType", c.type);
      if (c.href != nullptr) archive.SetAttribute("href", c.href);
      archive.SetAttribute("stageName", kLocalFile);
      archive.SetAttribute("lastModified", "1");
      EXPECT_EQ((archive.*o.operation)(), o.result);
      EXPECT_EQ(GetCurrentContext(), scope);
      // The launcher must already be released when the operation returns.
      EXPECT_EQ(osd_.Record().alive, 0);
      scope->Pop();
    }
  }
  EXPECT_TRUE(FileExists(kLocalFile));
}

// An unusable temporary directory makes Install fail with E_FAIL before any launcher is made.
// Neither stageName nor fullName is set, and exactly one message naming the directory is logged.
TEST_F(ArchiveTest, NoTemporaryFileMeansNoRunAndALoggedMessage) {
  environment_.Set("TempDirectory", "C:\\missing");
  KRContextC* caller_context = GetCurrentContext();
  KrlArchiveC archive(&summary_, nullptr, nullptr);
  archive.AddRef();
  archive.SetAttribute("href", "http://server/pkg.osd");
  EXPECT_EQ(archive.Install(), plat::E_FAIL);
  EXPECT_EQ(osd_.Record().created, 0);
  EXPECT_FALSE(archive.HasAttribute(S("stageName")));
  EXPECT_FALSE(archive.HasAttribute(S("fullName")));
  EXPECT_EQ(GetCurrentContext(), caller_context);
  EXPECT_THAT(log_testing::ReadLogTexts(),
              ElementsAre("Parcel Steward cannot reserve a temporary file in directory "
                          "\x93"
                          "C:\\missing\x94 for writing. Download of package components cannot "
                          "proceed. Check that the current user has the appropriate permissions "
                          "and that too many temporary files do not already exist."));
}

// Four ways to get kNoLauncherRan from every operation. For "zip" no launcher is made. Otherwise
// exactly one is made and released at once; without a stage name it is not even initialised. The
// summary is left at kPkgSucceeded each time.
TEST_F(ArchiveTest, NoLauncherRanWhenNoneServesOrAcceptsTheArchive) {
  const struct {
    const char* what;
    const char* type;
    bool stage_name;
    plat::HRESULT initialize;
    std::int32_t created;
  } cases[] = {
      {"no launcher for the type", "zip", true, plat::S_OK, 0},
      {"no stage name", "osd", false, plat::S_OK, 1},
      {"the launcher refuses", "osd", true, plat::MakeHResult(0x80004005), 1},
      {"the launcher refuses with a success code", "osd", true, plat::S_FALSE, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    osd_.Script().initialize = c.initialize;
    // Flags 0x102 would show in the summary if the launcher's flags reached it; they must not.
    osd_.Script().flags = 0x102;
    using Operation = plat::HRESULT (KrlArchiveC::*)();
    for (Operation operation : {static_cast<Operation>(&KrlArchiveC::Install),
                                static_cast<Operation>(&KrlArchiveC::Uninstall),
                                static_cast<Operation>(&KrlArchiveC::Launch)}) {
      osd_.ClearRecord();
      // A fresh summary for each run, so flags from an earlier run cannot satisfy the check.
      PkgSummaryC summary;
      KrlArchiveC archive(&summary, nullptr, nullptr);
      archive.AddRef();
      archive.SetAttribute("archiveType", c.type);
      if (c.stage_name) archive.SetAttribute("stageName", kLocalFile);
      EXPECT_EQ((archive.*operation)(), kNoLauncherRan);
      EXPECT_EQ(summary.GetFlags(), kPkgSucceeded);
      EXPECT_EQ(osd_.Record().created, c.created);
      EXPECT_EQ(osd_.Record().alive, 0);  // released at once
      // Initialize is called only when a launcher exists and a stage name is set: in "no stage
      // name" one launcher is created but records no call.
      const bool initialised = c.created == 1 && c.stage_name;
      EXPECT_EQ(osd_.Record().calls, initialised ? Calls{"Initialize"} : Calls{});
    }
  }
  EXPECT_TRUE(FileExists(kLocalFile));
}

// Launch follows a successful Install only when launchRqd is present (an empty value counts) and
// the launcher reports flags 0x1. With 0x100, or without launchRqd, it does not. Launch's E_FAIL
// never changes Install's S_OK.
TEST_F(ArchiveTest, ALaunchFollowsTheInstallOnlyWhenAskedAndSucceeded) {
  const struct {
    bool launch_required;
    std::uint32_t flags;
    Calls calls;
  } cases[] = {
      {true, 0x1, {"Initialize", "Install", "Launch"}},
      {true, 0x100, {"Initialize", "Install"}},
      {false, 0x1, {"Initialize", "Install"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.launch_required << " " << c.flags);
    osd_.ClearRecord();
    osd_.Script().flags = c.flags;
    osd_.Script().launch = plat::E_FAIL;  // ignored after an install
    KrlArchiveC archive(&summary_, nullptr, nullptr);
    archive.AddRef();
    archive.SetAttribute("stageName", kLocalFile);
    if (c.launch_required) archive.SetAttribute("launchRqd", "");
    EXPECT_EQ(archive.Install(), plat::S_OK);
    EXPECT_EQ(osd_.Record().calls, c.calls);
  }
}

// Each standalone operation initialises a launcher of its own, hence the two Initialize calls.
// Neither operation stages, sets fullName or deletes the local file.
TEST_F(ArchiveTest, UninstallAndLaunchRunTheirOperationAlone) {
  osd_.Script().uninstall = plat::MakeHResult(0x20990003);
  osd_.Script().launch = plat::MakeHResult(0x80070002);
  KRContextC* caller_context = GetCurrentContext();
  KrlArchiveC archive(&summary_, nullptr, nullptr);
  archive.AddRef();
  archive.SetAttribute("href", "http://server/pkg.osd");
  archive.SetAttribute("stageName", kLocalFile);
  EXPECT_EQ(archive.Uninstall(), plat::MakeHResult(0x20990003));
  EXPECT_EQ(archive.Launch(), plat::MakeHResult(0x80070002));
  EXPECT_EQ(osd_.Record().calls, (Calls{"Initialize", "Uninstall", "Initialize", "Launch"}));
  EXPECT_FALSE(archive.HasAttribute(S("fullName")));
  EXPECT_TRUE(FileExists(kLocalFile));  // no staging, no deletion
  EXPECT_EQ(GetCurrentContext(), caller_context);
}

// A PkgType the launcher sets reaches the caller's context only when the caller's value is empty
// or unset: "Policy" stays "Policy", while "" or unset becomes "Application". The launcher's other
// settings stay in the run's own copy.
TEST_F(ArchiveTest, APackageTypeLearntInTheRunIsCarriedOutOnlyIntoAnEmptyOne) {
  const struct {
    const char* outer;  // null: not set
    const char* learnt;
    const char* after;
  } cases[] = {
      {"Policy", "Application", "Policy"},
      {"", "Application", "Application"},
      {nullptr, "Application", "Application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outer ? c.outer : "<unset>");
    KRContextC* scope = GetCurrentContext()->PushCopy();
    if (c.outer != nullptr) SetPreference("PkgType", c.outer);
    osd_.Script().preferences = {{"PkgType", c.learnt}, {"OtherSetting", "changed"}};
    KrlArchiveC archive(&summary_, nullptr, nullptr);
    archive.AddRef();
    archive.SetAttribute("stageName", kLocalFile);
    EXPECT_EQ(archive.Install(), plat::S_OK);
    EXPECT_EQ(GetCurrentContext(), scope);
    EXPECT_EQ(Preference("PkgType"), c.after);
    EXPECT_EQ(Preference("OtherSetting"), "");  // the run's other changes stay in its copy
    scope->Pop();
  }
}

// With no summary of its own the archive makes one. Its flags, 0x3, are combined into the parent's
// 0x4 to give 0x7. A parent that does not hold a summary is skipped, so the later 0x10 goes only
// to summary_.
TEST_F(ArchiveTest, TheParentLaunchersSummaryCollectsTheFlags) {
  LauncherScriptT parent_script;
  LauncherRecordT parent_record;
  // Heap objects with one reference each, released at the end; a zero alive count then confirms
  // nothing else kept the parent.
  auto* context = new KrlContextC();
  context->AddRef();
  auto* parent = new TestLauncherC(&parent_script, &parent_record);
  parent->AddRef();
  parent->SetContext(context);
  PkgSummaryC parent_summary;
  parent_summary.SetFlags(0x4);
  parent->SetSummary(&parent_summary);
  osd_.Script().flags = 0x3;
  {
    // Without a context of its own the archive gives the launcher its parent's.
    KrlArchiveC archive(nullptr, parent, nullptr);
    archive.AddRef();
    archive.SetAttribute("stageName", kLocalFile);
    EXPECT_EQ(archive.Install(), plat::S_OK);
    EXPECT_EQ(osd_.Record().context, context);
    EXPECT_EQ(archive.Summary()->GetFlags(), 0x3u);  // its own summary
  }
  EXPECT_EQ(parent_summary.GetFlags(), 0x7u);
  // A parent that holds no summary is passed over.
  parent_script.holds_summary = false;
  osd_.Script().flags = 0x10;
  {
    KrlArchiveC archive(&summary_, parent, context);
    archive.AddRef();
    archive.SetAttribute("stageName", kLocalFile);
    EXPECT_EQ(archive.Launch(), plat::S_OK);
  }
  EXPECT_EQ(parent_summary.GetFlags(), 0x7u);
  EXPECT_EQ(summary_.GetFlags(), 0x10u);
  parent->Release();
  EXPECT_EQ(parent_record.alive, 0);
  context->Release();
  EXPECT_EQ(LiveObjectCount(), objects_before_ + 2);  // the two embedding references
}

// RebootIfRequired becomes "True" only for a security patch whose restarts are allowed, with flags
// 0x101 and a parent launcher. Every other row leaves "False". The value is the same before and
// after popping the inner copy, so the write reaches the outer context too.
TEST_F(ArchiveTest, ASecurityPatchThatWantsARestartSetsRebootIfRequiredEverywhere) {
  const struct {
    const char* what;
    bool parent;
    std::uint32_t flags;
    const char* is_patch;
    const char* patch_reboot;
    const char* expected;
  } cases[] = {
      {"a patch that wants a restart", true, 0x101, "True", "True", "True"},
      {"no restart wanted", true, 0x1, "True", "True", "False"},
      {"not a patch", true, 0x101, "False", "True", "False"},
      {"patch restarts not allowed", true, 0x101, "True", "False", "False"},
      {"no parent launcher", false, 0x101, "True", "True", "False"},
  };
  LauncherScriptT parent_script;
  LauncherRecordT parent_record;
  auto* parent = new TestLauncherC(&parent_script, &parent_record);
  parent->AddRef();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KRContextC* outer = GetCurrentContext()->PushCopy();
    // Setting "False" in the outer copy lets a "True" seen after popping the inner copy prove the
    // write went past it.
    SetPreference("RebootIfRequired", "False");
    KRContextC* inner = outer->PushCopy();
    SetPreference("IsSecurityPatch", c.is_patch);
    SetPreference("SecurityPatchRebootIfRequired", c.patch_reboot);
    osd_.Script().flags = c.flags;
    {
      KrlArchiveC archive(&summary_, c.parent ? parent : nullptr, nullptr);
      archive.AddRef();
      archive.SetAttribute("stageName", kLocalFile);
      EXPECT_EQ(archive.Install(), plat::S_OK);
    }
    EXPECT_EQ(Preference("RebootIfRequired"), c.expected);
    inner->Pop();
    EXPECT_EQ(Preference("RebootIfRequired"), c.expected);
    outer->Pop();
  }
  parent->Release();
}

// A launcher without SummaryHolderI still gets Initialize and Install. Its flags 0x2 never reach
// the summary, which stays kPkgSucceeded.
TEST_F(ArchiveTest, ALauncherWithoutSummaryHolderStillRuns) {
  osd_.Script().holds_summary = false;
  osd_.Script().flags = 0x2;
  KrlArchiveC archive(&summary_, nullptr, nullptr);
  archive.AddRef();
  archive.SetAttribute("stageName", kLocalFile);
  EXPECT_EQ(archive.Install(), plat::S_OK);
  EXPECT_EQ(osd_.Record().calls, (Calls{"Initialize", "Install"}));
  EXPECT_FALSE(osd_.Record().had_summary);
  EXPECT_EQ(summary_.GetFlags(), kPkgSucceeded);
}

// Made with all nulls, the archive creates its own summary at kPkgSucceeded. It answers only
// IUnknown and QVTKRLComponentI, both with the same pointer, and has no component header line.
TEST_F(ArchiveTest, AnArchiveAnswersOnlyItsComponentInterface) {
  KrlArchiveC archive(nullptr, nullptr, nullptr);
  archive.AddRef();
  ASSERT_NE(archive.Summary(), nullptr);
  EXPECT_EQ(archive.Summary()->GetFlags(), kPkgSucceeded);
  const struct {
    const char* what;
    plat::REFIID iid;
    bool answered;
  } cases[] = {
      {"IUnknown", plat::IID_IUnknown, true},
      {"QVTKRLComponentI", IID_QVTKRLComponentI, true},
      {"InternalComponentI", IID_InternalComponentI, false},
      {"IDispatch", plat::IID_IDispatch, false},
      {"ArchiveLauncherI", IID_ArchiveLauncherI, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The non-null starting value shows that a refused query writes null instead of leaving the
    // out value unchanged.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(archive.QueryInterface(c.iid, &object),
              c.answered ? plat::S_OK : plat::E_NOINTERFACE);
    EXPECT_EQ(object, c.answered ? static_cast<QVTKRLComponentI*>(&archive) : nullptr);
    // A successful query added a reference; releasing it keeps the archive at its single embedding
    // reference.
    if (object != nullptr) archive.Release();
  }
  EXPECT_EQ(GetComponentHeaderLine(&archive), nullptr);
}

// Stage reserves KRL<digits>.zip from an ftp href without making a launcher, and the file remains.
// A later Install with lastModified finds it staged, uses it and does not delete it, since that
// run did not reserve it.
TEST_F(ArchiveTest, StageReservesTheFileWithoutRunningAnything) {
  KrlArchiveC archive(&summary_, nullptr, nullptr);
  archive.AddRef();
  archive.SetAttribute("href", "ftp://server/pkg.zip");
  EXPECT_EQ(archive.Stage(), plat::S_OK);
  const std::string stage = Utf8(archive.GetAttribute(S("stageName")));
  EXPECT_THAT(stage, MatchesRegex("C:\\\\temp\\\\KRL[0-9]+\\.zip"));
  EXPECT_TRUE(FileExists(stage.c_str()));
  EXPECT_EQ(osd_.Record().created, 0);
  // A later Install finds it staged and does not stage again, nor delete it.
  archive.SetAttribute("archiveType", "osd");
  archive.SetAttribute("lastModified", "1");
  EXPECT_EQ(archive.Install(), plat::S_OK);
  EXPECT_EQ(osd_.Record().stage_name, stage);
  EXPECT_TRUE(FileExists(stage.c_str()));
}

}  // namespace
