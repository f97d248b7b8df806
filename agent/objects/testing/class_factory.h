// A class object of the tests' own: makes a new T for each CreateInstance and hands out the
// asked interface of it. It lives where the test puts it (on its stack, in a fixture): the
// registration's references do not own it.
#pragma once

#include "platform/com.h"

namespace objects_testing {

template <typename T>
class TestClassFactoryC : public plat::IClassFactory {
 public:
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
    *object = nullptr;
    if (iid != plat::IID_IUnknown && iid != plat::IID_IClassFactory) return plat::E_NOINTERFACE;
    *object = static_cast<plat::IClassFactory*>(this);
    return plat::S_OK;
  }
  plat::ULONG AddRef() override { return 2; }
  plat::ULONG Release() override { return 1; }
  plat::HRESULT CreateInstance(plat::IUnknown*, plat::REFIID iid, void** object) override {
    auto* made = new T();
    made->AddRef();
    const plat::HRESULT result = made->QueryInterface(iid, object);
    made->Release();
    return result;
  }
  plat::HRESULT LockServer(plat::BOOL) override { return plat::S_OK; }
};

}  // namespace objects_testing
