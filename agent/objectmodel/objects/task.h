// Tasks: the units of work of the object model. A task is a named node of a tree that a launcher
// builds and owns: it holds sub-tasks and components, each list in priority order (highest
// first, equal priorities in the order added), one action that it applies to each component in
// turn, and one progress step. Executing the root runs the tree depth-first in priority order.
// Around the task and around each component the task's callout fires the callout events, whose
// result word may skip the task or the component, or mark it failed.
//
// A task needs its owner (the launcher) for its context: the events, the action and the progress
// steps all reach the agent through it. A task without owner refuses to execute.
//
// Objects follow the object model's conventions (count 0 when new, every AddRef and Release also
// moves the process-wide count of live objects). Tasks run on the agent's main thread; only the
// reference counts are locked.
#pragma once

#include <cstdint>

#include "agent/objectmodel/objects/action_api.h"
#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/component.h"
#include "agent/objectmodel/objects/priority_array.h"
#include "agent/objectmodel/objects/task_callout_api.h"
#include "common/foundation/com_object.h"
#include "common/interact_api/output_string.h"
#include "common/log/object_dispatch.h"
#include "common/runtime/com_string.h"
#include "platform/com.h"

class QVTKRContextI;
class ngi_InteractionManagerI;
class ngi_ProgressInteractionI;

// {3D599137-6998-11D3-9BF5-004005E12D13}
inline constexpr plat::IID IID_QVTKRLTaskI = {
    0x3D599137, 0x6998, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {44FE0B81-A6EC-11D3-99E9-004005E12D13}
inline constexpr plat::IID IID_ProgressDataI = {
    0x44FE0B81, 0xA6EC, 0x11D3, {0x99, 0xE9, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {20235EC4-69AD-11D3-9BF5-004005E12D13}: the task class, which the agent serves.
inline constexpr plat::CLSID CLSID_KrlTask = {
    0x20235EC4, 0x69AD, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// The task class's name in the registry's name space, and its versioned ProgID.
inline constexpr char16_t kTaskClassName[] = u"QVT.kR.Launcher.Task";
inline constexpr char16_t kTaskProgId[] = u"QVT.kR.Launcher.Task.1";

// The name and priority of a new task.
inline constexpr char kDefaultTaskName[] = "Unspecified";
inline constexpr std::uint32_t kDefaultTaskPriority = 100;

class QVTKRLTaskI : public plat::IUnknown {
 public:
  // The owner with a reference (null possible); E_INVALIDARG for a null out.
  virtual plat::HRESULT get_Owner(ArchiveLauncherI** owner) = 0;
  // References the new owner, releases the old one and renames the task's events. S_OK.
  virtual plat::HRESULT put_Owner(ArchiveLauncherI* owner) = 0;
  virtual plat::HRESULT get_Parent(QVTKRLTaskI** parent) = 0;
  // Moves the task into the new parent's list (null: out of the old one's only). S_OK.
  virtual plat::HRESULT put_Parent(QVTKRLTaskI* parent) = 0;
  virtual plat::HRESULT get_Name(plat::BSTR* name) = 0;
  // The name in the system code page; renames the task's events. S_OK.
  virtual plat::HRESULT put_Name(plat::BSTR name) = 0;
  virtual plat::HRESULT get_Priority(std::uint32_t* priority) = 0;
  // Stored only: the task keeps its place in its parent's list.
  virtual plat::HRESULT put_Priority(std::uint32_t priority) = 0;
  // The task of the dotted path below and including this one, whose first part is this task's
  // name (letter case matters), with a reference; *task is left as it is when none matches.
  virtual plat::HRESULT FindTask(plat::BSTR path, QVTKRLTaskI** task) = 0;
  // A new sub-task of the name and priority, which gets this task's owner; E_FAIL with the
  // existing one (moved to the place of the new priority) when the name exists.
  virtual plat::HRESULT CreateSubTask(plat::BSTR name, std::uint32_t priority,
                                      QVTKRLTaskI** task) = 0;
  // Takes the sub-task of the exact name out of the list; E_FAIL when there is none.
  virtual plat::HRESULT DestroySubTask(plat::BSTR name) = 0;
  // The first component whose name matches without regard to case, with a reference: S_OK;
  // S_FALSE with *component untouched when none does.
  virtual plat::HRESULT FindComponent(plat::BSTR name, QVTKRLComponentI** component) = 0;
  // Inserts the component by its priority and adds its "progressSize"; null changes nothing.
  virtual plat::HRESULT AddComponent(QVTKRLComponentI* component) = 0;
  // Removes the component and subtracts its "progressSize" (not below 0); S_FALSE when it is
  // not listed, S_OK for null.
  virtual plat::HRESULT RemoveComponent(QVTKRLComponentI* component) = 0;
  virtual plat::HRESULT get_Action(QVTKRLActionI** action) = 0;
  virtual plat::HRESULT put_Action(QVTKRLActionI* action) = 0;
  // Runs the task: *failed 1 when the work failed; the result reports failed calls. A task
  // without owner runs nothing: E_UNEXPECTED with *failed 1.
  virtual plat::HRESULT Execute(std::int32_t* failed) = 0;
  // The owner's two name texts (or the parent's full name), ".", the name.
  virtual plat::HRESULT get_FullName(plat::BSTR* name) = 0;
  virtual plat::HRESULT AddSubTask(QVTKRLTaskI* task) = 0;
  virtual plat::HRESULT RemoveSubTask(QVTKRLTaskI* task) = 0;

 protected:
  virtual ~QVTKRLTaskI() = default;

 public:
  // The parts of Execute: the sub-tasks in list order while none fails; the action over the
  // components.
  virtual plat::HRESULT ExecuteSubTasks(std::int32_t* failed) = 0;
  virtual plat::HRESULT ExecuteAction(std::int32_t* failed) = 0;
  // The four callout events; *result is the actions' result word (0 without a task callout).
  virtual plat::HRESULT FireBeforeTask(std::uint32_t* result) = 0;
  virtual plat::HRESULT FireAfterTask(std::uint32_t* result) = 0;
  virtual plat::HRESULT FireBeforeComponent(QVTKRLComponentI* component, std::uint32_t* result) = 0;
  virtual plat::HRESULT FireAfterComponent(QVTKRLComponentI* component, std::uint32_t* result) = 0;
};

// The task's progress step and the size of its components. Every operation answers S_OK.
class ProgressDataI : public plat::IUnknown {
 public:
  virtual plat::HRESULT GetProgressText(QVTStringC* text) = 0;
  virtual plat::HRESULT SetProgressText(const QVTStringC& text) = 0;
  virtual plat::HRESULT GetComponentCount(std::int32_t* count) = 0;
  // The sum of the components' "progressSize" attributes.
  virtual plat::HRESULT GetProgressSize(std::int64_t* size) = 0;
  // Gives the task the step of the key in the list (0 or 1); a step of list 0 republishes the
  // steps at once.
  virtual plat::HRESULT SetProgressStep(std::int32_t list, std::int32_t key,
                                        const ngi_OutputStringC& text) = 0;
  // Mode 0: list 1 cleared, then this task's step added. Mode 1: this task's step when it has a
  // parent, then the same for every sub-task.
  virtual plat::HRESULT PublishProgressSteps(std::int32_t mode) = 0;

 protected:
  ~ProgressDataI() = default;
};

using KrlTaskArrayC = KrlTaskArrayT<QVTKRLTaskI>;

class KrlTaskC : public ComObjectT<ComLiveCountT, ComIfT<QVTKRLTaskI, IID_QVTKRLTaskI>,
                                   ComIfT<ProgressDataI, IID_ProgressDataI>> {
 public:
  // Name "Unspecified", priority 100, no owner, parent or action, no progress step; the task
  // callout made through the process registry (none when it cannot be made: every event then
  // answers result word 0).
  KrlTaskC();
  KrlTaskC(const KrlTaskC&) = delete;
  KrlTaskC& operator=(const KrlTaskC&) = delete;

  // IUnknown and QVTKRLTaskI give the task, ProgressDataI and IDispatch (QueryOther) their
  // views. E_INVALIDARG for a null out.

  plat::HRESULT get_Owner(ArchiveLauncherI** owner) override;
  plat::HRESULT put_Owner(ArchiveLauncherI* owner) override;
  plat::HRESULT get_Parent(QVTKRLTaskI** parent) override;
  plat::HRESULT put_Parent(QVTKRLTaskI* parent) override;
  plat::HRESULT get_Name(plat::BSTR* name) override;
  plat::HRESULT put_Name(plat::BSTR name) override;
  plat::HRESULT get_Priority(std::uint32_t* priority) override;
  plat::HRESULT put_Priority(std::uint32_t priority) override;
  plat::HRESULT FindTask(plat::BSTR path, QVTKRLTaskI** task) override;
  plat::HRESULT CreateSubTask(plat::BSTR name, std::uint32_t priority, QVTKRLTaskI** task) override;
  plat::HRESULT DestroySubTask(plat::BSTR name) override;
  plat::HRESULT FindComponent(plat::BSTR name, QVTKRLComponentI** component) override;
  plat::HRESULT AddComponent(QVTKRLComponentI* component) override;
  plat::HRESULT RemoveComponent(QVTKRLComponentI* component) override;
  plat::HRESULT get_Action(QVTKRLActionI** action) override;
  plat::HRESULT put_Action(QVTKRLActionI* action) override;
  plat::HRESULT Execute(std::int32_t* failed) override;
  plat::HRESULT get_FullName(plat::BSTR* name) override;
  plat::HRESULT AddSubTask(QVTKRLTaskI* task) override;
  plat::HRESULT RemoveSubTask(QVTKRLTaskI* task) override;
  plat::HRESULT ExecuteSubTasks(std::int32_t* failed) override;
  plat::HRESULT ExecuteAction(std::int32_t* failed) override;
  plat::HRESULT FireBeforeTask(std::uint32_t* result) override;
  plat::HRESULT FireAfterTask(std::uint32_t* result) override;
  plat::HRESULT FireBeforeComponent(QVTKRLComponentI* component, std::uint32_t* result) override;
  plat::HRESULT FireAfterComponent(QVTKRLComponentI* component, std::uint32_t* result) override;

  plat::HRESULT GetProgressText(QVTStringC* text) override;
  plat::HRESULT SetProgressText(const QVTStringC& text) override;
  plat::HRESULT GetComponentCount(std::int32_t* count) override;
  plat::HRESULT GetProgressSize(std::int64_t* size) override;
  plat::HRESULT SetProgressStep(std::int32_t list, std::int32_t key,
                                const ngi_OutputStringC& text) override;
  plat::HRESULT PublishProgressSteps(std::int32_t mode) override;

 protected:
  // Releases the owner, the action, the lists' elements and the task callout. A listed task is
  // not destroyed (its parent holds it), so the destructor does not detach it; its sub-tasks
  // forget it as their parent (one held elsewhere lives on as a root).
  ~KrlTaskC() override;
  void* QueryOther(plat::REFIID iid) override;

 private:
  // Recomputes the full name and hands it to the task callout.
  void Rename();
  QVTStringC ComputeFullName();
  // The owner's context with a reference, or null.
  QVTKRContextI* OwnerContext();
  // The interaction manager of the owner's context (not referenced), or null.
  ngi_InteractionManagerI* InteractionManager();
  // Fires one of the four events for the component (null for the task's own events).
  plat::HRESULT Fire(std::int32_t index, QVTKRLComponentI* component, std::uint32_t* result);
  // Progress of the run: the step selected (true when it was), then its outcome.
  bool BeginProgress(ngi_InteractionManagerI** manager, ngi_ProgressInteractionI** progress);
  void EndProgress(ngi_InteractionManagerI* manager, ngi_ProgressInteractionI* progress,
                   bool selected, bool failed);
  // Runs the action (the one initialised for this run, whatever put_Action does meanwhile) over
  // the components. The status of the last call.
  plat::HRESULT RunComponents(QVTKRLActionI* action, std::int32_t* failed);

  QVTStringC name_;
  QVTStringC full_name_;
  std::uint32_t priority_ = kDefaultTaskPriority;
  QVTKRLTaskI* parent_ = nullptr;      // not referenced: the parent holds this task
  ArchiveLauncherI* owner_ = nullptr;  // referenced
  KrlTaskArrayC sub_tasks_;
  KrlComponentArrayC components_;
  QVTKRLActionI* action_ = nullptr;       // referenced
  QVTKRTaskCalloutI* callout_ = nullptr;  // owned; null when it could not be made
  QVTStringC progress_text_;
  std::int64_t progress_size_ = 0;
  std::int32_t step_key_ = -1;  // -1: no progress step
  std::int32_t step_list_ = 0;
  ngi_OutputStringC step_text_;
  ObjectDispatchC dispatch_;
};

// The class object of the task class: every creation makes a new KrlTaskC.
class KrlTaskFactoryC : public ComFactoryC {
 public:
  KrlTaskFactoryC() : ComFactoryC(kTaskClassName, kTaskProgId) {}
  plat::IUnknown* Create() override;

 protected:
  ~KrlTaskFactoryC() override = default;
};
