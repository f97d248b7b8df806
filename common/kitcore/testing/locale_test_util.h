// Helpers of the locale and system catalogue tests: texts, registry values of the machine under
// test, and a loadable module with a message table of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "common/foundation/string_handle.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore/locale_settings.h"
#include "common/kitcore/locale_ui_language.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"

namespace locale_test {

// A machine root of its own; the platform facts the locale objects decide once are forgotten
// before and after, so that each test reads its machine.conf.
class LocaleMachineTest : public ::testing::Test {
 protected:
  LocaleMachineTest() { ForgetLocalePlatformFactsForTesting(); }
  ~LocaleMachineTest() override { ForgetLocalePlatformFactsForTesting(); }

  void WriteMachineConf(const std::string& text) {
    root_.WriteMachineConf(text);
    ForgetLocalePlatformFactsForTesting();
  }

  // The display language value of the suite (HKLM).
  static void SetDisplayLanguage(const char* value) {
    ConfRegistryI* registry = GetConfiguration(1)->GetRegistry();
    ASSERT_EQ(registry->WriteString(
                  plat::HKEY_LOCAL_MACHINE, foundation_testing::S(kDisplayLanguageKey),
                  foundation_testing::S(kDisplayLanguageValue), foundation_testing::S(value)),
              0u);
  }

  // A value of a key under HKEY_CURRENT_USER, of any type.
  static void SetUserValue(const char* key_path, const char* name, plat::DWORD type,
                           const std::string& data) {
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_CURRENT_USER, key_path, 0, nullptr, 0,
                                    plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              plat::ERROR_SUCCESS);
    EXPECT_EQ(
        plat::RegSetValueExA(key, name, 0, type, reinterpret_cast<const std::uint8_t*>(data.data()),
                             static_cast<plat::DWORD>(data.size())),
        plat::ERROR_SUCCESS);
    plat::RegCloseKey(key);
  }

  plat::testing::TempMachineRoot root_;
};

inline void PutBig(std::string* out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A module's message table in the "openuict" format: one text per id, ids in ascending order.
inline std::string MessageTableBytes(std::uint32_t first_id, const std::string& first_text,
                                     std::uint32_t second_id, const std::string& second_text) {
  std::string out = "openuict";
  PutBig(&out, 2, 4);
  std::uint32_t offset = 12 + 2 * 12;
  for (const auto& [id, text] : {std::pair{first_id, first_text}, {second_id, second_text}}) {
    PutBig(&out, id >> 16, 2);
    PutBig(&out, static_cast<std::uint32_t>(text.size()), 2);
    PutBig(&out, id & 0xFFFF, 4);
    PutBig(&out, offset, 4);
    offset += static_cast<std::uint32_t>(text.size());
  }
  return out + first_text + second_text;
}

// A copy of the probe library in a folder of its own, with the message table beside it, loaded
// for the life of the object.
class ProbeModuleWithTable {
 public:
  explicit ProbeModuleWithTable(const std::string& table) {
    directory_ = plat::testing::MakeTempDirectory("veldrane-locale-probe-");
    {
      std::ifstream in(VELDRANE_PROBE_LIBRARY, std::ios::binary);
      std::ofstream(directory_ + "/libplatform_test_probe.so", std::ios::binary) << in.rdbuf();
      std::ofstream(directory_ + "/platform_test_probe.msg", std::ios::binary) << table;
    }
    module_ = plat::LoadLibraryA((directory_ + "/libplatform_test_probe.so").c_str());
    EXPECT_NE(module_, nullptr);
  }
  ~ProbeModuleWithTable() {
    if (module_ != nullptr) plat::FreeLibrary(module_);
    plat::testing::RemoveTree(directory_);
  }
  ProbeModuleWithTable(const ProbeModuleWithTable&) = delete;
  ProbeModuleWithTable& operator=(const ProbeModuleWithTable&) = delete;

  plat::HMODULE Module() const { return module_; }

 private:
  std::string directory_;
  plat::HMODULE module_ = nullptr;
};

}  // namespace locale_test
