// The task callout: every task owns one. It names the four callout events of its task after the
// task's full name, takes the actions registered for them from the callout manager when the task
// starts, and fires them before the task, before and after each component and after the task.
// The task decides from the result word whether to go on.
//
// Between PrepareActions and ReleaseActions the callout holds the combined actions it was given,
// so registrations made or removed meanwhile do not change that run of the task.
#pragma once

#include <cstdint>

#include "agent/objectmodel/callouts/callout_action.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/task_callout_api.h"
#include "common/foundation/com_object.h"
#include "common/foundation/string_handle.h"
#include "platform/com.h"

// The prefixes and the suffix of the event names: index 0 "before:" + task name, 1 "before:" +
// task name + ".component", 2 "after:" + task name + ".component", 3 "after:" + task name.
inline constexpr char kBeforeEventPrefix[] = "before:";
inline constexpr char kAfterEventPrefix[] = "after:";
inline constexpr char kComponentEventSuffix[] = ".component";

class KrlTaskCalloutC
    : public ComObjectT<ComLiveCountT, ComIfT<QVTKRTaskCalloutI, IID_QVTKRTaskCalloutI>> {
 public:
  // Count 0, no actions, the names of the empty task name.
  KrlTaskCalloutC();
  KrlTaskCalloutC(const KrlTaskCalloutC&) = delete;
  KrlTaskCalloutC& operator=(const KrlTaskCalloutC&) = delete;

  // IUnknown and QVTKRTaskCalloutI give the callout (no IDispatch). E_INVALIDARG for a null out.

  plat::HRESULT SetTaskName(plat::BSTR task_name) override;
  plat::HRESULT PrepareActions(QVTKRLCalloutManagerI* manager) override;
  plat::HRESULT ReleaseActions() override;
  plat::HRESULT HasActions(std::int32_t index, std::int32_t* has) override;
  // Passes on whatever the actions' Run answers.
  plat::HRESULT FireEvent(std::int32_t index, plat::IUnknown* context, plat::IUnknown* task,
                          QVTKRLComponentI* component, std::uint32_t* result) override;

  // The event name of the index (0 to 3).
  const StringC& EventName(std::int32_t index) const { return names_[index]; }

 protected:
  // Releases the actions.
  ~KrlTaskCalloutC() override;

 private:
  QVTKRLCalloutActionI* actions_[kTaskEventCount] = {};  // one reference each, or null
  StringC names_[kTaskEventCount];
};

// Makes a new task callout per request.
class KrlTaskCalloutFactoryC : public ComFactoryC {
 public:
  KrlTaskCalloutFactoryC() : ComFactoryC(kTaskCalloutClassName, kTaskCalloutProgId) {}
  plat::IUnknown* Create() override;

 protected:
  ~KrlTaskCalloutFactoryC() override = default;
};
