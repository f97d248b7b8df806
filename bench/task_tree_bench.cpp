// Executing a task tree of 1,000 components (ten sub-tasks of a hundred each, a trivial action)
// with a trivial callout action registered for every event of every task, against the same tree
// when no callout package registers any action, in the same run. The callout manager is the
// tests' own, answering every event name with a multi-action of one action (or with none); the
// task, the task callout, the events and the multi-actions are the agent's, and the multi-actions
// log their runs to the machine root's log as in the agent (four lines per event at the default
// log level). A third run has the log take no callout lines ("LogLevel" G), which shows what
// the lines cost against the rest of the callout machinery. A fourth writes only the bytes of
// those lines, as the log must write them (the lines before an action's run out in one append
// before it runs, the rest in another), to a file beside the log: what the lines cost at least,
// whatever makes and formats them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "agent/objectmodel/callouts/callout_action.h"
#include "agent/objectmodel/callouts/task_callout.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/task.h"
#include "agent/objectmodel/objects/testing/task_parts.h"
#include "bench/bench_run.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"

namespace {

constexpr int kSubTasks = 10;
constexpr int kComponentsPerSubTask = 100;

// Answers every event with a new multi-action of the one trivial action, or with none.
class BenchManagerC final : public objects_testing::EventActionsManagerC {
 public:
  BenchManagerC() {
    action_ = new KrlCalloutActionC();
    action_->AddRef();
  }

  bool with_actions = false;

 private:
  ~BenchManagerC() override { action_->Release(); }
  QVTKRLCalloutActionI* ActionsFor(const std::string&) override {
    if (!with_actions) return nullptr;
    auto* multi = new KrlCalloutMultiActionC();
    multi->AddRef();
    multi->AddEntry(action_, nullptr, nullptr);
    return multi;
  }

  KrlCalloutActionC* action_;
};

// Hands out the one manager, as the agent's manager factory does.
class BenchManagerFactoryC final : public ComFactoryC {
 public:
  explicit BenchManagerFactoryC(BenchManagerC* manager)
      : ComFactoryC(kCalloutManagerClassName, kCalloutManagerProgId), manager_(manager) {}
  plat::IUnknown* Create() override { return manager_; }

 private:
  BenchManagerC* manager_;
};

// A trivial action: every component succeeds.
class NopActionC final
    : public ComObjectT<ComLiveCountT, ComIfT<QVTKRLActionI, IID_QVTKRLActionI>> {
 public:
  plat::HRESULT Initialize(QVTKRLTaskI*, QVTKRContextI*) override { return plat::S_OK; }
  plat::HRESULT Execute(QVTKRLComponentI*, std::int32_t*) override { return plat::S_OK; }
  plat::HRESULT Terminate() override { return plat::S_OK; }
};

// The classes registered, the log in a machine root of the run's own, and the tree.
struct TreeT {
  TreeT() {
    ComRegistryC* registry = GetComRegistry();
    manager->AddRef();
    plat::DWORD cookie = 0;
    registry->RegisterClassObject(CLSID_KrlTask, new KrlTaskFactoryC(), &cookie);
    registry->RegisterClassObject(CLSID_KrlTaskCallout, new KrlTaskCalloutFactoryC(), &cookie);
    registry->RegisterClassObject(CLSID_KrlCalloutManager, new BenchManagerFactoryC(manager),
                                  &cookie);
    registry->RegisterName(FromAscii("QVT.kR.Launcher.Task"), CLSID_KrlTask);
    GetLogManager();
    owner = objects_testing::NewTaskOwner("pkg", "1.0");
    action = new NopActionC();
    action->AddRef();
    root = new KrlTaskC();
    root->AddRef();
    root->put_Owner(owner);
    for (int t = 0; t < kSubTasks; ++t) {
      QVTKRLTaskI* sub_task = nullptr;
      const std::string name = "Sub" + std::to_string(t);
      root->CreateSubTask(BSTRHolderC(FromAscii(name.c_str()), false).Get(),
                          static_cast<std::uint32_t>(t), &sub_task);
      sub_task->put_Action(action);
      for (int c = 0; c < kComponentsPerSubTask; ++c) {
        const std::string component_name = name + "." + std::to_string(c);
        KrlComponentC* component =
            objects_testing::NewNamedComponent(component_name.c_str(), 100, "10");
        sub_task->AddComponent(component);
        component->Release();
      }
      sub_task->Release();
    }
  }
  ~TreeT() {
    root->Release();
    action->Release();
    owner->Release();
    ReleaseLogManager(true);
  }

  log_testing::LogTestEnvironment environment;
  std::string log_level = "A-z";  // the built-in default
  BenchManagerC* manager = new BenchManagerC();
  objects_testing::TaskOwnerC* owner = nullptr;
  NopActionC* action = nullptr;
  KrlTaskC* root = nullptr;
};

// Makes the log manager anew with the level spec, unless it has that one already.
void UseLogLevel(TreeT& tree, const char* level) {
  if (tree.log_level == level) return;
  ReleaseLogManager(true);
  tree.environment.Set("LogLevel", level);
  GetLogManager();
  tree.log_level = level;
}

void Run(benchmark::State& state, bool with_actions, const char* log_level = "A-z") {
  TreeT& tree = bench::ForTheRun<TreeT>();
  tree.manager->with_actions = with_actions;
  UseLogLevel(tree, log_level);
  for (auto _ : state) {
    std::int32_t failed = 0;
    if (tree.root->Execute(&failed) != plat::S_OK || failed != 0) {
      state.SkipWithError("the tree failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSubTasks * kComponentsPerSubTask);
}

void BM_TaskTree_ActionsForEveryEvent(benchmark::State& state) { Run(state, true); }
void BM_TaskTree_NoActions(benchmark::State& state) { Run(state, false); }
void BM_TaskTree_ActionsForEveryEvent_NoCalloutLogLines(benchmark::State& state) {
  Run(state, true, "G");
}

// The events of one execution of the tree: before and after the root, each sub-task and each
// component.
constexpr int kEvents = 2 * (1 + kSubTasks + kSubTasks * kComponentsPerSubTask);

void BM_CalloutLogAppendsAlone(benchmark::State& state) {
  TreeT& tree = bench::ForTheRun<TreeT>();
  const std::string path = tree.environment.RootPath() + "/appends-alone.log";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (file < 0) {
    state.SkipWithError("no file for the appends");
    return;
  }
  // Two lines of the length the multi-action's lines have, each pair one append.
  const std::string pair(2 * 100, 'x');
  for (auto _ : state) {
    for (int event = 0; event < 2 * kEvents; ++event) {
      if (::write(file, pair.data(), pair.size()) != static_cast<ssize_t>(pair.size())) {
        state.SkipWithError("an append failed");
        break;
      }
    }
    state.PauseTiming();
    if (::ftruncate(file, 0) != 0) state.SkipWithError("the file could not be emptied");
    state.ResumeTiming();
  }
  ::close(file);
  state.SetItemsProcessed(state.iterations() * kSubTasks * kComponentsPerSubTask);
}

BENCHMARK(BM_TaskTree_ActionsForEveryEvent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskTree_NoActions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskTree_ActionsForEveryEvent_NoCalloutLogLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalloutLogAppendsAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
