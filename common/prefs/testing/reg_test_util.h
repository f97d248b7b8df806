// Helpers of the registry wrapper tests: texts, the object count and a fixture with its own
// machine root (so its own registry databases) that forgets the process-wide user SID.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/foundation/object_count.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/testing/text.h"
#include "common/prefs/reg_key.h"
#include "platform/testing/registry_keys.h"
#include "platform/testing/temp_root.h"

namespace reg_test {

// The process-wide count of live component-model objects now.
inline std::int32_t ObjectCount() {
  const std::int32_t count = IncrementObjectCount() - 1;
  DecrementObjectCount();
  return count;
}

// The id of a status, for readable failures.
inline std::string Hex(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", id);
  return text;
}

// Releases a value object's reference.
struct ReleaseValueT {
  void operator()(RegValueC* value) const { value->Release(); }
};
template <typename T>
using ValuePtr = std::unique_ptr<T, ReleaseValueT>;

inline ValuePtr<StringRegValueC> NewStringValue(int kind = kRegStringKindSz) {
  return ValuePtr<StringRegValueC>(new StringRegValueC(kind));
}

// A raw handle closed at the end of the scope.
class RawKeyC {
 public:
  explicit RawKeyC(plat::HKEY key) : key_(key) {}
  ~RawKeyC() {
    if (key_ != nullptr) plat::RegCloseKey(key_);
  }
  RawKeyC(const RawKeyC&) = delete;
  RawKeyC& operator=(const RawKeyC&) = delete;
  plat::HKEY get() const { return key_; }

 private:
  plat::HKEY key_;
};

class RegistryFixture : public ::testing::Test {
 protected:
  RegistryFixture() { ClearUserSidForTesting(); }
  ~RegistryFixture() override { ClearUserSidForTesting(); }

  plat::testing::TempMachineRoot machine_;
};

}  // namespace reg_test
