// The agent's host interface of the network library: settings from the agent's preferences,
// traces to the kit trace file, the inactivity time-out of NetworkTimeout and the transfer rate
// of the bandwidth limit object (bandwidth_limit.h), or of NetworkMaxRate when there is none. And
// the download client's trace flags.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/netlib/net_library.h"

class BandwidthLimitI;
class TraceC;

class zud_NetPrefsC : public NetIfC {
 public:
  // Reads NetworkTimeout (decimal; not a number gives 0) from the current context's preferences,
  // creates the bandwidth limit object through the process registry (without one, the rate comes
  // from the preferences alone), hands it the preference Priority, and reads the rate
  // (RefreshRate).
  zud_NetPrefsC();
  // Releases the bandwidth limit object.
  ~zud_NetPrefsC() override;
  zud_NetPrefsC(const zud_NetPrefsC&) = delete;
  zud_NetPrefsC& operator=(const zud_NetPrefsC&) = delete;

  // The kit trace object; its file takes the trace lines.
  TraceC* GetTrace() override;
  void TracePrint(const char* format, va_list arguments) override;
  // "Proxy", "http_proxy", "no_proxy" and "CheckCertificateRevocation" (case ignored) answer the
  // preferences PROXY, http_proxy, no_proxy and CheckCertificateRevocation (an empty text when
  // not set); any other name the agent setting of that name (GetEnvironmentWithFallback).
  const char* GetSetting(const char* name) override;
  std::int32_t GetInactivityTimeout() override { return inactivity_timeout_; }
  // The bandwidth limit object's rate (it may be as low as 1 byte per second), -1 when it has no
  // limit in force; without the object, or when it fails, the rate of NetworkMaxRate.
  std::int32_t GetMaxTransferRate() override;

  // Reads NetworkMaxRate again (0, -1, empty or not a number is no limit, -1) and lets the
  // bandwidth limit object recompute from its preferences.
  void RefreshRate();

  // The bandwidth limit object, or null.
  BandwidthLimitI* GetBandwidthLimit() const { return bandwidth_limit_; }

 private:
  std::int32_t inactivity_timeout_ = 0;
  std::int32_t max_rate_ = -1;
  BandwidthLimitI* bandwidth_limit_ = nullptr;  // one reference, owned
};

// The download client's trace flags (letter 'B' switches the base-URL failover's lines), held by
// the process object. InitZudTrace, which each program's start-up calls, sets them from the
// environment variable "ZudTrace" (every flag clear without it) and answers true; until it runs
// every flag is clear.
bool InitZudTrace();
TraceC* GetZudTrace();
