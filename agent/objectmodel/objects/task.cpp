/*
 * KrlTaskC is a node in a tree of tasks, each with a name, a priority, a parent, an owner
 * launcher, an action and priority-ordered components. Whenever its name, parent or owner changes,
 * it rebuilds its dotted full name and passes it to its callout. Execute runs the sub-tasks in
 * priority order, then the action over each component. Callout events come before and after the
 * task and each component, and the result word of each event decides whether to run, skip, or mark
 * the run failed. Progress steps are published to, and selected in, a progress interaction reached
 * through the owner's context. HandOut, Replace and HeldT keep the reference counting explicit
 * wherever the task stores an object or calls out.
 */
#include "agent/objectmodel/objects/task.h"

#include <cstdint>
#include <iterator>

#include "agent/objectmodel/objects/callout_manager_api.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/object_trace.h"
#include "common/appprefs/trace_output.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/runtime/com_string.h"

namespace {

// The task's trace bits (letter 'T').
constexpr int kTaskTraceConstruct = 0;
constexpr int kTaskTraceDestruct = 1;
constexpr int kTraceCreateSubTask = 2;
constexpr int kTraceDestroySubTask = 3;
constexpr int kTraceAddComponent = 4;
constexpr int kTraceRemoveComponent = 5;
constexpr int kTraceExecute = 6;
constexpr int kTraceFindTask = 7;

// Each trace bit is switched on separately under the letter 'T', and callers test the bit before
// formatting any trace text.
bool TaskTracing(int bit) { return IsObjectTraceOn('T', bit); }

// What a result word before the task or a component does: run it, skip it, or skip it and mark
// the run failed.
enum class BeforeT { kRun, kSkip, kSkipFailed };
// What a result word after the task or a component does to the failed flag.
enum class AfterT { kSucceeded, kFailed, kUnchanged };

// Indexed by the result words 0 to 4; larger words take the last entry of each pair below.
constexpr BeforeT kBeforeTable[] = {BeforeT::kRun, BeforeT::kSkip, BeforeT::kRun,
                                    BeforeT::kSkipFailed, BeforeT::kRun};
constexpr BeforeT kBeforeOther = BeforeT::kSkip;
constexpr AfterT kAfterTable[] = {AfterT::kSucceeded, AfterT::kSucceeded, AfterT::kFailed,
                                  AfterT::kFailed, AfterT::kSucceeded};
constexpr AfterT kAfterOther = AfterT::kUnchanged;

// Example: word 2 lets the task run, and word 9 is past the table, so it gives kBeforeOther and
// skips the task without marking it failed.
BeforeT BeforeVerdict(std::uint32_t word) {
  return word < std::size(kBeforeTable) ? kBeforeTable[word] : kBeforeOther;
}

// Example: word 4 clears the failed flag, word 2 sets it, and word 5 is past the table, so it
// leaves whatever the action set.
void ApplyAfter(std::uint32_t word, std::int32_t* failed) {
  switch (word < std::size(kAfterTable) ? kAfterTable[word] : kAfterOther) {
    case AfterT::kSucceeded:
      *failed = 0;
      break;
    case AfterT::kFailed:
      *failed = 1;
      break;
    case AfterT::kUnchanged:
      break;
  }
}

// The name of a component in the system code page, for the trace.
QVTStringC ComponentName(QVTKRLComponentI* component) {
  plat::BSTR name = nullptr;
  // A null component or a failing get_Name gives an empty string, so the trace line is still
  // printed.
  if (component == nullptr || plat::FAILED(component->get_Name(&name))) return QVTStringC();
  QVTStringC text = QVTStringC::FromWideText(name);
  FreeBSTR(name);
  return text;
}

// The component's "progressSize" as a number of any radix; 0 when it is missing or no number.
std::int64_t ProgressSizeOf(QVTKRLComponentI* component) {
  QVTAttributeCollectionI* attributes = nullptr;
  if (plat::FAILED(component->get_Attributes(&attributes)) || attributes == nullptr) return 0;
  const BSTRHolderC name(FromAscii("progressSize"), false);
  plat::BSTR value = nullptr;
  std::int64_t size = 0;
  if (attributes->get_Item(name.Get(), &value) == plat::S_OK && value != nullptr) {
    std::uint32_t status = 0;
    // A nonzero status means the text did not parse; size then stays 0, so a bad attribute adds
    // nothing to the progress size.
    const std::int64_t parsed = StringC::FromWideText(value).ToInt64(&status, 0);
    if (status == 0) size = parsed;
  }
  FreeBSTR(value);
  attributes->Release();
  return size;
}

// The object with one more reference in *out (null possible); E_INVALIDARG for a null out.
template <typename T>
plat::HRESULT HandOut(T* object, T** out) {
  if (out == nullptr) return plat::E_INVALIDARG;
  if (object != nullptr) object->AddRef();
  *out = object;
  return plat::S_OK;
}

// Keeps a reference to the new object (null possible), then lets the old one go.
template <typename T>
void Replace(T*& slot, T* object) {
  // The new object gets its reference before the old one is released, so replacing an object with
  // itself never drops its count to zero in between.
  if (object != nullptr) object->AddRef();
  T* old = slot;
  slot = object;
  if (old != nullptr) old->Release();
}

// Holds one reference to an object for a scope (taken or adopted).
template <typename T>
class HeldT {
 public:
  // With adopt set, the holder takes over a reference the caller already has, such as the one
  // OwnerContext returns, instead of adding one.
  explicit HeldT(T* object, bool adopt = false) : object_(object) {
    if (object_ != nullptr && !adopt) object_->AddRef();
  }
  ~HeldT() {
    if (object_ != nullptr) object_->Release();
  }
  HeldT(const HeldT&) = delete;
  HeldT& operator=(const HeldT&) = delete;
  T* Get() const { return object_; }

 private:
  T* object_;
};

}  // namespace

// When the registry cannot create the callout, callout_ is not set here, and Fire and Rename both
// check it for null before using it.
KrlTaskC::KrlTaskC()
    : name_(QVTStringC::FromText(kDefaultTaskName)),
      dispatch_(static_cast<QVTKRLTaskI*>(this), static_cast<QVTKRLTaskI*>(this), IID_QVTKRLTaskI) {
  if (TaskTracing(kTaskTraceConstruct)) TracePrintf("KrlTaskC::KrlTaskC\n");
  void* callout = nullptr;
  if (GetComRegistry()->CreateInstance(CLSID_KrlTaskCallout, IID_QVTKRTaskCalloutI, &callout) ==
      plat::S_OK) {
    callout_ = static_cast<QVTKRTaskCalloutI*>(callout);
  }
}

KrlTaskC::~KrlTaskC() {
  if (TaskTracing(kTaskTraceDestruct)) TracePrintf("KrlTaskC[%s]::~KrlTaskC()\n", name_.CStr());
  // A sub-task that someone else still holds must not reach back into this task.
  for (std::uint32_t i = 0; i < sub_tasks_.Count(); ++i) {
    auto* sub_task = dynamic_cast<KrlTaskC*>(sub_tasks_.At(i));
    // Only children implemented by KrlTaskC can be reached this way. The parent_ pointer holds no
    // reference, since put_Parent stores it without AddRef, so the parent is never released here.
    if (sub_task != nullptr && sub_task->parent_ == this) sub_task->parent_ = nullptr;
  }
  if (owner_ != nullptr) owner_->Release();
  if (action_ != nullptr) action_->Release();
  if (callout_ != nullptr) callout_->Release();
}

void* KrlTaskC::QueryOther(plat::REFIID iid) {
  // IDispatch is served by the dispatch_ member, which forwards to this task's QVTKRLTaskI; the
  // method answers null for any other IID.
  return iid == plat::IID_IDispatch ? static_cast<plat::IDispatch*>(&dispatch_) : nullptr;
}

// ---- the tree

plat::HRESULT KrlTaskC::get_Owner(ArchiveLauncherI** owner) { return HandOut(owner_, owner); }

plat::HRESULT KrlTaskC::put_Owner(ArchiveLauncherI* owner) {
  // Rename runs after the swap so that the full name takes the new owner's names.
  Replace(owner_, owner);
  Rename();
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::get_Parent(QVTKRLTaskI** parent) { return HandOut(parent_, parent); }

plat::HRESULT KrlTaskC::put_Parent(QVTKRLTaskI* parent) {
  // The old parent's list may hold the last reference to this task.
  HeldT<QVTKRLTaskI> self(this);
  // The priority arrays read a priority only at insertion, so setting the same parent again is how
  // a changed priority takes effect.
  if (parent != nullptr && parent == parent_) {
    // Listed once, at the place the priority gives now.
    parent_->RemoveSubTask(this);
    parent_->AddSubTask(this);
  } else {
    // The new parent adds this task before the old one drops it, so it is never in neither list.
    // The self hold covers the case where the old list's reference was the last. parent_ is stored
    // without a reference.
    if (parent != nullptr) parent->AddSubTask(this);
    if (parent_ != nullptr) parent_->RemoveSubTask(this);
    parent_ = parent;
  }
  Rename();
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::get_Name(plat::BSTR* name) {
  if (name == nullptr) return plat::E_INVALIDARG;
  *name = DuplicateBSTR(name_.ToBSTR());
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::put_Name(plat::BSTR name) {
  name_ = QVTStringC::FromWideText(name);
  Rename();
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::get_Priority(std::uint32_t* priority) {
  if (priority == nullptr) return plat::E_INVALIDARG;
  *priority = priority_;
  return plat::S_OK;
}

// The task does not move in its parent's list here. A new priority takes its place only through
// put_Parent with the same parent, or through CreateSubTask with a different priority.
plat::HRESULT KrlTaskC::put_Priority(std::uint32_t priority) {
  priority_ = priority;
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::get_FullName(plat::BSTR* name) {
  if (name == nullptr) return plat::E_INVALIDARG;
  // The full name is recomputed on each call, because renaming an ancestor does not update this
  // task's full_name_.
  full_name_ = ComputeFullName();
  *name = DuplicateBSTR(full_name_.ToBSTR());
  return plat::S_OK;
}

// Example: an owner whose names are "A" and "B" and a task named "T" give "A.B.T", and a sub-task
// "S" of that task gives "A.B.T.S". With neither a parent nor an owner, the prefix is empty and
// the result is ".T".
QVTStringC KrlTaskC::ComputeFullName() {
  QVTStringC prefix;
  if (parent_ != nullptr) {
    plat::BSTR parent_name = nullptr;
    if (parent_->get_FullName(&parent_name) == plat::S_OK) {
      prefix = QVTStringC::FromWideText(parent_name);
    }
    FreeBSTR(parent_name);
  } else if (owner_ != nullptr) {
    plat::BSTR first = nullptr;
    plat::BSTR second = nullptr;
    (void)owner_->GetFirstNameText(&first);
    (void)owner_->GetSecondNameText(&second);
    prefix = QVTStringC::FromWideText(first);
    prefix.AppendChar('.');
    prefix.Append(QVTStringC::FromWideText(second));
    FreeBSTR(first);
    FreeBSTR(second);
  }
  prefix.AppendChar('.');
  prefix.Append(name_);
  return prefix;
}

void KrlTaskC::Rename() {
  full_name_ = ComputeFullName();
  // The callout is told the new full name on every rename, and its result is ignored.
  if (callout_ != nullptr) (void)callout_->SetTaskName(full_name_.ToBSTR());
}

plat::HRESULT KrlTaskC::AddSubTask(QVTKRLTaskI* task) {
  // Insert takes a reference and reads the task's priority now; a null task is ignored.
  sub_tasks_.Insert(task);
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::RemoveSubTask(QVTKRLTaskI* task) {
  sub_tasks_.Remove(task);
  return plat::S_OK;
}

// The path is dotted, like "Root.A.B". The first part must equal this task's name exactly; the
// rest goes to each sub-task in priority order until one of them sets *task. *task must be null on
// entry, since the loop stops at the first non-null value. The call returns S_OK whether or not a
// task was found.
plat::HRESULT KrlTaskC::FindTask(plat::BSTR path, QVTKRLTaskI** task) {
  if (task == nullptr) return plat::E_INVALIDARG;
  QVTStringC text = QVTStringC::FromWideText(path);
  if (TaskTracing(kTraceFindTask)) {
    TracePrintf("KrlTaskC[%s]::FindTask(%s)\n", name_.CStr(), text.CStr());
  }
  const std::int32_t dot = text.FindChar('.');
  QVTStringC head = text;
  QVTStringC rest;
  // A dot at position 0, or no dot at all, makes the whole text the head with nothing left over.
  if (dot > 0) {
    head = text.Substring(0, dot);
    rest = text.Substring(dot + 1, text.Length() - dot - 1);
  }
  if (head.Equals(name_)) {
    if (rest.IsEmpty()) {
      AddRef();
      *task = this;
    } else {
      plat::BSTR rest_text = rest.ToBSTR();
      for (std::uint32_t i = 0; i < sub_tasks_.Count() && *task == nullptr; ++i) {
        (void)sub_tasks_.At(i)->FindTask(rest_text, task);
      }
    }
  }
  if (TaskTracing(kTraceFindTask)) {
    TracePrintf("KrlTaskC[%s]::FindTask(%s) => %p\n", name_.CStr(), text.CStr(),
                static_cast<void*>(*task));
  }
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::CreateSubTask(plat::BSTR name, std::uint32_t priority, QVTKRLTaskI** task) {
  if (task == nullptr) return plat::E_INVALIDARG;
  const QVTStringC text = QVTStringC::FromWideText(name);
  if (TaskTracing(kTraceCreateSubTask)) {
    TracePrintf("KrlTaskC[%s]::CreateSubTask(%s, %d)\n", name_.CStr(), text.CStr(),
                static_cast<int>(priority));
  }
  plat::HRESULT result = plat::E_FAIL;
  // FindByName hands out a reference, and that reference is what the caller receives through
  // *task.
  QVTKRLTaskI* sub_task = sub_tasks_.FindByName(text);
  bool set_up = false;
  if (sub_task != nullptr) {
    std::uint32_t old_priority = 0;
    (void)sub_task->get_Priority(&old_priority);
    if (old_priority != priority) {
      // Out of the list, to come back at the place of the new priority.
      sub_tasks_.Remove(sub_task);
      set_up = true;
    }
  } else {
    void* made = nullptr;
    result = GetComRegistry()->CreateInstanceByName(kTaskClassName, IID_QVTKRLTaskI, &made);
    sub_task = static_cast<QVTKRLTaskI*>(made);
    set_up = plat::SUCCEEDED(result) && sub_task != nullptr;
  }
  // put_Priority must come before put_Parent, because AddSubTask reads the priority when it
  // inserts. When parent_ is already this task, put_Parent removes and re-adds it at the new
  // place.
  if (set_up) {
    (void)sub_task->put_Name(name);
    (void)sub_task->put_Priority(priority);
    (void)sub_task->put_Parent(this);
    // The owner is passed down only when this task has one, and setting it renames the sub-task
    // again.
    if (owner_ != nullptr) (void)sub_task->put_Owner(owner_);
  }
  *task = sub_task;
  if (TaskTracing(kTraceCreateSubTask)) {
    TracePrintf("KrlTaskC[%s]::CreateSubTask(%s, %d) => %d\n", name_.CStr(), text.CStr(),
                static_cast<int>(priority), static_cast<int>(result));
  }
  return result;
}

plat::HRESULT KrlTaskC::DestroySubTask(plat::BSTR name) {
  const QVTStringC text = QVTStringC::FromWideText(name);
  if (TaskTracing(kTraceDestroySubTask)) {
    TracePrintf("KrlTaskC[%s]::DestroySubTask(%s)\n", name_.CStr(), text.CStr());
  }
  plat::HRESULT result = plat::E_FAIL;
  if (QVTKRLTaskI* sub_task = sub_tasks_.FindByName(text)) {
    (void)sub_task->put_Parent(nullptr);
    sub_task->Release();
    result = plat::S_OK;
  }
  if (TaskTracing(kTraceDestroySubTask)) {
    TracePrintf("KrlTaskC[%s]::DestroySubTask(%s) => %d\n", name_.CStr(), text.CStr(),
                static_cast<int>(result));
  }
  return result;
}

// ---- components

plat::HRESULT KrlTaskC::FindComponent(plat::BSTR name, QVTKRLComponentI** component) {
  if (component == nullptr) return plat::E_INVALIDARG;
  const StringC wanted = StringC::FromWideText(name);
  for (std::uint32_t i = 0; i < components_.Count(); ++i) {
    QVTKRLComponentI* candidate = components_.At(i);
    plat::BSTR candidate_name = nullptr;
    if (plat::FAILED(candidate->get_Name(&candidate_name))) continue;
    // Component names are compared ignoring letter case, unlike sub-task names. When none matches,
    // the result is S_FALSE and *component is left untouched.
    const bool equal = StringEqualsIgnoreCase(StringC::FromWideText(candidate_name), wanted);
    FreeBSTR(candidate_name);
    if (equal) {
      candidate->AddRef();
      *component = candidate;
      return plat::S_OK;
    }
  }
  return plat::S_FALSE;
}

plat::HRESULT KrlTaskC::AddComponent(QVTKRLComponentI* component) {
  // A null component is accepted and does nothing.
  if (component == nullptr) return plat::S_OK;
  if (TaskTracing(kTraceAddComponent)) {
    TracePrintf("KrlTaskC[%s]::AddComponent(%s)\n", name_.CStr(), ComponentName(component).CStr());
  }
  components_.Insert(component);
  // The size is read once, when the component is added; later changes to its attribute are not
  // seen. Example: components of 100 and 250 give a total of 350.
  progress_size_ += ProgressSizeOf(component);
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::RemoveComponent(QVTKRLComponentI* component) {
  if (component == nullptr) return plat::S_OK;
  if (TaskTracing(kTraceRemoveComponent)) {
    TracePrintf("KrlTaskC[%s]::RemoveComponent(%s)\n", name_.CStr(),
                ComponentName(component).CStr());
  }
  // A component that is not in the list gives S_FALSE, and the size is left as it was.
  if (components_.IndexOf(component) < 0) return plat::S_FALSE;
  // Read before the removal: the list's reference may be the component's last.
  const std::int64_t size = ProgressSizeOf(component);
  components_.Remove(component);
  progress_size_ -= size;
  // The attribute may have grown since the component was added. Example: 100 added, 150 removed
  // gives -50, which is clamped to 0.
  if (progress_size_ < 0) progress_size_ = 0;
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::get_Action(QVTKRLActionI** action) { return HandOut(action_, action); }

plat::HRESULT KrlTaskC::put_Action(QVTKRLActionI* action) {
  Replace(action_, action);
  return plat::S_OK;
}

// ---- execution

QVTKRContextI* KrlTaskC::OwnerContext() {
  QVTKRContextI* context = nullptr;
  // The context comes back with the reference GetContext gave, and callers adopt it into a HeldT.
  if (owner_ != nullptr && plat::FAILED(owner_->GetContext(&context))) context = nullptr;
  return context;
}

ngi_InteractionManagerI* KrlTaskC::InteractionManager() {
  HeldT<QVTKRContextI> context(OwnerContext(), true);
  if (context.Get() == nullptr) return nullptr;
  void* manager = nullptr;
  if (plat::FAILED(context.Get()->GetService(kInteractionManagerService, &manager))) return nullptr;
  return static_cast<ngi_InteractionManagerI*>(manager);
}

plat::HRESULT KrlTaskC::Fire(std::int32_t index, QVTKRLComponentI* component,
                             std::uint32_t* result) {
  if (result == nullptr) return plat::E_INVALIDARG;
  *result = 0;
  // Without a callout the word stays 0. That word runs the task or component, and after it clears
  // the failed flag.
  if (callout_ == nullptr) return plat::S_OK;
  HeldT<QVTKRContextI> context(OwnerContext(), true);
  // Only the before-task event makes a callout manager and has the callout prepare actions; the
  // after-task event releases them.
  if (index == kBeforeTaskEvent) {
    void* manager = nullptr;
    if (GetComRegistry()->CreateInstance(CLSID_KrlCalloutManager, IID_QVTKRLCalloutManagerI,
                                         &manager) == plat::S_OK) {
      auto* callout_manager = static_cast<QVTKRLCalloutManagerI*>(manager);
      (void)callout_->PrepareActions(callout_manager);
      callout_manager->Release();
    }
  }
  const plat::HRESULT fired =
      callout_->FireEvent(index, context.Get(), static_cast<QVTKRLTaskI*>(this), component, result);
  if (index == kAfterTaskEvent) (void)callout_->ReleaseActions();
  return fired;
}

plat::HRESULT KrlTaskC::FireBeforeTask(std::uint32_t* result) {
  return Fire(kBeforeTaskEvent, nullptr, result);
}

plat::HRESULT KrlTaskC::FireAfterTask(std::uint32_t* result) {
  return Fire(kAfterTaskEvent, nullptr, result);
}

plat::HRESULT KrlTaskC::FireBeforeComponent(QVTKRLComponentI* component, std::uint32_t* result) {
  return Fire(kBeforeComponentEvent, component, result);
}

plat::HRESULT KrlTaskC::FireAfterComponent(QVTKRLComponentI* component, std::uint32_t* result) {
  return Fire(kAfterComponentEvent, component, result);
}

bool KrlTaskC::BeginProgress(ngi_InteractionManagerI** manager,
                             ngi_ProgressInteractionI** progress) {
  *manager = nullptr;
  *progress = nullptr;
  // A negative step key means no step was set, so nothing is shown.
  if (step_key_ < 0) return false;
  *manager = InteractionManager();
  if (*manager == nullptr) return false;
  *progress =
      static_cast<ngi_ProgressInteractionI*>((*manager)->GetInteraction(InteractionIdProgress));
  if (*progress == nullptr) return false;
  const bool selected = (*progress)->SelectStep(step_list_, step_key_);
  // A root task clears the steps and publishes the whole tree's steps before it runs.
  if (parent_ == nullptr) {
    (*progress)->ClearSteps(1);
    (void)PublishProgressSteps(1);
  }
  (*progress)->RefreshProgress(true);
  (*manager)->PumpMessages();
  return selected;
}

void KrlTaskC::EndProgress(ngi_InteractionManagerI* manager, ngi_ProgressInteractionI* progress,
                           bool selected, bool failed) {
  if (progress == nullptr) return;
  if (selected) {
    // The step's state is 0 for a failed run and 1 otherwise. It is marked only when SelectStep
    // succeeded, but the interaction is released in every case.
    progress->SetCurrentStepState(step_list_, failed ? 0 : 1);
    progress->FinishCurrentStep(step_list_);
    progress->RefreshProgress(true);
    manager->PumpMessages();
  }
  manager->ReleaseInteraction(progress);
}

plat::HRESULT KrlTaskC::Execute(std::int32_t* failed) {
  if (failed == nullptr) return plat::E_INVALIDARG;
  if (TaskTracing(kTraceExecute)) TracePrintf("KrlTaskC[%s]::Execute()\n", name_.CStr());
  *failed = 0;
  // Events, action and progress all reach the agent through the owner: without one nothing
  // runs, and the work counts as not done.
  if (owner_ == nullptr) {
    *failed = 1;
    if (TaskTracing(kTraceExecute)) {
      TracePrintf("KrlTaskC[%s]::Execute() => %d\n", name_.CStr(),
                  static_cast<int>(plat::E_UNEXPECTED));
    }
    return plat::E_UNEXPECTED;
  }
  // The run may drop the last outside reference (an action that destroys the task's subtree).
  HeldT<QVTKRLTaskI> self(this);
  ngi_InteractionManagerI* manager = nullptr;
  ngi_ProgressInteractionI* progress = nullptr;
  const bool selected = BeginProgress(&manager, &progress);

  plat::HRESULT result = plat::S_OK;
  std::uint32_t word = 0;
  (void)FireBeforeTask(&word);
  // Example: word 1 skips the task with failed still 0, so the parent goes on to its next
  // sub-task; word 3 sets failed, which stops the parent's loop.
  switch (BeforeVerdict(word)) {
    case BeforeT::kRun: {
      // Sub-tasks come first; the action runs only if none of them failed, and the after-task
      // event fires only if the action did not fail.
      result = ExecuteSubTasks(failed);
      if (*failed == 0) {
        result = ExecuteAction(failed);
        if (*failed == 0) {
          (void)FireAfterTask(&word);
          ApplyAfter(word, failed);
        }
      }
      break;
    }
    case BeforeT::kSkip:
      break;
    case BeforeT::kSkipFailed:
      *failed = 1;
      break;
  }
  // The prepared actions go with the run on every path, not only after the after-task event:
  // they may come from a callout package that is deactivated once the run is over.
  if (callout_ != nullptr) (void)callout_->ReleaseActions();

  EndProgress(manager, progress, selected, *failed != 0);
  if (TaskTracing(kTraceExecute)) {
    TracePrintf("KrlTaskC[%s]::Execute() => %d\n", name_.CStr(), static_cast<int>(result));
  }
  // The HRESULT is that of the last step that ran. Failure travels separately through *failed, so
  // a run can report failure with an S_OK result.
  return result;
}

plat::HRESULT KrlTaskC::ExecuteSubTasks(std::int32_t* failed) {
  if (failed == nullptr) return plat::E_INVALIDARG;
  *failed = 0;
  plat::HRESULT result = plat::S_OK;
  // The loop stops at the first sub-task that sets failed. The held reference keeps a sub-task
  // alive even if its own run removes it from the list.
  for (std::uint32_t i = 0; i < sub_tasks_.Count() && *failed == 0; ++i) {
    HeldT<QVTKRLTaskI> sub_task(sub_tasks_.At(i));
    result = sub_task.Get()->Execute(failed);
  }
  return result;
}

plat::HRESULT KrlTaskC::ExecuteAction(std::int32_t* failed) {
  if (failed == nullptr) return plat::E_INVALIDARG;
  *failed = 0;
  if (action_ == nullptr) return plat::S_OK;
  HeldT<QVTKRLActionI> action(action_);
  plat::HRESULT result = plat::S_OK;
  {
    HeldT<QVTKRContextI> context(OwnerContext(), true);
    result = action.Get()->Initialize(this, context.Get());
  }
  // Any result other than S_OK, S_FALSE included, counts as a failure.
  if (result != plat::S_OK) *failed = 1;
  if (*failed == 0) result = RunComponents(action.Get(), failed);
  // Terminate is called whenever Initialize was attempted, even after a failure. Its result
  // replaces only an S_OK: an Execute that gave E_FAIL followed by a Terminate that gave S_OK
  // still returns E_FAIL.
  const plat::HRESULT terminated = action.Get()->Terminate();
  if (result == plat::S_OK) result = terminated;
  if (result != plat::S_OK) *failed = 1;
  return result;
}

plat::HRESULT KrlTaskC::RunComponents(QVTKRLActionI* action, std::int32_t* failed) {
  plat::HRESULT result = plat::S_OK;
  // The loop stops at the first component that leaves failed set, and the held reference keeps
  // each component alive while the action runs on it.
  for (std::uint32_t i = 0; i < components_.Count() && *failed == 0; ++i) {
    HeldT<QVTKRLComponentI> component(components_.At(i));
    const bool tracing = TaskTracing(kTraceExecute);
    QVTStringC component_name;
    if (tracing) {
      component_name = ComponentName(component.Get());
      TracePrintf("KrlTaskC[%s]::ExecuteAction(%s)\n", name_.CStr(), component_name.CStr());
    }
    std::uint32_t word = 0;
    (void)FireBeforeComponent(component.Get(), &word);
    switch (BeforeVerdict(word)) {
      case BeforeT::kRun:
        result = action->Execute(component.Get(), failed);
        if (*failed == 0) {
          (void)FireAfterComponent(component.Get(), &word);
          ApplyAfter(word, failed);
        }
        break;
      case BeforeT::kSkip:
        break;
      case BeforeT::kSkipFailed:
        *failed = 1;
        break;
    }
    if (tracing) {
      TracePrintf("KrlTaskC[%s]::ExecuteAction(%s)=> %d\n", name_.CStr(), component_name.CStr(),
                  static_cast<int>(result));
    }
  }
  return result;
}

// ---- progress

plat::HRESULT KrlTaskC::GetProgressText(QVTStringC* text) {
  if (text == nullptr) return plat::E_INVALIDARG;
  *text = progress_text_;
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::SetProgressText(const QVTStringC& text) {
  progress_text_ = text;
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::GetComponentCount(std::int32_t* count) {
  if (count == nullptr) return plat::E_INVALIDARG;
  *count = static_cast<std::int32_t>(components_.Count());
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::GetProgressSize(std::int64_t* size) {
  if (size == nullptr) return plat::E_INVALIDARG;
  *size = progress_size_;
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::SetProgressStep(std::int32_t list, std::int32_t key,
                                        const ngi_OutputStringC& text) {
  step_list_ = list;
  step_key_ = key;
  step_text_ = text;
  // A step in list 0 is published at once: mode 0 clears the steps and adds this one.
  if (list == 0) (void)PublishProgressSteps(0);
  return plat::S_OK;
}

plat::HRESULT KrlTaskC::PublishProgressSteps(std::int32_t mode) {
  ngi_InteractionManagerI* manager = InteractionManager();
  if (manager == nullptr) return plat::S_OK;
  auto* progress =
      static_cast<ngi_ProgressInteractionI*>(manager->GetInteraction(InteractionIdProgress));
  if (progress == nullptr) return plat::S_OK;
  // Mode 0 always adds the task's own step when the key is set. Mode 1 adds it only for non-root
  // tasks, whose root already cleared the steps in BeginProgress, and then recurses.
  if (step_key_ >= 0 && (mode == 0 || parent_ != nullptr)) {
    if (mode == 0) progress->ClearSteps(1);
    progress->AddStep(step_list_, &step_text_, step_key_);
  }
  if (mode == 1) {
    for (std::uint32_t i = 0; i < sub_tasks_.Count(); ++i) {
      void* data = nullptr;
      // Sub-tasks that do not expose ProgressDataI are passed over.
      if (sub_tasks_.At(i)->QueryInterface(IID_ProgressDataI, &data) == plat::S_OK) {
        auto* progress_data = static_cast<ProgressDataI*>(data);
        (void)progress_data->PublishProgressSteps(1);
        progress_data->Release();
      }
    }
  }
  manager->ReleaseInteraction(progress);
  return plat::S_OK;
}

// The new task starts with the default name and with whatever callout its constructor managed to
// create.
plat::IUnknown* KrlTaskFactoryC::Create() { return static_cast<QVTKRLTaskI*>(new KrlTaskC()); }
