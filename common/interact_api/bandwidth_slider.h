// The slider side of the bandwidth limit, through which the bandwidth-usage dialog shows and
// moves the share of the network link the agent's downloads may use. The agent serves the object
// itself (agent/download/client/bandwidth_limit.h); the dialog makes it through the process's
// component-model registry by its class id.
#pragma once

#include <cstdint>

#include "platform/com.h"

// {2F9459D8-F0B0-11D3-9A00-004005E12D13}
inline constexpr plat::CLSID CLSID_ZudBandwidthLimit = {
    0x2F9459D8, 0xF0B0, 0x11D3, {0x9A, 0x00, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {2F9459D9-F0B0-11D3-9A00-004005E12D13}
inline constexpr plat::IID IID_BandwidthSliderInfoI = {
    0x2F9459D9, 0xF0B0, 0x11D3, {0x9A, 0x00, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};

class BandwidthSliderInfoI : public plat::IUnknown {
 public:
  using ChangeCallbackT = void (*)();

  // Recomputes from the preferences and gives the mode; an empty slider range (lower limit not
  // below the upper) makes it 0, otherwise the usage is clamped into the range. The change
  // callback runs when the mode differs from the one before. E_POINTER for a null mode.
  virtual plat::HRESULT GetMode(std::int32_t* mode) = 0;
  // The function GetMode calls on a change of mode; null for none. 0.
  virtual plat::HRESULT SetChangeCallback(ChangeCallbackT callback) = 0;
  // The slider's limits for the current mode (the low-usage limits in mode 2, the high-usage
  // ones otherwise), each 0 to 100. E_POINTER for a null out.
  virtual plat::HRESULT GetLowerLimit(std::int32_t* limit) = 0;
  virtual plat::HRESULT GetUpperLimit(std::int32_t* limit) = 0;
  // The usage percentage. E_POINTER for a null out.
  virtual plat::HRESULT GetUsage(std::int32_t* usage) = 0;
  // Sets the usage (clamped to 0-100) and the rate, and keeps the choice: the usage preference of
  // the mode (NetworkLowUsage in mode 2, NetworkHighUsage otherwise) in every layer of the
  // current context's store and the registry value of that name under Launcher\CurrentVersion.
  // 0.
  virtual plat::HRESULT SetUsage(std::int32_t usage) = 0;

 protected:
  ~BandwidthSliderInfoI() = default;
};
