// Helpers shared by the tests of the registry and configuration objects.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/foundation/string_handle.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore/conf_registry_impl.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace conf_registry_test {

// The status of a registry call that succeeded.
inline constexpr std::uint32_t kOk = 0;

inline plat::HKEY Root(std::uintptr_t value) { return reinterpret_cast<plat::HKEY>(value); }

// True when the handle is no longer open (the layer never reuses handle values).
inline bool IsClosed(plat::HKEY key) {
  return plat::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr,
                                nullptr) == static_cast<plat::LONG>(plat::ERROR_INVALID_HANDLE);
}

// This machine's name as the registry accepts it for a connection.
inline StringC LocalMachineName() {
  char16_t name[256];
  plat::DWORD size = 256;
  EXPECT_TRUE(plat::GetComputerNameW(name, &size));
  return StringC::FromBytes(name, size * 2, kEncWchar);
}

// The SID text of a user of this machine other than the test's own token (root): a hive of its
// own for the current-user mapping.
inline std::string OtherUserSid() {
  for (plat::UserId uid = 1; uid < 70000; ++uid) {
    if (uid != plat::CurrentTokenUid() && plat::UserExists(uid)) return plat::SidTextOfUid(uid);
  }
  ADD_FAILURE() << "no second user on this machine";
  return std::string();
}

// A machine root of its own and a registry object of an NT 5.1 machine.
class ConfRegistryTest : public ::testing::Test {
 protected:
  plat::testing::TempMachineRoot machine_;
  ConfRegistryC registry_{4, 5, 1, 0};
};

}  // namespace conf_registry_test
