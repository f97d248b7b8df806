/*
 * Implements the class-factory base of the model and the class server that registers one factory
 * per class-list entry. A factory starts with one reference, which belongs to its creator.
 * CreateInstance asks the made object for the interface under a temporary reference, and
 * RegisterClassObjects walks the list up to its null slot.
 */
#include "agent/objectmodel/objects/class_server.h"

#include "common/foundation/object_count.h"
#include "common/foundation/refcount.h"

// ---- ComFactoryC

ComFactoryC::ComFactoryC(const char16_t* name, const char16_t* prog_id)
    : name_(StringC::FromWideText(name)), prog_id_(StringC::FromWideText(prog_id)) {
  // This first reference is the one a class entry keeps after registration.
  AddRef();
}

ComFactoryC::~ComFactoryC() = default;

plat::HRESULT ComFactoryC::CreateInstance(plat::IUnknown* /*outer*/, plat::REFIID iid,
                                          void** object) {
  plat::IUnknown* made = Create();
  if (made == nullptr) {
    if (object != nullptr) *object = nullptr;
    return plat::E_NOINTERFACE;
  }
  // Keeps a count-0 object alive through QueryInterface; if the query fails, Release takes it back
  // to 0 and frees it.
  made->AddRef();
  const plat::HRESULT result = made->QueryInterface(iid, object);
  made->Release();
  return result;
}

plat::HRESULT ComFactoryC::LockServer(plat::BOOL lock) {
  if (lock) {
    IncrementObjectCount();
  } else {
    DecrementObjectCount();
  }
  return plat::S_OK;
}

// ---- ComServerC

plat::HRESULT ComServerC::RegisterClassObjects(ComRegistryI* registry) {
  for (ComClassEntryT* const* slot = class_list_; *slot != nullptr; ++slot) {
    ComClassEntryT* entry = *slot;
    // A nonzero cookie marks an entry registered by an earlier call.
    if (entry->cookie != 0) continue;
    // A factory of an earlier, refused registration is not held by COM: only the entry has it.
    if (entry->class_object != nullptr) entry->class_object->Release();
    entry->class_object = entry->creator != nullptr ? entry->creator() : nullptr;
    (void)registry->RegisterClassObject(entry->clsid, entry->class_object, &entry->cookie);
  }
  return plat::S_OK;
}

namespace {

ComServerC* g_current_class_server = nullptr;

}  // namespace

ComServerC* GetCurrentClassServer() { return g_current_class_server; }

void SetCurrentClassServer(ComServerC* server) { g_current_class_server = server; }
