// The network library's start and stop, its host interface, its clock and its event loop.
//
// The library runs on the thread that started it, driven by events: one process-wide list of
// event streams (event_stream.h) and a loop step that asks each stream what it waits for, waits
// on the sockets the streams name (or, when none is named, on the thread's message queue, through
// which name lookups answer) and dispatches readiness back to the streams. The state is
// process-wide and unlocked: only the starting thread uses the library.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

class EventStreamC;
class TraceC;

// Status codes of the library.
inline constexpr std::uint32_t kNetNoLookupTask = 0xE05003FC;
inline constexpr std::uint32_t kNetLookupTimeout = 0xE0500014;
inline constexpr std::uint32_t kNetUnknownError = 0xE05003E9;
inline constexpr std::uint32_t kNetNoMemory = 0x8007000E;

// The library clock's source: whole seconds since 1970.
class NetClockI {
 public:
  virtual ~NetClockI() = default;
  virtual std::uint32_t Seconds() = 0;
};

// The library's process-wide object, held by the current process object (process_services.h),
// so that a process object of a test's own starts with a fresh library.
class NetLibraryC {
 public:
  NetLibraryC();
  ~NetLibraryC();
  NetLibraryC(const NetLibraryC&) = delete;
  NetLibraryC& operator=(const NetLibraryC&) = delete;

  // The library of the current process object.
  static NetLibraryC& Current();

  // The clock the library reads from now on (not owned; null: the system's clock). A test that
  // moves time on gives its own and takes it back before the clock goes.
  void SetClock(NetClockI* clock);
  NetClockI* GetClock() const;

  struct StateT;
  StateT& State() { return *state_; }

 private:
  std::unique_ptr<StateT> state_;
};

// The host program's side: tracing, named settings, the inactivity time-out and the transfer
// rate. The defaults serve a program that gives none.
class NetIfC {
 public:
  NetIfC() = default;
  NetIfC(const NetIfC&) = delete;
  NetIfC& operator=(const NetIfC&) = delete;
  virtual ~NetIfC() = default;

  // The trace flag set whose word for 'N' switches the library's traces: the application
  // context's trace object, null without one.
  virtual TraceC* GetTrace();
  // One trace line from a printf-style format: formatted by the common formatter and written to
  // standard error.
  virtual void TracePrint(const char* format, va_list arguments);
  // A setting's text or null: the application preference of that name in section
  // "Environment".
  virtual const char* GetSetting(const char* name);
  // Seconds after which a watched stream with no activity fails, 0 never.
  virtual std::int32_t GetInactivityTimeout() { return 30; }
  // Bytes per second allowed for retrievals, -1 unlimited.
  virtual std::int32_t GetMaxTransferRate() { return -1; }

 private:
  std::uint32_t word_ = 0;  // kept for the host's use; the library never reads it
};

// Counted start: every call stores the select time-out (ms, 0 waits without limit); the first
// installs the host (null: a default NetIfC that the library owns), reads the "NetTrace"
// setting, and starts Winsock (false when that fails; the count stays raised). A start within a
// second of the last stop or loop step waits a second first (NetLibraryStartWaits).
bool NetLibraryStartup(std::int32_t select_timeout_ms, NetIfC* host);
// Whether a first start now would wait: the last stop was within a second and ended a library
// that a caller hosted. A library started without a host (a run's look-up of its machine's
// address) leaves nothing behind that a restart must wait for, so a run that starts its own
// library right after such a look-up does not wait.
bool NetLibraryStartWaits();
// Counted stop: the last one empties the stream list (making each stream inactive, deleting
// none), deletes a host the library owns, and stops Winsock.
void NetLibraryShutdown();
// The installed host interface, null while the library is stopped.
NetIfC* GetNetHost();
std::int32_t GetNetStartCount();

// One loop step. Each stream of the list is asked, starting one further on at every step, for
// its wanted events and its socket. A stream that answers kNetReadyNow makes the step not wait.
// The sockets wanted for reading, writing or exceptions (at most 64 in each set: later ones wait
// for a later step) are waited on with select for the select time-out (without one, until one is
// ready); when no socket is wanted, the step waits for new messages on the thread's queue
// instead. The streams whose sockets are ready are dispatched, in the order they were asked.
// While a watched stream is in the list no wait lasts more than a second, so that its inactivity
// time-out is noticed. True when a socket was ready.
//
// Steps nest (a callback may run one); each has its own sets and table of sockets. Streams
// disposed while a step runs are deleted when the outermost step ends.
bool RunEventLoopStep();
// Steps while the done flag is clear and some stream is active; the done flag.
bool RunEventLoopUntilDone();
// The done flag stays until cleared; nested waits (a lookup, a connect) also end on it.
void SetEventLoopDone(bool done);
bool IsEventLoopDone();
// Waits on one socket outside the loop for the events among kNetEventReadable, kNetEventWritable
// and kNetEventException; ms -1 is the select time-out (so with none it only polls). *mask gets
// the events that are ready; the select result.
int WaitForSocket(std::intptr_t socket, std::uint32_t events, std::uint32_t* mask, std::int32_t ms);

// List membership of streams.
void AddToEventLoop(EventStreamC* stream);
void RemoveFromEventLoop(EventStreamC* stream);
std::int32_t GetEventLoopStreamCount();
std::int32_t GetActiveStreamCount();
// The nesting depth of running loop steps.
std::int32_t GetEventLoopDepth();
// Deletes the streams disposed while a step ran (the last one first); one still inside its own
// callback is deleted when that callback returns.
void RunDeferredDeletes();
// The active-stream count moves with EventStreamC::SetActive.
void ChangeActiveStreamCount(std::int32_t delta);
// Pushes a disposed stream for deletion at the end of the outermost step.
void DeferDelete(EventStreamC* stream);

// The host's setting, null without a host. The host's time-out, 0 without a host.
const char* GetNetSetting(const char* name);
std::int32_t GetInactivityTimeout();
// The current time in whole seconds since 1970 (of the library's clock source); the library
// clock (set at every step, and to the current time when still 0).
std::uint32_t GetClockSeconds();
std::uint32_t GetCachedClock();

// True when the bit of the host trace object's word for 'N' is set (and a host is installed).
bool IsNetTraceOn(int bit);
// The host's TracePrint; nothing without a host.
void NetTracePrint(const char* format, ...);

// The thread's Winsock error e as 0x80070000 | (e & 0xFFFF) when e > 0, else e.
std::uint32_t GetNetworkError();
// The run time's operating-system error d (_doserrno) as 0x80070000 | (d & 0xFFFF) when d > 0,
// d when negative, kNetUnknownError when 0.
std::uint32_t ErrnoToStatus();
// A Winsock error code as a status.
inline std::uint32_t NetErrorStatus(int error) {
  return error > 0 ? 0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu)
                   : static_cast<std::uint32_t>(error);
}
