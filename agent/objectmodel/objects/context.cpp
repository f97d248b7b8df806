#include "agent/objectmodel/objects/context.h"

#include "agent/objectmodel/objects/com_registry.h"
#include "common/log/log_manager.h"
#include "common/prefs/kit_context.h"

KrlContextC::KrlContextC()
    : globals_(new AttributeContainerC()), dispatch_(this, this, IID_QVTKRContextI) {
  globals_->AddRef();
}

KrlContextC::~KrlContextC() { globals_->Release(); }

void* KrlContextC::QueryOther(plat::REFIID iid) {
  return iid == plat::IID_IDispatch ? static_cast<plat::IDispatch*>(&dispatch_) : nullptr;
}

plat::HRESULT KrlContextC::get_Preferences(QVTAttributeCollectionI** preferences) {
  if (preferences == nullptr) return plat::E_INVALIDARG;
  *preferences = nullptr;
  return plat::E_NOTIMPL;
}

plat::HRESULT KrlContextC::GetService(plat::REFGUID service, void** object) {
  if (object == nullptr) return plat::E_INVALIDARG;
  *object = nullptr;
  if (service == IID_ComRegistryI || service == IID_ComNameRegistryI) {
    return GetComRegistry()->QueryInterface(service, object);
  }
  if (service == IID_log_LogManagerI || service == IID_QVTKRLoggerI) {
    return GetLogManager()->QueryInterface(service, object);
  }
  KRContextC* kit_context = GetCurrentContext();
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
  if (context != nullptr) context->AddRef();
  QVTKRContextI* old = g_run_context;
  g_run_context = context;
  if (old != nullptr) old->Release();
}
