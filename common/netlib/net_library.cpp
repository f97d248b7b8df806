#include "common/netlib/net_library.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "common/appprefs/app_preferences.h"
#include "common/appprefs/trace_flags.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/netlib/event_stream.h"
#include "common/runtime/app_context.h"
#include "common/runtime/process_services.h"
#include "platform/net.h"
#include "platform/sync.h"

namespace {

constexpr char kNetTraceSetting[] = "NetTrace";
// The longest a step waits for messages while a watched stream is in the list: its inactivity
// time-out must be noticed even when no message comes.
constexpr std::uint32_t kWatchedWaitMs = 1000;

struct NetLibraryStateT {
  std::int32_t start_count = 0;
  std::int32_t select_timeout_ms = 0;
  NetIfC* host = nullptr;
  std::unique_ptr<NetIfC> owned_host;
  TraceC* trace = nullptr;
  std::vector<EventStreamC*> streams;
  std::size_t round_robin = 0;
  std::uint32_t change_counter = 0;
  std::int32_t depth = 0;
  std::int32_t active_count = 0;
  bool done = false;
  EventStreamC* deferred = nullptr;
  std::uint32_t clock = 0;
  // Whether the last stop ended a library that a caller hosted. A library started without a host
  // of its own only looked a name up: its stop leaves nothing that a restart must wait for.
  bool hosted_stop = false;
  std::int64_t clock_offset = 0;
  std::unique_ptr<IndentedTraceC> own_trace;
};

constinit ProcessServiceKeyT kNetLibraryKey{"network library"};

// The library's state belongs to the process object, so that a host it owns and its trace end
// with it.
NetLibraryStateT& State() { return ProcessServicesC::Get<NetLibraryStateT>(kNetLibraryKey); }

}  // namespace

TraceC* NetIfC::GetTrace() {
  AppContextC* context = GetAppContext();
  return context != nullptr ? context->GetTrace() : nullptr;
}

void NetIfC::TracePrint(const char* format, va_list arguments) {
  const StringC format_text = StringC::FromText(format, kEncSystem8);
  ArgListC list;
  MakeArgList(&list, format_text, arguments);
  const StringC text = StringC::Format(format_text, list);
  Sys8StringBufC buffer(text);
  std::fwrite(buffer.Text(), 1, buffer.Length(), stderr);
}

const char* NetIfC::GetSetting(const char* name) { return GetAppPreference(name, "Environment"); }

bool NetLibraryStartup(std::int32_t select_timeout_ms, NetIfC* host) {
  NetLibraryStateT& state = State();
  state.select_timeout_ms = select_timeout_ms;
  const bool wait = NetLibraryStartWaits();
  if (state.start_count++ > 0) return true;
  state.owned_host.reset();
  if (host == nullptr) {
    state.owned_host = std::make_unique<NetIfC>();
    host = state.owned_host.get();
  }
  state.host = host;
  state.trace = host->GetTrace();
  const char* flags = host->GetSetting(kNetTraceSetting);
  if (!state.own_trace) state.own_trace = std::make_unique<IndentedTraceC>(0);
  if (!state.own_trace->Parse(flags, true)) {
    NetTracePrint("Error initializing trace flags \"%s\"\n", flags != nullptr ? flags : "<NULL>");
  }
  // Winsock is given a moment between a stop and the next start.
  if (wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  plat::WSADATA data;
  if (plat::WSAStartup(plat::MakeWord(1, 1), &data) != 0) return false;
  return true;
}

void NetLibraryShutdown() {
  NetLibraryStateT& state = State();
  if (--state.start_count > 0) return;
  if (state.start_count < 0) {
    state.start_count = 0;  // a stop without a start has nothing to undo
    return;
  }
  while (!state.streams.empty()) {
    EventStreamC* stream = state.streams.back();
    state.streams.pop_back();
    ++state.change_counter;
    stream->SetActive(false);
  }
  state.hosted_stop = state.owned_host == nullptr;
  state.owned_host.reset();
  state.host = nullptr;
  state.trace = nullptr;
  plat::WSACleanup();
  state.clock = GetClockSeconds();
}

bool NetLibraryStartWaits() {
  const NetLibraryStateT& state = State();
  return state.start_count == 0 && state.hosted_stop && GetClockSeconds() <= state.clock + 1;
}

NetIfC* GetNetHost() { return State().host; }

std::int32_t GetNetStartCount() { return State().start_count; }

bool RunEventLoopStep() {
  NetLibraryStateT& state = State();
  if (state.streams.empty()) return false;
  std::uint32_t remembered = 0;
  if (state.depth++ == 0) remembered = state.change_counter;
  bool ready_now = false;
  bool ready = false;
  bool watched = false;
  state.clock = GetClockSeconds();
  // The count is read again on every turn: a stream may leave or join the list as it is asked.
  for (std::size_t turn = 0; turn < state.streams.size(); ++turn) {
    EventStreamC* stream = state.streams[(state.round_robin + turn) % state.streams.size()];
    watched = watched || stream->IsWatched();
    const std::uint32_t wanted = stream->GetWantedEvents();
    if (wanted == 0) continue;
    const std::intptr_t socket = stream->GetSocket(wanted);
    if (socket == kNetReadyNow) {
      ready_now = true;
      ready = true;
    }
    // A stream that gives a socket is waited on once the library has socket streams.
  }
  state.round_robin = state.streams.size() > 1 ? (state.round_robin + 1) % state.streams.size() : 0;
  if (!ready_now) {
    std::uint32_t wait_ms = state.select_timeout_ms > 0
                                ? static_cast<std::uint32_t>(state.select_timeout_ms)
                                : plat::INFINITE;
    if (watched) wait_ms = std::min(wait_ms, kWatchedWaitMs);
    plat::MsgWaitForMultipleObjects(0, nullptr, 0, wait_ms, plat::QS_ALLINPUT);
  }
  if (--state.depth == 0 && state.change_counter != remembered) RunDeferredDeletes();
  return ready;
}

bool RunEventLoopUntilDone() {
  NetLibraryStateT& state = State();
  while (!state.done && state.active_count > 0) RunEventLoopStep();
  return state.done;
}

void SetEventLoopDone(bool done) { State().done = done; }

bool IsEventLoopDone() { return State().done; }

void AddToEventLoop(EventStreamC* stream) {
  NetLibraryStateT& state = State();
  state.streams.push_back(stream);
  ++state.change_counter;
}

void RemoveFromEventLoop(EventStreamC* stream) {
  NetLibraryStateT& state = State();
  auto it = std::find(state.streams.begin(), state.streams.end(), stream);
  if (it != state.streams.end()) {
    *it = state.streams.back();
    state.streams.pop_back();
  }
  ++state.change_counter;
}

std::int32_t GetEventLoopStreamCount() { return static_cast<std::int32_t>(State().streams.size()); }

std::int32_t GetActiveStreamCount() { return State().active_count; }

std::int32_t GetEventLoopDepth() { return State().depth; }

void ChangeActiveStreamCount(std::int32_t delta) { State().active_count += delta; }

void DeferDelete(EventStreamC* stream) {
  NetLibraryStateT& state = State();
  stream->deferred_next_ = state.deferred;
  state.deferred = stream;
  ++state.change_counter;
}

void RunDeferredDeletes() {
  NetLibraryStateT& state = State();
  while (state.deferred != nullptr) {
    EventStreamC* stream = state.deferred;
    state.deferred = stream->deferred_next_;
    delete stream;
  }
}

const char* GetNetSetting(const char* name) {
  NetIfC* host = State().host;
  return host != nullptr ? host->GetSetting(name) : nullptr;
}

std::int32_t GetInactivityTimeout() {
  NetIfC* host = State().host;
  return host != nullptr ? host->GetInactivityTimeout() : 0;
}

std::uint32_t GetClockSeconds() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return static_cast<std::uint32_t>(now + State().clock_offset);
}

std::uint32_t GetCachedClock() {
  NetLibraryStateT& state = State();
  if (state.clock == 0) state.clock = GetClockSeconds();
  return state.clock;
}

void SetNetClockOffsetForTesting(std::int64_t seconds) {
  NetLibraryStateT& state = State();
  state.clock_offset = seconds;
  state.clock = 0;
}

bool IsNetTraceOn(int bit) {
  NetLibraryStateT& state = State();
  return state.host != nullptr && state.trace != nullptr && state.trace->IsSet('N', bit);
}

void NetTracePrint(const char* format, ...) {
  NetIfC* host = State().host;
  if (host == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  host->TracePrint(format, arguments);
  va_end(arguments);
}

std::uint32_t GetNetworkError() { return NetErrorStatus(plat::WSAGetLastError()); }
