// The base of the agent's actions: an attribute collection of the action's own, and the
// interaction manager and progress interaction at hand between Initialize and Terminate.
// Terminate puts back the progress interaction's cancel handler as Initialize found it, so that
// whatever the derived action set during its run does not outlive the run.
//
// Execute has no body here: every concrete action provides it.
#pragma once

#include <memory>

#include "agent/objectmodel/objects/action_api.h"
#include "agent/objectmodel/objects/component.h"
#include "common/foundation/com_object.h"
#include "common/interact_api/interactions.h"
#include "common/log/object_dispatch.h"
#include "platform/com.h"

class env_EnvironmentC;

class KrlUIActionC : public ComObjectT<ComLiveCountT, ComIfT<QVTKRLActionI, IID_QVTKRLActionI>> {
 public:
  // Creates the attribute collection (held with one reference); with own_reference the action
  // also takes its own first reference.
  explicit KrlUIActionC(bool own_reference);
  KrlUIActionC(const KrlUIActionC&) = delete;
  KrlUIActionC& operator=(const KrlUIActionC&) = delete;

  // IUnknown and QVTKRLActionI give the action, IDispatch its view, QVTAttributeCollectionI the
  // attribute collection (another object, whose own QueryInterface does not lead back here).
  // E_INVALIDARG for a null out.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override;

  // The context's interaction manager and its progress interaction, whose cancel handler is
  // kept. The task is not used. 0.
  plat::HRESULT Initialize(QVTKRLTaskI* task, QVTKRContextI* context) override;
  // Gives the kept cancel handler back to the progress interaction and the interaction back to
  // the manager. 0.
  plat::HRESULT Terminate() override;

  // The collection with one more reference; E_INVALIDARG for a null out.
  virtual plat::HRESULT get_Attributes(QVTAttributeCollectionI** attributes);

  class AttributesC;

 protected:
  // Releases the collection.
  ~KrlUIActionC() override;
  void* QueryOther(plat::REFIID iid) override;

  // Borrowed between Initialize and Terminate; null outside.
  ngi_InteractionManagerI* InteractionManager() const { return manager_; }
  ngi_ProgressInteractionI* ProgressInteraction() const { return progress_; }

 private:
  ngi_InteractionManagerI* manager_ = nullptr;
  ngi_ProgressInteractionI* progress_ = nullptr;
  ngi_CancelHandlerT saved_cancel_handler_ = nullptr;
  AttributesC* attributes_;
  ObjectDispatchC dispatch_;
};

// The action's attributes: parameters of a private preference store without a base. Reading a
// name that is missing makes its parameter, empty.
class KrlUIActionC::AttributesC final
    : public ComObjectT<ComLiveCountT,
                        ComIfT<QVTAttributeCollectionI, IID_QVTAttributeCollectionI>> {
 public:
  AttributesC();
  AttributesC(const AttributesC&) = delete;
  AttributesC& operator=(const AttributesC&) = delete;

  // The parameter's value (made empty when missing) as a new BSTR. S_OK.
  plat::HRESULT get_Item(plat::BSTR name, plat::BSTR* value) override;
  // Stores 0 and gives E_NOTIMPL (E_INVALIDARG for a null out).
  plat::HRESULT Unsupported(std::int32_t* value) override;
  // The number of parameters. E_INVALIDARG for a null out.
  plat::HRESULT get_Count(std::int32_t* count) override;
  // The parameter's single value, replacing the old (made when missing). S_OK.
  plat::HRESULT Add(plat::BSTR name, plat::BSTR value) override;
  // 1 when the store has the parameter; nothing is made. E_INVALIDARG for a null out.
  plat::HRESULT AttributeExists(plat::BSTR name, std::int32_t* exists) override;

 private:
  ~AttributesC() override;

  std::unique_ptr<env_EnvironmentC> store_;
};
