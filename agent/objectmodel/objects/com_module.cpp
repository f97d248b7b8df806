/*
 * Loads a component-module library, resolves its initialise and finalise exports, and calls the
 * initialise export with a registry; the module holds one registry reference from its first
 * Initialize until it is destroyed.
 */
#include "agent/objectmodel/objects/com_module.h"

#include "agent/objectmodel/objects/com_registry.h"

ComModuleC::ComModuleC(const StringC& path) : library_(path, true) {
  if (!library_.IsLoaded()) return;
  initialize_ =
      reinterpret_cast<ComModuleInitializeT>(library_.GetProcAddress(kComModuleInitializeExport));
  finalize_ = library_.GetProcAddress(kComModuleFinalizeExport);
}

ComModuleC::~ComModuleC() {
  if (registry_ != nullptr) registry_->Release();
}

plat::HRESULT ComModuleC::Initialize(ComRegistryC* registry) {
  // Only the first call takes the reference, even when no initialise export exists, so the
  // destructor's single Release balances it.
  if (registry_ == nullptr) {
    registry_ = registry;
    registry_->AddRef();
  }
  if (initialize_ == nullptr) return plat::E_FAIL;
  return initialize_(registry);
}

plat::HRESULT LoadComModule(const StringC& path, std::unique_ptr<ComModuleC>* module) {
  if (module == nullptr) return plat::E_INVALIDARG;
  auto loaded = std::make_unique<ComModuleC>(path);
  if (!loaded->IsLoaded()) {
    module->reset();
    return plat::E_FAIL;
  }
  *module = std::move(loaded);
  return (*module)->Initialize(GetComRegistry());
}
