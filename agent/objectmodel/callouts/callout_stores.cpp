/*
 * Implements the stores that keep a callout registry's live objects: one activated action instance
 * per class id and one multi-action per event, each held in a string-keyed map with one reference
 * per entry. Class ids are keyed by their GUID text, so every call for the same id meets the same
 * entry. Creating and releasing action instances is logged with the instance's address.
 */
#include "agent/objectmodel/callouts/callout_stores.h"

#include <cstdint>

#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/guid.h"
#include "common/foundation/encoding_names.h"
#include "common/log/log_manager.h"

namespace {

constexpr char kCalloutActionCreatedText[] =
    "\1\1i\1Instance of callout action class %1$s created at memory address 0x%2$lX";
constexpr char kCalloutActionReleasedText[] =
    "\1\1i\1Released instance of callout action class %1$s at memory address 0x%2$lX";

unsigned long Address(const void* pointer) {
  // Gives the pointer as the unsigned long that %lX expects; null prints as 0.
  return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace

StringC CalloutClassKey(const plat::CLSID& clsid) { return GuidC(clsid).ToText(); }

// ---- ActivatedCalloutActionStoreC

ActivatedCalloutActionStoreC::~ActivatedCalloutActionStoreC() {
  // Each stored reference is released before the entries are deleted, so no reference is lost with
  // its entry.
  StringMapM<QVTKRLCalloutActionI*>::IteratorT it(&map_);
  for (auto entry = it.Current(); entry; entry = it.Next()) (*entry.Value())->Release();
  map_.DeleteAll();
}

plat::HRESULT ActivatedCalloutActionStoreC::Activate(const plat::CLSID& clsid) {
  const StringC key = CalloutClassKey(clsid);
  // Already stored: nothing is created or logged, so every registration of one class shares one
  // instance.
  if (map_.FindValue(key) != nullptr) return plat::S_OK;
  void* made = nullptr;
  if (plat::FAILED(GetComRegistry()->CreateInstance(clsid, IID_QVTKRLCalloutActionI, &made))) {
    // A failed creation is treated like a null result, whatever the out pointer was left holding.
    made = nullptr;
  }
  auto* action = static_cast<QVTKRLCalloutActionI*>(made);
  // Logged before the null check, so failed attempts appear with address 0.
  GetLogManager()->LogMessage(kLogCategoryCallout, 0, kCalloutActionCreatedLog,
                              kCalloutActionCreatedText, Sys8StringBufC(key).Text(),
                              Address(action));
  // Nothing is stored on failure, so a later Activate tries the creation again.
  if (action == nullptr) return plat::E_UNEXPECTED;
  (void)map_.Set(key, action);
  return plat::S_OK;
}

plat::HRESULT ActivatedCalloutActionStoreC::ReleaseInstance(const plat::CLSID& clsid) {
  const StringC key = CalloutClassKey(clsid);
  QVTKRLCalloutActionI** stored = map_.FindValue(key);
  if (stored == nullptr) return plat::S_OK;
  QVTKRLCalloutActionI* action = *stored;
  // The entry is deleted before Release so the map never holds a pointer being freed; afterwards
  // the address is logged as a number only.
  map_.Delete(key);
  action->Release();
  GetLogManager()->LogMessage(kLogCategoryCallout, 0, kCalloutActionReleasedLog,
                              kCalloutActionReleasedText, Sys8StringBufC(key).Text(),
                              Address(action));
  return plat::S_OK;
}

QVTKRLCalloutActionI* ActivatedCalloutActionStoreC::Find(const plat::CLSID& clsid) {
  QVTKRLCalloutActionI** stored = map_.FindValue(CalloutClassKey(clsid));
  return stored != nullptr ? *stored : nullptr;
}

// ---- CalloutMultiActionStoreC

CalloutMultiActionStoreC::~CalloutMultiActionStoreC() {
  StringMapM<KrlCalloutMultiActionC*>::IteratorT it(&map_);
  for (auto entry = it.Current(); entry; entry = it.Next()) (*entry.Value())->Release();
  map_.DeleteAll();
}

std::int32_t CalloutMultiActionStoreC::Add(const StringC& event, KrlCalloutMultiActionC* actions) {
  // A null value or an existing entry returns 1 with no reference taken, and the stored one is
  // kept.
  if (actions == nullptr || map_.FindValue(event) != nullptr) return 1;
  actions->AddRef();
  (void)map_.Set(event, actions);
  return 0;
}

std::int32_t CalloutMultiActionStoreC::Remove(const StringC& event) {
  KrlCalloutMultiActionC** stored = map_.FindValue(event);
  if (stored == nullptr) return 1;
  KrlCalloutMultiActionC* actions = *stored;
  // Unlinked before Release, in the same order as ReleaseInstance.
  map_.Delete(event);
  actions->Release();
  return 0;
}

KrlCalloutMultiActionC* CalloutMultiActionStoreC::Find(const StringC& event) {
  KrlCalloutMultiActionC** stored = map_.FindValue(event);
  return stored != nullptr ? *stored : nullptr;
}
