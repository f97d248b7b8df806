/*
 * Implements the callout event. Setters store a name and up to three interface pointers, and each
 * slot holds one reference. Getters hand the stored objects out with an added reference through
 * Hand. Replace does the reference counting for every slot, and the destructor empties all three.
 * QueryOther exposes an IDispatch view through dispatch_.
 */
#include "agent/objectmodel/callouts/callout_event.h"

#include "common/runtime/com_string.h"

namespace {

// Keeps a reference to the new object, then lets the old one go (the two may be the same).
template <typename Interface>
void Replace(Interface*& slot, Interface* object) {
  // AddRef comes before Release so that when object is already in the slot, releasing the old one
  // cannot free it first.
  if (object != nullptr) object->AddRef();
  Interface* old = slot;
  slot = object;
  if (old != nullptr) old->Release();
}

// Gives the caller its own reference; a null object still succeeds, leaving null in *out.
template <typename Interface>
plat::HRESULT Hand(Interface* object, Interface** out) {
  if (out == nullptr) return plat::E_INVALIDARG;
  if (object != nullptr) object->AddRef();
  *out = object;
  return plat::S_OK;
}

}  // namespace

KrlCalloutEventC::KrlCalloutEventC()
    : dispatch_(static_cast<QVTKRLCalloutEventI*>(this), static_cast<QVTKRLCalloutEventI*>(this),
                IID_QVTKRLCalloutEventI) {}

// Setting each slot to null releases whatever reference it held.
KrlCalloutEventC::~KrlCalloutEventC() {
  Replace(context_, static_cast<plat::IUnknown*>(nullptr));
  Replace(task_, static_cast<plat::IUnknown*>(nullptr));
  Replace(component_, static_cast<QVTKRLComponentI*>(nullptr));
}

// Any other interface gets null here.
void* KrlCalloutEventC::QueryOther(plat::REFIID iid) {
  return iid == plat::IID_IDispatch ? static_cast<plat::IDispatch*>(&dispatch_) : nullptr;
}

plat::HRESULT KrlCalloutEventC::get_Name(plat::BSTR* name) {
  if (name == nullptr) return plat::E_INVALIDARG;
  *name = BSTRHolderC(name_, true).Get();
  return plat::S_OK;
}

plat::HRESULT KrlCalloutEventC::get_Context(plat::IUnknown** context) {
  return Hand(context_, context);
}

plat::HRESULT KrlCalloutEventC::get_Task(plat::IUnknown** task) { return Hand(task_, task); }

plat::HRESULT KrlCalloutEventC::get_Component(QVTKRLComponentI** component) {
  return Hand(component_, component);
}

void KrlCalloutEventC::SetName(const plat::WCHAR* name) { name_ = StringC::FromWideText(name); }

void KrlCalloutEventC::SetName(const StringC& name) { name_ = name; }

void KrlCalloutEventC::SetContext(plat::IUnknown* context) { Replace(context_, context); }

void KrlCalloutEventC::SetTask(plat::IUnknown* task) { Replace(task_, task); }

void KrlCalloutEventC::SetComponent(QVTKRLComponentI* component) { Replace(component_, component); }

plat::IUnknown* KrlCalloutEventFactoryC::Create() {
  return static_cast<QVTKRLCalloutEventI*>(new KrlCalloutEventC());
}
