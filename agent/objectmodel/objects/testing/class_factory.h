// A class object of the tests' own: makes a new T for each CreateInstance and hands out the
// asked interface of it. It lives where the test puts it (on its stack, in a fixture): the
// registration's references do not own it.
#pragma once

#include "common/foundation/com_object.h"
#include "platform/com.h"

namespace objects_testing {

template <typename T>
class TestClassFactoryC : public ComObjectT<ComOptionsT<false, plat::E_INVALIDARG, false>,
                                            ComIfT<plat::IClassFactory, plat::IID_IClassFactory>> {
 public:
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
