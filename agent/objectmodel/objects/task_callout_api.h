// The task callout's interface and class, as a task reaches it: through the process registry,
// CreateInstance with CLSID_KrlTaskCallout and IID_QVTKRTaskCalloutI. The class itself lives with
// the callouts (agent/objectmodel/callouts/task_callout.h), whose actions it runs.
#pragma once

#include <cstdint>

#include "platform/com.h"

class QVTKRLCalloutManagerI;
class QVTKRLComponentI;

// {E943D370-8BF9-11D3-90D5-0060082EC027}
inline constexpr plat::IID IID_QVTKRTaskCalloutI = {
    0xE943D370, 0x8BF9, 0x11D3, {0x90, 0xD5, 0x00, 0x60, 0x08, 0x2E, 0xC0, 0x27}};
// {894A26A0-8BFB-11D3-90D5-0060082EC027}
inline constexpr plat::CLSID CLSID_KrlTaskCallout = {
    0x894A26A0, 0x8BFB, 0x11D3, {0x90, 0xD5, 0x00, 0x60, 0x08, 0x2E, 0xC0, 0x27}};
inline constexpr char16_t kTaskCalloutClassName[] = u"KrlTaskCallout";
inline constexpr char16_t kTaskCalloutProgId[] = u"QVT.KrlTaskCallout.1";

// The four events of a task, by index.
inline constexpr std::int32_t kBeforeTaskEvent = 0;
inline constexpr std::int32_t kBeforeComponentEvent = 1;
inline constexpr std::int32_t kAfterComponentEvent = 2;
inline constexpr std::int32_t kAfterTaskEvent = 3;
inline constexpr std::int32_t kTaskEventCount = 4;

// The result word of an event for which no action is registered.
inline constexpr std::uint32_t kNoActionsResult = 4;

class QVTKRTaskCalloutI : public plat::IUnknown {
 public:
  // Drops the prepared actions and names the four events after the task's full name. 0.
  virtual plat::HRESULT SetTaskName(plat::BSTR task_name) = 0;
  // Takes from the manager the actions of each of the four events (any may be none), replacing
  // those held. E_INVALIDARG without a manager, else 0.
  virtual plat::HRESULT PrepareActions(QVTKRLCalloutManagerI* manager) = 0;
  // Drops the prepared actions. 0.
  virtual plat::HRESULT ReleaseActions() = 0;
  // *has 1 when actions are prepared for the event index, else 0. E_INVALIDARG for a null out.
  virtual plat::HRESULT HasActions(std::int32_t index, std::int32_t* has) = 0;
  // Runs the prepared actions of the event index with an event carrying the three objects (any
  // may be null); *result receives their result word. Without actions: *result 4 and
  // E_UNEXPECTED. E_INVALIDARG for a null out.
  virtual plat::HRESULT FireEvent(std::int32_t index, plat::IUnknown* context, plat::IUnknown* task,
                                  QVTKRLComponentI* component, std::uint32_t* result) = 0;

 protected:
  ~QVTKRTaskCalloutI() = default;
};
