#include "agent/download/client/net_prefs.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "agent/download/client/bandwidth_limit.h"
#include "agent/driver_base/machine_preferences.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "common/appprefs/app_settings.h"
#include "common/appprefs/trace_flags.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/kit/kit_trace.h"
#include "common/kit/registry_helpers.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/c_text.h"
#include "common/runtime/process_services.h"

namespace {

namespace N = PreferenceNames;

// The trace flags, read from the process environment by InitZudTrace.
constinit ProcessServiceKeyT kZudTraceKey{"download client trace flags"};

constexpr char kReplicationParent[] = "ReplicationParent";

std::string SysValue(const PreferenceNameC& name) {
  EnvPreferencesC prefs;
  Sys8StringBufC buffer(prefs.GetValueByName(name));
  return std::string(buffer.Text(), buffer.Length());
}

// The preference as a decimal integer; text that is not a number gives 0.
std::int32_t DecimalValue(const PreferenceNameC& name) {
  return static_cast<std::int32_t>(std::strtol(SysValue(name).c_str(), nullptr, 10));
}

}  // namespace

zud_NetPrefsC::zud_NetPrefsC() {
  inactivity_timeout_ = DecimalValue(N::NetworkTimeout);
  void* limit = nullptr;
  if (GetComRegistry()->CreateInstance(CLSID_ZudBandwidthLimit, IID_BandwidthLimitI, &limit) ==
          plat::S_OK &&
      limit != nullptr) {
    bandwidth_limit_ = static_cast<BandwidthLimitI*>(limit);
    bandwidth_limit_->SetParentName(StringC::FromText(kReplicationParent, kEncAscii));
    if (const std::int32_t priority = DecimalValue(N::Priority); priority != 0) {
      bandwidth_limit_->SetPriority(priority);
    }
  }
  RefreshRate();
}

zud_NetPrefsC::~zud_NetPrefsC() {
  if (bandwidth_limit_ != nullptr) bandwidth_limit_->Release();
}

TraceC* zud_NetPrefsC::GetTrace() { return GetKitTrace(); }

void zud_NetPrefsC::TracePrint(const char* format, va_list arguments) {
  if (krk_TraceC* trace = GetKitTrace()) trace->WriteV(format, arguments);
}

const char* zud_NetPrefsC::GetSetting(const char* name) {
  if (name == nullptr) return nullptr;
  static const struct {
    const char* setting;
    const PreferenceNameC* preference;
  } kNamed[] = {
      {"Proxy", &N::PROXY},
      {"http_proxy", &N::http_proxy},
      {"no_proxy", &N::no_proxy},
      {"CheckCertificateRevocation", &N::CheckCertificateRevocation},
  };
  // One buffer per name: an answer stays valid until the next query of the same name.
  static auto* buffers = new std::map<std::string, std::string>;
  for (const auto& named : kNamed) {
    if (CompareTextNoCaseN(name, named.setting, SIZE_MAX) != 0) continue;
    std::string& buffer = (*buffers)[named.setting];
    buffer = SysValue(*named.preference);
    return buffer.c_str();
  }
  // The HTTPS proxy decides where a worker run's downloads come from: for a requester that is no
  // administrator it comes from the machine's agent key alone, never from a preference file or
  // environment that the requester's command line can name.
  if (CompareTextNoCaseN(name, "https_proxy", SIZE_MAX) == 0 &&
      RequesterLimitedToMachinePreferences()) {
    const char* root = nullptr;
    const char* key = nullptr;
    GetAgentRegistryLocation(&root, &key);
    return ReadRegistryValueText(root, key, name, "SZ", nullptr);
  }
  return GetEnvironmentWithFallback(name);
}

std::int32_t zud_NetPrefsC::GetMaxTransferRate() {
  if (bandwidth_limit_ == nullptr) return max_rate_;
  std::int32_t rate = 0;
  const plat::HRESULT result = bandwidth_limit_->GetRate(&rate);
  if (result == plat::S_OK) return rate;
  if (result == plat::S_FALSE) return -1;
  return max_rate_;
}

void zud_NetPrefsC::RefreshRate() {
  const long rate = std::strtol(SysValue(N::NetworkMaxRate).c_str(), nullptr, 10);
  max_rate_ = rate == 0 || rate == -1 ? -1 : static_cast<std::int32_t>(rate);
  if (bandwidth_limit_ == nullptr) return;
  void* slider = nullptr;
  if (bandwidth_limit_->QueryInterface(IID_BandwidthSliderInfoI, &slider) != plat::S_OK) return;
  std::int32_t mode = 0;
  static_cast<BandwidthSliderInfoI*>(slider)->GetMode(&mode);  // recomputes; the mode is unused
  static_cast<BandwidthSliderInfoI*>(slider)->Release();
}

bool InitZudTrace() {
  TraceC& flags = ProcessServicesC::Get<TraceC>(kZudTraceKey);
  std::string text;
  flags.Parse(ReadProcessEnvironmentVariable("ZudTrace", &text) ? text.c_str() : nullptr, true);
  return true;
}

TraceC* GetZudTrace() { return &ProcessServicesC::Get<TraceC>(kZudTraceKey); }
