/*
 * Exercises the callout manager end to end: each fixture test writes a description through
 * Describe, runs ProcessCalloutPackage on it, then checks the records, the progress texts, the log
 * lines and the journal of mapper and action calls, and finishes with DeactivateCalloutPackages so
 * that TearDown finds every count back where it started. The fixture puts a noting progress
 * display into the current context, registers a launcher whose scripted flags decide each
 * install's outcome, and provides two mapper classes with one action class each. Plain tests cover
 * the CalloutStateAfterInstall table, the interfaces the manager answers, and the factory that
 * hands out a single manager.
 */
#include "agent/objectmodel/callouts/callout_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/objectmodel/callouts/callout_registry.h"
#include "agent/objectmodel/callouts/callout_test_util.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "agent/objectmodel/objects/testing/test_launcher.h"
#include "agent/ui/progress_interaction.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace callout_manager_test {
namespace {

using callouts_testing::ActionClassScopeC;
using callouts_testing::JournalT;
using callouts_testing::MapperClassScopeC;
using callouts_testing::TestClass;
using objects_testing::LiveObjectCount;

// The description's path on the test machine; the wide copy is the same path for
// ProcessCalloutPackage, which takes wide text, so the two must stay equal.
constexpr char kDescription[] = "C:\\pkg\\app.osd";
constexpr char16_t kDescriptionWide[] = u"C:\\pkg\\app.osd";
// The CLSID text of TestClass(0x40), the class of mapper_one_ (a record made from it carries that
// class id), so a CALLOUT with this CLSID finds the first mapper.
constexpr char kMapperOneClsid[] = "{00000040-7E57-CA11-A07E-570000000001}";
// The name mapper_two_ is registered under; a CALLOUT reaches that mapper only through its CLASS
// attribute.
constexpr char16_t kMapperTwoName[] = u"Test.Callout.MapperTwo";

// Converts to UTF-8 so that manager strings can be compared with std::string literals.
std::string Text(const StringC& text) { return Sys8StringBufC(text).Text(); }

// Reads the current value of a preference, used to see the settings a run leaves behind.
std::string Preference(const char* name) {
  return Text(EnvPreferencesC().GetValueByName(FromUtf8(name)));
}

// A progress display that notes each title, status and detail it is given.
class NotingProgressC : public ngi_ProgressInteractionC {
 public:
  using ngi_ProgressInteractionC::ngi_ProgressInteractionC;
  // Each override notes the text and then forwards to the base display, so the display still
  // behaves as usual while being watched.
  void SetPackageTitle(const ngi_OutputStringC* text) override {
    Note("title", text);
    ngi_ProgressInteractionC::SetPackageTitle(text);
  }
  void SetStatusText(const ngi_OutputStringC* text) override {
    Note("status", text);
    ngi_ProgressInteractionC::SetStatusText(text);
  }
  void SetLocationText(const ngi_OutputStringC* text) override {
    Note("detail", text);
    ngi_ProgressInteractionC::SetLocationText(text);
  }
  std::vector<std::string> notes;

 private:
  void Note(const char* what, const ngi_OutputStringC* text) {
    // A null text is noted as empty, so an expected "detail: " stands for an empty or a null
    // detail.
    notes.push_back(std::string(what) + ": " + (text != nullptr ? text->GetText() : ""));
  }
};

// Answers the progress interaction id with the noting display and every other id with the
// recording manager.
class NotingManagerC : public install_testing::RecordingManagerC {
 public:
  NotingManagerC() : shown(this) {}
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    return id == InteractionIdProgress ? &shown : RecordingManagerC::GetInteraction(id);
  }
  NotingProgressC shown;
};

// A machine root with a log, a temporary directory and the callout cache preference; the
// description launcher of the test's own (every install answers as its script says); two mapper
// classes (the first reached by class id, the second by its name only) that register one action
// class each for "before:Install"; the manager and an object-model context.
class CalloutManagerTest : public ::testing::Test {
 protected:
  // The preferences go in before the manager is made: CalloutAppCache yields the expected DIR
  // values, and InstallProfile "Public" is the value that every run must restore. The live count
  // is taken before the manager and the context are created, so TearDown can compare against it.
  void SetUp() override {
    log_.Environment().Set("TempDirectory", "C:\\temp");
    log_.Environment().Set("CalloutAppCache", "C:\\callouts");
    log_.Environment().Set("InstallProfile", "Public");
    // C:\temp lives under drive_c in the test root, the same mapping that the description paths
    // use.
    std::filesystem::create_directories(log_.Environment().RootPath() + "/drive_c/temp");
    GetCurrentContext()->SetInteractionManager(&interactions_);
    live_ = LiveObjectCount();
    // The fixture holds the only reference, and TearDown expects its Release to reach 0.
    manager_ = new KrlCalloutManagerC();
    manager_->AddRef();
    context_ = new KrlContextC();
    context_->AddRef();
  }
  // The context goes first. The manager's Release must then drop to 0, which means that no record,
  // action or handed-out multi-action still holds it.
  void TearDown() override {
    context_->Release();
    EXPECT_EQ(manager_->Release(), 0u);
    EXPECT_EQ(journal_.live_actions, 0);
    // Reading the log lets its manager go; it counts among the objects of the start.
    (void)GetLogManager();
    EXPECT_EQ(LiveObjectCount(), live_);
    EXPECT_EQ(osd_.Record().alive, 0);
    GetCurrentContext()->SetInteractionManager(nullptr);
  }

  // Writes a description named `name` whose implementation holds the CALLOUT elements.
  void Describe(const std::string& callouts, const char* name = "App",
                const char* path = kDescription) {
    // Every description gets a fixed VERSION; its NAME becomes the package name of its records, so
    // the default "App" matches Deactivate's default.
    ASSERT_TRUE(log_testing::WriteFile(path, std::string("<SOFTPKG NAME=\"") + name +
                                                 "\" VERSION=\"1,0,0,0\"><IMPLEMENTATION>" +
                                                 callouts + "</IMPLEMENTATION></SOFTPKG>"));
  }
  // from_file 1: the argument is a description path, not a package name.
  plat::HRESULT Process(const char16_t* path = kDescriptionWide) {
    return manager_->ProcessCalloutPackage(path, 1, context_);
  }
  plat::HRESULT Deactivate(const char16_t* name = u"App") {
    return manager_->DeactivateCalloutPackages(name, context_);
  }

  // Runs what GetEventActions gives for the event: the journal's run lines ("none" when nothing
  // is given).
  std::vector<std::string> Fire(const char16_t* event) {
    // Clears the journal only after GetEventActions, so the lines returned come from running this
    // event's actions alone. The multi-action is released here, so no action outlives the call.
    QVTKRLCalloutActionI* actions = nullptr;
    EXPECT_EQ(manager_->GetEventActions(event, &actions), plat::S_OK);
    if (actions == nullptr) return {"none"};
    journal_.lines.clear();
    journal_.action_contexts.clear();
    (void)callouts_testing::RunOnEvent(actions, event);
    actions->Release();
    return journal_.lines;
  }

  // The index must be below RecordCount; records are counted oldest first.
  CalloutPackageC& Record(std::size_t index) {
    auto it = manager_->Records().begin();
    std::advance(it, index);
    return **it;
  }
  std::string Property(std::size_t index, const char* name) {
    StringC value;
    EXPECT_EQ(Record(index).GetProperty(FromUtf8(name), &value), plat::S_OK);
    return Text(value);
  }

  // The members are built in declaration order and destroyed in reverse after TearDown, so the log
  // environment exists before the launcher and class scopes are made.
  callouts_testing::TestLogC log_;
  NotingManagerC interactions_;
  // The launcher is named "osd" and starts with an empty script; tests set Script().flags to pick
  // each install's outcome.
  objects_testing::TestLauncherRegistrationC osd_{"osd", {}};
  JournalT journal_;
  // The action classes note "run a1 <event>" or "run a2 <event>" in the journal when they run.
  ActionClassScopeC action_one_{TestClass(0x41), "a1", &journal_};
  ActionClassScopeC action_two_{TestClass(0x42), "a2", &journal_};
  // mapper_one_ is reached by class id TestClass(0x40); mapper_two_ is also registered under
  // kMapperTwoName. Each maps "before:Install" to one action class.
  MapperClassScopeC mapper_one_{
      TestClass(0x40), "m1", {{u"before:Install", TestClass(0x41)}}, &journal_};
  MapperClassScopeC mapper_two_{
      TestClass(0x43), "m2", {{u"before:Install", TestClass(0x42)}}, &journal_, kMapperTwoName};
  std::int32_t live_ = 0;
  KrlCalloutManagerC* manager_ = nullptr;
  KrlContextC* context_ = nullptr;
};

// No MAPFILE and no MANDATORY: the record expects MAPFILE "eventmap.xml" and mandatory 0.
constexpr char kCalloutOne[] =
    "<CALLOUT NAME=\"One\" CLSID=\"{00000040-7E57-CA11-A07E-570000000001}\">"
    "<CODEBASE HREF=\"one.osd\"/></CALLOUT>";
// MANDATORY "TRUE" in upper case still gives mandatory 1, and the explicit MAPFILE is kept.
constexpr char kCalloutTwo[] =
    "<CALLOUT NAME=\"Two\" CLASS=\"Test.Callout.MapperTwo\" MAPFILE=\"two.xml\" "
    "MANDATORY=\"TRUE\"><CODEBASE HREF=\"two.osd\"/></CALLOUT>";

// One description with two CALLOUT elements yields two records in document order, each installed
// and registered.
TEST_F(CalloutManagerTest, InstallsEachCalloutPackageAndRegistersItsMapper) {
  Describe(std::string(kCalloutOne) + kCalloutTwo);
  std::vector<std::string> profiles;
  // Called as each mapper registers, capturing InstallProfile/IsDependent as they are during the
  // run.
  journal_.on_mapper = [&profiles] {
    profiles.push_back(Preference("InstallProfile") + "/" + Preference("IsDependent"));
  };
  // A status set before the run; it shows up first in the notes and must come back at the end.
  interactions_.shown.notes.clear();
  ngi_OutputStringC before("Installing App");
  interactions_.shown.SetStatusText(&before);

  EXPECT_EQ(Process(), plat::S_OK);

  ASSERT_EQ(manager_->RecordCount(), 2u);
  const struct {
    const char* name;
    const char* detail;
    std::int32_t mandatory;
    const char* map_file;
  } expected[] = {
      {"One", kMapperOneClsid, 0, "eventmap.xml"},
      {"Two", "Test.Callout.MapperTwo", 1, "two.xml"},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].name);
    CalloutPackageC& record = Record(i);
    EXPECT_EQ(Text(record.package_name), "App");
    EXPECT_EQ(Text(record.detail), expected[i].detail);
    EXPECT_EQ(record.mandatory, expected[i].mandatory);
    EXPECT_EQ(record.installed, 1);
    EXPECT_EQ(record.registered, 1);
    EXPECT_EQ(Property(i, "NAME"), expected[i].name);
    EXPECT_EQ(Property(i, "MAPFILE"), expected[i].map_file);
    EXPECT_EQ(Property(i, "DIR"), std::string("C:\\callouts\\") + expected[i].name);
    // Each mapper found its record as the action context.
    EXPECT_EQ(journal_.action_contexts.at(i), record.AsActionContext());
  }
  // Only the first record comes from a CLSID attribute, so only it has a class id to check.
  EXPECT_EQ(Record(0).clsid, TestClass(0x40));
  EXPECT_EQ(journal_.lines, (std::vector<std::string>{"register m1", "register m2"}));
  // The mappers registered inside the run's settings, which are gone afterwards.
  EXPECT_EQ(profiles, (std::vector<std::string>{"Callout/False", "Callout/False"}));
  EXPECT_EQ(Preference("InstallProfile"), "Public");
  EXPECT_EQ(GetCurrentContext()->GetActionContext(), nullptr);
  // One Initialize and one Install per callout, since each has a single codebase.
  EXPECT_EQ(osd_.Record().calls,
            (std::vector<std::string>{"Initialize", "Install", "Initialize", "Install"}));

  // The two log lines per callout package.
  for (const char* name : {"One", "Two"}) {
    EXPECT_EQ(log_.Count(std::string("Processing callout package \"") + name + "\""), 1u) << name;
    EXPECT_EQ(log_.Count(std::string("Finished processing callout package \"") + name + "\""), 1u)
        << name;
  }
  // The progress texts, and the ones from before the run put back at its end.
  EXPECT_EQ(interactions_.shown.notes, (std::vector<std::string>{
                                           "status: Installing App",
                                           "title: Callouts",
                                           "status: Lookup callout details",
                                           "detail: ",
                                           "status: Installing callout package",
                                           std::string("detail: ") + kMapperOneClsid,
                                           "status: Registering callout package",
                                           "status: Installing callout package",
                                           "detail: Test.Callout.MapperTwo",
                                           "status: Registering callout package",
                                           "title: ",
                                           "status: Installing App",
                                           "detail: ",
                                       }));

  // Sorted because the order of the multi-action's entries is not part of the contract.
  std::vector<std::string> ran = Fire(u"before:Install");
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"run a1 before:Install", "run a2 before:Install"}));
  EXPECT_EQ(Deactivate(), plat::S_OK);
}

// While each entry runs, its record is the current action context; the previous context is
// restored afterwards.
TEST_F(CalloutManagerTest, EachEntryRunsWithItsRecordAsTheActionContextAndPutsItBack) {
  Describe(std::string(kCalloutOne) + kCalloutTwo);
  ASSERT_EQ(Process(), plat::S_OK);
  // A non-null marker, so restoring can be told apart from clearing.
  int marker = 0;
  GetCurrentContext()->SetActionContext(&marker);
  Fire(u"before:Install");
  ASSERT_EQ(journal_.action_contexts.size(), 2u);
  // Compared as sets, since the entries may run in either order.
  std::vector<void*> seen = journal_.action_contexts;
  std::vector<void*> records = {Record(0).AsActionContext(), Record(1).AsActionContext()};
  std::sort(seen.begin(), seen.end());
  std::sort(records.begin(), records.end());
  EXPECT_EQ(seen, records);
  EXPECT_EQ(GetCurrentContext()->GetActionContext(), &marker);
  // Cleared before deactivating, so the null read afterwards shows that no record is left as the
  // action context.
  GetCurrentContext()->SetActionContext(nullptr);
  EXPECT_EQ(Deactivate(), plat::S_OK);
  // Read after the records are gone: nothing names them any more.
  EXPECT_EQ(GetCurrentContext()->GetActionContext(), nullptr);
}

// Two descriptions, App with mapper one and Other with mapper two, give records of two packages.
// PkgName then picks which package's records contribute.
TEST_F(CalloutManagerTest, GetEventActionsTakesThePackageOfPkgNameOrEveryPackage) {
  Describe(kCalloutOne, "App");
  ASSERT_EQ(Process(), plat::S_OK);
  Describe(kCalloutTwo, "Other", "C:\\pkg\\other.osd");
  ASSERT_EQ(Process(u"C:\\pkg\\other.osd"), plat::S_OK);
  const struct {
    const char* package;
    const char16_t* event;
    std::vector<std::string> ran;
  } cases[] = {
      {"", u"before:Install", {"run a1 before:Install", "run a2 before:Install"}},
      {"App", u"before:Install", {"run a1 before:Install"}},
      {"Other", u"before:Install", {"run a2 before:Install"}},
      {"Nobody", u"before:Install", {"none"}},
      {"", u"after:Install", {"none"}},
      {"", u"Before:Install", {"none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.package) + " " + Text(StringC::FromWideText(c.event)));
    // Per case: empty takes every record; a name no record has gives "none"; an event no mapper
    // registered gives none; "Before:Install" gives none, so event names match case-sensitively.
    EnvPreferencesC().SetValueByName(FromUtf8("PkgName"), FromUtf8(c.package));
    std::vector<std::string> ran = Fire(c.event);
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, c.ran);
  }
  // Reset so that later reads of the preference see an empty PkgName.
  EnvPreferencesC().SetValueByName(FromUtf8("PkgName"), FromUtf8(""));
  // A null out pointer is answered with S_OK here rather than an error.
  EXPECT_EQ(manager_->GetEventActions(u"before:Install", nullptr), plat::S_OK);
  EXPECT_EQ(Deactivate(u"Other"), plat::S_OK);
  EXPECT_EQ(Deactivate(), plat::S_OK);
}

// Deactivating one package must leave the other's records and actions running, and deactivating
// both must bring the live counts back to their start.
TEST_F(CalloutManagerTest, DeactivationLeavesTheOtherPackageAndEveryCountAsItWas) {
  const std::int32_t live = LiveObjectCount();
  Describe(kCalloutOne, "App");
  ASSERT_EQ(Process(), plat::S_OK);
  Describe(kCalloutTwo, "Other", "C:\\pkg\\other.osd");
  ASSERT_EQ(Process(u"C:\\pkg\\other.osd"), plat::S_OK);
  // Two actions are live, one per registered mapper, before any event has fired.
  EXPECT_EQ(journal_.live_actions, 2);  // made as they were registered
  ASSERT_EQ(Fire(u"before:Install").size(), 2u);
  // The records and their actions keep the live count above the start.
  EXPECT_GT(LiveObjectCount(), live);

  journal_.lines.clear();
  EXPECT_EQ(Deactivate(u"Other"), plat::S_OK);
  // The mapper named only by its ProgID is asked to undo its registrations.
  EXPECT_EQ(journal_.lines, (std::vector<std::string>{"unregister m2"}));
  EXPECT_EQ(manager_->RecordCount(), 1u);
  // Only App's record remains, so only a1 runs.
  EXPECT_EQ(Fire(u"before:Install"), (std::vector<std::string>{"run a1 before:Install"}));

  journal_.lines.clear();
  EXPECT_EQ(Deactivate(), plat::S_OK);
  EXPECT_EQ(journal_.lines, (std::vector<std::string>{"unregister m1"}));
  EXPECT_EQ(manager_->RecordCount(), 0u);
  EXPECT_EQ(journal_.live_actions, 0);
  // Both deactivated: every object made by the two runs is gone.
  EXPECT_EQ(LiveObjectCount(), live);
  EXPECT_EQ(Fire(u"before:Install"), (std::vector<std::string>{"none"}));
}

// Both packages name mapper one, so deactivating App must not deregister it while Other's record
// still names it.
TEST_F(CalloutManagerTest, AMapperSharedByTwoActivePackagesStaysUntilTheLastGoes) {
  Describe(kCalloutOne, "App");
  ASSERT_EQ(Process(), plat::S_OK);
  Describe(kCalloutOne, "Other", "C:\\pkg\\other.osd");
  ASSERT_EQ(Process(u"C:\\pkg\\other.osd"), plat::S_OK);
  journal_.lines.clear();
  EXPECT_EQ(Deactivate(), plat::S_OK);
  EXPECT_EQ(journal_.lines, std::vector<std::string>{});
  // Other's record still contributes a1.
  EXPECT_EQ(Fire(u"before:Install"), (std::vector<std::string>{"run a1 before:Install"}));
  journal_.lines.clear();
  EXPECT_EQ(Deactivate(u"Other"), plat::S_OK);
  // The last record naming mapper one deregisters it.
  EXPECT_EQ(journal_.lines, (std::vector<std::string>{"unregister m1"}));
}

// Processing the same description twice appends two more records. The second walk also visits the
// first run's records.
TEST_F(CalloutManagerTest, ASecondRunWithoutDeactivationAppendsASecondSetOfRecords) {
  Describe(std::string(kCalloutOne) + kCalloutTwo);
  ASSERT_EQ(Process(), plat::S_OK);
  ASSERT_EQ(Process(), plat::S_OK);
  ASSERT_EQ(manager_->RecordCount(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Record(i).installed, 1) << i;
    EXPECT_EQ(Record(i).registered, 1) << i;
  }
  // The second walk visited the old records too.
  EXPECT_EQ(osd_.Record().calls.size(), 12u);
  // "One" is logged once by the first run and twice by the second (old and new record).
  EXPECT_EQ(log_.Count("Processing callout package \"One\""), 3u);
  journal_.lines.clear();
  EXPECT_EQ(Deactivate(), plat::S_OK);
  // Each mapper is deregistered once, with the last record that names it.
  EXPECT_EQ(journal_.lines, (std::vector<std::string>{"unregister m1", "unregister m2"}));
  EXPECT_EQ(manager_->RecordCount(), 0u);
}

// Each case gives flags, the state before and the expected state. With 0x0, 0x10 or 0x100 the
// state stays (5, 2, 9); 0x141 gives 7 like 0x41 and not 12 like 0x101, so the rule that yields 7
// wins.
TEST(CalloutStateTest, TheSummaryFlagsGiveTheStateByTheLastRuleThatApplies) {
  const struct {
    std::uint32_t flags;
    std::int32_t before;
    std::int32_t after;
  } cases[] = {
      {0x0, 5, 5},   {0x1, 0, 2},  {0x11, 0, 4},  {0x21, 0, 6},  {0x41, 0, 7}, {0x101, 0, 12},
      {0x141, 0, 7}, {0x81, 0, 8}, {0x91, 0, 8},  {0x2, 2, 0},   {0x3, 2, 0},  {0x4, 2, 3},
      {0x6, 2, 3},   {0x10, 2, 2}, {0x100, 9, 9}, {0x1F7, 0, 3},
  };
  for (const auto& c : cases) {
    // Printed in hex on failure, matching the table.
    EXPECT_EQ(CalloutStateAfterInstall(c.flags, c.before), c.after) << std::hex << c.flags;
  }
}

// Each case scripts the install flags, chooses whether the CALLOUT's CLSID names a registered
// mapper and whether it is mandatory, then checks the run's result and, on success, the record's
// installed and registered values.
TEST_F(CalloutManagerTest, TheStateAfterInstallDecidesTheRunAndAFailedRunDeactivates) {
  const struct {
    const char* what;
    std::uint32_t flags;
    bool mandatory;
    bool mapper_exists;
    plat::HRESULT result;
    std::int32_t installed;
    std::int32_t registered;
  } cases[] = {
      {"installed", 0x1, false, true, plat::S_OK, 1, 1},
      {"installed, mandatory", 0x1, true, true, plat::S_OK, 1, 1},
      {"installed, no mapper", 0x1, false, false, plat::S_OK, 1, 0},
      {"installed, mandatory, no mapper", 0x1, true, false, plat::E_FAIL, 1, 0},
      {"0x10: found by the fallback", 0x11, false, true, plat::S_OK, 1, 1},
      {"0x10, no mapper", 0x11, false, false, plat::E_FAIL, 0, 0},
      {"failed, mapper present", 0x3, false, true, plat::S_OK, 1, 1},
      {"failed, mandatory", 0x2, true, false, plat::E_FAIL, 0, 0},
      {"cancelled", 0x5, false, false, plat::E_FAIL, 0, 0},
      {"reboot", 0x101, false, false, plat::E_FAIL, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The launcher answers every install in this case with these flags.
    osd_.Script().flags = c.flags;
    const char* clsid =
        c.mapper_exists ? kMapperOneClsid : "{00000049-7E57-CA11-A07E-570000000001}";
    Describe(std::string("<CALLOUT NAME=\"C\" CLSID=\"") + clsid + "\" MANDATORY=\"" +
             (c.mandatory ? "true" : "false") + "\"><CODEBASE HREF=\"c.osd\"/></CALLOUT>");
    journal_.lines.clear();
    EXPECT_EQ(Process(), c.result);
    // Records persist across cases, so each successful case deactivates before the next one.
    if (c.result == plat::S_OK) {
      ASSERT_EQ(manager_->RecordCount(), 1u);
      EXPECT_EQ(Record(0).installed, c.installed);
      EXPECT_EQ(Record(0).registered, c.registered);
      EXPECT_EQ(Deactivate(), plat::S_OK);
    } else if (c.registered != 0) {
      EXPECT_EQ(journal_.lines.back(), "unregister m1");
    }
    // A failed run leaves nothing registered.
    EXPECT_EQ(manager_->RecordCount(), 0u);
    EXPECT_EQ(journal_.live_actions, 0);
  }
}

// Record A fails, either mandatory with flags 0x2 or not mandatory with 0x4 (state 3 by the table
// above). Either way only A is installed, One is never processed, and the failed run leaves no
// records.
TEST_F(CalloutManagerTest, ACalloutStopsTheWalkWhenItIsMandatoryAndFailsOrWhenCancelled) {
  // The first record fails: mandatory, it ends the walk; cancelled (state 3) likewise.
  for (const char* failing : {"MANDATORY=\"true\"", ""}) {
    SCOPED_TRACE(failing);
    // The attribute text being non-empty picks the mandatory variant.
    osd_.Script().flags = *failing != '\0' ? 0x2 : 0x4;
    Describe(std::string("<CALLOUT NAME=\"A\" CLSID=\"{00000049-7E57-CA11-A07E-570000000001}\" ") +
             failing + "><CODEBASE HREF=\"a.osd\"/></CALLOUT>" + kCalloutOne);
    // Cleared so that the call list shows only this case's installs.
    osd_.ClearRecord();
    EXPECT_EQ(Process(), plat::E_FAIL);
    EXPECT_EQ(osd_.Record().calls, (std::vector<std::string>{"Initialize", "Install"}));
    EXPECT_EQ(log_.Count("Processing callout package \"One\""), 0u);
    EXPECT_EQ(manager_->RecordCount(), 0u);
  }
}

// Unusual CALLOUT elements: each is checked for its run result, codebase count, registration,
// detail and the one codebase installed.
TEST_F(CalloutManagerTest, BadCalloutElementsEndAsTheirRulesSay) {
  std::string fifty;
  // Fifty codebases, c0.osd to c49.osd; all are counted on the record, but only c0.osd is
  // installed.
  for (int i = 0; i < 50; ++i) fifty += "<CODEBASE HREF=\"c" + std::to_string(i) + ".osd\"/>";
  const struct {
    const char* what;
    std::string callout;
    plat::HRESULT result;
    std::int32_t codebases;
    std::int32_t registered;
    const char* detail;
    // Defaults to "c.osd", so only the fifty-codebase case gives its own href.
    const char* href = "c.osd";
  } cases[] = {
      {"CLSID of ten fields",
       "<CALLOUT NAME=\"C\" CLSID=\"{00000040-7E57-CA11-A07E-5700000000}\">"
       "<CODEBASE HREF=\"c.osd\"/></CALLOUT>",
       plat::S_OK, 1, 1, "{00000040-7E57-CA11-A07E-5700000000}"},
      {"neither CLSID nor CLASS", "<CALLOUT NAME=\"C\"><CODEBASE HREF=\"c.osd\"/></CALLOUT>",
       plat::S_OK, 1, 1, ""},
      {"50 codebases",
       "<CALLOUT NAME=\"C\" CLASS=\"Test.Callout.MapperTwo\">" + fifty + "</CALLOUT>", plat::S_OK,
       50, 1, "Test.Callout.MapperTwo", "c0.osd"},
      {"CLASS naming nothing",
       "<CALLOUT NAME=\"C\" CLASS=\"No.Such.Mapper\"><CODEBASE HREF=\"c.osd\"/></CALLOUT>",
       plat::S_OK, 1, 0, "No.Such.Mapper"},
      {"CLASS naming nothing, mandatory",
       "<CALLOUT NAME=\"C\" CLASS=\"No.Such.Mapper\" MANDATORY=\"true\">"
       "<CODEBASE HREF=\"c.osd\"/></CALLOUT>",
       plat::E_FAIL, 1, 0, "No.Such.Mapper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Describe(c.callout);
    osd_.ClearRecord();
    EXPECT_EQ(Process(), c.result);
    // Only the first codebase is installed.
    EXPECT_EQ(osd_.Record().calls, (std::vector<std::string>{"Initialize", "Install"}));
    EXPECT_EQ(osd_.Record().href, c.href);
    // A failed run has deactivated its records, so there is nothing more to check.
    if (c.result != plat::S_OK) {
      EXPECT_EQ(manager_->RecordCount(), 0u);
      continue;
    }
    ASSERT_EQ(manager_->RecordCount(), 1u);
    // None of these cases leaves a class id on the record, not even the CLSID with ten fields,
    // whose text is still kept as the detail.
    EXPECT_EQ(Record(0).clsid, plat::GUID_NULL);
    EXPECT_EQ(Record(0).CodebaseCount(), c.codebases);
    EXPECT_EQ(Record(0).registered, c.registered);
    EXPECT_EQ(Text(Record(0).detail), c.detail);
    EXPECT_EQ(Deactivate(), plat::S_OK);
  }
}

// The base URL is set to where the description came from. From an http, https or ftp base, a
// codebase naming a drive, a non-network scheme or a ".." segment is refused, the run fails and
// one refusal is logged. Names on the server, or any base that is a local file, pass.
TEST_F(CalloutManagerTest, ACodebaseNamingALocalFileIsRefusedForAPackageFromTheNetwork) {
  constexpr char kDrive[] = "a local drive";
  constexpr char kScheme[] = "a location that is not on the network (only http, https and ftp are)";
  const struct {
    const char* what;
    const char* description;  // where the package was described from
    std::vector<const char*> hrefs;
    const char* refused;  // the code base refused, null: none
    const char* reason;
  } cases[] = {
      {"a drive, from http",
       "http://main/packages/app/app.osd",
       {"x/C:netlocal.osd"},
       "x/C:netlocal.osd",
       kDrive},
      {"a file URL, from https",
       "https://main/packages/app/app.osd",
       {"file:///C:/Windows/System32/netlocal.osd"},
       "file:///C:/Windows/System32/netlocal.osd",
       kScheme},
      {"a '..' segment after a good one, from ftp",
       "ftp://main/packages/app/app.osd",
       {"c.osd", "x/%2e%2e/c.osd"},
       "x/%2e%2e/c.osd",
       "a \"..\" segment"},
      {"names on the server, from http",
       "http://main/packages/app/app.osd",
       {"sub/c.osd", "http://other/c.osd"},
       nullptr,
       nullptr},
      {"a drive, from a local file",
       "file:///C:/packages/app/app.osd",
       {"x/C:netlocal.osd"},
       nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The failover list is emptied first, so the case's description location is the only base.
    zud_BaseUrlC().ClearFailover();
    // The ".." check also catches the percent-encoded form "%2e%2e".
    zud_BaseUrlC().AddBase(c.description);
    std::string codebases;
    for (const char* href : c.hrefs) codebases += std::string("<CODEBASE HREF=\"") + href + "\"/>";
    // Not mandatory, and its mapper is there already: only the refusal fails the run.
    Describe(std::string("<CALLOUT NAME=\"C\" CLSID=\"") + kMapperOneClsid + "\">" + codebases +
             "</CALLOUT>" + kCalloutTwo);
    osd_.ClearRecord();
    journal_.lines.clear();
    // The log accumulates across cases, so refusals are counted relative to this point.
    const std::size_t refusals_before = log_.Count(" is refused: ");
    // The expected log line, with the curly quotes that the message uses.
    const std::string refusal =
        c.refused == nullptr ? std::string()
                             : std::string("The code base \u201c") + c.refused +
                                   "\u201d of the package \u201cApp\u201d is refused: a package "
                                   "described from the network may not name " +
                                   c.reason;
    if (c.refused != nullptr) {
      EXPECT_EQ(Process(), plat::E_FAIL);
      EXPECT_EQ(log_.Count(refusal), 1u);
      // Nothing is fetched, no mapper is registered, and the walk ends with the refused callout.
      EXPECT_EQ(osd_.Record().calls, std::vector<std::string>{});
      EXPECT_EQ(journal_.lines, std::vector<std::string>{});
      EXPECT_EQ(manager_->RecordCount(), 0u);
    } else {
      EXPECT_EQ(Process(), plat::S_OK);
      EXPECT_EQ(osd_.Record().calls,
                (std::vector<std::string>{"Initialize", "Install", "Initialize", "Install"}));
      ASSERT_EQ(manager_->RecordCount(), 2u);
      EXPECT_EQ(Record(0).installed, 1);
    }
    // Deactivating is S_OK even when the failed run left no records.
    EXPECT_EQ(Deactivate(), plat::S_OK);
    // One refusal when refused, none otherwise.
    EXPECT_EQ(log_.Count(" is refused: "), refusals_before + (c.refused != nullptr ? 1u : 0u));
  }
  // Emptied so the base set here does not carry into other tests.
  zud_BaseUrlC().ClearFailover();
}

// A CALLOUT with no CODEBASE installs nothing and is looked for directly: C finds mapper two and
// counts as installed and registered; D finds nothing, yet the run succeeds because D is not
// mandatory.
TEST_F(CalloutManagerTest, ACalloutWithoutCodebaseIsLookedForDirectly) {
  Describe(
      "<CALLOUT NAME=\"C\" CLASS=\"Test.Callout.MapperTwo\"/>"
      "<CALLOUT NAME=\"D\" CLASS=\"No.Such.Mapper\"/>");
  EXPECT_EQ(Process(), plat::S_OK);
  EXPECT_EQ(osd_.Record().calls, std::vector<std::string>{});
  ASSERT_EQ(manager_->RecordCount(), 2u);
  EXPECT_EQ(Record(0).installed, 1);
  EXPECT_EQ(Record(0).registered, 1);
  EXPECT_EQ(Record(1).installed, 0);
  EXPECT_EQ(Record(1).registered, 0);
  EXPECT_EQ(journal_.lines, (std::vector<std::string>{"register m2"}));
  EXPECT_EQ(Deactivate(), plat::S_OK);
}

// Each case leaves no records and InstallProfile unchanged. A description without callouts and an
// unknown package name succeed; an unreadable or missing description fails.
TEST_F(CalloutManagerTest, DescriptionsThatGiveNoCalloutsAreAnsweredWithoutRecords) {
  const struct {
    const char* what;
    const char* bytes;  // null: no file
    plat::BOOL from_file;
    plat::HRESULT result;
  } cases[] = {
      {"a description without callouts",
       "<SOFTPKG NAME='App'><IMPLEMENTATION><CODEBASE HREF='a.krc'/></IMPLEMENTATION></SOFTPKG>", 1,
       plat::S_OK},
      {"no description", "not a description", 1, plat::E_FAIL},
      {"no file", nullptr, 1, plat::E_FAIL},
      {"a name no installed package has", nullptr, 0, plat::S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The description is removed from the test root first, so the "no file" case really finds
    // nothing.
    std::filesystem::remove(log_.Environment().RootPath() + "/drive_c/pkg/app.osd");
    if (c.bytes != nullptr) {
      ASSERT_TRUE(log_testing::WriteFile(kDescription, c.bytes));
    }
    EXPECT_EQ(manager_->ProcessCalloutPackage(c.from_file ? kDescriptionWide : u"App", c.from_file,
                                              context_),
              c.result);
    EXPECT_EQ(manager_->RecordCount(), 0u);
    EXPECT_EQ(Preference("InstallProfile"), "Public");
  }
  // A null package fails when a file is expected and succeeds when a package name is expected.
  EXPECT_EQ(manager_->ProcessCalloutPackage(nullptr, 1, nullptr), plat::E_FAIL);
  EXPECT_EQ(manager_->ProcessCalloutPackage(nullptr, 0, nullptr), plat::S_OK);
}

// A local mapper, reached by name, maps the event "App" to action a1. InvokeActions runs it for
// that name and runs nothing for another name or for null.
TEST_F(CalloutManagerTest, InvokeActionsRunsTheActionsOfTheEventOfThatName) {
  Describe("<CALLOUT NAME=\"C\" CLASS=\"Test.Callout.Invoked\"/>");
  // Declared before Process so the CALLOUT's CLASS finds it; it goes at the end of the test body,
  // after Deactivate.
  MapperClassScopeC mapper(TestClass(0x44), "m3", {{u"App", TestClass(0x41)}}, &journal_,
                           u"Test.Callout.Invoked");
  ASSERT_EQ(Process(), plat::S_OK);
  journal_.lines.clear();
  EXPECT_EQ(manager_->InvokeActions(u"App", context_), plat::S_OK);
  EXPECT_EQ(journal_.lines, (std::vector<std::string>{"run a1 App"}));
  journal_.lines.clear();
  EXPECT_EQ(manager_->InvokeActions(u"Other", context_), plat::S_OK);
  EXPECT_EQ(manager_->InvokeActions(nullptr, context_), plat::S_OK);
  EXPECT_EQ(journal_.lines, std::vector<std::string>{});
  EXPECT_EQ(Deactivate(), plat::S_OK);
}

// The manager answers IUnknown and its own interface but not IDispatch or IClassFactory. Released
// by its only holder, it deletes itself.
TEST(CalloutManagerObjectTest, AnswersOnlyItsInterfaceAndIUnknown) {
  const std::int32_t live = LiveObjectCount();
  auto* manager = new KrlCalloutManagerC();
  manager->AddRef();
  callouts_testing::ExpectInterfaces(static_cast<QVTKRLCalloutManagerI*>(manager),
                                     {{"IUnknown", plat::IID_IUnknown, true},
                                      {"QVTKRLCalloutManagerI", IID_QVTKRLCalloutManagerI, true},
                                      {"IDispatch", plat::IID_IDispatch, false},
                                      {"IClassFactory", plat::IID_IClassFactory, false}},
                                     static_cast<QVTKRLCalloutManagerI*>(manager));
  EXPECT_EQ(LiveObjectCount(), live + 1);
  EXPECT_EQ(manager->Release(), 0u);
  EXPECT_EQ(LiveObjectCount(), live);
}

// Every CreateInstance hands out the same manager, even after every outside reference is released,
// and the factory's own Release lets it go.
TEST(CalloutManagerFactoryTest, HandsOutItsOneManagerAndReleasesItWhenItGoes) {
  const std::int32_t live = LiveObjectCount();
  auto* factory = new KrlCalloutManagerFactoryC();
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_QVTKRLCalloutManagerI, &first), plat::S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, &second), plat::S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(LiveObjectCount(), live + 3);  // the factory's reference and the two handed out
  // Set non-null so the check below shows the refused call writes null.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, plat::IID_IDispatch, &none), plat::E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(LiveObjectCount(), live + 3);

  static_cast<QVTKRLCalloutManagerI*>(first)->Release();
  static_cast<QVTKRLCalloutManagerI*>(second)->Release();
  // Released by everyone else, the kept manager is still the one handed out.
  ASSERT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, &second), plat::S_OK);
  EXPECT_EQ(second, first);
  static_cast<QVTKRLCalloutManagerI*>(second)->Release();
  EXPECT_EQ(LiveObjectCount(), live + 1);
  // The factory's last release also drops its kept manager, bringing the count back to the start.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
}  // namespace callout_manager_test
