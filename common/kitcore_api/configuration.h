// The configuration object: the process-wide entry to the registry. It owns the registry object,
// remembers an optional remote machine with a connection to that machine's HKEY_LOCAL_MACHINE,
// and answers the two alternate-hive settings that move the preference engine's policy keys to
// another registry location. GetConfiguration (kitcore.h) hands out the process's instance.
//
// Only creation is locked; the programs call the operations from one thread.
#pragma once

#include "common/kitcore_api/conf_registry.h"
#include "platform/registry.h"

class StringC;

class ConfigurationI {
 public:
  // The registry object; the configuration object keeps ownership.
  virtual ConfRegistryI* GetRegistry() = 0;
  // Stores the machine name when none is stored yet or when force is true; otherwise nothing
  // changes. A stored name closes the connection to the machine named before.
  virtual void SetRemoteMachine(const StringC& name, bool force) = 0;
  virtual StringC GetRemoteMachine() = 0;
  // "UserAlternateRegistryHive" of the common key, from HKEY_CURRENT_USER (through the registry's
  // current-user mapping), else from HKEY_LOCAL_MACHINE; empty when neither reads.
  virtual StringC GetUserAlternateHive() = 0;
  // "MachineAlternateRegistryHive" of the common key under HKEY_LOCAL_MACHINE; empty when it
  // does not read.
  virtual StringC GetMachineAlternateHive() = 0;
  // HKEY_LOCAL_MACHINE of the stored remote machine: null without a machine; connects when no
  // key is held or reconnect is true (closing the key held before), null when that fails. The
  // configuration object keeps ownership; the key stays valid until the next reconnect or
  // SetRemoteMachine.
  virtual plat::HKEY GetRemoteMachineKey(bool reconnect) = 0;
  // HKEY_LOCAL_MACHINE of the named machine; null for an empty name or when the connection
  // fails. The caller closes the key.
  virtual plat::HKEY ConnectMachine(const StringC& name) = 0;

 protected:
  // The process's instance lives until the process ends; callers never delete it.
  virtual ~ConfigurationI() = default;
};
