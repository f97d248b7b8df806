// The process-wide COM security of the agent's worker: the system's DCOM access-control object,
// the one-entry access list it is given, and CoInitializeSecurity, bound at run time from the
// loaded ole32 module (not every system has it).
#pragma once

#include <cstdint>

#include "platform/com.h"

// Creates the system's DCOM access-control object in process, as its IAccessControl. E_POINTER
// for a null out; otherwise *object is cleared first and the creation's result is returned.
plat::HRESULT CreateDcomAccessControl(plat::IAccessControl** object);

// A one-entry access list for IAccessControl::SetAccessRights: the trustee given by name (of the
// trustee type given), access allowed, the COM execute right, no inheritance. The list, its
// property entry, entry list and access entry are one block inside the object, which points into
// itself and therefore does not move; the trustee's name is a BSTR copy the object frees.
class ComAccessListC {
 public:
  ComAccessListC(const plat::WCHAR* trustee_name, std::uint32_t trustee_type);
  ~ComAccessListC();
  ComAccessListC(const ComAccessListC&) = delete;
  ComAccessListC& operator=(const ComAccessListC&) = delete;

  plat::ACTRL_ACCESSW* Access() { return &access_; }

 private:
  plat::ACTRL_ACCESSW access_{};
  plat::ACTRL_PROPERTY_ENTRYW property_{};
  plat::ACTRL_ACCESS_ENTRY_LISTW entry_list_{};
  plat::ACTRL_ACCESS_ENTRYW entry_{};
};

// CoInitializeSecurity of the loaded "ole32" module with the access-control object as security
// descriptor (null: none), -1 authentication services, the two levels and, with an object, the
// access-control capability. Its result, or E_NOTIMPL when ole32 is not loaded or lacks it.
plat::HRESULT InitializeComSecurity(plat::IAccessControl* access_control,
                                    std::uint32_t authentication_level,
                                    std::uint32_t impersonation_level);
