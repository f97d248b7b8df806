/*
 * Tests NETAPI32ProxyC, which binds eight netapi32.dll functions to pointer members when it is
 * constructed. Each test first writes a machine configuration through TempMachineRoot and only
 * then builds a proxy, so binding sees that configuration. "absent" entries hide the whole library
 * or one export, and domain, dns_domain and site decide what the bound functions answer.
 * BoundCount lets a test check whether all, some or none of the pointers were bound. Every buffer
 * a call hands back is released with the proxy's own NetApiBufferFree.
 */
#include "common/runtime/netapi32_proxy.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/temp_root.h"

namespace {

// The same flags go to every DsGetDcNameA call below, so the joined and unjoined results differ
// only by the machine configuration.
constexpr plat::ULONG32 kDirectoryFlags = 0x40010010;

// Each comparison gives 0 or 1, so the sum runs from 0 to 8. A result of 7 with one export hidden
// shows that only that pointer is missing.
int BoundCount(const NETAPI32ProxyC& proxy) {
  return (proxy.DsGetSiteNameA != nullptr) + (proxy.DsGetDcNameA != nullptr) +
         (proxy.DsAddressToSiteNamesExA != nullptr) + (proxy.NetWkstaGetInfo != nullptr) +
         (proxy.NetGetDCName != nullptr) + (proxy.NetGetJoinInformation != nullptr) +
         (proxy.NetDfsGetClientInfo != nullptr) + (proxy.NetApiBufferFree != nullptr);
}

// When the whole library is hidden, construction still succeeds and leaves all eight pointers
// null.
TEST(NetApi32ProxyTest, WithoutTheLibraryEveryPointerIsNull) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf("absent = netapi32.dll\ndomain = EXAMPLE\n");
  NETAPI32ProxyC proxy;
  EXPECT_EQ(BoundCount(proxy), 0);
}

TEST(NetApi32ProxyTest, EveryFunctionIsBoundFromTheSystemLibraryAndAnswers) {
  plat::testing::TempMachineRoot root;
  // The site lookups answer with "Harbour", and the workstation and join queries answer with the
  // domain.
  root.WriteMachineConf("domain = EXAMPLE\ndns_domain = example.com\nsite = Harbour\n");
  NETAPI32ProxyC proxy;
  ASSERT_EQ(BoundCount(proxy), 8);

  char* site = nullptr;
  ASSERT_EQ(proxy.DsGetSiteNameA(nullptr, &site), 0u);
  EXPECT_STREQ(site, "Harbour");
  proxy.NetApiBufferFree(site);

  char** sites = nullptr;
  char** subnets = nullptr;
  plat::SOCKET_ADDRESS addresses[2] = {};
  // Two zeroed addresses give two site entries, each the configured site, and a null subnet entry
  // for the second.
  ASSERT_EQ(proxy.DsAddressToSiteNamesExA(nullptr, 2, addresses, &sites, &subnets), 0u);
  EXPECT_STREQ(sites[0], "Harbour");
  EXPECT_STREQ(sites[1], "Harbour");
  EXPECT_EQ(subnets[1], nullptr);
  proxy.NetApiBufferFree(sites);
  proxy.NetApiBufferFree(subnets);

  unsigned char* buffer = nullptr;
  // Level 100 fills a WKSTA_INFO_100 record. With no os_version entry the machine reports 5.1, the
  // default that the version tests also see.
  ASSERT_EQ(proxy.NetWkstaGetInfo(nullptr, 100, &buffer), 0u);
  const auto* workstation = reinterpret_cast<plat::WKSTA_INFO_100*>(buffer);
  EXPECT_EQ(workstation->wki100_platform_id, plat::PLATFORM_ID_NT);
  EXPECT_EQ(std::u16string(workstation->wki100_langroup), u"EXAMPLE");
  EXPECT_EQ(workstation->wki100_ver_major, 5u);  // the version the machine reports
  EXPECT_EQ(workstation->wki100_ver_minor, 1u);
  proxy.NetApiBufferFree(buffer);

  // The controller name comes back as UTF-16 text, so the buffer is read as char16_t.
  ASSERT_EQ(proxy.NetGetDCName(nullptr, u"example.com", &buffer), 0u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"\\\\DC");
  proxy.NetApiBufferFree(buffer);

  plat::WCHAR* name = nullptr;
  int status = 0;
  ASSERT_EQ(proxy.NetGetJoinInformation(nullptr, &name, &status), 0u);
  EXPECT_EQ(std::u16string(name), u"EXAMPLE");
  EXPECT_EQ(status, plat::NetSetupDomainName);
  proxy.NetApiBufferFree(name);

  // A path outside any DFS volume fails with NERR_DfsNoSuchVolume and leaves the buffer null, so
  // there is nothing to free.
  char16_t path[] = u"\\\\server\\share";
  EXPECT_EQ(proxy.NetDfsGetClientInfo(path, nullptr, nullptr, 1, &buffer),
            plat::NERR_DfsNoSuchVolume);
  EXPECT_EQ(buffer, nullptr);
}

TEST(NetApi32ProxyTest, ALibraryWithoutTheSiteLookupLeavesTheOtherSevenUsable) {
  plat::testing::TempMachineRoot root;
  // The "library!export" form hides one export and leaves the rest of the library loadable.
  root.WriteMachineConf(
      "absent = netapi32.dll!DsAddressToSiteNamesExA\ndomain = EXAMPLE\ndns_domain = "
      "example.com\n");
  NETAPI32ProxyC proxy;
  EXPECT_EQ(proxy.DsAddressToSiteNamesExA, nullptr);
  EXPECT_EQ(BoundCount(proxy), 7);
  plat::DOMAIN_CONTROLLER_INFOA* info = nullptr;
  ASSERT_EQ(proxy.DsGetDcNameA(nullptr, "EXAMPLE", nullptr, nullptr, kDirectoryFlags, &info), 0u);
  EXPECT_STREQ(info->DomainName, "example.com");
  EXPECT_EQ(proxy.NetApiBufferFree(info), 0u);
}

// GetInstance hands back the same object on every call.
TEST(NetApi32ProxyTest, TheProcessWideInstanceIsMadeOnce) {
  EXPECT_EQ(&NETAPI32ProxyC::GetInstance(), &NETAPI32ProxyC::GetInstance());
}

TEST(NetApi32ProxyTest, DomainControllerIsFoundThroughTheProxyWhenJoined) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf("domain = EXAMPLE\ndns_domain = example.com\n");
  NETAPI32ProxyC proxy;
  ASSERT_NE(proxy.DsGetDcNameA, nullptr);
  ASSERT_NE(proxy.NetApiBufferFree, nullptr);
  EXPECT_NE(proxy.DsGetSiteNameA, nullptr);
  EXPECT_NE(proxy.NetGetJoinInformation, nullptr);
  plat::DOMAIN_CONTROLLER_INFOA* info = nullptr;
  ASSERT_EQ(proxy.DsGetDcNameA(nullptr, "EXAMPLE", nullptr, nullptr, kDirectoryFlags, &info), 0u);
  // With dns_domain example.com the controller name reads "\\dc.example.com".
  EXPECT_STREQ(info->DomainControllerName, "\\\\dc.example.com");
  EXPECT_EQ(proxy.NetApiBufferFree(info), 0u);
}

// An empty configuration means the machine is not joined. The proxy still binds, but the
// controller query fails with ERROR_NO_SUCH_DOMAIN and leaves info null.
TEST(NetApi32ProxyTest, OutsideADomainTheControllerQueryFails) {
  plat::testing::TempMachineRoot root;
  NETAPI32ProxyC proxy;
  ASSERT_NE(proxy.DsGetDcNameA, nullptr);
  plat::DOMAIN_CONTROLLER_INFOA* info = nullptr;
  EXPECT_EQ(proxy.DsGetDcNameA(nullptr, "EXAMPLE", nullptr, nullptr, kDirectoryFlags, &info),
            plat::ERROR_NO_SUCH_DOMAIN);
  EXPECT_EQ(info, nullptr);
}

TEST(NetApi32ProxyTest, AMissingFunctionLeavesOnlyItsPointerNull) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf("absent = netapi32.dll!DsGetDcNameA\n");
  NETAPI32ProxyC proxy;
  EXPECT_EQ(proxy.DsGetDcNameA, nullptr);
  EXPECT_NE(proxy.NetApiBufferFree, nullptr);
  EXPECT_NE(proxy.DsGetSiteNameA, nullptr);
}

}  // namespace
