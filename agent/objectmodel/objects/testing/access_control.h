// A DCOM access-control object of the tests' own (platform/testing/access_control.h) and a scope
// in which the process serves it for the access-control class.
#pragma once

#include "agent/objectmodel/objects/testing/class_factory.h"
#include "platform/com.h"
#include "platform/testing/access_control.h"

namespace objects_testing {

using plat::testing::RecordedAccessListT;
using plat::testing::RecordingAccessControlC;

// While it lives, creating the access-control class gives the object (it must outlive the scope
// and everything that holds it).
class AccessControlClassScope : public TestClassFactoryC<RecordingAccessControlC> {
 public:
  explicit AccessControlClassScope(RecordingAccessControlC* object) : object_(object) {
    (void)plat::CoRegisterClassObject(plat::CLSID_DCOMAccessControl, this,
                                      plat::CLSCTX_INPROC_SERVER, plat::REGCLS_MULTIPLEUSE,
                                      &cookie_);
  }
  ~AccessControlClassScope() {
    if (cookie_ != 0) (void)plat::CoRevokeClassObject(cookie_);
  }
  AccessControlClassScope(const AccessControlClassScope&) = delete;
  AccessControlClassScope& operator=(const AccessControlClassScope&) = delete;

  plat::HRESULT CreateInstance(plat::IUnknown*, plat::REFIID iid, void** object) override {
    return object_->QueryInterface(iid, object);
  }

 private:
  RecordingAccessControlC* object_;
  plat::DWORD cookie_ = 0;
};

}  // namespace objects_testing
