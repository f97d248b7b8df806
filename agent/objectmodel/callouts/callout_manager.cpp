#include "agent/objectmodel/callouts/callout_manager.h"

#include "agent/install/installer/callout_packages.h"
#include "common/foundation/string_handle.h"

// ---- KrlCalloutManagerC

KrlCalloutManagerC::~KrlCalloutManagerC() = default;

plat::HRESULT KrlCalloutManagerC::GetEventActions(const plat::WCHAR* /*event_name*/,
                                                  QVTKRLCalloutActionI** actions) {
  if (actions != nullptr) *actions = nullptr;
  return plat::S_OK;
}

plat::HRESULT KrlCalloutManagerC::DeactivateCalloutPackages(const plat::WCHAR* /*package_name*/,
                                                            QVTKRContextI* /*context*/) {
  return plat::S_OK;
}

plat::HRESULT KrlCalloutManagerC::ProcessCalloutPackage(const plat::WCHAR* package,
                                                        plat::BOOL from_file,
                                                        QVTKRContextI* /*context*/) {
  if (!from_file) return plat::S_OK;
  if (package == nullptr) return plat::E_FAIL;
  const QVTStringC path = QVTStringC::FromStringC(StringC::FromWideText(package));
  return DescriptionHasCallout(path) ? plat::E_FAIL : plat::S_OK;
}

plat::HRESULT KrlCalloutManagerC::InvokeActions(const plat::WCHAR* /*name*/,
                                                QVTKRContextI* /*context*/) {
  return plat::S_OK;
}

// ---- KrlCalloutManagerFactoryC

KrlCalloutManagerFactoryC::~KrlCalloutManagerFactoryC() {
  if (manager_ != nullptr) manager_->Release();
}

plat::IUnknown* KrlCalloutManagerFactoryC::Create() {
  if (manager_ == nullptr) {
    manager_ = new KrlCalloutManagerC();
    manager_->AddRef();
  }
  return manager_;
}
