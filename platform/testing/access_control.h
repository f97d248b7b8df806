// Test helper: a DCOM access-control object of the tests' own, where the system's is not
// offered: it records the access list it is given and counts its references (it lives where the
// test puts it; its count does not own it).
#pragma once

#include <cstdint>
#include <string>

#include "platform/com.h"

namespace plat::testing {

// What SetAccessRights was given (copied out of the caller's list).
struct RecordedAccessListT {
  bool set = false;
  ULONG property_entries = 0;
  bool property_named = false;
  ULONG list_flags = 0;
  ULONG access_entries = 0;
  std::u16string trustee;
  std::uint32_t trustee_form = 0;
  std::uint32_t trustee_type = 0;
  bool multiple_trustee = false;
  ULONG access_flags = 0;
  ACCESS_RIGHTS access = 0;
  INHERIT_FLAGS inheritance = 0;
};

class RecordingAccessControlC : public IAccessControl {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IAccessControl) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IAccessControl*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  HRESULT GrantAccessRights(ACTRL_ACCESSW*) override { return E_NOTIMPL; }
  HRESULT SetAccessRights(ACTRL_ACCESSW* list) override {
    recorded = RecordedAccessListT{};
    recorded.set = true;
    recorded.property_entries = list->cEntries;
    if (list->cEntries == 0) return set_result;
    const ACTRL_PROPERTY_ENTRYW& property = list->pPropertyAccessList[0];
    recorded.property_named = property.lpProperty != nullptr;
    recorded.list_flags = property.fListFlags;
    recorded.access_entries = property.pAccessEntryList->cEntries;
    if (recorded.access_entries == 0) return set_result;
    const ACTRL_ACCESS_ENTRYW& entry = property.pAccessEntryList->pAccessList[0];
    if (entry.Trustee.ptstrName != nullptr) recorded.trustee = entry.Trustee.ptstrName;
    recorded.trustee_form = entry.Trustee.TrusteeForm;
    recorded.trustee_type = entry.Trustee.TrusteeType;
    recorded.multiple_trustee = entry.Trustee.pMultipleTrustee != nullptr;
    recorded.access_flags = entry.fAccessFlags;
    recorded.access = entry.Access;
    recorded.inheritance = entry.Inheritance;
    return set_result;
  }
  HRESULT SetOwner(TRUSTEE_W*, TRUSTEE_W*) override { return E_NOTIMPL; }
  HRESULT RevokeAccessRights(WCHAR*, ULONG, TRUSTEE_W*) override { return E_NOTIMPL; }
  HRESULT GetAllAccessRights(WCHAR*, ACTRL_ACCESSW**, TRUSTEE_W**, TRUSTEE_W**) override {
    return E_NOTIMPL;
  }
  HRESULT IsAccessAllowed(TRUSTEE_W*, WCHAR*, ACCESS_RIGHTS, BOOL*) override { return E_NOTIMPL; }

  ULONG references = 0;
  HRESULT set_result = S_OK;
  RecordedAccessListT recorded;
};

}  // namespace plat::testing
