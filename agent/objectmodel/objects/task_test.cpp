/*
 * Tests the task class through its interfaces. Each TaskTest case registers the task class and a
 * scripted task callout with the process registry, builds a tree under an owner whose texts are
 * "pkg" and "1.0", runs it, and compares one shared journal against the expected order. The
 * scripted callout writes each event into that journal and the journal action writes Initialize,
 * Execute and Terminate into it. The callout's answers come from g_script, which SetUp sets and
 * TearDown clears, so events may fire only inside a fixture case. TearDown requires the
 * live-object count to be back where SetUp found it.
 */
#include "agent/objectmodel/objects/task.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/testing/class_factory.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "agent/objectmodel/objects/testing/object_trace_scope.h"
#include "agent/objectmodel/objects/testing/task_parts.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/text_conversions.h"
#include "common/log/testing/log_test_util.h"
#include "common/runtime/com_string.h"

namespace {

using foundation_testing::S;
using objects_testing::JournalActionC;
using objects_testing::LiveObjectCount;
using objects_testing::NewJournalAction;
using objects_testing::NewNamedComponent;
using objects_testing::NewTaskOwner;
using objects_testing::TaskOwnerC;

// A BSTR for one call.
class Bstr {
 public:
  // A temporary Bstr in a call's arguments lives until the end of the full expression, so the
  // pointer it yields stays valid for the whole call.
  explicit Bstr(const char* text) : holder_(S(text), false) {}
  operator plat::BSTR() const { return holder_.Get(); }

 private:
  BSTRHolderC holder_;
};

// Converts through the system code page to UTF-8 and frees the string. The caller hands over a
// BSTR it owns and must not free it again.
std::string Utf8(plat::BSTR text) {
  const std::string utf8 = System8ToUtf8(QVTStringC::FromWideText(text).CStr());
  FreeBSTR(text);
  return utf8;
}

// The status of get_FullName is not checked; only the name is compared.
std::string FullNameOf(QVTKRLTaskI* task) {
  plat::BSTR name = nullptr;
  task->get_FullName(&name);
  return Utf8(name);
}

// What the task callouts of a case see and answer: each firing is noted in the journal as the
// event name, with the component's name behind it; the answer is the result word scripted for
// that note, else 4 with E_UNEXPECTED (an event without actions).
struct CalloutScriptT {
  // Shared with the journal action, so events and action calls land in one sequence in call order.
  std::vector<std::string>* journal = nullptr;
  // Keyed by the whole note, for example "before:pkg.1.0.Root.component C". A case scripts one
  // note, and every other firing takes the 4 / E_UNEXPECTED branch.
  std::map<std::string, std::uint32_t> words;
};
// Global because the registry's factory makes the callouts, not the test. FireEvent dereferences
// it, so SetUp sets it before any task exists.
CalloutScriptT* g_script = nullptr;

class ScriptedTaskCalloutC final
    : public ComObjectT<ComLiveCountT, ComIfT<QVTKRTaskCalloutI, IID_QVTKRTaskCalloutI>> {
 public:
  // The task hands over its full name here, so the notes carry names like "pkg.1.0.Root" and
  // follow put_Name and put_Owner.
  plat::HRESULT SetTaskName(plat::BSTR name) override {
    task_name_ = System8ToUtf8(QVTStringC::FromWideText(name).CStr());
    return plat::S_OK;
  }
  plat::HRESULT PrepareActions(QVTKRLCalloutManagerI*) override { return plat::S_OK; }
  plat::HRESULT ReleaseActions() override { return plat::S_OK; }
  // Every event index reports actions, so the outcome of a firing rests only on FireEvent's
  // scripted word.
  plat::HRESULT HasActions(std::int32_t, std::int32_t* has) override {
    *has = 1;
    return plat::S_OK;
  }
  plat::HRESULT FireEvent(std::int32_t index, plat::IUnknown*, plat::IUnknown* task,
                          QVTKRLComponentI* component, std::uint32_t* result) override {
    // Indexed by the event constants: 0 is before task, 1 before component, 2 after component and
    // 3 after task. The two "before" events differ only by the component suffix added below.
    static const char* const kPrefixes[] = {"before:", "before:", "after:", "after:"};
    std::string note = kPrefixes[index] + task_name_;
    // Only the component events read the component. For index 1 with component C of Root, the note
    // is "before:pkg.1.0.Root.component C".
    if (index == kBeforeComponentEvent || index == kAfterComponentEvent) {
      plat::BSTR name = nullptr;
      component->get_Name(&name);
      note += ".component " + Utf8(name);
    }
    EXPECT_NE(task, nullptr);
    g_script->journal->push_back(note);
    // An unscripted note is answered like an event without actions: word 4 with E_UNEXPECTED. The
    // cases expect such firings to let the run go on.
    const auto scripted = g_script->words.find(note);
    if (scripted == g_script->words.end()) {
      *result = kNoActionsResult;
      return plat::E_UNEXPECTED;
    }
    *result = scripted->second;
    return plat::S_OK;
  }

 private:
  std::string task_name_;
};

// The task class (bound to its name) and a scripted task callout served by the process registry
// for each case; each case ends with the object count where it started.
class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process's registry is made on first use and counts as a live object.
    ComRegistryC* registry = GetComRegistry();
    // This is the baseline for TearDown's check, taken only once the registry exists.
    live_ = LiveObjectCount();
    script_.journal = &journal_;
    // The script must be in place before any task is made, because a task's events reach
    // FireEvent.
    g_script = &script_;
    // Serves the scripted callout under the CLSID a task asks the registry for, so each KrlTaskC
    // made during a case gets a ScriptedTaskCalloutC.
    ASSERT_EQ(
        registry->RegisterClassObject(CLSID_KrlTaskCallout, &callout_factory_, &callout_cookie_),
        plat::S_OK);
    task_factory_ = new KrlTaskFactoryC();
    ASSERT_EQ(registry->RegisterClassObject(CLSID_KrlTask, task_factory_, &task_cookie_),
              plat::S_OK);
    registry->RegisterName(S("QVT.kR.Launcher.Task"), CLSID_KrlTask);
    // The owner's two texts give every full name in the journals its "pkg.1.0." start.
    owner_ = NewTaskOwner("pkg", "1.0");
    // Writes "Initialize", "Execute <component>" and "Terminate" into the same journal as the
    // events.
    action_ = NewJournalAction(&journal_);
  }

  void TearDown() override {
    owner_->Release();
    action_->Release();
    ComRegistryC* registry = GetComRegistry();
    registry->UnregisterName(S("QVT.kR.Launcher.Task"));
    registry->RevokeClassObject(task_cookie_);
    registry->RevokeClassObject(callout_cookie_);
    task_factory_->Release();
    g_script = nullptr;
    // Any task, component, callout or owner left alive by a case, or leaked by the task class,
    // shows up as a difference here.
    EXPECT_EQ(LiveObjectCount(), live_);
  }

  // A new task of the name with one reference, owned by the case's owner unless told otherwise.
  static KrlTaskC* NewTask(const char* name, ArchiveLauncherI* owner) {
    // A new KrlTaskC has count 0, so this AddRef is the one reference the caller must release.
    auto* task = new KrlTaskC();
    task->AddRef();
    // Both put_Name and put_Owner rename the callout. It ends with "pkg.1.0.<name>", or ".<name>"
    // when there is no owner.
    task->put_Name(Bstr(name));
    if (owner != nullptr) task->put_Owner(owner);
    return task;
  }

  // Creates the sub-task and lets the caller's reference go (the parent's list keeps it).
  static QVTKRLTaskI* Sub(QVTKRLTaskI* parent, const char* name, std::uint32_t priority) {
    QVTKRLTaskI* sub_task = nullptr;
    EXPECT_EQ(parent->CreateSubTask(Bstr(name), priority, &sub_task), plat::S_OK);
    // The parent's list keeps its own reference. The returned pointer is borrowed and is valid
    // only while the parent lists the sub-task.
    sub_task->Release();
    return sub_task;
  }

  static void Add(QVTKRLTaskI* task, const char* component_name, std::uint32_t priority = 100) {
    KrlComponentC* component = NewNamedComponent(component_name, priority);
    EXPECT_EQ(task->AddComponent(component), plat::S_OK);
    // The task's list holds the component, so the creator's reference is dropped.
    component->Release();
  }

  std::int32_t live_ = 0;
  std::vector<std::string> journal_;
  CalloutScriptT script_;
  // Registered by address and lives as long as the fixture; every object it makes is a
  // ScriptedTaskCalloutC.
  objects_testing::TestClassFactoryC<ScriptedTaskCalloutC> callout_factory_;
  KrlTaskFactoryC* task_factory_ = nullptr;
  plat::DWORD callout_cookie_ = 0;
  plat::DWORD task_cookie_ = 0;
  TaskOwnerC* owner_ = nullptr;
  JournalActionC* action_ = nullptr;
};

using JournalT = std::vector<std::string>;

// The events and action calls of a task "Root" with one component "C", in order, for a run in
// which every event goes on.
JournalT FullRun() {
  // The before-task event precedes Initialize, each component's Execute is bracketed by its two
  // events, and Terminate precedes the after-task event.
  return {"before:pkg.1.0.Root",
          "Initialize",
          "before:pkg.1.0.Root.component C",
          "Execute C",
          "after:pkg.1.0.Root.component C",
          "Terminate",
          "after:pkg.1.0.Root"};
}

TEST_F(TaskTest, ResultWordsOfTheEventsDecideWhatRunsAndWhetherItFailed) {
  const JournalT kFullRun = FullRun();
  const JournalT before_only = {"before:pkg.1.0.Root"};
  const JournalT component_skipped = {"before:pkg.1.0.Root", "Initialize",
                                      "before:pkg.1.0.Root.component C", "Terminate",
                                      "after:pkg.1.0.Root"};
  const JournalT component_failed = {"before:pkg.1.0.Root", "Initialize",
                                     "before:pkg.1.0.Root.component C", "Terminate"};
  const JournalT after_component_failed = {"before:pkg.1.0.Root",
                                           "Initialize",
                                           "before:pkg.1.0.Root.component C",
                                           "Execute C",
                                           "after:pkg.1.0.Root.component C",
                                           "Terminate"};
  struct CaseT {
    const char* event;
    std::uint32_t word;
    std::int32_t failed;
    const JournalT* journal;
  };
  // Outcomes in the table: on the before-task event, words 1, 3 and 7 end the task there, and only
  // 3 fails it. On the after-task event, 2 and 3 fail without changing the journal. On
  // before-component, 1 and 7 skip C, and 3 fails the task right after Terminate. On
  // after-component, 2 and 3 fail and drop the after-task event. Words 0 and 4 always run in full.
  const CaseT cases[] = {
      {"before:pkg.1.0.Root", 0, 0, &kFullRun},
      {"before:pkg.1.0.Root", 1, 0, &before_only},
      {"before:pkg.1.0.Root", 2, 0, &kFullRun},
      {"before:pkg.1.0.Root", 3, 1, &before_only},
      {"before:pkg.1.0.Root", 4, 0, &kFullRun},
      {"before:pkg.1.0.Root", 7, 0, &before_only},
      {"after:pkg.1.0.Root", 0, 0, &kFullRun},
      {"after:pkg.1.0.Root", 1, 0, &kFullRun},
      {"after:pkg.1.0.Root", 2, 1, &kFullRun},
      {"after:pkg.1.0.Root", 3, 1, &kFullRun},
      {"after:pkg.1.0.Root", 4, 0, &kFullRun},
      {"after:pkg.1.0.Root", 7, 0, &kFullRun},
      {"before:pkg.1.0.Root.component C", 0, 0, &kFullRun},
      {"before:pkg.1.0.Root.component C", 1, 0, &component_skipped},
      {"before:pkg.1.0.Root.component C", 2, 0, &kFullRun},
      {"before:pkg.1.0.Root.component C", 3, 1, &component_failed},
      {"before:pkg.1.0.Root.component C", 4, 0, &kFullRun},
      {"before:pkg.1.0.Root.component C", 7, 0, &component_skipped},
      {"after:pkg.1.0.Root.component C", 0, 0, &kFullRun},
      {"after:pkg.1.0.Root.component C", 1, 0, &kFullRun},
      {"after:pkg.1.0.Root.component C", 2, 1, &after_component_failed},
      {"after:pkg.1.0.Root.component C", 3, 1, &after_component_failed},
      {"after:pkg.1.0.Root.component C", 4, 0, &kFullRun},
      {"after:pkg.1.0.Root.component C", 7, 0, &kFullRun},
  };
  KrlTaskC* root = NewTask("Root", owner_);
  root->put_Action(action_);
  Add(root, "C");
  // One tree serves every case, and only the scripted word changes. Presetting failed to -1 shows
  // that Execute writes it on each run.
  for (const CaseT& c : cases) {
    SCOPED_TRACE(std::string(c.event) + " answering " + std::to_string(c.word));
    journal_.clear();
    script_.words = {{c.event, c.word}};
    std::int32_t failed = -1;
    // S_OK even when the work failed. The E_UNEXPECTED of unscripted firings is not passed on as
    // Execute's result.
    EXPECT_EQ(root->Execute(&failed), plat::S_OK);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(journal_, *c.journal);
  }
  root->Release();
}

TEST_F(TaskTest, AnActionThatStopsOrFailsToInitialiseEndsTheRunWithTerminate) {
  KrlTaskC* root = NewTask("Root", owner_);
  root->put_Action(action_);
  // C at 200 runs before D at 100, so a stop on C leaves D unexecuted.
  Add(root, "C", 200);
  Add(root, "D", 100);
  action_->SetStop("C", 1);
  std::int32_t failed = 0;
  EXPECT_EQ(root->Execute(&failed), plat::S_OK);
  EXPECT_EQ(failed, 1);
  // After a stop the task still calls Terminate, but fires neither C's after-component event nor
  // the after-task event.
  EXPECT_EQ(journal_, (JournalT{"before:pkg.1.0.Root", "Initialize",
                                "before:pkg.1.0.Root.component C", "Execute C", "Terminate"}));

  journal_.clear();
  action_->SetStop("C", 0);
  action_->SetInitializeResult(plat::E_FAIL);
  // A failing Initialize skips every component, yet Terminate still runs, and its E_FAIL becomes
  // Execute's result.
  EXPECT_EQ(root->Execute(&failed), plat::E_FAIL);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(journal_, (JournalT{"before:pkg.1.0.Root", "Initialize", "Terminate"}));
  root->Release();
}

TEST_F(TaskTest, SubTasksRunDepthFirstInPriorityOrderBeforeTheTasksOwnAction) {
  KrlTaskC* root = NewTask("Root", owner_);
  root->put_Action(action_);
  Add(root, "C");
  Sub(root, "A", 100);
  QVTKRLTaskI* b = Sub(root, "B", 300);
  Sub(root, "C", 200);
  // D ties with B at 300 and runs after it because equal priorities keep the order added. The full
  // order is B (with B1), D, C, A.
  Sub(root, "D", 300);
  Sub(b, "B1", 5);
  std::int32_t failed = 0;
  EXPECT_EQ(root->Execute(&failed), plat::S_OK);
  EXPECT_EQ(failed, 0);
  // The sub-tasks' events, then the root's own run as in FullRun().
  JournalT expected = {
      "before:pkg.1.0.Root",     "before:pkg.1.0.Root.B", "before:pkg.1.0.Root.B.B1",
      "after:pkg.1.0.Root.B.B1", "after:pkg.1.0.Root.B",  "before:pkg.1.0.Root.D",
      "after:pkg.1.0.Root.D",    "before:pkg.1.0.Root.C", "after:pkg.1.0.Root.C",
      "before:pkg.1.0.Root.A",   "after:pkg.1.0.Root.A"};
  const JournalT full_run = FullRun();
  // FullRun's first entry, Root's before event, already heads the expected list.
  expected.insert(expected.end(), full_run.begin() + 1, full_run.end());
  EXPECT_EQ(journal_, expected);

  // A failing sub-task stops the later ones and the parent's own action.
  journal_.clear();
  // Word 3 on D's before event fails D. C and A never start, and Root neither runs its action nor
  // fires its after event.
  script_.words = {{"before:pkg.1.0.Root.D", 3}};
  EXPECT_EQ(root->Execute(&failed), plat::S_OK);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(journal_,
            (JournalT{"before:pkg.1.0.Root", "before:pkg.1.0.Root.B", "before:pkg.1.0.Root.B.B1",
                      "after:pkg.1.0.Root.B.B1", "after:pkg.1.0.Root.B", "before:pkg.1.0.Root.D"}));
  root->Release();
}

TEST_F(TaskTest, ATaskWithoutOwnerIsRefusedAndRunsNothing) {
  KrlTaskC* root = NewTask("Root", nullptr);
  root->put_Action(action_);
  Add(root, "C");
  std::int32_t failed = 0;
  // Refused before any event fires, so the journal stays empty.
  EXPECT_EQ(root->Execute(&failed), plat::E_UNEXPECTED);
  EXPECT_EQ(failed, 1);
  EXPECT_TRUE(journal_.empty());
  // A sub-task attached without an owner is refused inside an owned tree too, and fails it.
  KrlTaskC* orphan = NewTask("Orphan", nullptr);
  root->put_Owner(owner_);
  // put_Parent lists the orphan under Root without giving it Root's owner. Root fires its before
  // event, then the orphan's refusal fails Root.
  orphan->put_Parent(root);
  EXPECT_EQ(root->Execute(&failed), plat::E_UNEXPECTED);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(journal_, (JournalT{"before:pkg.1.0.Root"}));
  orphan->Release();
  root->Release();
}

TEST_F(TaskTest, FullNamesComeFromTheOwnerOrTheParent) {
  KrlTaskC* root = NewTask("Install", nullptr);
  // Without owner the owner's part is empty, leaving the dot before the name.
  EXPECT_EQ(FullNameOf(root), ".Install");
  root->put_Owner(owner_);
  EXPECT_EQ(FullNameOf(root), "pkg.1.0.Install");
  QVTKRLTaskI* files = Sub(root, "Files", 100);
  EXPECT_EQ(FullNameOf(files), "pkg.1.0.Install.Files");
  // The sub-task got its parent's owner.
  ArchiveLauncherI* owner = nullptr;
  files->get_Owner(&owner);
  EXPECT_EQ(owner, owner_);
  owner->Release();
  // One added by AddSubTask or put_Parent keeps the owner it had.
  KrlTaskC* added = NewTask("Added", nullptr);
  added->put_Parent(root);
  added->get_Owner(&owner);
  EXPECT_EQ(owner, nullptr);
  // No owner of its own, yet the full name comes from the parent's full name.
  EXPECT_EQ(FullNameOf(added), "pkg.1.0.Install.Added");
  added->Release();
  root->Release();
}

TEST_F(TaskTest, ASubTaskHeldAfterItsParentIsGoneIsARoot) {
  KrlTaskC* root = NewTask("Root", owner_);
  QVTKRLTaskI* sub_task = Sub(root, "Files", 100);
  // The extra reference keeps the sub-task alive when Root goes. Root's destructor makes it forget
  // its parent.
  sub_task->AddRef();
  root->Release();
  // Under the sanitizers: no read of the parent that is gone.
  EXPECT_EQ(FullNameOf(sub_task), "pkg.1.0.Files");
  // Preset to a non-null value, so the check proves get_Parent wrote null.
  QVTKRLTaskI* parent = sub_task;
  sub_task->get_Parent(&parent);
  EXPECT_EQ(parent, nullptr);
  std::int32_t failed = -1;
  // As an owned root with no action, nothing can fail.
  EXPECT_EQ(sub_task->Execute(&failed), plat::S_OK);
  EXPECT_EQ(failed, 0);
  sub_task->Release();
}

TEST_F(TaskTest, FindTaskFollowsADottedPathWhoseFirstPartIsTheTasksName) {
  KrlTaskC* root = NewTask("Root", owner_);
  QVTKRLTaskI* middle = Sub(root, "Middle", 100);
  QVTKRLTaskI* leaf = Sub(middle, "Leaf", 100);
  Sub(root, "Other", 200);
  struct CaseT {
    const char* path;
    QVTKRLTaskI* found;
  };
  // Every part matches with letter case, the first part must be the task's own name, and the path
  // must end on an existing task. A miss answers S_OK and leaves found as it was.
  const CaseT cases[] = {
      {"Root.Middle.Leaf", leaf},
      {"Root.Middle", middle},
      {"Root", root},
      {"root.Middle.Leaf", nullptr},
      {"Root.middle.Leaf", nullptr},
      {"Root.Middle.Leaf.X", nullptr},
      {".Root", nullptr},
      {"Middle.Leaf", nullptr},
      {"", nullptr},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.path);
    // Preset to null because a miss leaves *task untouched.
    QVTKRLTaskI* found = nullptr;
    EXPECT_EQ(root->FindTask(Bstr(c.path), &found), plat::S_OK);
    EXPECT_EQ(found, c.found);
    if (found != nullptr) found->Release();
  }
  root->Release();
}

TEST_F(TaskTest, CreateSubTaskOfAnExistingNameMovesItAndAnswersFail) {
  KrlTaskC* root = NewTask("Root", owner_);
  QVTKRLTaskI* a = Sub(root, "A", 300);
  Sub(root, "B", 200);
  Sub(root, "C", 100);
  QVTKRLTaskI* again = nullptr;
  // The existing A comes back with a reference, and the status is E_FAIL.
  EXPECT_EQ(root->CreateSubTask(Bstr("A"), 300, &again), plat::E_FAIL);
  EXPECT_EQ(again, a);
  again->Release();
  again = nullptr;
  // Priority 150 moves A between B (200) and C (100).
  EXPECT_EQ(root->CreateSubTask(Bstr("A"), 150, &again), plat::E_FAIL);
  EXPECT_EQ(again, a);
  again->Release();
  std::uint32_t priority = 0;
  a->get_Priority(&priority);
  EXPECT_EQ(priority, 150u);
  std::int32_t failed = 0;
  root->Execute(&failed);
  // No action on Root, so the journal holds Root's two events plus two per sub-task: 8 entries, in
  // the order B, A, C.
  EXPECT_EQ(journal_,
            (JournalT{"before:pkg.1.0.Root", "before:pkg.1.0.Root.B", "after:pkg.1.0.Root.B",
                      "before:pkg.1.0.Root.A", "after:pkg.1.0.Root.A", "before:pkg.1.0.Root.C",
                      "after:pkg.1.0.Root.C", "after:pkg.1.0.Root"}));
  // Setting the same parent again keeps it listed once.
  a->put_Parent(root);
  journal_.clear();
  root->Execute(&failed);
  // Still 8 entries, so A was not listed twice.
  EXPECT_EQ(journal_.size(), 8u);

  EXPECT_EQ(root->DestroySubTask(Bstr("A")), plat::S_OK);
  EXPECT_EQ(root->DestroySubTask(Bstr("A")), plat::E_FAIL);
  journal_.clear();
  root->Execute(&failed);
  // Without A, two events fewer.
  EXPECT_EQ(journal_.size(), 6u);
  root->Release();
}

TEST_F(TaskTest, ComponentsAreFoundWhateverTheCaseAndCountTheirProgressSize) {
  KrlTaskC* root = NewTask("Root", owner_);
  KrlComponentC* big = NewNamedComponent("Big", 100, "0x100");
  KrlComponentC* small = NewNamedComponent("Small", 200, "10");
  KrlComponentC* odd = NewNamedComponent("Odd", 300, "ten");
  KrlComponentC* none = NewNamedComponent("None", 400);
  for (KrlComponentC* component : {big, small, odd, none}) root->AddComponent(component);
  EXPECT_EQ(root->AddComponent(nullptr), plat::S_OK);
  std::int64_t size = 0;
  root->GetProgressSize(&size);
  // Big's "0x100" counts as 256, Small's "10" as 10, Odd's "ten" and None's missing attribute as
  // 0: 256 + 10 = 266. The null add changed nothing.
  EXPECT_EQ(size, 266);
  std::int32_t count = 0;
  root->GetComponentCount(&count);
  EXPECT_EQ(count, 4);

  QVTKRLComponentI* found = nullptr;
  EXPECT_EQ(root->FindComponent(Bstr("sMALL"), &found), plat::S_OK);
  EXPECT_EQ(found, static_cast<QVTKRLComponentI*>(small));
  found->Release();
  found = nullptr;
  // S_FALSE, and found keeps its null.
  EXPECT_EQ(root->FindComponent(Bstr("Missing"), &found), plat::S_FALSE);
  EXPECT_EQ(found, nullptr);

  // Removing more than the total leaves 0.
  EXPECT_EQ(root->RemoveComponent(small), plat::S_OK);
  root->GetProgressSize(&size);
  EXPECT_EQ(size, 256);
  // Changed after Big was added. Removal subtracts the current 1000 from 256, which stops at 0.
  big->SetAttribute("progressSize", "1000");
  EXPECT_EQ(root->RemoveComponent(big), plat::S_OK);
  root->GetProgressSize(&size);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(root->RemoveComponent(big), plat::S_FALSE);
  EXPECT_EQ(root->RemoveComponent(nullptr), plat::S_OK);
  // The task's list held its own references, so the creators release theirs.
  for (KrlComponentC* component : {big, small, odd, none}) component->Release();
  root->Release();
}

TEST_F(TaskTest, AttachAddsTheComponentToTheNamedSubTask) {
  KrlTaskC* root = NewTask("Root", owner_);
  QVTKRLTaskI* files = Sub(root, "Files", 100);
  struct CaseT {
    QVTKRLTaskI* task;
    const char* path;
    std::int32_t offset;
    plat::HRESULT result;
    std::uint32_t priority;
    std::int32_t count;  // components of "Files" afterwards
  };
  // Attach sets the component's priority to 100 plus the offset even when it fails: 105, then 97.
  // Only a match of "Root.Files" from a task adds it to Files, and those components stay listed
  // across cases, so the count holds at 2.
  const CaseT cases[] = {
      {root, "Root.Files", 0, plat::S_OK, 100, 1},
      {root, "Root.Files", 5, plat::S_OK, 105, 2},
      {nullptr, "Root.Files", 5, plat::E_UNEXPECTED, 105, 2},
      {root, "Root.Missing", -3, plat::E_UNEXPECTED, 97, 2},
      {root, "root.files", 0, plat::E_UNEXPECTED, 100, 2},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.path);
    KrlComponentC* component = NewNamedComponent("Part", 100);
    EXPECT_EQ(component->Attach(c.task, QVTStringC::FromText(c.path), c.offset), c.result);
    std::uint32_t priority = 0;
    component->get_Priority(&priority);
    EXPECT_EQ(priority, c.priority);
    std::int32_t count = 0;
    static_cast<KrlTaskC*>(files)->GetComponentCount(&count);
    EXPECT_EQ(count, c.count);
    component->Release();
  }
  root->Release();
}

TEST_F(TaskTest, TheLetterTTracesTheTreesOperations) {
  log_testing::LogTestEnvironment environment;
  // With the first flag set, creation, lookup, adding, destroying and running are traced as entry
  // and result lines. Root's FindTask passes "Sub" on to Sub's, and DestroySubTask's E_FAIL prints
  // as -2147467259. With "T6" only the run is traced; with "L" none of these lines appear.
  const struct {
    const char* flags;
    std::vector<std::string> lines;  // in order; each a whole line or, ending in "=> ", its start
  } cases[] = {
      {"T2,T3,T4,T6,T7,C7",
       {"KrlTaskC[Root]::CreateSubTask(Sub, 5)", "KrlTaskC[Root]::CreateSubTask(Sub, 5) => 0",
        "KrlComponentC[C]::Attach(", "KrlTaskC[Root]::FindTask(Root.Sub)",
        "KrlTaskC[Sub]::FindTask(Sub)", "KrlTaskC[Sub]::FindTask(Sub) => ",
        "KrlTaskC[Root]::FindTask(Root.Sub) => ", "KrlTaskC[Sub]::AddComponent(C)",
        "KrlTaskC[Root]::DestroySubTask(Nope)",
        "KrlTaskC[Root]::DestroySubTask(Nope) => -2147467259", "KrlTaskC[Root]::Execute()",
        "KrlTaskC[Sub]::Execute()", "KrlTaskC[Sub]::ExecuteAction(C)",
        "KrlTaskC[Sub]::ExecuteAction(C)=> 0", "KrlTaskC[Sub]::Execute() => 0",
        "KrlTaskC[Root]::Execute() => 0"}},
      {"T6",
       {"KrlTaskC[Root]::Execute()", "KrlTaskC[Sub]::Execute()", "KrlTaskC[Sub]::ExecuteAction(C)",
        "KrlTaskC[Sub]::ExecuteAction(C)=> 0", "KrlTaskC[Sub]::Execute() => 0",
        "KrlTaskC[Root]::Execute() => 0"}},
      {"L", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    objects_testing::ObjectTraceScope trace(c.flags);
    KrlTaskC* root = NewTask("Root", owner_);
    QVTKRLTaskI* sub_task = nullptr;
    EXPECT_EQ(root->CreateSubTask(Bstr("Sub"), 5, &sub_task), plat::S_OK);
    sub_task->put_Action(action_);
    KrlComponentC* component = NewNamedComponent("C", 100);
    EXPECT_EQ(component->Attach(root, QVTStringC::FromText("Root.Sub"), 0), plat::S_OK);
    EXPECT_EQ(root->DestroySubTask(Bstr("Nope")), plat::E_FAIL);
    std::int32_t failed = 0;
    EXPECT_EQ(root->Execute(&failed), plat::S_OK);
    component->Release();
    sub_task->Release();
    root->Release();
    std::vector<std::string> traced;
    const std::string text = objects_testing::ObjectTraceScope::Text();
    // Splits the trace at CRLF and keeps only lines from the two classes.
    for (std::size_t start = 0, end = 0; start < text.size(); start = end + 2) {
      end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (line.rfind("KrlTaskC[", 0) == 0 || line.rfind("KrlComponentC[", 0) == 0) {
        traced.push_back(line);
      }
    }
    ASSERT_EQ(traced.size(), c.lines.size()) << text;
    for (std::size_t i = 0; i < traced.size(); ++i) {
      const std::string& wanted = c.lines[i];
      // Wanted lines ending in "(" or "=> " match as prefixes, for traces whose arguments or
      // results vary.
      const bool prefix = wanted.back() == '(' || wanted.ends_with("=> ");
      EXPECT_EQ(prefix ? traced[i].substr(0, wanted.size()) : traced[i], wanted);
    }
  }
}

// Outside the fixture no callout class is registered, so the task has no callout. FireBeforeTask
// writes 0 over the preset 9, and the run leaves only the action's notes.
TEST(TaskWithoutCalloutTest, EventsAnswerZeroAndTheWorkRuns) {
  const std::int32_t live = LiveObjectCount();
  std::vector<std::string> journal;
  {
    auto* task = new KrlTaskC();
    task->AddRef();
    TaskOwnerC* owner = NewTaskOwner("pkg", "1.0");
    JournalActionC* action = NewJournalAction(&journal);
    task->put_Owner(owner);
    task->put_Action(action);
    KrlComponentC* component = NewNamedComponent("C", 100);
    task->AddComponent(component);
    std::uint32_t word = 9;
    EXPECT_EQ(task->FireBeforeTask(&word), plat::S_OK);
    EXPECT_EQ(word, 0u);
    std::int32_t failed = 1;
    EXPECT_EQ(task->Execute(&failed), plat::S_OK);
    EXPECT_EQ(failed, 0);
    component->Release();
    action->Release();
    owner->Release();
    task->Release();
  }
  EXPECT_EQ(journal, (std::vector<std::string>{"Initialize", "Execute C", "Terminate"}));
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
