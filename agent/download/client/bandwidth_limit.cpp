/*
 * Turns the network preferences into a mode, a usage percentage and a rate in bytes per second for
 * the agent's downloads. Recompute runs at construction and on every GetMode, and each time
 * replaces the mode, link, usage and rate. GetRate and GetUsage only read those cached fields.
 * SetUsage changes the usage and rate, then writes the new percentage into every preference layer
 * and the configuration schema. The factory keeps the single instance alive.
 */
#include "agent/download/client/bandwidth_limit.h"

#include <algorithm>
#include <string>

#include "common/confvar/conf_var.h"
#include "common/confvar/conf_var_schema.h"
#include "common/foundation/encoding_names.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"

namespace {

namespace N = PreferenceNames;

constexpr std::int32_t kModeNone = 0;
constexpr std::int32_t kModeHighSpeedOne = 1;
constexpr std::int32_t kModeSlow = 2;
constexpr std::int32_t kModeFast = 3;
// A usage of 100 is the no-limit marker, for which GetRate answers S_FALSE.
constexpr std::int32_t kNoLimitUsage = 100;

// The preference as an integer (references expanded, radix from the prefix); a text without
// digits gives 0.
std::int32_t ReadLimitInteger(const PreferenceNameC& name) {
  return EnvPreferencesC().GetValueByName(name).ToInt32(nullptr, 0);
}

std::int32_t ClampPercent(std::int32_t value) { return std::clamp(value, 0, 100); }

// The preference as a percentage: below 0 gives 0, above 100 gives 100.
std::int32_t ReadPercent(const PreferenceNameC& name) {
  return ClampPercent(ReadLimitInteger(name));
}

}  // namespace

std::uint32_t BandwidthRate(std::uint32_t link_bytes_per_second, std::uint32_t usage) {
  const std::uint32_t rate =
      usage == 0 ? (link_bytes_per_second + 999) / 1000 : (link_bytes_per_second / 100) * usage;
  return std::max<std::uint32_t>(rate, 1);
}

// ---- ZudBandwidthLimitC

ZudBandwidthLimitC::ZudBandwidthLimitC() { Recompute(); }

ZudBandwidthLimitC::~ZudBandwidthLimitC() = default;

void ZudBandwidthLimitC::Recompute() {
  const std::int32_t high_speed = ReadLimitInteger(N::NetworkHighSpeed);
  const std::int32_t speed = ReadLimitInteger(N::NetworkSpeed);
  // NetworkSpeed is in bits per second, so for example 1000000 becomes 125000 bytes.
  link_bytes_per_second_ = speed / 8;
  // A zero or negative speed, including text without digits (read as 0), means no limit.
  if (high_speed <= 0 || speed <= 0) {
    mode_ = kModeNone;
    usage_ = kNoLimitUsage;
  } else if (speed < high_speed) {
    usage_ = ReadPercent(N::NetworkLowUsage);
    mode_ = kModeSlow;
  } else {
    usage_ = ReadPercent(N::NetworkHighUsage);
    // With a high speed of 1, every positive speed is fast, and that case gets its own mode.
    mode_ = high_speed == 1 ? kModeHighSpeedOne : kModeFast;
  }
  UpdateRate();
}

void ZudBandwidthLimitC::UpdateRate() {
  // A negative speed is no link at all.
  const auto link = static_cast<std::uint32_t>(std::max(link_bytes_per_second_, 0));
  // The usage is always 0 to 100 here, from ClampPercent or from the clamp to the limits, so the
  // unsigned cast is exact.
  rate_ = static_cast<std::int32_t>(BandwidthRate(link, static_cast<std::uint32_t>(usage_)));
}

plat::HRESULT ZudBandwidthLimitC::SetParentName(const StringC& /*name*/) { return plat::S_OK; }

plat::HRESULT ZudBandwidthLimitC::SetPriority(std::int32_t /*priority*/) { return plat::S_OK; }

plat::HRESULT ZudBandwidthLimitC::SetLinkSpeed(std::int32_t bytes_per_second) {
  // Only a later SetUsage uses this value. For example, 1000 at usage 50 gives 10 * 50 = 500,
  // while GetMode's Recompute replaces it with NetworkSpeed / 8.
  link_bytes_per_second_ = bytes_per_second;
  return plat::S_OK;
}

plat::HRESULT ZudBandwidthLimitC::GetRate(std::int32_t* rate) {
  if (rate == nullptr) return plat::E_POINTER;
  // *rate is left untouched without a limit.
  if (usage_ == kNoLimitUsage) return plat::S_FALSE;
  *rate = rate_;
  return plat::S_OK;
}

plat::HRESULT ZudBandwidthLimitC::GetMode(std::int32_t* mode) {
  if (mode == nullptr) return plat::E_POINTER;
  // The previous mode is kept so that the callback fires only on a change.
  const std::int32_t previous = mode_;
  Recompute();
  std::int32_t lower = 0;
  std::int32_t upper = 0;
  // The limits are read only when a mode is in force. In slow mode they come from the low-usage
  // pair; in every other mode, from the high-usage pair.
  if (mode_ != kModeNone && GetLowerLimit(&lower) == plat::S_OK &&
      GetUpperLimit(&upper) == plat::S_OK) {
    // Equal limits also count as an empty range. For example, lower 60 and upper 40 give mode 0,
    // while the usage and rate stay as Recompute set them.
    if (lower >= upper) {
      mode_ = kModeNone;
    } else {
      // The rate follows the clamped usage only from the next SetUsage on.
      usage_ = std::clamp(usage_, lower, upper);
    }
  }
  *mode = mode_;
  // The callback runs after *mode is written, so the caller's value is already current when it is
  // told.
  if (callback_ != nullptr && mode_ != previous) callback_();
  return plat::S_OK;
}

plat::HRESULT ZudBandwidthLimitC::SetChangeCallback(ChangeCallbackT callback) {
  callback_ = callback;
  return plat::S_OK;
}

plat::HRESULT ZudBandwidthLimitC::GetLowerLimit(std::int32_t* limit) {
  if (limit == nullptr) return plat::E_POINTER;
  *limit = ReadPercent(mode_ == kModeSlow ? N::NetworkLowUsageLowerLimit
                                          : N::NetworkHighUsageLowerLimit);
  return plat::S_OK;
}

plat::HRESULT ZudBandwidthLimitC::GetUpperLimit(std::int32_t* limit) {
  if (limit == nullptr) return plat::E_POINTER;
  *limit = ReadPercent(mode_ == kModeSlow ? N::NetworkLowUsageUpperLimit
                                          : N::NetworkHighUsageUpperLimit);
  return plat::S_OK;
}

plat::HRESULT ZudBandwidthLimitC::GetUsage(std::int32_t* usage) {
  if (usage == nullptr) return plat::E_POINTER;
  *usage = usage_;
  return plat::S_OK;
}

plat::HRESULT ZudBandwidthLimitC::SetUsage(std::int32_t usage) {
  // The value reaches every preference layer and the registry: out of range, it would be a
  // stored percentage that no reader can take as one.
  usage_ = ClampPercent(usage);
  UpdateRate();
  // Slow mode writes NetworkLowUsage. Every other mode, mode 0 included, writes NetworkHighUsage.
  const bool slow = mode_ == kModeSlow;
  const PreferenceNameC& name = slow ? N::NetworkLowUsage : N::NetworkHighUsage;
  if (env_EnvironmentI* store = env_GetCurrentStore()) {
    // The usage is stored as decimal text after clamping, so 150 is stored as "100".
    store->SetInAllLayers(env_EnvOptsC(name.Get(), 0),
                          StringC::FromText(std::to_string(usage_).c_str(), kEncAscii));
  }
  // The schema's launcher entry takes the same number; the tests read it back from the launcher's
  // registry key.
  ConfVarSchemaC& schema = BuildConfVarSchema();
  (slow ? schema.launcher_NetworkLowUsage : schema.launcher_NetworkHighUsage).SetValue(usage_);
  return plat::S_OK;
}

// ---- ZudBandwidthLimitFactoryC

ZudBandwidthLimitFactoryC::~ZudBandwidthLimitFactoryC() {
  // This releases only the factory's own reference; clients that still hold theirs keep the object
  // alive.
  if (limit_ != nullptr) limit_->Release();
}

plat::IUnknown* ZudBandwidthLimitFactoryC::Create() {
  if (limit_ == nullptr) {
    // The object is made once, and AddRef gives the factory the reference it keeps for the rest of
    // its life.
    limit_ = new ZudBandwidthLimitC();
    limit_->AddRef();
  }
  // The object has two interface bases, so converting through BandwidthLimitI picks one IUnknown;
  // a direct conversion would be ambiguous.
  return static_cast<BandwidthLimitI*>(limit_);
}
