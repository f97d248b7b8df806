// The parts a task tree needs around it in a test: the launcher that owns the tree, an action that
// notes what the task asks of it in a journal shared with the test, components made by name and
// priority, and the base of a callout manager that answers each event name as the test says.
//
//   std::vector<std::string> journal;
//   auto* owner = objects_testing::NewTaskOwner("pkg", "1.0");     // referenced
//   auto* action = objects_testing::NewJournalAction(&journal);    // referenced
#pragma once

#include <map>
#include <string>
#include <vector>

#include "agent/objectmodel/objects/action_api.h"
#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/callout_manager_api.h"
#include "agent/objectmodel/objects/component.h"
#include "agent/objectmodel/objects/context.h"
#include "common/foundation/com_object.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/runtime/com_string.h"
#include "platform/com.h"

namespace objects_testing {

// The launcher that owns a tree: two name texts and a context (none unless one is given).
class TaskOwnerC final
    : public ComObjectT<ComLiveCountT, ComIfT<ArchiveLauncherUnusedSlotsI, IID_ArchiveLauncherI>> {
 public:
  TaskOwnerC(const char* first, const char* second) : first_(first), second_(second) {}

  plat::HRESULT Initialize(ArchiveLauncherI*, QVTKRContextI*, QVTKRLComponentI*) override {
    return plat::E_NOTIMPL;
  }
  plat::HRESULT Install() override { return plat::E_NOTIMPL; }
  plat::HRESULT Uninstall() override { return plat::E_NOTIMPL; }
  plat::HRESULT Launch() override { return plat::E_NOTIMPL; }
  plat::HRESULT GetContext(QVTKRContextI** context) override {
    if (context == nullptr) return plat::E_INVALIDARG;
    *context = context_;
    if (context_ == nullptr) return plat::E_NOTIMPL;
    context_->AddRef();
    return plat::S_OK;
  }
  plat::HRESULT GetFirstNameText(plat::BSTR* text) override { return Text(first_, text); }
  plat::HRESULT GetSecondNameText(plat::BSTR* text) override { return Text(second_, text); }

  // The context GetContext hands out (referenced; null: none).
  void SetContext(QVTKRContextI* context) {
    if (context != nullptr) context->AddRef();
    if (context_ != nullptr) context_->Release();
    context_ = context;
  }

 private:
  ~TaskOwnerC() override { SetContext(nullptr); }
  static plat::HRESULT Text(const std::string& text, plat::BSTR* out) {
    *out = BSTRHolderC(StringC::FromText(text.c_str(), kEncUtf8), true).Get();
    return plat::S_OK;
  }

  std::string first_;
  std::string second_;
  QVTKRContextI* context_ = nullptr;
};

// Notes "Initialize", "Execute <component>" and "Terminate" in the journal. The script says, per
// component name, the stop flag Execute sets, and what Initialize answers.
class JournalActionC final
    : public ComObjectT<ComLiveCountT, ComIfT<QVTKRLActionI, IID_QVTKRLActionI>> {
 public:
  explicit JournalActionC(std::vector<std::string>* journal) : journal_(journal) {}

  plat::HRESULT Initialize(QVTKRLTaskI*, QVTKRContextI*) override {
    journal_->push_back("Initialize");
    return initialize_;
  }
  plat::HRESULT Execute(QVTKRLComponentI* component, std::int32_t* stop) override {
    plat::BSTR name = nullptr;
    component->get_Name(&name);
    const std::string text = System8ToUtf8(QVTStringC::FromWideText(name).CStr());
    FreeBSTR(name);
    journal_->push_back("Execute " + text);
    const auto scripted = stops_.find(text);
    if (scripted != stops_.end()) *stop = scripted->second;
    return plat::S_OK;
  }
  plat::HRESULT Terminate() override {
    journal_->push_back("Terminate");
    return plat::S_OK;
  }

  void SetInitializeResult(plat::HRESULT result) { initialize_ = result; }
  void SetStop(const std::string& component, std::int32_t stop) { stops_[component] = stop; }

 private:
  ~JournalActionC() override = default;

  std::vector<std::string>* journal_;
  plat::HRESULT initialize_ = plat::S_OK;
  std::map<std::string, std::int32_t> stops_;
};

// A callout manager whose event actions the derived class makes per event name; it processes,
// deactivates and invokes nothing.
class EventActionsManagerC
    : public ComObjectT<ComLiveCountT, ComIfT<QVTKRLCalloutManagerI, IID_QVTKRLCalloutManagerI>> {
 public:
  plat::HRESULT GetEventActions(const plat::WCHAR* event_name,
                                QVTKRLCalloutActionI** actions) override {
    if (actions == nullptr) return plat::E_INVALIDARG;
    const StringC name = StringC::FromWideText(event_name);
    const char* bytes = name.GetUTF8Buffer();
    const std::string utf8(bytes, name.UTF8Length());
    name.ReleaseUTF8Buffer(bytes);
    *actions = ActionsFor(utf8);
    return plat::S_OK;
  }
  plat::HRESULT DeactivateCalloutPackages(const plat::WCHAR*, QVTKRContextI*) override {
    return plat::S_OK;
  }
  plat::HRESULT ProcessCalloutPackage(const plat::WCHAR*, plat::BOOL, QVTKRContextI*) override {
    return plat::S_OK;
  }
  plat::HRESULT InvokeActions(const plat::WCHAR*, QVTKRContextI*) override { return plat::S_OK; }

 protected:
  ~EventActionsManagerC() override = default;
  // The actions of the event (UTF-8 name) with one reference for the caller, or null for none.
  virtual QVTKRLCalloutActionI* ActionsFor(const std::string& event_name) = 0;
};

// Objects made with one reference for the caller.
inline TaskOwnerC* NewTaskOwner(const char* first, const char* second) {
  auto* owner = new TaskOwnerC(first, second);
  owner->AddRef();
  return owner;
}

inline JournalActionC* NewJournalAction(std::vector<std::string>* journal) {
  auto* action = new JournalActionC(journal);
  action->AddRef();
  return action;
}

// A component of the name and priority, with a "progressSize" unless it is null.
inline KrlComponentC* NewNamedComponent(const char* name, std::uint32_t priority,
                                        const char* progress_size = nullptr) {
  auto* component = new KrlComponentC();
  component->AddRef();
  component->put_Name(BSTRHolderC(StringC::FromText(name, kEncUtf8), false).Get());
  component->put_Priority(priority);
  if (progress_size != nullptr) component->SetAttribute("progressSize", progress_size);
  return component;
}

}  // namespace objects_testing
