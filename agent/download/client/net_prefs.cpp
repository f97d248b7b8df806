#include "agent/download/client/net_prefs.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "common/appprefs/app_settings.h"
#include "common/appprefs/trace_flags.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/kit/kit_trace.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/c_text.h"
#include "common/runtime/process_services.h"

namespace {

namespace N = PreferenceNames;

// The trace flags, read from the process environment once per process object.
constinit ProcessServiceKeyT kZudTraceKey{"download client trace flags"};

std::string SysValue(const PreferenceNameC& name) {
  EnvPreferencesC prefs;
  Sys8StringBufC buffer(prefs.GetValueByName(name));
  return std::string(buffer.Text(), buffer.Length());
}

}  // namespace

zud_NetPrefsC::zud_NetPrefsC() {
  inactivity_timeout_ =
      static_cast<std::int32_t>(std::strtol(SysValue(N::NetworkTimeout).c_str(), nullptr, 10));
  RefreshRate();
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
  return GetEnvironmentWithFallback(name);
}

void zud_NetPrefsC::RefreshRate() {
  const long rate = std::strtol(SysValue(N::NetworkMaxRate).c_str(), nullptr, 10);
  max_rate_ = rate == 0 || rate == -1 ? -1 : static_cast<std::int32_t>(rate);
}

TraceC* GetZudTrace() {
  return &ProcessServicesC::Get<TraceC>(kZudTraceKey, [] {
    auto flags = std::make_unique<ProcessServiceM<TraceC>>();
    std::string text;
    if (ReadProcessEnvironmentVariable("ZudTrace", &text)) flags->Value().Parse(text.c_str(), true);
    return flags;
  });
}
