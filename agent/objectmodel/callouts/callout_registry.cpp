/*
 * Implements the callout registry: mapper classes, created on demand through the process COM
 * registry, call back into RegisterAction and DeregisterAction to record (event, action class)
 * pairs, and GetMultiAction gathers the live action instances of one event into a multi-action for
 * the caller. The state is shared by four stores: pairs by event, event names by class key, one
 * live action instance per class, and multi-actions by event. Each registration change and each
 * mapper run is written to the callout log category with the class's brace text.
 */
#include "agent/objectmodel/callouts/callout_registry.h"

#include <cstdint>

#include "agent/objectmodel/objects/com_registry.h"
#include "common/foundation/encoding_names.h"
#include "common/log/log_manager.h"

namespace {

constexpr char kMapperRegisteredText[] =
    "\1\1i\1Registered callouts from instance of callout mapper class %1$s; result = 0x%2$lX";
constexpr char kMapperDeregisteredText[] =
    "\1\1i\1Deregistered callouts from instance of callout mapper class %1$s; result = 0x%2$lX";
constexpr char kRegisterActionText[] =
    "\1\1i\1Register callout action class %2$s for event \u201c%1$s\u201d";
constexpr char kDeregisterActionText[] =
    "\1\1i\1Deregister callout action class %2$s for event \u201c%1$s\u201d";
constexpr char kCalloutActionSkippedText[] =
    "\1\1w\1Callout action class %1$s for event \u201c%2$s\u201d cannot be created and is not "
    "invoked";

// A null event becomes an empty StringC, so a null name behaves exactly like the empty event name
// in every store lookup.
StringC EventName(const plat::WCHAR* event) {
  return event != nullptr ? StringC::FromWideText(event) : StringC();
}

// The event is passed as %1 and the class's brace text as %2; the texts refer to them by position,
// which is why the class can come first in the message.
void LogPair(std::uint32_t id, const char* text, const StringC& event, const plat::CLSID& clsid) {
  GetLogManager()->LogMessage(kLogCategoryCallout, 0, id, text, Sys8StringBufC(event).Text(),
                              Sys8StringBufC(CalloutClassKey(clsid)).Text());
}

}  // namespace

// Tries the process registry's name space first, then the platform's CLSIDFromProgID on the same
// wide text; every failure along the way ends as GUID_NULL, which RunMapper treats as no mapper.
plat::CLSID CalloutClassFromName(const StringC& name) {
  plat::CLSID clsid = plat::GUID_NULL;
  void* names = nullptr;
  if (plat::FAILED(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names)) ||
      names == nullptr) {
    return clsid;
  }
  auto* registry = static_cast<ComNameRegistryI*>(names);
  const WideStringBufC wide(name);
  const auto* text = reinterpret_cast<const plat::WCHAR*>(wide.Text());
  // Any result other than S_OK, positive ones included, counts as not found, so the ProgID
  // fallback still runs.
  if (registry->LookupName(text, &clsid) != plat::S_OK) clsid = plat::GUID_NULL;
  // The wide buffer stays alive after the name registry is released, since text points into it for
  // the fallback too.
  registry->Release();
  if (clsid == plat::GUID_NULL && plat::FAILED(plat::CLSIDFromProgID(text, &clsid))) {
    clsid = plat::GUID_NULL;
  }
  return clsid;
}

// ---- KrlCalloutRegistryC

plat::HRESULT KrlCalloutRegistryC::RegisterAction(const plat::WCHAR* event,
                                                  const plat::CLSID& clsid) {
  const StringC name = EventName(event);
  LogPair(kRegisterActionLog, kRegisterActionText, name, clsid);
  // The log line is written before this check, so a repeated pair is logged again but returns 1;
  // registering (e, 0x21) twice gives two log lines and one pair.
  if (actions_by_event_.Contains(name, clsid) != 0) return 1;
  // An instance is made now, so that a class that cannot be created is refused to its mapper
  // instead of being registered for an action that can never run.
  const plat::HRESULT activated = activated_.Activate(clsid);
  // The store's failure (E_UNEXPECTED) is returned before either map is touched, so PairCount is
  // unchanged.
  if (plat::FAILED(activated)) return activated;
  const StringC key = CalloutClassKey(clsid);
  (void)actions_by_event_.Add(name, clsid);
  (void)events_by_class_.Add(key, name);
  if (KrlCalloutMultiActionC* actions = multi_actions_.Find(name)) {
    actions->AddAction(clsid, activated_.Find(clsid));
  }
  return plat::S_OK;
}

plat::HRESULT KrlCalloutRegistryC::DeregisterAction(const plat::WCHAR* event,
                                                    const plat::CLSID& clsid) {
  const StringC name = EventName(event);
  LogPair(kDeregisterActionLog, kDeregisterActionText, name, clsid);
  // A pair that is not present returns 1 without touching any store; the log line has been written
  // already.
  if (actions_by_event_.Contains(name, clsid) == 0) return 1;
  const StringC key = CalloutClassKey(clsid);
  (void)actions_by_event_.Remove(name, clsid);
  (void)events_by_class_.Remove(key, name);
  if (KrlCalloutMultiActionC* actions = multi_actions_.Find(name)) {
    actions->RemoveAction(clsid);
    // The stored multi-action goes once its event has no pairs left.
    if (actions_by_event_.Count(name) == 0) (void)multi_actions_.Remove(name);
  }
  // The live instance goes with the class's last registration.
  if (events_by_class_.Count(key) == 0) (void)activated_.ReleaseInstance(clsid);
  return plat::S_OK;
}

plat::HRESULT KrlCalloutRegistryC::GetMultiAction(const plat::WCHAR* event,
                                                  KrlCalloutMultiActionC** actions) {
  // Cleared first so that every return of 1 leaves the caller's pointer null.
  if (actions != nullptr) *actions = nullptr;
  const StringC name = EventName(event);
  // No pairs means 1 with nothing allocated, which keeps the live object count unchanged for
  // events without actions.
  if (actions_by_event_.Count(name) == 0) return 1;
  KrlCalloutMultiActionC* built = multi_actions_.Find(name);
  if (built != nullptr) {
    built->AddRef();
  } else {
    // The reference taken here is the only one; it passes to the caller or is dropped at the end.
    built = new KrlCalloutMultiActionC();
    built->AddRef();
    const plat::CLSID* classes = nullptr;
    // The classes array is owned by actions_by_event_ and valid only until its next GetAll; the
    // loop makes no other call on that map.
    const std::int32_t count = actions_by_event_.GetAll(name, &classes);
    for (std::int32_t i = 0; i < count; ++i) {
      // Activate reuses a stored instance and only creates one when none is stored; a class that
      // cannot be created is logged and left out instead of failing the whole multi-action.
      if (plat::FAILED(activated_.Activate(classes[i]))) {
        GetLogManager()->LogMessage(
            kLogCategoryCallout, 0, kCalloutActionSkippedLog, kCalloutActionSkippedText,
            Sys8StringBufC(CalloutClassKey(classes[i])).Text(), Sys8StringBufC(name).Text());
        continue;
      }
      // Find gives the store's pointer with no new reference of its own.
      built->AddAction(classes[i], activated_.Find(classes[i]));
    }
  }
  // With a null out pointer the multi-action is still built, activating its classes, and then
  // released at once.
  if (actions != nullptr) {
    *actions = built;
  } else {
    built->Release();
  }
  return plat::S_OK;
}

plat::HRESULT KrlCalloutRegistryC::RegisterMapperByProgId(const plat::WCHAR* prog_id,
                                                          QVTKRContextI* context) {
  // A null prog_id becomes an empty name, which resolves to GUID_NULL, so RunMapper returns E_FAIL
  // without creating anything.
  return RunMapper(CalloutClassFromName(EventName(prog_id)), context, true);
}

plat::HRESULT KrlCalloutRegistryC::RegisterMapperByClsid(const plat::CLSID& clsid,
                                                         QVTKRContextI* context) {
  return RunMapper(clsid, context, true);
}

plat::HRESULT KrlCalloutRegistryC::DeregisterMapperByProgId(const plat::WCHAR* prog_id,
                                                            QVTKRContextI* context) {
  return RunMapper(CalloutClassFromName(EventName(prog_id)), context, false);
}

plat::HRESULT KrlCalloutRegistryC::DeregisterMapperByClsid(const plat::CLSID& clsid,
                                                           QVTKRContextI* context) {
  return RunMapper(clsid, context, false);
}

plat::HRESULT KrlCalloutRegistryC::RunMapper(const plat::CLSID& clsid, QVTKRContextI* context,
                                             bool register_them) {
  // E_FAIL stays the result when the class id is null or creation fails or gives null; otherwise
  // the mapper's own result replaces it.
  plat::HRESULT result = plat::E_FAIL;
  void* made = nullptr;
  if (clsid != plat::GUID_NULL &&
      plat::SUCCEEDED(GetComRegistry()->CreateInstance(clsid, IID_QVTKRLCalloutMapperI, &made)) &&
      made != nullptr) {
    auto* mapper = static_cast<QVTKRLCalloutMapperI*>(made);
    // The mapper may drop the last other reference to this registry while it works.
    AddRef();
    result = register_them ? mapper->RegisterCallouts(context, this)
                           : mapper->UnregisterCallouts(context, this);
    mapper->Release();
    // Released only after the mapper, so this object outlives the whole call it was protected for.
    Release();
  }
  // Logged for every run, failed ones included; the result is printed as its unsigned 32-bit
  // value, e.g. E_FAIL as 0x80004005.
  GetLogManager()->LogMessage(kLogCategoryCallout, 0,
                              register_them ? kMapperRegisteredLog : kMapperDeregisteredLog,
                              register_them ? kMapperRegisteredText : kMapperDeregisteredText,
                              Sys8StringBufC(CalloutClassKey(clsid)).Text(),
                              static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
  return result;
}

plat::IUnknown* KrlCalloutRegistryFactoryC::Create() {
  // The object starts at count 0, so the caller takes the first reference; the cast selects the
  // IUnknown of the registry interface base.
  return static_cast<QVTKRLCalloutRegistryI*>(new KrlCalloutRegistryC());
}
