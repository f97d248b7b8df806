// Event streams: everything the network library's loop serves (a socket, a file, a pending name
// lookup, ...) is an EventStreamC that tells the loop what it waits for and reports its events to
// a watcher, usually the stream layered above it. Streams carrying bytes are StreamC; every
// stream is let go with StreamC::Dispose, which defers the deletion while the stream is inside
// its own callback or a loop step runs.
#pragma once

#include <cstdint>

// Event numbers, also the bits of a wanted mask.
inline constexpr std::uint32_t kNetEventStatus = 1;
inline constexpr std::uint32_t kNetEventReadable = 2;
inline constexpr std::uint32_t kNetEventWritable = 4;
inline constexpr std::uint32_t kNetEventException = 8;
inline constexpr std::uint32_t kNetEventError = 16;
inline constexpr std::uint32_t kNetEventEnd = 32;
inline constexpr std::uint32_t kNetEventInformation = 64;
inline constexpr std::uint32_t kNetEventClosing = 128;

// Parameter types more than one stream understands.
inline constexpr std::int32_t kNetParamInactivityWatch = 15;  // "True" or "False"

// What GetSocket answers besides a socket.
inline constexpr std::intptr_t kNetNoSocket = -1;  // nothing to wait on
inline constexpr std::intptr_t kNetReadyNow = -2;  // the step must not block

class EventStreamC;

class StreamWatcherC {
 public:
  virtual ~StreamWatcherC() = default;
  // The stream reports an event with its code (the error code for kNetEventError).
  virtual void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) = 0;
  // The events wanted from the stream now.
  virtual std::uint32_t GetWantedEvents(EventStreamC* stream) = 0;
};

class EventStreamC {
 public:
  // Active from the start (see SetActive); not in the loop's list (the stream classes that
  // belong there add themselves).
  explicit EventStreamC(StreamWatcherC* watcher);
  EventStreamC(const EventStreamC&) = delete;
  EventStreamC& operator=(const EventStreamC&) = delete;
  // The closing notification, then inactive.
  virtual ~EventStreamC();

  virtual std::uint32_t GetError();
  // The watcher's wanted events for this stream, 0 without a watcher.
  virtual std::uint32_t GetWantedEvents();
  // The socket to wait on, kNetNoSocket or kNetReadyNow; also where streams that are not sockets
  // do their periodic work. Base: kNetNoSocket.
  virtual std::intptr_t GetSocket(std::uint32_t wanted);
  virtual std::int32_t GetParameterCount(std::int32_t type);
  virtual const void* GetParameter(std::int32_t type, std::int32_t index);
  // Base: only kNetParamInactivityWatch, which switches the watch on exactly for "True" (any
  // case) and stamps the stream when it comes on.
  virtual bool SetParameter(std::int32_t type, const char* value);
  // Counts the stream among the active streams (RunEventLoopUntilDone runs while any is).
  virtual void SetActive(bool on);
  virtual void MarkReadable() {}
  virtual void MarkWritable() {}
  // The watcher's OnStreamEvent when it wants the event; a stream disposed inside its own
  // outermost callback is deleted when that callback returns.
  virtual void Dispatch(std::uint32_t event, std::uint32_t code);
  // Called by StreamC::Dispose before the watcher is detached.
  virtual void OnDispose() {}

  // The error becomes the code; event kNetEventError when it is wanted.
  void SetError(std::uint32_t code);
  StreamWatcherC* GetWatcher() const { return watcher_; }
  void SetWatcher(StreamWatcherC* watcher) { watcher_ = watcher; }
  bool IsActive() const { return active_; }
  bool IsWatched() const { return watch_; }
  // The activity stamp becomes the library clock's current time.
  void Stamp();
  // Bytes that arrived: the stamp moves on once those since the last stamp reach the stall floor
  // (StallFloor), so that a peer trickling a few bytes at a time times out as a silent one does.
  void NoteReceived(std::int32_t bytes);
  // With the watch on and an inactivity time-out t above 0: true when more than t seconds of the
  // library clock passed since the stamp.
  bool IsTimedOut();
  // The watcher hears kNetEventClosing once, when it wants it.
  void NotifyClosed();
  // Reports a network error: code 0 is the thread's last one (GetNetworkError); traced with the
  // 'N' bit 8; then SetError.
  void ReportNetworkError(std::uint32_t code);

 protected:
  void SetErrorField(std::uint32_t code) { error_ = code; }

 private:
  friend class StreamC;
  friend void RunDeferredDeletes();
  friend void DeferDelete(EventStreamC* stream);

  StreamWatcherC* watcher_;
  std::uint32_t error_ = 0;
  bool in_callback_ = false;
  bool delete_pending_ = false;
  bool closed_ = false;
  bool disposed_ = false;  // Dispose lets a stream go once
  bool active_ = false;
  bool watch_ = false;
  EventStreamC* deferred_next_ = nullptr;
  std::uint32_t stamp_ = 0;
  std::uint32_t received_ = 0;  // bytes since the stamp
  std::uint32_t floor_ = 0;     // the stall floor when the stamp was set
};

// The fewest bytes a watched stream must receive within the inactivity time-out to count as
// active: kNetStallFloor, less when the host's transfer rate limit allows fewer in half the
// time-out (a transfer the agent throttles is not stalled); 1 without a time-out (every byte).
inline constexpr std::uint32_t kNetStallFloor = 1024;
std::uint32_t StallFloor();

// A stream that carries bytes.
class StreamC : public EventStreamC {
 public:
  using EventStreamC::EventStreamC;

  // The only way an owner lets a stream go: OnDispose, the watcher detached (no more events,
  // not even the closing one), then deleted now, at the end of its own callback, or at the end
  // of the outermost loop step that runs. A second Dispose of the same stream does nothing.
  static void Dispose(EventStreamC* stream);

  // Bytes read, 0 at the end of the data, -1 on error.
  virtual std::int32_t Read(void* buffer, std::int32_t size) = 0;
  // Bytes written, -1 on error.
  virtual std::int32_t Write(const void* data, std::int32_t length) = 0;
  virtual bool IsSeekable() { return false; }
  virtual void Flush() {}
  virtual bool IsReadable() = 0;
  virtual bool IsWritable() = 0;
  virtual std::int64_t GetSize() { return -1; }
  virtual bool SetSize(std::int64_t) { return false; }

  void MarkReadable() override { readable_ = true; }
  void MarkWritable() override { writable_ = true; }

  // Writes the text of a printf-style format, formatted by the common formatter and converted to
  // the system code page; true when Write took all of it. While it formats, the run time's error
  // number is the stream's error when that is a plain error number (not 0, bits 16 to 27 clear;
  // its low 16 bits), else 0.
  bool Printf(const char* format, ...);

 protected:
  bool readable_ = false;
  bool writable_ = false;
};
