/*
 * Implements the action base. The constructor makes the attribute collection and a dispatch view
 * over the action. QueryInterface hands out the collection for its interface, and QueryOther hands
 * out the dispatch view for IDispatch. Initialize borrows the context's interaction manager and
 * progress interaction and saves the progress interaction's cancel handler; Terminate restores
 * that handler and gives the interaction back. The collection keeps each attribute as a parameter
 * of its own environment, keyed by the BSTR name converted to a StringC.
 */
#include "agent/objectmodel/objects/ui_action.h"

#include "agent/objectmodel/objects/context.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"
#include "common/runtime/com_string.h"

KrlUIActionC::KrlUIActionC(bool own_reference)
    : attributes_(new AttributesC()),
      dispatch_(static_cast<QVTKRLActionI*>(this), static_cast<QVTKRLActionI*>(this),
                IID_QVTKRLActionI) {
  // The action owns this one reference and gives it back in the destructor.
  attributes_->AddRef();
  // With own_reference true, the caller never calls AddRef; the action's last Release deletes it.
  if (own_reference) AddRef();
}

KrlUIActionC::~KrlUIActionC() { attributes_->Release(); }

plat::HRESULT KrlUIActionC::QueryInterface(plat::REFIID iid, void** object) {
  if (object == nullptr) return plat::E_INVALIDARG;
  // Forwards to a separate object, so the pointer returned is the collection's and not this
  // action's.
  if (iid == IID_QVTAttributeCollectionI) return attributes_->QueryInterface(iid, object);
  return ComObjectT::QueryInterface(iid, object);
}

void* KrlUIActionC::QueryOther(plat::REFIID iid) {
  return iid == plat::IID_IDispatch ? static_cast<plat::IDispatch*>(&dispatch_) : nullptr;
}

plat::HRESULT KrlUIActionC::Initialize(QVTKRLTaskI* /*task*/, QVTKRContextI* context) {
  void* manager = nullptr;
  // With no context, manager stays null, so neither a progress interaction nor a handler is kept.
  if (context != nullptr) context->GetService(kInteractionManagerService, &manager);
  manager_ = static_cast<ngi_InteractionManagerI*>(manager);
  // Reset before each run so that a run without a manager does not keep the previous run's
  // interaction.
  progress_ = nullptr;
  if (manager_ != nullptr) {
    progress_ =
        static_cast<ngi_ProgressInteractionI*>(manager_->GetInteraction(InteractionIdProgress));
  }
  // Saved afresh at every Initialize, so Terminate restores what this run found, not what the
  // first run found.
  saved_cancel_handler_ = progress_ != nullptr ? progress_->GetCancelHandler() : nullptr;
  return plat::S_OK;
}

plat::HRESULT KrlUIActionC::Terminate() {
  if (progress_ != nullptr) {
    // The handler goes back before the interaction is handed back to the manager.
    progress_->SetCancelHandler(saved_cancel_handler_);
    if (manager_ != nullptr) manager_->ReleaseInteraction(progress_);
  }
  // Nulled so the accessors give null outside a run and a second Terminate does nothing.
  progress_ = nullptr;
  manager_ = nullptr;
  return plat::S_OK;
}

plat::HRESULT KrlUIActionC::get_Attributes(QVTAttributeCollectionI** attributes) {
  if (attributes == nullptr) return plat::E_INVALIDARG;
  attributes_->AddRef();
  *attributes = attributes_;
  return plat::S_OK;
}

// ---- KrlUIActionC::AttributesC

KrlUIActionC::AttributesC::AttributesC() : store_(std::make_unique<env_EnvironmentC>()) {}

KrlUIActionC::AttributesC::~AttributesC() = default;

plat::HRESULT KrlUIActionC::AttributesC::get_Item(plat::BSTR name, plat::BSTR* value) {
  if (value == nullptr) return plat::E_INVALIDARG;
  // Get makes a missing parameter, so reading a name adds it and raises the count.
  KrlEnvParamI* parameter = store_->Get(env_EnvOptsC(StringC::FromWideText(name)));
  *value = BSTRHolderC(parameter->GetValue(), true).Get();
  return plat::S_OK;
}

plat::HRESULT KrlUIActionC::AttributesC::Unsupported(std::int32_t* value) {
  return UnsupportedCollectionOperation(value);
}

plat::HRESULT KrlUIActionC::AttributesC::get_Count(std::int32_t* count) {
  if (count == nullptr) return plat::E_INVALIDARG;
  *count = store_->GetCount();
  return plat::S_OK;
}

plat::HRESULT KrlUIActionC::AttributesC::Add(plat::BSTR name, plat::BSTR value) {
  // Get finds or makes the parameter and SetValue replaces its value, so adding a name twice
  // leaves one parameter.
  store_->Get(env_EnvOptsC(StringC::FromWideText(name)))->SetValue(StringC::FromWideText(value));
  return plat::S_OK;
}

plat::HRESULT KrlUIActionC::AttributesC::AttributeExists(plat::BSTR name, std::int32_t* exists) {
  if (exists == nullptr) return plat::E_INVALIDARG;
  *exists = store_->Contains(StringC::FromWideText(name)) ? 1 : 0;
  return plat::S_OK;
}
