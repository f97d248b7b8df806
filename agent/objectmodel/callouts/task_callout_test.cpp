/*
 * Tests the task callout alone against a scripted callout manager, then inside a real task tree.
 * In the tree, the task, task callout and manager classes are served by the process registry. The
 * scripted manager answers each event name with a multi-action holding one noting action. That
 * action's journal line and result word show the event names, their order, the task and component
 * each event carries, and how a result word steers the run. The fixture compares live objects
 * before and after each case, so every reference a case takes must be released by TearDown.
 */
#include "agent/objectmodel/callouts/task_callout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent/install/installer/testing/install_test_util.h"
#include "agent/objectmodel/callouts/callout_action.h"
#include "agent/objectmodel/callouts/callout_event.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/task.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "agent/objectmodel/objects/testing/task_parts.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"

namespace {

using foundation_testing::S;
using objects_testing::LiveObjectCount;
using JournalT = std::vector<std::string>;

// Frees the BSTR after converting it, so callers hand over ownership of the string.
std::string Utf8(plat::BSTR text) {
  const std::string utf8 = System8ToUtf8(QVTStringC::FromWideText(text).CStr());
  FreeBSTR(text);
  return utf8;
}

std::string Utf8(const StringC& text) { return System8ToUtf8(Sys8StringBufC(text).Text()); }

// An action registered for events: notes the event's name (with the component's name behind it)
// and whether the event carried the task, and answers its result word.
class NotingActionC final : public KrlCalloutActionC {
 public:
  NotingActionC(JournalT* journal, std::uint32_t word) : journal_(journal), word_(word) {}

  // Notes "<name> <component>" when the event carries a component, and appends " (no task)" when
  // it carries no task. Each interface the getters hand back is released after use.
  plat::HRESULT Run(QVTKRLCalloutEventI* event, std::uint32_t* result) override {
    plat::BSTR name = nullptr;
    event->get_Name(&name);
    std::string note = Utf8(name);
    QVTKRLComponentI* component = nullptr;
    event->get_Component(&component);
    if (component != nullptr) {
      plat::BSTR component_name = nullptr;
      component->get_Name(&component_name);
      note += " " + Utf8(component_name);
      component->Release();
    }
    plat::IUnknown* task = nullptr;
    event->get_Task(&task);
    if (task == nullptr) note += " (no task)";
    if (task != nullptr) task->Release();
    journal_->push_back(note);
    *result = word_;
    return plat::S_OK;
  }

 private:
  JournalT* journal_;
  std::uint32_t word_;
};

// A callout manager of the tests' own: for every event name asked it answers a multi-action
// with one noting action, whose result word is the one scripted for the name (0 by default);
// names listed as silent have no actions.
class ScriptedManagerC final : public objects_testing::EventActionsManagerC {
 public:
  explicit ScriptedManagerC(JournalT* journal) : journal_(journal) {}

  // Result word per event name; any name not listed answers 0.
  std::map<std::string, std::uint32_t> words;
  std::map<std::string, bool> silent;
  // When set, every name answers no actions, whatever words holds.
  bool all_silent = false;
  // Every name the callout asked for, in order, whether or not it got actions.
  JournalT asked;

 private:
  // Returns an owned reference to a new multi-action, or null for no actions, which PrepareActions
  // stores as is.
  QVTKRLCalloutActionI* ActionsFor(const std::string& name) override {
    asked.push_back(name);
    if (all_silent || silent.count(name) != 0) return nullptr;
    auto* multi = new KrlCalloutMultiActionC();
    multi->AddRef();
    const auto word = words.find(name);
    auto* action = new NotingActionC(journal_, word != words.end() ? word->second : 0);
    action->AddRef();
    // The multi-action takes the action under a fixed class id. The local reference is then
    // dropped, so the multi-action's reference keeps the action alive.
    multi->AddAction(plat::CLSID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, action);
    action->Release();
    return multi;
  }

  JournalT* journal_;
};

// Hands out the one manager it is given, as the agent's manager factory does.
class ManagerFactoryC final
    : public ComObjectT<ComOptionsT<false, plat::E_INVALIDARG, false>,
                        ComIfT<plat::IClassFactory, plat::IID_IClassFactory>> {
 public:
  // Holds the address of the fixture's manager pointer, not the manager. The factory member is
  // built before SetUp creates the manager, and reads the pointer only when asked.
  explicit ManagerFactoryC(ScriptedManagerC* const* manager) : manager_(manager) {}
  plat::HRESULT CreateInstance(plat::IUnknown*, plat::REFIID iid, void** object) override {
    // Each request answers the one scripted manager through QueryInterface, adding a reference
    // rather than creating an object.
    return (*manager_)->QueryInterface(iid, object);
  }
  plat::HRESULT LockServer(plat::BOOL) override { return plat::S_OK; }

 private:
  ScriptedManagerC* const* manager_;
};

// The log of a machine root of the test's own (the multi-actions log their runs), with the
// process's log manager made before the case counts objects and gone after it.
class CalloutCaseC {
 public:
  // As a fixture member, this is built before SetUp takes the live count and destroyed after
  // TearDown checks it, so the log manager's objects fall outside that count.
  CalloutCaseC() { GetLogManager(); }
  ~CalloutCaseC() { ReleaseLogManager(true); }
  CalloutCaseC(const CalloutCaseC&) = delete;
  CalloutCaseC& operator=(const CalloutCaseC&) = delete;

 private:
  log_testing::LogTestEnvironment environment_;
};

class TaskCalloutTest : public ::testing::Test {
 protected:
  // The registry is fetched before the baseline is taken, so objects it may create are not counted
  // as leaks.
  void SetUp() override {
    GetComRegistry();
    live_ = LiveObjectCount();
    manager_ = new ScriptedManagerC(&journal_);
    manager_->AddRef();
    callout_ = new KrlTaskCalloutC();
    callout_->AddRef();
  }
  // Releases the callout before the manager, then requires the live count to match SetUp's, so any
  // reference a case leaked fails here.
  void TearDown() override {
    callout_->Release();
    manager_->Release();
    EXPECT_EQ(LiveObjectCount(), live_);
  }

  // Starts at -1, so a HasActions that writes nothing shows as neither 0 nor 1.
  std::int32_t Has(std::int32_t index) {
    std::int32_t has = -1;
    EXPECT_EQ(callout_->HasActions(index, &has), plat::S_OK);
    return has;
  }

  CalloutCaseC case_;
  std::int32_t live_ = 0;
  JournalT journal_;
  ScriptedManagerC* manager_ = nullptr;
  KrlTaskCalloutC* callout_ = nullptr;
};

// Each case pairs a task name with its four event names. The empty name is also the state of a new
// callout, which is why the first loop checks cases[1].
TEST_F(TaskCalloutTest, NamesTheFourEventsAfterTheTask) {
  const struct {
    const char16_t* task;
    const char* names[4];
  } cases[] = {
      {u"Install",
       {"before:Install", "before:Install.component", "after:Install.component", "after:Install"}},
      {u"", {"before:", "before:.component", "after:.component", "after:"}},
      {u"pkg.1.0.Root.Files",
       {"before:pkg.1.0.Root.Files", "before:pkg.1.0.Root.Files.component",
        "after:pkg.1.0.Root.Files.component", "after:pkg.1.0.Root.Files"}},
  };
  // A new callout names the events of the empty task name.
  for (std::int32_t index = 0; index < kTaskEventCount; ++index) {
    EXPECT_EQ(Utf8(callout_->EventName(index)), cases[1].names[index]);
  }
  for (const auto& c : cases) {
    BSTRHolderC name(StringC::FromWideText(c.task), false);
    EXPECT_EQ(callout_->SetTaskName(name.Get()), plat::S_OK);
    ASSERT_EQ(callout_->PrepareActions(manager_), plat::S_OK);
    // The manager is asked for each name in index order.
    EXPECT_EQ(manager_->asked, (JournalT{c.names[0], c.names[1], c.names[2], c.names[3]}));
    manager_->asked.clear();
  }
}

// Prepared actions for all four events are cleared by a rename. Preparing again restores them,
// ReleaseActions clears them again, and null arguments are refused with E_INVALIDARG.
TEST_F(TaskCalloutTest, SetTaskNameDropsThePreparedActions) {
  ASSERT_EQ(callout_->PrepareActions(manager_), plat::S_OK);
  for (std::int32_t index = 0; index < kTaskEventCount; ++index) EXPECT_EQ(Has(index), 1);
  BSTRHolderC name(S("Install"), false);
  callout_->SetTaskName(name.Get());
  for (std::int32_t index = 0; index < kTaskEventCount; ++index) EXPECT_EQ(Has(index), 0);
  ASSERT_EQ(callout_->PrepareActions(manager_), plat::S_OK);
  EXPECT_EQ(Has(kAfterTaskEvent), 1);
  callout_->ReleaseActions();
  EXPECT_EQ(Has(kAfterTaskEvent), 0);
  EXPECT_EQ(callout_->HasActions(0, nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(callout_->PrepareActions(nullptr), plat::E_INVALIDARG);
}

// With every name silent, no index has actions. Each FireEvent answers E_UNEXPECTED with
// kNoActionsResult, and since no action ran the journal stays empty.
TEST_F(TaskCalloutTest, AnEventWithoutActionsAnswersFourAndUnexpected) {
  manager_->all_silent = true;
  ASSERT_EQ(callout_->PrepareActions(manager_), plat::S_OK);
  for (std::int32_t index = 0; index < kTaskEventCount; ++index) {
    EXPECT_EQ(Has(index), 0);
    std::uint32_t result = 0;
    EXPECT_EQ(callout_->FireEvent(index, nullptr, nullptr, nullptr, &result), plat::E_UNEXPECTED);
    EXPECT_EQ(result, kNoActionsResult);
  }
  EXPECT_EQ(callout_->FireEvent(0, nullptr, nullptr, nullptr, nullptr), plat::E_INVALIDARG);
  EXPECT_TRUE(journal_.empty());
}

// Only after:Install.component is scripted to answer 3. The before-task event falls back to 0, and
// the result starts at 9 to show it is overwritten.
TEST_F(TaskCalloutTest, FiringRunsThePreparedActionsWithTheEventsObjects) {
  BSTRHolderC name(S("Install"), false);
  callout_->SetTaskName(name.Get());
  manager_->words = {{"after:Install.component", 3}};
  ASSERT_EQ(callout_->PrepareActions(manager_), plat::S_OK);
  // Registrations changed after PrepareActions do not reach this run.
  manager_->words.clear();
  KrlComponentC* component = objects_testing::NewNamedComponent("Files", 100);
  std::uint32_t result = 9;
  // The component is passed as both task and component. The noting action only checks that a task
  // is present, then reads the component's name "Files".
  EXPECT_EQ(callout_->FireEvent(kAfterComponentEvent, nullptr,
                                static_cast<QVTKRLComponentI*>(component), component, &result),
            plat::S_OK);
  EXPECT_EQ(result, 3u);
  EXPECT_EQ(callout_->FireEvent(kBeforeTaskEvent, nullptr, nullptr, nullptr, &result), plat::S_OK);
  EXPECT_EQ(result, 0u);
  // The before-task event was fired with a null task, so its note ends in "(no task)".
  EXPECT_EQ(journal_, (JournalT{"after:Install.component Files", "before:Install (no task)"}));
  component->Release();
}

// A task tree run with the agent's task and task callout classes and a scripted callout manager
// served by the process registry.
class TaskTreeEventsTest : public TaskCalloutTest {
 protected:
  // Registers the task, task callout and manager classes and a name for the task class. It then
  // builds the root task "Root" with owner "pkg" "1.0", whose events are named from
  // "pkg.1.0.Root", e.g. "before:pkg.1.0.Root".
  void SetUp() override {
    TaskCalloutTest::SetUp();
    ComRegistryC* registry = GetComRegistry();
    task_factory_ = new KrlTaskFactoryC();
    callout_factory_ = new KrlTaskCalloutFactoryC();
    ASSERT_EQ(registry->RegisterClassObject(CLSID_KrlTask, task_factory_, &cookies_[0]),
              plat::S_OK);
    ASSERT_EQ(registry->RegisterClassObject(CLSID_KrlTaskCallout, callout_factory_, &cookies_[1]),
              plat::S_OK);
    ASSERT_EQ(
        registry->RegisterClassObject(CLSID_KrlCalloutManager, &manager_factory_, &cookies_[2]),
        plat::S_OK);
    registry->RegisterName(S("QVT.kR.Launcher.Task"), CLSID_KrlTask);
    owner_ = objects_testing::NewTaskOwner("pkg", "1.0");
    // A shared journal action given to each sub-task; its Initialize, Execute and Terminate lines
    // interleave with the callout notes.
    action_ = objects_testing::NewJournalAction(&journal_);
    root_ = new KrlTaskC();
    root_->AddRef();
    BSTRHolderC name(S("Root"), false);
    root_->put_Name(name.Get());
    root_->put_Owner(owner_);
  }
  // Undoes SetUp in reverse: first the tree and its helpers, then the name and class
  // registrations, then the factories. The base TearDown's live-count check comes last.
  void TearDown() override {
    root_->Release();
    action_->Release();
    owner_->Release();
    ComRegistryC* registry = GetComRegistry();
    registry->UnregisterName(S("QVT.kR.Launcher.Task"));
    for (plat::DWORD cookie : cookies_) registry->RevokeClassObject(cookie);
    task_factory_->Release();
    callout_factory_->Release();
    TaskCalloutTest::TearDown();
  }

  // Creates a sub-task and gives it the journal action. The pointer stays usable after Release
  // only because the parent still lists the sub-task.
  QVTKRLTaskI* Sub(QVTKRLTaskI* parent, const char* name, std::uint32_t priority) {
    QVTKRLTaskI* sub_task = nullptr;
    BSTRHolderC text(S(name), false);
    EXPECT_EQ(parent->CreateSubTask(text.Get(), priority, &sub_task), plat::S_OK);
    sub_task->put_Action(action_);
    sub_task->Release();
    return sub_task;
  }

  static void Add(QVTKRLTaskI* task, const char* name, std::uint32_t priority) {
    KrlComponentC* component = objects_testing::NewNamedComponent(name, priority);
    task->AddComponent(component);
    component->Release();
  }

  // The root's sub-tasks "Low" (priority 10, component "L1") and "High" (priority 20, components
  // "H1" of priority 100 and "H2" of 300).
  void AddLowAndHigh() {
    low_ = Sub(root_, "Low", 10);
    high_ = Sub(root_, "High", 20);
    Add(low_, "L1", 100);
    Add(high_, "H1", 100);
    Add(high_, "H2", 300);
  }

  ManagerFactoryC manager_factory_{&manager_};
  KrlTaskFactoryC* task_factory_ = nullptr;
  KrlTaskCalloutFactoryC* callout_factory_ = nullptr;
  plat::DWORD cookies_[3] = {};
  objects_testing::TaskOwnerC* owner_ = nullptr;
  objects_testing::JournalActionC* action_ = nullptr;
  KrlTaskC* root_ = nullptr;
  QVTKRLTaskI* low_ = nullptr;  // listed by the root
  QVTKRLTaskI* high_ = nullptr;
};

// Higher priority runs first: High (20) before Low (10), and H2 (300) before H1 (100). Each
// component's Execute sits between its before and after component events inside the task's
// Initialize and Terminate. Each task sits between its own before and after events.
TEST_F(TaskTreeEventsTest, EventsFireForEachTaskAndComponentInPriorityOrder) {
  AddLowAndHigh();
  std::int32_t failed = -1;
  EXPECT_EQ(root_->Execute(&failed), plat::S_OK);
  EXPECT_EQ(failed, 0);
  const JournalT expected = {
      "before:pkg.1.0.Root",
      "before:pkg.1.0.Root.High",
      "Initialize",
      "before:pkg.1.0.Root.High.component H2",
      "Execute H2",
      "after:pkg.1.0.Root.High.component H2",
      "before:pkg.1.0.Root.High.component H1",
      "Execute H1",
      "after:pkg.1.0.Root.High.component H1",
      "Terminate",
      "after:pkg.1.0.Root.High",
      "before:pkg.1.0.Root.Low",
      "Initialize",
      "before:pkg.1.0.Root.Low.component L1",
      "Execute L1",
      "after:pkg.1.0.Root.Low.component L1",
      "Terminate",
      "after:pkg.1.0.Root.Low",
      "after:pkg.1.0.Root",
  };
  EXPECT_EQ(journal_, expected);
}

// Word 3 on High's before-component event stops the run at H2. H2 is not executed and High still
// terminates, but no after events follow and Low never starts, so failed is 1.
TEST_F(TaskTreeEventsTest, ResultWordThreeBeforeAComponentFailsTheRestOfTheRun) {
  AddLowAndHigh();
  manager_->words = {{"before:pkg.1.0.Root.High.component", 3}};
  std::int32_t failed = -1;
  EXPECT_EQ(root_->Execute(&failed), plat::S_OK);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(journal_, (JournalT{"before:pkg.1.0.Root", "before:pkg.1.0.Root.High", "Initialize",
                                "before:pkg.1.0.Root.High.component H2", "Terminate"}));

  journal_.clear();
  // Word 1 before High skips High entirely (no Initialize, components or after:High) yet fails
  // nothing, and Low runs in full. after:Low has no actions, so it leaves no note.
  manager_->words = {{"before:pkg.1.0.Root.High", 1}};
  // An event without actions answers 4, which fails nothing.
  manager_->silent = {{"after:pkg.1.0.Root.Low", true}};
  EXPECT_EQ(root_->Execute(&failed), plat::S_OK);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(journal_,
            (JournalT{"before:pkg.1.0.Root", "before:pkg.1.0.Root.High", "before:pkg.1.0.Root.Low",
                      "Initialize", "before:pkg.1.0.Root.Low.component L1", "Execute L1",
                      "after:pkg.1.0.Root.Low.component L1", "Terminate", "after:pkg.1.0.Root"}));
}

// Sets progress steps before running: the sub-tasks' steps go in list 1 and the root's in list 0.
// The root then runs once successfully and once with a failing component.
TEST_F(TaskTreeEventsTest, EachTaskShowsItsStepAndItsOutcome) {
  install_testing::RecordingManagerC interactions;
  KRContextC* kit_context = GetCurrentContext();
  ngi_InteractionManagerI* previous = kit_context->GetInteractionManager();
  // A recording interaction manager replaces the current one; the previous one is restored at the
  // end.
  kit_context->SetInteractionManager(&interactions);
  auto* context = new KrlContextC();
  context->AddRef();
  // The context is handed to the owner, and only the local reference is released here.
  owner_->SetContext(context);
  context->Release();

  AddLowAndHigh();
  auto step = [](QVTKRLTaskI* task, std::int32_t list, std::int32_t key, const char* text) {
    void* data = nullptr;
    ASSERT_EQ(task->QueryInterface(IID_ProgressDataI, &data), plat::S_OK);
    static_cast<ProgressDataI*>(data)->SetProgressStep(list, key, ngi_OutputStringC(text));
    static_cast<ProgressDataI*>(data)->Release();
  };
  step(low_, 1, 11, "Low");
  step(high_, 1, 10, "High");
  step(root_, 0, 1, "Install");
  ngi_ProgressInteractionC& progress = interactions.progress;
  // Before the run, only the root's step is published; list 1 is still empty.
  ASSERT_EQ(progress.GetStepCount(0), 1);
  EXPECT_EQ(progress.GetStepCount(1), 0);

  std::int32_t failed = -1;
  EXPECT_EQ(root_->Execute(&failed), plat::S_OK);
  EXPECT_EQ(failed, 0);
  // The root published its sub-tasks' steps, in the order they run; each step was selected,
  // marked and finished by its task.
  ASSERT_EQ(progress.GetStepCount(1), 2);
  // High's step comes first because High runs first, though Low's step was set first.
  EXPECT_STREQ(progress.GetStepText(1, 0)->GetText(), "High");
  EXPECT_EQ(progress.GetStepKey(1, 0), 10);
  EXPECT_EQ(progress.GetStepKey(1, 1), 11);
  EXPECT_EQ(progress.GetStepState(1, 0), 1);
  EXPECT_EQ(progress.GetStepState(1, 1), 1);
  // The current step in list 1 is Low's, the last to run.
  EXPECT_EQ(progress.GetCurrentStep(1), 1);
  EXPECT_TRUE(progress.IsCurrentStepFinished(1));
  EXPECT_EQ(progress.GetStepState(0, 0), 1);
  EXPECT_TRUE(progress.IsCurrentStepFinished(0));

  // A failed component marks its task's step and the root's as failed.
  manager_->words = {{"before:pkg.1.0.Root.High.component", 3}};
  EXPECT_EQ(root_->Execute(&failed), plat::S_OK);
  EXPECT_EQ(failed, 1);
  // State 0 after the failing run, against 1 after the successful one.
  EXPECT_EQ(progress.GetStepState(1, 0), 0);
  EXPECT_EQ(progress.GetStepState(0, 0), 0);
  // Every interaction taken was given back.
  EXPECT_EQ(interactions.taken.size(), interactions.returned.size());

  // The owner's context is cleared and the interaction manager restored before TearDown checks the
  // live count.
  owner_->SetContext(nullptr);
  kit_context->SetInteractionManager(previous);
}

}  // namespace
