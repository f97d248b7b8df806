// NETAPI32ProxyC: the network management library's domain and directory functions, bound at run
// time so that the program also starts where the library or one of its functions is missing.
//
// The process-wide instance loads "<system directory>\netapi32.dll" once, on first use, and never
// lets it go. Each function pointer is null when the library or that function is absent; callers
// test a pointer before calling through it.
#pragma once

#include <memory>

#include "common/runtime/dyn_load.h"
#include "platform/security.h"

class NETAPI32ProxyC {
 public:
  using DsGetSiteNameAF = plat::DWORD (*)(const char* computer, char** site);
  using DsGetDcNameAF = plat::DWORD (*)(const char* computer, const char* domain,
                                        plat::GUID* domain_guid, const char* site,
                                        plat::ULONG32 flags, plat::DOMAIN_CONTROLLER_INFOA** info);
  using DsAddressToSiteNamesExAF = plat::DWORD (*)(const char* computer, plat::DWORD count,
                                                   void* addresses, char*** site_names,
                                                   char*** subnet_names);
  using NetWkstaGetInfoF = plat::DWORD (*)(plat::WCHAR* server, plat::DWORD level,
                                           unsigned char** buffer);
  using NetGetDCNameF = plat::DWORD (*)(const plat::WCHAR* server, const plat::WCHAR* domain,
                                        unsigned char** buffer);
  using NetGetJoinInformationF = plat::DWORD (*)(const plat::WCHAR* server, plat::WCHAR** name,
                                                 int* status);
  using NetDfsGetClientInfoF = plat::DWORD (*)(plat::WCHAR* entry_path, plat::WCHAR* server,
                                               plat::WCHAR* share, plat::DWORD level,
                                               unsigned char** buffer);
  using NetApiBufferFreeF = plat::DWORD (*)(void* buffer);

  // The process-wide instance, made on first use and never deleted.
  static NETAPI32ProxyC& GetInstance();

  virtual ~NETAPI32ProxyC();
  NETAPI32ProxyC(const NETAPI32ProxyC&) = delete;
  NETAPI32ProxyC& operator=(const NETAPI32ProxyC&) = delete;

  // In the order they are looked up; null when unavailable.
  DsGetSiteNameAF DsGetSiteNameA = nullptr;
  DsGetDcNameAF DsGetDcNameA = nullptr;
  DsAddressToSiteNamesExAF DsAddressToSiteNamesExA = nullptr;
  NetWkstaGetInfoF NetWkstaGetInfo = nullptr;
  NetGetDCNameF NetGetDCName = nullptr;
  NetGetJoinInformationF NetGetJoinInformation = nullptr;
  NetDfsGetClientInfoF NetDfsGetClientInfo = nullptr;
  NetApiBufferFreeF NetApiBufferFree = nullptr;

  // Loads the library from the system directory and binds the eight functions. A library that
  // does not load leaves every pointer null; the object is kept, so the load is not tried again.
  // Public for tests, which bind a fresh proxy under a machine of their own; the program uses
  // GetInstance.
  NETAPI32ProxyC();

 private:
  std::unique_ptr<DynLoadC> library_;
};
