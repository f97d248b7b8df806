/*
 * Keeps the four callout events of one task. SetTaskName derives the four event names from the
 * task name and drops any prepared actions. PrepareActions asks the manager once per index, in
 * index order, and keeps one reference to each answer. FireEvent wraps the given context, task and
 * component in a new event object and runs the held actions on it. An index outside 0 to
 * kTaskEventCount-1 is treated like one without actions.
 */
#include "agent/objectmodel/callouts/task_callout.h"

#include "agent/objectmodel/callouts/callout_event.h"
#include "common/foundation/text_conversions.h"

namespace {

bool ValidIndex(std::int32_t index) { return index >= 0 && index < kTaskEventCount; }

}  // namespace

// A new callout already has names, those of the empty task name, e.g. "before:" and
// "after:.component".
KrlTaskCalloutC::KrlTaskCalloutC() { (void)SetTaskName(nullptr); }

KrlTaskCalloutC::~KrlTaskCalloutC() { (void)ReleaseActions(); }

// Released first, so actions looked up under the old names can never fire under the new ones.
plat::HRESULT KrlTaskCalloutC::SetTaskName(plat::BSTR task_name) {
  (void)ReleaseActions();
  const StringC name = StringC::FromWideText(task_name != nullptr ? task_name : u"");
  const StringC before = FromAscii(kBeforeEventPrefix) + name;
  const StringC after = FromAscii(kAfterEventPrefix) + name;
  const StringC suffix = FromAscii(kComponentEventSuffix);
  names_[kBeforeTaskEvent] = before;
  names_[kBeforeComponentEvent] = before + suffix;
  names_[kAfterComponentEvent] = after + suffix;
  names_[kAfterTaskEvent] = after;
  return plat::S_OK;
}

plat::HRESULT KrlTaskCalloutC::PrepareActions(QVTKRLCalloutManagerI* manager) {
  if (manager == nullptr) return plat::E_INVALIDARG;
  for (std::int32_t index = 0; index < kTaskEventCount; ++index) {
    if (actions_[index] != nullptr) actions_[index]->Release();
    actions_[index] = nullptr;
    const char16_t* wide = names_[index].GetWideBuffer();
    QVTKRLCalloutActionI* actions = nullptr;
    // Anything other than S_OK, including another success code, counts as no actions. The index
    // stays null, and firing it answers kNoActionsResult with E_UNEXPECTED.
    if (manager->GetEventActions(wide, &actions) != plat::S_OK) actions = nullptr;
    names_[index].ReleaseWideBuffer(wide);
    actions_[index] = actions;
  }
  return plat::S_OK;
}

plat::HRESULT KrlTaskCalloutC::ReleaseActions() {
  for (QVTKRLCalloutActionI*& actions : actions_) {
    if (actions != nullptr) actions->Release();
    actions = nullptr;
  }
  return plat::S_OK;
}

plat::HRESULT KrlTaskCalloutC::HasActions(std::int32_t index, std::int32_t* has) {
  if (has == nullptr) return plat::E_INVALIDARG;
  *has = ValidIndex(index) && actions_[index] != nullptr ? 1 : 0;
  return plat::S_OK;
}

plat::HRESULT KrlTaskCalloutC::FireEvent(std::int32_t index, plat::IUnknown* context,
                                         plat::IUnknown* task, QVTKRLComponentI* component,
                                         std::uint32_t* result) {
  // A null result is refused before the index is checked.
  if (result == nullptr) return plat::E_INVALIDARG;
  if (!ValidIndex(index) || actions_[index] == nullptr) {
    *result = kNoActionsResult;
    return plat::E_UNEXPECTED;
  }
  // The actions are held for the run: one of them may have the task rename itself, which drops
  // the prepared actions.
  QVTKRLCalloutActionI* actions = actions_[index];
  actions->AddRef();
  auto* event = new KrlCalloutEventC();
  event->AddRef();
  event->SetName(names_[index]);
  event->SetContext(context);
  event->SetTask(task);
  event->SetComponent(component);
  *result = 0;
  const plat::HRESULT status = actions->Run(event, result);
  event->Release();
  actions->Release();
  return status;
}

plat::IUnknown* KrlTaskCalloutFactoryC::Create() { return new KrlTaskCalloutC(); }
