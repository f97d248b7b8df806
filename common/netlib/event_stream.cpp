/*
 * Each stream hands its events to a watcher, which says which events it wants, and keeps its
 * error, activity count and inactivity stamp. Dispatch marks the stream as inside a callback, so a
 * delete asked for meanwhile waits until that callback returns. Dispose drops the watcher first,
 * so no later event reaches it, then deletes the stream now, after its own callback, or through
 * the loop's deferred list.
 */
#include "common/netlib/event_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>

#include "common/foundation/string_handle.h"
#include "common/netlib/net_library.h"
#include "common/netlib/net_library_state.h"
#include "common/runtime/c_text.h"
#include "platform/crt.h"

namespace {

constexpr int kTraceNetworkErrors = 8;

bool IsTrueText(const char* value) {
  return value != nullptr && CompareTextNoCaseN(value, "True", SIZE_MAX) == 0;
}

}  // namespace

// A new stream counts as active at once, so RunEventLoopUntilDone keeps stepping while it lives.
EventStreamC::EventStreamC(StreamWatcherC* watcher) : watcher_(watcher) { SetActive(true); }

EventStreamC::~EventStreamC() {
  NotifyClosed();
  // Only this class's own SetActive runs here; derived streams leave the loop in their own
  // destructors.
  EventStreamC::SetActive(false);
}

std::uint32_t EventStreamC::GetError() { return error_; }

std::uint32_t EventStreamC::GetWantedEvents() {
  return watcher_ != nullptr ? watcher_->GetWantedEvents(this) : 0;
}

std::intptr_t EventStreamC::GetSocket(std::uint32_t) { return kNetNoSocket; }

std::int32_t EventStreamC::GetParameterCount(std::int32_t) { return 1; }

const void* EventStreamC::GetParameter(std::int32_t, std::int32_t) { return nullptr; }

bool EventStreamC::SetParameter(std::int32_t type, const char* value) {
  if (type != kNetParamInactivityWatch) return false;
  const bool was = watch_;
  // Only the text True, in any case, turns the watch on. Turning it on restamps, so the time-out
  // counts from now.
  watch_ = IsTrueText(value);
  if (watch_ && !was) Stamp();
  return true;
}

void EventStreamC::SetActive(bool on) {
  if (on && !active_) ChangeActiveStreamCount(1);
  if (!on && active_) ChangeActiveStreamCount(-1);
  active_ = on;
}

void EventStreamC::Dispatch(std::uint32_t event, std::uint32_t code) {
  // After Dispose the watcher is null, so no event is wanted and nothing is dispatched.
  if ((event & GetWantedEvents()) == 0) return;
  // Saved so that a nested dispatch leaves the flag set: only the outermost dispatch deletes.
  const bool was_in_callback = in_callback_;
  in_callback_ = true;
  watcher_->OnStreamEvent(this, event, code);
  in_callback_ = was_in_callback;
  if (!was_in_callback && delete_pending_) delete this;
}

void EventStreamC::SetError(std::uint32_t code) {
  error_ = code;
  if ((GetWantedEvents() & kNetEventError) != 0) Dispatch(kNetEventError, code);
}

void EventStreamC::Stamp() {
  stamp_ = GetClockSeconds();
  received_ = 0;
  floor_ = StallFloor();
}

void EventStreamC::NoteReceived(std::int32_t bytes) {
  if (bytes <= 0) return;
  received_ += static_cast<std::uint32_t>(bytes);
  // The stamp moves only once the bytes since the last stamp reach the floor, so a trickle below
  // the floor still times out.
  if (received_ >= floor_) Stamp();
}

std::uint32_t StallFloor() {
  const std::int64_t timeout = GetInactivityTimeout();
  if (timeout <= 0) return 1;
  NetIfC* host = GetNetHost();
  const std::int64_t rate = host != nullptr ? host->GetMaxTransferRate() : -1;
  std::int64_t floor = kNetStallFloor;
  // For example, a rate of 100 and a time-out of 10 cap the floor at 500.
  if (rate > 0) floor = std::min(floor, rate * timeout / 2);
  return static_cast<std::uint32_t>(std::max<std::int64_t>(floor, 1));
}

bool EventStreamC::IsTimedOut() {
  if (!watch_) return false;
  if (stamp_ == 0) stamp_ = GetCachedClock();
  const std::int32_t timeout = GetInactivityTimeout();
  if (timeout == 0) return false;
  const std::uint32_t now = GetCachedClock();
  return stamp_ < now && now - stamp_ > static_cast<std::uint32_t>(timeout);
}

void EventStreamC::NotifyClosed() {
  if (!closed_ && (GetWantedEvents() & kNetEventClosing) != 0) {
    watcher_->OnStreamEvent(this, kNetEventClosing, 0);
  }
  closed_ = true;
}

void EventStreamC::ReportNetworkError(std::uint32_t code) {
  if (code == 0) code = GetNetworkError();
  if (IsNetTraceOn(kTraceNetworkErrors)) {
    NetTracePrint("%.12T: network error %d occurred\n", static_cast<int>(code & 0xFFFF));
  }
  SetError(code);
}

bool StreamC::Printf(const char* format, ...) {
  const std::uint32_t error = GetError();
  plat::crt::SetErrno(error != 0 && (error & 0x0FFF0000) == 0 ? static_cast<int>(error & 0xFFFF)
                                                              : 0);
  va_list arguments;
  va_start(arguments, format);
  const StringC text = FormatNetText(format, arguments);
  va_end(arguments);
  Sys8StringBufC bytes(text);
  const auto length = static_cast<std::int32_t>(bytes.Length());
  return Write(bytes.Text(), length) == length;
}

void StreamC::Dispose(EventStreamC* stream) {
  if (stream == nullptr || stream->disposed_) return;
  stream->disposed_ = true;
  stream->OnDispose();
  stream->watcher_ = nullptr;
  // Inside a step, the outermost step deletes the stream when it ends.
  if (GetEventLoopDepth() > 0) {
    DeferDelete(stream);
  } else if (stream->in_callback_) {
    stream->delete_pending_ = true;
  } else {
    delete stream;
  }
}
