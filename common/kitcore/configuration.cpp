// The configuration object and its getter.
#include <atomic>
#include <utility>

#include "common/kitcore/configuration_impl.h"
#include "common/kitcore_api/kitcore.h"
#include "common/runtime/os_version.h"
#include "common/runtime/spin_lock.h"

namespace {

// Builds the registry object from the running system's platform code, major and minor version and
// service-pack major, so it matches the system the process runs on.
std::unique_ptr<ConfRegistryC> MakeRegistry() {
  const OsVersionC& version = GetOsVersion();
  return std::make_unique<ConfRegistryC>(version.PlatformCode(), version.MajorVersion(),
                                         version.MinorVersion(), version.ServicePackMajor());
}

// The process's configuration object, made once under the lock and never freed.
RecursiveSpinLockC g_configuration_lock;
// Read without the lock on the fast path of GetConfiguration. The acquire load there pairs with
// the release store, so a thread that sees the pointer also sees the finished object.
std::atomic<ConfigurationC*> g_configuration{nullptr};

}  // namespace

ConfigurationC::ConfigurationC() : ConfigurationC(MakeRegistry()) {}

ConfigurationC::ConfigurationC(std::unique_ptr<ConfRegistryC> registry)
    : registry_(std::move(registry)),
      common_key_path_(StringC::FromText("Software\\Veldrane Corp\\Veldrane\\Common", kEncAscii)),
      machine_hive_value_(StringC::FromText("MachineAlternateRegistryHive", kEncAscii)),
      user_hive_value_(StringC::FromText("UserAlternateRegistryHive", kEncAscii)) {}

ConfigurationC::~ConfigurationC() { CloseRemoteKey(); }

void ConfigurationC::CloseRemoteKey() {
  if (remote_key_) registry_->CloseKey(remote_key_);
  remote_key_ = nullptr;
}

void ConfigurationC::SetRemoteMachine(const StringC& name, bool force) {
  // Without force, a name is taken only while none is stored: "first" then "second" keeps "first".
  // A forced empty name clears the stored name, so the next unforced call is taken again.
  if (!remote_machine_.IsEmpty() && !force) return;
  remote_machine_ = name;
  // The key held belongs to the machine named before; keeping it would hand that machine out
  // for the new one.
  CloseRemoteKey();
}

StringC ConfigurationC::GetUserAlternateHive() {
  // The current user's value wins, and the local machine's value under the same path is the
  // fallback. A read counts as found only when ReadString returns 0.
  StringC hive;
  if (registry_->ReadString(plat::HKEY_CURRENT_USER, common_key_path_, user_hive_value_, &hive) ==
      0) {
    return hive;
  }
  if (registry_->ReadString(plat::HKEY_LOCAL_MACHINE, common_key_path_, user_hive_value_, &hive) ==
      0) {
    return hive;
  }
  return StringC();
}

StringC ConfigurationC::GetMachineAlternateHive() {
  StringC hive;
  if (registry_->ReadString(plat::HKEY_LOCAL_MACHINE, common_key_path_, machine_hive_value_,
                            &hive) == 0) {
    return hive;
  }
  return StringC();
}

plat::HKEY ConfigurationC::GetRemoteMachineKey(bool reconnect) {
  if (remote_machine_.IsEmpty()) return nullptr;
  // A held key is reused unless reconnect is set. Reconnecting closes the old key first. If the
  // connection then fails, remote_key_ stays null and the caller gets nullptr.
  if (!remote_key_ || reconnect) {
    CloseRemoteKey();
    plat::HKEY key = nullptr;
    if (registry_->ConnectRemote(remote_machine_, plat::HKEY_LOCAL_MACHINE, &key) == 0) {
      remote_key_ = key;
    }
  }
  return remote_key_;
}

plat::HKEY ConfigurationC::ConnectMachine(const StringC& name) {
  // Unlike GetRemoteMachineKey, nothing is stored here: every call opens a new key, and the caller
  // must close it.
  if (name.IsEmpty()) return nullptr;
  plat::HKEY key = nullptr;
  if (registry_->ConnectRemote(name, plat::HKEY_LOCAL_MACHINE, &key) != 0) return nullptr;
  return key;
}

ConfigurationI* GetConfiguration(std::int32_t version) {
  // Versions 1 and 2 share one object. Any other version gets nullptr before any object is made.
  if (version != 1 && version != 2) return nullptr;
  ConfigurationC* configuration = g_configuration.load(std::memory_order_acquire);
  if (configuration) return configuration;
  SpinLockGuardM guard(g_configuration_lock);
  // Read again under the lock, because another thread may have made the object between the first
  // load and taking the lock.
  configuration = g_configuration.load(std::memory_order_relaxed);
  if (!configuration) {
    configuration = new ConfigurationC;  // lives until the process ends
    g_configuration.store(configuration, std::memory_order_release);
  }
  return configuration;
}
