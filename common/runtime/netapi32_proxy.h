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
  // The functions' types are those of the platform's network management library.
  using DsGetSiteNameAF = decltype(&plat::DsGetSiteNameA);
  using DsGetDcNameAF = decltype(&plat::DsGetDcNameA);
  using DsAddressToSiteNamesExAF = decltype(&plat::DsAddressToSiteNamesExA);
  using NetWkstaGetInfoF = decltype(&plat::NetWkstaGetInfo);
  using NetGetDCNameF = decltype(&plat::NetGetDCName);
  using NetGetJoinInformationF = decltype(&plat::NetGetJoinInformation);
  using NetDfsGetClientInfoF = decltype(&plat::NetDfsGetClientInfo);
  using NetApiBufferFreeF = decltype(&plat::NetApiBufferFree);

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
