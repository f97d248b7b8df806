/*
 * Keeps the network library's process-wide state in one object reached through the process object,
 * and carries out the counted start and stop, the default host interface, the library clock and
 * the trace and error helpers. NetLibraryStartup raises the count; the first call installs a host,
 * owning one it makes when none is given, reads the trace flags and starts Winsock.
 * NetLibraryShutdown lowers the count; the last call disposes of kept connections, resets proxy
 * settings, deactivates each listed stream, drops the host, stops Winsock and stamps the clock
 * that NetLibraryStartWaits reads.
 */
#include "common/netlib/net_library.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "common/appprefs/app_preferences.h"
#include "common/appprefs/trace_flags.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/netlib/event_stream.h"
#include "common/netlib/net_library_state.h"
#include "common/netlib/persist.h"
#include "common/netlib/proxy_choice.h"
#include "common/runtime/app_context.h"
#include "common/runtime/process_services.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/sync.h"

namespace {

constexpr char kNetTraceSetting[] = "NetTrace";

constinit ProcessServiceKeyT kNetLibraryKey{"network library"};

// Whole seconds, truncated by duration_cast and narrowed to 32 bits.
std::uint32_t SystemClockSeconds() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

NetLibraryC::NetLibraryC() : state_(std::make_unique<StateT>()) {}

// The kept connections are disposed of while the stream list still exists, since closing one takes
// its streams out of that list.
NetLibraryC::~NetLibraryC() {
  if (state_->persist != nullptr) state_->persist->DisposeAll();
  state_->persist.reset();
}

// The library belongs to the process object, so that a host it owns and its trace end with it.
NetLibraryC& NetLibraryC::Current() { return ProcessServicesC::Get<NetLibraryC>(kNetLibraryKey); }

void NetLibraryC::SetClock(NetClockI* clock) {
  state_->clock_source = clock;
  state_->clock = 0;  // read from the new source at the next use
}

NetClockI* NetLibraryC::GetClock() const { return state_->clock_source; }

// Goes through Current on every call, so a replaced process object is seen at once.
NetLibraryC::StateT& NetState() { return NetLibraryC::Current().State(); }

TraceC* NetIfC::GetTrace() {
  AppContextC* context = GetAppContext();
  return context != nullptr ? context->GetTrace() : nullptr;
}

// The format is read in the system 8-bit encoding, and the argument list is built from that text
// before formatting.
StringC FormatNetText(const char* format, va_list arguments) {
  const StringC format_text = StringC::FromText(format, kEncSystem8);
  ArgListC list;
  MakeArgList(&list, format_text, arguments);
  return StringC::Format(format_text, list);
}

void NetIfC::TracePrint(const char* format, va_list arguments) {
  Sys8StringBufC buffer(FormatNetText(format, arguments));
  std::fwrite(buffer.Text(), 1, buffer.Length(), stderr);
}

const char* NetIfC::GetSetting(const char* name) { return GetAppPreference(name, "Environment"); }

bool NetLibraryStartup(std::int32_t select_timeout_ms, NetIfC* host) {
  NetLibraryC::StateT& state = NetState();
  state.select_timeout_ms = select_timeout_ms;
  const bool wait = NetLibraryStartWaits();
  // The wait is decided before the count rises, because NetLibraryStartWaits answers false once
  // the count is above zero. Later starts only overwrite the select time-out: with host A started,
  // a start with host B keeps A.
  if (state.start_count++ > 0) return true;
  state.owned_host.reset();
  if (host == nullptr) {
    state.owned_host = std::make_unique<NetIfC>();
    host = state.owned_host.get();
  }
  state.host = host;
  state.trace = host->GetTrace();
  // Proxy settings are the new host's.
  ResetProxySettings();
  const char* flags = host->GetSetting(kNetTraceSetting);
  // Made once and kept across restarts; a bad setting is reported through the host installed just
  // above.
  if (!state.own_trace) state.own_trace = std::make_unique<IndentedTraceC>(0);
  if (!state.own_trace->Parse(flags, true)) {
    NetTracePrint("Error initializing trace flags \"%s\"\n", flags != nullptr ? flags : "<NULL>");
  }
  // Winsock is given a moment between a stop and the next start.
  if (wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  plat::WSADATA data;
  // On failure the count stays at 1 and the host stays installed, so a matching NetLibraryShutdown
  // is still needed.
  if (plat::WSAStartup(plat::MakeWord(1, 1), &data) != 0) return false;
  return true;
}

void NetLibraryShutdown() {
  NetLibraryC::StateT& state = NetState();
  // For example, 2 becomes 1 and returns, 1 becomes 0 and shuts down, and 0 becomes -1 and is put
  // back.
  if (--state.start_count > 0) return;
  if (state.start_count < 0) {
    state.start_count = 0;  // a stop without a start has nothing to undo
    return;
  }
  // Cached connections hold sockets of this library: they go before it stops.
  PersistHashTblC::Instance().DisposeAll();
  // The proxies' records hold host addresses of this library; the next start reads them again.
  ResetProxySettings();
  // Each stream is popped before SetActive runs, and the change counter rises once per removal; no
  // stream is deleted here.
  while (!state.streams.empty()) {
    EventStreamC* stream = state.streams.back();
    state.streams.pop_back();
    ++state.change_counter;
    stream->SetActive(false);
  }
  // Read by NetLibraryStartWaits: only a stop of a library with a caller's host makes the next
  // start wait.
  state.hosted_stop = state.owned_host == nullptr;
  state.owned_host.reset();
  state.host = nullptr;
  state.trace = nullptr;
  plat::WSACleanup();
  // Stamped after Winsock stops; this is the time the next start compares against.
  state.clock = GetClockSeconds();
}

bool NetLibraryStartWaits() {
  const NetLibraryC::StateT& state = NetState();
  // For example, a hosted stop at 1000 makes a start at 1000 or 1001 wait, but one at 1002 does
  // not.
  return state.start_count == 0 && state.hosted_stop && GetClockSeconds() <= state.clock + 1;
}

NetIfC* GetNetHost() { return NetState().host; }

std::int32_t GetNetStartCount() { return NetState().start_count; }

const char* GetNetSetting(const char* name) {
  NetIfC* host = NetState().host;
  return host != nullptr ? host->GetSetting(name) : nullptr;
}

std::int32_t GetInactivityTimeout() {
  NetIfC* host = NetState().host;
  return host != nullptr ? host->GetInactivityTimeout() : 0;
}

std::uint32_t GetClockSeconds() {
  NetClockI* source = NetState().clock_source;
  return source != nullptr ? source->Seconds() : SystemClockSeconds();
}

std::uint32_t GetCachedClock() {
  NetLibraryC::StateT& state = NetState();
  // Zero means unset, so a clock source that answers 0 is read again on each call.
  if (state.clock == 0) state.clock = GetClockSeconds();
  return state.clock;
}

bool IsNetTraceOn(int bit) {
  NetLibraryC::StateT& state = NetState();
  return state.host != nullptr && state.trace != nullptr && state.trace->IsSet('N', bit);
}

void NetTracePrint(const char* format, ...) {
  NetIfC* host = NetState().host;
  // Without a host the arguments are never read.
  if (host == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  host->TracePrint(format, arguments);
  va_end(arguments);
}

std::uint32_t GetNetworkError() { return NetErrorStatus(plat::WSAGetLastError()); }

std::uint32_t ErrnoToStatus() {
  const int error = plat::crt::GetDosErrno();
  // No recorded error still reports a failure, never 0.
  if (error == 0) return kNetUnknownError;
  return NetErrorStatus(error);
}
