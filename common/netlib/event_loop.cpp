// The loop step, the list of event streams and the deferred deletes.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "common/netlib/event_stream.h"
#include "common/netlib/net_library.h"
#include "common/netlib/net_library_state.h"
#include "platform/net.h"
#include "platform/sync.h"

namespace {

// The longest a step waits while a watched stream is in the list: its inactivity time-out must be
// noticed even when nothing happens on its socket or queue.
constexpr std::int32_t kWatchedWaitMs = 1000;
constexpr int kTraceFailedWaits = 2;

constexpr std::uint32_t kSocketEvents = kNetEventReadable | kNetEventWritable | kNetEventException;

// The work area of the step at this depth (0 the outermost), made on the first step that deep.
NetStepWorkT& StepWork(NetLibraryC::StateT& state, std::int32_t depth) {
  const auto index = static_cast<std::size_t>(depth);
  while (state.steps.size() <= index) state.steps.push_back(std::make_unique<NetStepWorkT>());
  return *state.steps[index];
}

plat::TIMEVAL ToTimeval(std::int32_t ms) { return plat::TIMEVAL{ms / 1000, (ms % 1000) * 1000}; }

// Asks every stream of the list, round robin, what it waits for; fills the work area. True when
// a stream answered kNetReadyNow; *watched tells whether a stream with the inactivity watch on was
// met.
bool CollectSockets(NetLibraryC::StateT& state, NetStepWorkT& work, int* descriptors,
                    bool* watched) {
  bool ready_now = false;
  // The count is read again on every turn: a stream may leave or join the list as it is asked.
  for (std::size_t turn = 0; turn < state.streams.size(); ++turn) {
    EventStreamC* stream = state.streams[(state.round_robin + turn) % state.streams.size()];
    *watched = *watched || stream->IsWatched();
    const std::uint32_t wanted = stream->GetWantedEvents();
    if (wanted == 0) continue;
    const std::intptr_t socket = stream->GetSocket(wanted);
    if (socket == kNetNoSocket) continue;
    if (socket == kNetReadyNow) {
      ready_now = true;
      continue;
    }
    if ((wanted & kSocketEvents) == 0 || socket < 0) continue;
    work.pending.push_back({socket, stream});
    // A set takes at most 64 sockets; the rest are left out of this step's wait.
    bool added = false;
    if ((wanted & kNetEventReadable) != 0) added = work.read.Add(socket) || added;
    if ((wanted & kNetEventWritable) != 0) added = work.write.Add(socket) || added;
    if ((wanted & kNetEventException) != 0) added = work.except.Add(socket) || added;
    if (added) *descriptors = std::max(*descriptors, static_cast<int>(socket) + 1);
  }
  return ready_now;
}

// Dispatches the ready sockets to their streams, in the order they were asked; true when any.
bool DispatchReady(NetStepWorkT& work) {
  bool ready = false;
  // By index: a callback's nested step uses its own work area, never this one, but may still add
  // to the list, which does not touch this table.
  for (std::size_t i = 0; i < work.pending.size(); ++i) {
    const NetStepWorkT::PendingT pair = work.pending[i];
    if (work.except.Contains(pair.socket)) {
      ready = true;
      pair.stream->Dispatch(kNetEventException, 0);
    }
    if (work.read.Contains(pair.socket)) {
      ready = true;
      pair.stream->MarkReadable();
      pair.stream->Dispatch(kNetEventReadable, 0);
    }
    if (work.write.Contains(pair.socket)) {
      ready = true;
      pair.stream->MarkWritable();
      pair.stream->Dispatch(kNetEventWritable, 0);
    }
  }
  return ready;
}

}  // namespace

bool RunEventLoopStep() {
  NetLibraryC::StateT& state = NetState();
  if (state.streams.empty()) return false;
  const std::int32_t depth = state.depth++;
  const std::uint32_t remembered = state.change_counter;
  state.clock = GetClockSeconds();
  NetStepWorkT& work = StepWork(state, depth);
  work.read.Zero();
  work.write.Zero();
  work.except.Zero();
  work.pending.clear();
  int descriptors = 0;
  bool watched = false;
  const bool ready_now = CollectSockets(state, work, &descriptors, &watched);
  state.round_robin = state.streams.size() > 1 ? (state.round_robin + 1) % state.streams.size() : 0;

  std::int32_t wait_ms = ready_now ? 0 : state.select_timeout_ms > 0 ? state.select_timeout_ms : -1;
  if (watched && (wait_ms < 0 || wait_ms > kWatchedWaitMs)) wait_ms = kWatchedWaitMs;
  bool ready = false;
  if (descriptors > 0) {
    const plat::TIMEVAL timeout = ToTimeval(wait_ms);
    const int result = plat::select(descriptors, &work.read, &work.write, &work.except,
                                    wait_ms < 0 ? nullptr : &timeout);
    if (result < 0) {
      if (IsNetTraceOn(kTraceFailedWaits)) {
        NetTracePrint("%.12T: select(%d) returns %d\n", descriptors, result);
      }
      const std::uint32_t error = GetNetworkError();
      if (!state.streams.empty()) state.streams.front()->SetError(error);
    } else if (result > 0) {
      ready = DispatchReady(work);
    }
  } else if (!ready_now) {
    plat::MsgWaitForMultipleObjects(
        0, nullptr, 0, wait_ms < 0 ? plat::INFINITE : static_cast<plat::DWORD>(wait_ms),
        plat::QS_ALLINPUT);
  }
  // The outermost step deletes what was disposed while it ran, nested steps included.
  if (--state.depth == 0 && state.deferred != nullptr && state.change_counter != remembered) {
    RunDeferredDeletes();
  }
  return ready;
}

bool RunEventLoopUntilDone() {
  NetLibraryC::StateT& state = NetState();
  while (!state.done && state.active_count > 0) RunEventLoopStep();
  return state.done;
}

void SetEventLoopDone(bool done) {
  NetState().done = done;
  if (done && plat::WSAIsBlocking()) plat::WSACancelBlockingCall();
}

bool IsEventLoopDone() { return NetState().done; }

int WaitForSocket(std::intptr_t socket, std::uint32_t events, std::uint32_t* mask,
                  std::int32_t ms) {
  if (mask != nullptr) *mask = 0;
  if (ms == -1) ms = NetState().select_timeout_ms;
  plat::FdSetC read;
  plat::FdSetC write;
  plat::FdSetC except;
  if ((events & kNetEventReadable) != 0) read.Add(socket);
  if ((events & kNetEventWritable) != 0) write.Add(socket);
  if ((events & kNetEventException) != 0) except.Add(socket);
  const plat::TIMEVAL timeout = ToTimeval(std::max(ms, 0));
  const int descriptors = static_cast<int>(socket) + 1;
  const int result = plat::select(descriptors, &read, &write, &except, &timeout);
  if (result < 0 && IsNetTraceOn(kTraceFailedWaits)) {
    NetTracePrint("%.12T: select(%d, %ld ms) returns %d\n", descriptors, static_cast<long>(ms),
                  result);
  }
  if (mask != nullptr && result > 0) {
    if (read.Contains(socket)) *mask |= kNetEventReadable;
    if (write.Contains(socket)) *mask |= kNetEventWritable;
    if (except.Contains(socket)) *mask |= kNetEventException;
  }
  return result;
}

void AddToEventLoop(EventStreamC* stream) {
  NetLibraryC::StateT& state = NetState();
  state.streams.push_back(stream);
  ++state.change_counter;
}

void RemoveFromEventLoop(EventStreamC* stream) {
  NetLibraryC::StateT& state = NetState();
  auto it = std::find(state.streams.begin(), state.streams.end(), stream);
  if (it != state.streams.end()) {
    *it = state.streams.back();
    state.streams.pop_back();
  }
  ++state.change_counter;
}

std::int32_t GetEventLoopStreamCount() {
  return static_cast<std::int32_t>(NetState().streams.size());
}

std::int32_t GetActiveStreamCount() { return NetState().active_count; }

std::int32_t GetEventLoopDepth() { return NetState().depth; }

void ChangeActiveStreamCount(std::int32_t delta) { NetState().active_count += delta; }

void DeferDelete(EventStreamC* stream) {
  NetLibraryC::StateT& state = NetState();
  stream->deferred_next_ = state.deferred;
  state.deferred = stream;
  ++state.change_counter;
}

void RunDeferredDeletes() {
  NetLibraryC::StateT& state = NetState();
  while (state.deferred != nullptr) {
    EventStreamC* stream = state.deferred;
    state.deferred = stream->deferred_next_;
    stream->deferred_next_ = nullptr;
    // A stream whose own callback ran the step is still on the stack: it goes when that
    // callback returns.
    if (stream->in_callback_) {
      stream->delete_pending_ = true;
    } else {
      delete stream;
    }
  }
}
