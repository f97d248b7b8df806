/*
 * Implements the run context object. It owns a globals attribute container, answers its own
 * interface, IUnknown and an IDispatch view, and routes GetService requests by GUID. Registry and
 * log services are answered through their objects' QueryInterface. Interaction manager, kit
 * context and action context come from the current kit context. A process-wide run context pointer
 * holds one reference to whatever was set last.
 */
#include "agent/objects/context.h"

#include "agent/objects/com_registry.h"
#include "common/log/log_manager.h"
#include "common/prefs/kit_context.h"

KrlContextC::KrlContextC()
    : globals_(new AttributeContainerC()), dispatch_(this, this, IID_QVTKRContextI) {
  // This reference is dropped only by the destructor.
  globals_->AddRef();
}

KrlContextC::~KrlContextC() { globals_->Release(); }

plat::HRESULT KrlContextC::QueryInterface(plat::REFIID iid, void** object) {
  if (object == nullptr) return plat::E_INVALIDARG;
  *object = nullptr;
  // IUnknown and QVTKRContextI give the same pointer; each success adds a reference to this
  // object.
  if (iid == plat::IID_IUnknown || iid == IID_QVTKRContextI) {
    *object = static_cast<QVTKRContextI*>(this);
  } else if (iid == plat::IID_IDispatch) {
    *object = static_cast<plat::IDispatch*>(&dispatch_);
  } else {
    return plat::E_NOINTERFACE;
  }
  AddRef();
  return plat::S_OK;
}

plat::ULONG KrlContextC::AddRef() { return refs_.Add(); }

plat::ULONG KrlContextC::Release() {
  // The object is deleted when the count reaches zero, so the returned count is the only thing
  // left to use.
  const plat::ULONG left = refs_.Drop();
  if (left == 0) delete this;
  return left;
}

plat::HRESULT KrlContextC::get_Preferences(QVTAttributeCollectionI** preferences) {
  if (preferences == nullptr) return plat::E_INVALIDARG;
  *preferences = nullptr;
  // Preferences are never provided; the out is still cleared.
  return plat::E_NOTIMPL;
}

plat::HRESULT KrlContextC::GetService(plat::REFGUID service, void** object) {
  if (object == nullptr) return plat::E_INVALIDARG;
  *object = nullptr;
  if (service == IID_ComRegistryI || service == IID_ComNameRegistryI) {
    // Registry and log services go through their own QueryInterface, which decides the reference
    // handling.
    return GetComRegistry()->QueryInterface(service, object);
  }
  if (service == IID_log_LogManagerI || service == IID_QVTKRLoggerI) {
    return GetLogManager()->QueryInterface(service, object);
  }
  KRContextC* kit_context = GetCurrentContext();
  // These three are handed out as plain pointers without AddRef, and S_OK is returned even when
  // the pointer is null.
  if (service == kInteractionManagerService) {
    *object = kit_context->GetInteractionManager();
  } else if (service == kKitContextService) {
    *object = kit_context;
  } else if (service == kActionContextService) {
    *object = kit_context->GetActionContext();
  } else {
    return plat::E_NOINTERFACE;
  }
  return plat::S_OK;
}

plat::IUnknown* KrlContextFactoryC::Create() { return new KrlContextC(); }

namespace {

QVTKRContextI* g_run_context = nullptr;

}  // namespace

QVTKRContextI* GetRunContext() { return g_run_context; }

void SetRunContext(QVTKRContextI* context) {
  // The new context is referenced before the old one is released, so setting the current context
  // again does not free it.
  if (context != nullptr) context->AddRef();
  QVTKRContextI* old = g_run_context;
  g_run_context = context;
  if (old != nullptr) old->Release();
}
