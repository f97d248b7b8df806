/*
 * Shields a fixed list of preference names from a requester's values. CaptureMachinePreferences
 * records, for each name, the store's values or their absence, but only when the requester is
 * limited. RestoreMachinePreferences later writes those back wherever the store differs and logs
 * each name it resets. The capture sits in a process-wide service slot, so a restore acts only
 * after a capture and before ForgetMachinePreferences or the next capture clears it.
 */
#include "agent/driver_base/machine_preferences.h"

#include <map>
#include <optional>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/identity/user_token.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/process_services.h"

namespace {

constexpr char kRequesterValueRefusedText[] =
    "\1\1w\1The requester's value of \u201c%1$s\u201d is not used: only the machine's settings set "
    "it.";

// Name -> the machine's values (nullopt: unset); nothing while no capture was made.
using ValuesT = std::vector<std::string>;
using CaptureT = std::map<std::string, std::optional<ValuesT>>;
// Kept by the process object.
constinit ProcessServiceKeyT kCapturedKey{"captured machine preferences"};

// A reference to the process-held slot, where an empty optional means no capture is in force.
std::optional<CaptureT>& Captured() {
  return ProcessServicesC::Get<std::optional<CaptureT>>(kCapturedKey);
}

// Every value of the preference, a list's in order.
std::optional<ValuesT> ValuesOf(env_EnvironmentI* store, const std::string& name) {
  // An absent name gives nullopt and a present one without values gives an empty list, so the
  // comparison in RestoreMachinePreferences tells unset from empty.
  if (!store->Contains(FromSystem8(name))) return std::nullopt;
  KrlEnvParamI* parameter = store->Find(env_EnvOptsC(FromSystem8(name)));
  ValuesT values;
  if (parameter == nullptr || parameter->IsEmpty()) return values;
  parameter->MoveFirst();
  for (std::int32_t i = 0; i < parameter->GetCount(); ++i) {
    values.emplace_back(Sys8StringBufC(parameter->GetValue()).Text());
    parameter->MoveNext();
  }
  // Puts the cursor back at the first value after the walk.
  parameter->MoveFirst();
  return values;
}

void SetValues(env_EnvironmentI* store, const std::string& name, const ValuesT& values) {
  KrlEnvParamI* parameter = store->Get(env_EnvOptsC(FromSystem8(name)));
  // Removes every value one at a time, then appends the captured ones in their order.
  while (!parameter->IsEmpty()) {
    parameter->MoveFirst();
    parameter->RemoveCurrent();
  }
  for (const std::string& value : values) parameter->AddValue(FromSystem8(value), false);
  parameter->MoveFirst();
}

constexpr const char* kMachineOnlyNames[] = {
    // Programs the run starts.
    "RebootCmdLine", "RebootPath", "RebootPreCommand", "RebootPostCommand", "PostponeCmdLine",
    "PostponePath", "VirusScanCommand", "QChainPath", "ByteLevelDiffPath", "SelfUpdateURL",
    // Whether the machine restarts after the run, how hard, and how long its users are asked.
    "RequestReboot", "ForceReboot", "ForceRebootIfLocked", "AllowRebootIfLocked",
    "AllowRebootIfServer", "RebootIfRequired", "AlwaysDisplayReboot", "RebootPromptCycles",
    "RebootPromptUnlimited", "RebootPromptWait", "AllowTimeoutIfLocked",
    // Libraries it loads.
    "PluginDirectory",
    // Where it writes.
    "LogFile", "CacheDirectory", "PkgCacheDirectory", "PublicAppCache", "PublicPkgCache",
    "CalloutAppCache", "CalloutPkgCache", "LauncherAppCache", "TempDirectory", "UploadDirectory",
    "PackageDatabasePath",
    // What it trusts.
    "UseTrustDatabase", "VerifyTrustOrSign", "VerifyCatalogSigned", "TrustedLocations",
    "ExcludedLocations",
    // Where its downloads come from: the proxies, their exceptions, and the revocation check.
    "http_proxy", "PROXY", "no_proxy", "CheckCertificateRevocation"};

}  // namespace

std::span<const char* const> MachineOnlyPreferenceNames() { return kMachineOnlyNames; }

bool RequesterLimitedToMachinePreferences() {
  // Only a run with a requester can be limited.
  if (!HasRequester()) return false;
  const RequesterIdentityC requester;
  // A requester whose identity cannot be taken is treated as limited.
  if (!requester.Impersonating()) return true;
  bool administrator = false;
  // A requester is limited when it is not an administrator, and also when the administrator check
  // itself fails (nonzero return).
  return IsUserAdministrator(&administrator) != 0 || !administrator;
}

void CaptureMachinePreferences(env_EnvironmentI* store) {
  // Reset first, so a call without a limited requester leaves no capture from an earlier call.
  Captured().reset();
  if (store == nullptr || !RequesterLimitedToMachinePreferences()) return;
  CaptureT captured;
  for (const char* name : MachineOnlyPreferenceNames()) {
    captured[name] = ValuesOf(store, name);
  }
  Captured() = std::move(captured);
}

void RestoreMachinePreferences(env_EnvironmentI* store) {
  if (store == nullptr || !Captured()) return;
  for (const auto& [name, values] : *Captured()) {
    // Names that the requester left unchanged are neither written nor logged.
    if (ValuesOf(store, name) == values) continue;
    if (values) {
      SetValues(store, name, *values);
    } else {
      // A name that was unset at capture is removed again.
      store->Remove(FromSystem8(name));
    }
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kRequesterValueRefused,
                                kRequesterValueRefusedText, name.c_str());
  }
}

void ForgetMachinePreferences() { Captured().reset(); }
