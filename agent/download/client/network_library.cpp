/*
 * Keeps one process-wide count of network library starts, together with the host interface the
 * library runs with. The record sits in a process service, so every caller shares it. Only the
 * first start creates the host and starts the library. Only the stop that brings the count back to
 * zero shuts the library down and deletes the host.
 */
#include "agent/download/client/network_library.h"

#include <memory>

#include "agent/download/client/net_prefs.h"
#include "common/netlib/net_library.h"
#include "common/netlib/proxy_choice.h"
#include "common/runtime/process_services.h"

namespace {

constexpr std::int32_t kSelectTimeoutMs = 50;

struct HostSideT {
  std::int32_t start_count = 0;
  std::unique_ptr<zud_NetPrefsC> host;
};

constinit ProcessServiceKeyT kHostSideKey{"network library host"};

HostSideT& HostSide() { return ProcessServicesC::Get<HostSideT>(kHostSideKey); }

}  // namespace

bool StartNetworkLibrary() {
  HostSideT& state = HostSide();
  // The count rises before the start is tried, so a failed first start still takes one stop to
  // undo.
  if (state.start_count++ > 0) return true;
  state.host = std::make_unique<zud_NetPrefsC>();
  return NetLibraryStartup(kSelectTimeoutMs, state.host.get());
}

void StopNetworkLibrary() {
  // Every stop makes the next retrieval read the proxy settings again.
  ResetProxySettings();
  HostSideT& state = HostSide();
  if (state.start_count == 0) return;
  if (--state.start_count > 0) return;
  NetLibraryShutdown();
  state.host.reset();
}

zud_NetPrefsC* GetNetworkHost() { return HostSide().host.get(); }

std::int32_t GetNetworkStartCount() { return HostSide().start_count; }
