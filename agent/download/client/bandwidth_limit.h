// The bandwidth limit: how much of the network link the agent's downloads may use. The
// administrator describes the link with preferences (NetworkSpeed, and NetworkHighSpeed, the
// speed from which a link counts as fast, both in bits per second) and the share the agent may
// take with one usage percentage for slow links (NetworkLowUsage) and one for fast links
// (NetworkHighUsage), each with the lower and upper limit of a slider. ZudBandwidthLimitC turns
// them into a transfer rate in bytes per second.
//
// It is a component-model object that the agent serves itself (CLSID_ZudBandwidthLimit, one
// object per process, kept by its factory): the network settings ask it for the rate through
// BandwidthLimitI, and the bandwidth-usage dialog shows and moves the usage through
// BandwidthSliderInfoI, which also stores a changed usage in the preferences and the registry.
//
// Modes: 0 no limit in force (the speeds are not configured, or the slider's range is empty),
// 1 fast link with NetworkHighSpeed 1, 2 slow link, 3 fast link. A usage of 100 means no limit.
#pragma once

#include <cstdint>

#include "agent/objectmodel/objects/class_server.h"
#include "common/interact_api/bandwidth_slider.h"
#include "common/foundation/com_object.h"
#include "common/foundation/string_handle.h"
#include "platform/com.h"

// {2F9459D7-F0B0-11D3-9A00-004005E12D13}
inline constexpr plat::IID IID_BandwidthLimitI = {
    0x2F9459D7, 0xF0B0, 0x11D3, {0x9A, 0x00, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// The class's name and its versioned ProgID.
inline constexpr char16_t kBandwidthLimitClassName[] = u"Veldrane.Launcher.BandwidthLimit";
inline constexpr char16_t kBandwidthLimitProgId[] = u"Veldrane.Launcher.BandwidthLimit.1";

// The rate side, which the network settings use.
class BandwidthLimitI : public plat::IUnknown {
 public:
  // Accepted and ignored; 0.
  virtual plat::HRESULT SetParentName(const StringC& name) = 0;
  // Accepted and ignored; 0.
  virtual plat::HRESULT SetPriority(std::int32_t priority) = 0;
  // Stores the link's bytes per second without recomputing the rate (the next recomputation
  // takes it from NetworkSpeed again); 0.
  virtual plat::HRESULT SetLinkSpeed(std::int32_t bytes_per_second) = 0;
  // The allowed bytes per second: 0 with *rate set; S_FALSE, *rate untouched, when no limit is
  // in force (usage 100); E_POINTER for a null rate.
  virtual plat::HRESULT GetRate(std::int32_t* rate) = 0;

 protected:
  ~BandwidthLimitI() = default;
};

// The slider side, which the bandwidth-usage dialog uses.
class ZudBandwidthLimitC
    : public ComObjectT<ComLiveCountT, ComIfT<BandwidthLimitI, IID_BandwidthLimitI>,
                        ComIfT<BandwidthSliderInfoI, IID_BandwidthSliderInfoI>> {
 public:
  // Count 0, no callback; the mode, link, usage and rate from the preferences (Recompute).
  ZudBandwidthLimitC();

  plat::HRESULT SetParentName(const StringC& name) override;
  plat::HRESULT SetPriority(std::int32_t priority) override;
  plat::HRESULT SetLinkSpeed(std::int32_t bytes_per_second) override;
  plat::HRESULT GetRate(std::int32_t* rate) override;

  plat::HRESULT GetMode(std::int32_t* mode) override;
  plat::HRESULT SetChangeCallback(ChangeCallbackT callback) override;
  plat::HRESULT GetLowerLimit(std::int32_t* limit) override;
  plat::HRESULT GetUpperLimit(std::int32_t* limit) override;
  plat::HRESULT GetUsage(std::int32_t* usage) override;
  plat::HRESULT SetUsage(std::int32_t usage) override;

  // Reads the preferences (references expanded, integers in any radix) and sets the mode, the
  // link's bytes per second, the usage and the rate.
  void Recompute();

 protected:
  ~ZudBandwidthLimitC() override;

 private:
  // The rate from the link and the usage: at usage 0 a thousandth of the link (rounded up),
  // otherwise the usage's percentage of it; never below 1 byte per second, since a rate of 0
  // would stop every transfer while the preferences ask only to slow them down.
  void UpdateRate();

  std::int32_t mode_ = 0;
  ChangeCallbackT callback_ = nullptr;
  std::int32_t link_bytes_per_second_ = 0;
  std::int32_t rate_ = 0;
  std::int32_t usage_ = 100;
};

// The allowed bytes per second of a link at a usage percentage (0 to 100): a thousandth of the
// link (rounded up) at usage 0, otherwise the percentage of the link, the division by 100 first;
// at least 1.
std::uint32_t BandwidthRate(std::uint32_t link_bytes_per_second, std::uint32_t usage);

// The class object: it keeps the one object it makes, with one reference released when the
// factory goes, and hands that object to every creation.
class ZudBandwidthLimitFactoryC : public ComFactoryC {
 public:
  ZudBandwidthLimitFactoryC() : ComFactoryC(kBandwidthLimitClassName, kBandwidthLimitProgId) {}
  // The kept object, made on the first call (with the factory's reference).
  plat::IUnknown* Create() override;

 protected:
  ~ZudBandwidthLimitFactoryC() override;

 private:
  ZudBandwidthLimitC* limit_ = nullptr;
};
