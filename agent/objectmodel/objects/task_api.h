// The interfaces through which tasks and actions meet: a task runs its action over each of its
// components (Initialize once with the task and its context, Execute per component, Terminate at
// the end); an action reaches the launcher that owns the task through the task.
#pragma once

#include <cstdint>

#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/component.h"
#include "platform/com.h"

class QVTKRContextI;
class QVTKRLTaskI;

// {3D599131-6998-11D3-9BF5-004005E12D13}
inline constexpr plat::IID IID_QVTKRLActionI = {
    0x3D599131, 0x6998, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {3D599137-6998-11D3-9BF5-004005E12D13}
inline constexpr plat::IID IID_QVTKRLTaskI = {
    0x3D599137, 0x6998, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};

class QVTKRLActionI : public plat::IUnknown {
 public:
  // Before the first component: the task that runs the action and its context (neither kept
  // referenced by the interface's contract).
  virtual plat::HRESULT Initialize(QVTKRLTaskI* task, QVTKRContextI* context) = 0;
  // The work on one component; *stop not 0 tells the task that the work failed.
  virtual plat::HRESULT Execute(QVTKRLComponentI* component, std::int32_t* stop) = 0;
  // After the last component.
  virtual plat::HRESULT Terminate() = 0;

 protected:
  ~QVTKRLActionI() = default;
};

// A node of the task tree, in its fixed operation order.
class QVTKRLTaskI : public plat::IUnknown {
 public:
  // The launcher that built the tree, with one reference (null when none was set).
  virtual plat::HRESULT get_Owner(ArchiveLauncherI** owner) = 0;
  virtual plat::HRESULT put_Owner(ArchiveLauncherI* owner) = 0;
  virtual plat::HRESULT get_Parent(QVTKRLTaskI** parent) = 0;
  virtual plat::HRESULT put_Parent(QVTKRLTaskI* parent) = 0;
  virtual plat::HRESULT get_Name(plat::BSTR* name) = 0;
  virtual plat::HRESULT put_Name(plat::BSTR name) = 0;
  virtual plat::HRESULT get_Priority(std::uint32_t* priority) = 0;
  virtual plat::HRESULT put_Priority(std::uint32_t priority) = 0;
  virtual plat::HRESULT FindTask(plat::BSTR path, QVTKRLTaskI** task) = 0;
  virtual plat::HRESULT CreateSubTask(plat::BSTR name, std::uint32_t priority,
                                      QVTKRLTaskI** task) = 0;
  virtual plat::HRESULT DestroySubTask(plat::BSTR name) = 0;
  virtual plat::HRESULT FindComponent(plat::BSTR name, QVTKRLComponentI** component) = 0;
  virtual plat::HRESULT AddComponent(QVTKRLComponentI* component) = 0;
  virtual plat::HRESULT RemoveComponent(QVTKRLComponentI* component) = 0;
  virtual plat::HRESULT get_Action(QVTKRLActionI** action) = 0;
  virtual plat::HRESULT put_Action(QVTKRLActionI* action) = 0;
  virtual plat::HRESULT Execute(std::int32_t* failed) = 0;
  virtual plat::HRESULT get_FullName(plat::BSTR* name) = 0;
  virtual plat::HRESULT AddSubTask(QVTKRLTaskI* task) = 0;
  virtual plat::HRESULT RemoveSubTask(QVTKRLTaskI* task) = 0;
  virtual plat::HRESULT ExecuteSubTasks(std::int32_t* failed) = 0;
  virtual plat::HRESULT ExecuteAction(std::int32_t* failed) = 0;
  virtual plat::HRESULT FireBeforeTask(std::int32_t* result) = 0;
  virtual plat::HRESULT FireAfterTask(std::int32_t* result) = 0;
  virtual plat::HRESULT FireBeforeComponent(QVTKRLComponentI* component, std::int32_t* result) = 0;
  virtual plat::HRESULT FireAfterComponent(QVTKRLComponentI* component, std::int32_t* result) = 0;

 protected:
  ~QVTKRLTaskI() = default;
};
