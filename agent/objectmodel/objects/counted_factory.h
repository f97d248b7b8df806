// A class object that its references keep: it answers IUnknown and IClassFactory, goes with its
// last reference, and makes each instance through Make and hands out the interface asked of it.
// Header only, so that component modules which link nothing of the agent can use it too.
#pragma once

#include "common/foundation/com_object.h"
#include "platform/com.h"

class CountedClassFactoryC
    : public ComObjectT<ComOwnCountT, ComIfT<plat::IClassFactory, plat::IID_IClassFactory>> {
 public:
  plat::HRESULT CreateInstance(plat::IUnknown* outer, plat::REFIID iid, void** object) override {
    if (object == nullptr) return plat::E_INVALIDARG;
    *object = nullptr;
    if (outer != nullptr) return plat::CLASS_E_NOAGGREGATION;
    plat::IUnknown* made = Make();
    made->AddRef();
    const plat::HRESULT result = made->QueryInterface(iid, object);
    made->Release();
    return result;
  }
  plat::HRESULT LockServer(plat::BOOL) override { return plat::S_OK; }

 protected:
  ~CountedClassFactoryC() override = default;
  // A new instance without references.
  virtual plat::IUnknown* Make() = 0;
};
