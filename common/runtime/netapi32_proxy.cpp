/*
 * Loads the network management library from the system directory once, for the process-wide proxy,
 * and sets each function pointer to the address looked up for its name. If the library does not
 * load, the constructor returns early and every pointer stays null.
 */
#include "common/runtime/netapi32_proxy.h"

#include <cstdio>

#include "common/foundation/encoding_names.h"
#include "platform/fs.h"

namespace {

// Casts the looked-up address to the pointer's own function type, so each member gets the
// signature declared for it.
template <typename Function>
void Bind(const DynLoadC& library, const char* name, Function* pointer) {
  *pointer = reinterpret_cast<Function>(library.GetProcAddress(name));
}

}  // namespace

NETAPI32ProxyC& NETAPI32ProxyC::GetInstance() {
  // Never deleted, so the library stays loaded until the process ends.
  static NETAPI32ProxyC* instance = new NETAPI32ProxyC;  // used until the process ends
  return *instance;
}

NETAPI32ProxyC::NETAPI32ProxyC() {
  library_ = LoadSystemLibrary("netapi32");
  // With no library there is nothing to look up; the null pointers tell callers that none of the
  // functions is available.
  if (!library_) return;
  Bind(*library_, "DsGetSiteNameA", &DsGetSiteNameA);
  Bind(*library_, "DsGetDcNameA", &DsGetDcNameA);
  Bind(*library_, "DsAddressToSiteNamesExA", &DsAddressToSiteNamesExA);
  Bind(*library_, "NetWkstaGetInfo", &NetWkstaGetInfo);
  Bind(*library_, "NetGetDCName", &NetGetDCName);
  Bind(*library_, "NetGetJoinInformation", &NetGetJoinInformation);
  Bind(*library_, "NetDfsGetClientInfo", &NetDfsGetClientInfo);
  Bind(*library_, "NetApiBufferFree", &NetApiBufferFree);
}

NETAPI32ProxyC::~NETAPI32ProxyC() = default;
