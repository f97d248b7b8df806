/*
 * Creates the DCOM access-control object, builds a one-entry access list whose pointers lead into
 * its own members, and calls CoInitializeSecurity, which it looks up at run time in an ole32
 * module that is already loaded. Access() stays valid only while the list object lives.
 */
#include "agent/objectmodel/objects/com_security.h"

#include "platform/module.h"

plat::HRESULT CreateDcomAccessControl(plat::IAccessControl** object) {
  if (object == nullptr) return plat::E_POINTER;
  *object = nullptr;
  return plat::CoCreateInstance(plat::CLSID_DCOMAccessControl, nullptr, plat::CLSCTX_INPROC_SERVER,
                                plat::IID_IAccessControl, reinterpret_cast<void**>(object));
}

ComAccessListC::ComAccessListC(const plat::WCHAR* trustee_name, std::uint32_t trustee_type) {
  entry_.Trustee.pMultipleTrustee = nullptr;
  entry_.Trustee.MultipleTrusteeOperation = plat::NO_MULTIPLE_TRUSTEE;
  entry_.Trustee.TrusteeForm = plat::TRUSTEE_IS_NAME;
  entry_.Trustee.TrusteeType = trustee_type;
  // A BSTR copy, so the caller's buffer may change or go away after construction; the destructor
  // frees this copy.
  entry_.Trustee.ptstrName = plat::SysAllocString(trustee_name);
  entry_.fAccessFlags = plat::ACTRL_ACCESS_ALLOWED;
  entry_.Access = plat::COM_RIGHTS_EXECUTE;
  entry_.ProvSpecificAccess = 0;
  entry_.Inheritance = plat::NO_INHERITANCE;
  entry_.lpInheritProperty = nullptr;
  // The chain access_ to property_ to entry_list_ to entry_ holds member addresses, which is why
  // copying is deleted.
  entry_list_.cEntries = 1;
  entry_list_.pAccessList = &entry_;
  property_.lpProperty = nullptr;
  property_.pAccessEntryList = &entry_list_;
  property_.fListFlags = 0;
  access_.cEntries = 1;
  access_.pPropertyAccessList = &property_;
}

ComAccessListC::~ComAccessListC() { plat::SysFreeString(entry_.Trustee.ptstrName); }

plat::HRESULT InitializeComSecurity(plat::IAccessControl* access_control,
                                    std::uint32_t authentication_level,
                                    std::uint32_t impersonation_level) {
  using CoInitializeSecurityF = plat::HRESULT (*)(void*, std::int32_t, void*, void*, plat::DWORD,
                                                  plat::DWORD, void*, plat::DWORD, void*);
  // Only an ole32 the process has loaded already: the worker does not load it for this.
  const plat::HMODULE ole32 = plat::GetModuleHandleA("ole32");
  // This path and the one below both give E_NOTIMPL, so a caller cannot tell a missing module from
  // a missing export.
  if (ole32 == nullptr) return plat::E_NOTIMPL;
  const auto initialize =
      reinterpret_cast<CoInitializeSecurityF>(plat::GetProcAddress(ole32, "CoInitializeSecurity"));
  if (initialize == nullptr) return plat::E_NOTIMPL;
  // -1 lets COM choose the authentication services; EOAC_ACCESS_CONTROL tells COM that the first
  // argument is an IAccessControl and not a security descriptor.
  return initialize(
      access_control, -1, nullptr, nullptr, authentication_level, impersonation_level, nullptr,
      access_control != nullptr ? plat::EOAC_ACCESS_CONTROL : plat::EOAC_NONE, nullptr);
}
