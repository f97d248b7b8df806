// The configuration object of the library (ConfigurationC) behind the ConfigurationI of
// common/kitcore_api/configuration.h.
#pragma once

#include <memory>

#include "common/foundation/string_handle.h"
#include "common/kitcore/conf_registry_impl.h"
#include "common/kitcore_api/configuration.h"

class ConfigurationC : public ConfigurationI {
 public:
  // The registry object is made for the operating-system version of the process (GetOsVersion).
  ConfigurationC();
  // For tests: the registry object given.
  explicit ConfigurationC(std::unique_ptr<ConfRegistryC> registry);
  // Closes the remote key held.
  ~ConfigurationC() override;
  ConfigurationC(const ConfigurationC&) = delete;
  ConfigurationC& operator=(const ConfigurationC&) = delete;

  ConfRegistryI* GetRegistry() override { return registry_.get(); }
  void SetRemoteMachine(const StringC& name, bool force) override;
  StringC GetRemoteMachine() override { return remote_machine_; }
  StringC GetUserAlternateHive() override;
  StringC GetMachineAlternateHive() override;
  plat::HKEY GetRemoteMachineKey(bool reconnect) override;
  plat::HKEY ConnectMachine(const StringC& name) override;

 private:
  void CloseRemoteKey();

  std::unique_ptr<ConfRegistryC> registry_;
  plat::HKEY remote_key_ = nullptr;
  StringC remote_machine_;
  StringC common_key_path_;
  StringC machine_hive_value_;
  StringC user_hive_value_;
};
