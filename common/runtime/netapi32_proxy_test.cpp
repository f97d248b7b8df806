#include "common/runtime/netapi32_proxy.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/temp_root.h"

namespace {

constexpr plat::ULONG32 kDirectoryFlags = 0x40010010;

int BoundCount(const NETAPI32ProxyC& proxy) {
  return (proxy.DsGetSiteNameA != nullptr) + (proxy.DsGetDcNameA != nullptr) +
         (proxy.DsAddressToSiteNamesExA != nullptr) + (proxy.NetWkstaGetInfo != nullptr) +
         (proxy.NetGetDCName != nullptr) + (proxy.NetGetJoinInformation != nullptr) +
         (proxy.NetDfsGetClientInfo != nullptr) + (proxy.NetApiBufferFree != nullptr);
}

TEST(NetApi32ProxyTest, WithoutTheLibraryEveryPointerIsNull) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf("absent = netapi32.dll\ndomain = EXAMPLE\n");
  NETAPI32ProxyC proxy;
  EXPECT_EQ(BoundCount(proxy), 0);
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
  EXPECT_STREQ(info->DomainControllerName, "\\\\dc.example.com");
  EXPECT_EQ(proxy.NetApiBufferFree(info), 0u);
}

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
