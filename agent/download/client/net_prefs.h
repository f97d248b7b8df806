// The agent's host interface of the network library: settings from the agent's preferences,
// traces to the kit trace file, the inactivity time-out of NetworkTimeout and the transfer rate
// of NetworkMaxRate. And the download client's trace flags.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/netlib/net_library.h"

class TraceC;

class zud_NetPrefsC : public NetIfC {
 public:
  // Reads NetworkTimeout (decimal; not a number gives 0) and the rate (RefreshRate) from the
  // current context's preferences.
  zud_NetPrefsC();

  // The kit trace object; its file takes the trace lines.
  TraceC* GetTrace() override;
  void TracePrint(const char* format, va_list arguments) override;
  // "Proxy", "http_proxy", "no_proxy" and "CheckCertificateRevocation" (case ignored) answer the
  // preferences PROXY, http_proxy, no_proxy and CheckCertificateRevocation (an empty text when
  // not set); any other name the agent setting of that name (GetEnvironmentWithFallback).
  const char* GetSetting(const char* name) override;
  std::int32_t GetInactivityTimeout() override { return inactivity_timeout_; }
  std::int32_t GetMaxTransferRate() override { return max_rate_; }

  // Reads NetworkMaxRate again: 0, -1, empty or not a number is no limit (-1).
  void RefreshRate();

 private:
  std::int32_t inactivity_timeout_ = 0;
  std::int32_t max_rate_ = -1;
};

// The download client's trace flags, held by the process object: made on first use from the
// environment variable "ZudTrace" (letter 'B' switches the base-URL failover's lines).
TraceC* GetZudTrace();
