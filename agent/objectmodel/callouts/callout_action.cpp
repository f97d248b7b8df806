#include "agent/objectmodel/callouts/callout_action.h"

#include <optional>
#include <string>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/log/log_manager.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"

namespace {

constexpr char kInvokingCalloutActionsText[] =
    "\1\1i\1Invoking callout actions for event \u201c%1$s\u201d, task \u201c%2$s\u201d, "
    "component \u201c%3$s\u201d";
constexpr char kInvokingCalloutActionText[] = "\1\1i\1  Invoking callout action 0x%1$lX";
constexpr char kCalloutActionReturnedText[] =
    "\1\1i\1  Callout returned 0x%1$lX with action result 0x%2$lX";
constexpr char kCalloutActionsResultText[] =
    "\1\1i\1Result from processing callout actions: 0x%1$lX";

constexpr plat::GUID kNullGuid{};

// The BSTR's text in the system code page (empty for null); frees the BSTR.
std::string TakeText(plat::BSTR text) {
  std::string sys8 = text != nullptr ? Sys8StringBufC(StringC::FromWideText(text)).Text() : "";
  plat::SysFreeString(text);
  return sys8;
}

std::string ComponentName(QVTKRLCalloutEventI* event) {
  QVTKRLComponentI* component = nullptr;
  if (event->get_Component(&component) != plat::S_OK || component == nullptr) return {};
  plat::BSTR name = nullptr;
  if (component->get_Name(&name) != plat::S_OK) name = nullptr;
  component->Release();
  return TakeText(name);
}

// The object model's tasks are reached here only as objects; their names join the log line once
// a task can be asked for its name through its own interface. Until then the task's name is
// empty, as for an event without a task.
std::string TaskName(QVTKRLCalloutEventI* event) {
  plat::IUnknown* task = nullptr;
  if (event->get_Task(&task) == plat::S_OK && task != nullptr) task->Release();
  return {};
}

// While it lives, the record is the action context of the current kit context; the action
// context it found is put back however the scope is left, so nothing reads a record after its
// package has been deactivated.
class ActionContextScopeC {
 public:
  explicit ActionContextScopeC(CalloutPackageC* record)
      : context_(record != nullptr ? GetCurrentContext() : nullptr) {
    if (context_ == nullptr) return;
    previous_ = context_->GetActionContext();
    context_->SetActionContext(record->AsActionContext());
  }
  ~ActionContextScopeC() {
    if (context_ != nullptr) context_->SetActionContext(previous_);
  }
  ActionContextScopeC(const ActionContextScopeC&) = delete;
  ActionContextScopeC& operator=(const ActionContextScopeC&) = delete;

 private:
  KRContextC* context_;
  void* previous_ = nullptr;
};

}  // namespace

// ---- KrlCalloutActionC

KrlCalloutActionC::KrlCalloutActionC()
    : dispatch_(static_cast<QVTKRLCalloutActionI*>(this), static_cast<QVTKRLCalloutActionI*>(this),
                IID_QVTKRLCalloutActionI) {}

void* KrlCalloutActionC::QueryOther(plat::REFIID iid) {
  return iid == plat::IID_IDispatch ? static_cast<plat::IDispatch*>(&dispatch_) : nullptr;
}

plat::HRESULT KrlCalloutActionC::Run(QVTKRLCalloutEventI* event, std::uint32_t* result) {
  if (event == nullptr || result == nullptr) return plat::E_INVALIDARG;
  *result = result_;
  return plat::S_OK;
}

// ---- KrlCalloutMultiActionC

KrlCalloutMultiActionC::~KrlCalloutMultiActionC() {
  for (EntryT& entry : entries_) entry.action->Release();
}

plat::HRESULT KrlCalloutMultiActionC::Run(QVTKRLCalloutEventI* event, std::uint32_t* result) {
  if (event == nullptr) return plat::E_INVALIDARG;
  plat::HRESULT status = plat::E_UNEXPECTED;
  log_LogManagerI* log = GetLogManager();
  // The lines between two action runs go out together, and all of them before the next action
  // runs: an action that crashes the agent, or logs itself, finds them in the log before it.
  // The names are asked of the event only for a line that some logger writes, and without such
  // lines there is nothing to write together.
  const bool logged = LogTakes(kLogCategoryCallout, 0);
  std::optional<LogLineBatchC> lines;
  if (logged) lines.emplace();
  if (logged) {
    plat::BSTR event_name = nullptr;
    if (event->get_Name(&event_name) != plat::S_OK) event_name = nullptr;
    log->LogMessage(kLogCategoryCallout, 0, kInvokingCalloutActionsLog, kInvokingCalloutActionsText,
                    TakeText(event_name).c_str(), TaskName(event).c_str(),
                    ComponentName(event).c_str());
  }
  // The walk goes over the entries as they are now, each action held for its run: an action may
  // add or remove entries of this multi-action while it runs.
  std::vector<EntryT> walk(entries_.begin(), entries_.end());
  for (const EntryT& entry : walk) entry.action->AddRef();
  for (const EntryT& entry : walk) {
    if (result_ != 0) break;
    log->LogMessage(kLogCategoryCallout, 0, kInvokingCalloutActionLog, kInvokingCalloutActionText,
                    static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(entry.action)));
    lines.reset();
    {
      ActionContextScopeC scope(entry.record);
      status = entry.action->Run(event, &result_);
    }
    if (logged) lines.emplace();
    log->LogMessage(kLogCategoryCallout, 0, kCalloutActionReturnedLog, kCalloutActionReturnedText,
                    static_cast<unsigned long>(static_cast<std::uint32_t>(status)),
                    static_cast<unsigned long>(result_));
  }
  for (const EntryT& entry : walk) entry.action->Release();
  if (result != nullptr) *result = result_;
  log->LogMessage(kLogCategoryCallout, 0, kCalloutActionsResultLog, kCalloutActionsResultText,
                  static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
  return status;
}

std::list<KrlCalloutMultiActionC::EntryT>::iterator KrlCalloutMultiActionC::Find(
    const plat::CLSID& clsid) {
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->clsid == clsid) return entry;
  }
  return entries_.end();
}

QVTKRLCalloutActionI* KrlCalloutMultiActionC::FindEntry(const plat::CLSID& clsid) {
  const auto entry = Find(clsid);
  return entry != entries_.end() ? entry->action : nullptr;
}

void KrlCalloutMultiActionC::AddEntry(QVTKRLCalloutActionI* action, CalloutPackageC* record,
                                      const plat::CLSID* clsid) {
  if (action == nullptr) return;
  if (clsid != nullptr && Find(*clsid) != entries_.end()) return;
  action->AddRef();
  entries_.push_back(EntryT{clsid != nullptr ? *clsid : kNullGuid, action, record});
}

void KrlCalloutMultiActionC::RemoveAction(const plat::CLSID& clsid) {
  const auto entry = Find(clsid);
  if (entry == entries_.end()) return;
  QVTKRLCalloutActionI* action = entry->action;
  entries_.erase(entry);
  action->Release();
}

plat::IUnknown* KrlCalloutMultiActionFactoryC::Create() {
  return static_cast<QVTKRLCalloutActionI*>(new KrlCalloutMultiActionC());
}
