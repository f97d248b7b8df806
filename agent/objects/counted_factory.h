// A class object that its references keep: it answers IUnknown and IClassFactory, goes with its
// last reference, and makes each instance through Make and hands out the interface asked of it.
// Header only, so that component modules which link nothing of the agent can use it too.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com.h"

class CountedClassFactoryC : public plat::IClassFactory {
 public:
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
    if (object == nullptr) return plat::E_INVALIDARG;
    *object = nullptr;
    if (iid != plat::IID_IUnknown && iid != plat::IID_IClassFactory) return plat::E_NOINTERFACE;
    *object = static_cast<plat::IClassFactory*>(this);
    AddRef();
    return plat::S_OK;
  }
  plat::ULONG AddRef() override { return static_cast<plat::ULONG>(++count_); }
  plat::ULONG Release() override {
    const std::int32_t left = --count_;
    if (left == 0) delete this;
    return static_cast<plat::ULONG>(left);
  }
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
  virtual ~CountedClassFactoryC() = default;
  // A new instance without references.
  virtual plat::IUnknown* Make() = 0;

 private:
  std::atomic<std::int32_t> count_{0};
};
