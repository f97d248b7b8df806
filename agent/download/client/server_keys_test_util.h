// Tests of the server locations, the server manager and the candidate roots: the name of a
// location, and a fixture with a machine root, log and context of the test's own, a process
// object of its own (so that the process's server manager is made afresh from the test's
// registry), and server keys placed with the machine tool as an administrator would place them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/download/client/server_location.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/registry_locations.h"
#include "common/runtime/com_string.h"
#include "common/runtime/process_services.h"
#include "platform/testing/run_program.h"

namespace server_keys_testing {

// The location's name (expecting S_OK).
inline std::string NameOf(QVTLKIServerLocationI* location) {
  plat::BSTR name = nullptr;
  EXPECT_EQ(location->get_Name(&name), plat::S_OK);
  const std::string text = foundation_testing::Utf8(StringC::FromWideText(name));
  FreeBSTR(name);
  return text;
}

// One value of a server key: the value's name and its text (REG_SZ).
struct ValueT {
  const char* name;
  std::string text;
};

class ServerKeysTest : public ::testing::Test {
 protected:
  void TearDown() override {
    services_.reset();
    ReleaseLogManager(true);
  }

  // "HKLM\<component key>".
  static std::string MachinePath(const StringC& component) {
    return foundation_testing::Utf8(GetComponentRegistryPath(component, true));
  }

  // Writes the values as REG_SZ into the key with "vmachine reg set".
  void Place(const std::string& key, const std::vector<ValueT>& values) {
    for (const ValueT& value : values) {
      const std::optional<plat::testing::ProgramResult> result =
          plat::testing::RunProgram({"env", "VELDRANE_ROOT=" + log_.RootPath(), VMACHINE_PATH,
                                     "reg", "set", key, value.name, "SZ", value.text});
      ASSERT_TRUE(result.has_value());
      ASSERT_EQ(result->exit_code, 0) << result->err;
    }
  }
  // A server key below the download or the upload servers' key.
  void PlaceDownloadServer(const std::string& name, const std::vector<ValueT>& values) {
    Place(MachinePath(Components::CommonDownloadSettings) + "\\" + name, values);
  }
  void PlaceUploadServer(const std::string& name, const std::vector<ValueT>& values) {
    Place(MachinePath(Components::CommonUploadSettings) + "\\" + name, values);
  }
  // The sub keys of the key in the order the registry lists them ("vmachine reg list").
  std::vector<std::string> ListedSubKeys(const std::string& key) {
    std::vector<std::string> names;
    const std::optional<plat::testing::ProgramResult> result = plat::testing::RunProgram(
        {"env", "VELDRANE_ROOT=" + log_.RootPath(), VMACHINE_PATH, "reg", "list", key});
    EXPECT_TRUE(result.has_value() && result->exit_code == 0);
    if (!result.has_value()) return names;
    std::size_t start = 0;
    while (start < result->out.size()) {
      std::size_t end = result->out.find('\n', start);
      if (end == std::string::npos) end = result->out.size();
      const std::string line = result->out.substr(start, end - start);
      if (!line.empty() && line.back() == '\\') names.push_back(line.substr(0, line.size() - 1));
      start = end + 1;
    }
    return names;
  }

  log_testing::LogTestEnvironment log_;
  std::optional<ProcessServicesC> services_{std::in_place};
};

}  // namespace server_keys_testing
